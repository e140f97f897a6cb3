#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <unistd.h>

#include "docx_support.h"
#include "photometry/ies.h"
#include "photometry/report_calc.h"
#include "reports/colour_report.h"
#include "reports/report_images.h"
#include "reports/wor_temple.h"
#include "support/temp_dir.h"

using namespace station;
using namespace station::reports;
namespace fs = std::filesystem;

namespace {

const fs::path luxcore = fs::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies";
const fs::path fake_soffice = fs::path(STATION_TEST_SUPPORT_DIR) / "fake_soffice.sh";

// Draws every image as a small test picture, except those named in `fail`.
class fake_images : public report_images {
public:
    std::set<report_image> fail;
    bool colour = true;
    bool available(report_image w) const override { return colour || w != report_image::CCT_3D; }
    status write(report_image w, const fs::path& file) override {
        if (fail.count(w)) return error{"drawing failed"};
        test::write_test_png(file, 120, 60);
        return ok_status();
    }
};

struct table_input {
    std::vector<double> c, gamma;
    std::vector<std::vector<double>> per_gamma;
    double i_max = 0;
    report::lid_table as_read;
};

table_input luxcore_table() {
    auto f = ies::read_file(luxcore);
    EXPECT_TRUE(f) << f.err().what();
    auto t = report::table_from_file(*f);
    EXPECT_TRUE(t);
    table_input in;
    in.as_read = *t;
    in.c = t->c_angles;
    in.gamma = t->gamma_angles;
    in.per_gamma.assign(in.gamma.size(), std::vector<double>(in.c.size()));
    for (std::size_t c = 0; c < in.c.size(); ++c)
        for (std::size_t g = 0; g < in.gamma.size(); ++g) in.per_gamma[g][c] = t->candela[c][g];
    in.i_max = report::peak_of(*t).i_max;
    return in;
}

// The texts of paragraphs that stand alone as one of the section labels, in document order.
std::vector<std::string> headings_in(const std::string& docx) {
    auto parts = test::zip_entries(docx);
    pugi::xml_document d;
    EXPECT_TRUE(test::parse_xml(parts["word/document.xml"], d));
    std::set<std::string> labels;
    for (const auto& s : report_sections()) labels.insert(s.label);
    std::vector<std::string> out;
    for (auto p : d.select_nodes("/w:document/w:body/w:p")) {
        const std::string t = test::visible_text(p.node());
        if (labels.count(t)) out.push_back(t);
    }
    return out;
}

std::string body_text(const std::string& docx) {
    auto parts = test::zip_entries(docx);
    pugi::xml_document d;
    EXPECT_TRUE(test::parse_xml(parts["word/document.xml"], d));
    return test::visible_text(d);
}

struct engine_fixture {
    test::temp_dir dir{"engine"};
    table_input table = luxcore_table();
    std::unique_ptr<wor_temple> engine;
    fake_images images;

    explicit engine_fixture(const report_settings& s) {
        EXPECT_TRUE(save_report_settings(dir / "settings.json", s));
        engine = std::make_unique<wor_temple>(dir.path(), dir / "settings.json");
        auto fl = report::flux_of(table.as_read);
        engine->lumen_uotput = fl.flux;
        engine->lumen_uotput50 = fl.flux_50;
        engine->lumen_uotput10 = fl.flux_10;
        engine->czy_ies_color = true;
        engine->CCT = 3000;
        engine->Duv = 0.0012;
        engine->CIE_x = 0.4369;
        engine->CIE_y = 0.4041;
        engine->CIE_u = 0.2;
        engine->CIE_v = 0.3;
        engine->CRI_Ra = 82;
        engine->CRI_R9 = 10;
        engine->TM30_Rf = 84;
        engine->TM30_Rg = 97;
        engine->parametry_elekrryczne[1].value = "100";
        engine->ies_file = luxcore.filename().string();
        test::write_test_png(dir / "fixture.png", 80, 80);
        engine->luminaire_picture = (dir / "fixture.png").string();
        EXPECT_TRUE(write_report_images(images, dir.path(), *engine).empty());
    }
    std::string build() {
        EXPECT_TRUE(engine->generuj_raport(table.c, table.gamma, table.per_gamma, table.i_max));
        return engine->document_bytes();
    }
};

std::vector<std::string> all_labels() {
    std::vector<std::string> v;
    for (const auto& s : report_sections()) v.push_back(s.label);
    return v;
}

std::vector<double> csv_column(const fs::path& file, std::size_t column, std::vector<double>& wl) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    std::vector<double> out;
    wl.clear();
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string cell;
        std::vector<double> cells;
        while (std::getline(ss, cell, ',')) cells.push_back(std::stod(cell));
        wl.push_back(cells[0]);
        out.push_back(cells[column]);
    }
    return out;
}

