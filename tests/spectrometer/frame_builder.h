// Builds replies the way the instrument sends them, for tests of the parsers and the driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectrometer/protocol.h"

namespace station::test {

// A "q" frame whose counts are `counts` (0..65535), with the given length field digits.
inline std::string make_frame(const std::vector<int>& counts, std::string length_digits = "4202",
                              std::uint8_t channel = 1, std::uint8_t status = 0x80) {
    std::string s = "q" + length_digits + spectrometer::hex_le(channel, 1) + spectrometer::hex_le(status, 1);
    for (const int c : counts) {
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(c - 32768));
        s += spectrometer::hex_le(sample, 2);
    }
    return s + "\r\n";
}

// 288 counts 1000, 1001, ...
inline std::vector<int> ramp_counts(int first = 1000) {
    std::vector<int> v(288);
    for (int i = 0; i < 288; ++i) v[static_cast<std::size_t>(i)] = first + i;
    return v;
}

inline std::vector<double> as_doubles(const std::vector<int>& v) { return {v.begin(), v.end()}; }

}  // namespace station::test
