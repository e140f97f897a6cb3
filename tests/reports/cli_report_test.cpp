#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include "docx_support.h"
#include "files/container.h"
#include "reports/picture.h"
#include "support/temp_dir.h"

using namespace station;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const fs::path key_file = fs::path(STATION_TEST_DATA) / "files" / "test.key";
const fs::path luxcore = fs::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies";

struct run_result {
    int status;
    std::string out;
};

run_result cli(const std::string& env, const std::string& args, const fs::path& err_file) {
    const std::string cmd = env + " '" STATION_CLI "' " + args + " </dev/null 2>'" + err_file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string document_text(const fs::path& docx) {
    auto parts = test::zip_entries(test::read_text(docx));
    pugi::xml_document d;
    EXPECT_TRUE(test::parse_xml(parts["word/document.xml"], d));
    return test::visible_text(d);
}

// CIE illuminant A at 380 ... 780 nm, sealed with the test key.
fs::path illuminant_a_file(const fs::path& dir) {
    std::ifstream in(fs::path(STATION_SOURCE_DATA) / "colorimetry" / "cie_illuminant_A_1nm.csv");
    std::string line;
    std::getline(in, line);
    std::vector<double> wl, v;
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        const double w = std::stod(line.substr(0, comma));
        if (w < 380 || w > 780) continue;
        wl.push_back(w);
        v.push_back(std::stod(line.substr(comma + 1)));
    }
    auto key = files::read_file_key(key_file);
    EXPECT_TRUE(key);
    const fs::path f = dir / "measurement.sepctr";
    EXPECT_TRUE(files::seve_file(f, *key, {}, wl, v));
    return f;
}

}  // namespace

TEST(CliReport, ColourReportOfIlluminantA) {
    test::temp_dir dir("cli_colour");
    const fs::path m = illuminant_a_file(dir.path());
    const fs::path out = dir / "colour.docx";
    auto r = cli("STATION_SOFFICE='" STATION_TEST_SUPPORT_DIR "/fake_soffice.sh' FAKE_SOFFICE_MODE=fail",
                 "report colour '" + m.string() + "' --key '" + key_file.string() + "' --out '" + out.string() + "' --pdf",
                 dir / "err");
    ASSERT_EQ(r.status, 0) << test::read_text(dir / "err");
    const json j = json::parse(r.out);
    EXPECT_EQ(j["docx"], out.string());
    EXPECT_TRUE(j["pdf"].is_null());
    EXPECT_EQ(j["pdf_error"], "PDF not created: LibreOffice exit code 1");
    EXPECT_TRUE(j["images"].is_array());
    const std::string text = document_text(out);
    EXPECT_NE(text.find("2856.0"), std::string::npos);
    EXPECT_NE(text.find("COLORIMETRIC REPORT"), std::string::npos);
#ifdef STATION_CLI_HAS_GUI
    // The six TM-30 graphics at their sizes and the stitched picture on page 2.
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {{"TM_image.png", 600, 600},         {"Rf_image.png", 600, 300},
                 {"HueShift_image.png", 600, 300},   {"ChromaShift_image.png", 600, 300},
                 {"Spectrum_image.png", 600, 300},   {"ColorSample_image.png", 1200, 300},
                 {"spectrum.png", 1210, 1220}};
    for (const auto& sz : sizes) {
        auto img = reports::decode_picture(test::read_text(dir / "images_color" / sz.name));
        ASSERT_TRUE(img) << sz.name;
        EXPECT_EQ(img->width, sz.w) << sz.name;
        EXPECT_EQ(img->height, sz.h) << sz.name;
    }
    EXPECT_EQ(j["images"].size(), 9u);
    EXPECT_TRUE(fs::exists(dir / "images_color" / "gammut_zoom.png"));
    EXPECT_EQ(text.find("Missing file: spectrum.png"), std::string::npos);
    EXPECT_NE(text.find("Figure 1. Spectral distribution and colorimetric visualization."), std::string::npos);
#else
    EXPECT_NE(text.find("Missing file: spectrum.png"), std::string::npos);
#endif

    // Errors: a wrong key, a missing option.
    auto bad = cli("", "report colour '" + m.string() + "' --key '" + (fs::path(STATION_TEST_DATA) / "files" / "other.key").string() +
                           "' --out '" + (dir / "x.docx").string() + "'",
                   dir / "err2");
    EXPECT_NE(bad.status, 0);
    EXPECT_FALSE(fs::exists(dir / "x.docx"));
    EXPECT_NE(cli("", "report colour '" + m.string() + "' --out x.docx --pdf-timeout -1", dir / "err3").status, 0);
}

