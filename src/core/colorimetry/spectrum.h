// The engine's input and the small value types every colorimetry header shares.
// Pure values: no I/O, no threads; every function of the engine may be called from any thread.
#pragma once

#include <span>
#include <vector>

namespace station::colorimetry {

// One row of a two-column spectrum: wavelength in nm (whole nanometres) and the spectral value
// (calibrated spectral irradiance in W·m⁻²·nm⁻¹ for measured spectra).
struct spectrum_row {
    double wavelength = 0;
    double value = 0;
};

using spectrum = std::vector<spectrum_row>;
using spectrum_view = std::span<const spectrum_row>;

struct XYZ_values {
    double X = 0;
    double Y = 0;
    double Z = 0;
};

struct xy_values {
    double x = 0;
    double y = 0;
};

// CIE 1960 UCS.
struct uv_values {
    double u = 0;
    double v = 0;
};

// CIE 1976 UCS.
struct upvp_values {
    double up = 0;
    double vp = 0;
};

struct Lab_values {
    double L = 0;
    double a = 0;
    double b = 0;
};

// Display colour, each component 0 ... 1.
struct rgb_values {
    double r = 0;
    double g = 0;
    double b = 0;
};

}  // namespace station::colorimetry
