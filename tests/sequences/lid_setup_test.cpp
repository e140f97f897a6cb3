// The device-free rules of a LID measurement: entries, names and folders, plans, the stability
// and direction checks and the summary table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "sequences/lid_setup.h"
#include "support/temp_dir.h"

namespace station {
namespace {

TEST(LidSetup, PanelNumbers) {
    struct row {
        const char* text;
        std::optional<double> want;
    };
    for (const row& r : {row{"5.66", 5.66}, row{"5,66", 5.66}, row{"  2,5 ", 2.5}, row{"-1", -1.0}, row{"1e2", 100.0},
                         row{"", std::nullopt}, row{"   ", std::nullopt}, row{"nan", std::nullopt},
                         row{"inf", std::nullopt}, row{"-inf", std::nullopt}, row{"0x10", std::nullopt},
                         row{"5 m", std::nullopt}, row{"5.6.6", std::nullopt}, row{"1,5,3", std::nullopt},
                         row{"1e999", std::nullopt}})
        EXPECT_EQ(read_panel_number(r.text), r.want) << '"' << r.text << '"';
}

TEST(LidSetup, NamesAndFolders) {
    EXPECT_EQ(sanitize_fixture_name("a\\b/c*d?e:f\"g<h>i|j k"), "a_b_c_d_e_f_g_h_i_j_k");
    EXPECT_EQ(sanitize_fixture_name(std::string("x\ty\nz\x01\x7f\0", 8)), "x_y_z___");
    EXPECT_EQ(sanitize_fixture_name("."), "_");
    EXPECT_EQ(sanitize_fixture_name(".."), "__");
    EXPECT_EQ(sanitize_fixture_name("a.b"), "a.b");
    EXPECT_EQ(lid_measurement_folder_name(9, 5, "Street light 150W type II"), "9_5_Street_light_15");
    // 15 characters, not bytes: "Ø" is two bytes.
    EXPECT_EQ(lid_measurement_folder_name(14, 0, "ØØØØØØØØØØØØØØØØØØ"), "14_0_ØØØØØØØØØØØØØØØ");

    const auto ies = lid_ies_file_names(std::string(300, 'a') + "Ø");
    for (const auto* n : {&ies.iesna_1991, &ies.iesna_2002, &ies.ixyz_2002}) EXPECT_LE(n->size(), 200u) << *n;
    EXPECT_EQ(ies.iesna_1991.substr(ies.iesna_1991.size() - 16), "._IESNA_1991.ies");
    EXPECT_EQ(lid_ies_file_names("Lamp 1").ixyz_2002, "003.Lamp_1_IXYZ_IESNA_2002.ies");
    EXPECT_EQ(lid_ies_file_names("Lamp 1").iesna_2002, "002.Lamp_1_IESNA_2002.ies");
    EXPECT_EQ(cut_utf8("aØ", 2), "a");

    test::temp_dir tmp;
    const auto a = make_lid_measurement_folder(tmp.path(), 2026, 3, 7, 8, 4, "Lamp 1");
    ASSERT_TRUE(a) << a.err().what();
    EXPECT_EQ(*a, tmp.path() / "Tarvik" / "2026-03-07_LID" / "8_4_Lamp_1");
    EXPECT_TRUE(std::filesystem::is_directory(*a));
    const auto b = make_lid_measurement_folder(tmp.path(), 2026, 3, 7, 8, 4, "Lamp 1");
    const auto c = make_lid_measurement_folder(tmp.path(), 2026, 3, 7, 8, 4, "Lamp 1");
    ASSERT_TRUE(b && c);
    EXPECT_EQ(b->filename(), "8_4_Lamp_1_2");
    EXPECT_EQ(c->filename(), "8_4_Lamp_1_3");
    // The save folder is a file: refused, not thrown.
    std::filesystem::create_directories(tmp.path() / "f");
    { std::FILE* f = std::fopen((tmp.path() / "f" / "Tarvik").c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
    EXPECT_FALSE(make_lid_measurement_folder(tmp.path() / "f", 2026, 3, 7, 8, 4, "x"));
}

TEST(LidSetup, PlansOfTheScenarios) {
    const auto one = make_lid_plan(1, 180, 1, 360);
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->full_sweep);
    EXPECT_EQ(one->planes, std::vector<double>{0.0});
    EXPECT_EQ(summary_c_angles(*one, 180), (std::vector<double>{0, 180}));
    const auto f15 = make_lid_plan(1, 15, 2.5, 360);
    ASSERT_TRUE(f15);
    ASSERT_EQ(f15->planes.size(), 12u);
    EXPECT_EQ(f15->planes[1], 30.0);  // plane C = 15
    EXPECT_EQ(plane_angle(f15->planes[11], true), 165.0);
    EXPECT_EQ(summary_c_angles(*f15, 15).size(), 24u);
    const auto half = make_lid_plan(1, 30, 1, 90);
    ASSERT_TRUE(half);
    EXPECT_FALSE(half->full_sweep);
    EXPECT_EQ(half->planes, (std::vector<double>{0, 30, 60, 90}));
    EXPECT_EQ(summary_c_angles(*half, 30), half->planes);
    const auto s2 = make_lid_plan(2, 7, 3, 1);
    ASSERT_TRUE(s2);
    EXPECT_EQ(s2->planes.size(), 7u);
    EXPECT_EQ(s2->step_gamma, 2.5);
    EXPECT_TRUE(s2->scenario_speed);
    const auto s3 = make_lid_plan(3, 180, 1, 360);
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->planes.size(), 13u);
    EXPECT_EQ(s3->planes.back(), 180.0);
    EXPECT_EQ(s3->c_move, 15.0);
    // Refused: gamma step not dividing 90; full sweeps with a C step not dividing 180 (360 gives no plane).
    for (const auto& [c, y, to] : std::vector<std::tuple<double, double, double>>{
             {180, 7, 360}, {180, 0, 360}, {50, 1, 360}, {360, 1, 360}, {0, 1, 90}, {30, 1, 0}})
        EXPECT_FALSE(make_lid_plan(1, c, y, to)) << c << " " << y << " " << to;
    EXPECT_TRUE(make_lid_plan(1, 50, 1, 180));  // half sweeps take any C step
}

TEST(LidSetup, StabilityCount) {
    constexpr std::size_t n = std::size(stability_counts);
    const auto with = [](std::vector<std::pair<std::size_t, double>> at, double rest) {
        std::vector<double> y(n, rest);
        for (auto [i, v] : at) y[i] = v;
        return y;
    };
    // All far from Y_300: 10. First match at N = 2 (below 3): 4. First match at N = 8: 8.
    EXPECT_EQ(choose_average_count(with({{n - 1, 100}}, 110)), 10);
    EXPECT_EQ(choose_average_count(with({{n - 1, 100}, {0, 110}}, 100.5)), 4);
    EXPECT_EQ(choose_average_count(with({{n - 1, 100}, {4, 101.4}}, 98)), 8);
    EXPECT_EQ(choose_average_count(with({{n - 1, 100}, {4, 101.5}, {5, 101.49}}, 98)), 10);  // 1.5 % is not less
    EXPECT_EQ(choose_average_count(with({{n - 1, 0}}, 0)), 10);  // Y_300 <= 0
    EXPECT_EQ(choose_average_count(with({{n - 1, std::numeric_limits<double>::quiet_NaN()}}, 100)), 10);
    // N = 300 with 299 kept uses them all.
    std::vector<std::vector<double>> kept(299, std::vector<double>{1.0, 2.0});
    kept[0] = {300.0, 2.0};
    const auto all = average_first(kept, 300);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NEAR(all[0], (300.0 + 298) / 299, 1e-12);
    EXPECT_EQ(average_first(kept, 1), (std::vector<double>{300.0, 2.0}));
    EXPECT_TRUE(average_first({}, 5).empty());
}

TEST(LidSetup, StabilityCountFromKeptSpectra) {
    const std::vector<double> flat(401, 0.01);
    std::vector<std::vector<double>> steady(299, flat);
    EXPECT_EQ(stability_average_count(steady), 4);  // N = 1 already matches: below 3
    // The first ten frames 3 % brighter; Y_300 is the mean of the 299 kept (1.0010): N 15 lies 1.9 %
    // off it, N 20 1.4 %.
    std::vector<std::vector<double>> warm = steady;
    for (int i = 0; i < 10; ++i)
        for (double& v : warm[static_cast<std::size_t>(i)]) v *= 1.03;
    EXPECT_EQ(stability_average_count(warm), 20);
    EXPECT_EQ(stability_average_count(warm, 5), 20);
    // Darkness (Y_300 = 0) and nothing kept: 10.
    EXPECT_EQ(stability_average_count(std::vector<std::vector<double>>(299, std::vector<double>(401, -1e-4))), 10);
    EXPECT_EQ(stability_average_count({}), 10);
}

TEST(LidSetup, PointStorageAndTableLabels) {
    std::vector<double> gammas;
    std::vector<plane_point> pts;
    const auto at = [](double g, double Y) {
        plane_point p;
        p.gamma = g;
        p.Y = Y;
        return p;
    };
    EXPECT_TRUE(store_lid_point(gammas, pts, at(0, 5), true));
    EXPECT_TRUE(store_lid_point(gammas, pts, at(0, 5), true));  // a second point at the same gamma: kept
    EXPECT_FALSE(store_lid_point(gammas, pts, at(0, 5), true));  // then no more doubles
    EXPECT_FALSE(store_lid_point(gammas, pts, at(2.5, 5), false));  // failed
    EXPECT_FALSE(store_lid_point(gammas, pts, at(2.5, -1), true));
    EXPECT_TRUE(store_lid_point(gammas, pts, at(2.5, 0), true));  // darkness is a point
    EXPECT_EQ(gammas, (std::vector<double>{0, 0, 2.5}));
    EXPECT_EQ(pts.size(), 3u);

    EXPECT_EQ(mean_point_gamma(10.00004, 10.5), 10.25);
    EXPECT_EQ(mean_point_gamma(-0.00003, 0.00001), -0.0);

    // A continuous point: the position at the middle of its kept frame's exposure.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct exposure_case {
        double g0, t0, g1, t1, e0, e1, want;
    };
    for (const auto& c : std::vector<exposure_case>{
             {80, 10, 84, 12, 11.5, 12, 83.5},    // last frame of a 2 s acquisition at 2 deg/s
             {84, 10, 80, 12, 11.5, 12, 80.5},    // the same downward
             {80, 10, 84, 12, 10, 12, 82},        // one frame over the whole acquisition: the mean
             {80, 10, 84, 12, 12.5, 13, 84},      // an exposure past the result: clamped
             {80, 10, 84, 12, 9, 9.5, 80},        // before the start: clamped
             {80, 10, 84, 12, nan, 12, 82},       // no exposure times: the mean
             {80, 10, 84, 10, 10, 10, 82},        // no time between the positions: the mean
             {-0.00003, 10, 0.00001, 11, 10, 11, -0.0},
         })
        EXPECT_EQ(exposure_point_gamma(c.g0, c.t0, c.g1, c.t1, c.e0, c.e1), c.want)
            << c.g0 << " " << c.g1 << " " << c.e0 << " " << c.e1;

