#include <gtest/gtest.h>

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
