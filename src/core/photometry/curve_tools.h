// Numeric tools on sampled curves (x, y): resampling onto the LID grids, symmetrisation of a
// gamma sweep, splitting at gamma 0, end blending, the noise floor of a spectrum and the
// report viewer's compressed intensity axis. Free functions without state: inputs are never
// changed, results are new arrays. Linear interpolation means straight lines between
// neighbouring samples. Faults of the arguments (a grid beyond the data, an unknown rule or
// side, mismatched lengths) throw std::invalid_argument or std::domain_error. Thread-safe.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace station {

// A curve as two parallel arrays.
struct curve {
    std::vector<double> x;
    std::vector<double> y;
};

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

}  // namespace station
