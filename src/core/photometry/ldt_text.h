// Text and number forms of EULUMDAT files: ISO-8859-1 or UTF-8 text, decimal commas or points.
// Pure functions, thread-safe, independent of the C locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace station::ldt {

bool valid_utf8(std::string_view s);

// `s` as UTF-8: kept when `utf8`, else taken as ISO-8859-1.
std::string to_utf8(std::string_view s, bool utf8);

// Characters (code points) of a UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// ISO-8859-1 bytes of a UTF-8 text; nullopt when a character does not fit.
std::optional<std::string> to_latin1(std::string_view utf8);

// A number on a line of its own, with a decimal point or comma ("12,5", "-3", "1e3"); finite only.
std::optional<double> parse_ldt_number(std::string_view text);

// The form the writer uses: plain decimal, no exponent, at least `significant` digits kept and
// trailing zeros dropped ("0", "12.5", "0.000123").
std::string number_text(double v, int significant = 7);

// The shortest plain decimal that reads back to the same double ("22.5", "0.1").
std::string exact_text(double v);

}  // namespace station::ldt
