#include "sim/spectrometer_memory.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "sim/spectrometer_demo.h"
#include "spectrometer/protocol_constants.h"

namespace station::sim {

namespace sp = station::spectrometer;

std::optional<std::uint8_t> spectrometer_memory::read(std::size_t address) const {
    if (address >= bytes_.size()) return std::nullopt;
    return bytes_[address];
}

bool spectrometer_memory::write(std::size_t address, std::uint8_t value) {
    if (address >= bytes_.size()) return false;
    bytes_[address] = value;
    return true;
}

std::array<std::uint8_t, 4> float_bytes_big_endian(float value) {
    const auto u = std::bit_cast<std::uint32_t>(value);
    return {std::uint8_t(u >> 24), std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)};
}

float float_from_big_endian(const std::array<std::uint8_t, 4>& b) {
    const std::uint32_t u = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    return std::bit_cast<float>(u);
}

void spectrometer_memory::write_float(std::size_t start, std::size_t i, float value) {
    const std::size_t at = start + 4 * i;
    if (at + 4 > bytes_.size()) throw std::out_of_range("record beyond the device memory");
    const auto b = float_bytes_big_endian(value);
    std::copy(b.begin(), b.end(), bytes_.begin() + std::ptrdiff_t(at));
}

float spectrometer_memory::read_float(std::size_t start, std::size_t i) const {
    const std::size_t at = start + 4 * i;
    if (at + 4 > bytes_.size()) throw std::out_of_range("record beyond the device memory");
    return float_from_big_endian({bytes_[at], bytes_[at + 1], bytes_[at + 2], bytes_[at + 3]});
}

void spectrometer_memory::write_floats(std::size_t start, std::span<const float> values) {
    for (std::size_t i = 0; i < values.size(); ++i) write_float(start, i, values[i]);
}

spectrometer_memory spectrometer_memory::demo() {
    spectrometer_memory m;
    auto put6 = [&m](std::size_t start, const std::array<double, 6>& c) {
        for (std::size_t i = 0; i < c.size(); ++i) m.write_float(start, i, float(c[i]));
    };
    put6(sp::ADDRES_START_EPROOM_WSP1, demo::wavelength_coefficients_1);
    put6(sp::ADDRES_START_EPROOM_WSP2, demo::wavelength_coefficients_2);
    m.write_float(sp::ADDRES_START_EPROOM_DARK1, 0, float(demo::dark_a_1));
    m.write_float(sp::ADDRES_START_EPROOM_DARK1, 1, float(demo::dark_b_1));
    m.write_float(sp::ADDRES_START_EPROOM_DARK2, 0, float(demo::dark_a_2));
    m.write_float(sp::ADDRES_START_EPROOM_DARK2, 1, float(demo::dark_b_2));
    for (std::size_t start : {std::size_t(sp::ADDRES_START_EPROOM_WZORCOWANIE1), std::size_t(sp::ADDRES_START_EPROOM_WZORCOWANIE2)}) {
        m.write_float(start, 0, float(demo::calibration_time_us));
        for (std::size_t k = 0; k < sp::calibration_factor_count; ++k) {
            const double nm = 350.0 + double(k);
            m.write_float(start, 1 + k, float(1.0 / (demo::responsivity(nm) * demo::calibration_time_us)));
        }
    }
    return m;
}

}  // namespace station::sim
