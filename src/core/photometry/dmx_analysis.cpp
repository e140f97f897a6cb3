#include "photometry/dmx_analysis.h"

#include <algorithm>
#include <charconv>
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

namespace {

analysis_list complete_pairs(const analysis_list& list) {
    analysis_list out = list;
    if (list.size() % 2 != 0) return out;
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
        const plane_group& a = list[i];
        const plane_group& b = list[i + 1];
        if (b.size() > a.size()) append_beyond(out[i], b, last_abs_gamma(a));
        else if (a.size() > b.size()) append_beyond(out[i + 1], a, last_abs_gamma(b));
    }
    return out;
}

}  // namespace

lid_analysis analiza_wynikow_dmx(const analysis_list& list) {
    lid_analysis out;
    out.completed = complete_pairs(list);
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
    r.x = complete_pairs(x);
    r.y = complete_pairs(y);
    r.z = complete_pairs(z);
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

std::string whole(std::size_t v) { return std::to_string(v); }

void append_rounded(std::string& out, double v, int decimals) {
    // Fast path: v * 10^d rounded to an integer n well away from a tie is the rounding of the
    // exact binary value, and n / 10^d (below 10^15) reads back from its decimal text with
    // trailing zeros dropped, which is then the shortest text. Ties and large values take the
    // exact way.
    static constexpr double scale[] = {1, 10, 100, 1000, 10000};
    if (decimals >= 0 && decimals <= 4 && std::isfinite(v)) {
        const double p = v * scale[decimals];
        const double n = std::nearbyint(p);
        if (std::abs(n) < 1e15 && std::abs(std::abs(p - n) - 0.5) > 1e-6) {
            char buf[40];
            char* q = buf + sizeof buf;
            auto digits = static_cast<unsigned long long>(std::abs(n));
            int d = decimals;
            // Drop trailing zeros of the fraction, keeping one decimal.
            while (d > 1 && digits % 10 == 0) {
                digits /= 10;
                --d;
            }
            if (d == 0) {
                *--q = '0';
                *--q = '.';
            }
            for (int k = 0; k < d; ++k) {
                *--q = static_cast<char>('0' + digits % 10);
                digits /= 10;
            }
            if (d > 0) *--q = '.';
            do {
                *--q = static_cast<char>('0' + digits % 10);
                digits /= 10;
            } while (digits != 0);
            if (std::signbit(v)) *--q = '-';
            out.append(q, static_cast<std::size_t>(buf + sizeof buf - q));
            return;
        }
    }
    out += real_text(round_to(v, decimals));
}

// Values joined by `sep`, each after `prefix`.
void append_values(std::string& out, const std::vector<double>& values, int decimals, char sep,
                   std::string_view prefix = {}) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += sep;
        out += prefix;
        append_rounded(out, values[i], decimals);
    }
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

std::string rounded_text(double v, int decimals) {
    std::string s;
    append_rounded(s, v, decimals);
    return s;
}

std::string dmx_c_text(double c, std::size_t measured_index) {
    if (measured_index < 2 && std::isfinite(c) && c == std::round(c) && std::abs(c) < 1e15)
        return std::to_string(static_cast<long long>(c));
    return real_text(c);
}

std::string one_decimal(double v) { return rounded_text(v, 1); }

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
                      "\r\n[MANUFACT] DORVA\r\nTILT=NONE\r\n1\r\n-1\r\n1\r\n" + whole(n_gamma) + "\r\n" +
                      whole(completed.size()) + "\r\n1\r\n2\r\n0.0 0.0 0.0\r\n1.0 1.0 0.0\r\n";
    out.reserve(out.size() + (completed.size() + 1) * n_gamma * 8);
    append_values(out, completed[0].gamma, 4, ' ');
    out += line_end;
    for (std::size_t i = 0; i < completed.size(); ++i) {
        if (i != 0) out += ' ';
        out += dmx_c_text(completed[i].plane_c(), i);
    }
    out += line_end;
    for (const plane_group& g : completed) {
        append_values(out, g.value, 2, ' ');
        out += line_end;
    }
    return out;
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
    for (const plane_group& g : r.intensity)
        if (!std::isfinite(g.plane_c())) return error{"a plane has no C angle"};

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return r.intensity[p].plane_c() < r.intensity[q].plane_c();
    });

    std::vector<std::vector<std::string>> head;
    head.push_back({format_line_2002});
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (i == 0 && header[i].keyword == format_line_2002) continue;
        head.push_back({header[i].keyword, header[i].value});
    }
    const std::string head_text = encode_rows(head);

    std::string data = "TILT=NONE\r\n1 " + real_text(r.flux) + " 1.0 " + whole(n_gamma) + " " + whole(n) +
                       " 1.0 2.0 0.1 0.1 0.1\r\n1.0 1.0 0.0\r\n";
    data.reserve(data.size() + (n + 1) * n_gamma * 8);
    append_values(data, r.intensity[0].gamma, 4, ' ');
    data += line_end;
    for (std::size_t k = 0; k < n; ++k) {
        if (k != 0) data += ' ';
        data += dmx_c_text(r.intensity[order[k]].plane_c(), order[k]);
    }
    data += line_end;
    for (std::size_t i : order) {
        append_values(data, r.intensity[i].value, 2, ' ');
        data += line_end;
    }

    std::string colour = head_text;
    colour.reserve(colour.size() + 3 * n * n_gamma * 6 + data.size());
    colour += "[Number_of_C] " + whole(n) + "\r\n[Number_of_y] " + whole(n_gamma) + "\r\n";
    for (const auto& [list, key] : {std::pair{&r.x, "[_X] "}, std::pair{&r.y, "[_Y] "}, std::pair{&r.z, "[_Z] "}}) {
        for (std::size_t i : order) {
            colour += key;
            append_values(colour, (*list)[i].value, 2, ' ');
            colour += line_end;
        }
    }
    colour += data;
    return ies_2002_texts{head_text + data, std::move(colour), r.flux};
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

void group_rows(std::string& out, const analysis_list& list, int value_decimals) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        const plane_group& g = list[i];
        const double c = g.plane_c();
        out += "Placzyzna C" + whole(i + 1) + "\r\n " +
               (std::isfinite(c) ? std::to_string(std::llround(c)) : std::string("nan")) + ";deg\r\nKaty y\r\n";
        append_values(out, g.gamma, 4, ';', " ");
        out += line_end;
        append_values(out, g.illuminance, value_decimals, ';', " ");
        out += line_end;
        append_values(out, g.value, value_decimals, ';', " ");
        out += line_end;
    }
}

}  // namespace

std::string dmx_result_csv(const dmx_results& r) {
    std::string out;
    std::size_t points = 0;
    for (const plane_group& g : r.intensity) points += g.size();
    out.reserve(points * 4 * 3 * 9);
    group_rows(out, r.intensity, 1);
    out += "\r\nSTRUMIEN SWIETLNY; " + one_decimal(r.flux) + ";lm\r\nSTRUMIEN SWIETLNY BEAM; " +
           one_decimal(r.flux_50) + ";lm\r\nSTRUMIEN SWIETLNY FIELD; " + one_decimal(r.flux_10) + ";lm\r\n";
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
