#include "sequences/lid_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "colorimetry/functions.h"
#include "photometry/ies_text.h"

namespace station {

namespace {

constexpr std::size_t ies_name_max_bytes = 200;

bool divides(double whole, double step) {
    if (!(step > 0)) return false;
    const double n = std::round(whole / step);
    return n >= 1 && std::fabs(n * step - whole) <= 1e-9 * whole;
}

// The station's real text ("0.0", "187.5") with the decimal point made a comma.
std::string comma_real(double v) {
    std::string s = ies::real_text(v);
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string comma_text(std::string s) {
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

}  // namespace

std::optional<double> read_panel_number(std::string_view text) { return ies::parse_field_number(text, true); }

std::string sanitize_fixture_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        const bool bad = u < 0x20 || u == 0x7f || ch == '\\' || ch == '/' || ch == '*' || ch == '?' || ch == ':' ||
                         ch == '"' || ch == '<' || ch == '>' || ch == '|' || ch == ' ';
        out.push_back(bad ? '_' : ch);
    }
    if (!out.empty() && out.find_first_not_of('.') == std::string::npos) std::fill(out.begin(), out.end(), '_');
    return out;
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t n = max_bytes;
    // Back off continuation bytes so that no character is cut.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string lid_measurement_folder_name(int hour, int minute, std::string_view fixture_name) {
    // 15 characters, not bytes: count UTF-8 lead bytes.
    const std::string s = sanitize_fixture_name(fixture_name);
    std::size_t chars = 0, end = 0;
    while (end < s.size()) {
        if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80) {
            if (chars == 15) break;
            ++chars;
        }
        ++end;
    }
    return std::to_string(hour) + "_" + std::to_string(minute) + "_" + s.substr(0, end);
}

result<std::filesystem::path> make_lid_measurement_folder(const std::filesystem::path& save_root, int year,
                                                          int month, int day, int hour, int minute,
                                                          std::string_view fixture_name) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d_LID", year, month, day);
    const std::filesystem::path day_folder = save_root / "Tarvik" / date;
    std::error_code ec;
    std::filesystem::create_directories(day_folder, ec);
    if (ec) return error{"cannot create " + day_folder.string() + ": " + ec.message()};
    const std::string base = lid_measurement_folder_name(hour, minute, fixture_name);
    for (int k = 1; k < 10000; ++k) {
        const std::filesystem::path p = day_folder / (k == 1 ? base : base + "_" + std::to_string(k));
        // create_directory says whether it made the folder: an existing one is never reused.
        if (std::filesystem::create_directory(p, ec)) return p;
        if (ec) return error{"cannot create " + p.string() + ": " + ec.message()};
    }
    return error{"no free measurement folder for " + base};
}

lid_ies_names lid_ies_file_names(std::string_view fixture_name) {
    const std::string name = sanitize_fixture_name(fixture_name);
    const auto fit = [&](const std::string& prefix, const std::string& suffix) {
        return prefix + cut_utf8(name, ies_name_max_bytes - prefix.size() - suffix.size()) + suffix;
    };
    return {fit("001.", "._IESNA_1991.ies"), fit("002.", "_IESNA_2002.ies"), fit("003.", "_IXYZ_IESNA_2002.ies")};
}

