#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <set>

#include "docx_support.h"
#include "reports/docx_text.h"
#include "reports/docx_writer.h"
#include "reports/picture.h"
#include "support/temp_dir.h"

using namespace station;
using namespace station::reports;
namespace fs = std::filesystem;

namespace {

struct parsed_docx {
    std::map<std::string, std::string> parts;
    pugi::xml_document document, footer, rels, types, styles;
};

void parse_docx(const std::string& bytes, parsed_docx& out) {
    out.parts = test::zip_entries(bytes);
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                             "word/settings.xml", "word/_rels/document.xml.rels", "word/footer1.xml",
                             "docProps/core.xml", "docProps/app.xml"}) {
        ASSERT_TRUE(out.parts.count(name)) << name;
        pugi::xml_document d;
        ASSERT_TRUE(test::parse_xml(out.parts[name], d)) << name;
    }
    ASSERT_TRUE(test::parse_xml(out.parts["word/document.xml"], out.document));
    ASSERT_TRUE(test::parse_xml(out.parts["word/footer1.xml"], out.footer));
    ASSERT_TRUE(test::parse_xml(out.parts["word/_rels/document.xml.rels"], out.rels));
    ASSERT_TRUE(test::parse_xml(out.parts["[Content_Types].xml"], out.types));
    ASSERT_TRUE(test::parse_xml(out.parts["word/styles.xml"], out.styles));
}

std::string u8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

}  // namespace

