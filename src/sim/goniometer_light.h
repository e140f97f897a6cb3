// Light from the luminaire on the simulated goniometer to the simulated spectrometer: the
// illuminance factor I(C', gamma') / I(0, 0) * (R / d)^2, with
//   gamma' = |gamma - aim|, C' = C (+180 when gamma - aim < 0), d = R - z / 1000 (z in mm),
// and the luminaire's shape: "lambert" (I0 cos gamma', 0 beyond 90 degrees), "asym A"
// (lambert * (1 + A sin gamma' cos C')) or "uniform".
//
// The shape "ies" is absolute: the sensor gets I(C', gamma') / d^2 lux from the true distribution
// of a type-C file (the spectrometer's own illuminance is set to 1 lx while it is coupled), with
// C', gamma' from the direction to the sensor seen in the luminaire's frame; a tilt alpha of the
// C axis against the sensor's line makes gamma 0 see a ring gamma' = alpha as C turns. Over an
// exposure the factor is the mean at 8 instants of the positions the axes reach moving on at
// their present velocities. Switches: flicker +-p % per frame (uniform), and an offset between
// the reported and the true gamma.
// The factor reads only atomics and its own small lock (never the devices' locks), so it can run
// under the spectrometer's lock. Any thread may call any member.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sim/goniometer_device.h"
#include "sim/ies_truth.h"

namespace station::sim {

class spectrometer_device;

inline constexpr double gonio_distance_m = 5.66;

enum class luminaire_shape { lambert, asym, uniform, ies };

// The factor for given positions (degrees, mm); never negative.
double gonio_light_factor(luminaire_shape shape, double a, double aim, double gamma, double c, double z_mm,
                          double r = gonio_distance_m);

// The direction to the sensor in the luminaire's frame for goniometer gamma (less the aim) and C
// with the C axis tilted by alpha: {C', gamma'} in degrees, C' in [0, 360).
struct luminaire_direction {
    double c = 0, gamma = 0;
};
luminaire_direction gonio_luminaire_direction(double gamma, double c, double tilt_deg);

// Lux at the sensor from a true distribution: I(C', gamma') / d^2, d = R - z / 1000.
double gonio_ies_lux(const ies_truth& truth, double aim, double tilt_deg, double gamma, double c, double z_mm,
                     double r = gonio_distance_m);

class goniometer_light {
public:
    explicit goniometer_light(goniometer_device& device) : device_(device) {}

    void set_shape(luminaire_shape s, double a = 0) {
        a_ = a;
        shape_ = int(s);
    }
    void set_aim(double degrees) { aim_ = degrees; }
    // The "ies" shape with this distribution (absolute lux).
    void set_ies(std::shared_ptr<const ies_truth> truth);
    std::shared_ptr<const ies_truth> truth() const;
    void set_tilt(double degrees) { tilt_ = degrees; }
    void set_flicker(double percent) { flicker_ = percent > 0 ? percent : 0.0; }
    // The true gamma is the reported one plus this (the controller reports 0.01 degree off).
    void set_position_offset(double degrees) { offset_ = degrees; }
    double tilt() const { return tilt_; }
    double flicker() const { return flicker_; }
    double position_offset() const { return offset_; }
    // Mean factor over an exposure of `seconds` starting now (at 8 instants).
    double exposure_factor(double seconds) const;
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
    std::atomic<double> tilt_{0};
    std::atomic<double> flicker_{0};
    std::atomic<double> offset_{0};
    mutable std::atomic<std::uint64_t> frames_{0};
    mutable std::mutex truth_mutex_;
    std::shared_ptr<const ies_truth> truth_;
    std::atomic<spectrometer_device*> coupled_{nullptr};

    double factor_at(double gamma, double c, double z) const;
    double flicker_gain() const;
};

}  // namespace station::sim
