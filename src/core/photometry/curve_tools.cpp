/*
 * Resamples measured curves onto fixed grids, centres and splits them at zero, scales their ends,
 * separates noise from signal and maps values onto a partly logarithmic axis. The fixed-grid
 * functions share one path: the input is checked, sorted with repeated x removed and interpolated
 * linearly, and a grid value outside the data raises an exception. symetrize_x uses the same
 * sorting and scores each trial shift by how well the two halves match. The noise estimate sorts
 * once and then works on prefixes of the sorted values. Nothing is kept between calls, and forward
 * and inverse undo each other for the same top.
 */
#include "photometry/curve_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace station {

namespace {

// Scales the median absolute deviation to the standard deviation of normally distributed noise.
constexpr double mad_to_sigma = 1.4826;
// Keeps sigma above zero when more than half of the samples are equal and their MAD is 0.
constexpr double sigma_floor = 1e-12;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void check_pair(std::span<const double> x, std::span<const double> y, const char* what) {
    if (x.size() != y.size())
        throw std::invalid_argument(std::string(what) + ": x and y differ in length (" +
                                    std::to_string(x.size()) + " and " + std::to_string(y.size()) +
                                    ")");
    // A NaN has no place in an ordering and would break the sort and the binary searches; NaN in y
    // is let through.
    for (double v : x)
        if (std::isnan(v)) throw std::invalid_argument(std::string(what) + ": x holds NaN");
}

// Sorted by x; of equal x the first sample in input order is kept.
curve first_of_each_x(std::span<const double> x, std::span<const double> y) {
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A stable sort leaves equal x in input order, so the loop meets the first one first: x = {2,
    // 1, 2}, y = {5, 6, 7} gives x = {1, 2}, y = {6, 5}.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    curve c;
    c.x.reserve(x.size());
    c.y.reserve(x.size());
    for (std::size_t i : order) {
        if (!c.x.empty() && c.x.back() == x[i]) continue;
        c.x.push_back(x[i]);
        c.y.push_back(y[i]);
    }
    return c;
}

// Linear interpolation on ascending xs; t must lie within [xs.front(), xs.back()].
double interpolate_inside(const std::vector<double>& xs, const std::vector<double>& ys, double t) {
    // Values outside are clamped to the end samples, which absorbs the rounding that within() lets
    // through.
    if (xs.size() == 1 || t <= xs.front()) return ys.front();
    if (t >= xs.back()) return ys.back();
    // hi is the first x greater than t and lo the last one not greater, so even among repeated x
    // the divisor below is not zero.
    const auto hi = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), t) - xs.begin());
    const std::size_t lo = hi - 1;
    // An exact hit returns the sample itself; otherwise a NaN at hi would spread into it through 0
    // * NaN.
    if (xs[lo] == t) return ys[lo];
    const double f = (t - xs[lo]) / (xs[hi] - xs[lo]);
    return ys[lo] + f * (ys[hi] - ys[lo]);
}

// Along the straight line through (x0, y0) and (x1, y1); slope 0 when x0 == x1.
double along(double x0, double y0, double x1, double y1, double t) {
    if (x1 == x0) return y0;
    return y0 + (t - x0) * (y1 - y0) / (x1 - x0);
}

// Extends along the segment nearest to t (the first or the last one).
double extrapolate_nearest(const curve& c, double t) {
    const std::size_t n = c.x.size();
    if (t < c.x.front()) return along(c.x[0], c.y[0], c.x[1], c.y[1], t);
    if (t > c.x.back()) return along(c.x[n - 2], c.y[n - 2], c.x[n - 1], c.y[n - 1], t);
    return interpolate_inside(c.x, c.y, t);
}

// Floating-point noise of a computed grid (1800 * 0.05) must not fall outside data ending at 90.
bool within(double t, double lo, double hi) {
    const double tol = 1e-9 * std::max({1.0, std::abs(lo), std::abs(hi)});
    return t >= lo - tol && t <= hi + tol;
}

