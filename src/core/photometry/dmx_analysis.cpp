#include "photometry/dmx_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "common/file_io.h"
#include "photometry/ies_text.h"

namespace station {

namespace {

double last_abs_gamma(const plane_group& g) { return g.gamma.empty() ? -1.0 : std::abs(g.gamma.back()); }

void append_beyond(plane_group& to, const plane_group& from, double beyond) {
    const std::size_t n = std::min({from.gamma.size(), from.c.size(), from.value.size(), from.illuminance.size()});
    for (std::size_t k = 0; k < n; ++k) {
        if (!(std::abs(from.gamma[k]) > beyond)) continue;
        to.c.push_back(from.c[k]);
        to.gamma.push_back(from.gamma[k]);
        to.value.push_back(from.value[k]);
        to.illuminance.push_back(from.illuminance[k]);
    }
}

}  // namespace

lid_analysis analiza_wynikow_dmx(const analysis_list& list) {
    lid_analysis out;
    out.completed = list;
    if (list.size() % 2 == 0) {
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            const plane_group& a = list[i];
            const plane_group& b = list[i + 1];
            if (b.size() > a.size()) append_beyond(out.completed[i], b, last_abs_gamma(a));
            else if (a.size() > b.size()) append_beyond(out.completed[i + 1], a, last_abs_gamma(b));
        }
    }
    if (out.completed.empty()) return out;
    constexpr double two_pi = 2 * std::numbers::pi;
    constexpr double deg = std::numbers::pi / 180;
    for (const plane_group& g : out.completed) {
        const std::size_t n = std::min(g.gamma.size(), g.value.size());
        if (n == 0) continue;
        const double i0 = g.value[0];
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const double gk = g.gamma[k] * deg, gk1 = g.gamma[k + 1] * deg;
            const double d = std::abs((g.value[k] + g.value[k + 1]) / 2 * two_pi * (std::cos(gk) - std::cos(gk1)));
            out.flux += d;
            if (g.value[k + 1] > 0.5 * i0) out.flux_50 += d;
            if (g.value[k + 1] > 0.1 * i0) out.flux_10 += d;
        }
    }
    const double n = static_cast<double>(out.completed.size());
    out.flux /= n;
    out.flux_50 /= n;
    out.flux_10 /= n;
    return out;
}

std::vector<double> pad_to_gammas(analysis_list& groups, const std::vector<double>& gammas) {
    std::vector<double> padded;
    for (plane_group& g : groups) {
        if (g.size() >= gammas.size()) continue;
        const double c = g.plane_c();
        const double beyond = last_abs_gamma(g);
        g.c.resize(g.gamma.size(), c);
        g.value.resize(g.gamma.size(), 0.0);
        g.illuminance.resize(g.gamma.size(), 0.0);
        for (double gamma : gammas) {
            if (g.size() >= gammas.size()) break;
            if (!(std::abs(gamma) > beyond)) continue;
            g.c.push_back(c);
            g.gamma.push_back(gamma);
            g.value.push_back(0.0);
            g.illuminance.push_back(0.0);
        }
        padded.push_back(c);
    }
    return padded;
}

dmx_results analyse_dmx_lists(const analysis_list& intensity, const analysis_list& x, const analysis_list& y,
                              const analysis_list& z) {
    dmx_results r;
    const lid_analysis a = analiza_wynikow_dmx(intensity);
    r.flux = a.flux;
    r.flux_50 = a.flux_50;
    r.flux_10 = a.flux_10;
    r.intensity = a.completed;
    r.x = analiza_wynikow_dmx(x).completed;
    r.y = analiza_wynikow_dmx(y).completed;
    r.z = analiza_wynikow_dmx(z).completed;
    std::vector<double> gammas;
    for (const plane_group& g : r.intensity)
        if (g.size() > gammas.size()) gammas = g.gamma;
    r.padded_c = pad_to_gammas(r.intensity, gammas);
    pad_to_gammas(r.x, gammas);
    pad_to_gammas(r.y, gammas);
    pad_to_gammas(r.z, gammas);
    return r;
}

}  // namespace station

