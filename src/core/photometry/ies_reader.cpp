/*
 * Turns the bytes of an IES photometric file into an ies_file, or into one error. The part up to
 * the TILT line is cut into lines and searched for bracketed keywords; from the line after it,
 * token_reader hands out tokens and data_reader turns them into checked numbers, so wrapping in
 * the data does not matter. The token position is shared state: fields must be read in file order,
 * because each read moves it on. Helpers report a fault by throwing through fail(), and parse()
 * turns that into the result's error. The candela table is scaled and, if need be, sorted before
 * the rest of the file is searched for surplus values.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <string>

#include "common/file_io.h"
#include "photometry/ies.h"
#include "photometry/ies_text.h"

namespace station::ies {

namespace {

// Internal unwinding to the parse() boundary, where it becomes the result's error.
struct parse_failure {
    error e;
};

[[noreturn]] void fail(std::string message, std::size_t line) {
    throw parse_failure{error{std::move(message), line, 0}};
}

// A view into the file's bytes, not a copy: it is valid only while the bytes given to parse()
// live. Whatever goes into the result is converted to std::string first.
struct text_line {
    std::string_view text;
    std::size_t number;     // 1-based
    std::size_t next_offset; // offset of the following line in the file
};

// The line starting at `pos` (CR LF, LF or CR end it); `pos` and `number` move past it.
text_line next_line(std::string_view s, std::size_t& pos, std::size_t& number) {
    const std::size_t start = pos;
    std::size_t i = start;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n') ++i;
    const std::string_view text = s.substr(start, i - start);
    // In "A\r\nB" from position 0 the text is "A", CR LF counts as one line end and `pos` becomes
    // 3. On a last line without a line end `pos` becomes s.size(), which is what stops the
    // callers' loops.
    if (i < s.size()) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        ++i;
    }
    pos = i;
    return {text, number++, i};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

std::string upper(std::string_view t) {
    std::string s(t);
    // The cast matters: std::toupper is undefined for negative values, which bytes from 0x80 up
    // have where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Only `t` is folded to upper case, so `prefix` must be given in capitals or it never matches.
bool starts_with_ci(std::string_view t, std::string_view prefix) {
    if (t.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(t[i])) != prefix[i]) return false;
    return true;
}

// "TILT=..." (blanks allowed around the '=').
bool is_tilt_line(std::string_view t) {
    // The '=' is required as well, so a header line of free text that merely begins with "tilt"
    // does not end the header.
    if (!starts_with_ci(t, "TILT")) return false;
    t = trim(t.substr(4));
    return !t.empty() && t.front() == '=';
}

// Strict check, since its answer decides how the whole text is decoded. Lead bytes 0xC0 and 0xC1
// could only start overlong forms, and those above 0xF4 would lie beyond U+10FFFF, so both are
// refused.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        // i + n is the index of the sequence's last byte; a sequence cut off by the end of the
        // text is refused before its bytes are read.
        if (n > 0 && i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // Overlong three/four-byte forms and surrogates.
        if (n == 2) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0)) return false;
        } else if (n == 3) {
            // The second byte settles the range of a four-byte form: after 0xF0 a value below 0x90
            // is overlong, after 0xF4 one from 0x90 up exceeds U+10FFFF.
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90)) return false;
        }
        i += n + 1;
    }
    return true;
}

// Writes one to three bytes, enough for codes up to U+FFFF; there is no four-byte branch, so
// larger codes must not be passed. For example 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Text that is not UTF-8 is taken as Windows-1252 (Latin-1 with the 0x80-0x9F printables).
std::string to_utf8(std::string_view s) {
    // The choice is made for each text passed in, not for the file: one invalid byte makes this
    // whole text Windows-1252, while other lines may still count as UTF-8. A lone byte 0xB0, for
    // instance, comes out as C2 B0.
    if (valid_utf8(s)) return std::string(s);
    static constexpr unsigned cp1252[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        append_utf8(out, c >= 0x80 && c < 0xA0 ? cp1252[c - 0x80] : c);
    }
    return out;
}

// The number at the start of a text with a unit glued on ("230.0_V", "0.35 A"); nullopt if none.
std::optional<double> leading_number(std::string_view t) {
    t = trim(t);
    // First takes the longest run of characters that can occur in a number, then shortens it from
    // the right until it parses. "230.0_V" stops at the underscore and tries "230.0"; a run such
    // as "5E" can lose its last letter and be tried again as "5". The limit of 40 characters
    // bounds the number of attempts.
    std::size_t n = 0;
    while (n < t.size() && n < 40 && (std::isdigit(static_cast<unsigned char>(t[n])) || t[n] == '.' ||
                            t[n] == ',' || t[n] == '-' || t[n] == '+' || t[n] == 'e' || t[n] == 'E'))
        ++n;
    for (; n > 0; --n)
        if (auto v = parse_field_number(t.substr(0, n), true)) return v;
    return std::nullopt;
}

// Values of a colour row: blank, tab or comma separated numbers.
std::vector<double> number_row(std::string_view value, std::size_t line, const char* what) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && (is_blank(value[i]) || value[i] == ',')) ++i;
        const std::size_t start = i;
        while (i < value.size() && !is_blank(value[i]) && value[i] != ',') ++i;
        // Reached with nothing collected only when separators ran to the end of the value, so
        // trailing blanks or commas add no entry. An empty value gives an empty row.
        if (start == i) break;
        const auto tok = value.substr(start, i - start);
        const auto v = parse_number(tok);
        if (!v) fail(std::string(what) + ": not a number: \"" + to_utf8(tok.substr(0, 40)) + "\"", line);
        out.push_back(*v);
    }
    return out;
}

// Tokens of the numeric part: separated by blanks, tabs, commas and line breaks.
class token_reader {
public:
    // `line` must be the number of the line that holds `pos`, because all later line numbers are
    // counted from it.
    token_reader(std::string_view s, std::size_t pos, std::size_t line)
        : s_(s), pos_(pos), line_(line), first_line_(line) {}

    bool next(std::string_view& tok, std::size_t& line) {
        skip();
        if (pos_ >= s_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !separator(s_[pos_])) ++pos_;
        tok = s_.substr(start, pos_ - start);
        line = line_;
        // Remembered so that a file that ends too early is reported at its last value and not at
        // the blank lines after it.
        last_token_line_ = line_;
        return true;
    }

    // Every token takes at least one character and one separator.
    std::size_t most_tokens_left() const { return (s_.size() - std::min(pos_, s_.size()) + 1) / 2; }
    // Where the data ran out: the line of the last token (the first data line when there was none).
    std::size_t end_line() const { return last_token_line_ ? last_token_line_ : first_line_; }

private:
    static bool separator(char c) {
        return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n' || c == '\f' || c == '\v' ||
               c == '\x1a';
    }
    void skip() {
        while (pos_ < s_.size() && separator(s_[pos_])) {
            // CR LF must raise the line number once only: the LF is stepped over here, so the
            // branch below does not see it.
            if (s_[pos_] == '\r') {
                ++line_;
                if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
            } else if (s_[pos_] == '\n') {
                ++line_;
            }
            ++pos_;
        }
    }

    std::string_view s_;
    std::size_t pos_;
    std::size_t line_;
    std::size_t first_line_;
    std::size_t last_token_line_ = 0;
};

class data_reader {
public:
    // Keeps its own copy of the reader, so a token_reader used elsewhere would not move along with
    // it; tokens() gives access to the one that does.
    explicit data_reader(token_reader t) : t_(t) {}

    double number(const std::string& what, std::size_t* at = nullptr) {
        std::string_view tok;
        std::size_t line = 0;
        if (!t_.next(tok, line)) fail("file ends before the " + what, t_.end_line());
        const auto v = parse_number(tok);
        if (!v) fail(what + ": not a number: \"" + to_utf8(tok.substr(0, 40)) + "\"", line);
        if (at) *at = line;
        return *v;
    }

    long long whole(const std::string& what, long long lo, long long hi, std::size_t* at = nullptr) {
        std::size_t line = 0;
        const double v = number(what, &line);
        // A NaN fails here because it differs from itself, and an infinity fails the range test
        // below. Both tests have to come before the cast, which is undefined for values that do
        // not fit.
        if (v != std::floor(v)) fail(what + ": expected a whole number, found " + real_text(v), line);
        if (v < static_cast<double>(lo) || v > static_cast<double>(hi))
            fail(what + " " + real_text(v) + " lies outside " + std::to_string(lo) + " to " + std::to_string(hi), line);
        if (at) *at = line;
        return static_cast<long long>(v);
    }

    // Refuses counts that the rest of the file cannot hold, before anything is allocated for them.
    void need(unsigned long long values, const std::string& what, std::size_t line) {
        if (values > t_.most_tokens_left())
            fail(what + " need " + std::to_string(values) + " values; the rest of the file holds at most " +
                     std::to_string(t_.most_tokens_left()),
                 line);
    }

    // `what` is only turned into a message when a value fails; the loop allocates nothing else.
    std::vector<double> list(std::size_t n, const std::string& what, bool ascending,
                             std::size_t* first_line = nullptr) {
        std::vector<double> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::string_view tok;
            std::size_t line = 0;
            const auto which = [&] { return what + " (" + std::to_string(i + 1) + " of " + std::to_string(n) + ")"; };
            if (!t_.next(tok, line)) fail("file ends before the " + which(), t_.end_line());
            const auto v = parse_number(tok);
            if (!v) fail(which() + ": not a number: \"" + to_utf8(tok.substr(0, 40)) + "\"", line);
            // Set only when n is at least 1; with n = 0 the caller's variable keeps its old value.
            if (i == 0 && first_line) *first_line = line;
            // Equal neighbours are accepted; only a step downwards is an error.
            if (ascending && !out.empty() && *v < out.back())
                fail(what + " are not in ascending order (" + real_text(out.back()) + " then " + real_text(*v) + ")", line);
            out.push_back(*v);
        }
        return out;
    }

    // A reference on purpose: reading through it continues right behind the last number taken,
    // which is how the text after the candela table is found.
    token_reader& tokens() { return t_; }

private:
    token_reader t_;
};

format detect_format(std::string_view first, bool& has_format_line) {
    const std::string u = upper(trim(first));
    // Only a first line that begins with "IES" counts as a format line. Without one the file is
    // treated as 1986, and its first line is ordinary header text or already the TILT line.
    has_format_line = u.rfind("IES", 0) == 0;
    if (!has_format_line) return format::lm_63_1986;
    if (u.find("IESNA91") != std::string::npos || u.find("1991") != std::string::npos) return format::lm_63_1991;
    if (u.find("2019") != std::string::npos) return format::lm_63_2019;
    if (u.find("1995") != std::string::npos) return format::lm_63_1995;
    // Also the answer for any "IES..." line that names none of the years tested above, so an
    // unknown edition is read as 2002 and not refused.
    return format::lm_63_2002;
}

// A keyword value enclosed in double quotes is returned unquoted. A quoted value holding line
// breaks continues over the following lines (`extra_lines` tells how many were taken) up to a
// closing quote at the end of a line: at most 20 lines on, never past the TILT line. A value whose
// quotes do not form one field (a stray inch mark, text after the closing quote) is returned as
// written.
std::string keyword_value(std::string_view value, const std::vector<text_line>& lines, std::size_t index,
                          std::size_t& extra_lines) {
    // `index` is the line that `value` came from. With `"first` there and `second"` on the next
    // line, the result is the two words joined by a line feed and extra_lines is 1, which the
    // caller uses to skip the line already taken.
    extra_lines = 0;
    value = trim(value);
    if (value.empty() || value.front() != '"') return to_utf8(value);
    std::string field;
    std::string_view chunk = value.substr(1);
    std::size_t k = index;
    while (true) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (chunk[i] != '"') {
                field.push_back(chunk[i]);
                continue;
            }
            // A doubled quote stands for one quote character: `"12"" lamp"` gives `12" lamp`.
            if (i + 1 < chunk.size() && chunk[i + 1] == '"') {
                field.push_back('"');
                ++i;
                continue;
            }
            if (!trim(chunk.substr(i + 1)).empty()) break;  // not one quoted field
            extra_lines = k - index;
            return to_utf8(field);
        }
        // A cap keeps a header full of stray quotes linear to scan.
        if (k + 1 >= lines.size() || k - index >= 20 || is_tilt_line(trim(lines[k + 1].text))) break;
        ++k;
        ++extra_lines;
        field.push_back('\n');
        chunk = lines[k].text;
    }
    // No closing quote was found, so no further line counts as taken: the caller goes on with the
    // next line and reads any keywords in it as usual.
    extra_lines = 0;
    return to_utf8(value);
}

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// Runs once for each keyword row, before [MORE] rows are joined to it. Names are compared in
// capitals, and several only need to contain the text, so "_VOLTAGE" and "LAMP_VOLTAGE" both set
// the voltage and the later row wins.
void apply_keyword(ies_file& f, const keyword_row& row) {
    const std::string k = upper(row.keyword);
    lamp_info& info = f.info;
    if (k == "_X" || k == "_Y" || k == "_Z") {
        // A colour row is the one keyword whose content can make the whole file fail, as
        // number_row() refuses anything that is not a number.
        auto values = number_row(row.value, row.line, "colour row");
        (k == "_X" ? f.x_rows : k == "_Y" ? f.y_rows : f.z_rows).push_back(std::move(values));
    } else if (contains(k, "NUMBER_OF_PIXELS_C0Y0")) {
        // For these counts a value without a number leaves the field as it was; for voltage,
        // current and factor below it sets the default again.
        if (auto v = leading_number(row.value)) info.number_of_pixels = *v;
    } else if (contains(k, "NUMBER_OF_C")) {
        if (auto v = leading_number(row.value)) info.number_of_c_l = *v;
    } else if (contains(k, "NUMBER_OF_Y")) {
        if (auto v = leading_number(row.value)) info.number_of_c_y = *v;
    } else if (contains(k, "VOLTAGE")) {
        info.voltage = leading_number(row.value).value_or(0.0);
    } else if (contains(k, "CURRENT")) {
        info.current = leading_number(row.value).value_or(0.0);
    } else if (contains(k, "POWERFACTOR") || contains(k, "POWER_FACTOR") || k == "FACTOR") {
        info.factor = leading_number(row.value).value_or(1.0);
    } else if (k == "LUMINAIRE") {
        info.name = row.value;
    }
}

ies_file parse_or_throw(std::string_view bytes) {
    if (bytes.size() > max_file_bytes)
        fail("file of " + std::to_string(bytes.size()) + " bytes is larger than an IES file can be", 0);
    // The byte order mark has to go before the format is detected: with it in front, the first
    // line would not begin with "IES" and the file would pass for 1986. All offsets from here on
    // count from the shortened view.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (bytes.empty()) fail("empty file", 0);

    // Only the header is split into lines, and only its first max_header_bytes are kept: the
    // numeric part is read by tokens straight from the bytes.
    std::size_t pos = 0, number = 1;
    std::vector<text_line> lines;
    lines.push_back(next_line(bytes, pos, number));

    ies_file f;
    bool has_format_line = false;
    f.fmt = detect_format(lines[0].text, has_format_line);
    if (has_format_line) f.format_line = to_utf8(trim(lines[0].text));

    // The first line is kept whatever its length, but it counts towards the cap.
    std::size_t kept_bytes = lines[0].text.size();
    std::size_t first_dropped = 0;  // line number of the first header line not kept
    std::optional<text_line> tilt_found;
    if (!has_format_line && is_tilt_line(trim(lines[0].text))) {
        tilt_found = lines[0];
        // A file may begin directly with its TILT line. It is then no header line, and it is added
        // to `lines` further down like any other TILT line.
        lines.clear();
    }
    text_line last = lines.empty() ? *tilt_found : lines[0];
    while (!tilt_found && pos < bytes.size()) {
        const text_line l = next_line(bytes, pos, number);
        last = l;
        if (is_tilt_line(trim(l.text))) {
            tilt_found = l;
            break;
        }
        // Once one line is dropped, all later ones are too, even short ones, so the kept header is
        // an unbroken first part. The loop still runs on, because the TILT line has to be found
        // however long the header is.
        if (first_dropped == 0 && (kept_bytes + l.text.size() > max_header_bytes || lines.size() >= max_header_lines))
            first_dropped = l.number;
        if (first_dropped == 0) {
            lines.push_back(l);
            kept_bytes += l.text.size();
        }
    }
    if (!tilt_found) fail("no TILT= line: not an IES file", last.number);
    if (first_dropped != 0)
        f.warnings.push_back("header beyond " + std::to_string(max_header_bytes / 1024) +
                             " KiB of keyword text ignored (line " + std::to_string(first_dropped) + " on)");

    // Header: keyword rows (or the free text of 1986 files) up to the TILT line.
    for (std::size_t i = has_format_line ? 1 : 0; i < lines.size(); ++i) {
        const std::string_view t = trim(lines[i].text);
        if (t.empty() || t.front() != '[') continue;
        const std::size_t close = t.find(']');
        if (close == std::string_view::npos) continue;
        std::size_t extra = 0;
        keyword_row row{to_utf8(t.substr(1, close - 1)), keyword_value(t.substr(close + 1), lines, i, extra),
                        lines[i].number};
        // Skips the lines that a quoted value ran over, so that they are not searched for keywords
        // of their own.
        i += extra;
        if (upper(row.keyword) == "MORE") {
            // A [MORE] row with no keyword before it is left out of `keywords`; its text still
            // appears in `header_rows`.
            if (!f.keywords.empty()) {
                keyword_row& prev = f.keywords.back();
                prev.value += (prev.value.empty() ? "" : " ") + row.value;
                // apply_keyword() saw only the first row of the name, so the joined text is copied
                // again after each continuation.
                if (upper(prev.keyword) == "LUMINAIRE") f.info.name = prev.value;
            }
            continue;
        }
        // Must come before the push_back, which moves the strings out of `row`.
        apply_keyword(f, row);
        f.keywords.push_back(std::move(row));
    }
    // Added only after the keyword loop, so no quoted value can run into it; from here it serves
    // as the last header row.
    lines.push_back(*tilt_found);
    const std::size_t tilt_index = lines.size() - 1;

    // Refers to an element of `lines`, so nothing may be appended while it is in use.
    const text_line& tilt_line = lines[tilt_index];
    // The line passed is_tilt_line(), so both cuts are within range: "TILT = NONE" becomes "=
    // NONE" and then "NONE".
    std::string_view tilt = trim(trim(tilt_line.text).substr(4));
    tilt = trim(tilt.substr(1));  // past the '='
    const std::string tilt_upper = upper(tilt);
    if (tilt_upper == "NONE") f.tilt.kind = tilt_kind::none;
    else if (tilt_upper == "INCLUDE") f.tilt.kind = tilt_kind::include;
    else if (tilt.empty()) fail("TILT= without a value", tilt_line.number);
    else {
        f.tilt.kind = tilt_kind::file;
        f.tilt.file = to_utf8(tilt);
    }

    const std::size_t data_offset = tilt_line.next_offset;
    // Numbers start on the line after TILT=; whatever else stands on the TILT line itself belongs
    // to its value.
    data_reader d(token_reader(bytes, data_offset, tilt_line.number + 1));

    if (f.tilt.kind == tilt_kind::include) {
        f.tilt.lamp_to_luminaire_geometry = static_cast<int>(d.whole("lamp-to-luminaire geometry", 0, 3));
        std::size_t at = 0;
        const auto pairs = static_cast<std::size_t>(
            d.whole("number of tilt angles", 0, static_cast<long long>(max_angles), &at));
        // Both lists are checked together before the first is allocated. With 0 pairs nothing more
        // is read and both stay empty.
        d.need(2ull * pairs, "the tilt angles and factors", at);
        f.tilt.angles = d.list(pairs, "tilt angles", true);
        f.tilt.factors = d.list(pairs, "tilt factors", false);
    }

    constexpr long long int_max = std::numeric_limits<int>::max();
    f.number_of_lamps = static_cast<int>(d.whole("number of lamps", 0, int_max));
    f.lumens_per_lamp = d.number("lumens per lamp");
    f.multiplier = d.number("candela multiplier");
    std::size_t counts_line = 0;
    // The lower limit of 1 is relied on later: with no vertical angle, first_angle_line would stay
    // 0 and no header rows would be collected.
    const auto n_v = static_cast<std::size_t>(
        d.whole("number of vertical angles", 1, static_cast<long long>(max_angles), &counts_line));
    const auto n_h = static_cast<std::size_t>(
        d.whole("number of horizontal angles", 1, static_cast<long long>(max_angles)));
    std::size_t type_line = 0;
    const long long type = d.whole("photometric type", 1, 3, &type_line);
    // The range 1 to 3 checked above is exactly the set of enumerators, so the cast cannot give an
    // unnamed type.
    f.type = static_cast<photometric_type>(type);
    f.units_type = static_cast<int>(d.whole("units type", std::numeric_limits<int>::min(), int_max));
    f.width = d.number("luminous opening width");
    f.length = d.number("luminous opening length");
    f.height = d.number("luminous opening height");
    f.ballast_factor = d.number("ballast factor");
    f.future_use = d.number("future use field");
    f.input_watts = d.number("input watts");

    // Widened before multiplying, as 100000 x 100000 does not fit in 32 bits. For 37 x 4 angles
    // the sum is 148 + 37 + 4 = 189 values, which need() accepts only if at least 377 bytes
    // remain.
    const unsigned long long values = static_cast<unsigned long long>(n_v) * n_h + n_v + n_h;
    d.need(values, "the angle counts " + std::to_string(n_v) + " x " + std::to_string(n_h), counts_line);

    // Written as a negation so that a NaN, for which every comparison is false, is refused too. A
    // multiplier of 0 is allowed.
    if (!(f.multiplier >= 0)) fail("candela multiplier " + real_text(f.multiplier) + " is negative", counts_line);

    std::size_t first_angle_line = 0;
    f.gamma_angles = d.list(n_v, "vertical angles", true, &first_angle_line);
    // Not required to ascend, unlike the vertical angles: planes out of order are sorted after the
    // table is read.
    f.c_angles = d.list(n_h, "horizontal angles", false);
    // The table is kept once: candela_raw only when the values as written differ from candela.
    f.candela.reserve(n_h);
    bool keep_raw = f.multiplier != 1;
    if (keep_raw) f.candela_raw.reserve(n_h);
    std::size_t negatives = 0, first_negative_line = 0;
    for (std::size_t h = 0; h < n_h; ++h) {
        // The line where this angle's values begin; the messages about the row refer to it.
        std::size_t row_line = 0;
        std::vector<double> row =
            d.list(n_v, "candela values of horizontal angle " + real_text(f.c_angles[h]), false, &row_line);
        bool row_negative = false;
        for (double v : row) row_negative |= v < 0;
        // First negative value in a file with multiplier 1. The rows read so far are equal to what
        // was written, so copying them gives candela_raw its beginning; from now on both tables
        // grow together and keep the same number of rows.
        if (row_negative && !keep_raw) {
            // Up to here the values as written were the table itself.
            f.candela_raw.reserve(n_h);
            f.candela_raw = f.candela;
            keep_raw = true;
        }
        std::vector<double> out;
        if (keep_raw)
            out = row;
        else
            out = std::move(row);
        for (double& v : out) {
            if (v < 0) {
                if (negatives++ == 0) first_negative_line = row_line;
                v = 0;
            }
            v *= f.multiplier;
            // Finite inputs can still overflow: 1e300 times a multiplier of 1e10 is infinite and
            // ends the reading with an error.
            if (!std::isfinite(v))
                fail("candela values of horizontal angle " + real_text(f.c_angles[h]) + " times the multiplier " +
                         real_text(f.multiplier) + " are not finite numbers",
                     row_line);
        }
        if (keep_raw) f.candela_raw.push_back(std::move(row));
        f.candela.push_back(std::move(out));
    }
    if (negatives > 0)
        f.warnings.push_back(std::to_string(negatives) + " negative candela values read as 0 (first at line " +
                             std::to_string(first_negative_line) + ")");

    // The station's own 1991 files list the planes in the order they were assembled (0, 180, 90,
    // 270): the planes are sorted with their rows.
    if (!std::is_sorted(f.c_angles.begin(), f.c_angles.end())) {
        std::vector<std::size_t> order(n_h);
        for (std::size_t k = 0; k < n_h; ++k) order[k] = k;
        // Sorts indices and not the angles, so one order can be applied to several tables. Angles
        // 0, 180, 90, 270 give the order 0, 2, 1, 3. Being stable, it leaves planes with equal
        // angles in file order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return f.c_angles[a] < f.c_angles[b]; });
        // Built before anything is moved, because the warning shows the angles as the file lists
        // them, at most the first eight.
        std::string listed;
        for (std::size_t k = 0; k < n_h && k < 8; ++k) listed += (k ? " " : "") + real_text(f.c_angles[k]);
        if (n_h > 8) listed += " ...";
        const auto reorder = [&](auto& v) {
            // Leaves alone any table without one row per angle: candela_raw when it is empty, or
            // colour rows whose number differs from n_h.
            if (v.size() != n_h) return;
            std::remove_reference_t<decltype(v)> sorted;
            sorted.reserve(n_h);
            for (std::size_t k : order) sorted.push_back(std::move(v[k]));
            v = std::move(sorted);
        };
        reorder(f.c_angles);
        reorder(f.candela);
        reorder(f.candela_raw);
        reorder(f.x_rows);
        reorder(f.y_rows);
        reorder(f.z_rows);
        f.warnings.push_back("horizontal angles not in ascending order (" + listed +
                             "): the planes were sorted with their candela rows");
    }

    // What follows the table: numbers of a whole further row mean the counts do not match.
    std::string_view tok;
    std::size_t line = 0, numeric = 0, other = 0, first_numeric_line = 0, first_other_line = 0;
    while (d.tokens().next(tok, line)) {
        if (parse_number(tok)) {
            if (numeric++ == 0) first_numeric_line = line;
        } else if (other++ == 0) {
            first_other_line = line;
        }
    }
    // With 37 vertical angles, 36 surplus numbers give a warning and 37 give an error. With a
    // single vertical angle one surplus number is enough to fail.
    if (numeric >= n_v)
        fail(std::to_string(numeric) + " values after the candela table: the angle counts do not match the data",
             first_numeric_line);
    if (numeric > 0)
        f.warnings.push_back(std::to_string(numeric) + " values after the candela table ignored (line " +
                             std::to_string(first_numeric_line) + ")");
    if (other > 0)
        f.warnings.push_back("text after the candela table ignored (line " + std::to_string(first_other_line) + ")");

    // Header rows: the kept header lines, the TILT line and what follows it up to the angles.
    for (const text_line& l : lines) {
        if (l.number >= first_angle_line) break;
        f.header_rows.push_back(split_fields(to_utf8(l.text)));
    }
    std::size_t after = tilt_found->next_offset, after_number = tilt_found->number + 1;
    // Stops before the line that holds the first vertical angle, even if parameters share that
    // line. The limit bounds the rows when many blank lines lie between; a header filled to its
    // cap, plus the TILT line, still leaves room for 63 more.
    while (after < bytes.size() && after_number < first_angle_line && f.header_rows.size() < max_header_lines + 64) {
        const text_line l = next_line(bytes, after, after_number);
        f.header_rows.push_back(split_fields(to_utf8(l.text)));
    }

    lamp_info& info = f.info;
    const bool circle_name = f.fmt == format::lm_63_1991 || f.fmt == format::lm_63_2019;
    // Exact comparison, so an opening given as 0 x 0 x 0 counts as round as well. In the other
    // cases the default "rectangle" stays.
    if (f.height == 0 && f.width == f.length) info.shape = circle_name ? "circle" : "round";
    info.luminous_flux = f.lumens_per_lamp;
    info.x_dimension = f.width;
    info.y_dimension = f.length;
    info.z_dimension = f.height;
    // These two come from the parameter row; number_of_c_l and number_of_c_y hold what the
    // keywords claimed and are not compared with them.
    info.number_of_c = static_cast<double>(n_h);
    info.number_of_y = static_cast<double>(n_v);
    info.number_of_luminaires = f.number_of_lamps;
    info.candela_factor = f.multiplier;
    info.type_of_measurement = static_cast<double>(type);
    info.unit = f.units_type;
    info.power = f.input_watts;
    return f;
}

}  // namespace

std::string_view format_name(format f) {
    switch (f) {
        case format::lm_63_1986: return "LM-63-1986";
        case format::lm_63_1991: return "LM-63-1991";
        case format::lm_63_1995: return "LM-63-1995";
        case format::lm_63_2002: return "LM-63-2002";
        case format::lm_63_2019: return "LM-63-2019";
    }
    // Reached only for a value outside the enumeration, for example one made by a cast.
    return "LM-63";
}

std::string_view type_name(photometric_type t) {
    switch (t) {
        case photometric_type::a: return "A";
        case photometric_type::b: return "B";
        case photometric_type::c: return "C";
    }
    return "?";
}

std::vector<std::pair<std::string, lamp_info_value>> lamp_info_rows(const lamp_info& i) {
    // The labels, including their uneven colons, and their order are the ones listed at the
    // declaration in ies.h, so change both together.
    return {{"Name:", i.name},
            {"Shape:", i.shape},
            {"Luminous Flux:", i.luminous_flux},
            {"X dimension:", i.x_dimension},
            {"Y dimension:", i.y_dimension},
            {"Z dimension:", i.z_dimension},
            {"Number of C", i.number_of_c},
            {"Number of y:", i.number_of_y},
            {"Number o pixels:", i.number_of_pixels},
            {"Number o C_L:", i.number_of_c_l},
            {"Number o C_y:", i.number_of_c_y},
            {"Number of luminaires", i.number_of_luminaires},
            {"Candela factor", i.candela_factor},
            {"Type of measurement", i.type_of_measurement},
            {"Unit", i.unit},
            {"Power", i.power},
            {"Voltage", i.voltage},
            {"Current", i.current},
            {"factor", i.factor}};
}

result<ies_file> parse(std::string_view bytes) {
    try {
        return parse_or_throw(bytes);
    } catch (parse_failure& p) {
        return std::move(p.e);
    }
}

result<ies_file> read_file(const std::filesystem::path& path) {
    // Only the last extension counts: "a.ies.txt" is refused, and so is a file named just ".ies",
    // for which extension() is empty.
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".ies") return error{"not an .ies file: " + path.filename().string()};
    // The qualification is needed: a plain read_file would find this namespace's own function,
    // which hides the outer one.
    auto bytes = station::read_file(path, max_file_bytes);
    if (!bytes) return bytes.err();
    return parse(*bytes);
}

}  // namespace station::ies
