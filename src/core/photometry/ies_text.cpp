/*
 * Turns rows of text fields into IES file lines and back, and converts between doubles and their
 * decimal text. Writing nests: encode_rows calls encode_row, which passes its fields through
 * encode_field, and split_fields undoes the quoting of one line. Typed numbers go through
 * parse_field_number, which tidies the text, to parse_number, which tries fast_decimal first and
 * falls back to std::from_chars. The functions share no state.
 */
#include "photometry/ies_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "common/number_text.h"

namespace station::ies {

// Inner quotes are doubled so that split_fields can tell them from the closing one: the field 5"
// lamp becomes "5"" lamp".
std::string encode_field(std::string_view field) {
    if (field.find_first_of(" \"\r\n") == std::string_view::npos) return std::string(field);
    std::string out;
    out.reserve(field.size() + 2);
    out.push_back('"');
    for (char ch : field) {
        if (ch == '"') out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

std::string encode_row(const std::vector<std::string>& fields) {
    // Without this case the row would come out as an empty line, from which split_fields returns
    // no field at all instead of one empty field.
    if (fields.size() == 1 && fields[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out.push_back(' ');
        out += encode_field(fields[i]);
    }
    return out;
}

std::string encode_rows(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& r : rows) {
        out += encode_row(r);
        out += line_end;
    }
    return out;
}

std::vector<std::string> split_fields(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string field;
        if (line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(line[i++]);
            }
            // Text glued to the closing quote belongs to the same field.
            while (i < line.size() && !blank(line[i])) field.push_back(line[i++]);
        } else {
            while (i < line.size() && !blank(line[i])) field.push_back(line[i++]);
        }
        out.push_back(std::move(field));
    }
    return out;
}

// The literal form ("90.0", "1e-05") is what the IES files show; see common/number_text.h.
std::string real_text(double v) { return literal_real(v); }

// Rounds through decimal text, because scaling by a power of ten would add an error of its own:
// 2.675 is stored slightly below that value, so two decimals give 2.67. A value that is not
// finite, or whose text does not fit the buffer, comes back unchanged.
double round_to(double v, int decimals) {
    if (!std::isfinite(v)) return v;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return v;
    double out = v;
    std::from_chars(buf, r.ptr, out);
    return out;
}

namespace {

// Decimal texts of at most 15 significant digits and a small exponent: the digits and the power of
// ten are both exact doubles, so one multiplication or division rounds correctly (the classic
// fast path). Anything else goes to from_chars. Much faster than from_chars for table values.
std::optional<double> fast_decimal(std::string_view t) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t i = 0;
    const std::size_t n = t.size();
    bool negative = false;
    if (i < n && t[i] == '-') {
        negative = true;
        ++i;
    }
    unsigned long long mantissa = 0;
    int significant = 0, exponent = 0;
    bool any = false;
    const auto digit = [&](char c) {
        any = true;
        // Leading zeros do not count as significant but still set `any`, so "0.05" has mantissa 5,
        // one significant digit and exponent -2, giving 5 / 100.
        if (mantissa == 0 && c == '0') return;
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        ++significant;
    };
    while (i < n && t[i] >= '0' && t[i] <= '9') digit(t[i++]);
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') {
            digit(t[i++]);
            --exponent;
        }
    }
    // A long digit run may have wrapped the mantissa by now; the digit count rejects it before the
    // value is used.
    if (!any || significant > 15) return std::nullopt;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < n && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
        int e = 0, e_digits = 0;
        // At most four exponent digits are taken, so e cannot overflow; a fifth stays unread and
        // the end check below hands the text to from_chars.
        while (i < n && t[i] >= '0' && t[i] <= '9' && e_digits < 4) {
            e = e * 10 + (t[i++] - '0');
            ++e_digits;
        }
        if (e_digits == 0) return std::nullopt;
        exponent += minus ? -e : e;
    }
    if (i != n) return std::nullopt;
    double v = static_cast<double>(mantissa);
    // Zero stays zero under any exponent. Otherwise "1.25e3" has mantissa 125 and exponent -2 + 3
    // = 1, giving 1250.
    if (mantissa != 0) {
        if (exponent < -22 || exponent > 22) return std::nullopt;
        v = exponent >= 0 ? v * powers[exponent] : v / powers[-exponent];
    }
    return negative ? -v : v;
}

}  // namespace

std::optional<double> parse_number(std::string_view t) {
    // from_chars takes no leading plus, so one is removed here; "+-1" must be refused, or the
    // removal would turn it into -1.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return std::nullopt;
    }
    if (t.empty()) return std::nullopt;
    if (auto fast = fast_decimal(t)) return fast;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    // The whole token must be consumed, and from_chars also reads "inf" and "nan", which isfinite
    // turns away.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> parse_field_number(std::string_view text, bool decimal_comma) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string s(text);
    // Every comma is replaced, so "1,5" reads as 1.5, while "1.000,5" ends up with two points and
    // is refused.
    if (decimal_comma)
        for (char& c : s)
            if (c == ',') c = '.';
    return parse_number(s);
}

}  // namespace station::ies
