// Scattered-data gridding for the plane pictures: a Delaunay triangulation of the points (Qhull)
// and interpolation onto a regular grid, piecewise linear or Clough-Tocher (cubic, C1). Grid
// points outside the convex hull of the data are NaN.
//
// Clough-Tocher splits every triangle at its centroid into three cubic Bezier patches. Vertex
// gradients come from a weighted least-squares quadratic fit over each vertex's neighbours, so
// quadratic data are reproduced exactly; the cross-edge derivative along each edge's normal is
// made linear, which makes neighbouring triangles meet with a common tangent plane. Pure
// functions; thread-safe (each call owns its Qhull state).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace station::report {

struct triangulation {
    std::vector<double> x, y;                       // the points used (finite ones, duplicates dropped)
    std::vector<double> z;                          // their values
    std::vector<std::array<std::uint32_t, 3>> tri;  // counter-clockwise vertex indices
};

// NaN and infinite samples are left out; fewer than three points or points on one line give no
// triangles. A complete rectilinear lattice (the plane grid) is split cell by cell without Qhull.
triangulation delaunay(std::span<const double> x, std::span<const double> y, std::span<const double> z);

enum class grid_method { linear, clough_tocher };

struct regular_grid {
    std::size_t nx = 0, ny = 0;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // spanned range: column i at x0 + i (x1 - x0) / (nx - 1)
    std::vector<double> z;                  // row-major: z[j * nx + i]; NaN outside the hull

    double x_at(std::size_t i) const { return nx > 1 ? x0 + (x1 - x0) * static_cast<double>(i) / static_cast<double>(nx - 1) : x0; }
    double y_at(std::size_t j) const { return ny > 1 ? y0 + (y1 - y0) * static_cast<double>(j) / static_cast<double>(ny - 1) : y0; }
    double at(std::size_t i, std::size_t j) const { return z[j * nx + i]; }
};

// Onto nx x ny points spanning min ... max of the finite x and y.
regular_grid grid_data(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                       grid_method method, std::size_t nx = 300, std::size_t ny = 300);

// The same on a triangulation made before.
regular_grid grid_data(const triangulation& t, grid_method method, std::size_t nx = 300, std::size_t ny = 300);

}  // namespace station::report
