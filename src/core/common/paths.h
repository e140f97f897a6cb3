// Folder constants and the provisioning of the per-user data folder from the installation copy.
// Computed once at start-up on the main thread; read-only afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace station {

namespace fs = std::filesystem;

inline constexpr const char* APP_NAME = "Tarvik_Spectrometer_G1.33";
// Length of a genuine spectrometer's USB serial-number string.
inline constexpr std::size_t SERIAL_NUMBER_LENGTH = 30;

struct app_paths {
    fs::path LOCAL_DIR;      // per-user root (`main_path` of the window)
    fs::path FILES_DIR;      // LOCAL_DIR/files: every data file of the station
    fs::path APP_DIR;        // installation folder (working directory at start-up)
    fs::path SOURCE_FILES;   // APP_DIR/files: the pristine installation tree
    fs::path LOG_DIR;        // LOCAL_DIR/logs
    fs::path APP_LOG;
    fs::path UNHANDLED_LOG;
    fs::path FAULT_LOG;
};

// The folder under which APP_NAME lives: %LOCALAPPDATA% on Windows; elsewhere $XDG_DATA_HOME,
// or ~/.local/share.
fs::path user_local_data_root();

app_paths compute_paths(const fs::path& app_dir, const fs::path& local_root);

// Console messages of the provisioning ("Kopiuję brakujący plik: ...").
using print_fn = std::function<void(const std::string&)>;
void print_to_stdout(const std::string& line);

// Copies every file of `src` missing under `dst` (with its timestamps), creating folders, never
// overwriting; afterwards refreshes Calibration_data/add_file.txt in `files_dir` from `src`.
// Copy errors propagate (std::filesystem::filesystem_error).
void copy_missing_files(const fs::path& src, const fs::path& dst, const fs::path& files_dir, const print_fn& print);

// Copies src/relative_path over dst/relative_path when the source exists.
void overwrite_one_file(const fs::path& src, const fs::path& dst, const std::string& relative_path,
                        const print_fn& print);

// The installation's measurement-file key, refreshed at every start like add_file.txt.
extern const char* const installation_key_file;

// Start-up provisioning: the whole tree on a first start, otherwise the missing files and
// add_file.txt. Never deletes anything from the per-user folder.
void provision_files(const app_paths& paths, const print_fn& print);

// The user's documents folder (~/Documents; Windows: the profile's Documents).
fs::path documents_folder();

}  // namespace station