// Needs non-empty data sorted by x. A value outside is refused and not extrapolated, so a caller
// that wants more range has to extend the data first.
curve onto_grid(const curve& data, std::vector<double> grid, const char* what) {
    curve out;
    out.y.reserve(grid.size());
    for (double g : grid) {
        if (!within(g, data.x.front(), data.x.back()))
            throw std::domain_error(std::string(what) + ": grid value " + std::to_string(g) +
                                    " lies outside the data (" + std::to_string(data.x.front()) +
                                    " to " + std::to_string(data.x.back()) + ")");
        out.y.push_back(interpolate_inside(data.x, data.y, g));
    }
    out.x = std::move(grid);
    return out;
}

// Mean squared difference between the mirrored left half and the right half of (xs - s, ys).
double symmetry_score(const curve& sorted, double s, double lo, double hi) {
    // A lower score is a better match; infinity means that too few samples overlap, so such a
    // shift cannot win.
    std::vector<double> wx, wy;
    for (std::size_t i = 0; i < sorted.x.size(); ++i) {
        const double xs = sorted.x[i] - s;
        if (xs >= lo && xs <= hi) {
            wx.push_back(xs);
            wy.push_back(sorted.y[i]);
        }
    }
    if (wx.size() < 4) return inf;
    curve left, right;
    for (std::size_t i = 0; i < wx.size(); ++i) {
        // A sample exactly at zero goes into both halves.
        if (wx[i] <= 0) {
            left.x.push_back(-wx[i]);
            left.y.push_back(wy[i]);
        }
        if (wx[i] >= 0) {
            right.x.push_back(wx[i]);
            right.y.push_back(wy[i]);
        }
    }
    if (left.x.size() < 2 || right.x.size() < 2) return inf;
    // Mirrored, the left half runs downwards; interpolation wants it ascending.
    std::reverse(left.x.begin(), left.x.end());
    std::reverse(left.y.begin(), left.y.end());
    const double lmin = left.x.front(), lmax = left.x.back();
    std::size_t inside = 0, used = 0;
    double sum = 0;
    for (std::size_t i = 0; i < right.x.size(); ++i) {
        if (right.x[i] < lmin || right.x[i] > lmax) continue;
        ++inside;
        const double v = interpolate_inside(left.x, left.y, right.x[i]);
        const double d = v - right.y[i];
        if (std::isnan(d)) continue;
        sum += d * d;
        ++used;
    }
    if (inside < 3 || used < 3) return inf;
    // The mean, not the sum, so that a shift is not favoured merely for having fewer samples to
    // compare.
    return sum / static_cast<double>(used);
}

}  // namespace

