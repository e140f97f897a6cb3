// IES LM-63 photometric files: the data read from a file and the reader.
//
// The reader takes LM-63-1986 (no format line), -1991 ("IESNA91"), -1995, -2002 and -2019 files as
// published by photometric software and luminaire makers: keyword rows with [MORE] continuations,
// TILT=NONE, TILT=INCLUDE (the tilt block is read and kept), TILT=<file> (the name is kept; the
// file is not opened), values separated by blanks, tabs or commas and wrapped anywhere between
// numbers, CR LF, LF or CR line ends, any photometric type (A, B, C), any candela multiplier. It
// also reads the station's own colour rows ([Number_of_C], [Number_of_y], [_X], [_Y], [_Z]).
// Header text is returned as UTF-8: lines that are not valid UTF-8 are taken as Windows-1252.
//
// Counts the file claims are checked against the data that are actually there before anything is
// allocated for them (at most `max_angles` angles per list); every fault gives a station::error
// naming the line. Horizontal angles out of order (the station's own 1991 files list the planes
// in their assembly order 0, 180, 90, 270) are sorted with their rows and said so in the
// warnings; negative candela values are read as 0 with a warning; a value that is not finite
// once multiplied, or a negative multiplier, is an error. Memory: the table once (twice with a
// multiplier other than 1) and a header capped at max_header_bytes. Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace station::ies {

inline constexpr std::size_t max_angles = 100000;          // per angle list and tilt list
inline constexpr std::size_t max_file_bytes = 64u << 20;   // larger files are refused
// Keyword text kept of a header (a real one is a few kilobytes); the rest is read past, with a warning.
inline constexpr std::size_t max_header_bytes = 256u << 10;
inline constexpr std::size_t max_header_lines = 10000;

enum class format { lm_63_1986, lm_63_1991, lm_63_1995, lm_63_2002, lm_63_2019 };

// "LM-63-2002" etc.
std::string_view format_name(format f);

enum class photometric_type { c = 1, b = 2, a = 3 };

// "C", "B" or "A".
std::string_view type_name(photometric_type t);

enum class tilt_kind { none, include, file };

struct tilt_data {
    tilt_kind kind = tilt_kind::none;
    std::string file;                   // TILT=<file>: the name as written
    int lamp_to_luminaire_geometry = 0; // TILT=INCLUDE: 1, 2 or 3
    std::vector<double> angles;         // TILT=INCLUDE
    std::vector<double> factors;        // TILT=INCLUDE, one per angle
};

struct keyword_row {
    std::string keyword;  // without the brackets, as written ("TEST", "_VOLTAGE")
    std::string value;    // unquoted; [MORE] rows are appended to the previous keyword's value
    std::size_t line = 0;
};

// The luminaire description the report viewer shows (see lamp_info_rows for the labels).
struct lamp_info {
    std::string name;                  // [LUMINAIRE]
    std::string shape = "rectangle";   // "round" ("circle" in 1991 and 2019 files) when height is 0
                                       // and width equals length
    double luminous_flux = -1;         // lumens per lamp (-1: absolute photometry)
    double x_dimension = 0, y_dimension = 0, z_dimension = 0;  // width, length, height
    double number_of_c = -1, number_of_y = -1;                 // counts of the parameter row
    double number_of_pixels = 0;       // [Number_of_Pixels_C0y0]
    double number_of_c_l = 0;          // [Number_of_C]
    double number_of_c_y = 0;          // [Number_of_y]
    double number_of_luminaires = 1;   // number of lamps
    double candela_factor = 1;         // candela multiplier
    double type_of_measurement = 1;    // photometric type
    double unit = 1;                   // units type (1 feet, 2 metres)
    double power = 0;                  // input watts
    double voltage = 0;                // [_VOLTAGE], unit suffix removed
    double current = 0;                // [_CURRENT], unit suffix removed
    double factor = 1.0;               // [_POWERFACTOR]
};

// The (label, value) rows: "Name:", "Shape:", "Luminous Flux:", "X dimension:", "Y dimension:",
// "Z dimension:", "Number of C", "Number of y:", "Number o pixels:", "Number o C_L:",
// "Number o C_y:", "Number of luminaires", "Candela factor", "Type of measurement", "Unit",
// "Power", "Voltage", "Current", "factor".
using lamp_info_value = std::variant<std::string, double>;
std::vector<std::pair<std::string, lamp_info_value>> lamp_info_rows(const lamp_info& info);

struct ies_file {
    format fmt = format::lm_63_2002;
    std::string format_line;                     // the first line as written; empty for 1986
    std::vector<keyword_row> keywords;
    // Every line before the first vertical angle, split into fields (blank runs; quotes honoured).
    std::vector<std::vector<std::string>> header_rows;
    tilt_data tilt;

    int number_of_lamps = 1;
    double lumens_per_lamp = -1;
    double multiplier = 1;
    photometric_type type = photometric_type::c;
    int units_type = 2;
    double width = 0, length = 0, height = 0;
    double ballast_factor = 1;
    double future_use = 1;                       // ballast-lamp photometric factor in LM-63-1991/1995
    double input_watts = 0;

    // Type C: c_angles are the horizontal (C) angles, gamma_angles the vertical ones. For types A
    // and B the same lists hold the horizontal and vertical angles of those systems.
    std::vector<double> gamma_angles;
    std::vector<double> c_angles;
    // One row per C angle: the values times the multiplier (what the flux uses), negative values
    // read as 0. The values as written are kept apart only when they differ (a multiplier other
    // than 1, or negative values): candela_raw is empty otherwise (see candela_as_written).
    std::vector<std::vector<double>> candela_raw;
    std::vector<std::vector<double>> candela;

    // The station's colour rows, one per C angle (empty when the file has none).
    std::vector<std::vector<double>> x_rows, y_rows, z_rows;

    lamp_info info;
    // Things read past or mended: text after the candela table, negative values, planes sorted
    // into ascending C, header text beyond the cap.
    std::vector<std::string> warnings;
};

// The candela table as the file wrote it.
inline const std::vector<std::vector<double>>& candela_as_written(const ies_file& f) {
    return f.candela_raw.empty() ? f.candela : f.candela_raw;
}

// Parses the bytes of an IES file.
result<ies_file> parse(std::string_view bytes);

// Reads `path`; only names ending in ".ies" (any letter case) are taken.
result<ies_file> read_file(const std::filesystem::path& path);

}  // namespace station::ies