colorimetry::spectrum spectrum_380_780(const fs::path& file, std::size_t column) {
    std::vector<double> wl;
    const auto v = csv_column(file, column, wl);
    colorimetry::spectrum s;
    for (int nm = 380; nm <= 780; ++nm) {
        auto it = std::lower_bound(wl.begin(), wl.end(), double(nm));
        const std::size_t i = std::size_t(it - wl.begin());
        double val = v[i];
        if (wl[i] != nm) {
            const double t = (nm - wl[i - 1]) / (wl[i] - wl[i - 1]);
            val = v[i - 1] + t * (v[i] - v[i - 1]);
        }
        s.push_back({double(nm), val});
    }
    return s;
}

}  // namespace

TEST(PhotometricReport, EveryHeadingAndEachSwitchRemovesOnlyItsSection) {
    engine_fixture fx(report_settings::all_sections_on());
    const std::string all = fx.build();
    EXPECT_EQ(headings_in(all), all_labels());
    EXPECT_NE(body_text(all).find("9561.0"), std::string::npos);
    EXPECT_NE(body_text(all).find("PHOTOMETRIC REPORT"), std::string::npos);
    EXPECT_NE(body_text(all).find(luxcore.filename().string()), std::string::npos);
    {
        // A heading never stays alone at the foot of a page: each keeps with its picture or table
        // (w:keepNext first in w:pPr, as the schema orders it).
        auto parts = test::zip_entries(all);
        pugi::xml_document d;
        ASSERT_TRUE(test::parse_xml(parts["word/document.xml"], d));
        std::set<std::string> labels;
        for (const auto& sec : report_sections()) labels.insert(sec.label);
        std::size_t kept = 0;
        for (auto p : d.select_nodes("/w:document/w:body/w:p")) {
            if (!labels.count(test::visible_text(p.node()))) continue;
            EXPECT_STREQ(p.node().child("w:pPr").first_child().name(), "w:keepNext") << test::visible_text(p.node());
            ++kept;
        }
        EXPECT_EQ(kept, all_labels().size());
        // Short tables stay on one page: rows do not split, every row but the last keeps with the next.
        for (auto t : d.select_nodes("/w:document/w:body/w:tbl")) {
            const auto rows = t.node().select_nodes("w:tr");
            if (rows.size() > 20) continue;  // the luminance blocks may run over a page
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const auto tr = rows[r].node();
                EXPECT_TRUE(tr.child("w:trPr").child("w:cantSplit"));
                EXPECT_EQ(bool(tr.select_node("w:tc/w:p/w:pPr/w:keepNext")), r + 1 < rows.size()) << r;
            }
        }
    }

    for (std::size_t i = 0; i < report_section_count; ++i) {
        report_settings s = report_settings::all_sections_on();
        s.sections[i] = false;
        ASSERT_TRUE(save_report_settings(fx.dir / "settings.json", s));  // read again at every call
        auto want = all_labels();
        want.erase(want.begin() + long(i));
        EXPECT_EQ(headings_in(fx.build()), want) << report_sections()[i].key;
    }
}

TEST(PhotometricReport, MissingDataLeavesOutItsSections) {
    engine_fixture fx(report_settings::all_sections_on());
    const auto labels = [](std::initializer_list<report_section> drop) {
        std::vector<std::string> v;
        for (const auto& s : report_sections()) {
            bool skip = false;
            for (auto d : drop) skip = skip || std::string(info_of(d).label) == s.label;
            if (!skip) v.push_back(s.label);
        }
        return v;
    };
    fx.engine->czy_ies_color = false;
    EXPECT_EQ(headings_in(fx.build()), labels({report_section::vis_cct_3d}));
    fx.engine->czy_ies_color = true;

    fx.engine->CCT.reset();
    EXPECT_EQ(headings_in(fx.build()),
              labels({report_section::spectrum_tm30, report_section::colorimetry_table, report_section::gamut_chart}));
    EXPECT_EQ(body_text(fx.engine->document_bytes()).find("CRI Ra"), std::string::npos);
    fx.engine->CCT = 3000;

    // A failed drawing of this run leaves no older picture: the section goes, the rest stays.
    fx.images.fail = {report_image::LID_3D, report_image::surface};
    EXPECT_EQ(write_report_images(fx.images, fx.dir.path(), *fx.engine).size(), 2u);
    EXPECT_TRUE(fx.engine->image_3D_LID.empty());
    EXPECT_FALSE(fs::exists(fx.dir / "images" / "3D_LID.png"));
    EXPECT_EQ(headings_in(fx.build()), labels({report_section::solid_3d, report_section::vis_e_plane}));

    // A fixture picture that is not a picture counts as missing; a missing logo falls back to the name.
    test::write_text(fx.dir / "fixture.png", "not a picture");
    report_settings s = report_settings::all_sections_on();
    s.lab_name = "Lab of <Light> & Co";
    s.logo_path = (fx.dir / "no_logo.png").string();
    ASSERT_TRUE(save_report_settings(fx.dir / "settings.json", s));
    const std::string doc = fx.build();
    const auto heads = headings_in(doc);
    EXPECT_EQ(std::count(heads.begin(), heads.end(), "Fixture Photo"), 0);
    EXPECT_EQ(body_text(doc).rfind("Lab of <Light> & Co", 0), 0u) << "the lab name stands in for the logo";
}

