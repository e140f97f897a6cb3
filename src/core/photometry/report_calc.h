// The report viewer's photometric calculations: the intensity table it keeps, the completion of
// the C half-planes, the dense resampled distribution, the illuminance and colour on a plane below
// the luminaire, the fluxes, the field angle with the spot divergence and the cartesian
// half-angles.
//
// Tables hold one gamma list shared by every C row (ascending, from 0) and optional X, Y, Z rows of
// the same shape. The completion mirrors half-space files the way LM-63 defines them (0-180 to
// 360 - C, 90-270 to 180 - C) rather than copying the opposite plane, and the fluxes weight each
// plane by its share of the C circle, so uneven C spacings and two-plane files give the solid-angle
// flux. Pure functions without state; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/result.h"
#include "photometry/ies.h"

namespace station::report {

using rows = std::vector<std::vector<double>>;

struct lid_table {
    std::vector<double> c_angles;      // ascending, unique
    std::vector<double> gamma_angles;  // ascending, unique, from 0
    rows candela;                      // one row per C, one value per gamma (cd)
    rows x, y, z;                      // empty, or shaped like candela

    bool has_colour() const { return !x.empty(); }
};

// The viewer's limits: a gamma step of 0.05 over 0-180 and a C step of 0.1 over 0-360 at the
// finest (real files have a few hundred angles). The completion keeps to max_c_planes as well.
inline constexpr std::size_t max_gamma_angles = 3601;
inline constexpr std::size_t max_c_planes = 3601;

// The table of a parsed file, checked for what the viewer can use: at most the limits above, type C, at least two gammas
// starting at 0 and reaching 90, C within 0-360, ascending angles, finite values, rows of the
// right length. A repeated C keeps its first plane and a repeated gamma its first column; both
// are added to `notes`. Every other fault is an error naming it.
result<lid_table> table_from_file(const ies::ies_file& f, std::vector<std::string>* notes = nullptr);

// Completes the C half-planes (intensity and colour rows alike):
//  - exactly C 0 and 180: planes 0, 45, ... 360; C < 90 or > 270 copy plane 0, the rest plane 180;
//  - largest C 90 (quadrant): mirrored to 180 - C, then extended to 360 by opposite copies;
//  - otherwise, largest C below 360: every C of the grid 0, step, ... 360 (step: the gcd of the C
//    differences, 15 for one plane) that is missing is filled: a 0-180 table from 360 - C, a
//    90-270 table from 180 - C, any other from the opposite plane (C + 180) when it exists; 360
//    copies 0; a single plane fills every C;
//  - a table ending at 360 stays as it is, and so does one whose step would need more than
//    max_c_planes planes (its dense grid then fails).
lid_table uzupelnij_polplaszczyzny_C(const lid_table& t);

// The greatest common divisor of the differences of ascending angles, on the differences times
// 10000 rounded to whole numbers; 15 for fewer than two angles or when every difference rounds to 0.
double c_step_gcd(const std::vector<double>& c_angles);

// The dense distribution: gamma 0, 0.05, ... below 90 (below 180 when the table's largest gamma
// is 180) and C 0, 2, ... 358; values stored C-major (index c * gamma.size() + g). Values are kept
// as float: a table with colour rows holds 2.6 million of them, and 7 digits are far beyond what a
// goniophotometer resolves.
struct dense_grid {
    std::vector<double> gamma;
    std::vector<double> c;
    std::vector<float> intensity;
    std::vector<float> x, y, z;  // empty without colour rows

