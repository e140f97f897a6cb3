/*
 * Reads a spectrum from delimited text, either a station's own CSV export or a plain two-column
 * table. parse_spectrum_table splits the text into lines and looks for the export's data header;
 * if it is found, station_export reads the information rows above it and the samples below,
 * otherwise each line is taken as a sample with its own separator. Both ways end in data_row,
 * which uses split_fields and number and stops the reading at the first bad row. Line and column
 * numbers travel along so that errors can point at the spot.
 */
#include "files/spectrum_table.h"

#include <cmath>

#include "common/number_text.h"
#include "common/text_excerpt.h"

namespace station::files {

namespace {

// The text is a view into the parsed input, which must outlive it.
struct line_view {
    std::string_view text;
    std::size_t number;  // 1-based
};

std::vector<line_view> split_lines(std::string_view s) {
    std::vector<line_view> out;
    std::size_t start = 0, number = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n') continue;
        out.push_back({s.substr(start, i - start), number++});
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) out.push_back({s.substr(start), number});
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

struct field {
    std::string text;
    std::size_t column;  // 1-based byte column of its start
};

// Fields of a line at `sep`; a field may be quoted with '"' (quotes doubled inside).
std::vector<field> split_fields(std::string_view line, char sep) {
    std::vector<field> out;
    std::size_t i = 0;
    while (true) {
        field f{{}, i + 1};
        // A tab is both a blank and a possible separator, so the skip stops at sep. With tabs
        // between columns, a line starting with a tab has an empty first field.
        std::size_t k = i;
        while (k < line.size() && blank(line[k]) && line[k] != sep) ++k;
        if (k < line.size() && line[k] == '"') {
            ++k;
            while (k < line.size()) {
                if (line[k] == '"') {
                    // A doubled quote stands for one quote in the text, so "a""b" reads as a"b; a
                    // single one closes the field. Whatever follows the closing quote up to the
                    // separator is dropped.
                    if (k + 1 < line.size() && line[k + 1] == '"') {
                        f.text.push_back('"');
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                f.text.push_back(line[k++]);
            }
            while (k < line.size() && line[k] != sep) ++k;
        } else {
            // The search starts at i rather than k, and trim then removes the blanks on both
            // sides.
            const std::size_t end = line.find(sep, i);
            const std::size_t stop = end == std::string_view::npos ? line.size() : end;
            f.text.assign(trim(line.substr(i, stop - i)));
            k = stop;
        }
        out.push_back(std::move(f));
        if (k >= line.size()) break;
        i = k + 1;  // past the separator
        // A separator at the very end means one more, empty field: "380;" gives "380" and an empty
        // field at column 5.
        if (i == line.size()) {
            out.push_back(field{{}, i + 1});
            break;
        }
    }
    return out;
}

result<double> number(const field& f, std::size_t line, const char* what, bool decimal_comma) {
    const std::string_view t = trim(f.text);
    std::optional<double> v;
    // When ',' separates the columns, a comma inside a field can only come from quotes, as in
    // "380,5". It is not tried as a number, and the error carries a hint instead.
    if (decimal_comma || t.find(',') == std::string_view::npos) v = parse_real(t);
    if (!v) {
        std::string hint;
        if (!decimal_comma && t.find(',') != std::string_view::npos) hint = " (use a decimal point with ',' between columns)";
        return error{std::string(what) + " " + quoted_excerpt(t) + " is not a number" + hint, line, f.column};
    }
    // Infinities and NaN stop here, since seve_file refuses to write them.
    if (!std::isfinite(*v)) return error{std::string(what) + " " + quoted_excerpt(t) + " is not a finite number", line, f.column};
    return *v;
}

status data_row(spectrum_table& out, const line_view& l, char sep, bool decimal_comma) {
    const auto fields = split_fields(l.text, sep);
    // Too many columns are reported at the third field, which is column 7 in "380;1;2"; column 0
    // stands where there is no field to point at.
    if (fields.size() != 2)
        return error{fields.size() < 2 ? "expected two columns" : "more than two columns", l.number,
                     fields.size() > 2 ? fields[2].column : 0};
    auto w = number(fields[0], l.number, "wavelength", decimal_comma);
    if (!w) return w.err();
    auto v = number(fields[1], l.number, "value", decimal_comma);
    if (!v) return v.err();
    // Both numbers are parsed before either is stored, so the two arrays keep equal length.
    out.wavelengths.push_back(*w);
    out.values.push_back(*v);
    return ok_status();
}

// header_index must be a valid index into lines, as the error for missing samples reads the
// header's line number.
result<spectrum_table> station_export(const std::vector<line_view>& lines, std::size_t header_index) {
    spectrum_table out;
    out.station_export = true;
    for (std::size_t i = 0; i < header_index; ++i) {
        const auto& l = lines[i];
        if (trim(l.text).empty()) continue;
        const auto fields = split_fields(l.text, ';');
        if (fields.size() == 2 && fields[0].text.empty() && fields[1].text.empty()) continue;  // the ";" record
        if (fields.size() != 2)
            return error{"an information row holds a label and a value separated by ';'", l.number, 0};
        // The value is kept as text whatever it looks like, so "40000" and "True" come back as
        // strings and not as a number or truth value.
        out.info.push_back(info_row{fields[0].text, fields[1].text});
    }
    for (std::size_t i = header_index + 1; i < lines.size(); ++i) {
        if (trim(lines[i].text).empty()) continue;
        if (auto s = data_row(out, lines[i], ';', true); !s) return s.err();
    }
    if (out.wavelengths.empty()) return error{"no data rows after the header", lines[header_index].number, 0};
    return out;
}

}  // namespace

result<spectrum_table> parse_spectrum_table(std::string_view text) {
    // Some programs put a UTF-8 byte-order mark in front; left in place it would become part of
    // the first field and keep a number there from being read.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto lines = split_lines(text);
    // The header is sought in all lines before anything is read as a plain table, because
    // information rows may precede it.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (trim(lines[i].text) == csv_data_header) return station_export(lines, i);

    spectrum_table out;
    bool first = true;
    for (const auto& l : lines) {
        const std::string_view t = trim(l.text);
        if (t.empty()) continue;
        // The order matters: in "380,5;0,1" the ';' wins and the commas are decimal, while
        // "380.5,0.1" falls through to ','. The choice is made anew for each line.
        const char sep = t.find(';') != std::string_view::npos    ? ';'
                         : t.find('\t') != std::string_view::npos ? '\t'
                         : t.find(',') != std::string_view::npos  ? ','
                                                                  : 0;
        // Only the first line that is not blank can be a header, and it may even lack a separator,
        // such as a title.
        const bool header = first;
        first = false;
        if (sep == 0) {
            if (header) continue;
            return error{"expected two columns separated by ',', ';' or a tab, found " + quoted_excerpt(t), l.number, 1};
        }
        if (header) {
            // A header line is one whose first field is not a number.
            const auto fields = split_fields(l.text, sep);
            // The first field alone decides: "nm;value" is skipped, whereas "380;abc" counts as
            // data and is reported as an error.
            if (!parse_real(trim(fields[0].text))) continue;
        }
        // The last argument allows decimal commas unless the comma already separates the columns.
        if (auto s = data_row(out, l, sep, sep != ','); !s) return s.err();
    }
    if (out.wavelengths.empty()) return error{"no data rows"};
    return out;
}

}  // namespace station::files
