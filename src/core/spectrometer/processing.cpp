#include "spectrometer/processing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "photometry/curve_tools.h"

namespace station::spectrometer {

namespace {

constexpr long instrument_min_us = 11;
constexpr long instrument_max_us = 3000000;

std::string number_text(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

long truncate_us(double v) {
    // Clamped by the callers before this; the guard only keeps the conversion defined.
    if (!(v > 0)) return 0;
    if (v > static_cast<double>(std::numeric_limits<long>::max() / 2))
        return std::numeric_limits<long>::max() / 2;
    return static_cast<long>(std::floor(v));
}

// Too low: t * target / max at most upper; a maximum of 0 jumps to the upper bound.
long raise_time(long t, double max, double target, long upper) {
    if (!(max > 0)) return upper;
    const double next = static_cast<double>(t) * target / max;
    return next >= static_cast<double>(upper) ? upper : truncate_us(next);
}

long lower_time(long t, double factor, long lower) {
    const long next = truncate_us(static_cast<double>(t) * factor);
    return next < lower ? lower : next;
}

void subtract_in_place(std::vector<double>& v, double level) {
    for (double& x : v) {
        const double d = x - level;
        x = d < 0 ? 0.0 : d;
    }
}

// Neighbours are judged by their values before the step: `left` keeps the old left value.
void remove_isolated_in_place(std::vector<double>& v) {
    const std::size_t n = v.size();
    double left = 1.0;  // the first pixel has no left neighbour
    for (std::size_t i = 0; i < n; ++i) {
        const double cur = v[i];
        const bool right_zero = i + 1 < n && v[i + 1] == 0;
        if (cur != 0 && ((i > 0 && left == 0) || right_zero)) v[i] = 0;
        left = cur;
    }
}

}  // namespace

// --- Grid and pixel tables -----------------------------------------------------------------------

std::vector<double> wavelength_grid() {
    std::vector<double> g(grid_size);
    for (std::size_t i = 0; i < grid_size; ++i) g[i] = grid_first_nm + static_cast<double>(i);
    return g;
}

std::optional<std::vector<double>> pixel_wavelengths(std::span<const double> c, double shift_nm) {
    if (c.size() != wavelength_coefficient_count) return std::nullopt;
    std::vector<double> out(pixel_count);
    for (std::size_t i = 0; i < pixel_count; ++i) {
        const double p = static_cast<double>(i + 1);
        out[i] = c[0] + c[1] * p + c[2] * p * p + c[3] * p * p * p + c[4] * p * p * p * p +
                 c[5] * p * p * p * p * p - shift_nm;
    }
    return out;
}

std::vector<double> default_pixel_wavelengths(double start_nm) {
    std::vector<double> out(pixel_count);
    for (std::size_t i = 0; i < pixel_count; ++i)
        out[i] = start_nm + (500.0 / static_cast<double>(pixel_count)) * static_cast<double>(i);
    return out;
}

// --- Steps ------------------------------------------------------------------------------------------

double linear_dark_level(double t_us, double a, double b, double factor) {
    return (t_us * a + b) * factor;
}

std::vector<double> subtract_level(std::span<const double> values, double level) {
    std::vector<double> out(values.begin(), values.end());
    subtract_in_place(out, level);
    return out;
}

std::vector<double> linear_dark_correction(std::span<const double> counts, double t_us, double a, double b,
                                           double factor) {
    return subtract_level(counts, linear_dark_level(t_us, a, b, factor));
}

double noise_floor_dark_level(std::span<const double> counts) {
    return estimate_noise_floor(counts, 2.0, 3.0).noise_level;
}

std::vector<double> noise_floor_dark_correction(std::span<const double> counts) {
    if (counts.empty()) return {};
    return subtract_level(counts, noise_floor_dark_level(counts));
}

std::vector<double> remove_isolated_pixels(std::span<const double> v) {
    std::vector<double> out(v.begin(), v.end());
    remove_isolated_in_place(out);
    return out;
}

result<std::vector<double>> resample_to_grid(std::span<const double> x, std::span<const double> y) {
    if (x.size() != y.size())
        return error{"pixel table has " + std::to_string(x.size()) + " wavelengths for " +
                     std::to_string(y.size()) + " values"};
    if (x.size() < 2) return error{"pixel table has fewer than 2 wavelengths"};
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) return error{"pixel table holds a wavelength that is not a number"};
        // Interpolation needs ascending wavelengths; a table that turns back is a bad coefficient set.
        if (i > 0 && x[i] < x[i - 1])
            return error{"pixel table is not ascending at pixel " + std::to_string(i + 1)};
    }
    if (x.front() > grid_first_nm || x.back() < grid_last_nm)
        return error{"pixel table " + number_text(x.front()) + ".." + number_text(x.back()) +
                     " nm does not cover 350..849 nm"};
    // Walk the pixel segments once, one division per segment rather than per grid point.
    std::vector<double> out(grid_size);
    std::size_t k = 0;
    const std::size_t last = x.size() - 1;
    for (std::size_t i = 0; i < last && k < grid_size; ++i) {
        const double x0 = x[i], x1 = x[i + 1];
        // Grid points up to x1 belong to this segment (the last segment takes the rest).
        const double end = i + 1 == last ? grid_last_nm + 1.0 : x1;
        if (!(grid_first_nm + static_cast<double>(k) <= end)) continue;
        const double y0 = y[i];
        const double slope = x1 > x0 ? (y[i + 1] - y0) / (x1 - x0) : 0.0;
        for (; k < grid_size; ++k) {
            const double g = grid_first_nm + static_cast<double>(k);
            if (g > end) break;
            out[k] = x1 > x0 ? y0 + slope * (g - x0) : y[i + 1];
        }
    }
    return out;
}