curve slinear_interoplation_0_90_step(std::span<const double> x, std::span<const double> values,
                                      double step) {
    constexpr const char* what = "slinear_interoplation_0_90_step";
    check_pair(x, values, what);
    if (!(step > 0) || !std::isfinite(step))
        throw std::invalid_argument(std::string(what) + ": step must be positive");
    curve c = first_of_each_x(x, values);
    if (c.x.size() < 2) throw std::invalid_argument(std::string(what) + ": needs two distinct x");
    // Puts 0 and 90 in as samples, so the grid has support at both ends. Samples at 10 and 20 with
    // values 1 and 2 give 0 at x = 0 and 9 at x = 90.
    for (double end : {0.0, 90.0}) {
        if (std::find(c.x.begin(), c.x.end(), end) != c.x.end()) continue;
        const double v = extrapolate_nearest(c, end);
        const auto at = static_cast<std::size_t>(std::lower_bound(c.x.begin(), c.x.end(), end) - c.x.begin());
        c.x.insert(c.x.begin() + static_cast<std::ptrdiff_t>(at), end);
        c.y.insert(c.y.begin() + static_cast<std::ptrdiff_t>(at), v);
    }
    // The grid of arange(0, 90 + step, step): ceil((90 + step) / step) values.
    const double count = std::ceil((90.0 + step) / step);
    if (count > 1e7) throw std::invalid_argument(std::string(what) + ": step too small");
    std::vector<double> grid(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = static_cast<double>(k) * step;
    return onto_grid(c, std::move(grid), what);
}

curve slinear_interoplation_0_90(std::span<const double> x, std::span<const double> values) {
    constexpr const char* what = "slinear_interoplation_0_90";
    check_pair(x, values, what);
    curve c = first_of_each_x(x, values);
    if (c.x.empty()) throw std::invalid_argument(std::string(what) + ": no samples");
    // Data ending exactly at 180 get 3600 values up to 179.95, other data 1800 up to 89.95.
    // Nothing is extrapolated, so the samples must start at 0 or below and reach the last grid
    // value.
    const std::size_t count = c.x.back() == 180.0 ? 3600 : 1800;
    std::vector<double> grid(count);
    for (std::size_t k = 0; k < count; ++k) grid[k] = static_cast<double>(k) / 20.0;
    return onto_grid(c, std::move(grid), what);
}

curve slinear_interoplation_0_360(std::span<const double> c_angles, std::span<const double> values) {
    constexpr const char* what = "slinear_interoplation_0_360";
    check_pair(c_angles, values, what);
    curve c = first_of_each_x(c_angles, values);
    if (c.x.empty()) throw std::invalid_argument(std::string(what) + ": no samples");
    // Steps of 2 from 0 to 358. There is no wrap-around: samples ending at 350 raise the exception
    // for 352.
    std::vector<double> grid(180);
    for (std::size_t k = 0; k < grid.size(); ++k) grid[k] = 2.0 * static_cast<double>(k);
    return onto_grid(c, std::move(grid), what);
}

// Tries shifts from -search_range to +search_range and moves the samples by the one whose halves
// match best. The samples come back sorted with repeated x removed even when no shift could be
// scored; shift is then 0 and score infinite.
symmetrized symetrize_x(std::span<const double> x, std::span<const double> y, double search_range,
                        double search_step, double window_low, double window_high) {
    constexpr const char* what = "symetrize_x";
    check_pair(x, y, what);
    if (!(search_step > 0) || !std::isfinite(search_step) || !std::isfinite(search_range) ||
        search_range < 0)
        throw std::invalid_argument(std::string(what) + ": bad search range or step");
    const curve sorted = first_of_each_x(x, y);
    // The 1e-9 keeps the last candidate when the division lands just below a whole number. Range 1
    // and step 0.5 give 5 candidates: -1, -0.5, 0, 0.5 and 1.
    const double candidates = std::floor(2 * search_range / search_step + 1e-9) + 1;
    if (candidates > 1e6) throw std::invalid_argument(std::string(what) + ": search step too small");
    symmetrized best{sorted, 0.0, inf};
    for (std::size_t k = 0; k < static_cast<std::size_t>(candidates); ++k) {
        const double s = -search_range + static_cast<double>(k) * search_step;
        const double score = symmetry_score(sorted, s, window_low, window_high);
        // Strictly less, so of equal scores the first, most negative shift is kept.
        if (score < best.score) {
            best.score = score;
            best.shift = s;
        }
    }
    if (std::isinf(best.score)) return best;
    for (double& v : best.samples.x) v -= best.shift;
    return best;
}

// x must already be ascending, because the place for zero is found by binary search and nothing is
// sorted here.
split_curve split_at_zero(std::span<const double> x, std::span<const double> y) {
    constexpr const char* what = "split_at_zero";
    check_pair(x, y, what);
    if (x.empty()) throw std::invalid_argument(std::string(what) + ": no samples");
    curve all{{x.begin(), x.end()}, {y.begin(), y.end()}};
    if (std::find(all.x.begin(), all.x.end(), 0.0) == all.x.end()) {
        const auto at = static_cast<std::size_t>(std::lower_bound(all.x.begin(), all.x.end(), 0.0) - all.x.begin());
        double v;
        // Data on one side of zero lend it their nearest value; otherwise it is interpolated: x =
        // -1 and 3 with y = 2 and 6 give 3.
        if (at == 0) v = all.y.front();
        else if (at == all.x.size()) v = all.y.back();
        else v = along(all.x[at - 1], all.y[at - 1], all.x[at], all.y[at], 0.0);
        all.x.insert(all.x.begin() + static_cast<std::ptrdiff_t>(at), 0.0);
        all.y.insert(all.y.begin() + static_cast<std::ptrdiff_t>(at), v);
    }
    split_curve out;
    for (std::size_t i = 0; i < all.x.size(); ++i) {
        // Zero belongs to both halves, so neither is empty and they meet at the same value.
        if (all.x[i] <= 0) {
            out.left.x.push_back(all.x[i]);
            out.left.y.push_back(all.y[i]);
        }
        if (all.x[i] >= 0) {
            out.right.x.push_back(all.x[i]);
            out.right.y.push_back(all.y[i]);
        }
    }
    return out;
}

std::vector<double> resample_to_given_x(std::span<const double> x, std::span<const double> y,
                                        std::span<const double> targets, std::string_view outside) {
    constexpr const char* what = "resample_to_given_x";
    enum class rule { linear, edge, nan } r;
    if (outside == "linear") r = rule::linear;
    else if (outside == "edge") r = rule::edge;
    else if (outside == "nan") r = rule::nan;
    else throw std::invalid_argument(std::string(what) + ": unknown outside rule \"" + std::string(outside) + "\"");
    check_pair(x, y, what);
    if (x.empty()) throw std::invalid_argument(std::string(what) + ": no samples");
    std::vector<std::size_t> order(x.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    curve c;
    // Unlike first_of_each_x, this keeps repeated x, so a jump inside the data stays a jump: a
    // target just below it heads for the first of the equal samples, a target on it takes the
    // last.
    for (std::size_t i : order) {
        c.x.push_back(x[i]);
        c.y.push_back(y[i]);
    }
    const std::size_t n = c.x.size();
    std::vector<double> out;
    out.reserve(targets.size());
    for (double t : targets) {
        if (std::isnan(t)) {
            out.push_back(nan);
        } else if (t >= c.x.front() && t <= c.x.back()) {
            out.push_back(interpolate_inside(c.x, c.y, t));
        } else if (r == rule::nan) {
            out.push_back(nan);
        } else if (r == rule::edge || n == 1) {
            // One sample has no slope, so "linear" falls back to its value.
            out.push_back(t < c.x.front() ? c.y.front() : c.y.back());
        } else if (t < c.x.front()) {
            out.push_back(along(c.x[0], c.y[0], c.x[1], c.y[1], t));
        } else {
            out.push_back(along(c.x[n - 2], c.y[n - 2], c.x[n - 1], c.y[n - 1], t));
        }
    }
    return out;
}

// Multiplies the outer samples by a ramp from start_scale at the edge to 1 further in. Ten
// samples, fraction 0.3 and start_scale 0.4 give the factors 0.4, 0.7 and 1 from the chosen end
// inwards.
std::vector<double> variable_scale_function(std::span<const double> y, double fraction,
                                            double start_scale, std::string_view side) {
    const bool at_start = side == "start";
    if (!at_start && side != "end")
        throw std::invalid_argument("variable_scale_function: unknown side \"" + std::string(side) + "\"");
    std::vector<double> out(y.begin(), y.end());
    const std::size_t n = out.size();
    if (n == 0) return out;
    const double raw = fraction * static_cast<double>(n);
    std::size_t m = 1;
    // The upper limit is tested before the cast, whose result would be undefined for a number too
    // large for size_t.
    if (raw >= static_cast<double>(n)) m = n;
    else if (raw >= 1) m = static_cast<std::size_t>(raw);
    for (std::size_t i = 0; i < m; ++i) {
        // A single sample takes start_scale, as the ramp would divide by m - 1 = 0.
        const double f = m == 1 ? start_scale
                                : start_scale + (1.0 - start_scale) * static_cast<double>(i) /
                                                    static_cast<double>(m - 1);
        out[at_start ? i : n - 1 - i] *= f;
    }
    return out;
}

double median(std::vector<double> v) {
    // NaN breaks the ordering nth_element needs; a missing sample has no rank.
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return std::isnan(d); }), v.end());
    if (v.empty()) return nan;
    const std::size_t n = v.size();
    const std::size_t mid = n / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const double upper = v[mid];
    if (n % 2 == 1) return upper;
    // nth_element leaves nothing greater than v[mid] in front of it, so the lower middle is the
    // largest value there: {4, 1, 3, 2} gives upper 3, lower 2 and the result 2.5.
    const double lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

