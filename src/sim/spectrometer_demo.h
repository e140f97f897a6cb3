// The demo instrument: identity, sensors, dark model and responsivity shared with the demo
// installation's calibration files, so that a simulated source processed by the station comes out
// as the source's spectral irradiance. Values only; any thread may read them.
#pragma once

#include <array>
#include <string_view>

namespace station::sim::demo {

inline constexpr std::string_view serial_number = "TS2D140SIM00000000000000000001";
inline constexpr std::string_view identification = "SPEKTROMETR TS2 D1.40 SIM";

// Wavelength of pixel p (1..288): A + B p + C p^2 + D p^3 + E p^4 + F p^5 nm.
inline constexpr std::array<double, 6> wavelength_coefficients_1 = {336.5, 1.83, -1.1e-4, -1.5e-8, 0.0, 0.0};
inline constexpr std::array<double, 6> wavelength_coefficients_2 = {338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};

// Dark counts at integration time t us: a t + b.
inline constexpr double dark_a_1 = 0.0020;
inline constexpr double dark_b_1 = 2400.0;
inline constexpr double dark_a_2 = 0.0015;
inline constexpr double dark_b_2 = 2500.0;

inline constexpr double noise_sigma = 4.0;  // counts
inline constexpr double illuminance_lx = 500.0;

// Integration time (us) of the calibration records: factor(lambda) = 1 / (R(lambda) * t_cal).
inline constexpr double calibration_time_us = 40000.0;

// Responsivity R(lambda), counts per microsecond per W m^-2 nm^-1, both channels.
double responsivity(double nm);

}  // namespace station::sim::demo