result<lid_plan> make_lid_plan(int scenario, double step_C, double step_y, double to_C) {
    lid_plan p;
    if (scenario == 2 || scenario == 3) {
        p.step_gamma = 2.5;
        p.c_move = 15;
        p.scenario_speed = true;
        for (double c = 0; c <= (scenario == 2 ? 90 : 180); c += 15) p.planes.push_back(c);
        return p;
    }
    if (scenario != 1) return error{"unknown scenario"};
    if (!(step_y > 0 && step_y <= 90) || !divides(90, step_y))
        return error{"Measurement cannot be performed: the step y must divide 90."};
    if (!(step_C > 0 && step_C <= 360)) return error{"Measurement cannot be performed: the step C lies outside 0-360."};
    if (!(to_C > 0 && to_C <= 360)) return error{"Measurement cannot be performed: To C lies outside 0-360."};
    p.step_gamma = step_y;
    p.c_move = step_C;
    if (to_C > 180) {
        if (!divides(180, step_C))
            return error{"Measurement cannot be performed: the step C must divide 180 for full sweeps."};
        p.full_sweep = true;
        const int n = static_cast<int>(360.0 / (2.0 * step_C) + 1e-9);
        for (int k = 0; k < n; ++k) p.planes.push_back(360.0 * k / n);
        return p;
    }
    for (int k = 0;; ++k) {
        const double c = k * step_C;
        if (c > to_C + 1e-9) break;
        p.planes.push_back(c);
    }
    return p;
}

int choose_average_count(const std::vector<double>& Y_by_count) {
    constexpr std::size_t n = std::size(stability_counts);
    if (Y_by_count.size() != n) return 10;
    const double y300 = Y_by_count.back();
    if (!(y300 > 0) || !std::isfinite(y300)) return 10;
    int count = 10;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (std::fabs(Y_by_count[i] - y300) / y300 < 0.015) {
            count = stability_counts[i];
            break;
        }
    }
    return count < 3 ? 4 : count;
}

int stability_average_count(const std::vector<std::vector<double>>& kept_380_780, int step_wavelength) {
    std::vector<double> Y;
    for (int n : stability_counts) {
        std::vector<double> avg = average_first(kept_380_780, n);
        for (double& v : avg) v = std::isfinite(v) && v > 0 ? v : 0.0;
        const auto xyz = colorimetry::SPD_to_XYZ(avg, step_wavelength);
        Y.push_back(xyz ? xyz->Y : std::numeric_limits<double>::quiet_NaN());
    }
    return choose_average_count(Y);
}

std::vector<double> average_first(const std::vector<std::vector<double>>& kept, int n) {
    const std::size_t m = std::min<std::size_t>(kept.size(), static_cast<std::size_t>(std::max(n, 1)));
    if (m == 0) return {};
    std::size_t width = kept[0].size();
    for (std::size_t i = 1; i < m; ++i) width = std::min(width, kept[i].size());
    std::vector<double> out(width, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t k = 0; k < width; ++k) out[k] += kept[i][k];
    for (double& v : out) v /= static_cast<double>(m);
    return out;
}

std::optional<double> direction_spread(const std::vector<double>& E) {
    if (E.size() < 2 || !(E[0] > 0) || !std::isfinite(E[0])) return std::nullopt;
    double s = 0;
    for (double e : E) {
        if (!std::isfinite(e)) return std::nullopt;
        s = std::max(s, std::fabs(e - E[0]) / E[0]);
    }
    return s;
}

bool store_lid_point(std::vector<double>& gammas, std::vector<plane_point>& points, const plane_point& p,
                     bool measured_ok) {
    if (!measured_ok || !std::isfinite(p.gamma) || !(p.Y >= 0)) return false;
    if (points.size() > 1 && points.back().gamma == p.gamma) return false;
    gammas.push_back(p.gamma);
    points.push_back(p);
    return true;
}

double mean_point_gamma(double start_gamma, double end_gamma) {
    return ies::round_to((start_gamma + end_gamma) / 2, 4);
}

double exposure_point_gamma(double start_gamma, double start_time, double end_gamma, double end_time,
                            double exposure_start, double exposure_end) {
    const bool usable = std::isfinite(start_time) && std::isfinite(end_time) && end_time > start_time &&
                        std::isfinite(exposure_start) && std::isfinite(exposure_end) &&
                        exposure_end >= exposure_start;
    if (!usable) return mean_point_gamma(start_gamma, end_gamma);
    // Even motion: the mean position over the exposure is the position at its middle.
    const double mid = std::clamp((exposure_start + exposure_end) / 2, start_time, end_time);
    const double f = (mid - start_time) / (end_time - start_time);
    return ies::round_to(start_gamma + (end_gamma - start_gamma) * f, 4);
}