namespace station::ies {

namespace {

using row = std::vector<std::string>;

std::string whole(std::size_t v) { return std::to_string(v); }

row rounded(const std::vector<double>& values, int decimals) {
    row r;
    r.reserve(values.size());
    for (double v : values) r.push_back(real_text(round_to(v, decimals)));
    return r;
}

std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return out;
}

status check_rows(const analysis_list& list, std::size_t n_planes, std::size_t n_gamma, const char* what) {
    if (list.size() != n_planes)
        return error{std::string("the ") + what + " list holds " + whole(list.size()) + " planes for " +
                     whole(n_planes)};
    for (const plane_group& g : list) {
        if (g.value.size() != n_gamma)
            return error{std::string("a plane of the ") + what + " list holds " + whole(g.value.size()) +
                         " values for " + whole(n_gamma) + " gamma angles"};
        for (double v : g.value)
            if (!std::isfinite(v)) return error{std::string("a value of the ") + what + " list is not finite"};
    }
    return ok_status();
}

}  // namespace

std::string dmx_c_text(double c, std::size_t measured_index) {
    if (measured_index < 2 && std::isfinite(c) && c == std::round(c) && std::abs(c) < 1e15)
        return std::to_string(static_cast<long long>(c));
    return real_text(c);
}

std::string one_decimal(double v) { return real_text(round_to(v, 1)); }

std::vector<header_row> dmx_header_rows(const dmx_header& h) {
    return {{"IESNA:LM-63-2002", ""},
            {"[TEST]", one_line(h.mode + "  " + h.calibration_mode)},
            {"[TESTLAB]", "VORANEX"},
            {"[TESTDATE]", one_line(h.date)},
            {"[ISSUEDATE]", one_line(h.time)},
            {"[MANUFAC]", ""},
            {"[LUMCAT]", ""},
            {"[LUMINAIRE]", one_line(h.fixture)},
            {"[LAMPCAT]", ""},
            {"[LAMP]", ""},
            {"[_SUBMITTER]", "Tarvik"},
            {"[_OPERATOR]", ""},
            {"[_VOLTAGE]", "0.0 V"},
            {"[_CURRENT]", "0.0 A"},
            {"[_TESTDIST]", real_text(h.distance)}};
}

result<std::string> build_ies_short_dmx(std::string_view mode, std::string_view calibration_mode,
                                        const analysis_list& completed) {
    if (completed.empty()) return error{"no planes to write"};
    const std::size_t n_gamma = completed[0].gamma.size();
    if (n_gamma == 0) return error{"the first plane has no gamma angles"};
    if (auto s = check_rows(completed, completed.size(), n_gamma, "intensity"); !s) return s.err();
    // Keyword lines go out as they stand, without the quoting of header values.
    std::string out = "IESNA91\r\n[TEST] " + one_line(std::string(mode) + "  " + std::string(calibration_mode)) +
                      "\r\n[MANUFACT] DORVA\r\nTILT=NONE\r\n";
    row c_row;
    for (std::size_t i = 0; i < completed.size(); ++i) c_row.push_back(dmx_c_text(completed[i].plane_c(), i));
    std::vector<row> rows{{"1"}, {"-1"}, {"1"}, {whole(n_gamma)}, {whole(completed.size())}, {"1"}, {"2"},
                          {"0.0", "0.0", "0.0"}, {"1.0", "1.0", "0.0"}};
    rows.push_back(rounded(completed[0].gamma, 4));
    rows.push_back(std::move(c_row));
    for (const plane_group& g : completed) rows.push_back(rounded(g.value, 2));
    return out + encode_rows(rows);
}

result<ies_2002_texts> build_ies_IESNA_2002_dmx(const std::vector<header_row>& header, const dmx_results& r) {
    const std::size_t n = r.intensity.size();
    if (n == 0) return error{"no planes to write"};
    const std::size_t n_gamma = r.intensity[0].gamma.size();
    if (n_gamma == 0) return error{"the first plane has no gamma angles"};
    for (const auto& [list, what] : {std::pair{&r.intensity, "intensity"}, std::pair{&r.x, "X"},
                                     std::pair{&r.y, "Y"}, std::pair{&r.z, "Z"}})
        if (auto s = check_rows(*list, n, n_gamma, what); !s) return s.err();
    if (!std::isfinite(r.flux)) return error{"the luminous flux is not finite"};

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return r.intensity[p].plane_c() < r.intensity[q].plane_c();
    });

    row c_row;
    std::vector<row> candela, xr, yr, zr;
    for (std::size_t i : order) {
        if (!std::isfinite(r.intensity[i].plane_c())) return error{"a plane has no C angle"};
        c_row.push_back(dmx_c_text(r.intensity[i].plane_c(), i));
        candela.push_back(rounded(r.intensity[i].value, 2));
        xr.push_back(rounded(r.x[i].value, 2));
        yr.push_back(rounded(r.y[i].value, 2));
        zr.push_back(rounded(r.z[i].value, 2));
    }

    std::vector<row> head;
    head.push_back({format_line_2002});
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (i == 0 && header[i].keyword == format_line_2002) continue;
        head.push_back({header[i].keyword, header[i].value});
    }
    std::vector<row> data{{"TILT=NONE"},
                          {"1", real_text(r.flux), "1.0", whole(n_gamma), whole(c_row.size()), "1.0", "2.0", "0.1",
                           "0.1", "0.1"},
                          {"1.0", "1.0", "0.0"},
                          rounded(r.intensity[0].gamma, 4),
                          c_row};
    data.insert(data.end(), candela.begin(), candela.end());

    std::vector<row> colour = head;
    colour.push_back({"[Number_of_C]", whole(c_row.size())});
    colour.push_back({"[Number_of_y]", whole(n_gamma)});
    for (const auto& [rows, key] : {std::pair{&xr, "[_X]"}, std::pair{&yr, "[_Y]"}, std::pair{&zr, "[_Z]"}}) {
        for (const row& values : *rows) {
            row line{key};
            line.insert(line.end(), values.begin(), values.end());
            colour.push_back(std::move(line));
        }
    }
    colour.insert(colour.end(), data.begin(), data.end());
    std::vector<row> standard = std::move(head);
    standard.insert(standard.end(), data.begin(), data.end());
    return ies_2002_texts{encode_rows(standard), encode_rows(colour), r.flux};
}

