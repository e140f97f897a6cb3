// The fixed rules of a LID measurement that need no devices: reading the panel's numbers, the
// measurement folder and file names, the plane plan of each scenario, the averaging count of
// the stability check, the spread of the direction check and the summary table. Pure functions
// (the folder builder alone touches the file system); thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "photometry/plane_assembly.h"

namespace station {

// A number typed into a panel entry: blanks around it allowed, a decimal comma accepted; "nan",
// "inf", hexadecimal, trailing text and an empty entry are not numbers.
std::optional<double> read_panel_number(std::string_view text);

// The fixture name for file names: backslash, slash, star, question mark, colon, double quote,
// less-than, greater-than, vertical bar, blank and every control character become "_"; a name
// of dots only ("." "..") has its dots replaced too.
std::string sanitize_fixture_name(std::string_view name);

// The first `max_bytes` bytes of a UTF-8 text, never cutting a character in two.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// "H_M_name": start hour and minute without leading zeros, the sanitised name cut to 15 characters.
std::string lid_measurement_folder_name(int hour, int minute, std::string_view fixture_name);

// Creates save_root / "Tarvik" / "YYYY-MM-DD_LID" / "H_M_name" and returns it; when that folder
// already exists (a second run in the same minute) "_2", "_3", ... is appended, never reusing one.
result<std::filesystem::path> make_lid_measurement_folder(const std::filesystem::path& save_root, int year,
                                                          int month, int day, int hour, int minute,
                                                          std::string_view fixture_name);

// The three IES file names; the sanitised name is cut so that each name fits in 200 bytes.
struct lid_ies_names {
    std::string iesna_1991, iesna_2002, ixyz_2002;
};
lid_ies_names lid_ies_file_names(std::string_view fixture_name);

// What state 4 sets up for a scenario (1 "Custom", 2, 3).
struct lid_plan {
    bool full_sweep = false;
    std::vector<double> planes;  // list values; a full sweep's plane angle is the value / 2
    double step_gamma = 0;       // degrees
    double c_move = 0;           // the C move between planes, degrees
    bool scenario_speed = false; // gamma speed: the scenarios' speed (2, 3) or the custom one (1)
};
// Refused (with the text shown in orange): a gamma step that does not divide 90; full sweeps
// (scenario 1, To-C above 180) whose C step does not divide 180; steps out of their ranges.
result<lid_plan> make_lid_plan(int scenario, double step_C, double step_y, double to_C);

// The averaging counts the stability check tries, in order.
inline constexpr int stability_counts[] = {1, 2, 3, 5, 8, 10, 15, 20, 25, 30, 40, 50, 75, 100, 125, 150, 175, 200, 250, 300};
// Y of each count of the table (same order, 300 last): the first count (300 excluded) within
// 1.5 % of Y_300, 10 when none is or Y_300 is not positive, and 4 for a result below 3.
int choose_average_count(const std::vector<double>& Y_by_count);
// The stability check's result from its kept spectra (401 values each, 380-780 nm at 1 nm): Y of
// the average of the first N for every N of the table, at the colour window's wavelength step
// (negative noise counted as 0), then choose_average_count.
int stability_average_count(const std::vector<std::vector<double>>& kept_380_780, int step_wavelength = 1);
// The average of the first n kept spectra (all of them when fewer are kept), value by value.
std::vector<double> average_first(const std::vector<std::vector<double>>& kept, int n);

// max |E - E0| / E0 over the direction check's values; nullopt (a failed check) when E0 is not
// positive, a value is not finite or there are fewer than two values.
std::optional<double> direction_spread(const std::vector<double>& E);

// Point storage of every pass: a measured point (never a failed one; its Y is >= 0) is appended
// to the plane's gamma and point lists unless the list already holds more than one point whose
// last gamma equals the new one. Returns whether it was stored.
bool store_lid_point(std::vector<double>& gammas, std::vector<plane_point>& points, const plane_point& p,
                     bool measured_ok);

// The measured gamma of a worker's point: the mean of gamma at its start and end, to 4 decimals.
double mean_point_gamma(double start_gamma, double end_gamma);

// The gamma of a continuous point: the axis position over its kept frame's exposure
// [exposure_start, exposure_end], with the axis moving evenly between the positions seen at the
// worker's start and at its result (times on the same clock), to 4 decimals. The exposure is
// clamped to the time between those two; without usable times, the mean of the two positions.
double exposure_point_gamma(double start_gamma, double start_time, double end_gamma, double end_time,
                            double exposure_start, double exposure_end);

// The mean position over [exposure_start, exposure_end] from positions seen at given times
// (time, gamma; times ascending), to 4 decimals. A value seen on several samples in a row counts
// from its first sample (the axis was there when it was first reported) and, when it was held
// longer than `hold` seconds, also at its last (the axis stood); between samples the axis moves
// evenly; outside them it stands. nullopt without samples or usable exposure times.
std::optional<double> traced_point_gamma(const std::vector<std::pair<double, double>>& seen, double exposure_start,
                                         double exposure_end, double hold = 0.25);

// The C of a results-table row. Full sweeps and continuous half sweeps: the plane angle rounded to
// a whole number (ties to even), + 180 for gamma < 0 (a half sweep's own C + its step would collide with the next
// plane's); stop-and-go half sweeps: the C position as reported.
enum class lid_pass { full_sweep, half_stop_and_go, half_continuous };
double results_table_c(lid_pass pass, double plane_angle, double gamma, double c_position);

// The summary file "001.summary_LID.csv".
struct lid_summary {
    std::string date;         // finishing date, YYYY-MM-DD
    std::string start_time;   // H_M
    double R = 0;             // m
    bool online = false;      // continuous variant
    std::vector<double> c_angles;  // "Katy C:"
    std::vector<double> gammas;    // "Katy y:" (stop-and-go only)
    std::vector<summary_block> blocks;
};
// Fields separated by ";", CR LF line ends, an empty record written as "", values of the blocks
// with a decimal comma.
std::string build_summary_lid(const lid_summary& s);

// The C angles of "Katy C:": the half-planes the plan measures (full sweeps: int(360 / step_C)
// angles from 0, as listed for every scenario).
std::vector<double> summary_c_angles(const lid_plan& plan, double step_C);

}  // namespace station
