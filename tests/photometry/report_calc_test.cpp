// The report viewer's calculations: closed forms of flux, illuminance and field angle, the
// completion of half-planes, the grids, the bad tables, and two published files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/photometric_flux.h"
#include "photometry/polar_curve.h"
#include "photometry/report_calc.h"
#include "report_tables.h"

namespace station::report {
namespace {

using test::ies_table;
using test::steps;

const std::filesystem::path data_dir = std::filesystem::path(STATION_TEST_DATA) / "photometry";

lid_table table_of(const ies::ies_file& f) {
    auto t = table_from_file(f);
    if (!t) throw std::runtime_error(t.err().what());
    return *t;
}

ies::ies_file read(const std::string& name) {
    auto f = ies::read_file(data_dir / name);
    if (!f) throw std::runtime_error(f.err().what());
    return *f;
}

std::size_t plane_index(const lid_table& t, double c) {
    for (std::size_t i = 0; i < t.c_angles.size(); ++i)
        if (std::abs(t.c_angles[i] - c) < 1e-9) return i;
    ADD_FAILURE() << "no plane " << c;
    return 0;
}

TEST(report_calc, uniform_source_flux_and_inverse_cube_illuminance) {
    const auto f = ies_table(steps(0, 360, 15), steps(0, 180, 5), [](double, double) { return 1000.0; });
    const lid_table t = table_of(f);
    const fluxes fl = flux_of(t);
    EXPECT_DOUBLE_EQ(fl.flux, 12566.4);
    EXPECT_DOUBLE_EQ(fl.flux_50, 12566.4);
    EXPECT_DOUBLE_EQ(fl.flux_10, 12566.4);

    auto r = load_raport(f, 4, 3, 5);
    ASSERT_TRUE(r) << r.err().what();
    ASSERT_EQ(r->plane.points.size(), 80u * 60u);
    for (const plane_point& p : r->plane.points) {
        const double dx = p.x - 2, dy = p.y - 1.5;
        const double d = std::sqrt(dx * dx + dy * dy + 25);
        ASSERT_NEAR(p.E, 1000 * 5 / (d * d * d), 1e-9) << p.x << " " << p.y;
    }
    plane_grid below;
    below.points.push_back({2, 1.5});
    caculate_E_bezposrednie(r->dense, 4, 3, 5, below);
    EXPECT_DOUBLE_EQ(below.points[0].E, 40.0);
}

TEST(report_calc, cosine_source_flux_at_any_gamma_step) {
    for (const double step : {1.0, 2.5, 5.0, 15.0, 30.0}) {
        const auto f = ies_table(steps(0, 360, 30), steps(0, 90, step),
                                 [](double, double g) { return 1000 * std::cos(g * std::numbers::pi / 180); });
        const fluxes fl = flux_of(table_of(f));
        EXPECT_NEAR(fl.flux, 3141.6, 0.051) << step;
        if (step == 1.0) {
            EXPECT_DOUBLE_EQ(fl.flux_10, 3107.3);
        }
    }
}

TEST(report_calc, beam_flux_field_angle_and_spot) {
    const auto f = ies_table(steps(0, 360, 15), steps(0, 90, 1), [](double, double g) { return g <= 30 ? 1000.0 : 0.0; });
    const lid_table t = table_of(f);
    const fluxes fl = flux_of(t);
    EXPECT_DOUBLE_EQ(fl.flux, 869.6);
    EXPECT_DOUBLE_EQ(fl.flux_50, 841.8);
    EXPECT_DOUBLE_EQ(fl.flux_10, 841.8);
    const divergence_data d = updat_divegence_plot(uzupelnij_polplaszczyzny_C(t));
    EXPECT_DOUBLE_EQ(d.field_angle, 62.0);
    ASSERT_EQ(d.distances.size(), 11u);
    EXPECT_DOUBLE_EQ(d.distances[10], 10.0);
    EXPECT_DOUBLE_EQ(d.diameters[10], 12.02);
    EXPECT_DOUBLE_EQ(d.diameters[0], 0.0);
    EXPECT_EQ(d.labels[0], "0.0 lx");
    EXPECT_EQ(d.labels[5], "40.0 lx");  // 1000 cd at 5 m
    EXPECT_FALSE(d.beyond_limit);
}

TEST(report_calc, half_angle_rules) {
    const std::vector<double> g{0, 10, 20, 30, 40};
    struct row_case {
        std::vector<double> row;
        double expected;
    } cases[] = {
        {{100, 100, 100, 100, 100}, 40},  // flat to the end: the last gamma, not the first
        {{100, 100, 100, 0, 0}, 30},      // the largest of equal minima (20), then the next sample
        {{100, 80, 12, 8, 0}, 20},        // 12 is the smallest at or above 10; mean with 8 is 10 = limit
        {{100, 80, 30, 0, 0}, 30},        // mean 15 above the limit: the next gamma
        {{5, 5, 5, 5, 5}, 0},             // nothing reaches 10 % of the table's maximum
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(half_angle(g, c.row, 100), c.expected) << c.row[2];
}

TEST(report_calc, uniform_field_angle_stays_finite_at_the_limit) {
    const auto f = ies_table(steps(0, 360, 15), steps(0, 180, 5), [](double, double) { return 1000.0; });
    const divergence_data d = updat_divegence_plot(uzupelnij_polplaszczyzny_C(table_of(f)), 10, 20);
    EXPECT_DOUBLE_EQ(d.field_angle, 360.0);
    EXPECT_TRUE(d.beyond_limit);
    for (double dia : d.diameters) EXPECT_TRUE(std::isfinite(dia));
    EXPECT_DOUBLE_EQ(d.diameters[10], 40.0);
}

TEST(report_calc, two_planes_complete_to_nine_and_flux_weights_them_by_share) {
    const auto f = ies_table({0, 180}, steps(0, 90, 5), [](double c, double) { return c == 0 ? 100.0 : 300.0; });
    const lid_table t = table_of(f);
    const lid_table done = uzupelnij_polplaszczyzny_C(t);
    ASSERT_EQ(done.c_angles, (std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315, 360}));
    const double expect[] = {100, 100, 300, 300, 300, 300, 300, 100, 100};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(done.candela[i][3], expect[i]) << done.c_angles[i];
    EXPECT_DOUBLE_EQ(flux_of(t).flux, 1256.6);  // 2 pi * 200, not the 1413.7 of the nine planes
}

TEST(report_calc, quarter_table_mirrors_then_extends) {
    const auto f = ies_table(steps(0, 90, 15), steps(0, 90, 10), [](double c, double g) { return 1000 + c * 10 + g; });
    const lid_table done = uzupelnij_polplaszczyzny_C(table_of(f));
    ASSERT_EQ(done.c_angles, steps(0, 360, 15));
    for (double c : steps(0, 360, 15)) {
        // Quadrant symmetry: the plane at c holds the values of its image in 0-90.
        double q = std::fmod(c, 180.0);
        if (q > 90) q = 180 - q;
        EXPECT_DOUBLE_EQ(done.candela[plane_index(done, c)][0], 1000 + q * 10) << c;
    }
}

TEST(report_calc, half_space_files_are_mirrored_not_copied_from_the_opposite) {
    const lid_table as_read = table_of(read("luxcore_ASA_15M_R2.ies"));
    const lid_table done = uzupelnij_polplaszczyzny_C(as_read);
    ASSERT_EQ(done.c_angles.size(), 145u);  // 0, 2.5, ... 360
    const std::size_t g60 = 24;             // gamma 60 at a 2.5 step
    ASSERT_DOUBLE_EQ(done.gamma_angles[g60], 60.0);
    EXPECT_EQ(done.candela[plane_index(done, 225)][g60], as_read.candela[plane_index(as_read, 135)][g60]);
    EXPECT_NE(done.candela[plane_index(done, 225)][g60], as_read.candela[plane_index(as_read, 45)][g60]);
    EXPECT_EQ(done.candela[plane_index(done, 360)], as_read.candela[0]);
}

TEST(report_calc, c_step_of_uneven_and_repeated_angles) {
    EXPECT_DOUBLE_EQ(c_step_gcd({0, 2.5, 5, 10, 90}), 2.5);
    EXPECT_DOUBLE_EQ(c_step_gcd({0, 0.1, 0.3}), 0.1);  // 0.3 - 0.1 is 0.19999...: rounded on the x10000 scale
    EXPECT_DOUBLE_EQ(c_step_gcd({10, 10, 10}), 15.0);  // repeats alone: the default, no endless loop
    EXPECT_DOUBLE_EQ(c_step_gcd({7}), 15.0);
    // A step of 0.0001 would make 3.6 million planes: the table is left as it is (and its dense
    // grid then fails) instead of filling the memory.
    const auto f = ies_table({0, 0.0001, 180}, steps(0, 90, 10), [](double, double) { return 1.0; });
    const lid_table done = uzupelnij_polplaszczyzny_C(table_of(f));
    EXPECT_EQ(done.c_angles.size(), 3u);
    EXPECT_FALSE(dense_grid_of(done));
}

TEST(report_calc, plane_grids_and_nearest_index) {
    struct {
        double W, H, step;
        std::size_t nx, ny;
    } cases[] = {{4, 3, 0.05, 80, 60}, {12, 3, 0.1, 120, 30}, {6, 18, 0.15, 40, 120}};
    for (const auto& c : cases) {
        const plane_grid g = reclculate_wsp_siatki(c.W, c.H);
        EXPECT_DOUBLE_EQ(g.step, c.step);
        EXPECT_EQ(g.nx, c.nx) << c.W;
        EXPECT_EQ(g.ny, c.ny) << c.H;
        EXPECT_DOUBLE_EQ(g.points.front().x, ies::round_to(c.step / 2, 2));
    }
    const std::vector<double> grid{0, 2, 4, 6};
    EXPECT_EQ(nearest_index(grid, 2, 3.0), 1u);   // tie: the first
    EXPECT_EQ(nearest_index(grid, 2, 3.01), 2u);
    EXPECT_EQ(nearest_index(grid, 2, 359), 3u);   // plain: no wrap-around
    std::vector<double> cs(180);
    for (std::size_t k = 0; k < cs.size(); ++k) cs[k] = 2.0 * static_cast<double>(k);
    EXPECT_EQ(nearest_c_index(cs, 359.5), 0u);  // the circle closes: 0.5 from C0, 1.5 from C358
    EXPECT_EQ(nearest_c_index(cs, 359), 0u);    // tie: the first plane
    EXPECT_EQ(nearest_c_index(cs, 358.9), 179u);
    EXPECT_EQ(nearest_c_index(cs, 1), 0u);
    EXPECT_EQ(nearest_index(grid, 2, -1), 0u);
    std::vector<double> fine(1800);
    for (std::size_t k = 0; k < fine.size(); ++k) fine[k] = static_cast<double>(k) * 0.05;
    EXPECT_EQ(nearest_index(fine, 0.05, 0.15), 3u);  // 0.15 / 0.05 falls just below 3
    EXPECT_EQ(plane_name(0), "C0");
    EXPECT_EQ(plane_name(15), "C15");
    EXPECT_EQ(plane_name(2.5), "C2.5");
}

TEST(report_calc, colour_only_above_one_lux) {
    // 30 cd straight down: about 1.2 lx below the luminaire at 5 m, under 1 lx towards the corners.
    const auto f = test::ies_table(steps(0, 360, 30), steps(0, 90, 5), [](double, double) { return 30.0; }, true);
    auto r = load_raport(f, 8, 8, 5);
    ASSERT_TRUE(r) << r.err().what();
    int lit = 0, dark = 0;
    for (const plane_point& p : r->plane.points) {
        if (p.E > 1.0) {
            ++lit;
            EXPECT_NEAR(p.cx, 0.3, 1e-6);  // the dense grid holds floats
            EXPECT_NEAR(p.cy, 0.32, 1e-6);
            EXPECT_GT(p.CCT, 0);
        } else {
            ++dark;
            EXPECT_EQ(p.cx, 0);
            EXPECT_EQ(p.cy, 0);
            EXPECT_EQ(p.CCT, 0);
        }
    }
    EXPECT_GT(lit, 0);
    EXPECT_GT(dark, 0);
}

TEST(report_calc, plane_lattice_gives_the_same_values_as_single_points) {
    // The lattice shares the angles of mirrored points; points out of lattice order take each
    // point on its own. Both must agree bit for bit, with colour, at sizes whose offsets do and
    // do not mirror exactly.
    const auto f = test::ies_table(steps(0, 345, 15), steps(0, 90, 2.5), [](double c, double g) {
        return 900 * std::cos(g * std::numbers::pi / 180) * (1 + 0.3 * std::cos(c * std::numbers::pi / 180));
    }, true);
    const auto d = dense_grid_of(uzupelnij_polplaszczyzny_C(table_of(f)));
    ASSERT_TRUE(d);
    struct size_case {
        double W, H, Z;
    };
    for (const size_case sc : {size_case{12, 12, 5}, {7.3, 4.1, 3}, {4, 3, 0.5}, {20, 6, 10}}) {
        plane_grid lattice = reclculate_wsp_siatki(sc.W, sc.H);
        caculate_E_bezposrednie(*d, sc.W, sc.H, sc.Z, lattice);
        plane_grid single = reclculate_wsp_siatki(sc.W, sc.H);
        // Shifted by one place the points no longer form a lattice in memory.
        std::rotate(single.points.begin(), single.points.begin() + 1, single.points.end());
        caculate_E_bezposrednie(*d, sc.W, sc.H, sc.Z, single);
        std::rotate(single.points.rbegin(), single.points.rbegin() + 1, single.points.rend());
        ASSERT_EQ(lattice.points.size(), single.points.size());
        int lit = 0;
        for (std::size_t k = 0; k < lattice.points.size(); ++k) {
            const plane_point &a = lattice.points[k], &b = single.points[k];
            ASSERT_EQ(a.E, b.E) << sc.W << " x " << sc.H << " at " << a.x << ", " << a.y;
            ASSERT_EQ(a.cx, b.cx);
            ASSERT_EQ(a.cy, b.cy);
            ASSERT_EQ(a.CCT, b.CCT);
            lit += a.CCT > 0;
        }
        EXPECT_GT(lit, 0) << sc.W << " x " << sc.H;
    }
}

TEST(report_calc, refused_tables_name_their_fault) {
    const auto base = [] {
        return ies_table(steps(0, 180, 90), steps(0, 90, 10), [](double, double) { return 100.0; });
    };
    struct {
        const char* what;
        std::function<void(ies::ies_file&)> spoil;
        const char* message;
    } cases[] = {
        {"type B", [](ies::ies_file& f) { f.type = ies::photometric_type::b; }, "photometric type B"},
        {"type A", [](ies::ies_file& f) { f.type = ies::photometric_type::a; }, "photometric type A"},
        {"C above 360", [](ies::ies_file& f) { f.c_angles.back() = 400; }, "outside 0-360"},
        {"unsorted C", [](ies::ies_file& f) { std::swap(f.c_angles[0], f.c_angles[1]); }, "C angles are not in ascending"},
        {"unsorted gamma", [](ies::ies_file& f) { std::swap(f.gamma_angles[1], f.gamma_angles[2]); }, "gamma angles are not in ascending"},
        {"NaN", [](ies::ies_file& f) { f.candela[1][3] = NAN; }, "not a finite number"},
        {"infinite", [](ies::ies_file& f) { f.candela[0][0] = INFINITY; }, "not a finite number"},
        {"single gamma", [](ies::ies_file& f) {
             f.gamma_angles = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         }, "a single gamma"},
        {"gamma from 10", [](ies::ies_file& f) { for (double& g : f.gamma_angles) g += 10; }, "do not start at 0"},
        {"gamma to 80", [](ies::ies_file& f) { f.gamma_angles.back() = 80; }, "end below 90"},
    };
    for (const auto& c : cases) {
        ies::ies_file f = base();
        c.spoil(f);
        const auto t = table_from_file(f);
        ASSERT_FALSE(t) << c.what;
        EXPECT_NE(t.err().message.find(c.message), std::string::npos) << c.what << ": " << t.err().message;
    }
    // A repeated C keeps the first plane.
    ies::ies_file f = base();
    f.c_angles = {0, 0, 180};
    f.candela[1].assign(f.candela[1].size(), 7.0);
    std::vector<std::string> notes;
    const auto t = table_from_file(f, &notes);
    ASSERT_TRUE(t) << t.err().what();
    EXPECT_EQ(t->c_angles, (std::vector<double>{0, 180}));
    EXPECT_EQ(t->candela[0][0], 100.0);
    EXPECT_EQ(notes.size(), 1u);
}

TEST(report_calc, street_light_and_uneven_planes_match_the_sphere_flux) {
    const ies::ies_file street = read("luxcore_ASA_15M_R2.ies");
    const fluxes fl = flux_of(table_of(street));
    EXPECT_DOUBLE_EQ(fl.flux, 9561.0);
    EXPECT_NEAR(fl.flux, ies::sphere_flux(street), 0.0005 * fl.flux);

    const ies::ies_file uneven = read("appleseed_test_iesparser_3.ies");
    EXPECT_DOUBLE_EQ(flux_of(table_of(uneven)).flux, 7108.6);
}

TEST(report_calc, street_light_plane_mirrors_about_the_c0_c180_line) {
    // A 0.1 m step keeps the rounded grid itself symmetric about y = H/2.
    auto r = load_raport(read("luxcore_ASA_15M_R2.ies"), 12, 12, 5);
    ASSERT_TRUE(r) << r.err().what();
    const plane_grid& g = r->plane;
    // C runs from +x, so the C0-C180 line is y = H/2: row j mirrors row ny - 1 - j. Directions
    // exactly midway between two dense planes (odd C, e.g. the diagonals) take the first plane on
    // both sides and are left out.
    std::size_t compared = 0;
    for (std::size_t i = 0; i < g.nx; ++i)
        for (std::size_t j = 0; j < g.ny / 2; ++j) {
            const plane_point& p = g.points[i * g.ny + j];
            const double c = std::atan2(p.y - 6, p.x - 6) * 180 / std::numbers::pi;
            if (std::abs(std::fmod(std::abs(c), 2.0) - 1) < 1e-6) continue;
            const double a = p.E, b = g.points[i * g.ny + (g.ny - 1 - j)].E;
            ASSERT_NEAR(a, b, 1e-9 * std::max(1.0, a)) << i << " " << j;
            ++compared;
        }
    EXPECT_GE(compared, g.points.size() / 2 - g.nx);  // one diagonal pair per column at most
}

TEST(report_calc, dense_grid_shape_and_failures) {
    const auto f90 = ies_table(steps(0, 360, 15), steps(0, 90, 5), [](double c, double g) { return c + g; });
    auto d = dense_grid_of(uzupelnij_polplaszczyzny_C(table_of(f90)));
    ASSERT_TRUE(d) << d.err().what();
    EXPECT_EQ(d->gamma.size(), 1800u);
    EXPECT_EQ(d->c.size(), 180u);
    EXPECT_NEAR(d->intensity[d->at(7, 201)], 14 + 10.05, 1e-5);  // linear in both: the exact value
    const auto f180 = ies_table(steps(0, 360, 15), steps(0, 180, 5), [](double, double) { return 1.0; });
    auto d180 = dense_grid_of(uzupelnij_polplaszczyzny_C(table_of(f180)));
    ASSERT_TRUE(d180);
    EXPECT_EQ(d180->gamma.size(), 3600u);
    // C 10-350 with no opposite to fill from: the grid cannot start at 0.
    const auto partial = ies_table(steps(10, 350, 20), steps(0, 90, 5), [](double, double) { return 1.0; });
    EXPECT_FALSE(dense_grid_of(uzupelnij_polplaszczyzny_C(table_of(partial))));
}

TEST(report_calc, cartesian_half_angles) {
    // Plane 0 falls linearly to 0 at 50; plane 180 rises from 10 cd to its peak at 40.
    const auto f = ies_table({0, 180}, steps(0, 90, 1), [](double c, double g) {
        if (c == 0) return g < 50 ? 1000 * (1 - g / 50) : 0.0;
        return g <= 40 ? 10 + g * 24.75 : 1000.0;
    });
    const lid_table done = uzupelnij_polplaszczyzny_C(table_of(f));
    const auto h = half_angles_of(done, 0);
    ASSERT_TRUE(h);
    EXPECT_DOUBLE_EQ(h->y50_right, 25);
    EXPECT_DOUBLE_EQ(h->y10_right, 45);
    EXPECT_DOUBLE_EQ(h->y10_left, -40);  // the peak of plane 180 lies beyond its 10 % point (0)
    EXPECT_DOUBLE_EQ(h->span, 48);
    EXPECT_FALSE(half_angles_of(done, 10));
}

}  // namespace
}  // namespace station::report

