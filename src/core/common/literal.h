// The literal list notation of the measurement container, the literal notation of the language the
// first stations were written in, so that files stay readable both ways:
//   list   "[" items separated by ", " "]"
//   text   'single quotes', or "double quotes" when the text holds a single quote and no double
//          quote; backslash escapes \\ \' \n \r \t, \xNN for other control characters, and for
//          other non-printable characters (Unicode 14 categories Cc, Cf, Co, Cn, Zl, Zp, Zs but the
//          blank) \xNN, \uNNNN or \UNNNNNNNN; printable non-ASCII text is kept as UTF-8
//   truth  True, False
//   whole  decimal digits, no decimal point (-12, 40000)
//   real   shortest round-trip digits, always with a fraction or an exponent (380.0, 1e-05)
//
// Writing is exact and refuses what no station could read back: non-finite reals ("inf" and
// "nan" have no literal) and texts that are not valid UTF-8.
//
// Parsing accepts exactly these literals with the source notation's spellings: texts in either
// quote, single or tripled, with every backslash escape of that notation (octal, \x, \u, \U;
// unknown escapes keep their backslash), adjacent texts joined ('a' 'b' is 'ab'), one sign before a number, reals such
// as "380.", ".5", "1E5", whitespace (blank, tab, line ends, form feed) between tokens, and tuples
// in round brackets, read as lists ("(1, 2)", "(1,)", "()"; "(x)" is just x). It refuses
// everything else (None, dicts, sets, complex and non-decimal numbers, digit separators, comments).
// Whole numbers outside the 64-bit range are refused (not silently turned into reals or texts).
// One extension: inf, -inf and nan (as older writers printed them) are read as reals, so files
// that such writers left behind can still be opened; they are never written.
// Nesting depth, input size and item count are limited; no input crashes or recurses unbounded.
// All functions are thread-safe and independent of the C locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace station {

struct literal_value;
using literal_list = std::vector<literal_value>;

struct literal_value {
    std::variant<literal_list, std::string, bool, std::int64_t, double> data;

    literal_value() : data(literal_list{}) {}
    literal_value(literal_list v) : data(std::move(v)) {}
    literal_value(std::string v) : data(std::move(v)) {}
    literal_value(const char* v) : data(std::string(v)) {}
    literal_value(bool v) : data(v) {}
    literal_value(int v) : data(std::int64_t{v}) {}
    literal_value(long v) : data(std::int64_t{v}) {}
    literal_value(long long v) : data(std::int64_t{v}) {}
    literal_value(double v) : data(v) {}

    bool is_list() const { return std::holds_alternative<literal_list>(data); }
    bool is_text() const { return std::holds_alternative<std::string>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(data); }
    bool is_real() const { return std::holds_alternative<double>(data); }
    bool is_number() const { return is_int() || is_real(); }

    const literal_list& list() const { return std::get<literal_list>(data); }
    literal_list& list() { return std::get<literal_list>(data); }
    const std::string& text() const { return std::get<std::string>(data); }
    bool truth() const { return std::get<bool>(data); }
    std::int64_t whole() const { return std::get<std::int64_t>(data); }
    double real() const { return std::get<double>(data); }
    // An int or a real as a double.
    double number() const { return is_int() ? static_cast<double>(whole()) : real(); }

    // Structural equality; reals compare by bits, so -0.0 != 0.0 and nan == nan (same bits).
    bool operator==(const literal_value& other) const;
};

struct literal_limits {
    std::size_t max_depth = 100;                  // nested lists and brackets
    std::size_t max_bytes = std::size_t(32) << 20;  // input size
    std::size_t max_items = 4'000'000;            // values of all levels together
};

// Parses one literal (whitespace around it allowed). Errors carry line and column.
result<literal_value> parse_literal(std::string_view text, const literal_limits& limits = {});

// The blank-separated array form of a numeric array print: "[380. 381. 382.]" (numbers separated
// by runs of whitespace inside one pair of brackets). Gives a list of numbers.
result<literal_value> parse_blank_array(std::string_view text, const literal_limits& limits = {});

// Writes a value in the notation. Fails for non-finite reals, texts that are not UTF-8 and nesting
// deeper than limits.max_depth.
result<std::string> write_literal(const literal_value& v, const literal_limits& limits = {});

// The literal of one text, one real (fails when not finite) and a list of reals ("[380.0, 381.0]").
result<std::string> literal_text(std::string_view utf8);
result<std::string> literal_real_checked(double v);
result<std::string> literal_real_list(const std::vector<double>& values);

// Whether `s` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace station