namespace {

// Median of the first k sorted values.
double sorted_median(const std::vector<double>& s, std::size_t k) {
    if (k == 0) return nan;
    const std::size_t mid = k / 2;
    return k % 2 == 1 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// Median absolute deviation from `med` of the first k sorted values, without sorting again: the
// deviations below the median fall and those above it rise along the sorted values, so the two
// runs are merged only up to the middle rank.
double sorted_mad(const std::vector<double>& s, std::size_t k, double med) {
    if (k == 0) return nan;
    // {1, 2, 4, 8, 9} with median 4 splits at 3. The runs 0, 2, 3 and 4, 5 are merged to 0, 2, 3
    // and no further, and 3 is the result.
    std::size_t split = static_cast<std::size_t>(std::upper_bound(s.begin(), s.begin() + k, med) - s.begin());
    std::size_t lo = split;  // next below-median value is s[lo - 1]
    std::size_t hi = split;  // next above-median value is s[hi]
    auto next = [&]() {
        // The upper run ends at k, because later values do not belong to the set.
        const bool take_lo = lo > 0 && (hi >= k || med - s[lo - 1] <= s[hi] - med);
        return take_lo ? med - s[--lo] : s[hi++] - med;
    };
    const std::size_t mid = k / 2;
    double prev = 0;
    for (std::size_t i = 0; i < mid; ++i) prev = next();
    const double at_mid = next();
    return k % 2 == 1 ? at_mid : (prev + at_mid) / 2;
}

}  // namespace

// The noise set is always the values below some limit, so it is a prefix of the sorted values:
// one sort, then each pass finds its median, MAD and new prefix without copying.
noise_floor estimate_noise_floor(std::span<const double> y, double k_threshold, double clip_k,
                                 int iterations, double min_noise_fraction) {
    noise_floor out;
    if (y.empty()) return out;
    const std::size_t n = y.size();
    std::vector<double> sorted;
    sorted.reserve(n);
    for (double v : y)
        if (!std::isnan(v)) sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    const std::size_t finite = sorted.size();

    bool all = true;          // the set is still every sample (NaN ones included)
    std::size_t k = finite;   // the set's non-NaN part: the first k sorted values
    double set_limit = 0;     // the limit that made the set (when !all)
    // Clips only from above. For {1, 1, 2, 2, 3, 50}, clip_k = 3 and a minimum fraction of one
    // half, the median is 2, the MAD 1 and the limit 2 + 3 * 1.4826 = 6.45, so 50 drops out; the
    // next pass finds the same five values and stops.
    for (int it = 0; it < iterations && k > 0; ++it) {
        const double m = sorted_median(sorted, k);
        const double sigma = mad_to_sigma * sorted_mad(sorted, k, m) + sigma_floor;
        const double limit = m + clip_k * sigma;
        // The search covers all the sorted values, not just the present set, so the set can grow
        // again as well as shrink.
        const std::size_t next =
            static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.begin() + finite, limit) - sorted.begin());
        // With too few samples left, the set of the pass before stays in force together with its
        // limit. The share is taken of all samples, NaN ones included.
        if (static_cast<double>(next) < min_noise_fraction * static_cast<double>(n)) break;
        // While the set is still everything, next must reach n to count as unchanged. With a NaN
        // present it cannot, so the mask is then built from the limit and leaves the NaN out.
        const bool unchanged = all ? next == n : next == k;
        if (unchanged) break;
        all = false;
        k = next;
        set_limit = limit;
    }
    if (k == 0 && finite > 0) {
        // An empty set (possible only with a zero minimum fraction): the level comes from all.
        out.noise_level = sorted_median(sorted, finite);
        out.noise_sigma = mad_to_sigma * sorted_mad(sorted, finite, out.noise_level) + sigma_floor;
        out.threshold = out.noise_level + k_threshold * out.noise_sigma;
        out.mask.assign(n, false);
        return out;
    }
    if (k == 0) {
        // Only NaN samples: nothing has a rank.
        out.noise_level = nan;
        out.noise_sigma = nan;
        out.threshold = nan;
        out.mask.assign(n, true);
        return out;
    }
    out.noise_level = sorted_median(sorted, k);
    out.noise_sigma = mad_to_sigma * sorted_mad(sorted, k, out.noise_level) + sigma_floor;
    out.threshold = out.noise_level + k_threshold * out.noise_sigma;
    out.mask.resize(n);
    // True marks noise. The comparison is strict, like the lower_bound above, so a limited mask
    // marks exactly the k samples of the set.
    for (std::size_t i = 0; i < n; ++i) out.mask[i] = all || y[i] < set_limit;
    return out;
}

