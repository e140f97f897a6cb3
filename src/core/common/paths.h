// Folder constants and the provisioning of the per-user data folder from the installation copy.
// Computed once at start-up on the main thread; read-only afterwards.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// The keys a key file held before it was refreshed live beside it, in key file + this suffix:
// one key per line, newest first, so that files written with them stay readable.
inline constexpr const char* earlier_keys_suffix = ".earlier";
// The installation's plaintext mail settings: read once to build the encrypted store, never
// copied into the per-user folder.
inline constexpr const char* installation_mail_settings_file = "libs/mail_settings.json";

// Start-up provisioning: the whole tree on a first start, otherwise the missing files and
// add_file.txt. When the installation's file key differs from the one the user's folder held, the
// old key is first kept in the earlier-keys file. The user's key files are made 0600 and their
// folder 0700. Deletes nothing from the per-user folder but a copy of the plaintext mail settings
// that is the same as the installation's (older versions copied it there).
void provision_files(const app_paths& paths, const print_fn& print);

// Keeps the key of `user_key_file` in its earlier-keys file when `new_key_file` holds another
// key. Returns whether a key was added. Keys are compared as keys (line ends do not count).
bool keep_earlier_key(const fs::path& user_key_file, const fs::path& new_key_file);

// The non-empty lines of a key list, blanks and line ends trimmed.
std::vector<std::string> split_key_lines(std::string_view text);

// The user's documents folder (~/Documents; Windows: the profile's Documents).
fs::path documents_folder();

}  // namespace station