result<std::vector<double>> calibrate(std::span<const double> values, std::span<const double> factors,
                                      double t_cal, double t_us) {
    if (factors.size() < grid_size)
        return error{"calibration table has " + std::to_string(factors.size()) + " factors, 500 needed"};
    if (values.size() != grid_size)
        return error{"spectrum has " + std::to_string(values.size()) + " values, 500 needed"};
    if (!(t_cal > 0)) return error{"calibration time " + number_text(t_cal) + " us is not positive"};
    if (!(t_us > 0)) return error{"integration time " + number_text(t_us) + " us is not positive"};
    const double scale = t_cal / t_us;
    std::vector<double> out(grid_size);
    for (std::size_t i = 0; i < grid_size; ++i) out[i] = values[i] * factors[i] * scale;
    return out;
}

std::vector<double> denoise_tv_chambolle(std::span<const double> f, double weight, double tau,
                                         int max_iterations, double eps) {
    const std::size_t n = f.size();
    std::vector<double> u(n, 0.0);
    if (n == 0) return u;
    std::vector<double> p(n, 0.0);
    const double step = tau / weight;
    const double root_n = std::sqrt(static_cast<double>(n));
    const std::size_t last = n - 1;
    double* pu = u.data();
    double* pp = p.data();
    const double* pf = f.data();
    double e0 = 0, e_prev = 0;
    for (int it = 0; it < max_iterations; ++it) {
        // Dual step from the current u (u is not touched in this pass). In one dimension
        // q / max(1, |q|) is exactly q clamped to [-1, 1] (q / |q| is exactly +-1).
        for (std::size_t i = 0; i < last; ++i)
            pp[i] = std::clamp(pp[i] + step * (pu[i + 1] - pu[i]), -1.0, 1.0);
        pp[last] = std::clamp(pp[last] + step * (pu[0] - pu[last]), -1.0, 1.0);
        // Primal step; div uses the whole new p, the previous element of p[0] being p[n - 1].
        // Four partial sums keep the norm off one long dependency chain.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        {
            const double nu = pf[0] + weight * (pp[0] - pp[last]);
            const double d = nu - pu[0];
            pu[0] = nu;
            s0 += d * d;
        }
        std::size_t i = 1;
        for (; i + 4 <= n; i += 4) {
            const double n0 = pf[i] + weight * (pp[i] - pp[i - 1]);
            const double n1 = pf[i + 1] + weight * (pp[i + 1] - pp[i]);
            const double n2 = pf[i + 2] + weight * (pp[i + 2] - pp[i + 1]);
            const double n3 = pf[i + 3] + weight * (pp[i + 3] - pp[i + 2]);
            const double d0 = n0 - pu[i], d1 = n1 - pu[i + 1], d2 = n2 - pu[i + 2], d3 = n3 - pu[i + 3];
            pu[i] = n0;
            pu[i + 1] = n1;
            pu[i + 2] = n2;
            pu[i + 3] = n3;
            s0 += d0 * d0;
            s1 += d1 * d1;
            s2 += d2 * d2;
            s3 += d3 * d3;
        }
        for (; i < n; ++i) {
            const double nu = pf[i] + weight * (pp[i] - pp[i - 1]);
            const double d = nu - pu[i];
            pu[i] = nu;
            s0 += d * d;
        }
        const double e = std::sqrt((s0 + s1) + (s2 + s3)) / root_n;
        if (it == 0) {
            e0 = e;
        } else if (std::abs(e_prev - e) < eps * e0) {
            break;
        }
        e_prev = e;
    }
    return u;
}

