// The light reaching the simulated spectrometer: a relative spectral shape scaled so that its
// illuminance (Y = 683 * sum(E * ybar) * 1 nm over 380..780 nm) equals a set value in lux.
// Not thread-safe: the device that owns it guards it.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace station::sim {

// CIE 1931 2-degree luminous efficiency ybar, linear between the 1-nm table values, 0 outside
// 380..780 nm.
double cie_ybar(double nm);
// Sum of ybar(lambda) * shape(lambda) over 380..780 nm in 1-nm steps.
double ybar_weighted_sum(const std::function<double(double)>& shape);

// CIE standard illuminant A, relative (100 at 560 nm).
double illuminant_a(double nm);
// Planck radiator at `kelvin`, relative (1 at 560 nm).
double planck(double nm, double kelvin);
// Linear interpolation through (nm, value) pairs sorted by wavelength; 0 outside them.
std::function<double(double)> table_shape(std::vector<std::pair<double, double>> points);

class light_source {
public:
    // Illuminant A at 500 lx.
    light_source();

    // A relative spectral shape; it must have some weight in 380..780 nm.
    void set_shape(std::function<double(double)> relative);
    void set_illuminance(double lx);
    double illuminance() const { return lux_; }

    // Spectral irradiance in W m^-2 nm^-1 at the set illuminance.
    double irradiance(double nm) const { return scale_ * shape_(nm); }

private:
    void rescale();
    std::function<double(double)> shape_;
    double lux_;
    double scale_ = 0.0;
};

}  // namespace station::sim