TEST(PhotometricReport, TablesCarryTheFigures) {
    report_settings s;
    s.set(report_section::flux_table, true);
    s.set(report_section::luminance_table, true);
    s.set(report_section::summary_table, true);
    s.show_table = true;
    s.table_fields.lab_id = "ORD-77";
    engine_fixture fx(s);
    const std::string text = body_text(fx.build());
    EXPECT_NE(text.find("Order Number"), std::string::npos);
    EXPECT_NE(text.find("ORD-77"), std::string::npos);
    EXPECT_NE(text.find("Luminous efficacy [lm/W]95.6"), std::string::npos) << "9561.0 lm / 100 W";
    // The 10 degree bands add up to the flux of the table.
    const auto bands = flux_per_10_degrees(fx.table.c, fx.table.gamma, fx.table.as_read.candela);
    double sum = 0;
    for (double b : bands) sum += b;
    EXPECT_NEAR(sum, 9561.0, 0.005 * 9561.0);
    EXPECT_EQ(bands.size(), std::size_t(std::ceil(fx.table.gamma.back() / 10)));
    // The luminance table prints the handed intensities in blocks of 12 C.
    char first[32];
    std::snprintf(first, sizeof first, "%.1f", fx.table.per_gamma[0][0]);
    EXPECT_NE(text.find(first), std::string::npos);
    auto parts = test::zip_entries(fx.engine->document_bytes());
    pugi::xml_document d;
    ASSERT_TRUE(test::parse_xml(parts["word/document.xml"], d));
    std::size_t widest = 0;
    for (auto t : d.select_nodes("//w:tbl")) widest = std::max(widest, t.node().child("w:tblGrid").select_nodes("w:gridCol").size());
    EXPECT_EQ(widest, 13u);
}

TEST(PhotometricReport, SaveWritesDocxAndPdfAndOpensIt) {
    engine_fixture fx(report_settings::all_sections_on());
    fx.build();
    fx.engine->pdf.soffice = fake_soffice.string();
    fx.engine->now = [] { return std::chrono::system_clock::from_time_t(1767225600); };  // 2026-01-01 00:00 UTC
    std::vector<fs::path> opened;
    fx.engine->open_pdf_hook = [&](const fs::path& p) { opened.push_back(p); };
    ::setenv("FAKE_SOFFICE_MODE", "ok", 1);
    auto r = fx.engine->save_and_open_document(fx.dir.path().string() + "/");
    ASSERT_TRUE(r) << r.err().what();
    EXPECT_EQ(r->docx.filename(), "Tarvik_Photometric_Report_2026_01_01_01_00_00.docx");  // Europe/Warsaw
    ASSERT_TRUE(r->pdf);
    EXPECT_EQ(r->pdf->filename(), "Tarvik_Photometric_Report_2026_01_01_01_00_00.pdf");
    EXPECT_EQ(opened, std::vector<fs::path>{*r->pdf});
    EXPECT_TRUE(fx.engine->open_pdf_raport());
    EXPECT_EQ(opened.size(), 2u);

    ::setenv("FAKE_SOFFICE_MODE", "fail", 1);
    fx.engine->now = [] { return std::chrono::system_clock::from_time_t(1767225601); };
    auto r2 = fx.engine->save_and_open_document(fx.dir.path().string() + "/");
    ::unsetenv("FAKE_SOFFICE_MODE");
    ASSERT_TRUE(r2);
    EXPECT_FALSE(r2->pdf);
    EXPECT_EQ(r2->pdf_error, "PDF not created: LibreOffice exit code 1");
    EXPECT_TRUE(fs::exists(r2->docx));
    EXPECT_EQ(opened.size(), 2u);

    auto r3 = fx.engine->save_and_open_document((fx.dir / "no" / "folder").string() + "/");
    EXPECT_FALSE(r3);
}

