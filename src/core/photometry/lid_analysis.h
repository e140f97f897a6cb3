// Analysis of a LID result: completion of paired half-planes and the zonal luminous flux.
//
// The analysis list is the sequence of half-plane groups in the order the LID passes assembled
// them (for full sweeps C, then C + 180 for each measured plane; see the plane assembly). Each
// group holds four parallel lists over its gamma points: the plane's C angle (repeated), gamma in
// degrees ascending from 0, the value (intensity in cd, or X, Y, Z in the colour lists) and the
// illuminance in lx (the values again in the colour lists). Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <vector>

namespace station {

struct plane_group {
    std::vector<double> c;            // the plane's C, once per point (completion may append a partner's C)
    std::vector<double> gamma;        // degrees, ascending
    std::vector<double> value;        // cd, or X / Y / Z
    std::vector<double> illuminance;  // lx, or the values again

    // The half-plane's C angle: its first C value (NaN for an empty group).
    double plane_c() const;
    std::size_t size() const { return gamma.size(); }
};

using analysis_list = std::vector<plane_group>;

struct lid_analysis {
    analysis_list completed;  // the input with paired half-planes completed to gamma 90
    double flux = 0;          // lm when the values are cd
    double flux_50 = 0;       // zones whose upper intensity exceeds 50 % of the group's first value
    double flux_10 = 0;       // ... 10 %
};

// With an even number n of groups, group i is paired with group i + n/2: a group not ending at
// gamma 90 gets its partner's points beyond its last gamma, and the other way round (from the
// lists as they were before). The fluxes are the zonal sums
//   (I_k + I_k+1) / 2 * 2 pi * (cos gamma_k - cos gamma_k+1)
// over every group, each divided by the number of groups (every half-plane treated as the profile
// of a rotationally symmetric source; the mean over the half-planes). No groups give zero fluxes.
// Groups whose lists differ in length are cut to their gamma count.
lid_analysis analiza_wynikow(const analysis_list& list);

// The zonal sums alone, over `groups` (no completion); used by the reader's zonal flux.
struct zonal_flux {
    double flux = 0, flux_50 = 0, flux_10 = 0;
};
zonal_flux zonal_flux_of(const analysis_list& groups);

}  // namespace station
