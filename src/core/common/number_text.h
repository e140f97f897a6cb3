// Shortest decimal text of a double: the fewest significant digits that read back to the same
// value. Two spellings:
//  - shortest(): plain, as std::to_chars chooses it ("380", "0.0123", "1e-05", "1.5e+300"); the
//    IES writer and the CSV tables use it (replace '.' by ',' for decimal commas);
//  - literal_real(): the real-number literal of the literal list notation (the repr of that
//    notation): fixed notation while the decimal exponent is in [-4, 16), exponent form otherwise
//    with a sign and at least two exponent digits; fixed notation always has a fraction
//    ("380.0", "0.0001", "1e-05", "1e+16", "1.2345678901234568e+17", "-0.0", "5e-324").
// Non-finite values are "inf", "-inf" and "nan" in both (the notation has no literal for them:
// writers of files must refuse them, see common/literal.h). Thread-safe, no allocation beyond the
// returned string, independent of the C locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace station {

std::string shortest(double v);
std::string literal_real(double v);

// `text` with every '.' replaced by ',' (decimal-comma tables).
std::string with_decimal_comma(std::string text);

// Reads a whole text as a double, accepting a decimal point or a decimal comma, surrounding blanks
// and the forms shortest/literal_real write. Independent of the C locale. Out-of-range magnitudes
// become +-inf or +-0 as strtod gives them.
std::optional<double> parse_real(std::string_view text);

}  // namespace station
