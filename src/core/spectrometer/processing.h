// Processing of spectrometer frames into spectra, without any device: pixel wavelength tables,
// dark correction (linear model and noise floor), isolated-pixel removal, resampling onto the
// 1-nm grid 350..849 nm, calibration, total-variation smoothing, frame averaging, the live
// average, and the decision rules of the automatic integration time.
//
// Pure functions: inputs are never changed (except the live history the caller hands to
// update_live_average), results are new arrays. Faults a caller can meet at
// run time (a pixel table that does not cover the grid, a short calibration table) come back as
// errors; misuse (frames of different lengths) throws std::invalid_argument. Thread-safe (a live
// history belongs to its caller, who guards it).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::spectrometer {

// --- Grid and pixel tables -----------------------------------------------------------------------

inline constexpr std::size_t pixel_count = 288;
inline constexpr std::size_t grid_size = 500;
inline constexpr double grid_first_nm = 350.0;
inline constexpr double grid_last_nm = 849.0;
inline constexpr std::size_t wavelength_coefficient_count = 6;

// Factor on the linear dark level (`wsp_szumu_1`, `wsp_szumu_2`).
inline constexpr double dark_level_factor = 1.04;
// Channel 2's fixed wavelength shift (`przesuniecie_dl_2`).
inline constexpr double channel_2_shift_nm = 0.0;

// 350, 351, ..., 849.
std::vector<double> wavelength_grid();

// Pixel p = 1..288 at A + B p + C p^2 + D p^3 + E p^4 + F p^5 - shift_nm. Nothing unless exactly six
// coefficients are given.
std::optional<std::vector<double>> pixel_wavelengths(std::span<const double> coefficients,
                                                     double shift_nm = 0.0);

// The tables used while no coefficients are known: start_nm + (500 / 288) i, i = 0..287.
std::vector<double> default_pixel_wavelengths(double start_nm);
inline std::vector<double> default_pixel_wavelengths_1() {
    return default_pixel_wavelengths(300.0);
}
inline std::vector<double> default_pixel_wavelengths_2() {
    return default_pixel_wavelengths(350.0);
}

// --- Steps of the chain -------------------------------------------------------------------------------

// (t a + b) factor: the dark counts of a channel at integration time t_us.
double linear_dark_level(double t_us, double a, double b, double factor = dark_level_factor);

// Every value minus `level`; negative results become 0.
std::vector<double> subtract_level(std::span<const double> values, double level);

// subtract_level(counts, linear_dark_level(t_us, a, b, factor)).
std::vector<double> linear_dark_correction(std::span<const double> counts, double t_us, double a, double b,
                                           double factor = dark_level_factor);

// The dark level estimated from the frame itself: the noise level of estimate_noise_floor
// (photometry/curve_tools.h) with k threshold 2 and clip k 3.
double noise_floor_dark_level(std::span<const double> counts);
std::vector<double> noise_floor_dark_correction(std::span<const double> counts);

// A non-zero value with a zero neighbour becomes 0 (the ends have one neighbour). Neighbours are
// judged as they were before the step.
std::vector<double> remove_isolated_pixels(std::span<const double> values);

// Linear interpolation of (pixel_nm[i], values[i]) at 350..849 nm. Fails when the lengths differ,
// the table is not ascending, or it does not reach from 350 to 849 nm.
result<std::vector<double>> resample_to_grid(std::span<const double> pixel_nm,
                                             std::span<const double> values);

// value(lambda) * factor(lambda) * t_cal / t_us for the 500 grid points. Fails when the table holds
// fewer than 500 factors or a time is not positive.
result<std::vector<double>> calibrate(std::span<const double> values, std::span<const double> factors,
                                      double t_cal, double t_us);

// Total-variation denoising (Rudin-Osher-Fatemi) by Chambolle's projection, along one axis with
// circular neighbours, as the station has always smoothed its spectra:
//   u = 0, p = 0; per iteration: g = roll(u, -1) - u; p = clip(p + (tau / weight) g, -1, 1);
//   u = f + weight (p - roll(p, 1)); e = |u - u_old| / sqrt(n).
// The first iteration's e is e0; from the second on it stops when |e_prev - e| < eps e0.
inline constexpr double tv_weight = 50.0;
inline constexpr double tv_tau = 0.125;
inline constexpr int tv_max_iterations = 10;
inline constexpr double tv_eps = 0.001;
std::vector<double> denoise_tv_chambolle(std::span<const double> f, double weight = tv_weight,
                                         double tau = tv_tau, int max_iterations = tv_max_iterations,
                                         double eps = tv_eps);

// Per-pixel arithmetic mean. Throws std::invalid_argument for no frames or frames of different lengths.
std::vector<double> mean_of_frames(const std::vector<std::vector<double>>& frames);

// Largest value (0 for an empty frame).
double frame_maximum(std::span<const double> frame);

// --- The whole chain ---------------------------------------------------------------------------------

enum class dark_model { none, linear, noise_floor };

