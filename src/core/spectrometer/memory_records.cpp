#include "spectrometer/memory_records.h"

#include <bit>
#include <cmath>

#include "spectrometer/protocol.h"

namespace station::spectrometer {

std::vector<std::string> float_to_hex_bytes(double value) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    std::vector<std::string> out;
    out.reserve(4);
    for (int k = 3; k >= 0; --k) out.push_back(hex_le((bits >> (8 * k)) & 0xFFu, 1));
    return out;
}

double hex_bytes_to_float(const std::vector<std::string>& bytes) {
    if (bytes.size() != eeprom_bytes_per_value) throw memory_record_error("a value needs 4 bytes");
    std::uint32_t bits = 0;
    for (const auto& b : bytes) {
        const auto v = parse_hex_byte(b);
        if (!v) throw memory_record_error("not a hex byte: '" + b + "'");
        bits = (bits << 8) | *v;
    }
    return static_cast<double>(std::bit_cast<float>(bits));
}

std::size_t record_capacity(std::uint16_t start) {
    switch (start) {
        case ADDRES_START_EPROOM_WSP1:
        case ADDRES_START_EPROOM_WSP2: return eeprom_wavelength_values;
        case ADDRES_START_EPROOM_DARK1:
        case ADDRES_START_EPROOM_DARK2: return eeprom_dark_values;
        case ADDRES_START_EPROOM_WZORCOWANIE1:
        case ADDRES_START_EPROOM_WZORCOWANIE2: return eeprom_calibration_values;
        default: return 0;
    }
}

std::vector<std::pair<std::uint16_t, std::uint8_t>> record_writes(std::uint16_t start,
                                                                  const std::vector<double>& values) {
    const std::size_t capacity = record_capacity(start);
    if (values.size() > capacity) {
        throw memory_record_error("record at " + std::to_string(start) + " holds " + std::to_string(capacity) +
                                  " values, not " + std::to_string(values.size()));
    }
    std::vector<std::pair<std::uint16_t, std::uint8_t>> out;
    out.reserve(values.size() * eeprom_bytes_per_value);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto bytes = float_to_hex_bytes(values[i]);
        for (std::size_t k = 0; k < eeprom_bytes_per_value; ++k) {
            out.emplace_back(static_cast<std::uint16_t>(start + eeprom_bytes_per_value * i + k), *parse_hex_byte(bytes[k]));
        }
    }
    return out;
}

bool coefficients_match(const std::vector<double>& device, const std::vector<double>& reference) {
    if (device.size() != reference.size()) return false;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (!(std::fabs(device[i] - reference[i]) <= 1e-8 + 1e-5 * std::fabs(reference[i]))) return false;
    }
    return true;
}

}  // namespace station::spectrometer
