// The numbers of the demo instrument, shared by the demo calibration files and the simulator:
// wavelength coefficients, dark model, responsivity, calibration time and sensor names.
#pragma once

#include <array>
#include <cmath>
#include <string_view>

namespace station::test::demo {

inline constexpr std::string_view serial_number = "TS2D140SIM00000000000000000001";
inline constexpr std::string_view identification = "SPEKTROMETR TS2 D1.40 SIM";

inline constexpr std::array<double, 6> coefficients_1 = {336.5, 1.83, -1.1e-4, -1.5e-8, 0.0, 0.0};
inline constexpr std::array<double, 6> coefficients_2 = {338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};

inline constexpr double dark_a_1 = 0.0020, dark_b_1 = 2400.0;
inline constexpr double dark_a_2 = 0.0015, dark_b_2 = 2500.0;
inline constexpr double noise_sigma = 4.0;

inline constexpr std::string_view sensor_1 = "SIM-A-0001";
inline constexpr std::string_view sensor_2 = "SIM-B-0001";

inline constexpr double t_cal_us = 40000.0;

// Counts per microsecond per (W m^-2 nm^-1), both channels.
inline double responsivity(double lambda_nm) {
    const double x = (lambda_nm - 600.0) / 170.0;
    return 100.0 * (0.15 + 0.85 * std::exp(-x * x));
}

// The calibration factor that turns dark-free counts at t_cal back into irradiance.
inline double factor(double lambda_nm) {
    return 1.0 / (responsivity(lambda_nm) * t_cal_us);
}

inline double wavelength(const std::array<double, 6>& c, int pixel) {
    const double p = pixel;
    return c[0] + c[1] * p + c[2] * p * p + c[3] * p * p * p + c[4] * p * p * p * p +
           c[5] * p * p * p * p * p;
}

}  // namespace station::test::demo
