// The instrument's byte-addressable non-volatile memory, as the "G" and "H" commands reach it.
// 4096 bytes (addresses 0..4095); the station's records end at 4092. Numbers in the records are
// IEEE 754 singles, most significant byte first.
// Not thread-safe: the device that owns it guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace station::sim {

inline constexpr std::size_t spectrometer_memory_size = 4096;

class spectrometer_memory {
public:
    spectrometer_memory() : bytes_(spectrometer_memory_size, 0) {}

    std::size_t size() const { return bytes_.size(); }
    // nullopt outside the memory.
    std::optional<std::uint8_t> read(std::size_t address) const;
    // false outside the memory (nothing written).
    bool write(std::size_t address, std::uint8_t value);

    // Value i of the record starting at `start`: 4 bytes big-endian at start + 4 i.
    void write_float(std::size_t start, std::size_t i, float value);
    float read_float(std::size_t start, std::size_t i) const;
    void write_floats(std::size_t start, std::span<const float> values);

    void clear() { std::fill(bytes_.begin(), bytes_.end(), std::uint8_t(0)); }

    // The demo instrument's memory: wavelength coefficients, dark factors and calibration records
    // of both channels (calibration time 40000 us, factors 1 / (R(lambda) * t_cal) for 350..849 nm).
    static spectrometer_memory demo();

private:
    std::vector<std::uint8_t> bytes_;
};

// The 4 bytes of a single-precision number, most significant first.
std::array<std::uint8_t, 4> float_bytes_big_endian(float value);
float float_from_big_endian(const std::array<std::uint8_t, 4>& bytes);

}  // namespace station::sim