TEST(CliReport, PhotometricReportOfTheStreetLight) {
    test::temp_dir dir("cli_photometric");
    auto r = cli("STATION_SOFFICE='" STATION_TEST_SUPPORT_DIR "/fake_soffice.sh' FAKE_SOFFICE_MODE=ok",
                 "report photometric '" + luxcore.string() + "' --out '" + dir.path().string() + "' --pdf --pdf-timeout 30",
                 dir / "err");
    ASSERT_EQ(r.status, 0) << test::read_text(dir / "err");
    const json j = json::parse(r.out);
    const fs::path docx = j["docx"].get<std::string>();
    EXPECT_EQ(docx.parent_path(), dir.path());
    EXPECT_EQ(docx.filename().string().rfind("Tarvik_Photometric_Report_", 0), 0u);
    ASSERT_TRUE(j["pdf"].is_string());
    EXPECT_TRUE(fs::exists(j["pdf"].get<std::string>()));
    const std::string text = document_text(docx);
    EXPECT_NE(text.find("9561.0"), std::string::npos);
    EXPECT_NE(text.find("Luminance for All Directions"), std::string::npos);
    EXPECT_EQ(text.find("Spectral & TM-30"), std::string::npos) << "no spectrum, no colour sections";
    for (const auto& img : j["images"]) EXPECT_TRUE(fs::exists(img.get<std::string>())) << img;
#ifdef STATION_CLI_HAS_GUI
    // The cartesian diagram is 5 in at 1200 dpi (its size read from the PNG header).
    const std::string cart = test::read_text(dir / "images" / "cartesian_plot_field.png");
    ASSERT_GT(cart.size(), 24u);
    const auto be32 = [&](std::size_t o) {
        return (unsigned(std::uint8_t(cart[o])) << 24) | (unsigned(std::uint8_t(cart[o + 1])) << 16) |
               (unsigned(std::uint8_t(cart[o + 2])) << 8) | unsigned(std::uint8_t(cart[o + 3]));
    };
    EXPECT_EQ(be32(16), 6000u);
    EXPECT_EQ(be32(20), 6000u);
    EXPECT_NE(text.find("Cartesian Plot"), std::string::npos);
    EXPECT_NE(text.find("3D LID Plot"), std::string::npos);
#endif

    // With a settings file only its sections are printed.
    test::write_text(dir / "s.json", R"({"lab_name": "Lab X", "flux_table": true})");
    auto r2 = cli("", "report photometric '" + luxcore.string() + "' --settings '" + (dir / "s.json").string() +
                          "' --out '" + dir.path().string() + "'",
                  dir / "err2");
    ASSERT_EQ(r2.status, 0) << test::read_text(dir / "err2");
    const json j2 = json::parse(r2.out);
    EXPECT_TRUE(j2["pdf"].is_null());
    const std::string t2 = document_text(j2["docx"].get<std::string>());
    EXPECT_NE(t2.find("Luminous Flux Table"), std::string::npos);
    EXPECT_EQ(t2.find("Luminance for All Directions"), std::string::npos);

    EXPECT_NE(cli("", "report photometric '" + luxcore.string() + "' --out '" + (dir / "none").string() + "'", dir / "err3").status, 0);
    EXPECT_NE(cli("", "report photometric '" + luxcore.string() + "' --spectrum x.sepctr --out '" + dir.path().string() + "'",
                  dir / "err4").status, 0)
        << "--spectrum needs --key";
}

TEST(CliReport, PhotometricReportWithSpectrumHasColourSections) {
    test::temp_dir dir("cli_photometric_colour");
    const fs::path m = illuminant_a_file(dir.path());
    auto r = cli("", "report photometric '" + luxcore.string() + "' --spectrum '" + m.string() + "' --key '" +
                         key_file.string() + "' --out '" + dir.path().string() + "'",
                 dir / "err");
    ASSERT_EQ(r.status, 0) << test::read_text(dir / "err");
    const json j = json::parse(r.out);
    const std::string text = document_text(j["docx"].get<std::string>());
    EXPECT_NE(text.find("Colorimetric Values Table"), std::string::npos);
    EXPECT_NE(text.find("2856"), std::string::npos);
#ifdef STATION_CLI_HAS_GUI
    EXPECT_NE(text.find("Spectral & TM-30"), std::string::npos);
    EXPECT_NE(text.find("xy Gamut Plot"), std::string::npos);
    EXPECT_TRUE(j["image_errors"].empty()) << j["image_errors"];
#endif
}
