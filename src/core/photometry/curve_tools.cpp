#include "photometry/curve_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace station {

namespace {

constexpr double mad_to_sigma = 1.4826;
constexpr double sigma_floor = 1e-12;

double sigma_of(const std::vector<double>& v, double med) {
    std::vector<double> dev(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) dev[i] = std::abs(v[i] - med);
    return mad_to_sigma * median(std::move(dev)) + sigma_floor;
}

std::vector<double> selected(std::span<const double> y, const std::vector<bool>& mask) {
    std::vector<double> out;
    out.reserve(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        if (mask[i]) out.push_back(y[i]);
    return out;
}

}  // namespace

double median(std::vector<double> v) {
    // NaN breaks the ordering nth_element needs; a missing sample has no rank.
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return std::isnan(d); }), v.end());
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = v.size();
    const std::size_t mid = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

noise_floor estimate_noise_floor(std::span<const double> y, double k_threshold, double clip_k,
                                 int iterations, double min_noise_fraction) {
    noise_floor out;
    if (y.empty()) return out;
    const std::size_t n = y.size();
    std::vector<bool> mask(n, true);
    for (int it = 0; it < iterations; ++it) {
        std::vector<double> noise = selected(y, mask);
        if (noise.empty()) break;
        const double m = median(noise);
        const double sigma = sigma_of(noise, m);
        const double limit = m + clip_k * sigma;
        std::vector<bool> next(n);
        std::size_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            next[i] = y[i] < limit;
            count += next[i] ? 1 : 0;
        }
        if (static_cast<double>(count) < min_noise_fraction * static_cast<double>(n)) break;
        if (next == mask) break;
        mask = std::move(next);
    }
    std::vector<double> noise = selected(y, mask);
    if (noise.empty()) noise.assign(y.begin(), y.end());
    out.noise_level = median(noise);
    out.noise_sigma = sigma_of(noise, out.noise_level);
    out.threshold = out.noise_level + k_threshold * out.noise_sigma;
    out.mask = std::move(mask);
    return out;
}

}  // namespace station
