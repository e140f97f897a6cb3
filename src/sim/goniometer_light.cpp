#include "sim/goniometer_light.h"

#include <cmath>
#include <numbers>

#include "sim/spectrometer_device.h"

namespace station::sim {

double gonio_light_factor(luminaire_shape shape, double a, double aim, double gamma, double c, double z_mm, double r) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double diff = gamma - aim;
    const double g = std::abs(diff);
    const double cc = diff < 0 ? c + 180.0 : c;
    double i = 1.0;
    if (shape != luminaire_shape::uniform) {
        i = g > 90.0 ? 0.0 : std::cos(g * rad);
        if (shape == luminaire_shape::asym) i *= 1.0 + a * std::sin(g * rad) * std::cos(cc * rad);
    }
    const double d = r - z_mm / 1000.0;
    if (!(d > 0) || !std::isfinite(i)) return 0.0;
    return std::max(0.0, i) * (r / d) * (r / d);
}

double goniometer_light::factor() const {
    return gonio_light_factor(shape(), a_, aim_, device_.gamma_now(), device_.c_now(), device_.z_now());
}

void goniometer_light::couple(spectrometer_device& s) {
    s.set_illuminance_factor([this] { return factor(); });
}

}  // namespace station::sim
