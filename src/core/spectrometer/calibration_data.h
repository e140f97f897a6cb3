// The spectrometer's calibration files in the per-user "Calibration_data" folder:
//  - the sensor table "WSP_KALIB_DLUGOSC_CZUJNIKOW_SPEKTROMETRU.csv": ";" fields, two header rows,
//    then one row per sensor: its name and its wavelength coefficients (decimal commas allowed);
//  - the calibration-information file (files/calibration_info.h), custom copy first;
//  - the calibration tables "tablica_kalibracyjna_1_new.csv" / "..._2_new.csv": row 1 the
//    calibration integration time in us (first field), row 2 empty, rows 3..502 one factor each
//    for 350..849 nm (first field).
// Readers return errors naming the file and the line; nothing here throws on bad content.
// Thread-safe for different files.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fernet.h"
#include "common/result.h"
#include "files/calibration_info.h"

namespace station::spectrometer {

inline constexpr std::string_view sensor_table_name = "WSP_KALIB_DLUGOSC_CZUJNIKOW_SPEKTROMETRU.csv";
inline constexpr std::string_view calibration_table_1_name = "tablica_kalibracyjna_1_new.csv";
inline constexpr std::string_view calibration_table_2_name = "tablica_kalibracyjna_2_new.csv";
inline constexpr std::size_t calibration_table_factors = 500;

// `lista_czujnikow` and `wartosci_kalibracyjne_czujnikow`, row by row.
struct sensor_table {
    std::vector<std::string> names;
    std::vector<std::vector<double>> coefficients;
    // The coefficients of the first sensor of that name, or null.
    const std::vector<double>* find(std::string_view name) const;
};

result<sensor_table> parse_sensor_table(std::string_view text);
result<sensor_table> read_sensor_table(const std::filesystem::path& path);

struct calibration_table {
    double t_cal = 0;             // us
    std::vector<double> factors;  // 500, for 350..849 nm
};

// Fails unless row 1 holds a positive time and rows 3 on hold at least 500 factors (a longer table
// keeps its first 500; a blank row inside the factors is an error, blank rows at the end are not).
result<calibration_table> parse_calibration_table(std::string_view text);
result<calibration_table> read_calibration_table(const std::filesystem::path& path);

// The file text: t_cal, an empty row, one factor per row; decimal points, shortest form, "\n".
std::string calibration_table_text(double t_cal, std::span<const double> factors);
// Writes the file whole. Refuses anything but 500 finite factors and a positive finite time.
status write_calibration_table(const std::filesystem::path& path, double t_cal,
                               std::span<const double> factors);

// The installation's file key of the measurement container, under the per-user files folder.
result<fernet::key> read_files_key(const std::filesystem::path& files_folder);

// Everything the driver reads at construction. A file that could not be read leaves its part at
// the defaults (empty table, calibration_info{}) and adds a line to `problems`.
struct calibration_files {
    sensor_table sensors;
    files::calibration_info info;
    bool info_read = false;
    calibration_table table_1;  // t_cal 0 and no factors when unread
    calibration_table table_2;
    std::vector<std::string> problems;
};

// `key` null: the calibration-information file is not read (reported as a problem).
calibration_files load_calibration_files(const std::filesystem::path& calibration_dir,
                                         const fernet::key* key);

// What `update_initial_file` writes: the two sensor names, the four dark coefficients and each
// sensor's coefficients from the sensor table. A name the table does not hold keeps the channel's
// current coefficients, so that the next start does not lose its wavelength table.
files::calibration_info initial_file_info(const std::string& sensor_1, const std::string& sensor_2,
                                          double a_1, double b_1, double a_2, double b_2,
                                          const sensor_table& sensors, const std::vector<double>& current_1,
                                          const std::vector<double>& current_2);

// Rewrites calibration_dir/"spectrometers_calibration_data_custom.calib" with `info` at `when`.
status update_initial_file(const std::filesystem::path& calibration_dir, const fernet::key& key,
                           const files::calibration_info& info,
                           std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

}  // namespace station::spectrometer
