// Arbitrary bytes as a description.xml and as a GDTF archive. Nothing may crash, every channel
// keeps its offsets in 1-512 and its physical values finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dmx/gdtf.h"

namespace {
void check(const station::result<station::gdtf_fixture>& f) {
    if (!f) return;
    for (const auto& m : f->modes)
        for (const auto& c : m.channels) {
            if (!std::isfinite(c.physical_from) || !std::isfinite(c.physical_to)) __builtin_trap();
            if (c.offsets.size() > 4) __builtin_trap();
            for (int o : c.offsets)
                if (o < 1 || o > 512) __builtin_trap();
        }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(station::parse_gdtf_description(bytes));
    check(station::read_gdtf_archive(bytes));
    return 0;
}
