#include <gtest/gtest.h>

#include "reports/report_settings.h"
#include "support/temp_dir.h"

using namespace station;
using namespace station::reports;
namespace fs = std::filesystem;

namespace {
const fs::path fixture = fs::path(STATION_TEST_DATA) / "reports" / "settings_order.json";
}

TEST(ReportSettings, RoundTripIsByteExactAgainstFixture) {
    const std::string text = test::read_text(fixture);
    auto s = parse_report_settings(text);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->logo_path.value_or(""), "/opt/lab/logo żółw.png");
    EXPECT_EQ(s->address, "ul. Długa 5\nKraków");
    EXPECT_EQ(s->project_name, "Project \"X\"");
    EXPECT_TRUE(s->show_table);
    EXPECT_EQ(s->table_fields.env_conditions, "25 °C");
    EXPECT_EQ(s->table_fields.lab_id, "Z-9");
    // The fixture switches every third section off, starting with the second.
    for (std::size_t i = 0; i < report_section_count; ++i) EXPECT_EQ(s->sections[i], i % 3 != 1) << i;
    EXPECT_EQ(report_settings_json(*s), text);
}

TEST(ReportSettings, MissingAndWrongTypedKeysReadEmptyOrFalse) {
    struct tc {
        const char* json;
    } cases[] = {
        {R"({})"},
        {R"({"logo_path": 5, "lab_name": 7, "show_table": "yes", "table_fields": [1], "info_fixture": 1})"},
        {R"({"logo_path": null, "lab_name": null, "show_table": null, "table_fields": null, "luminance_table": "true"})"},
        {R"({"table_fields": {"lab_id": 3, "method": false}})"},
    };
    for (const auto& c : cases) {
        auto s = parse_report_settings(c.json);
        ASSERT_TRUE(s) << c.json;
        EXPECT_FALSE(s->logo_path) << c.json;
        EXPECT_EQ(s->lab_name, "") << c.json;
        EXPECT_FALSE(s->show_table) << c.json;
        EXPECT_EQ(s->table_fields.lab_id, "") << c.json;
        EXPECT_EQ(s->table_fields.method, "") << c.json;
        for (bool b : s->sections) EXPECT_FALSE(b) << c.json;
    }
    // Without table_fields the six order fields are empty, the other keys still read.
    auto s = parse_report_settings(R"({"lab_name": "Lab", "show_table": true, "flux_table": true})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lab_name, "Lab");
    EXPECT_TRUE(s->show_table);
    EXPECT_TRUE(s->on(report_section::flux_table));
    EXPECT_FALSE(s->on(report_section::luminance_table));
    EXPECT_EQ(s->table_fields.env_conditions, "");
}

TEST(ReportSettings, NotAnObjectIsRefused) {
    for (const std::string bad : {"", "not json", "[1, 2]", "\"text\"", "{\"lab_name\": ", "{\"a\": \"\xff\"}"})
        EXPECT_FALSE(parse_report_settings(bad)) << bad;
    std::string big = "{\"lab_name\": \"" + std::string(max_settings_bytes, 'x') + "\"}";
    EXPECT_FALSE(parse_report_settings(big));
}

TEST(ReportSettings, LoadSaveAndCorruptFileSetAside) {
    test::temp_dir dir("settings");
    const fs::path file = dir / "settings.json";
    auto none = load_report_settings(file);
    EXPECT_FALSE(none.existed);
    EXPECT_EQ(none.settings.lab_name, "");

    report_settings s;
    s.lab_name = "L";
    s.table_fields.method = "M";
    s.show_table = false;  // unticking keeps the order texts in the file
    s.set(report_section::gamut_chart, true);
    ASSERT_TRUE(save_report_settings(file, s));
    auto back = load_report_settings(file);
    EXPECT_TRUE(back.existed);
    EXPECT_FALSE(back.set_aside);
    EXPECT_EQ(back.settings.lab_name, "L");
    EXPECT_EQ(back.settings.table_fields.method, "M");
    EXPECT_TRUE(back.settings.on(report_section::gamut_chart));
    EXPECT_FALSE(back.settings.logo_path);
    EXPECT_NE(test::read_text(file).find("\"logo_path\": null"), std::string::npos);

    // Invalid UTF-8 in a field is written as U+FFFD, never as a file that does not read back.
    s.lab_name = "bad\xff";
    ASSERT_TRUE(save_report_settings(file, s));
    EXPECT_EQ(load_report_settings(file).settings.lab_name, "bad\xEF\xBF\xBD");

    test::write_text(file, "{ broken");
    auto corrupt = load_report_settings(file);
    EXPECT_TRUE(corrupt.set_aside);
    EXPECT_EQ(corrupt.settings.lab_name, "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(test::read_text(dir / "settings.json.bad"), "{ broken");

    fs::create_directory(file);
    auto folder = load_report_settings(file);
    EXPECT_FALSE(folder.set_aside) << "a folder in its place is left alone";
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(ReportSettings, SectionTableOrderAndLabels) {
    const auto& t = report_sections();
    EXPECT_STREQ(t.front().key, "info_fixture");
    EXPECT_STREQ(t.back().key, "luminance_table");
    EXPECT_STREQ(info_of(report_section::vis_cct_3d).label, "3D CCT Distribution on the Plane");
    EXPECT_STREQ(info_of(report_section::spectrum_tm30).label, "Spectral & TM-30");
}