namespace {

constexpr double low_range_share = 0.005;  // of the values
constexpr double low_axis_share = 0.002;   // of the axis
constexpr double log_k = 500.0;

void check_top(double top) {
    // The negated test refuses NaN as well; a top of zero would make low / t a division of 0 by 0.
    if (!(top > 0) || !std::isfinite(top))
        throw std::domain_error("intensity axis top must be positive and finite");
}

}  // namespace

// A straight line for the lowest 0.5 % of the values and a logarithm above, meeting at low. With
// top = 1000, t is 5 and low is 2: 2.5 maps to 1, 5 to 2, 100 to about 626 and 1000 to 1000.
double forward(double value, double top) {
    check_top(top);
    const double t = low_range_share * top;
    const double low = low_axis_share * top;
    // The straight part also takes zero and negative values; the logarithm could not, as a value
    // of 0 would ask for log1p(-2.51).
    if (value <= t) return value * (low / t);
    const double u = (value - t) / (top - t);
    return low + (top - low) * std::log1p(log_k * u) / std::log(log_k + 1);
}

// Branches at low, the image of t, so a value goes back through the formula that made it: with top
// = 1000, axis value 1 gives 2.5 again.
double inverse(double axis_value, double top) {
    check_top(top);
    const double t = low_range_share * top;
    const double low = low_axis_share * top;
    if (axis_value <= low) return axis_value * (t / low);
    const double s = (axis_value - low) / (top - low);
    // expm1 undoes log1p and keeps its precision close to zero.
    const double u = std::expm1(s * std::log(log_k + 1)) / log_k;
    return t + u * (top - t);
}

std::vector<double> forward(std::span<const double> values, double top) {
    std::vector<double> out;
    out.reserve(values.size());
    // top is checked once per value, so an empty input returns empty even when top is out of
    // range.
    for (double v : values) out.push_back(forward(v, top));
    return out;
}

std::vector<double> inverse(std::span<const double> axis_values, double top) {
    std::vector<double> out;
    out.reserve(axis_values.size());
    for (double v : axis_values) out.push_back(inverse(v, top));
    return out;
}

}  // namespace station
