#include "photometry/dmx_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "photometry/ies_text.h"

namespace station {
namespace {

plane_group make_group(double c, std::vector<double> gamma, std::vector<double> value, std::vector<double> illum = {}) {
    plane_group g;
    g.c.assign(gamma.size(), c);
    g.gamma = std::move(gamma);
    g.value = std::move(value);
    g.illuminance = illum.empty() ? g.value : std::move(illum);
    return g;
}

plane_group ramp(double c, int n_points, double i0) {
    std::vector<double> gamma, value;
    for (int k = 0; k < n_points; ++k) {
        gamma.push_back(k);
        value.push_back(i0 - k);
    }
    return make_group(c, gamma, value);
}

double zone(double i0, double i1, double g0, double g1) {
    constexpr double deg = std::numbers::pi / 180;
    return std::abs((i0 + i1) / 2 * 2 * std::numbers::pi * (std::cos(g0 * deg) - std::cos(g1 * deg)));
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::filesystem::path data_dir = std::filesystem::path(STATION_TEST_DATA) / "photometry" / "dmx";

TEST(analiza_wynikow_dmx, pairs_are_neighbours_and_the_shorter_gets_the_longer_tail) {
    struct case_t {
        const char* what;
        analysis_list in;
        std::vector<std::size_t> sizes;
    };
    const std::vector<case_t> cases{
        // C0 at 91 gammas, C180 at 80 (the rest out of the DMX range): C180 takes 80 ... 90.
        {"91/80", {ramp(0, 91, 200), ramp(180, 80, 150)}, {91, 91}},
        {"80/91", {ramp(0, 80, 200), ramp(180, 91, 150)}, {91, 91}},
        // Pairs are 0/1 and 2/3, not 0/2 as in the LID analysis.
        {"two pairs", {ramp(0, 10, 50), ramp(180, 4, 50), ramp(90, 6, 50), ramp(270, 10, 50)}, {10, 10, 10, 10}},
        {"equal", {ramp(0, 5, 50), ramp(180, 5, 50)}, {5, 5}},
        // An odd number of groups is not completed.
        {"odd", {ramp(0, 10, 50), ramp(180, 4, 50), ramp(90, 6, 50)}, {10, 4, 6}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const lid_analysis a = analiza_wynikow_dmx(c.in);
        ASSERT_EQ(a.completed.size(), c.sizes.size());
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const plane_group& g = a.completed[i];
            EXPECT_EQ(g.size(), c.sizes[i]);
            EXPECT_EQ(g.c.size(), g.size());
            EXPECT_EQ(g.value.size(), g.size());
            EXPECT_EQ(g.illuminance.size(), g.size());
            for (std::size_t k = 1; k < g.size(); ++k) EXPECT_LT(g.gamma[k - 1], g.gamma[k]);
        }
    }
    // The appended points carry the partner's C and values.
    const lid_analysis a = analiza_wynikow_dmx({ramp(0, 91, 200), ramp(180, 80, 150)});
    EXPECT_EQ(a.completed[1].c[80], 0);
    EXPECT_EQ(a.completed[1].gamma[80], 80);
    EXPECT_EQ(a.completed[1].value[90], 110);
    EXPECT_EQ(a.completed[1].c[79], 180);
}

TEST(analiza_wynikow_dmx, beam_and_field_zones_follow_the_end_point) {
    // 100, 60, 40 cd at 0, 5, 10 degrees: 0-5 counts for Phi50, 5-10 only for Phi10.
    const lid_analysis a = analiza_wynikow_dmx({make_group(0, {0, 5, 10}, {100, 60, 40})});
    EXPECT_NEAR(a.flux, zone(100, 60, 0, 5) + zone(60, 40, 5, 10), 1e-12);
    EXPECT_NEAR(a.flux_50, zone(100, 60, 0, 5), 1e-12);
    EXPECT_NEAR(a.flux_10, a.flux, 1e-12);

    // Zones are summed by magnitude (gammas of a C180 plane falling towards negative angles), and
    // the sums are divided by the number of groups.
    const lid_analysis b = analiza_wynikow_dmx(
        {make_group(0, {0, 5, 10}, {100, 60, 40}), make_group(180, {0, -5, -10}, {100, 60, 40})});
    EXPECT_NEAR(b.flux, a.flux, 1e-12);
    EXPECT_NEAR(b.flux_50, a.flux_50, 1e-12);

    // A uniform 100 cd hemisphere: 200 pi lm.
    std::vector<double> gamma, value;
    for (int g = 0; g <= 90; ++g) {
        gamma.push_back(g);
        value.push_back(100);
    }
    const lid_analysis u = analiza_wynikow_dmx({make_group(0, gamma, value), make_group(180, gamma, value)});
    EXPECT_NEAR(u.flux, 200 * std::numbers::pi, 0.05);
    EXPECT_NEAR(u.flux_50, u.flux, 1e-9);
    EXPECT_EQ(analiza_wynikow_dmx({}).flux, 0);
}

TEST(analiza_wynikow_dmx, unequal_groups_are_padded_with_zeros) {
    // Three groups: the completion does not run, the shorter ones get zeros to the longest's gammas.
    const dmx_results r = analyse_dmx_lists({ramp(0, 6, 50), ramp(180, 4, 50), ramp(90, 2, 50)},
                                            {ramp(0, 6, 1), ramp(180, 4, 1), ramp(90, 2, 1)},
                                            {ramp(0, 6, 1), ramp(180, 4, 1), ramp(90, 2, 1)},
                                            {ramp(0, 6, 1), ramp(180, 4, 1), ramp(90, 2, 1)});
    EXPECT_EQ(r.padded_c, (std::vector<double>{180, 90}));
    for (const analysis_list* l : {&r.intensity, &r.x, &r.y, &r.z}) {
        for (const plane_group& g : *l) {
            ASSERT_EQ(g.size(), 6u);
            EXPECT_EQ(g.value.size(), 6u);
            EXPECT_EQ(g.c.size(), 6u);
        }
    }
    EXPECT_EQ(r.intensity[2].gamma, (std::vector<double>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(r.intensity[2].value, (std::vector<double>{50, 49, 0, 0, 0, 0}));
    EXPECT_EQ(r.intensity[2].c[5], 90);
    // The files are then written with rows of equal length.
    EXPECT_TRUE(ies::build_ies_IESNA_2002_dmx({}, r));
}

// Four planes measured 0, 180, 90, 270; C180 lost its gamma-90 point.
dmx_results sample_results() {
    const std::vector<double> g3{0, 45, 90}, g2{0, 45};
    const analysis_list intensity{make_group(0, g3, {100, 60, 10}, {25, 15, 2.5}),
                                  make_group(180, g2, {80, 40}, {20, 10}),
                                  make_group(90, g3, {90, 45.456, 5}, {22.5, 11.364, 1.26}),
                                  make_group(270, g3, {70, 30, 0}, {17.5, 7.5, 0})};
    const analysis_list x{make_group(0, g3, {0.951, 0.476, 0.096}), make_group(180, g2, {0.761, 0.382}),
                          make_group(90, g3, {0.856, 0.433, 0.048}), make_group(270, g3, {0.666, 0.287, 0})};
    const analysis_list y{make_group(0, g3, {25, 15, 2.5}), make_group(180, g2, {20, 10}),
                          make_group(90, g3, {22.5, 11.364, 1.26}), make_group(270, g3, {17.5, 7.5, 0})};
    const analysis_list z{make_group(0, g3, {1.234, 0.617, 0.123}), make_group(180, g2, {0.987, 0.494}),
                          make_group(90, g3, {1.111, 0.562, 0.062}), make_group(270, g3, {0.864, 0.371, 0})};
    return analyse_dmx_lists(intensity, x, y, z);
}

TEST(dmx_files, match_the_hand_written_files) {
    const dmx_results r = sample_results();
    EXPECT_TRUE(r.padded_c.empty());
    ASSERT_EQ(r.intensity[1].size(), 3u);

    const auto short_text = ies::build_ies_short_dmx("custom", "center", r.intensity);
    ASSERT_TRUE(short_text) << short_text.err().what();
    EXPECT_EQ(*short_text, slurp(data_dir / "short.ies"));

    ies::dmx_header h{"custom", "center", "2026-12-21", "4_5_9", "Spot\n300", 2.0};
    const auto texts = ies::build_ies_IESNA_2002_dmx(ies::dmx_header_rows(h), r);
    ASSERT_TRUE(texts) << texts.err().what();
    EXPECT_EQ(texts->standard, slurp(data_dir / "intensity_2002.ies"));
    EXPECT_EQ(texts->colour, slurp(data_dir / "ixyz_2002.ies"));

    EXPECT_EQ(ies::dmx_result_csv(r), slurp(data_dir / "rows.csv"));

    const ies::dmx_flux_texts t = ies::flux_texts(r);
    EXPECT_EQ(t.log, (std::vector<std::string>{"Luminous flux: 229.9 lm", "BEAM Luminous flux: 68.0 lm",
                                               "FIELD Luminous flux: 146.3 lm"}));
    EXPECT_EQ(t.flux_label, "   Luminous flux [lm]: 229.9");
    EXPECT_EQ(t.beam_label, " BEAM [lm]: 68.0");
    EXPECT_EQ(t.field_label, " FIELD [lm]: 146.3");
}

TEST(dmx_files, refuse_rows_of_unequal_length_and_empty_lists) {
    dmx_results r = sample_results();
    r.x[2].value.pop_back();
    const auto texts = ies::build_ies_IESNA_2002_dmx({}, r);
    ASSERT_FALSE(texts);
    EXPECT_NE(std::string(texts.err().what()).find("X list"), std::string::npos);

    dmx_results missing = sample_results();
    missing.z.pop_back();
    EXPECT_FALSE(ies::build_ies_IESNA_2002_dmx({}, missing));

    EXPECT_FALSE(ies::build_ies_short_dmx("custom", "center", {}));
    EXPECT_FALSE(ies::build_ies_IESNA_2002_dmx({}, dmx_results{}));
    analysis_list shortened = sample_results().intensity;
    shortened[3].value.pop_back();
    EXPECT_FALSE(ies::build_ies_short_dmx("custom", "center", shortened));
}

TEST(dmx_files, one_file_failing_leaves_the_other_written) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "dmx_analysis_test_write";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const dmx_results r = sample_results();
    const auto w = ies::generate_ies_IESNA_2002_dmx(dir / "no_such_folder" / "a__I.ies", dir / "a__IXYZ.ies",
                                                    ies::dmx_header_rows({}), r);
    EXPECT_FALSE(w.standard);
    EXPECT_TRUE(w.colour);
    EXPECT_TRUE(std::filesystem::exists(dir / "a__IXYZ.ies"));
    std::filesystem::remove_all(dir);
}

TEST(dmx_files, rounded_text_matches_the_slow_form) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mag(-12, 16);
    std::vector<double> values{0.0, -0.0, 0.05, 0.15, 0.25, 2.675, -0.04, 1e15, 9.99999e14, 123456789012.345678,
                               99999.99995, 1e-5, 1e20, std::nan(""), 5e-324};
    for (int k = 0; k < 20000; ++k) {
        const double v = std::pow(10.0, mag(rng)) * (k % 2 ? -1 : 1);
        values.push_back(v);
        values.push_back(std::round(v * 1000) / 1000);
    }
    for (double v : values)
        for (int d : {0, 1, 2, 3, 4})
            ASSERT_EQ(ies::rounded_text(v, d), ies::real_text(ies::round_to(v, d))) << v << " " << d;
}

TEST(dmx_files, texts_and_quoting) {
    struct c_case {
        double c;
        std::size_t index;
        const char* text;
    };
    for (const c_case& c : std::vector<c_case>{{0, 0, "0"}, {180, 1, "180"}, {90, 2, "90.0"}, {270, 3, "270.0"},
                                               {22.5, 4, "22.5"}, {202.5, 5, "202.5"}})
        EXPECT_EQ(ies::dmx_c_text(c.c, c.index), c.text) << c.c;

    EXPECT_EQ(ies::encode_csv({{"a", "b;c", "say \"x\"", "two\nlines", ""}, {}, {"UTF-8 ą"}}),
              "a;\"b;c\";\"say \"\"x\"\"\";\"two\nlines\";\r\n\r\nUTF-8 ą\r\n");

    // Header texts never carry a line break into the file.
    ies::dmx_header h{"custom", "center\r", "d", "t", "Head\r\nA", 2.5};
    const auto rows = ies::dmx_header_rows(h);
    for (const auto& row : rows) {
        EXPECT_EQ(row.value.find('\n'), std::string::npos) << row.keyword;
        EXPECT_EQ(row.value.find('\r'), std::string::npos) << row.keyword;
    }
    EXPECT_EQ(rows.back().value, "2.5");
    const auto s = ies::build_ies_short_dmx("custom\n", "center", sample_results().intensity);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->substr(0, 33), "IESNA91\r\n[TEST] custom   center\r\n");
}

}  // namespace
}  // namespace station