std::vector<double> mean_of_frames(const std::vector<std::vector<double>>& frames) {
    if (frames.empty()) throw std::invalid_argument("mean_of_frames: no frames");
    const std::size_t n = frames.front().size();
    std::vector<double> sum(n, 0.0);
    for (const auto& f : frames) {
        if (f.size() != n) throw std::invalid_argument("mean_of_frames: frames of different lengths");
        for (std::size_t i = 0; i < n; ++i) sum[i] += f[i];
    }
    const double count = static_cast<double>(frames.size());
    for (double& v : sum) v /= count;
    return sum;
}

double frame_maximum(std::span<const double> frame) {
    if (frame.empty()) return 0;
    return *std::max_element(frame.begin(), frame.end());
}

// --- Chain ----------------------------------------------------------------------------------------------

result<std::vector<double>> process_frame(std::span<const double> raw, const chain_settings& s) {
    if (raw.empty()) return error{"no frame to process"};
    std::vector<double> v(raw.begin(), raw.end());
    if (s.smooth_raw_first && s.smooth) v = denoise_tv_chambolle(v);
    switch (s.dark) {
        case dark_model::none:
            break;
        case dark_model::linear:
            subtract_in_place(v, linear_dark_level(s.dark_t_us, s.dark_a, s.dark_b, s.dark_factor));
            break;
        case dark_model::noise_floor:
            subtract_in_place(v, noise_floor_dark_level(v));
            break;
    }
    if (s.isolated_pixels) remove_isolated_in_place(v);
    auto grid = resample_to_grid(s.pixel_nm, v);
    if (!grid) return grid.err();
    v = std::move(grid).value();
    if (s.calibrate) {
        auto c = calibrate(v, s.factors, s.t_cal, s.t_us);
        if (!c) return c.err();
        v = std::move(c).value();
    }
    if (s.smooth && !s.smooth_raw_first) v = denoise_tv_chambolle(v);
    return v;
}

// --- Live average ----------------------------------------------------------------------------------

std::vector<double> update_live_average(std::deque<std::vector<double>>& history, int n,
                                        std::span<const double> spectrum, bool trimmed) {
    if (n <= 1) {
        history.clear();
        return {spectrum.begin(), spectrum.end()};
    }
    // A spectrum of another length (another channel or grid) cannot share a mean with the old ones.
    if (!history.empty() && history.front().size() != spectrum.size()) history.clear();
    history.emplace_back(spectrum.begin(), spectrum.end());
    while (history.size() > static_cast<std::size_t>(n)) history.pop_front();

    const std::size_t len = spectrum.size();
    const std::size_t count = history.size();
    std::vector<double> out(len, 0.0);
    const bool trim = trimmed && count >= 3;
    for (std::size_t i = 0; i < len; ++i) {
        double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto& h : history) {
            sum += h[i];
            lo = std::min(lo, h[i]);
            hi = std::max(hi, h[i]);
        }
        out[i] = trim ? (sum - lo - hi) / static_cast<double>(count - 2) : sum / static_cast<double>(count);
    }
    return out;
}