namespace station::report {
namespace {

TEST(polar_curve, joined_planes_and_the_clamped_spline) {
    // Plane 0 a cosine beam, plane 180 a hard-edged one that makes the spline overshoot.
    const auto f = test::ies_table({0, 180}, test::steps(0, 90, 5), [](double c, double g) {
        if (c == 0) return 1000 * std::cos(g * std::numbers::pi / 180);
        return g <= 30 ? 1000.0 : 0.0;
    });
    const lid_table done = uzupelnij_polplaszczyzny_C(table_of(f));
    auto j = joined_planes(done, 0, done.candela);
    ASSERT_TRUE(j);
    ASSERT_EQ(j->angle.size(), 37u);  // gamma 0 once
    EXPECT_DOUBLE_EQ(j->angle.front(), -90);
    EXPECT_DOUBLE_EQ(j->angle[18], 0);
    EXPECT_DOUBLE_EQ(j->value.front(), 0);         // plane 180 at 90
    EXPECT_DOUBLE_EQ(j->value[12], 1000);         // plane 180 at 30 (angle -30)
    EXPECT_NEAR(j->value[30], 500, 0.01);         // plane 0 at 60
    // Interpolating: the spline meets every sample (clamped ones at 0).
    const std::vector<double> at_samples = degree5_spline(*j, j->angle);
    for (std::size_t k = 0; k < at_samples.size(); ++k) ASSERT_NEAR(at_samples[k], j->value[k], 1e-6) << k;
    const joined_curve s = smooth_polar(*j);
    ASSERT_EQ(s.angle.size(), 300u);
    EXPECT_DOUBLE_EQ(s.angle.front(), -90);
    EXPECT_DOUBLE_EQ(s.angle.back(), 90);
    bool clamped = false;
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        ASSERT_GE(s.value[k], 0) << s.angle[k];
        if (s.angle[k] < -30 && s.value[k] == 0) clamped = true;
    }
    EXPECT_TRUE(clamped);  // the ringing past the hard edge would dip below 0
    // Away from the edge's ringing the smooth side follows the cosine between samples (0.1 %).
    for (std::size_t k = 0; k < s.value.size(); ++k) {
        if (s.angle[k] <= 20) continue;
        ASSERT_NEAR(s.value[k], 1000 * std::cos(s.angle[k] * std::numbers::pi / 180), 1.0) << s.angle[k];
    }
    EXPECT_FALSE(joined_planes(done, 10, done.candela));
}

TEST(polar_curve, peak_position_of_a_joined_curve) {
    struct {
        std::vector<double> angle, value;
        double c, value_max, c_max, gamma_max;
    } cases[] = {
        {{-60, 0, 60}, {5, 3, 4}, 30, 5, 210, 60},        // on the opposite side
        {{-60, 0, 60}, {4, 3, 5}, 30, 5, 30, 60},
        {{-60, 0, 60}, {5, 3, 5}, 200, 5, 20, 60},        // first on ties; C + 180 wraps
        {{0, 90, 300}, {1, 2, 7}, 0, 7, 180, 60},         // past 180: 360 - angle
    };
    for (const auto& k : cases) {
        const curve_peak p = joined_peak({k.angle, k.value}, k.c);
        EXPECT_DOUBLE_EQ(p.value, k.value_max);
        EXPECT_DOUBLE_EQ(p.c, k.c_max) << k.c;
        EXPECT_DOUBLE_EQ(p.gamma, k.gamma_max) << k.c;
    }
    EXPECT_EQ(maximum_text(6019.04), "Maximum I: 6019.0 cd");
    EXPECT_EQ(position_text(247.5, 62.5), "Position: C=247.5\u00b0 y=62.5\u00b0");
    EXPECT_EQ(position_text(0, 0), "Position: C=0\u00b0 y=0\u00b0");
}

}  // namespace
}  // namespace station::report