TEST(DocxText, SanitizesToValidXmlText) {
    struct tc {
        std::string in, out;
    } cases[] = {
        {"plain <&> \"'", "plain <&> \"'"},
        {std::string("a\x01" "b\x0c" "c\x7f" "d\r", 8), "abcd"},
        {std::string("nul\0x", 5), "nulx"},
        {"tab\tline\n", "tab\tline\n"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                           // valid 2-byte
        {"\xFF" "a", u8(u8"\uFFFDa")},                                       // invalid lead byte
        {"\xC3", u8(u8"\uFFFD")},                                            // truncated at the end
        {"\xE2\x82" "a", u8(u8"\uFFFDa")},                                   // truncated before ASCII
        {"\xC0\xAF", u8(u8"\uFFFD\uFFFD")},                                  // overlong lead
        {"\xE0\x80\xAF", u8(u8"\uFFFD")},                                    // overlong 3-byte
        {"\xED\xA0\x80", u8(u8"\uFFFD")},                                    // surrogate
        {"\xF4\x90\x80\x80", u8(u8"\uFFFD")},                                // beyond U+10FFFF
        {u8(u8"x\uFFFFy\uFFFEz"), "xyz"},
        {u8(u8"a\u202Eb\u2066c\u2069d\u202Ae"), "abcde"},
        {u8(u8"emoji \U0001F600 kept"), u8(u8"emoji \U0001F600 kept")},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_docx_text(c.in), c.out) << c.in;
}

TEST(DocxWriter, PartsSectionRunsAndTables) {
    docx_document doc;
    doc.page.top = doc.page.bottom = 680;
    doc.page.left = doc.page.right = 794;
    doc.paragraph("Heading", text_style(50, true, false, "ffcb02", "Arial"), h_align::center);
    doc.paragraph(h_align::left).text("one\ttwo\nthree", text_style(0, false, true, "nothex")).page_break();
    auto t = doc.table({1000, 2000});
    t.row();
    t.cell("Label", text_style(17, true), cell_look(h_align::left, "EDEDED"));
    t.cell("Value", {}, cell_look(h_align::center));
    doc.footer_paragraph().text("Lab | Report | ").page_number();

    parsed_docx p;
    parse_docx(doc.to_bytes(), p);
    auto body = p.document.child("w:document").child("w:body");
    auto sect = body.child("w:sectPr");
    EXPECT_STREQ(sect.child("w:pgSz").attribute("w:w").value(), "11906");
    EXPECT_STREQ(sect.child("w:pgSz").attribute("w:h").value(), "16838");
    EXPECT_STREQ(sect.child("w:pgMar").attribute("w:top").value(), "680");
    EXPECT_STREQ(sect.child("w:pgMar").attribute("w:left").value(), "794");
    EXPECT_STREQ(sect.child("w:footerReference").attribute("r:id").value(), "rIdFooter1");
    EXPECT_TRUE(p.rels.find_node([](pugi::xml_node n) {
        return std::string(n.attribute("Id").value()) == "rIdFooter1" &&
               std::string(n.attribute("Target").value()) == "footer1.xml";
    }));

    auto p1 = body.child("w:p");
    EXPECT_STREQ(p1.child("w:pPr").child("w:jc").attribute("w:val").value(), "center");
    auto rPr = p1.child("w:r").child("w:rPr");
    EXPECT_TRUE(rPr.child("w:b"));
    EXPECT_FALSE(rPr.child("w:i"));
    EXPECT_STREQ(rPr.child("w:sz").attribute("w:val").value(), "50");
    EXPECT_STREQ(rPr.child("w:color").attribute("w:val").value(), "FFCB02");
    EXPECT_STREQ(rPr.child("w:rFonts").attribute("w:ascii").value(), "Arial");

    auto p2 = p1.next_sibling("w:p");
    auto r2 = p2.child("w:r");
    EXPECT_TRUE(r2.child("w:rPr").child("w:i"));
    EXPECT_FALSE(r2.child("w:rPr").child("w:color")) << "a colour that is no hex value is left out";
    EXPECT_EQ(test::visible_text(p2), "one\ttwo\nthree\n");
    EXPECT_STREQ(r2.child("w:t").attribute("xml:space").value(), "preserve");
    EXPECT_TRUE(p2.find_node([](pugi::xml_node n) {
        return std::string(n.name()) == "w:br" && std::string(n.attribute("w:type").value()) == "page";
    }));

    auto tbl = body.child("w:tbl");
    EXPECT_STREQ(tbl.child("w:tblPr").child("w:tblStyle").attribute("w:val").value(), "TableGrid");
    auto col = tbl.child("w:tblGrid").child("w:gridCol");
    EXPECT_STREQ(col.attribute("w:w").value(), "1000");
    EXPECT_STREQ(col.next_sibling().attribute("w:w").value(), "2000");
    auto c1 = tbl.child("w:tr").child("w:tc");
    EXPECT_STREQ(c1.child("w:tcPr").child("w:shd").attribute("w:fill").value(), "EDEDED");
    EXPECT_STREQ(c1.child("w:tcPr").child("w:vAlign").attribute("w:val").value(), "center");
    EXPECT_STREQ(c1.child("w:tcPr").child("w:tcW").attribute("w:w").value(), "1000");
    auto c2 = c1.next_sibling("w:tc");
    EXPECT_FALSE(c2.child("w:tcPr").child("w:shd"));
    EXPECT_STREQ(c2.child("w:p").child("w:pPr").child("w:jc").attribute("w:val").value(), "center");
    EXPECT_EQ(test::visible_text(c2), "Value");

    EXPECT_EQ(test::visible_text(p.footer), "Lab | Report | 1");
    EXPECT_TRUE(p.footer.find_node([](pugi::xml_node n) {
        return std::string(n.name()) == "w:instrText" && std::string(n.text().get()).find("PAGE") != std::string::npos;
    }));
    auto def_sz = p.styles.child("w:styles").child("w:docDefaults").child("w:rPrDefault").child("w:rPr");
    EXPECT_STREQ(def_sz.child("w:sz").attribute("w:val").value(), "18");
    EXPECT_STREQ(def_sz.child("w:rFonts").attribute("w:ascii").value(), "Arial");
    EXPECT_TRUE(p.styles.find_node([](pugi::xml_node n) {
        return std::string(n.attribute("w:styleId").value()) == "TableGrid";
    }));
}

TEST(DocxWriter, HostileTextInEveryPlaceStillParses) {
    const std::string hostile = std::string("<&>\"' \x01\x0c bad\xFF\xC3 ") + u8(u8"\uFFFF\u202E emoji\U0001F600 ") +
                                std::string(10000, 'x') + "]]> &amp;";
    const std::string expected = sanitize_docx_text(hostile);
    docx_document doc;
    doc.properties.title = hostile;
    doc.properties.creator = hostile;
    doc.paragraph(hostile, text_style(20, false, false, {}, hostile));
    doc.table({3000}).row().cell(hostile);
    doc.footer_paragraph().text(hostile);
    parsed_docx p;
    parse_docx(doc.to_bytes(), p);
    auto body = p.document.child("w:document").child("w:body");
    EXPECT_EQ(test::visible_text(body.child("w:p")), expected);
    EXPECT_EQ(test::visible_text(body.child("w:tbl")), expected);
    EXPECT_EQ(test::visible_text(p.footer), expected);
    EXPECT_EQ(expected.find('\x01'), std::string::npos);
    EXPECT_NE(expected.find("<&>\"'"), std::string::npos);
}

TEST(DocxWriter, PicturesKeepAspectAndIdsAreUnique) {
    test::temp_dir dir("docx_pic");
    test::write_test_png(dir / "a.png", 200, 100);
    test::write_test_png(dir / "b.png", 50, 150);
    const std::string jpeg = test::test_jpeg(64, 32);
    docx_document doc;
    EXPECT_TRUE(doc.paragraph().picture(dir / "a.png", 4.8));
    EXPECT_TRUE(doc.paragraph().picture(dir / "b.png", 17));
    EXPECT_TRUE(doc.paragraph().picture_bytes(jpeg, 2));
    EXPECT_TRUE(doc.paragraph().picture(dir / "a.png", 1));
    parsed_docx p;
    parse_docx(doc.to_bytes(), p);
    std::vector<std::pair<long long, long long>> extents;
    std::set<std::string> ids;
    std::vector<std::string> rids;
    for (auto x : p.document.select_nodes("//wp:inline")) {
        auto n = x.node();
        extents.emplace_back(n.child("wp:extent").attribute("cx").as_llong(), n.child("wp:extent").attribute("cy").as_llong());
        ids.insert(n.child("wp:docPr").attribute("id").value());
        rids.push_back(n.select_node(".//a:blip").node().attribute("r:embed").value());
    }
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_EQ(ids.size(), 4u) << "docPr ids must be unique";
    EXPECT_EQ(extents[0], std::make_pair(1728000LL, 864000LL));
    EXPECT_EQ(extents[1], std::make_pair(6120000LL, 18360000LL));
    EXPECT_EQ(extents[2], std::make_pair(720000LL, 360000LL));
    // Every r:embed resolves to a media part present in the package, with the original bytes.
    for (const auto& rid : rids) {
        auto rel = p.rels.find_node([&](pugi::xml_node n) { return rid == n.attribute("Id").value(); });
        ASSERT_TRUE(rel) << rid;
        EXPECT_TRUE(p.parts.count("word/" + std::string(rel.attribute("Target").value())));
    }
    EXPECT_EQ(p.parts["word/media/image1.png"], test::read_text(dir / "a.png"));
    EXPECT_EQ(p.parts["word/media/image3.jpeg"], jpeg);
    auto jpeg_type = p.types.find_node([](pugi::xml_node n) { return std::string(n.attribute("Extension").value()) == "jpeg"; });
    EXPECT_STREQ(jpeg_type.attribute("ContentType").value(), "image/jpeg");
}

TEST(DocxWriter, PicturesThatCountAsMissing) {
    test::temp_dir dir("docx_bad");
    test::write_test_png(dir / "ok.png", 40, 40);
    std::string good = test::read_text(dir / "ok.png");
    test::write_text(dir / "text.png", "this is not a picture");
    test::write_text(dir / "truncated.png", good.substr(0, good.size() / 2));
    test::write_text(dir / "gif.png", "GIF89a\x01\x00\x01\x00");
    {
        std::ofstream big(dir / "big.png", std::ios::binary);
        big << good;
        std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 60; ++i) big << chunk;
    }
    for (const char* name : {"missing.png", "text.png", "truncated.png", "gif.png", "big.png"}) {
        docx_document doc;
        EXPECT_FALSE(doc.paragraph().picture(dir / name, 5)) << name;
        EXPECT_EQ(doc.picture_count(), 0u) << name;
    }
    docx_document doc;
    EXPECT_FALSE(doc.paragraph().picture(dir / "ok.png", 0)) << "zero width";
    EXPECT_TRUE(doc.paragraph().picture(dir / "ok.png", 3));
}

