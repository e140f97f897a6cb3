// libFuzzer target of station-cli colour's input path: any bytes give a spectrum or an error, and
// a spectrum that reads is evaluated (colour result and TM-30) without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "colorimetry/colorimetry.h"
#include "colorimetry/spectrum_text.h"
#include "colorimetry/tm30.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    const auto spd = station::colorimetry::parse_two_column_spectrum(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!spd) return 0;
    (void)station::colorimetry::evaluate_colour(*spd);
    (void)station::colorimetry::evaluate_colour(*spd, {400, 700, 5});
    (void)station::colorimetry::calculate_TM(*spd);
    return 0;
}
