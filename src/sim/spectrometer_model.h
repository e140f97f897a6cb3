// The optical model of the simulated two-channel array spectrometer: what each of the 288 pixels
// of a channel counts for a given integration time. Pixel p (1..288) sits at the channel's
// wavelength polynomial; it counts E(lambda_p) * R(lambda_p) * t + dark (a t + b) + Gaussian noise,
// clipped to 0..65535. E is the light source's spectral irradiance times the illuminance factor
// of the hook (1 when none is set), sampled once per acquisition.
// Not thread-safe: the device that owns it guards it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

#include "sim/spectrometer_light.h"

namespace station::sim {

inline constexpr int spectrometer_pixels = 288;
inline constexpr int spectrometer_channels = 2;  // 0 = detector A ("Channel 1"), 1 = detector B
inline constexpr int count_max = 65535;

using spectrometer_counts = std::array<std::uint16_t, spectrometer_pixels>;

struct spectrometer_sensor {
    std::array<double, 6> wavelength_coefficients{};  // A..F
    double dark_a = 0.0;                              // counts per us
    double dark_b = 0.0;                              // counts
};

// A + B p + C p^2 + D p^3 + E p^4 + F p^5.
double pixel_wavelength(const std::array<double, 6>& c, int pixel);

class spectrometer_model {
public:
    // The demo instrument's sensors, responsivity and noise, illuminant A at 500 lx, seed 1.
    explicit spectrometer_model(std::uint64_t seed = 1);

    light_source& source() { return source_; }
    const light_source& source() const { return source_; }

    spectrometer_sensor& sensor(int channel) { return sensors_.at(channel); }
    const spectrometer_sensor& sensor(int channel) const { return sensors_.at(channel); }

    // Counts per us per W m^-2 nm^-1 (the demo responsivity unless replaced).
    void set_responsivity(std::function<double(double)> r) { responsivity_ = std::move(r); }
    double responsivity(double nm) const { return responsivity_(nm); }

    void set_noise_sigma(double sigma) { noise_sigma_ = sigma > 0 ? sigma : 0.0; }
    double noise_sigma() const { return noise_sigma_; }
    void reseed(std::uint64_t seed) { rng_.seed(seed); }

    // Multiplies the source's irradiance at every acquisition (a goniometer or moving-head model
    // says how much of the light reaches the sensor). Called with the device's lock held, so it
    // must not call back into the device. Null means 1.
    // Each setter replaces the other's factor, so setting a null one of either uncouples.
    void set_illuminance_factor(std::function<double()> factor) {
        factor_ = std::move(factor);
        exposure_factor_ = {};
    }
    // The same as the mean over an exposure of the given seconds starting now (a moving goniometer).
    void set_exposure_factor(std::function<double(double)> factor) {
        exposure_factor_ = std::move(factor);
        factor_ = {};
    }
    double illuminance_factor(double exposure_s = 0.0) const;

    // A filter in front of the sensor: its transmission (0 ... 1) multiplies the scaled
    // irradiance. Null means no filter.
    void set_filter(std::function<double(double)> transmission) { filter_ = std::move(transmission); }
    bool has_filter() const { return static_cast<bool>(filter_); }
    double filter_transmission(double nm) const;

    // Noise-free count of a pixel (not clipped), for an irradiance factor.
    double expected_count(int channel, int pixel, double t_us, double factor = 1.0) const;
    // One acquisition: expected counts plus noise, rounded and clipped to 0..65535.
    spectrometer_counts acquire(int channel, double t_us, double factor);

private:
    light_source source_;
    std::array<spectrometer_sensor, spectrometer_channels> sensors_;
    std::function<double(double)> responsivity_;
    std::function<double()> factor_;
    std::function<double(double)> exposure_factor_;
    std::function<double(double)> filter_;
    double noise_sigma_;
    std::mt19937_64 rng_;
};

}  // namespace station::sim