    std::size_t at(std::size_t ci, std::size_t gi) const { return ci * gamma.size() + gi; }
};

inline constexpr double dense_gamma_step = 0.05;
inline constexpr double dense_c_step = 2.0;

// Linear over gamma per plane, then linear over C per gamma. The table must be completed (C
// covering 0-358) and its gammas reach the grid's end; an error otherwise.
result<dense_grid> dense_grid_of(const lid_table& completed);

// The index of the value of an evenly spaced grid (start 0) nearest to `v`, the lower one on ties.
std::size_t nearest_index(const std::vector<double>& grid, double step, double v);

// The same for the dense C grid (0, 2, ... 358) taken round the circle: 359.5 is nearest to 0.
// The plain difference would give C358 to every direction past 359, which breaks the mirror
// symmetry of the plane about the C0-C180 line.
std::size_t nearest_c_index(const std::vector<double>& c_grid, double c);

struct plane_point {
    double x = 0, y = 0;    // m
    double E = 0;           // lx
    double cx = 0, cy = 0;  // chromaticity (0 when E <= 1 lx or no colour)
    double CCT = 0;         // K, 0 outside 0-15000
};

struct plane_grid {
    double step = 0.05;
    std::size_t nx = 0, ny = 0;
    std::vector<plane_point> points;  // x-major: i * ny + j
};

// The grid step max(0.05, W/120, H/120).
double krok_siatki_of(double W, double H);

// Points at i*s + s/2 and j*s + s/2 (rounded to 2 decimals) for i < int(W/s), j < int(H/s).
plane_grid reclculate_wsp_siatki(double W, double H);

// E, x, y and CCT at every point of `grid` for a luminaire at (W/2, H/2, distance) above the plane.
void caculate_E_bezposrednie(const dense_grid& dense, double W, double H, double distance, plane_grid& grid);

struct fluxes {
    double flux = 0, flux_50 = 0, flux_10 = 0;  // lm, rounded to 1 decimal
};

// The share of the C circle of every plane of a table as read (sum 1): trapezoids over the
// planes expanded by the symmetry of their range (one plane, 0-90, 0-180, 90-270, else as they
// stand, a 360 plane repeating 0).
std::vector<double> c_plane_weights(const std::vector<double>& c_angles);

// The zonal fluxes of a table as read, each plane weighted by its share of C; the 50 % and 10 %
// sums take the zones whose upper intensity exceeds that share of the plane's first intensity.
fluxes flux_of(const lid_table& as_read);

struct peak {
    double i_max = 0, c = 0, gamma = 0;  // first occurrence
};
peak peak_of(const lid_table& t);

// The half-angle of one plane: among the samples at or above 10 % of i_max the smallest
// intensity, the largest gamma among equal minima (k); gamma[k + 1] when 10 % of i_max lies below
// the mean of the samples at k and k + 1, else gamma[k] (also when k is the last). 0 when no
// sample reaches 10 %.
double half_angle(const std::vector<double>& gamma, const std::vector<double>& row, double i_max);

struct divergence_data {
    double field_angle = 0;            // degrees, rounded to 1 decimal
    std::vector<double> distances;     // 11 values 0 ... max distance, 2 decimals
    std::vector<double> diameters;     // m, 2 decimals; 2 * max_diameter when beyond the limit
    std::vector<std::string> labels;   // "{E} lx"
    bool beyond_limit = false;         // field angle of 180 or more: drawn at the limit
};

// On a completed table: the mean of the paired planes' (C, C + 180) full field angles.
divergence_data updat_divegence_plot(const lid_table& completed, double max_distance = 10,
                                     double max_diameter = 20);

struct half_angles {
    double c = 0;
    double y50_left = 0, y50_right = 0, y10_left = 0, y10_right = 0;  // degrees; left ones negative
    double span = 10;  // the cartesian view spans -span ... +span
};

// On plane C (and its opposite in a completed table). An error when the table lacks plane C.
result<half_angles> half_angles_of(const lid_table& completed, double c);

// "C0", "C15", "C2.5".
std::string plane_name(double c);

// The viewer's calculation record.
struct raport_generator {
    double plane_W = 4, plane_H = 3;
    double plane_distance = 5;
    double krok_siatki = 0.05;
    double wsp_oprawy[3] = {1.5, 1.5, 10};
    plane_grid plane;
    std::string typ_wykresu = "izolinie";  // "izolinie", "izolinie_wypelnione", "3D Surface", "Spot grey", "Spot jet"
    std::string dane_wykresu = "Y";        // "Y", "x", "y", "CCT"
    lid_table as_read;
    lid_table completed;
    dense_grid dense;
    ies::lamp_info info;
    std::vector<std::vector<std::string>> header_rows;

    // Sets W, H and the distance and recomputes the grid and the plane values.
    void recalculate(double W, double H, double distance);
};

// Everything the viewer derives from a file: completion, dense grid and plane (steps 1-7 of a
// load); an error leaves nothing half made.
result<raport_generator> load_raport(const ies::ies_file& f, double W = 4, double H = 3, double distance = 5,
                                     std::vector<std::string>* notes = nullptr);

}  // namespace station::report