TEST(PhotometricReport, RealConversionShowsTheFlux) {
    if (!find_soffice("")) GTEST_SKIP() << "LibreOffice is not installed";
    engine_fixture fx(report_settings::all_sections_on());
    fx.build();
    auto r = fx.engine->save_and_open_document(fx.dir.path().string() + "/");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->pdf) << r->pdf_error;
    const std::string text = test::pdf_text(*r->pdf);
    EXPECT_NE(text.find("9561.0"), std::string::npos);
    EXPECT_NE(text.find("PHOTOMETRIC REPORT"), std::string::npos);
    EXPECT_NE(text.find("Luminance for All Directions"), std::string::npos);
}

TEST(ColourReport, ValueFormatting) {
    struct tc {
        report_value v;
        const char* out;
    } cases[] = {
        {report_value{}, "-"},          {123.456, "123.5"}, {95.27, "95.27"},  {1.5, "1.500"},
        {0.31271, "0.3127"},            {-12.345, "-12.35"}, {100.0, "100.0"}, {std::nan(""), "-"},
        {std::string("n/a"), "n/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_report_value(c.v), c.out);
    for (const auto& r : get_color_report_rows({})) EXPECT_EQ(r.value, "-") << r.symbol;
}

TEST(ColourReport, CieAAndFl2Documents) {
    const fs::path dir_data = fs::path(STATION_SOURCE_DATA) / "colorimetry";
    struct tc {
        const char* name;
        colorimetry::spectrum spd;
    } cases[] = {{"A", spectrum_380_780(dir_data / "cie_illuminant_A_1nm.csv", 1)},
                 {"FL2", spectrum_380_780(dir_data / "cie_FL1_FL12_5nm.csv", 2)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = calculate_vizualize_colorimetry(c.spd);
        ASSERT_TRUE(v) << v.err().what();
        const auto rows = get_color_report_rows(*v);
        ASSERT_EQ(rows.size(), 14u);
        const char* symbols[] = {"X", "Y", "Z", "x", "y", "u", "v", "CCT", "Duv", "CRI Ra", "CRI R9", "Rf", "Rg", "LER"};
        for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(rows[i].symbol, symbols[i]);
        if (std::string(c.name) == "FL2") {
            EXPECT_EQ(rows[11].value, "70.00");
            EXPECT_EQ(rows[12].value, "86.00");
        } else {
            EXPECT_EQ(rows[7].value, "2856.0");
            EXPECT_EQ(rows[3].value, "0.4476");
        }

        test::temp_dir dir("colour");
        colour_report_input in;
        in.values = *v;
        in.logo = find_colour_logo("", dir.path(), dir / "files", fs::path(STATION_SOURCE_DATA) / "files" / "libs" / "pliki_ies_raport" / "img");
        ASSERT_FALSE(in.logo.empty());
        test::write_test_png(dir / "spectrum.png", 1210, 1220);
        in.spectrum_image = dir / "spectrum.png";
        ASSERT_TRUE(write_colour_report(in, dir / "c.docx"));
        auto parts = test::zip_entries(test::read_text(dir / "c.docx"));
        pugi::xml_document d;
        ASSERT_TRUE(test::parse_xml(parts["word/document.xml"], d));
        auto sect = d.select_node("//w:sectPr").node();
        EXPECT_STREQ(sect.child("w:pgSz").attribute("w:w").value(), "11906");
        EXPECT_STREQ(sect.child("w:pgMar").attribute("w:top").value(), "680");
        EXPECT_STREQ(sect.child("w:pgMar").attribute("w:left").value(), "794");
        std::vector<long long> cx;
        for (auto e : d.select_nodes("//wp:extent")) cx.push_back(e.node().attribute("cx").as_llong());
        EXPECT_EQ(cx, (std::vector<long long>{1728000, 6120000}));
        auto tables = d.select_nodes("//w:tbl");
        ASSERT_EQ(tables.size(), 2u);
        auto info = tables[0].node();
        EXPECT_STREQ(info.select_node(".//w:tc/w:tcPr/w:shd").node().attribute("w:fill").value(), "EDEDED");
        auto params = tables[1].node();
        std::vector<pugi::xml_node> trs;
        for (auto tr : params.children("w:tr")) trs.push_back(tr);
        ASSERT_EQ(trs.size(), 15u);
        auto head = trs[0].child("w:tc");
        EXPECT_STREQ(head.select_node("w:tcPr/w:shd").node().attribute("w:fill").value(), "FFCB02");
        EXPECT_STREQ(head.select_node(".//w:rPr/w:sz").node().attribute("w:val").value(), "17");
        EXPECT_TRUE(head.select_node(".//w:rPr/w:b"));
        for (std::size_t i = 1; i < trs.size(); ++i) {
            auto shd = trs[i].select_node("w:tc/w:tcPr/w:shd").node();
            EXPECT_EQ(std::string(shd.attribute("w:fill").value()), i % 2 == 0 ? "F2F2F2" : "") << i;
            EXPECT_EQ(test::visible_text(trs[i].child("w:tc").next_sibling("w:tc")), rows[i - 1].parameter);
            EXPECT_EQ(test::visible_text(trs[i].child("w:tc").next_sibling().next_sibling().next_sibling()), rows[i - 1].value);
        }
        pugi::xml_document f;
        ASSERT_TRUE(test::parse_xml(parts["word/footer1.xml"], f));
        EXPECT_EQ(test::visible_text(f), "Tarvik Spectro | Colorimetric Report");

        if (find_soffice("")) {
            auto pdf = docx_to_pdf(dir / "c.docx");
            ASSERT_TRUE(pdf) << pdf.err().what();
            EXPECT_EQ(test::pdf_pages(*pdf), 2);
            const std::string text = test::pdf_text(*pdf);
            std::size_t at = 0;
            for (const auto& r : rows) {
                at = text.find(r.parameter, at);
                EXPECT_NE(at, std::string::npos) << r.parameter;
            }
            std::size_t footers = 0;
            for (std::size_t p = text.find("Tarvik Spectro | Colorimetric Report"); p != std::string::npos;
                 p = text.find("Tarvik Spectro | Colorimetric Report", p + 1))
                ++footers;
            EXPECT_EQ(footers, 2u);
            if (std::string(c.name) == "FL2") {
                EXPECT_NE(text.find("70.00"), std::string::npos);
            }
        }
    }
}

TEST(ColourReport, MissingSpectrumAndLogoFallBack) {
    test::temp_dir dir("colour_missing");
    colour_report_input in;
    test::write_text(dir / "Tarvik_logo.png", "not a picture");
    in.logo = find_colour_logo(dir / "nothing.png", dir.path(), dir.path(), dir.path());
    EXPECT_TRUE(in.logo.empty());
    ASSERT_TRUE(write_colour_report(in, dir / "m.docx"));
    const std::string text = body_text(test::read_text(dir / "m.docx"));
    EXPECT_EQ(text.rfind("Tarvik", 0), 0u);
    EXPECT_NE(text.find("Missing file: spectrum.png"), std::string::npos);
    EXPECT_EQ(test::zip_entries(test::read_text(dir / "m.docx")).count("word/media/image1.png"), 0u);
}

TEST(ReportImages, StitchPlacesTheSixGraphics) {
    std::array<rgba_image, 6> parts;
    const int sizes[6][2] = {{600, 300}, {600, 300}, {600, 600}, {600, 300}, {1200, 300}, {600, 300}};
    for (int i = 0; i < 6; ++i) {
        parts[i].width = sizes[i][0];
        parts[i].height = sizes[i][1];
        parts[i].pixels.assign(std::size_t(sizes[i][0]) * sizes[i][1] * 4, 0);
        for (std::size_t p = 0; p < parts[i].pixels.size(); p += 4) {
            parts[i].pixels[p] = std::uint8_t(10 * (i + 1));
            parts[i].pixels[p + 3] = 255;
        }
    }
    auto out = stitch_images_grid(parts);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 1210);
    EXPECT_EQ(out->height, 1220);
    const auto red = [&](int x, int y) { return out->pixels[(std::size_t(y) * 1210 + std::size_t(x)) * 4]; };
    // (left, top) of each graphic, probed at its corner and just inside its far edge.
    const int at[6][2] = {{0, 0}, {610, 0}, {10, 310}, {610, 310}, {0, 920}, {610, 620}};
    for (int i = 0; i < 6; ++i) {
        const int x = at[i][0], y = at[i][1];
        EXPECT_EQ(red(x, y), 10 * (i + 1)) << i;
    }
    EXPECT_EQ(red(605, 5), 255) << "spacing stays white";
    EXPECT_EQ(red(5, 305), 255);
    EXPECT_EQ(red(5, 400), 255) << "left of the hue graphic";
    // The sample fidelity graphic is drawn last on the left and runs under the right column.
    EXPECT_EQ(red(1199, 1219), 50);
    parts[3].pixels.clear();
    EXPECT_FALSE(stitch_images_grid(parts));
}
