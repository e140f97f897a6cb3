// Single-precision big-endian encoding of device-memory values and the record layout.
#include "spectrometer/memory_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace station::spectrometer {
namespace {

using bytes = std::vector<std::string>;

TEST(memory_records, values_are_big_endian_singles_in_lower_case_hex) {
    EXPECT_EQ(float_to_hex_bytes(1.04), (bytes{"3f", "85", "1e", "b8"}));
    EXPECT_EQ(float_to_hex_bytes(0.0), (bytes{"00", "00", "00", "00"}));
    EXPECT_EQ(float_to_hex_bytes(-2.0), (bytes{"c0", "00", "00", "00"}));
    EXPECT_EQ(float_to_hex_bytes(40000.0), (bytes{"47", "1c", "40", "00"}));
    EXPECT_EQ(hex_bytes_to_float({"3f", "85", "1e", "b8"}), static_cast<double>(1.04f));
    EXPECT_EQ(hex_bytes_to_float({"3F", "85", "1E", "B8"}), static_cast<double>(1.04f));
    EXPECT_TRUE(std::isnan(hex_bytes_to_float({"ff", "ff", "ff", "ff"})));  // erased memory
}

TEST(memory_records, round_trip_rounds_to_single_precision_within_the_first_connection_tolerance) {
    const std::vector<double> disk{338.0, 1.82, -1.0e-4, -2.0e-8, 0.0, 0.0};
    std::vector<double> device;
    for (const double v : disk) device.push_back(hex_bytes_to_float(float_to_hex_bytes(v)));
    for (std::size_t i = 0; i < disk.size(); ++i) EXPECT_EQ(device[i], static_cast<double>(static_cast<float>(disk[i])));
    EXPECT_NE(device[1], disk[1]);  // really rounded ...
    EXPECT_TRUE(coefficients_match(device, disk));  // ... and still equal by the tolerance
}

TEST(memory_records, bad_bytes_are_refused) {
    const bytes cases[] = {{"3f", "85", "1e"}, {"3f", "85", "1e", "b8", "00"}, {"3f", "85", "1e", "zz"},
                           {"3f", "85", "1e", "b"},  {"3f", "85", "1e", ""},         {"3f", "85", "1e", "b80"}};
    for (const auto& c : cases) EXPECT_THROW(hex_bytes_to_float(c), memory_record_error);
}

TEST(memory_records, records_are_written_byte_by_byte_in_ascending_addresses) {
    const auto w = record_writes(ADDRES_START_EPROOM_DARK2, {1.04, -2.0});
    ASSERT_EQ(w.size(), 8u);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected{
        {77, 0x3f}, {78, 0x85}, {79, 0x1e}, {80, 0xb8}, {81, 0xc0}, {82, 0x00}, {83, 0x00}, {84, 0x00}};
    EXPECT_EQ(w, expected);

    const auto cal = record_writes(ADDRES_START_EPROOM_WZORCOWANIE2, std::vector<double>(501, 1.0));
    ASSERT_EQ(cal.size(), 2004u);
    EXPECT_EQ(cal.front().first, 2089);
    EXPECT_EQ(cal.back().first, eeprom_last_address);
}

TEST(memory_records, a_record_that_would_overwrite_its_neighbour_is_refused) {
    EXPECT_THROW(record_writes(ADDRES_START_EPROOM_WSP1, std::vector<double>(7, 1.0)), memory_record_error);
    EXPECT_THROW(record_writes(ADDRES_START_EPROOM_WZORCOWANIE2, std::vector<double>(502, 1.0)), memory_record_error);
    EXPECT_THROW(record_writes(3, {1.0}), memory_record_error);  // not a record start
    EXPECT_EQ(record_writes(ADDRES_START_EPROOM_WSP1, {}).size(), 0u);
}

TEST(memory_records, coefficient_comparison) {
    EXPECT_TRUE(coefficients_match({1.0, 2.0}, {1.0 + 1e-6, 2.0}));
    EXPECT_FALSE(coefficients_match({1.0, 2.0}, {1.0 + 1e-4, 2.0}));
    EXPECT_TRUE(coefficients_match({5e-9}, {0.0}));  // absolute tolerance near zero
    EXPECT_FALSE(coefficients_match({1.0}, {1.0, 2.0}));
    EXPECT_FALSE(coefficients_match({std::nan("")}, {1.0}));
    EXPECT_TRUE(coefficients_match({}, {}));
}

}  // namespace
}  // namespace station::spectrometer
