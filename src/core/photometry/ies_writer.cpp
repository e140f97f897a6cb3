/*
 * Builds the text of LM-63-2002 and LM-63-1991 files from measured half-planes and typed luminaire
 * fields, and writes it to disk. The 2002 builder analyses four lists, orders them by C, checks
 * the rows against one gamma count and emits two texts that share header and data block, one with
 * colour rows in between. The 1991 builder takes an already completed list and keeps its order.
 * The generate functions run a builder first and write only if it succeeds.
 */
#include "photometry/ies_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <optional>

#include "common/file_io.h"
#include "photometry/ies_text.h"

namespace station::ies {

namespace {

using row = std::vector<std::string>;

std::string whole_text(long long v) { return std::to_string(v); }

// A whole number as typed ("3", " 3 "); nullopt for anything else ("3.0", "three").
std::optional<long long> parse_whole(std::string_view t) {
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    std::size_t i = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
    // At most 15 digits, and nothing but digits after the sign, so std::stoll below can neither
    // overflow nor meet text it cannot read. A sign alone is refused.
    if (i >= t.size() || t.size() - i > 15) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
    return std::stoll(std::string(t));
}

// Unreadable text becomes the fallback instead of an error. A negative `decimals` leaves the value
// unrounded; with 2 decimals and the comma allowed, "0,254" becomes "0.25" and "60" becomes
// "60.0".
std::string field_real(const std::string& text, bool decimal_comma, int decimals, double fallback) {
    const auto v = parse_field_number(text, decimal_comma);
    if (!v) return real_text(fallback);
    return real_text(decimals >= 0 ? round_to(*v, decimals) : *v);
}

row rounded_row(const std::vector<double>& values, int decimals) {
    row r;
    r.reserve(values.size());
    for (double v : values) r.push_back(real_text(round_to(v, decimals)));
    return r;
}

// Must run before a row is formatted: round_to passes infinities and NaN through, so they would
// reach the file, and a row of the wrong length would shift every later value for a reader that
// counts numbers.
status check_values(const plane_group& g, std::size_t n_gamma, const char* what) {
    if (g.value.size() != n_gamma)
        return error{std::string(what) + " of C " + real_text(g.plane_c()) + " holds " +
                     std::to_string(g.value.size()) + " values for " + std::to_string(n_gamma) + " gamma angles"};
    for (double v : g.value)
        if (!std::isfinite(v)) return error{std::string(what) + " of C " + real_text(g.plane_c()) + " is not finite"};
    return ok_status();
}

// The rows from "TILT=NONE" to the last candela line.
std::vector<row> data_block(const luminaire_fields& f, const row& gamma, const row& c,
                            const std::vector<row>& candela) {
    const long long lamps = parse_whole(f.lamps_number).value_or(1);
    const std::string width = field_real(f.width, true, 2, 0.0);
    const std::string length = f.round_fixture ? width : field_real(f.lenght, true, 2, 0.0);
    const std::string height = f.round_fixture ? real_text(0.0) : field_real(f.height, true, 2, 0.0);
    std::vector<row> rows;
    rows.push_back({"TILT=NONE"});
    // The counts come from the rows passed in, so they match the angle lines below. The literal
    // "2" is the LM-63 unit code for metres, which fits the panel's dimensions.
    rows.push_back({whole_text(lamps), field_real(f.lamp_output, true, 1, 1.0), "1.0",
                    whole_text(static_cast<long long>(gamma.size())), whole_text(static_cast<long long>(c.size())),
                    "1", "2", width, length, height});
    rows.push_back({"1.0", "1.0", field_real(f.power, true, 1, 1.0)});
    rows.push_back(gamma);
    rows.push_back(c);
    rows.insert(rows.end(), candela.begin(), candela.end());
    return rows;
}

}  // namespace

result<ies_2002_texts> build_ies_IESNA_2002(const std::vector<header_row>& info,
                                            const luminaire_fields& fields,
                                            const analysis_list& intensity, const analysis_list& x,
                                            const analysis_list& y, const analysis_list& z) {
    const lid_analysis a = analiza_wynikow(intensity);
    const std::size_t n = a.completed.size();
    if (n == 0) return error{"no half-planes to write"};
    // The lists are matched by position: entry i of x, y and z is taken to belong to entry i of
    // the intensity list, so callers must pass all four in the same order.
    if (x.size() != n || y.size() != n || z.size() != n)
        return error{"the colour lists do not hold the " + std::to_string(n) + " half-planes of the intensity list"};
    const lid_analysis ax = analiza_wynikow(x), ay = analiza_wynikow(y), az = analiza_wynikow(z);

    // Taken from the first half-plane in list order, before sorting. The other half-planes are
    // compared with it by their number of values, not by their own gamma angles.
    const std::vector<double>& gamma = a.completed[0].gamma;
    const std::size_t n_gamma = gamma.size();
    if (n_gamma == 0) return error{"the first half-plane has no gamma angles"};

    // By C ascending; of a repeated C the first half-plane is kept.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability matters: unique keeps the first of each equal run, and only a stable sort makes
    // that the earliest in the list. C angles 90, 0, 90 give the order 1, 0, 2 and then 1, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return a.completed[p].plane_c() < a.completed[q].plane_c();
    });
    order.erase(std::unique(order.begin(), order.end(),
                            [&](std::size_t p, std::size_t q) {
                                return a.completed[p].plane_c() == a.completed[q].plane_c();
                            }),
                order.end());

    row c_row;
    std::vector<row> candela, xr, yr, zr;
    for (std::size_t i : order) {
        const double c = a.completed[i].plane_c();
        if (!std::isfinite(c)) return error{"a half-plane has no C angle"};
        for (const auto& [list, what] : {std::pair{&a, "intensity row"}, std::pair{&ax, "X row"},
                                         std::pair{&ay, "Y row"}, std::pair{&az, "Z row"}}) {
            if (auto s = check_values(list->completed[i], n_gamma, what); !s) return s.err();
        }
        // C is written unrounded, while gamma angles get four decimals and candela and colour
        // values two.
        c_row.push_back(real_text(c));
        candela.push_back(rounded_row(a.completed[i].value, 2));
        xr.push_back(rounded_row(ax.completed[i].value, 2));
        yr.push_back(rounded_row(ay.completed[i].value, 2));
        zr.push_back(rounded_row(az.completed[i].value, 2));
    }
    const row gamma_row = rounded_row(gamma, 4);

    std::vector<row> header;
    header.push_back({format_line_2002});
    for (std::size_t i = 0; i < info.size(); ++i) {
        // Only the leading position is skipped; the same keyword further down is written as an
        // ordinary row.
        if (i == 0 && info[i].keyword == format_line_2002) continue;
        header.push_back({info[i].keyword, info[i].value});
    }
    const std::vector<row> data = data_block(fields, gamma_row, c_row, candela);

    std::vector<row> colour = header;
    colour.push_back({"[Number_of_C]", whole_text(static_cast<long long>(c_row.size()))});
    colour.push_back({"[Number_of_y]", whole_text(static_cast<long long>(n_gamma))});
    // All X rows come first, then all Y, then all Z, each in the C order of c_row. With 2 C angles
    // and 3 gamma angles this gives 6 rows of 4 fields, the key first.
    for (const auto* rows : {&xr, &yr, &zr}) {
        const char* key = rows == &xr ? "[_X]" : rows == &yr ? "[_Y]" : "[_Z]";
        for (const row& r : *rows) {
            row line{key};
            line.insert(line.end(), r.begin(), r.end());
            colour.push_back(std::move(line));
        }
    }
    colour.insert(colour.end(), data.begin(), data.end());
    std::vector<row> standard = header;
    standard.insert(standard.end(), data.begin(), data.end());
    return ies_2002_texts{encode_rows(standard), encode_rows(colour), a.flux};
}

