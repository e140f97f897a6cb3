#include "sequences/dmx_rules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "photometry/dmx_analysis.h"
#include "photometry/ies_text.h"
#include "sequences/lid_setup.h"

namespace station::dmx_rules {

namespace {

constexpr double deg = std::numbers::pi / 180;

bool same_angle(double a, double b) { return std::abs(a - b) < 1e-9; }

std::string two_digits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

std::optional<calibration_mode> calibration_mode_of(std::string_view text) {
    for (const calibration_mode& m : calibration_modes)
        if (m.text == text) return m;
    return std::nullopt;
}

bool is_unchosen(const calibration_mode& m) { return m.code == " "; }

double crossing_angle(double a_prev, double e_prev, double a, double e, double level) {
    if (e == e_prev) return a;
    return a_prev + (level - e_prev) / (e - e_prev) * (a - a_prev);
}

bool falling_crossing(double e_prev, double e, double level) { return e <= level && e_prev >= level; }
bool rising_crossing(double e_prev, double e, double level) { return e >= level && e_prev <= level; }

head_angles c_gamma_to_head(double c_deg, double gamma_deg) {
    head_angles h;
    const double c = c_deg * deg, g = gamma_deg * deg;
    const double c_mod = std::fmod(std::abs(c_deg), 360.0);
    h.tilt = (same_angle(c_mod, 0) || same_angle(c_mod, 180) || same_angle(c_mod, 360))
                 ? 0.0
                 : std::atan(std::sin(c) * std::tan(g)) / deg;
    h.pan = std::asin(std::clamp(std::cos(c) * std::sin(g), -1.0, 1.0)) / deg;
    return h;
}

std::optional<std::uint16_t> axis_value(double start, double angle_deg, double units_per_deg) {
    const double v = std::round(start + angle_deg * units_per_deg);
    if (!std::isfinite(v) || v < 0 || v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

slot_bytes split(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)}; }

std::vector<double> counter_sweep(double from, double step, int count) {
    std::vector<double> out;
    for (int x = 0; x < count; ++x) out.push_back(ies::round_to(from + step * x, 6));
    return out;
}

std::size_t nearest_index(const std::vector<double>& values, double target) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (std::abs(values[i] - target) < std::abs(values[best] - target)) best = i;
    return best;
}

std::optional<double> speed_test_step(std::size_t i10) {
    if (i10 < 1) return std::nullopt;
    if (i10 < 25) return ies::round_to(0.02 * static_cast<double>(i10), 4);
    return 0.5;
}

std::vector<double> speed_test_angles(double s, double a01) {
    std::vector<double> out;
    if (!(s > 0)) return out;
    int k = 0;
    for (; ies::round_to(s * k, 3) < a01 && k < 100000; ++k) out.push_back(ies::round_to(s * k, 3));
    for (int extra = 0; extra < 11; ++extra, ++k) out.push_back(ies::round_to(s * k, 3));
    return out;
}

double choose_speed_step(const std::array<double, 4>& mean_diff, const std::array<double, 4>& max_diff) {
    for (int i = 4; i >= 1; --i)
        if (mean_diff[i - 1] <= 5 && max_diff[i - 1] < 25) return std::pow(0.5, i);
    return 1.0;
}

std::vector<double> speed_differences(const std::vector<double>& baseline, const std::vector<double>& pass,
                                      std::size_t n) {
    std::vector<double> out;
    for (std::size_t k = 0; k < n && k < baseline.size() && k < pass.size(); ++k)
        out.push_back(baseline[k] != 0 ? std::abs(baseline[k] - pass[k]) / baseline[k] * 100 : 0.0);
    return out;
}

double mean_of_first(const std::vector<double>& v, std::size_t n) {
    n = std::min(n, v.size());
    if (n == 0) return 0;
    double s = 0;
    for (std::size_t k = 0; k < n; ++k) s += v[k];
    return s / static_cast<double>(n);
}

int stability_count(const std::vector<double>& Y_by_count, int fallback) {
    constexpr std::size_t n = std::size(stability_counts);
    if (Y_by_count.size() < n) return fallback;
    const double y300 = Y_by_count[n - 1];
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(Y_by_count[i] - y300) < 0.01 * std::abs(y300)) return stability_counts[i];
    return fallback;
}

int measurement_stability_fallback(double integration_us) {
    if (!(integration_us > 0) || !std::isfinite(integration_us)) return 50;
    return 1 + static_cast<int>(50000 / integration_us);
}

double centre_of_edges(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == 0 || b[i] == 0) continue;
        s += (a[i] + b[i]) / 2;
        ++n;
    }
    return n == 0 ? 0.0 : s / n;
}

double stored_range(double units_per_deg) { return ies::round_to(65536 / units_per_deg, 1); }

double flip_angle(double p25, double p50) { return 180 - 2.5 * std::abs(p25 == 0 ? p50 : p25); }

std::vector<spot_row> spot_plane_rows(double c, const std::array<std::optional<spot_row>, 5>& found) {
    std::vector<spot_row> rows;
    for (const auto& f : found) rows.push_back(f ? spot_row{c, f->gamma, f->e} : spot_row{c, 0, 0});
    return rows;
}

head_angles spot_offsets(const std::vector<spot_row>& table) {
    const auto offset = [&](std::size_t first) {
        double s = 0;
        int n = 0;
        for (std::size_t i = first; i < first + 5; ++i) {
            if (i + 5 >= table.size()) break;
            const double g = table[i].gamma, h = table[i + 5].gamma;
            if (g == 0 || h == 0) continue;
            s += (g - h) / 2;
            ++n;
        }
        return n == 0 ? 0.0 : s / n;
    };
    return {offset(1), offset(11)};
}