int live_average_count(double n) {
    if (!std::isfinite(n)) return 1;
    const double t = std::trunc(n);
    if (t < 1) return 1;
    if (t > static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(t);
}

int live_average_count(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc{} || r.ptr != text.data() + text.size()) return 1;
    if (v < 1) return 1;
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// --- Automatic integration time -----------------------------------------------------------------------

auto_time_rule rule_C1() {
    auto_time_rule r;
    r.window_low = 45000;
    r.window_high = 60000;
    r.target = 55000;
    r.upper = 3000000;
    r.decrease = 0.75;
    r.lower = 11;
    r.stop_at_lower_above = 45000;
    r.stop_at_upper_below = 45000;
    r.max_adjustments = channel_1_adjustment_limit;
    return r;
}

auto_time_rule rule_C1R() {
    auto_time_rule r = rule_C1();
    r.upper = 1000000;
    r.lower = 200;
    return r;
}

auto_time_rule rule_C2(long time_max) {
    auto_time_rule r;
    r.window_low = 30000;
    r.window_high = 55000;
    r.target = 33000;
    r.upper = std::clamp(time_max, instrument_min_us, instrument_max_us);
    r.decrease = 0.1;
    r.lower = 11;
    r.stop_at_lower_above = 55000;
    r.stop_at_upper_below = 30000;
    r.max_adjustments = 10;
    r.has_accept_band = true;
    r.accept_low = 35000;
    r.accept_high = 57000;
    return r;
}

auto_time_rule rule_C2R() {
    auto_time_rule r;
    r.window_low = 35000;
    r.window_high = 55000;
    r.target = 45000;
    r.upper = 3000000;
    r.decrease = 0.1;
    r.lower = 11;
    r.stop_at_lower_above = 55000;
    r.stop_at_upper_below = 35000;
    r.max_adjustments = 11;
    return r;
}

auto_time_rule rule_B2() {
    return rule_C1();
}
auto_time_rule rule_B1() {
    return rule_C1R();
}

bool auto_time_in_window(const auto_time_rule& r, double max) {
    return !(max < r.window_low || max > r.window_high);
}

bool auto_time_enters(const auto_time_rule& r, long t, double max) {
    if (r.has_accept_band) {
        if (max >= r.accept_low && max < r.accept_high) return false;
        if (max < r.accept_high && t >= r.upper) return false;
    }
    return !auto_time_in_window(r, max);
}

long auto_time_next(const auto_time_rule& r, long t, double max) {
    if (max < r.window_low) return raise_time(t, max, r.target, r.upper);
    if (max > r.window_high) return lower_time(t, r.decrease, r.lower);
    return t;
}

bool auto_time_ends(const auto_time_rule& r, long t, double max, int adjustments) {
    if (r.max_adjustments > 0 && adjustments >= r.max_adjustments) return true;
    if (max > r.stop_at_lower_above && t <= r.lower) return true;
    if (max < r.stop_at_upper_below && t >= r.upper) return true;
    return false;
}

auto_time_outcome run_auto_time(const auto_time_rule& r, long t, double max, const auto_time_hooks& hooks) {
    auto_time_outcome out{t, max, 0};
    if (!auto_time_enters(r, t, max)) return out;
    if (hooks.on_enter) out.time = hooks.on_enter(out.time);
    while (!auto_time_in_window(r, out.max)) {
        out.time = hooks.set_time(auto_time_next(r, out.time, out.max));
        out.max = hooks.measure();
        ++out.adjustments;
        if (auto_time_ends(r, out.time, out.max, out.adjustments)) break;
    }
    return out;
}

long live_time_channel_2(long t, double max) {
    if (max < 20000) return raise_time(t, max, 35000, instrument_max_us);
    if (max > 55000) return lower_time(t, 0.15, instrument_min_us);
    return t;
}

long live_time_channel_1(long t, double max) {
    if (max < 30000) return raise_time(t, max, 50000, instrument_max_us);
    if (max > 61000) return lower_time(t, 0.75, instrument_min_us);
    return t;
}

}  // namespace station::spectrometer