    // From the positions seen: a value counts from its first report; a held one also at its last.
    using trace = std::vector<std::pair<double, double>>;
    const trace moving{{0, 10}, {0.05, 10}, {0.1, 10.2}, {0.15, 10.2}, {0.2, 10.4}, {0.25, 10.4}, {0.3, 10.6}};
    EXPECT_NEAR(*traced_point_gamma(moving, 0.1, 0.2), 10.3, 1e-9);     // not the staircase's 10.25
    EXPECT_NEAR(*traced_point_gamma(moving, 0.3, 0.5), 10.6, 1e-9);     // past the last report: stands
    const trace starting{{0, -90}, {0.5, -90}, {1.0, -90}, {1.1, -89.8}, {1.2, -89.6}};
    EXPECT_NEAR(*traced_point_gamma(starting, 0.2, 0.8), -90, 1e-9);    // it stood until 1.0
    EXPECT_NEAR(*traced_point_gamma(starting, 1.0, 1.2), -89.8, 1e-9);
    EXPECT_FALSE(traced_point_gamma({}, 0, 1));
    EXPECT_FALSE(traced_point_gamma(moving, nan, 1));
    EXPECT_FALSE(traced_point_gamma(moving, 1, 0.5));

    EXPECT_EQ(results_table_c(lid_pass::full_sweep, 7.5, 3, 0), 8.0);
    EXPECT_EQ(results_table_c(lid_pass::full_sweep, 22.5, 3, 0), 22.0);
    EXPECT_EQ(results_table_c(lid_pass::full_sweep, 15, -3, 0), 195.0);
    EXPECT_EQ(results_table_c(lid_pass::half_continuous, 30, -0.02, 0), 210.0);  // not 30 + delta C
    EXPECT_EQ(results_table_c(lid_pass::half_continuous, 30, 0.02, 0), 30.0);
    EXPECT_EQ(results_table_c(lid_pass::half_stop_and_go, 30, -0.02, 29.99), 29.99);
}

TEST(LidSetup, DirectionSpread) {
    const auto s = direction_spread({100, 103, 98, 104, 101});
    ASSERT_TRUE(s);
    EXPECT_NEAR(*s, 0.04, 1e-12);  // accepted below 0.05
    EXPECT_FALSE(direction_spread({0, 1, 1, 1, 1}));
    EXPECT_FALSE(direction_spread({-5, 1, 1, 1, 1}));
    EXPECT_FALSE(direction_spread({100, std::numeric_limits<double>::quiet_NaN(), 100, 100, 100}));
    EXPECT_FALSE(direction_spread({100}));
}

TEST(LidSetup, SummaryTable) {
    lid_summary s;
    s.date = "2026-03-07";
    s.start_time = "8_4";
    s.R = 5.66;
    s.online = false;
    s.c_angles = {0, 180};
    s.gammas = {0, 1.5};
    plane_point p;
    p.gamma = 1.5;
    p.Y = 31.215;
    p.X = 30.1;
    p.Z = 29.75;
    p.I = 1000.01;
    p.x = 0.3333;
    p.y = 0.3401;
    p.CCT = 5455;
    s.blocks.push_back({summary_heading(0), {p}});
    const std::string want =
        "Data:;2026-03-07\r\nGodzina:;8_4\r\nOdleglosci [m]:;5.66\r\nCzy pomiar online:;False\r\n\"\"\r\n"
        "Katy C:\r\n0.0;180.0\r\n\"\"\r\nKaty y:;0.0;1.5\r\nC0,0\r\n"
        "y [degree];Y [lx];X [-];Z [-];I [cd];x;y;CCT [K]\r\n"
        "1,5;31,215;30,1;29,75;1000,01;0,3333;0,3401;5455\r\n";
    EXPECT_EQ(build_summary_lid(s), want);
    s.online = true;
    EXPECT_EQ(build_summary_lid(s).find("Katy y:"), std::string::npos);
}

}  // namespace
}  // namespace station
