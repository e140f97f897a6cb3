// The spectrometer's calibration-information file: a measurement container (files/container.h)
// whose "Info List" holds eight description rows and whose "Wavelenghts" and "Values" entries hold
// the six wavelength coefficients of channel 1 and of channel 2.
//
// Description rows, in order: "Date:", "Time:", "Serial number channel 1:", "Serial number channel
// 2:", "Dark factor A for Channel 1:", "Dark factor B for Channel 1:", "Dark factor A for Channel
// 2:", "Dark factor B for Channel 2:". The sensor names come from the third and fourth rows, the
// dark factors (dark counts = a * t_us + b) from the last four.
// Thread-safe for different files.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/fernet.h"
#include "common/result.h"
#include "files/container.h"

namespace station::files {

// Names in the "Calibration_data" folder of the per-user files folder.
inline constexpr std::string_view calibration_custom_name = "spectrometers_calibration_data_custom.calib";
inline constexpr std::string_view calibration_default_name = "spectrometers_calibration_data.calib";
inline constexpr std::string_view calibration_folder_name = "Calibration_data";

inline constexpr std::array<std::string_view, 8> calibration_labels = {
    "Date:",
    "Time:",
    "Serial number channel 1:",
    "Serial number channel 2:",
    "Dark factor A for Channel 1:",
    "Dark factor B for Channel 1:",
    "Dark factor A for Channel 2:",
    "Dark factor B for Channel 2:",
};

struct calibration_info {
    info_list description;  // the rows as read; empty when nothing could be read
    std::string sensor_1;   // SENSOR_1
    std::string sensor_2;   // SENSOR_2
    double dark_a_1 = 0.0;  // wsp_a_1
    double dark_b_1 = 0.0;  // wsp_b_1
    double dark_a_2 = 0.0;  // wsp_a_2
    double dark_b_2 = 0.0;  // wsp_b_2
    std::vector<double> coefficients_1;  // wsp_kali_1 (six when usable)
    std::vector<double> coefficients_2;  // wsp_kali_2 (six when usable)
};

// Reads one calibration-information file. Fails when the container cannot be loaded (see
// load_file), or when the description has fewer than eight rows, or a dark factor is not a number.
// Coefficient lists are returned as stored, whatever their length: the caller uses them only when
// both have six values.
result<calibration_info> read_calibration_info(const std::filesystem::path& path, const fernet::key& key);

// Reads calibration_dir/"spectrometers_calibration_data_custom.calib", or, when that cannot be
// read, calibration_dir/"spectrometers_calibration_data.calib". The error (neither readable)
// names both faults; the caller then keeps calibration_info{} (empty names, zero dark factors).
result<calibration_info> load_calibration_info(const std::filesystem::path& calibration_dir, const fernet::key& key);

// Writes a calibration-information file (update_initial_file, the dark-current measurement, the
// calibration download). The description is rebuilt from the fields and `when` (local date and
// time, as in a measurement's information list); `info.description` is ignored. Names are written
// as texts, dark factors as reals.
status write_calibration_info(const std::filesystem::path& path, const fernet::key& key,
                              const calibration_info& info,
                              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The eight description rows that write_calibration_info stores.
info_list calibration_description(const calibration_info& info, std::chrono::system_clock::time_point when);

}  // namespace station::files
