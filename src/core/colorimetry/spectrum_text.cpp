/*
 * Splits the text into lines and each line into two cells, and collects the numbers as rows. The
 * separator is chosen anew for each line, and to_number decides whether a cell counts as a number.
 * The first line with content may fail as a header and is then skipped; a later failure ends the
 * parse with an error, so no partial spectrum is returned.
 */
#include "colorimetry/spectrum_text.h"

#include <charconv>
#include <string>

namespace station::colorimetry {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool to_number(std::string_view s, double& out) {
    s = trim(s);
    if (s.empty()) return false;
    // std::from_chars does not accept a leading plus sign, so it is removed here.
    if (s.front() == '+') s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole cell must be consumed: "0,5" stops at the comma after the 0 and is refused rather
    // than read as 0.
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

result<spectrum> parse_two_column_spectrum(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    spectrum rows;
    std::size_t line_no = 0;
    bool first_content = true;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line).empty()) continue;
        // The separator: ';' or ',' or a tab, whichever the line has (one of them only).
        const std::size_t semi = line.find(';'), comma = line.find(','), tab = line.find('\t');
        char sep = 0;
        if (semi != std::string_view::npos)
            sep = ';';
        else if (comma != std::string_view::npos)
            sep = ',';
        else if (tab != std::string_view::npos)
            sep = '\t';
        // The flag is cleared before the line is judged, so one line at most can pass as a header.
        // Blank lines before it do not use it up.
        const bool header = first_content;
        first_content = false;
        if (sep == 0) {
            if (header) continue;
            return error{"expected two columns separated by ',', ';' or a tab", line_no};
        }
        const std::size_t at = line.find(sep);
        const std::string_view a = line.substr(0, at), b = line.substr(at + 1);
        double w = 0, v = 0;
        if (!to_number(a, w)) {
            if (header) continue;
            return error{"wavelength '" + std::string(trim(a)) + "' is not a number", line_no};
        }
        if (b.find(sep) != std::string_view::npos || (sep != ';' && b.find(';') != std::string_view::npos))
            return error{"more than two columns", line_no};
        if (!to_number(b, v)) {
            const std::string cell(trim(b));
            // The semicolon is looked for first, so "380;0,5" splits into 380 and "0,5", and the
            // decimal comma can be named as the cause.
            if (sep == ';' && cell.find(',') != std::string::npos)
                return error{"value '" + cell + "' is not a number (use a decimal point)", line_no};
            return error{"value '" + cell + "' is not a number", line_no};
        }
        rows.push_back({w, v});
    }
    if (rows.empty()) return error{"no data rows"};
    return rows;
}

}  // namespace station::colorimetry