// A BMP file: `header` 40 (with `masks` after it for bit fields) or 12; rows as given, padded to 4.
std::string bmp_file(int w, int h, int bpp, const std::vector<std::string>& rows, unsigned compression = 0,
                     const std::vector<std::uint32_t>& masks = {}, const std::string& palette = {}, int header = 40) {
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string dib;
    if (header == 12) {
        dib = u32(12) + u16(std::uint32_t(w)) + u16(std::uint32_t(h)) + u16(1) + u16(std::uint32_t(bpp));
    } else {
        dib = u32(40) + u32(std::uint32_t(w)) + u32(std::uint32_t(h)) + u16(1) + u16(std::uint32_t(bpp)) + u32(compression) +
              u32(0) + u32(2835) + u32(2835) + u32(std::uint32_t(palette.size() / 4)) + u32(0);
        for (auto m : masks) dib += u32(m);
    }
    std::string pixels;
    for (const auto& r : rows) {
        pixels += r;
        while (pixels.size() % 4) pixels += '\0';
    }
    const std::uint32_t offset = std::uint32_t(14 + dib.size() + palette.size());
    return "BM" + u32(std::uint32_t(offset + pixels.size())) + u32(0) + u32(offset) + dib + palette + pixels;
}

// Word pictures are PNG or JPEG: an uncompressed BMP of any depth is decoded and embedded as PNG
// with the same pixels; a BMP that is cut short or compressed counts as missing.
TEST(DocxWriter, BmpIsEmbeddedAsPng) {
    using px = std::array<int, 4>;
    const std::string bgr_rows[] = {std::string("\x00\x00\xff\x00\xff\x00\xff\x00\x00", 9),   // bottom row: red green blue
                                    std::string("\xff\xff\xff\x00\x00\x00\x80\x80\x80", 9)};  // top: white black grey
    const std::string palette("\x00\x00\xff\x00\x00\xff\x00\x00\xff\x00\x00\x00\xff\xff\xff\x00", 16);
    struct bmp_case {
        const char* name;
        std::string file;
        px top_left, bottom_right;
    } cases[] = {
        {"24 bit, bottom-up", bmp_file(3, 2, 24, {bgr_rows[0], bgr_rows[1]}), {255, 255, 255, 255}, {0, 0, 255, 255}},
        {"24 bit, top-down", bmp_file(3, -2, 24, {bgr_rows[1], bgr_rows[0]}), {255, 255, 255, 255}, {0, 0, 255, 255}},
        {"8 bit palette", bmp_file(3, 2, 8, {std::string("\x00\x01\x02", 3), std::string("\x03\x02\x01", 3)}, 0, {}, palette),
         {255, 255, 255, 255}, {0, 0, 255, 255}},
        {"4 bit palette", bmp_file(3, 2, 4, {std::string("\x01\x20", 2), std::string("\x30\x10", 2)}, 0, {}, palette),
         {255, 255, 255, 255}, {0, 0, 255, 255}},
        {"1 bit, old header", bmp_file(3, 2, 1, {std::string("\x40", 1), std::string("\xa0", 1)}, 0, {},
                                       std::string("\x00\x00\x00\xff\xff\xff", 6), 12),
         {255, 255, 255, 255}, {0, 0, 0, 255}},
        {"32 bit fields with alpha",
         bmp_file(2, 1, 32, {std::string("\x11\x22\x33\x80\x00\x00\xff\xff", 8)}, 6,
                  {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}),
         {0x33, 0x22, 0x11, 0x80}, {255, 0, 0, 255}},
        {"16 bit 5-6-5", bmp_file(2, 1, 16, {std::string("\x00\xf8\x1f\x00", 4)}, 3, {0xF800u, 0x07E0u, 0x001Fu}),
         {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const auto& c : cases) {
        auto img = decode_picture(c.file);
        ASSERT_TRUE(img) << c.name;
        auto at = [&](const rgba_image& im, int x, int y) {
            const std::uint8_t* p = &im.pixels[(std::size_t(y) * std::size_t(im.width) + std::size_t(x)) * 4];
            return px{p[0], p[1], p[2], p[3]};
        };
        EXPECT_EQ(at(*img, 0, 0), c.top_left) << c.name;
        EXPECT_EQ(at(*img, img->width - 1, img->height - 1), c.bottom_right) << c.name;
        docx_document doc;
        ASSERT_TRUE(doc.paragraph().picture_bytes(c.file, 4)) << c.name;
        auto parts = test::zip_entries(doc.to_bytes());
        ASSERT_TRUE(parts.count("word/media/image1.png")) << c.name;
        EXPECT_TRUE(parts["word/media/image1.png"].starts_with("\x89PNG")) << c.name;
        auto embedded = decode_picture(parts["word/media/image1.png"]);
        ASSERT_TRUE(embedded) << c.name;
        EXPECT_EQ(embedded->pixels, img->pixels) << c.name;
    }
    // A BMP from a file, under a ".png" name as a user might leave it, larger than 4000 px: scaled.
    test::temp_dir dir("docx_bmp");
    {
        std::vector<std::string> rows(2, std::string(std::size_t(4100) * 3, '\x40'));
        test::write_text(dir / "wide.png", bmp_file(4100, 2, 24, rows));
    }
    docx_document doc;
    ASSERT_TRUE(doc.paragraph().picture(dir / "wide.png", 10));
    auto wide = decode_picture(test::zip_entries(doc.to_bytes())["word/media/image1.png"]);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 4000);

    const std::string good = cases[0].file;
    const std::string bad[] = {
        good.substr(0, good.size() - 3),                                             // cut short
        bmp_file(3, 2, 8, {std::string("\x01\x02\x03", 3), std::string("\x00\x00\x00", 3)}, 1),  // RLE
        bmp_file(0, 2, 24, {}),                                                      // no width
        bmp_file(3, 2, 8, {std::string("\x00\x01\x09", 3), std::string("\x00\x00\x00", 3)}, 0, {}, palette),  // index past the palette
        bmp_file(3, 2, 7, {bgr_rows[0], bgr_rows[1]}),                               // no such depth
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(decode_picture(b));
        docx_document d;
        EXPECT_FALSE(d.paragraph().picture_bytes(b, 4));
        EXPECT_EQ(d.picture_count(), 0u);
    }
}

TEST(DocxWriter, HugePictureIsScaledTo4000) {
    test::temp_dir dir("docx_huge");
    test::write_test_png(dir / "huge.png", 12000, 6000, 1);
    docx_document doc;
    ASSERT_TRUE(doc.paragraph().picture(dir / "huge.png", 10));
    const std::string bytes = doc.to_bytes();
    EXPECT_LT(bytes.size(), 5u * 1024 * 1024);
    auto parts = test::zip_entries(bytes);
    ASSERT_TRUE(parts.count("word/media/image1.png"));
    auto img = decode_picture(parts["word/media/image1.png"]);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 4000);
    EXPECT_EQ(img->height, 2000);
    // Area averaging keeps the picture: the green channel follows the source rows (y mod 256).
    const auto px = [&](int x, int y) { return img->pixels[(std::size_t(y) * 4000 + std::size_t(x)) * 4 + 1]; };
    EXPECT_NEAR(px(10, 10), 31, 1);  // source rows 30..32

    // A JPEG wider than 4000 px is scaled and embedded as PNG; one of 4000 px is kept as it is.
    const std::string wide = test::test_jpeg(4800, 48);
    const std::string edge = test::test_jpeg(4000, 40);
    docx_document d2;
    ASSERT_TRUE(d2.paragraph().picture_bytes(wide, 10));
    ASSERT_TRUE(d2.paragraph().picture_bytes(edge, 10));
    auto p2 = test::zip_entries(d2.to_bytes());
    ASSERT_TRUE(p2.count("word/media/image1.png"));
    auto w = decode_picture(p2["word/media/image1.png"]);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->width, 4000);
    EXPECT_EQ(w->height, 40);
    EXPECT_EQ(p2["word/media/image2.jpeg"], edge);
}

TEST(DocxWriter, SaveIsAtomicAndReportsFailures) {
    test::temp_dir dir("docx_save");
    docx_document doc;
    doc.paragraph("hello", {});
    ASSERT_TRUE(doc.save(dir / "out.docx"));
    EXPECT_EQ(test::zip_entries(test::read_text(dir / "out.docx")).count("word/document.xml"), 1u);

    test::write_text(dir / "file", "x");
    auto st = doc.save(dir / "file" / "out.docx");
    EXPECT_FALSE(st);
    auto st2 = doc.save(dir / "nofolder" / "out.docx");
    EXPECT_FALSE(st2);
    EXPECT_NE(st2.err().what().find("cannot write"), std::string::npos);
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 2u) << "no temporary file left behind";
}
