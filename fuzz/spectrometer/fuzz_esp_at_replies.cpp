// Arbitrary bytes from the Wi-Fi module: through the network-list and address parsers, and
// through the line reader on an in-memory link. Nothing may crash, hang or exceed the bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/memory_link.h"
#include "spectrometer/esp_at.h"

namespace sp = station::spectrometer;

namespace {

// Never waits: each pause only moves time on.
class instant_clock final : public station::clock {
public:
    double now() const override { return t_; }
    void sleep(double s) override { t_ += s > 0 ? s : 0.001; }

private:
    double t_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& n : sp::parse_cwlap_reply(bytes)) {
        if (n.ssid.size() > sp::ssid_max_bytes || n.channel < 0 || n.channel > 255) __builtin_trap();
    }
    if (auto ip = sp::parse_station_ip(bytes); ip && (ip->size() > 15 || *ip == "0.0.0.0")) __builtin_trap();
    (void)sp::join_failed(bytes);
    (void)sp::mask_password(bytes, bytes.substr(0, size / 4));

    auto ends = station::make_memory_link_pair(0.0);
    ends.b->write(bytes);
    instant_clock clk;
    const std::string r = sp::read_until_final(*ends.a, 1.0, &clk);
    if (r.size() > sp::at_max_reply) __builtin_trap();
    return 0;
}