std::vector<double> gamma_list(double step) {
    std::vector<double> out;
    if (!(step > 0) || !std::isfinite(step)) return out;
    double g = 0;
    out.push_back(g);
    while (g < 90) {
        g = ies::round_to(g + step, 3);
        if (g >= 90) g = 90;
        out.push_back(g);
    }
    return out;
}

std::optional<double> next_plane(double c, double c_step) {
    if (c < 180) return c + 180;
    const double next = c - 180 + c_step;
    if (same_angle(next, 180) || next > 180) return std::nullopt;
    return next;
}

std::vector<double> plane_order(double c_step) {
    std::vector<double> out;
    if (!(c_step > 0)) return out;
    std::optional<double> c = 0.0;
    while (c && out.size() < 720) {
        out.push_back(*c);
        c = next_plane(*c, c_step);
    }
    return out;
}

double point_settle(double gamma_step, double step_t) { return std::abs(gamma_step) <= 0.15 + 1e-12 ? step_t : 1.0; }

bool out_of_spot(double e, double plane_max) { return e <= 0.001 * plane_max; }

status check_measurement_steps(double c_step, double y_step, double distance) {
    if (!std::isfinite(distance) || !(distance > 0)) return error{"SET MEASUREMENTS DISTANCE!"};
    if (!std::isfinite(c_step) || !(c_step > 0) || c_step != std::round(c_step) || c_step > 180 ||
        std::fmod(180.0, c_step) != 0)
        return error{"Incorrect C step!"};
    if (!std::isfinite(y_step) || !(y_step > 0)) return error{"Incorrect y step!"};
    return ok_status();
}

std::string spectrum_file_name(double c, std::size_t measured_index, double gamma) {
    return "C" + ies::dmx_c_text(c, measured_index) + "_y_" + ies::real_text(std::abs(gamma)) + ".sepctr";
}

std::string_view line_colour(double c, std::string_view previous) {
    const double m = std::fmod(c, 180.0);
    if (same_angle(m, 0)) return "yellow";
    if (same_angle(m, 90)) return "green";
    if (same_angle(m, 45)) return "blue";
    if (same_angle(m, 135)) return "orange";
    return previous;
}

std::string result_folder(int year, int month, int day, int hour, int minute, int second,
                          std::string_view fixture_name) {
    return "DMX_LID/" + std::to_string(year) + "-" + two_digits(month) + "-" + two_digits(day) + "/" +
           std::to_string(hour) + "_" + std::to_string(minute) + "_" + std::to_string(second) + "_" +
           cut_utf8(sanitize_fixture_name(fixture_name), 64);
}

std::optional<double> finite_number(std::string_view text) { return read_panel_number(text); }

void point_wait::reset() {
    if (reading_) reader_.cancel();
    pause_until_ = -1;
    reading_ = reread_ = settling_ = read_after_pause_ = lost_ = false;
}

void point_wait::pause(double now, double seconds) { pause_until_ = now + seconds; }

void point_wait::pause_then_read(double now, double seconds, double next, double retry_pause) {
    pause(now, seconds);
    read_after_pause_ = true;
    read_next_ = next;
    retry_pause_ = retry_pause;
}

void point_wait::settle_then_read(std::uint64_t frames_sent, double seconds, double next, double retry_pause) {
    // A frame counted once the move is written may have been taken before it; the one after
    // that carries the move.
    settling_ = true;
    settle_frames_ = frames_sent + 2;
    settle_start_ = -1;
    settle_seconds_ = seconds;
    read_next_ = next;
    retry_pause_ = retry_pause;
}

void point_wait::read_now(double now, double next, int average, double retry_pause) {
    read_next_ = next;
    retry_pause_ = retry_pause;
    reading_ = true;
    read_time_ = now;
    if (!reader_.request(average)) reread_ = true;
}

void point_wait::lost() {
    if (reading_ && !lost_) {
        reader_.cancel();
        reread_ = true;
    }
    lost_ = true;
}

point_wait::outcome point_wait::step(double now, std::uint64_t frames_sent, int average) {
    outcome out;
    out.busy = true;
    if (pause_until_ >= 0) {
        if (now < pause_until_) return out;
        pause_until_ = -1;
        if (read_after_pause_) {
            read_after_pause_ = false;
            read_now(now, read_next_, average, retry_pause_);
            return out;
        }
    }
    if (settling_) {
        if (frames_sent < settle_frames_) return out;
        if (settle_start_ < 0) settle_start_ = now;
        if (now - settle_start_ < settle_seconds_) return out;
        settling_ = false;
        read_now(now, read_next_, average, retry_pause_);
        return out;
    }
    if (reading_) {
        if (reread_) {
            reread_ = false;
            read_now(now, read_next_, average, retry_pause_);
            return out;
        }
        auto r = reader_.poll();
        const bool late = !r && now - read_time_ > timeout_;
        if (late) reader_.cancel();
        if (late || (r && r->E < 0)) {
            if (retry_pause_ > 0) {
                reading_ = false;
                pause_then_read(now, retry_pause_, read_next_, retry_pause_);
            } else {
                read_now(now, read_next_, average, retry_pause_);
            }
            return out;
        }
        if (!r) return out;
        reading_ = false;
        out.reading = std::move(r);
        out.next = read_next_;
        return out;
    }
    out.busy = false;
    return out;
}

}  // namespace station::dmx_rules
