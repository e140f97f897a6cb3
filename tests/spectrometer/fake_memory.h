// A far end that keeps 4096 bytes of instrument memory and answers "G" and "H" as the
// instrument does, counting the commands it served.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver_fixture.h"

namespace station::test {

struct fake_memory {
    std::array<std::uint8_t, 4096> bytes{};
    int reads = 0;
    int writes = 0;
    int highest_write = -1;

    std::optional<std::string> operator()(std::string_view c) {
        // "G0200" + address (4 digits) + "\r\n";  "H0300" + address + value (2 digits) + "\r\n".
        auto byte_at = [&](std::size_t at) { return *spectrometer::parse_hex_byte(c.substr(at, 2)); };
        if (c.size() == 11 && c.starts_with("G0200")) {
            const int address = byte_at(5) | (byte_at(7) << 8);
            ++reads;
            return memory_reply(bytes.at(static_cast<std::size_t>(address)));
        }
        if (c.size() == 13 && c.starts_with("H0300")) {
            const int address = byte_at(5) | (byte_at(7) << 8);
            bytes.at(static_cast<std::size_t>(address)) = byte_at(9);
            ++writes;
            highest_write = std::max(highest_write, address);
            return std::string("h\r\n");
        }
        return std::nullopt;
    }

    void store(std::uint16_t start, const std::vector<double>& values) {
        for (const auto& [address, byte] : spectrometer::record_writes(start, values)) bytes[address] = byte;
    }
};

}  // namespace station::test
