/*
 * Turns the axis positions the simulated controller publishes into the brightness the simulated
 * spectrometer sees. The spectrometer calls the hook installed by couple(), which ends in
 * exposure_factor(): it extrapolates gamma, C and bench from the device's last step, asks
 * factor_at() for the light at those positions and applies the flicker. factor_at() picks between
 * a relative factor (lambert, asym, uniform) and absolute lux from an ies distribution. The
 * absolute case holds only while the spectrometer's own illuminance is 1, so both set_ies() and
 * couple() set it, whichever comes first.
 */
#include "sim/goniometer_light.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "sim/spectrometer_device.h"

namespace station::sim {

double gonio_light_factor(luminaire_shape shape, double a, double aim, double gamma, double c, double z_mm, double r) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double diff = gamma - aim;
    const double g = std::abs(diff);
    // Crossing the aim to the negative side looks at the opposite half-plane: gamma -30, aim 0, C
    // 10 becomes gamma' 30, C' 190.
    const double cc = diff < 0 ? c + 180.0 : c;
    double i = 1.0;
    if (shape != luminaire_shape::uniform) {
        i = g > 90.0 ? 0.0 : std::cos(g * rad);
        if (shape == luminaire_shape::asym) i *= 1.0 + a * std::sin(g * rad) * std::cos(cc * rad);
    }
    // The bench runs to negative z, away from the sensor: z = -130 mm gives d = 5.79 m at r =
    // 5.66, so the factor falls to about 0.956.
    const double d = r - z_mm / 1000.0;
    // Written as a negation so that a NaN distance also gives darkness, as does a bench at or past
    // the sensor.
    if (!(d > 0) || !std::isfinite(i)) return 0.0;
    return std::max(0.0, i) * (r / d) * (r / d);
}

// Builds a unit vector to the sensor and reads the angles back from it. With gamma 0, C 0 and tilt
// 2 the vector is (0, -sin 2, cos 2), which gives gamma' 2 and C' 270.
luminaire_direction gonio_luminaire_direction(double gamma, double c, double tilt_deg) {
    constexpr double rad = std::numbers::pi / 180.0;
    const double g = gamma * rad, cr = c * rad, a = tilt_deg * rad;
    // Sensor line after the gamma turn, tilted off the C axis, then seen from the turned body.
    const double ux = std::cos(a) * std::sin(g), uy = -std::sin(a), uz = std::cos(a) * std::cos(g);
    const double vx = ux * std::cos(cr) - uy * std::sin(cr);
    const double vy = ux * std::sin(cr) + uy * std::cos(cr);
    luminaire_direction d;
    d.gamma = std::acos(std::clamp(uz, -1.0, 1.0)) / rad;
    // On the pole the horizontal part vanishes and atan2 would return rounding noise, so C itself
    // names the plane.
    double cc = std::hypot(vx, vy) > 1e-12 ? std::atan2(vy, vx) / rad : std::fmod(c, 360.0);
    cc = std::fmod(cc, 360.0);
    // fmod keeps the sign of its argument, so -90 has to be lifted to 270.
    if (cc < 0) cc += 360.0;
    d.c = cc;
    return d;
}

double gonio_ies_lux(const ies_truth& truth, double aim, double tilt_deg, double gamma, double c, double z_mm,
                     double r) {
    const double d = r - z_mm / 1000.0;
    if (!(d > 0)) return 0.0;
    const luminaire_direction dir = gonio_luminaire_direction(gamma - aim, c, tilt_deg);
    const double i = truth.intensity(dir.c, dir.gamma);
    return std::isfinite(i) && i > 0 ? i / (d * d) : 0.0;
}

void goniometer_light::set_ies(std::shared_ptr<const ies_truth> truth) {
    {
        std::lock_guard l(truth_mutex_);
        truth_ = std::move(truth);
    }
    // Stored after the distribution, so a thread that sees the ies shape does not find the truth
    // still unset.
    shape_ = int(luminaire_shape::ies);
    if (auto* s = coupled_.load()) s->set_illuminance(1.0);  // the factor is the illuminance itself
}

// Hands out a shared copy, so a distribution stays alive for a calculation in progress even when
// set_ies() replaces it meanwhile.
std::shared_ptr<const ies_truth> goniometer_light::truth() const {
    std::lock_guard l(truth_mutex_);
    return truth_;
}

double goniometer_light::factor_at(double gamma, double c, double z) const {
    // Added before the shape is chosen, so both light models work with the true gamma rather than
    // the reported one.
    gamma += offset_.load();
    if (shape() != luminaire_shape::ies) return gonio_light_factor(shape(), a_, aim_, gamma, c, z);
    const auto t = truth();
    return t ? gonio_ies_lux(*t, aim_, tilt_, gamma, c, z) : 0.0;
}

double goniometer_light::flicker_gain() const {
    const double p = flicker_.load();
    if (!(p > 0)) return 1.0;
    // A frame counter hashed (splitmix64) gives each frame its own draw on any thread.
    std::uint64_t x = frames_.fetch_add(1) + 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    // The top 53 bits fit a double exactly. With flicker 2, u = 0 gives a gain of 0.98 and u = 0.5
    // gives 1.
    const double u = static_cast<double>(x >> 11) / 9007199254740992.0;  // [0, 1)
    return 1.0 + p / 100.0 * (2.0 * u - 1.0);
}

double goniometer_light::factor() const { return exposure_factor(0.0); }

double goniometer_light::exposure_factor(double seconds) const {
    const double g = device_.gamma_now(), c = device_.c_now(), z = device_.z_now();
    const double vg = device_.gamma_velocity_now(), vc = device_.c_velocity_now(), vz = device_.z_velocity_now();
    const double tg = device_.gamma_target_now(), tc = device_.c_target_now(), tz = device_.z_target_now();
    // The positions are those of the model's last step: from there to now the axes moved on, by
    // as much as the machine held the model's thread up.
    const double since = std::max(0.0, device_.clock().now() - device_.state_time_now());
    // An axis moving on at its present velocity, but stopping at its target.
    const auto at = [](double p, double v, double target, double t) {
        const double q = p + v * t;
        if (std::isnan(target)) return q;
        // The inner max and min keep an axis already past its target where it is instead of
        // pulling it back. From 10 at 20 per second with target 12, half a second would reach 20
        // and is held at 12.
        return v > 0 ? std::min(q, std::max(p, target)) : v < 0 ? std::max(q, std::min(p, target)) : q;
    };
    double f = 0;
    if (!(seconds > 0)) {
        f = factor_at(at(g, vg, tg, since), at(c, vc, tc, since), at(z, vz, tz, since));
    } else {
        constexpr int instants = 8;
        for (int k = 0; k < instants; ++k) {
            // Midpoints of eight equal slices: an exposure of 0.8 s samples 0.05, 0.15 and so on
            // to 0.75 s after now.
            const double t = since + seconds * (k + 0.5) / instants;
            f += factor_at(at(g, vg, tg, t), at(c, vc, tc, t), at(z, vz, tz, t));
        }
        f /= instants;
    }
    // One draw covers the whole exposure, and the clamp keeps a flicker above 100 % from making
    // light negative.
    return std::max(0.0, f * flicker_gain());
}

void goniometer_light::couple(spectrometer_device& s) {
    coupled_ = &s;
    s.set_exposure_factor([this](double seconds) { return exposure_factor(seconds); });
    if (shape() == luminaire_shape::ies) s.set_illuminance(1.0);
}

}  // namespace station::sim