// What one acquisition does to its raw frame, in this order: smoothing of the raw frame
// (smooth_raw_first), dark correction, isolated-pixel removal, resampling (always), calibration,
// smoothing of the spectrum (smooth, unless smooth_raw_first took its place).
struct chain_settings {
    dark_model dark = dark_model::none;
    double dark_t_us = 0;  // time the linear model is evaluated at
    double dark_a = 0, dark_b = 0;
    double dark_factor = dark_level_factor;
    bool isolated_pixels = false;
    std::span<const double> pixel_nm;  // the channel's pixel table
    bool calibrate = false;
    std::span<const double> factors;  // 500 calibration factors
    double t_cal = 0;
    double t_us = 0;  // time of the measurement, for calibration
    bool smooth = false;
    bool smooth_raw_first = false;
};

// The calibrated spectrum on 350..849 nm, or the error of the step that failed.
result<std::vector<double>> process_frame(std::span<const double> raw, const chain_settings& s);

// --- Live average ----------------------------------------------------------------------------------

// `update_live_average_2`: with n <= 1 the history is dropped and the spectrum passes through;
// otherwise the spectrum joins the history, which keeps its last n entries, and the result is the
// per-wavelength mean (trimmed: without each wavelength's minimum and maximum, from 3 entries on).
std::vector<double> update_live_average(std::deque<std::vector<double>>& history, int n,
                                        std::span<const double> spectrum, bool trimmed = false);

// The `set_live_average_n` conversion: a number becomes a whole number by truncation, a text must
// be a whole number; anything that does not convert, or is below 1, gives 1.
int live_average_count(double n);
int live_average_count(std::string_view text);

// --- Automatic integration time -----------------------------------------------------------------------

// One variant of the automatic-time loop. The loop runs while the frame maximum lies outside
// [window_low, window_high]; too low sets t * target / max (at most `upper`), too high
// t * decrease (at least `lower`); new times are truncated to whole microseconds.
struct auto_time_rule {
    double window_low = 0;
    double window_high = 0;
    double target = 0;
    long upper = 0;
    double decrease = 0;
    long lower = 0;
    double stop_at_lower_above = 0;  // ends when max > this with t at `lower`
    double stop_at_upper_below = 0;  // ends when max < this with t at `upper`
    int max_adjustments = 0;
    // Entrance band (channel 2): no loop at all when accept_low <= max < accept_high, or when
    // max < accept_high with t >= upper.
    bool has_accept_band = false;
    double accept_low = 0;
    double accept_high = 0;
};

// The channel-1 loops have no limit of their own; 50 adjustments cover a descent by 0.75 steps
// across the whole time range (44 steps from 3 s to 11 us) and some proportional steps after it,
// so every run that would reach the window still does, and a flickering source cannot keep a
// worker busy for ever.
inline constexpr int channel_1_adjustment_limit = 50;

auto_time_rule rule_C1();
auto_time_rule rule_C1R();
auto_time_rule rule_C2(long time_max = 3000000);  // also C2L
auto_time_rule rule_C2R();
auto_time_rule rule_B2();
auto_time_rule rule_B1();

// Whether the loop starts for a first frame with this maximum at time t.
bool auto_time_enters(const auto_time_rule& r, long t, double max);
bool auto_time_in_window(const auto_time_rule& r, double max);
// The next time. A maximum of 0 (or less) is treated as far too low: the upper bound, rather than
// a division by zero.
long auto_time_next(const auto_time_rule& r, long t, double max);
// Whether the loop ends after an adjustment that left time t and maximum max.
bool auto_time_ends(const auto_time_rule& r, long t, double max, int adjustments);

struct auto_time_hooks {
    // Applies a new time; returns the time now in force (the old one when the instrument refused).
    std::function<long(long)> set_time;
    // Takes the frame(s) of one adjustment and returns the maximum that is judged. Throws when no
    // frame came.
    std::function<double()> measure;
    // Optional: runs once when the loop is entered; returns the time then in force.
    std::function<long(long)> on_enter;
};

struct auto_time_outcome {
    long time = 0;
    double max = 0;
    int adjustments = 0;
};

// The loop itself, from a first frame of maximum `max` taken at time `t`.
auto_time_outcome run_auto_time(const auto_time_rule& r, long t, double max, const auto_time_hooks& hooks);

// Live loops. Channel 2 judges once more than live_2_frames_per_change frames came since the last
// change: below 20000 gives t * 35000 / max (at most 3000000), above 55000 t * 0.15 (at least 11).
// Channels 1 and both judge every frame: below 30000 gives t * 50000 / max, above 61000 t * 0.75.
// A maximum of 0 gives the upper bound. The same t comes back when nothing changes.
inline constexpr int live_2_frames_per_change = 5;
inline constexpr double live_2_failed_read_maximum = 35000;
long live_time_channel_2(long t, double max);
long live_time_channel_1(long t, double max);

}  // namespace station::spectrometer
