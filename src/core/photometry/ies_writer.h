// The IES files of a LID measurement: LM-63-2002 (with and without the colour rows) and LM-63-1991.
//
// The files use the line encoding of ies_text.h (fields separated by one blank, quoted when they
// hold a blank, a quote or a line break; CR LF line ends) and are written whole through
// write_file_atomic. Text is written as the bytes given (the station passes UTF-8). The builders
// are pure and return the file text; the generate_* functions also write it. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "photometry/lid_analysis.h"

namespace station::ies {

// A header row: the keyword (with its brackets, "[TEST]") and its value. The format line is
// written by the 2002 builder itself; a leading row holding it is skipped.
struct header_row {
    std::string keyword;
    std::string value;
};

// The luminaire fields of the LID panel, as typed.
struct luminaire_fields {
    std::string lamps_number;  // "Lamps number": whole number, 1 when unreadable
    std::string lamp_output;   // "Lamp output [lm]": 1 decimal, 1.0 when unreadable
    std::string width;         // "Width" [m]: 2 decimals, 0.0 when unreadable
    std::string lenght;        // "Lenght" [m]
    std::string height;        // "Height" [m]
    std::string power;         // "Power [W]": 1 decimal, 1.0 when unreadable
    bool round_fixture = false; // "Round Fixture": length = width, height 0.0
};

inline constexpr const char* format_line_2002 = "IESNA:LM-63-2002";

struct ies_2002_texts {
    std::string standard;  // header rows and the data block
    std::string colour;    // header rows, the colour rows and the data block
    double flux = 0;       // of the intensity analysis, lm
};

// Analyses the four lists (analiza_wynikow), sorts the half-planes by C (the first of a repeated C
// is kept) and builds both 2002 files. Refused when a list is empty, when the colour lists do not
// hold the intensity list's half-planes, or when a row's length differs from the gamma count.
result<ies_2002_texts> build_ies_IESNA_2002(const std::vector<header_row>& info,
                                            const luminaire_fields& fields,
                                            const analysis_list& intensity, const analysis_list& x,
                                            const analysis_list& y, const analysis_list& z);

// The 1991 file of an analysed (completed) intensity list, half-planes in their own order.
result<std::string> build_ies_IESNA_1991(const luminaire_fields& fields, const analysis_list& completed);

struct ies_2002_written {
    status standard = ok_status();  // the file at `path`
    status colour = ok_status();    // the file at `path_color`
    double flux = 0;
};

// Builds and writes both 2002 files. A failure of one file does not stop the other; both outcomes
// are returned (the measurement's finish logs and goes on).
ies_2002_written generate_ies_IESNA_2002(const std::filesystem::path& path,
                                         const std::filesystem::path& path_color,
                                         const std::vector<header_row>& info,
                                         const luminaire_fields& fields, const analysis_list& intensity,
                                         const analysis_list& x, const analysis_list& y,
                                         const analysis_list& z);

status generate_ies_IESNA_1991(const std::filesystem::path& path, const luminaire_fields& fields,
                               const analysis_list& completed);

}  // namespace station::ies
