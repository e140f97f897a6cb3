// The end of one measured LID plane: the points of a gamma pass become one or two half-planes
// from gamma 0 to 90, a summary block per half-plane and one resampled group per half-plane in
// each of the four analysis lists (intensity, X, Y, Z).
//
// A full sweep runs from -90 to +90 and yields the half-planes C (gamma >= 0 side) and C + 180
// (gamma <= 0 side, gamma made positive); a half sweep runs from 0 to 90 and yields one. Pure
// functions, thread-safe; non-finite inputs never reach the results.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "photometry/lid_analysis.h"

namespace station {

// One measured direction of a plane.
struct plane_point {
    double gamma = 0;  // degrees
    double Y = 0;      // lx
    double X = 0, Z = 0;
    double I = 0;      // cd
    double x = 0, y = 0;
    double CCT = 0;    // K
};

// A heading ("C" + the plane angle) and the points of one half-plane as measured (gamma >= 0,
// ascending), the rows of the summary file.
struct summary_block {
    std::string heading;
    std::vector<plane_point> rows;
};

struct half_plane {
    double c = 0;                        // plane angle
    std::vector<plane_point> measured;   // as in the summary block
    std::vector<plane_point> resampled;  // at gamma 0, step, 2 step, ... 90 (every column)
};

struct assembled_plane {
    std::vector<half_plane> halves;  // the gamma >= 0 side first, then (full sweeps) C + 180
};

// The plane's last point, measured at the end position: appended (gamma list: end gamma to 4
// decimals; point: gamma to 1 decimal) when the last stored gamma differs from the end gamma and
// the measurement did not fail. Returns whether it was appended.
bool append_plane_end_point(std::vector<double>& gammas, std::vector<plane_point>& points, double end_gamma,
                            plane_point end, bool measured_ok);

// The plane angle of the summary heading and the analysis groups: a full sweep's plane is half
// its list value.
double plane_angle(double list_value, bool full_sweep);

// Reverses a downward pass, splits a full sweep at the first point of smallest |gamma|, extends
// each half to 0 and 90 with copies of its end points, and resamples every column onto
// 0, step, ... 90 by straight lines. Refused: a step that does not divide 90 or lies outside
// [0.001, 90], no finite point. A half with a single distinct gamma is held constant.
result<assembled_plane> assemble_plane(std::vector<plane_point> points, bool full_sweep, bool downward,
                                       double plane_c, double step_gamma);

// "C" + the angle in the station's real form ("C0.0", "C187.5").
std::string summary_heading(double c);
// Heading block and point block of every half-plane, in order.
void append_summary_blocks(const assembled_plane& plane, std::vector<summary_block>& tablica_wynikow_IxyCCT);

// One group per half-plane in each list: gamma to 4 decimals, I to 1, X / Y / Z to 3, the
// intensity group's illuminance Y to 1 (the colour groups repeat their values).
void append_plane_groups(const assembled_plane& plane, analysis_list& do_analizy, analysis_list& do_analizy_X,
                         analysis_list& do_analizy_Y, analysis_list& do_analizy_Z);

}  // namespace station
