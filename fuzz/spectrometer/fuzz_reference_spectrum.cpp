// Arbitrary text as a reference-instrument export: parsed, and when accepted turned into factors.
// Nothing may crash; an accepted spectrum is ascending, finite and non-negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "spectrometer/calibration.h"

namespace sp = station::spectrometer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto r = sp::parse_reference_spectrum(text);
    if (!r) return 0;
    for (std::size_t i = 0; i < r->values.size(); ++i) {
        if (!std::isfinite(r->values[i]) || r->values[i] < 0) __builtin_trap();
        if (i > 0 && !(r->wavelengths[i] > r->wavelengths[i - 1])) __builtin_trap();
    }
    std::vector<double> pixels(288), counts(288, 2000.0);
    for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = 340.0 + 1.8 * static_cast<double>(p);
    const auto f = sp::calibration_factors(*r, counts, pixels, 0.0015, 1000, 10000, 2);
    if (!f || f->factors.size() != 500) __builtin_trap();
    return 0;
}
