// Any bytes as settings.json: parsing never throws, and what parses writes back as JSON that
// parses to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reports/report_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto s = station::reports::parse_report_settings(text);
    if (!s) return 0;
    const std::string once = station::reports::report_settings_json(*s);
    auto again = station::reports::parse_report_settings(once);
    if (!again) std::abort();
    if (station::reports::report_settings_json(*again) != once) std::abort();
    return 0;
}
