#include "common/text_excerpt.h"

#include <vector>

namespace station {

namespace {

// Length of the valid UTF-8 sequence at s[i] (0 when it is not one).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
        return 0;
    // C1 control characters (U+0080-U+009F) are escaped too.
    if (c == 0xC2 && d < 0xA0) return 0;
    return n;
}

void hex(std::string& out, unsigned char c) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

// The characters of `s`, each already in its escaped form.
std::vector<std::string> pieces(std::string_view s, std::size_t limit) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < limit) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::string p;
        if (c == '\n') p = "\\n";
        else if (c == '\r') p = "\\r";
        else if (c == '\t') p = "\\t";
        else if (c == '\\') p = "\\\\";
        else if (c < 0x20 || c == 0x7f) hex(p, c);
        else if (const std::size_t n = utf8_length(s, i); n > 0) {
            p.assign(s.substr(i, n));
            i += n;
            out.push_back(std::move(p));
            continue;
        } else {
            hex(p, c);
        }
        ++i;
        out.push_back(std::move(p));
    }
    return out;
}

std::size_t chars_in(std::string_view s) {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        const std::size_t k = utf8_length(s, i);
        i += k ? k : 1;
        ++n;
    }
    return n;
}

}  // namespace

std::string escaped_excerpt(std::string_view text, std::size_t max_chars) {
    const auto p = pieces(text, max_chars + 1);
    std::string out;
    const bool cut = p.size() > max_chars;
    for (std::size_t i = 0; i < p.size() && i < max_chars; ++i) out += p[i];
    if (cut) out += "...";
    return out;
}

std::string quoted_excerpt(std::string_view text, std::size_t max_chars) {
    return "'" + escaped_excerpt(text, max_chars) + "'";
}

std::string one_line_message(std::string_view text, std::size_t max_chars) {
    const std::size_t total = text.size() <= 4 * max_chars ? chars_in(text) : max_chars + 1;
    if (total <= max_chars) return escaped_excerpt(text, max_chars);
    // Start and end: the end of a message often holds the reason.
    const std::size_t head_chars = max_chars * 2 / 3, tail_bytes = max_chars / 3;
    std::string out = escaped_excerpt(text, head_chars);
    if (out.size() >= 3 && out.compare(out.size() - 3, 3, "...") == 0) out.resize(out.size() - 3);
    std::size_t from = text.size() > tail_bytes ? text.size() - tail_bytes : 0;
    // Start the tail on a character boundary.
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    out += " ... ";
    for (const auto& p : pieces(text.substr(from), tail_bytes)) out += p;
    return out;
}

}  // namespace station
