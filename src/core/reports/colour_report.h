// The two-page colour report of one measured spectrum: the evaluation the colour report window
// makes, the 14 parameter rows it shows and prints, their value formatting, and the Word
// document itself. No Qt: the window (or the command-line tool) writes the pictures first and
// hands over the path of this run's stitched graphic.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "colorimetry/spectrum.h"
#include "common/result.h"

namespace station::reports {

// Absent until a spectrum is evaluated.
struct colour_values {
    std::optional<double> X, Y, Z, x, y, u, v, CCT, Duv, Ra, R9, Rf, Rg, LER;
};

// The evaluation on the 401 rows 380 ... 780 nm: TM-30 (Rf, Rg as the displays round them, LER),
// the colour result (X, Y, Z as they are; x, y, u, v and Duv to 4 decimals; CCT whole kelvins;
// 0 for a CCT or Duv that cannot be rounded), CRI Ra and R9 as whole numbers, 0 when absent.
result<colour_values> calculate_vizualize_colorimetry(colorimetry::spectrum_view spd_380_780);

using report_value = std::variant<std::monostate, double, std::string>;

// "-" when absent or not a number; a text as it is; |v| >= 100 one decimal, >= 10 two, >= 1
// three, else four.
std::string fmt_report_value(const report_value& v);
std::string fmt_report_value(std::optional<double> v);

struct colour_row {
    int nr = 0;
    std::string parameter, symbol, value, unit, description;
    bool highlighted = false;  // CCT, Duv, CRI Ra, Rf, Rg
};
std::vector<colour_row> get_color_report_rows(const colour_values& v);

struct colour_report_input {
    colour_values values;
    std::string title = "Tarvik Colorimetric Report";
    std::string device_name = "Tarvik Spectrometer";
    std::filesystem::path logo;            // the chosen logo (find_colour_logo), empty: the word "Tarvik"
    std::filesystem::path spectrum_image;  // this run's "spectrum.png", empty or missing: "Missing file"
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// The first existing logo among: `window_logo`; "Tarvik_logo.png" and "logo.png" in the output
// folder; "Tarvik_logo.png" in the files folder, its "images" and "libs/pliki_ies_raport/img";
// "Tarvik_logo.png" and "logo.png" in the working folder. Only a file that decodes as a picture
// counts. Empty when none.
std::filesystem::path find_colour_logo(const std::filesystem::path& window_logo, const std::filesystem::path& output_folder,
                                       const std::filesystem::path& files_folder,
                                       const std::filesystem::path& working_folder);

// "Tarvik_Colorimetric_Report_%Y_%m_%d_%H_%M" of local time.
std::string colour_report_file_stem(std::chrono::system_clock::time_point t);

// Builds the document and writes it at `docx` (whole, then renamed).
status write_colour_report(const colour_report_input& in, const std::filesystem::path& docx);

}  // namespace station::reports
