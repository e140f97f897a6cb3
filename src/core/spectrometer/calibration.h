// Radiometric calibration of a channel against a reference source: the reference instrument's
// exported spectrum and the factors that turn dark-corrected counts into its values.
//
// The reference file has one record per line: wavelength (nm, decimal point), a tab, the value
// (decimal point or comma), no header. Leading lines that are not two numbers are skipped and
// named; after the first data line any bad line is an error naming it. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::spectrometer {

inline constexpr std::size_t reference_max_lines = 100000;

struct reference_spectrum {
    std::vector<double> wavelengths;         // strictly ascending, nm
    std::vector<double> values;              // finite, >= 0
    std::vector<std::size_t> skipped_lines;  // 1-based numbers of leading non-numeric lines
};

result<reference_spectrum> parse_reference_spectrum(std::string_view text);
result<reference_spectrum> read_reference_spectrum(const std::filesystem::path& path);

// Linear interpolation onto 350 ... 849 nm; outside the table its end values hold.
std::vector<double> resample_holding_ends(std::span<const double> x, std::span<const double> y);

struct calibration_result {
    std::vector<double> factors;     // 500, for 350 ... 849 nm
    std::vector<double> below_dark;  // grid wavelengths whose counts were at or below the dark level
};

// The factors of `channel` (1 or 2) from the reference, the channel's 288 averaged counts on its
// pixel wavelengths, its dark line (a, b) and the calibration integration time t_cal (us):
//  1. the reference resampled onto the grid and smoothed (total variation, weight 50, 10 iterations);
//  2. the counts likewise;
//  3. minus the dark level (a t_cal + b) 1.04; at or below it channel 1 gives 0, channel 2 gives 1;
//  4. a non-zero sample next to a zero one becomes 0;
//  5. factor = reference / counts, 0 where the counts are 0 and where it would be negative.
result<calibration_result> calibration_factors(const reference_spectrum& reference,
                                               std::span<const double> counts,
                                               std::span<const double> pixel_wavelengths, double a, double b,
                                               double t_cal, int channel);

}  // namespace station::spectrometer
