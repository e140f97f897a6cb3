// The line encoding of the station's IES files and the number forms they use.
//
// A line is a row of fields separated by one blank. A field holding a blank, a double quote or a
// line break is enclosed in double quotes with inner quotes doubled; a row of exactly one empty
// field is written as two double quotes; lines end with CR LF. Numbers are written in their
// shortest decimal form that reads back to the same double, with a fraction on whole reals
// ("90.0", "5.66", "1e-05"). Pure functions, thread-safe, independent of the C locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station::ies {

inline constexpr std::string_view line_end = "\r\n";

// One field, quoted when it must be.
std::string encode_field(std::string_view field);

// One row without its line end.
std::string encode_row(const std::vector<std::string>& fields);

// Rows joined, each followed by CR LF.
std::string encode_rows(const std::vector<std::vector<std::string>>& rows);

// Splits a line into fields at runs of blanks and tabs; double-quoted fields may hold blanks and
// doubled quotes. An unterminated quote takes the rest of the line.
std::vector<std::string> split_fields(std::string_view line);

// Shortest round-trip text of a real, always with a fraction or an exponent ("1.0", "0.3",
// "1e+16"); the form of the station's other literal files.
std::string real_text(double v);

// `v` rounded to `decimals` decimal places (the exact binary value rounded, ties to even).
double round_to(double v, int decimals);

// Reads a number typed into a field: surrounding blanks allowed; with `decimal_comma` a ',' is
// taken for the decimal point. Only finite values; nullopt otherwise.
std::optional<double> parse_field_number(std::string_view text, bool decimal_comma);

// Reads a whole token as a finite double ("+1", "1.", ".5", "1E3" accepted). nullopt otherwise.
std::optional<double> parse_number(std::string_view token);

}  // namespace station::ies
