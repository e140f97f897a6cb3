#include "common/literal.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "common/number_text.h"

namespace station {

// ---------------------------------------------------------------- equality

bool literal_value::operator==(const literal_value& other) const {
    if (data.index() != other.data.index()) return false;
    if (is_real()) {
        const double a = real();
        const double b = other.real();
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    return data == other.data;
}

// ---------------------------------------------------------------- UTF-8

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (0 when malformed) and the code point.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t j) { return static_cast<unsigned char>(s[j]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t min;
    if ((c & 0xe0) == 0xc0) {
        n = 2;
        cp = c & 0x1f;
        min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3;
        cp = c & 0x0f;
        min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

struct cp_range {
    char32_t first;
    char32_t last;
};
#include "common/literal_unprintable.inc"

// Whether the notation writes the code point as it is (else as \x, \u or \U escape). The table is
// that of the Unicode version the notation's writers of this generation use, so even unassigned
// code points come out the same.
bool printable(char32_t cp) {
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
    const auto* end = std::end(unprintable_ranges);
    const auto* it = std::lower_bound(std::begin(unprintable_ranges), end, cp,
                                      [](const cp_range& r, char32_t c) { return r.last < c; });
    return it == end || cp < it->first;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += hex_digits[v >> (4 * i) & 0xf];
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_utf8(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// ---------------------------------------------------------------- writing

result<std::string> literal_text(std::string_view s) {
    if (!is_valid_utf8(s)) return error{"text is not valid UTF-8"};
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(s.size() + 2);
    out += quote;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = decode_utf8(s, i, cp);
        if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (printable(cp)) {
            out.append(s.substr(i, n));
        } else if (cp < 0x100) {
            out += "\\x";
            append_hex(out, cp, 2);
        } else if (cp < 0x10000) {
            out += "\\u";
            append_hex(out, cp, 4);
        } else {
            out += "\\U";
            append_hex(out, cp, 8);
        }
        i += n;
    }
    out += quote;
    return out;
}

result<std::string> literal_real_checked(double v) {
    if (!std::isfinite(v)) return error{"real number " + literal_real(v) + " has no literal"};
    return literal_real(v);
}

result<std::string> literal_real_list(const std::vector<double>& values) {
    std::string out;
    out.reserve(values.size() * 20 + 2);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i]))
            return error{"value " + std::to_string(i + 1) + " (" + literal_real(values[i]) + ") is not a finite number"};
        if (i) out += ", ";
        out += literal_real(values[i]);
    }
    out += ']';
    return out;
}

namespace {

status write_value(const literal_value& v, std::string& out, std::size_t depth, const literal_limits& limits) {
    switch (v.data.index()) {
        case 0: {
            if (depth >= limits.max_depth) return error{"lists nested deeper than " + std::to_string(limits.max_depth)};
            out += '[';
            bool first = true;
            for (const auto& item : v.list()) {
                if (!first) out += ", ";
                first = false;
                auto s = write_value(item, out, depth + 1, limits);
                if (!s) return s;
            }
            out += ']';
            return ok_status();
        }
        case 1: {
            auto t = literal_text(v.text());
            if (!t) return t.err();
            out += *t;
            return ok_status();
        }
        case 2:
            out += v.truth() ? "True" : "False";
            return ok_status();
        case 3:
            out += std::to_string(v.whole());
            return ok_status();
        default: {
            auto r = literal_real_checked(v.real());
            if (!r) return r.err();
            out += *r;
            return ok_status();
        }
    }
}

}  // namespace

result<std::string> write_literal(const literal_value& v, const literal_limits& limits) {
    std::string out;
    auto s = write_value(v, out, 0, limits);
    if (!s) return s.err();
    return out;
}

// ---------------------------------------------------------------- parsing

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double parse_double_token(std::string_view tok) {
    double v = 0.0;
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (r.ec == std::errc()) return v;
    // Overflow and underflow: the rounded infinity or zero, as the source notation reads them.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string s(tok);
    return c_locale ? ::strtod_l(s.c_str(), nullptr, c_locale) : std::strtod(s.c_str(), nullptr);
}

class parser {
public:
    parser(std::string_view s, const literal_limits& limits) : s_(s), limits_(limits) {}

    result<literal_value> run() {
        if (s_.size() > limits_.max_bytes)
            return error{"literal larger than " + std::to_string(limits_.max_bytes) + " bytes"};
        if (s_.find('\0') != std::string_view::npos) return fail_at(s_.find('\0'), "null byte in literal");
        skip_ws();
        literal_value v;
        if (!value(v, 0)) return err_;
        skip_ws();
        if (pos_ != s_.size()) return fail("unexpected text after the literal");
        return v;
    }

