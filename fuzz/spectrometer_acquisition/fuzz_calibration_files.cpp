// Arbitrary bytes as the sensor table and as a calibration table. Nothing may crash or hang; what
// is accepted must hold what the readers promise.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "spectrometer/calibration_data.h"

namespace sp = station::spectrometer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto t = sp::parse_sensor_table(text)) {
        if (t->names.size() != t->coefficients.size()) __builtin_trap();
        for (const auto& c : t->coefficients) {
            if (c.empty()) __builtin_trap();
            for (double v : c)
                if (!std::isfinite(v)) __builtin_trap();
        }
    }
    if (auto t = sp::parse_calibration_table(text)) {
        if (t->factors.size() != sp::calibration_table_factors || !(t->t_cal > 0)) __builtin_trap();
    }
    return 0;
}
