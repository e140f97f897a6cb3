/*
 * Checks and converts text between ISO-8859-1 and UTF-8, and turns numbers into text and back. The
 * text helpers work on raw bytes: char_count and first_chars treat each byte that is not a
 * continuation byte (10xxxxxx) as the start of a character, so they rely on well-formed UTF-8 and
 * do not check it themselves. Number conversion goes through std::from_chars and std::to_chars,
 * which ignore the locale; parsing reports bad input as nullopt, while formatting turns a
 * non-finite value into "0".
 */
#include "photometry/ldt_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace station::ldt {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // 0xC0 and 0xC1 could only begin overlong forms, and 0xF5 upward would lie past U+10FFFF,
        // so no branch accepts them as lead bytes.
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        // A sequence cut off by the end of the text fails here, before the loop below reads past
        // the end.
        if (i + n >= s.size() && n > 0) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        if (n == 2) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            // After 0xE0 a second byte below 0xA0 is an overlong form; after 0xED one from 0xA0 up
            // encodes a surrogate.
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return false;
        } else if (n == 3) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return false;
        }
        i += n + 1;
    }
    return true;
}

std::string to_utf8(std::string_view s, bool utf8) {
    if (utf8) return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // ISO-8859-1 codes equal the first 256 code points, so two bytes suffice: 0xE9 becomes
            // 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (const char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops only at a lead byte, so the last kept character stays whole: "aéb" with n = 2
            // gives three bytes.
            if (seen == n) break;
            ++seen;
        }
    }
    return std::string(s.substr(0, i));
}

std::optional<std::string> to_latin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(s[i]);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            // Reverses to_utf8: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. Lead bytes above 0xC3 mean
            // code points past U+00FF.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (d & 0x3F)));
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<double> parse_ldt_number(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.empty() || t.size() > 512) return std::nullopt;
    char buf[513];
    std::size_t n = 0;
    bool separator = false;
    for (const char c : t) {
        if (c == ',' || c == '.') {
            if (separator) return std::nullopt;  // "1,234.5": a thousands mark is not ours to guess
            separator = true;
            buf[n++] = '.';
        } else {
            buf[n++] = c;
        }
    }
    const char* begin = buf;
    // std::from_chars takes no leading plus, so it is skipped here; the test below keeps "+-3"
    // from passing as -3.
    if (n > 0 && buf[0] == '+') {
        ++begin;
        if (n > 1 && buf[1] == '-') return std::nullopt;
    }
    double v = 0;
    const auto r = std::from_chars(begin, buf + n, v);
    // Requiring the whole buffer to be consumed rejects "12 cd"; isfinite rejects "inf" and "nan",
    // which from_chars accepts.
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string exact_text(double v) {
    if (v == 0 || !std::isfinite(v)) return "0";
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string number_text(double v, int significant) {
    if (v == 0 || !std::isfinite(v)) return "0";
    const int magnitude = static_cast<int>(std::floor(std::log10(std::abs(v))));
    // 1234.5 has magnitude 3, so 7 significant digits leave 3 decimals: "1234.500", trimmed below
    // to "1234.5".
    int decimals = significant - 1 - magnitude;
    if (decimals < 0) decimals = 0;
    if (decimals > 12) decimals = 12;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string s(buf, r.ptr);
    // Without a point the zeros belong to the integer part and must stay, as in "12000000".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -1e-13 rounds to zero at 12 decimals and would keep its sign.
    if (s == "-0") s = "0";
    return s;
}

}  // namespace station::ldt
