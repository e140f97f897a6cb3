// The report viewer's data apart from its widgets: the loaded distribution with everything derived
// from it, the Lamp Information fields, the colour of the measured spectrum, the values the report
// takes, the CSV export and the entries' number rules. Pure functions without Qt widgets;
// thread-safe (the loads run on the viewer's workers).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "photometry/ies.h"
#include "photometry/report_calc.h"
#include "photometry/report_lid_tools.h"

namespace station::gui {

// The 16 fields of "Lamp Information", the first 10 in the left column.
inline constexpr std::array<const char*, 16> lamp_field_labels = {
    "Name:",         "Shape:",           "Luminous Flux [lx]:",  "X dimension [m]:", "Y dimension [m]:",
    "Z dimension [m]:", "Number of C:",  "Number of y:",         "Number of luminaires", "Candela factor",
    "Type of measurement", "Unit",       "Power [W]:",           "Voltage [V]:",     "Current [A]:",
    "Cos factor [-]:"};

// The luminaire information list's first 8 rows and those from the twelfth on, as texts; empty
// when the list does not give exactly 16 of them.
std::vector<std::string> lamp_field_values(const ies::lamp_info& info);

// Values the report takes from the viewer.
struct report_values {
    double power = 0, voltage = 0, current = 0, power_factor = 0;
    double flux = 0, flux_10 = 0, flux_50 = 0;
    bool has_colour = false;
    double CCT = 0;  // whole kelvins
    double Duv = 0;  // 4 decimals
    double x = 0, y = 0, u = 0, v = 0;  // 4 decimals
    double Ra = 0, R9 = 0, Rf = 0, Rg = 0;  // whole numbers
};

// A file the viewer shows, with everything derived from it.
struct loaded_lid {
    std::filesystem::path path;
    report::lid_file source;  // the parsed file and its table as read
    report::raport_generator calc;
    report::fluxes flux;
    report::divergence_data divergence;
    report::peak peak;
    std::vector<std::string> notes;  // repeats dropped, planes sorted
};

// The viewer's files: ".ies" and, read into the same table, EULUMDAT ".ldt" (any letter case).
bool is_viewer_file(const std::filesystem::path& p);

inline constexpr int load_steps = 10;

// Called with the step reached (1 ... load_steps).
using step_fn = std::function<void(int k)>;

// Reads and derives everything of a viewer file (the work of a load). An error names the fault;
// nothing is half made.
result<loaded_lid> load_lid(const std::filesystem::path& path, double W, double H, double distance,
                            double max_distance, double max_diameter, const step_fn& step = {});

// The same derivation for a table made by the viewer (symmetrised), keeping the file's header.
result<loaded_lid> reload_table(const loaded_lid& base, const report::lid_table& table, double max_distance,
                                double max_diameter);

// A half-space file of the 360 degree join, completed for its preview; the upper one with its
// gammas turned into 180 - gamma.
struct half_space {
    std::filesystem::path path;
    report::lid_file source;
    report::lid_table preview;  // completed
};
inline constexpr int half_space_steps = 5;
result<half_space> load_half_space(const std::filesystem::path& path, bool upper, const step_fn& step = {});

// The colour of a measured spectrum.
struct spectrum_colour {
    std::vector<double> wavelengths, values;  // 380 ... 780 nm
    double X = 0, Y = 0, Z = 0, x = 0, y = 0, u = 0, v = 0;
    std::optional<double> CCT, Duv;
    double Ra = 0;
    std::optional<double> R9;
    double Rf = 0, Rg = 0;
    bool tm30 = false;
    std::array<double, 16> Rf_hj{}, Rhs_hj{}, Rcs_hj{};
};

// The spectrum between the positions of 380 and 780 nm, which must be there at 1 nm steps; an
// error otherwise. CRI failing gives Ra 0 and no R9; TM-30 failing gives Rf = Rg = 0.
result<spectrum_colour> colour_of_spectrum(const std::vector<double>& wavelengths, const std::vector<double>& values);

// Reads a ".sepctr" container with the file key of `key_file` and evaluates it.
result<spectrum_colour> read_spectrum(const std::filesystem::path& path, const std::filesystem::path& key_file);

// The report's colour values from a spectrum (whole CCT, Ra, R9, Rf, Rg; 4 decimals for the rest).
void fill_colour(report_values& r, const spectrum_colour& c);
void clear_colour(report_values& r);

// The rows of the Spectrum tab's table: "X: " ... "Duv: " with their texts.
std::vector<std::pair<std::string, std::string>> spectrum_table_rows(const spectrum_colour& c);

// The CSV export (";" separated, CR LF, UTF-8, decimal commas).
std::string csv_text(const ies::lamp_info& info, const report_values& r, const report::lid_table& as_read);

// A number typed into an entry (a decimal comma taken as a point); nothing unless it is finite.
std::optional<double> parse_entry(std::string_view text);
// W and H: 0 < v <= 100; Z: 0 < v < 1000; the divergence entries: v > 0.
bool plane_size_ok(double v);
bool plane_distance_ok(double v);
bool divergence_entry_ok(double v);

// The first ".sepctr" file of `folder` in name order, if any.
std::optional<std::filesystem::path> first_spectrum_in(const std::filesystem::path& folder);

}  // namespace station::gui
