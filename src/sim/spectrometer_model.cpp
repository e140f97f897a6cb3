#include "sim/spectrometer_model.h"

#include <algorithm>
#include <cmath>

#include "sim/spectrometer_demo.h"

namespace station::sim {

double demo::responsivity(double nm) {
    const double x = (nm - 600.0) / 170.0;
    return 100.0 * (0.15 + 0.85 * std::exp(-x * x));
}

double pixel_wavelength(const std::array<double, 6>& c, int pixel) {
    const double p = pixel;
    double v = 0.0;
    for (int k = 5; k >= 0; --k) v = v * p + c[k];  // Horner
    return v;
}

spectrometer_model::spectrometer_model(std::uint64_t seed)
    : sensors_{spectrometer_sensor{demo::wavelength_coefficients_1, demo::dark_a_1, demo::dark_b_1},
               spectrometer_sensor{demo::wavelength_coefficients_2, demo::dark_a_2, demo::dark_b_2}},
      responsivity_(demo::responsivity),
      noise_sigma_(demo::noise_sigma),
      rng_(seed) {
    source_.set_illuminance(demo::illuminance_lx);
}

double spectrometer_model::illuminance_factor(double exposure_s) const {
    if (!factor_ && !exposure_factor_) return 1.0;
    const double f = exposure_factor_ ? exposure_factor_(exposure_s) : factor_();
    return std::isfinite(f) && f > 0 ? f : 0.0;
}

double spectrometer_model::filter_transmission(double nm) const {
    if (!filter_) return 1.0;
    const double t = filter_(nm);
    return std::isfinite(t) && t > 0 ? t : 0.0;
}

double spectrometer_model::expected_count(int channel, int pixel, double t_us, double factor) const {
    const auto& s = sensors_.at(channel);
    const double nm = pixel_wavelength(s.wavelength_coefficients, pixel);
    return factor * source_.irradiance(nm) * filter_transmission(nm) * responsivity_(nm) * t_us +
           s.dark_a * t_us + s.dark_b;
}

spectrometer_counts spectrometer_model::acquire(int channel, double t_us, double factor) {
    spectrometer_counts out{};
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int p = 1; p <= spectrometer_pixels; ++p) {
        double c = expected_count(channel, p, t_us, factor);
        if (noise_sigma_ > 0) c += noise_sigma_ * noise(rng_);
        c = std::isnan(c) ? 0.0 : std::clamp(std::round(c), 0.0, double(count_max));
        out[p - 1] = static_cast<std::uint16_t>(c);
    }
    return out;
}

}  // namespace station::sim
