// The calibration factors of one channel: resampling, smoothing, dark step and division on the
// 500-point grid, from a Planck reference and counts of the simulator's optical model.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/spectrometer_model.h"
#include "spectrometer/calibration.h"

namespace {

void BM_calibration_factors(benchmark::State& state) {
    namespace sim = station::sim;
    sim::spectrometer_model model;
    model.set_noise_sigma(0);
    model.source().set_shape([](double nm) { return sim::planck(nm, 3000); });
    model.source().set_illuminance(1000);
    station::spectrometer::reference_spectrum ref;
    for (int nm = 300; nm <= 900; ++nm) {
        ref.wavelengths.push_back(nm);
        ref.values.push_back(model.source().irradiance(nm));
    }
    const double t_cal = 20000;
    const auto frame = model.acquire(1, t_cal, 1.0);
    std::vector<double> counts(frame.begin(), frame.end()), pixels;
    for (int p = 1; p <= sim::spectrometer_pixels; ++p)
        pixels.push_back(sim::pixel_wavelength(model.sensor(1).wavelength_coefficients, p));
    const auto& s = model.sensor(1);
    for (auto _ : state) {
        auto f = station::spectrometer::calibration_factors(ref, counts, pixels, s.dark_a, s.dark_b, t_cal, 2);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_calibration_factors)->Unit(benchmark::kMicrosecond);

}  // namespace