    // '[' number (ws+ number)* ']' with optional whitespace inside the brackets.
    result<literal_value> run_blank_array() {
        if (s_.size() > limits_.max_bytes)
            return error{"literal larger than " + std::to_string(limits_.max_bytes) + " bytes"};
        skip_ws();
        if (!take('[')) return fail("'[' expected");
        literal_list items;
        skip_ws();
        while (!at(']')) {
            if (pos_ >= s_.size()) return fail("']' expected");
            if (++items_ > limits_.max_items) return fail("too many items");
            literal_value v;
            if (is_ident(s_[pos_]) && !is_digit(s_[pos_])) {
                if (!word(v)) return err_;
                if (!v.is_real()) return fail_at(pos_ - 1, "number expected");
            } else if (!number(v)) {
                return err_;
            }
            items.push_back(std::move(v));
            const std::size_t before = pos_;
            skip_ws();
            if (pos_ == before && !at(']')) return fail("blank or ']' expected");
        }
        ++pos_;
        skip_ws();
        if (pos_ != s_.size()) return fail("unexpected text after the array");
        return literal_value(std::move(items));
    }

private:
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    void skip_ws() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
                ++pos_;
            else
                break;
        }
    }

    error fail_at(std::size_t at, const std::string& msg) {
        std::size_t line = 1;
        std::size_t col = 1;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        err_ = error{msg, line, col};
        return err_;
    }
    error fail(const std::string& msg) { return fail_at(pos_, msg); }
    bool failed(const std::string& msg) {
        fail(msg);
        return false;
    }

    bool value(literal_value& out, std::size_t depth) {
        if (++items_ > limits_.max_items) return failed("too many items");
        if (pos_ >= s_.size()) return failed("value expected");
        const char c = s_[pos_];
        if (c == '[') return sequence(out, depth, ']');
        if (c == '(') return sequence(out, depth, ')');
        if (c == '\'' || c == '"') return texts(out);
        if (c == '-' || c == '+' || c == '.' || is_digit(c)) return number(out);
        if (is_ident(c)) return word(out);
        if (c == ']' || c == ')' || c == ',') return failed("value expected");
        if (c == '{') return failed("only lists, tuples, texts, numbers, True and False are accepted");
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) return failed(std::string("unexpected character '") + c + "'");
        std::string code = "unexpected byte 0x";
        append_hex(code, u, 2);
        return failed(code);
    }

    // A list, or a tuple read as a list; "(x)" without a comma is x itself.
    bool sequence(literal_value& out, std::size_t depth, char close) {
        if (depth >= limits_.max_depth)
            return failed("lists nested deeper than " + std::to_string(limits_.max_depth));
        ++pos_;
        literal_list items;
        bool comma = false;
        skip_ws();
        while (!at(close)) {
            if (pos_ >= s_.size()) return failed(std::string("'") + close + "' expected");
            literal_value v;
            if (!value(v, depth + 1)) return false;
            items.push_back(std::move(v));
            skip_ws();
            if (take(',')) {
                comma = true;
                skip_ws();
            } else if (!at(close)) {
                return failed(std::string("',' or '") + close + "' expected");
            }
        }
        ++pos_;
        if (close == ')' && items.size() == 1 && !comma) {
            literal_value inner = std::move(items.front());
            out = std::move(inner);
        } else {
            out = literal_value(std::move(items));
        }
        return true;
    }

    bool word(literal_value& out) {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && is_ident(s_[pos_])) ++pos_;
        const std::string_view w = s_.substr(start, pos_ - start);
        if (w == "True") {
            out = literal_value(true);
        } else if (w == "False") {
            out = literal_value(false);
        } else if (w == "inf") {
            out = literal_value(std::numeric_limits<double>::infinity());
        } else if (w == "nan") {
            out = literal_value(std::numeric_limits<double>::quiet_NaN());
        } else {
            // Texts with a prefix (r'', b'', u'') are refused along with names such as None.
            pos_ = start;
            return failed("unknown name '" + std::string(w.substr(0, 40)) + "'");
        }
        return true;
    }

    // Decimal whole numbers and reals with one optional sign (whitespace may follow the sign).
    bool number(literal_value& out) {
        bool negative = false;
        if (at('-') || at('+')) {
            negative = s_[pos_] == '-';
            ++pos_;
            skip_ws();
            if (pos_ < s_.size() && (s_[pos_] == 'i' || s_[pos_] == 'n')) {
                const std::size_t at_word = pos_;
                if (!word(out) || !out.is_real()) {
                    pos_ = at_word;
                    return failed("number expected after sign");
                }
                if (negative) out = literal_value(-out.real());
                return true;
            }
        }
        const std::size_t start = pos_;
        std::size_t int_digits = 0;
        while (pos_ < s_.size() && is_digit(s_[pos_])) {
            ++pos_;
            ++int_digits;
        }
        bool real = false;
        std::size_t frac_digits = 0;
        if (at('.')) {
            real = true;
            ++pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_])) {
                ++pos_;
                ++frac_digits;
            }
        }
        if (int_digits == 0 && frac_digits == 0) {
            pos_ = start;
            return failed("number expected");
        }
        if (at('e') || at('E')) {
            const std::size_t e = pos_;
            ++pos_;
            if (at('+') || at('-')) ++pos_;
            std::size_t exp_digits = 0;
            while (pos_ < s_.size() && is_digit(s_[pos_])) {
                ++pos_;
                ++exp_digits;
            }
            if (exp_digits == 0) {
                pos_ = e;
                return failed("digits expected in exponent");
            }
            real = true;
        }
        if (pos_ < s_.size() && (is_ident(s_[pos_]) || s_[pos_] == '.'))
            return failed("malformed number");
        const std::string_view tok = s_.substr(start, pos_ - start);
        if (real) {
            const double v = parse_double_token(tok);
            out = literal_value(negative ? -v : v);
            return true;
        }
        if (tok.size() > 1 && tok[0] == '0' && tok.find_first_not_of('0') != std::string_view::npos) {
            pos_ = start;
            return failed("leading zeros in a whole number");
        }
        // Parse with the sign so that the most negative value fits.
        std::string digits = negative ? "-" : "";
        digits += tok;
        std::int64_t v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
            pos_ = start;
            return failed("whole number out of the 64-bit range");
        }
        out = literal_value(v);
        return true;
    }

    // One or more adjacent text literals, joined.
    bool texts(literal_value& out) {
        std::string joined;
        do {
            if (!text(joined)) return false;
            const std::size_t after = pos_;
            skip_ws();
            if (!at('\'') && !at('"')) {
                pos_ = after;
                break;
            }
        } while (true);
        out = literal_value(std::move(joined));
        return true;
    }

    // One text literal, in single or triple quotes (the writer uses single ones only).
    bool text(std::string& out) {
        const char quote = s_[pos_++];
        const bool triple = pos_ + 1 < s_.size() && s_[pos_] == quote && s_[pos_ + 1] == quote;
        if (triple) pos_ += 2;
        while (true) {
            if (pos_ >= s_.size()) return failed("unterminated text");
            const char c = s_[pos_];
            if (c == quote) {
                if (!triple) {
                    ++pos_;
                    return true;
                }
                if (pos_ + 2 < s_.size() && s_[pos_ + 1] == quote && s_[pos_ + 2] == quote) {
                    pos_ += 3;
                    return true;
                }
            }
            if (c == '\n' || c == '\r') {
                if (!triple) return failed("line end inside a text");
                // Line ends in the source read as one line feed.
                out += '\n';
                pos_ += c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n' ? 2 : 1;
                continue;
            }
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x80) {
                    out += c;
                    ++pos_;
                    continue;
                }
                char32_t cp;
                const std::size_t n = decode_utf8(s_, pos_, cp);
                if (n == 0) return failed("text is not valid UTF-8");
                out.append(s_.substr(pos_, n));
                pos_ += n;
                continue;
            }
            if (pos_ + 1 >= s_.size()) return failed("unterminated text");
            const char e = s_[pos_ + 1];
            pos_ += 2;
            switch (e) {
                case '\n': break;  // line continuation
                case '\r':
                    if (at('\n')) ++pos_;
                    break;
                case '\\': out += '\\'; break;
                case '\'': out += '\''; break;
                case '"': out += '"'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                case 'x':
                    if (!hex_escape(out, 2)) return false;
                    break;
                case 'u':
                    if (!hex_escape(out, 4)) return false;
                    break;
                case 'U':
                    if (!hex_escape(out, 8)) return false;
                    break;
                case 'N':
                    pos_ -= 2;
                    return failed("named character escapes are not accepted");
                default:
                    if (e >= '0' && e <= '7') {
                        char32_t v = static_cast<char32_t>(e - '0');
                        for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
                            v = v * 8 + static_cast<char32_t>(s_[pos_++] - '0');
                        append_utf8(out, v);
                    } else {
                        // Unknown escapes keep their backslash.
                        out += '\\';
                        pos_ -= 1;
                    }
            }
        }
    }

    bool hex_escape(std::string& out, int digits) {
        const std::size_t start = pos_ - 2;
        char32_t v = 0;
        for (int k = 0; k < digits; ++k) {
            const int h = pos_ < s_.size() ? hex_value(s_[pos_]) : -1;
            if (h < 0) {
                pos_ = start;
                return failed("truncated \\" + std::string(1, s_[start + 1]) + " escape");
            }
            v = v * 16 + static_cast<char32_t>(h);
            ++pos_;
        }
        if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) {
            pos_ = start;
            return failed("escape is not a Unicode scalar value");
        }
        append_utf8(out, v);
        return true;
    }

    std::string_view s_;
    literal_limits limits_;
    std::size_t pos_ = 0;
    std::size_t items_ = 0;
    error err_;
};

}  // namespace

result<literal_value> parse_literal(std::string_view text, const literal_limits& limits) {
    return parser(text, limits).run();
}

result<literal_value> parse_blank_array(std::string_view text, const literal_limits& limits) {
    return parser(text, limits).run_blank_array();
}

}  // namespace station
