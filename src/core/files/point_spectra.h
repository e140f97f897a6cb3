// Point spectra of a LID or moving-head measurement: one measurement file per point in the folder
// "Spectral_distributions" of the measurement's folder, named "C{C}_y_{gamma}.sepctr" with C the
// C-plane angle and gamma the absolute value of the gamma angle, both written as the numbers were
// stored: a whole number as it stands (90 -> "90"), a real in the literal notation's shortest form
// (22.5 -> "22.5", 0.0 -> "0.0"). So C 90 and gamma -30 give "C90_y_30.sepctr", C 90 and gamma
// 0.0 give "C90_y_0.0.sepctr". Callers that keep whole-number angles pass them as integers.
// Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "common/fernet.h"
#include "common/result.h"
#include "files/container.h"

namespace station::files {

inline constexpr std::string_view point_spectra_folder_name = "Spectral_distributions";

// An angle as it was stored: a whole number or a real.
struct stored_number {
    std::variant<std::int64_t, double> value;
    stored_number(int v) : value(std::int64_t{v}) {}
    stored_number(long v) : value(std::int64_t{v}) {}
    stored_number(long long v) : value(std::int64_t{v}) {}
    stored_number(double v) : value(v) {}
};

// The text of a stored number ("90", "22.5", "0.0").
std::string stored_number_text(const stored_number& n);

// "C{C}_y_{|gamma|}.sepctr"
std::string point_spectrum_name(const stored_number& c, const stored_number& gamma);

// measurement_folder/"Spectral_distributions"/name; creates the folder when missing.
result<std::filesystem::path> point_spectrum_path(const std::filesystem::path& measurement_folder,
                                                  const stored_number& c, const stored_number& gamma);

// Writes one point spectrum (seve_file at point_spectrum_path).
status save_point_spectrum(const std::filesystem::path& measurement_folder, const fernet::key& key,
                           const stored_number& c, const stored_number& gamma, const info_list& info,
                           const std::vector<double>& wavelengths, const std::vector<double>& values);

}  // namespace station::files