std::optional<double> traced_point_gamma(const std::vector<std::pair<double, double>>& seen, double exposure_start,
                                         double exposure_end, double hold) {
    if (seen.empty() || !std::isfinite(exposure_start) || !std::isfinite(exposure_end) ||
        exposure_end < exposure_start)
        return std::nullopt;
    // The corners of the path: each value where it was first seen, and where a held one was last seen.
    std::vector<std::pair<double, double>> path;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const bool first = i == 0 || seen[i].second != seen[i - 1].second;
        const bool last_of_hold = !first && (i + 1 == seen.size() || seen[i + 1].second != seen[i].second);
        if (first) {
            path.push_back(seen[i]);
        } else if (last_of_hold) {
            std::size_t j = i;
            while (j > 0 && seen[j - 1].second == seen[i].second) --j;
            if (seen[i].first - seen[j].first > hold) path.push_back(seen[i]);
        }
    }
    const auto at = [&path](double t) {
        if (t <= path.front().first) return path.front().second;
        if (t >= path.back().first) return path.back().second;
        const auto it = std::upper_bound(path.begin(), path.end(), t,
                                         [](double v, const std::pair<double, double>& e) { return v < e.first; });
        const auto& b = *it;
        const auto& a = *(it - 1);
        if (b.first <= a.first) return b.second;
        return a.second + (b.second - a.second) * (t - a.first) / (b.first - a.first);
    };
    constexpr int instants = 16;
    double sum = 0;
    for (int k = 0; k < instants; ++k)
        sum += at(exposure_start + (exposure_end - exposure_start) * (k + 0.5) / instants);
    return ies::round_to(sum / instants, 4);
}

double results_table_c(lid_pass pass, double plane_angle, double gamma, double c_position) {
    if (pass == lid_pass::half_stop_and_go) return c_position;
    const double c = ies::round_to(plane_angle, 0);  // ties to even
    return gamma < 0 ? c + 180 : c;
}

std::vector<double> summary_c_angles(const lid_plan& plan, double step_C) {
    std::vector<double> c;
    if (plan.full_sweep) {
        const int n = static_cast<int>(360.0 / step_C + 1e-9);
        for (int k = 0; k < n; ++k) c.push_back(360.0 * k / n);
        return c;
    }
    return plan.planes;
}

std::string build_summary_lid(const lid_summary& s) {
    std::string out;
    const auto record = [&](std::vector<std::string> fields) {
        if (fields.size() == 1 && fields[0].empty()) {
            out += "\"\"\r\n";
            return;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ';';
            out += fields[i];
        }
        out += "\r\n";
    };
    record({"Data:", s.date});
    record({"Godzina:", s.start_time});
    record({"Odleglosci [m]:", ies::real_text(s.R)});
    record({"Czy pomiar online:", s.online ? "True" : "False"});
    record({""});
    record({"Katy C:"});
    {
        std::vector<std::string> c;
        for (double v : s.c_angles) c.push_back(ies::real_text(v));
        record(c.empty() ? std::vector<std::string>{""} : c);
    }
    record({""});
    if (!s.online) {
        std::vector<std::string> g{"Katy y:"};
        for (double v : s.gammas) g.push_back(ies::real_text(v));
        record(g);
    }
    for (const auto& b : s.blocks) {
        record({comma_text(b.heading)});
        record({"y [degree]", "Y [lx]", "X [-]", "Z [-]", "I [cd]", "x", "y", "CCT [K]"});
        for (const auto& p : b.rows)
            record({comma_real(p.gamma), comma_real(p.Y), comma_real(p.X), comma_real(p.Z), comma_real(p.I),
                    comma_real(p.x), comma_real(p.y),
                    std::to_string(std::lround(std::isfinite(p.CCT) ? p.CCT : 0.0))});
    }
    return out;
}

}  // namespace station
