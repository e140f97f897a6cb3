// libFuzzer target of the simulator's reader of true distributions: any bytes give a distribution
// or an error; a distribution gives finite, non-negative intensities in every direction.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/ies_truth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    const auto t = station::sim::parse_ies_truth(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!t) return 0;
    for (double c : {-400.0, 0.0, 33.3, 90.0, 179.9, 270.0, 359.99, 720.0})
        for (double g : {-200.0, 0.0, 1.3, 89.99, 90.0, 135.0, 180.0, 1e300}) {
            const double v = t->intensity(c, g);
            if (!std::isfinite(v) || v < 0) __builtin_trap();
        }
    return 0;
}