// Neither sorts nor drops repeated C angles, and does not run analiza_wynikow itself.
// lamps_number, lamp_output and round_fixture are not read here.
result<std::string> build_ies_IESNA_1991(const luminaire_fields& f, const analysis_list& completed) {
    if (completed.empty()) return error{"no half-planes to write"};
    const std::size_t n_gamma = completed[0].gamma.size();
    if (n_gamma == 0) return error{"the first half-plane has no gamma angles"};
    row c_row;
    std::vector<row> candela;
    for (const plane_group& g : completed) {
        if (!std::isfinite(g.plane_c())) return error{"a half-plane has no C angle"};
        if (auto s = check_values(g, n_gamma, "intensity row"); !s) return s.err();
        c_row.push_back(real_text(g.plane_c()));
        candela.push_back(rounded_row(g.value, 2));
    }
    // These values each get a line of their own, unlike the ten-field line of data_block; only
    // their order tells a reader which is which.
    std::vector<row> rows{{"IESNA91"}, {"[TEST]", "measure"}, {"[MANUFACT]", "LAB"}, {"TILT=NONE"},
                          {"1"},       {"-1"},                {"1"},
                          {whole_text(static_cast<long long>(n_gamma))},
                          {whole_text(static_cast<long long>(c_row.size()))},
                          {"1"},       {"2"}};
    // With decimal_comma false and -1 decimals, typed values are written unrounded, and a text
    // such as "0,5" takes the fallback.
    rows.push_back({field_real(f.width, false, -1, 0.0), field_real(f.lenght, false, -1, 0.0),
                    field_real(f.height, false, -1, 0.0)});
    rows.push_back({"1.0", "1.0", field_real(f.power, false, -1, 1.0)});
    rows.push_back(rounded_row(completed[0].gamma, 4));
    rows.push_back(c_row);
    rows.insert(rows.end(), candela.begin(), candela.end());
    return encode_rows(rows);
}

ies_2002_written generate_ies_IESNA_2002(const std::filesystem::path& path,
                                         const std::filesystem::path& path_color,
                                         const std::vector<header_row>& info,
                                         const luminaire_fields& fields, const analysis_list& intensity,
                                         const analysis_list& x, const analysis_list& y,
                                         const analysis_list& z) {
    ies_2002_written out;
    auto texts = build_ies_IESNA_2002(info, fields, intensity, x, y, z);
    if (!texts) {
        // One build feeds both files, so its error is reported for both, nothing is written and
        // flux stays 0.
        out.standard = texts.err();
        out.colour = texts.err();
        return out;
    }
    out.flux = texts->flux;
    // Two separate writes, each with its own status; flux is already set, so it is returned even
    // when both fail.
    out.colour = write_file_atomic(path_color, texts->colour);
    out.standard = write_file_atomic(path, texts->standard);
    return out;
}

status generate_ies_IESNA_1991(const std::filesystem::path& path, const luminaire_fields& fields,
                               const analysis_list& completed) {
    auto text = build_ies_IESNA_1991(fields, completed);
    if (!text) return text.err();
    return write_file_atomic(path, *text);
}

}  // namespace station::ies
