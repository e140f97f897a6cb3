// Light from the luminaire on the simulated goniometer to the simulated spectrometer: the
// illuminance factor I(C', gamma') / I(0, 0) * (R / d)^2, with
//   gamma' = |gamma - aim|, C' = C (+180 when gamma - aim < 0), d = R - z / 1000 (z in mm),
// and the luminaire's shape: "lambert" (I0 cos gamma', 0 beyond 90 degrees), "asym A"
// (lambert * (1 + A sin gamma' cos C')) or "uniform".
// The factor reads only atomics (the device's position view and its own settings), so it can
// run under the spectrometer's lock. Any thread may call any member.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "sim/goniometer_device.h"

namespace station::sim {

class spectrometer_device;

inline constexpr double gonio_distance_m = 5.66;

enum class luminaire_shape { lambert, asym, uniform };

// The factor for given positions (degrees, mm); never negative.
double gonio_light_factor(luminaire_shape shape, double a, double aim, double gamma, double c, double z_mm,
                          double r = gonio_distance_m);

class goniometer_light {
public:
    explicit goniometer_light(goniometer_device& device) : device_(device) {}

    void set_shape(luminaire_shape s, double a = 0) {
        a_ = a;
        shape_ = int(s);
    }
    void set_aim(double degrees) { aim_ = degrees; }
    luminaire_shape shape() const { return luminaire_shape(shape_.load()); }
    double asymmetry() const { return a_; }
    double aim() const { return aim_; }
    double factor() const;
    // Installs factor() as the spectrometer's illuminance factor. The light must outlive it.
    void couple(spectrometer_device& s);

private:
    goniometer_device& device_;
    std::atomic<int> shape_{int(luminaire_shape::lambert)};
    std::atomic<double> a_{0};
    std::atomic<double> aim_{0};
};

}  // namespace station::sim
