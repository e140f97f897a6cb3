// Contour lines and filled bands of a regular grid (scatter_grid.h) for the plane pictures.
//
// Lines come from marching squares: each cell's edges are cut by linear interpolation, saddles
// are decided by the mean of the four corners, and the pieces are joined into polylines (closed
// where they meet themselves). Bands split every cell at its centre (the corner mean) into four
// triangles and clip each linear triangle to the band, so the band borders meet the lines on the
// cell edges and no gap or overlap is left between neighbouring bands. Cells with a NaN corner are
// skipped by both. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "photometry/scatter_grid.h"

namespace station::report {

struct point2 {
    double x = 0, y = 0;
};

struct polyline {
    std::vector<point2> points;
    bool closed = false;
};

struct contour_level {
    double level = 0;
    std::vector<polyline> lines;
    // Where the value is written on every line long enough to carry it: the middle (by length) of
    // a closed line, a point staggered by the level's index along an open one.
    std::vector<point2> label_points;
};

// n levels evenly inside (min, max) of the finite values: min + k (max - min) / (n + 1), k = 1 ... n.
// Empty when there are no finite values or they are all equal.
std::vector<double> contour_levels(const regular_grid& g, std::size_t n = 15);

// Lines at each level. A label point is placed on lines at least `label_min_length` long (grid
// units, the larger cell side being 1).
std::vector<contour_level> contour_lines(const regular_grid& g, const std::vector<double>& levels,
                                         double label_min_length = 20);

struct band {
    double low = 0, high = 0;  // low <= value < high (the last band includes its top)
    std::vector<std::vector<point2>> polygons;
};

// Bands between consecutive bounds (ascending).
std::vector<band> contour_bands(const regular_grid& g, const std::vector<double>& bounds);

// The colour-bar and label text: one decimal (or none with `whole`) when the largest value
// exceeds 10, else three decimals.
std::string level_text(double value, double largest, bool whole = false);

}  // namespace station::report
