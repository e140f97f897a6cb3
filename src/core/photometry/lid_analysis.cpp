/*
 * Completes half-planes from their partners and integrates intensity over gamma into luminous
 * flux. analiza_wynikow works on a copy of the list: it evens out the list lengths, exchanges
 * points between paired groups, and then passes the result to zonal_flux_of, so the fluxes include
 * the points gained. An odd number of groups has no pairing and goes straight to the sums.
 */
#include "photometry/lid_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace station {

namespace {

double last_gamma(const plane_group& g) {
    // Minus infinity lets an empty group take over all of its partner's points.
    return g.gamma.empty() ? -std::numeric_limits<double>::infinity() : g.gamma.back();
}

// Makes the four lists as long as the gamma list (missing entries become NaN).
void normalise(plane_group& g) {
    const std::size_t n = g.gamma.size();
    g.c.resize(n, std::numeric_limits<double>::quiet_NaN());
    g.value.resize(n, std::numeric_limits<double>::quiet_NaN());
    g.illuminance.resize(n, std::numeric_limits<double>::quiet_NaN());
}

// Indexes all four lists of the source by its gamma count, so normalise must have run on it first.
void append_beyond(plane_group& to, const plane_group& from, double beyond) {
    for (std::size_t k = 0; k < from.gamma.size(); ++k) {
        if (!(from.gamma[k] > beyond)) continue;
        to.c.push_back(from.c[k]);
        to.gamma.push_back(from.gamma[k]);
        to.value.push_back(from.value[k]);
        to.illuminance.push_back(from.illuminance[k]);
    }
}

}  // namespace

double plane_group::plane_c() const {
    return c.empty() ? std::numeric_limits<double>::quiet_NaN() : c.front();
}

zonal_flux zonal_flux_of(const analysis_list& groups) {
    zonal_flux f;
    if (groups.empty()) return f;
    constexpr double deg = std::numbers::pi / 180.0;
    // Groups usually share one gamma list: its cosines are worked out once.
    const std::vector<double>* cached_gamma = nullptr;
    std::vector<double> cosines;
    for (const plane_group& g : groups) {
        const std::size_t n = std::min(g.gamma.size(), g.value.size());
        if (n == 0) continue;
        // The pointer refers into groups, which outlives the loop; comparing contents means a
        // differing gamma list gets fresh cosines.
        if (cached_gamma == nullptr || *cached_gamma != g.gamma) {
            cosines.resize(g.gamma.size());
            for (std::size_t k = 0; k < g.gamma.size(); ++k) cosines[k] = std::cos(g.gamma[k] * deg);
            cached_gamma = &g.gamma;
        }
        const double i0 = g.value[0];
        for (std::size_t k = 0; k + 1 < n; ++k) {
            // Mean intensity times the solid angle of the zone: 100 cd at both gamma 0 and 90
            // gives 100 * 2 pi * (1 - 0), about 628.3 lm.
            const double zone = (g.value[k] + g.value[k + 1]) / 2 * 2 * std::numbers::pi * (cosines[k] - cosines[k + 1]);
            f.flux += zone;
            // The zone's outer edge decides, and strictly: with 100 at the start, a zone ending at
            // exactly 50 is left out.
            if (g.value[k + 1] > 0.5 * i0) f.flux_50 += zone;
            if (g.value[k + 1] > 0.1 * i0) f.flux_10 += zone;
        }
    }
    const auto n = static_cast<double>(groups.size());
    f.flux /= n;
    f.flux_50 /= n;
    f.flux_10 /= n;
    return f;
}

lid_analysis analiza_wynikow(const analysis_list& list) {
    lid_analysis out;
    out.completed = list;
    for (plane_group& g : out.completed) normalise(g);
    const std::size_t n = out.completed.size();
    if (n % 2 == 0) {
        const std::size_t half = n / 2;
        for (std::size_t i = 0; i < half; ++i) {
            plane_group& a = out.completed[i];
            plane_group& b = out.completed[i + half];
            // The copy keeps points that a is about to receive from b from being offered back to
            // b.
            const plane_group a_before = a;
            const double a_last = last_gamma(a);
            const double b_last = last_gamma(b);
            // With a ending at 60 and b at 90, a gains b's points above 60 and b stays as it is.
            if (a_last != 90.0) append_beyond(a, b, a_last);
            if (b_last != 90.0) append_beyond(b, a_before, b_last);
        }
    }
    const zonal_flux f = zonal_flux_of(out.completed);
    out.flux = f.flux;
    out.flux_50 = f.flux_50;
    out.flux_10 = f.flux_10;
    return out;
}

}  // namespace station
