// The true intensity distribution of a simulated luminaire, read from a type-C LM-63 file by the
// simulator's own small reader (independent of the station's IES reader, so that a fault in one
// does not hide in the other).
//
// Accepted: TILT=NONE, photometric type 1 (C), vertical angles ascending from 0 to 90 or 180,
// horizontal angles ascending as one plane 0 (rotational symmetry) or from 0 to 90, 180 or 360.
// Values are the candelas times the multiplier. Anything else is refused with its reason.
// Pure values; thread-safe once built.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::sim {

struct ies_truth {
    std::vector<double> gamma;           // degrees, from 0
    std::vector<double> c;               // degrees, from 0
    std::vector<std::vector<double>> cd;  // [c][gamma], multiplier applied

    // Bilinear in (C, gamma) after folding C onto the file's symmetry; 0 beyond the last gamma.
    double intensity(double c_deg, double gamma_deg) const;
    double max_intensity() const;
};

result<ies_truth> parse_ies_truth(std::string_view text);
result<ies_truth> read_ies_truth(const std::filesystem::path& path);

}  // namespace station::sim
