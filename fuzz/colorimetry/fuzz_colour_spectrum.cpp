// libFuzzer target of station-cli colour's input path: any bytes give a spectrum (a two-column
// table or the station's CSV export) or an error, and a spectrum that reads is evaluated (colour
// result and TM-30) without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "files/spectrum_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    const auto table =
        station::files::parse_spectrum_table(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!table) return 0;
    station::colorimetry::spectrum spd;
    for (std::size_t i = 0; i < table->wavelengths.size() && i < table->values.size(); ++i)
        spd.push_back({table->wavelengths[i], table->values[i]});
    (void)station::colorimetry::evaluate_colour(spd);
    (void)station::colorimetry::evaluate_colour(spd, {400, 700, 5});
    (void)station::colorimetry::calculate_TM(spd);
    return 0;
}
