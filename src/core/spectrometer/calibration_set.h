// The calibration an acquisition works with, as one immutable value: per channel the wavelength
// coefficients, the pixel table, the dark model and the calibration factors. The driver publishes
// a new set whole whenever any part changes and every acquisition takes the set once at its
// start, so a sensor or calibration change during a measurement neither races with it nor mixes
// the tables of two sets within it. Immutable once shared: any thread may read it.
#pragma once

#include <vector>

#include "spectrometer/processing.h"

namespace station::spectrometer {

struct channel_calibration {
    std::vector<double> coefficients;  // six wavelength coefficients (`wsp_kali_1`, `wsp_kali_2`)
    std::vector<double> pixel_nm;      // 288 pixel wavelengths (`tablica_dlugosci_1`, `_2`)
    double dark_a = 0.0;               // dark counts = a t + b (`wsp_a_*`, `wsp_b_*`)
    double dark_b = 0.0;
    double dark_factor = dark_level_factor;  // `wsp_szumu_*`
    double t_cal = 0.0;                      // `t_probkowania_kalibracyjny_*`
    std::vector<double> factors;             // 500 calibration factors (`tablica_kalibracyjna_*`)
};

struct calibration_set {
    channel_calibration channel_1;
    channel_calibration channel_2;
    const channel_calibration& of(int channel) const { return channel == 1 ? channel_1 : channel_2; }
};

}  // namespace station::spectrometer
