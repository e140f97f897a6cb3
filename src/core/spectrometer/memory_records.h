// Number encoding and layout of the records in the instrument's own memory: every value is an
// IEEE 754 single stored big-endian in 4 consecutive bytes, value i of a record at start + 4 i.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "spectrometer/protocol_constants.h"

namespace station::spectrometer {

class memory_record_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The 4 bytes of `value` rounded to single precision, most significant first, as two-digit
// lower-case hex strings (1.04 gives "3f", "85", "1e", "b8").
std::vector<std::string> float_to_hex_bytes(double value);
// The inverse; memory_record_error unless given four two-digit hex strings.
double hex_bytes_to_float(const std::vector<std::string>& bytes);

// How many values the record starting at `start` holds (0 for an address that starts no record).
std::size_t record_capacity(std::uint16_t start);

// The single-byte writes (address, byte) that store `values` at `start`, in the order they are
// sent. memory_record_error when the values do not fit the record (a longer list would overwrite
// the next record).
std::vector<std::pair<std::uint16_t, std::uint8_t>> record_writes(std::uint16_t start,
                                                                  const std::vector<double>& values);

// Compares coefficient lists as the first connection does: same length, and element by element
// |a - b| <= 1e-8 + 1e-5 |b| with b the reference (the values on disk).
bool coefficients_match(const std::vector<double>& device, const std::vector<double>& reference);

}  // namespace station::spectrometer
