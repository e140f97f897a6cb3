// The installation settings files: "add_file.txt" (one value per row), the spectrometer address
// file and the results-folder path files. Readers never throw on bad content: they return an error
// (row 1 of add_file.txt) or fall back to the defaults. Main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace station {

namespace fs = std::filesystem;

struct add_file_settings {
    int service = 0;                 // row 1: service installation (required)
    std::optional<std::string> ip;   // row 2: spectrometer IPv4 address
    bool wifi = false;               // row 3: Wi-Fi variant of the instrument
    int row4 = 0;                    // rows 4 and 5: reserved, written back as read
    int row5 = 0;
    bool dark_old_method = false;    // row 6: linear dark model for channel 2
};

// Reads add_file.txt: the first comma-separated field of each row. A missing file or a row 1 that
// is not a whole number is an error; other missing or unreadable rows take their defaults.
result<add_file_settings> read_add_file(const fs::path& file);

// Writes all six rows: service, `current_ip`, then rows 3 to 6 as 0 or 1.
status write_add_file(const fs::path& file, const add_file_settings& s, const std::string& current_ip);

// ip_adress.txt: one line, the address, no line end.
std::optional<std::string> read_ip_file(const fs::path& file);
status write_ip_file(const fs::path& file, const std::string& ip);

// A results folder from its path file: the file's first line when it names an existing folder,
// otherwise `documents`, which is then written into the file when `may_write`. A sub-folder
// "Tarvik" is created in the chosen folder. Returns the chosen folder.
fs::path resolve_results_folder(const fs::path& path_file, const fs::path& documents, bool may_write);

// An IPv4 or IPv6 address in its usual text form.
bool is_valid_ip(const std::string& text);

}  // namespace station
