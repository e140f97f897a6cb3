// Scattered-data gridding (Delaunay, linear, Clough-Tocher) and marching squares.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "photometry/contours.h"
#include "photometry/report_calc.h"
#include "photometry/scatter_grid.h"

namespace station::report {
namespace {

struct cloud {
    std::vector<double> x, y, z;
};

template <class F>
cloud random_cloud(std::size_t n, F f, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    cloud c;
    // The four corners make the hull the whole square.
    for (auto [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
        c.x.push_back(x);
        c.y.push_back(y);
    }
    while (c.x.size() < n) {
        c.x.push_back(u(rng));
        c.y.push_back(u(rng));
    }
    for (std::size_t k = 0; k < n; ++k) c.z.push_back(f(c.x[k], c.y[k]));
    return c;
}

double max_error(const regular_grid& g, double (*f)(double, double), std::size_t* nan_count = nullptr) {
    double worst = 0;
    std::size_t nans = 0;
    for (std::size_t j = 0; j < g.ny; ++j)
        for (std::size_t i = 0; i < g.nx; ++i) {
            const double v = g.at(i, j);
            if (std::isnan(v)) {
                ++nans;
                continue;
            }
            worst = std::max(worst, std::abs(v - f(g.x_at(i), g.y_at(j))));
        }
    if (nan_count) *nan_count = nans;
    return worst;
}

double plane_fn(double x, double y) { return 3 + 2 * x - 5 * y; }
double quadratic_fn(double x, double y) { return 1 + 2 * x - y + 0.5 * x * x + 0.3 * x * y - 0.7 * y * y; }
double wave_fn(double x, double y) { return std::sin(2 * x) * std::cos(1.5 * y); }

TEST(scatter_grid, exact_where_the_method_should_be) {
    const cloud lin = random_cloud(400, plane_fn);
    std::size_t nans = 1;
    EXPECT_LT(max_error(grid_data(lin.x, lin.y, lin.z, grid_method::linear, 120, 100), plane_fn, &nans), 1e-9);
    EXPECT_EQ(nans, 0u);  // the corners are data: the hull is the whole square
    const cloud quad = random_cloud(400, quadratic_fn);
    EXPECT_LT(max_error(grid_data(quad.x, quad.y, quad.z, grid_method::clough_tocher, 120, 100), quadratic_fn), 1e-8);
    EXPECT_GT(max_error(grid_data(quad.x, quad.y, quad.z, grid_method::linear, 120, 100), quadratic_fn), 1e-4);
    // Smooth data: the cubic patches beat straight lines clearly.
    const cloud wave = random_cloud(900, [](double x, double y) { return wave_fn(x, y); });
    const double e_lin = max_error(grid_data(wave.x, wave.y, wave.z, grid_method::linear), wave_fn);
    const double e_ct = max_error(grid_data(wave.x, wave.y, wave.z, grid_method::clough_tocher), wave_fn);
    EXPECT_LT(e_ct, e_lin / 3) << e_ct << " " << e_lin;
}

TEST(scatter_grid, nan_outside_the_hull_and_degenerate_input) {
    // A triangle of points: the grid's corners above the diagonal lie outside.
    std::vector<double> x{0, 1, 0, 0.2, 0.3}, y{0, 0, 1, 0.2, 0.1}, z{1, 2, 3, 4, 5};
    const regular_grid g = grid_data(x, y, z, grid_method::linear, 11, 11);
    EXPECT_TRUE(std::isnan(g.at(10, 10)));
    EXPECT_TRUE(std::isnan(g.at(6, 5)));
    EXPECT_FALSE(std::isnan(g.at(5, 5)));  // on the hull's edge
    EXPECT_DOUBLE_EQ(g.at(0, 0), 1);
    EXPECT_DOUBLE_EQ(g.at(10, 0), 2);

    const std::vector<double> line_x{0, 1, 2, 3}, line_y{0, 1, 2, 3}, line_z{1, 1, 1, 1};
    const regular_grid flat = grid_data(line_x, line_y, line_z, grid_method::clough_tocher, 5, 5);
    for (double v : flat.z) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(delaunay(std::vector<double>{0, 1}, std::vector<double>{0, 1}, std::vector<double>{1, 1}).tri.empty());
    // Non-finite samples are left out, not spread.
    std::vector<double> bx{0, 1, 0, 1, 0.5}, by{0, 0, 1, 1, 0.5}, bz{1, 1, 1, 1, NAN};
    const regular_grid holed = grid_data(bx, by, bz, grid_method::linear, 5, 5);
    for (double v : holed.z) EXPECT_DOUBLE_EQ(v, 1);
}

TEST(scatter_grid, the_plane_lattice_is_covered_whole) {
    // The plane grid is a regular lattice: every cell's four corners are cocircular.
    const plane_grid p = reclculate_wsp_siatki(4, 3);
    std::vector<double> x, y, z;
    for (const auto& pt : p.points) {
        x.push_back(pt.x);
        y.push_back(pt.y);
        z.push_back(pt.x * 2 + pt.y);
    }
    for (auto method : {grid_method::linear, grid_method::clough_tocher}) {
        const regular_grid g = grid_data(x, y, z, method);
        ASSERT_EQ(g.z.size(), 300u * 300u);
        std::size_t nans = 0;
        for (std::size_t j = 0; j < g.ny; ++j)
            for (std::size_t i = 0; i < g.nx; ++i) {
                if (std::isnan(g.at(i, j))) ++nans;
                else ASSERT_NEAR(g.at(i, j), 2 * g.x_at(i) + g.y_at(j), 1e-9);
            }
        EXPECT_EQ(nans, 0u);
    }
}

regular_grid paraboloid(std::size_t n) {
    regular_grid g;
    g.nx = g.ny = n;
    g.x0 = g.y0 = -1;
    g.x1 = g.y1 = 1;
    g.z.resize(n * n);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) g.z[j * n + i] = g.x_at(i) * g.x_at(i) + g.y_at(j) * g.y_at(j);
    return g;
}

TEST(contours, circles_of_a_paraboloid) {
    const regular_grid g = paraboloid(300);
    const double cell = 2.0 / 299;
    const auto levels = contour_lines(g, {0.25, 0.5, 0.81});
    for (const auto& lv : levels) {
        ASSERT_EQ(lv.lines.size(), 1u) << lv.level;
        const polyline& pl = lv.lines[0];
        EXPECT_TRUE(pl.closed);
        const double r = std::sqrt(lv.level);
        EXPECT_GT(pl.points.size(), static_cast<std::size_t>(4 * r / cell));  // about 4 cuts per cell side of 2 r
        for (const auto& p : pl.points) ASSERT_NEAR(std::hypot(p.x, p.y), r, 0.005 * cell) << lv.level;
        ASSERT_EQ(lv.label_points.size(), 1u);
        EXPECT_NEAR(std::hypot(lv.label_points[0].x, lv.label_points[0].y), r, 0.01 * cell);
    }
    const auto fifteen = contour_levels(paraboloid(301));  // 0 at the centre, 2 in the corners
    ASSERT_EQ(fifteen.size(), 15u);
    EXPECT_DOUBLE_EQ(fifteen[0], 2.0 / 16);
    EXPECT_DOUBLE_EQ(fifteen[14], 2.0 * 15 / 16);
}

TEST(contours, nan_cells_are_skipped_and_cut_the_lines_open) {
    regular_grid g = paraboloid(101);
    for (std::size_t j = 0; j < g.ny; ++j)
        for (std::size_t i = 50; i < 101; ++i) g.z[j * g.nx + i] = NAN;  // the right half is empty
    const auto lv = contour_lines(g, {0.25});
    ASSERT_EQ(lv[0].lines.size(), 1u);
    EXPECT_FALSE(lv[0].lines[0].closed);
    for (const auto& p : lv[0].lines[0].points) EXPECT_LE(p.x, g.x_at(49) + 1e-12);
    // Bands leave the empty half empty and fill the rest without gaps or overlaps.
    const auto bands = contour_bands(g, {0, 0.3, 0.9, 2});
    double area = 0;
    for (const auto& b : bands)
        for (const auto& poly : b.polygons) {
            double a = 0;
            for (std::size_t k = 0; k < poly.size(); ++k) {
                const auto& p = poly[k];
                const auto& q = poly[(k + 1) % poly.size()];
                a += p.x * q.y - q.x * p.y;
                ASSERT_LE(p.x, g.x_at(49) + 1e-12);
            }
            ASSERT_GE(a, -1e-15);  // counter-clockwise
            area += a / 2;
        }
    EXPECT_NEAR(area, (g.x_at(49) - g.x0) * (g.y1 - g.y0), 1e-9);
}

TEST(contours, band_pieces_hold_their_values) {
    const regular_grid g = paraboloid(41);
    const auto bands = contour_bands(g, {0, 0.5, 1, 2});
    ASSERT_EQ(bands.size(), 3u);
    for (const auto& b : bands) {
        ASSERT_FALSE(b.polygons.empty());
        for (const auto& poly : b.polygons) {
            double cx = 0, cy = 0;
            for (const auto& p : poly) {
                cx += p.x;
                cy += p.y;
            }
            cx /= static_cast<double>(poly.size());
            cy /= static_cast<double>(poly.size());
            const double v = cx * cx + cy * cy;  // near the piece's own value at its centre
            ASSERT_GT(v, b.low - 0.01);
            ASSERT_LT(v, b.high + 0.01);
        }
    }
}

TEST(contours, label_text_decimals) {
    EXPECT_EQ(level_text(3.14159, 9.99), "3.142");  // a plane that never passes 10 lx
    EXPECT_EQ(level_text(3.14159, 10.5), "3.1");
    EXPECT_EQ(level_text(123.6, 200, true), "124");
}

}  // namespace
}  // namespace station::report
