/*
 * Turns doubles into their shortest round-trip text and reads such text back, using to_chars and
 * from_chars so that the C locale plays no part. The literal spelling takes the digits and
 * exponent from the scientific form and lays them out again itself. Reading first turns commas
 * into points and then accepts a number only if it uses up the whole text.
 */
#include "common/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <system_error>

namespace station {

namespace {

std::string non_finite(double v) {
    // NaN is tested first because it compares false with everything and would come out as "inf".
    if (std::isnan(v)) return "nan";
    return v < 0 ? "-inf" : "inf";
}

}  // namespace

std::string shortest(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    std::array<char, 64> buf;
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return std::string(buf.data(), r.ptr);
}

std::string literal_real(double v) {
    if (!std::isfinite(v)) return non_finite(v);
    // The shortest digits in scientific form, "-d.ddde+XX": split into sign, digits, exponent.
    char sci[64];
    const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[32];
    int n = 0;
    // Dropping the point leaves bare digits with the point implied after the first: 380 is
    // "3.8e+02", giving digits "38", n = 2, exponent 2. Zero gives "0" with exponent 0 and so ends
    // as "0.0".
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    ++p;  // 'e'
    const bool exp_negative = *p == '-';
    ++p;  // sign
    int exponent = 0;
    for (; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (exp_negative) exponent = -exponent;

    char out[64];
    char* o = out;
    if (negative) *o++ = '-';
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            // For 0.0123 the digits are "123" and the exponent is -2, so one zero follows "0.".
            for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
            for (int i = 0; i < n; ++i) *o++ = digits[i];
        } else if (exponent + 1 >= n) {
            for (int i = 0; i < n; ++i) *o++ = digits[i];
            // Zeros fill up to the units place: "38" with exponent 2 gets one zero, then ".0",
            // giving "380.0".
            for (int i = n; i < exponent + 1; ++i) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            for (int i = 0; i < n; ++i) {
                // For 38.25 the digits are "3825" and the exponent is 1, so the point goes in
                // before index 2.
                if (i == exponent + 1) *o++ = '.';
                *o++ = digits[i];
            }
        }
        return std::string(out, o);
    }
    *o++ = digits[0];
    if (n > 1) {
        *o++ = '.';
        for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int a = exponent < 0 ? -exponent : exponent;
    // The hundreds digit appears only when needed, while tens and units are always written: 5
    // gives "05", 300 gives "300".
    if (a >= 100) *o++ = static_cast<char>('0' + a / 100);
    *o++ = static_cast<char>('0' + a / 10 % 10);
    *o++ = static_cast<char>('0' + a % 10);
    return std::string(out, o);
}

std::string with_decimal_comma(std::string text) {
    for (char& c : text)
        if (c == '.') c = ',';
    return text;
}

std::optional<double> parse_real(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text.size() > 1000) return std::nullopt;
    std::string s(text);
    // Every comma becomes a point, so a text with both, such as "1,234.5", turns into "1.234.5"
    // and is refused below because parsing stops at the second point.
    for (char& c : s)
        if (c == ',') c = '.';
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    // Refuses a lone "+" and a second sign after it ("++5", "+-5"); a minus is accepted only as
    // the very first character.
    if (first == last || *first == '+' || (*first == '-' && first != s.data())) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc() && r.ptr == last) return v;
    // The text is a well-formed number but its magnitude does not fit: "1e400" becomes inf and
    // "-1e-400" becomes -0.0.
    if (r.ec == std::errc::result_out_of_range && r.ptr == last) {
        // from_chars leaves the value unset on overflow and underflow; strtod in the C locale
        // gives the rounded infinity or zero.
        static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (!c_locale) return std::nullopt;
        return ::strtod_l(first, nullptr, c_locale);
    }
    return std::nullopt;
}

}  // namespace station