ies_2002_written generate_ies_IESNA_2002_dmx(const std::filesystem::path& path,
                                             const std::filesystem::path& path_color,
                                             const std::vector<header_row>& header, const dmx_results& r) {
    ies_2002_written out;
    auto texts = build_ies_IESNA_2002_dmx(header, r);
    if (!texts) {
        out.standard = texts.err();
        out.colour = texts.err();
        return out;
    }
    out.flux = texts->flux;
    out.standard = write_file_atomic(path, texts->standard);
    out.colour = write_file_atomic(path_color, texts->colour);
    return out;
}

namespace {

void group_rows(std::vector<csv_row>& out, const analysis_list& list, int value_decimals) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const plane_group& g = list[i];
        out.push_back({"Placzyzna C" + whole(i + 1)});
        const double c = g.plane_c();
        out.push_back({" " + (std::isfinite(c) ? std::to_string(std::llround(c)) : std::string("nan")), "deg"});
        out.push_back({"Katy y"});
        csv_row gammas, illum, values;
        for (double v : g.gamma) gammas.push_back(" " + real_text(round_to(v, 4)));
        for (double v : g.illuminance) illum.push_back(" " + real_text(round_to(v, value_decimals)));
        for (double v : g.value) values.push_back(" " + real_text(round_to(v, value_decimals)));
        out.push_back(std::move(gammas));
        out.push_back(std::move(illum));
        out.push_back(std::move(values));
    }
}

}  // namespace

std::vector<csv_row> dmx_result_rows(const dmx_results& r) {
    std::vector<csv_row> out;
    group_rows(out, r.intensity, 1);
    out.push_back({""});
    out.push_back({"STRUMIEN SWIETLNY", " " + one_decimal(r.flux), "lm"});
    out.push_back({"STRUMIEN SWIETLNY BEAM", " " + one_decimal(r.flux_50), "lm"});
    out.push_back({"STRUMIEN SWIETLNY FIELD", " " + one_decimal(r.flux_10), "lm"});
    group_rows(out, r.x, 3);
    group_rows(out, r.z, 3);
    group_rows(out, r.y, 3);
    return out;
}

std::string encode_csv(const std::vector<csv_row>& rows) {
    std::string out;
    for (const csv_row& fields : rows) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i != 0) out.push_back(';');
            const std::string& f = fields[i];
            if (f.find_first_of(";\"\r\n") == std::string::npos) {
                out += f;
                continue;
            }
            out.push_back('"');
            for (char ch : f) {
                if (ch == '"') out.push_back('"');
                out.push_back(ch);
            }
            out.push_back('"');
        }
        out += "\r\n";
    }
    return out;
}

dmx_flux_texts flux_texts(const dmx_results& r) {
    dmx_flux_texts t;
    t.log = {"Luminous flux: " + one_decimal(r.flux) + " lm", "BEAM Luminous flux: " + one_decimal(r.flux_50) + " lm",
             "FIELD Luminous flux: " + one_decimal(r.flux_10) + " lm"};
    t.flux_label = "   Luminous flux [lm]: " + one_decimal(r.flux);
    t.field_label = " FIELD [lm]: " + one_decimal(r.flux_10);
    t.beam_label = " BEAM [lm]: " + one_decimal(r.flux_50);
    return t;
}

}  // namespace station::ies
