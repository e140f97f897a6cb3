// Helpers of the simulator tests: a device on a manual clock with one connection whose output is
// collected, and an independent decoder of frame lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/spectrometer_connection.h"
#include "sim/spectrometer_device.h"
#include "support/manual_clock.h"

namespace station::sim::test {

struct wire {
    explicit wire(bool fast = true, spectrometer_device_config cfg = {}) : clock(std::make_shared<station::test::manual_clock>()) {
        cfg.clock = clock;
        cfg.fast = fast;
        device = std::make_unique<spectrometer_device>(std::move(cfg));
        conn = std::make_unique<spectrometer_connection>(*device, [this](std::string_view d) {
            writes.emplace_back(d);
            return true;
        });
    }
    // Everything written in answer to `bytes`.
    std::string ask(std::string_view bytes) {
        writes.clear();
        conn->receive(bytes);
        std::string all;
        for (auto& w : writes) all += w;
        return all;
    }
    std::shared_ptr<station::test::manual_clock> clock;
    std::unique_ptr<spectrometer_device> device;
    std::unique_ptr<spectrometer_connection> conn;
    std::vector<std::string> writes;
};

inline int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1000;
}
inline int hex2(const std::string& s, std::size_t i) { return hex_nibble(s[i]) * 16 + hex_nibble(s[i + 1]); }

// Counts of a "q" line: sample = 16-bit little-endian two's complement, count = sample + 32768.
inline std::vector<int> frame_counts(const std::string& line) {
    std::vector<int> out;
    for (std::size_t i = 9; i + 4 <= line.size() - 2; i += 4) {
        const int u = hex2(line, i) | (hex2(line, i + 2) << 8);
        const int s = u >= 32768 ? u - 65536 : u;
        out.push_back(s + 32768);
    }
    return out;
}

// "T" command for an integration time, encoded as the station does.
inline std::string set_time_command(std::uint32_t v) {
    static const char* d = "0123456789abcdef";
    std::string s = "T0300";
    for (int k = 0; k < 3; ++k) {
        const unsigned b = (v >> (8 * k)) & 0xff;
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s + "\n";
}

}  // namespace station::sim::test
