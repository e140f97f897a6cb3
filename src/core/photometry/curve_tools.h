// Numeric tools on sampled curves (x, y): resampling onto the LID grids, symmetrisation of a
// gamma sweep, splitting at gamma 0, end blending, the noise floor of a spectrum and the
// report viewer's compressed intensity axis. Free functions without state: inputs are never
// changed, results are new arrays. Linear interpolation means straight lines between
// neighbouring samples.
//
// Errors: faults of the arguments (mismatched lengths, too few samples, an unknown rule or side)
// throw std::invalid_argument; a grid that reaches beyond the data, or an axis top that is not
// positive, throws std::domain_error. Thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace station {

// A curve as two parallel arrays.
struct curve {
    std::vector<double> x;
    std::vector<double> y;
};

// Onto the grid 0, step, 2*step, ... that stops below 90 + step (so it ends at 90 when the step
// divides 90 and passes 90 otherwise). The first sample of each distinct x is kept; x = 0 and then
// x = 90 are added, extrapolated along the nearest segment, when the data lack them. A grid value
// beyond the largest x throws std::domain_error (a step that does not divide 90, with data ending
// at 90). Needs at least two distinct x.
curve slinear_interoplation_0_90_step(std::span<const double> x, std::span<const double> values,
                                      double step = 0.05);

// Onto 0, 0.05, ... below 180 when the largest x is exactly 180, otherwise below 90. No
// extrapolation: the data must cover the grid (std::domain_error otherwise).
curve slinear_interoplation_0_90(std::span<const double> x, std::span<const double> values);

// Onto C = 0, 2, ..., 358. The data must cover that range (std::domain_error otherwise).
curve slinear_interoplation_0_360(std::span<const double> c, std::span<const double> values);

struct symmetrized {
    curve samples;          // sorted, duplicates dropped, x shifted by -shift
    double shift = 0;       // the best offset found (0 when none scored)
    double score = 0;       // mean squared left/right difference; +inf when none scored
};

// Finds the x offset that makes a curve over `window` most symmetric about 0: every candidate
// shift from -search_range to +search_range in `search_step` steps is scored by the mean squared
// difference of the mirrored left half against the right half; the first smallest score wins.
symmetrized symetrize_x(std::span<const double> x, std::span<const double> y,
                        double search_range = 30, double search_step = 1,
                        double window_low = -90, double window_high = 90);

struct split_curve {
    curve left;   // samples up to and including x = 0
    curve right;  // samples from x = 0 on
};

// `x` ascending. Both parts contain the point x = 0: inserted with the linearly interpolated
// value (the end value when 0 lies outside the data) when no sample sits exactly at 0.
split_curve split_at_zero(std::span<const double> x, std::span<const double> y);

// Values at `targets` by linear interpolation of the curve sorted by x. Outside the data:
// "linear" extends the end segments (slope 0 when their x are equal), "edge" holds the end values,
// "nan" gives NaN; any other rule throws std::invalid_argument.
std::vector<double> resample_to_given_x(std::span<const double> x, std::span<const double> y,
                                        std::span<const double> targets,
                                        std::string_view outside = "linear");

// A copy of y whose first (side "start") or last (side "end") m = fraction * n samples, m cut to a
// whole number within 1..n, are multiplied by a ramp running evenly from start_scale to 1 (the end
// sample itself by start_scale). Any other side throws std::invalid_argument.
std::vector<double> variable_scale_function(std::span<const double> y, double fraction = 0.25,
                                            double start_scale = 0.5,
                                            std::string_view side = "start");

// Noise level of a spectrum estimated without its peaks (iterative median/MAD clipping).
struct noise_floor {
    double threshold = 0;    // noise_level + k_threshold * noise_sigma
    double noise_level = 0;  // median of the final noise samples
    double noise_sigma = 0;  // 1.4826 * MAD + 1e-12 of the final noise samples
    std::vector<bool> mask;  // true for the samples counted as noise
};

// Starts with every sample as noise; up to `iterations` times keeps the samples below
// median + clip_k * sigma of the current set. Stops with the previous set when the new one
// would hold less than `min_noise_fraction` of all samples, or when the set no longer changes.
// An empty `y` gives zeros and an empty mask.
noise_floor estimate_noise_floor(std::span<const double> y, double k_threshold = 3.0,
                                 double clip_k = 3.0, int iterations = 5,
                                 double min_noise_fraction = 0.5);

// Median; an even count gives the mean of the two middle values. NaN samples are ignored;
// no samples give NaN.
double median(std::vector<double> v);

// The report viewer's intensity axis with a fixed top M: the lowest 0.5 % of the range maps
// linearly onto the lowest 0.2 % of the axis, the rest is compressed logarithmically
// (ln(1 + 500u) / ln 501). `inverse` undoes `forward` exactly. M must be positive and finite
// (std::domain_error otherwise).
double forward(double value, double top);
double inverse(double axis_value, double top);
std::vector<double> forward(std::span<const double> values, double top);
std::vector<double> inverse(std::span<const double> axis_values, double top);

}  // namespace station
