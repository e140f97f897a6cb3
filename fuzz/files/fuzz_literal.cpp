// The literal parser on any bytes: no crash, bounded depth and memory. The first byte picks the
// reader (notation or blank-separated array); what parses must write back and parse to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    station::literal_limits limits;
    limits.max_bytes = 1 << 20;
    limits.max_items = 100000;
    auto v = (data[0] & 1) ? station::parse_blank_array(text, limits) : station::parse_literal(text, limits);
    if (!v) return 0;
    auto w = station::write_literal(*v);
    if (!w) return 0;  // non-finite reals are read but never written
    auto again = station::parse_literal(*w);
    if (!again || !(*again == *v)) std::abort();
    auto w2 = station::write_literal(*again);
    if (!w2 || *w2 != *w) std::abort();
    return 0;
}
