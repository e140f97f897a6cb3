// The measurement container: an SQLite file with one table `data` (id INTEGER PRIMARY KEY, name
// TEXT, encrypted_content BLOB) holding three Fernet tokens, "Info List", "Wavelenghts" and
// "Values", whose plaintexts are written in the literal list notation (common/literal.h). Used for
// user measurements (".sepctr"), LID and moving-head point spectra, the spectrum handed to the
// report windows and the calibration-information file (".calib").
//
// The file key is an installation setting (a key file in the installation data tree); callers read
// it with read_file_key and pass it in. When the installation's key changes, the key the user's
// folder held before is kept in a file beside the key file (earlier_keys_path), so that files
// written with it stay readable: loads try those keys after the current one, saves always use the
// current key. Every function is thread-safe for different files.
//
// A container is outside input: it is read whole into memory (at most max_container_bytes) and
// opened there read-only, so nothing beside it is opened or created and its journal is ignored.
// Only a plain table `data` is taken (no views, triggers or virtual tables), a file in WAL mode
// and duplicate entries are refused, and each entry is capped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/fernet.h"
#include "common/result.h"

namespace station::files {

// Entry names, spelled as every station's files spell them.
inline constexpr std::string_view entry_info = "Info List";
inline constexpr std::string_view entry_wavelengths = "Wavelenghts";
inline constexpr std::string_view entry_values = "Values";

inline constexpr std::string_view measurement_extension = ".sepctr";
inline constexpr std::string_view measurement_alt_extension = ".spectr";  // also accepted by Load
inline constexpr std::string_view report_measurement_name = "measurement.sepctr";

// The installation's file key, relative to the files folder of the data tree.
inline constexpr std::string_view file_key_relative_path = "libs/measurement_file.key";

// Limits of what a container may hold; a measurement is a few kilobytes.
inline constexpr std::size_t max_container_bytes = std::size_t(32) << 20;
inline constexpr std::size_t max_entry_bytes = std::size_t(24) << 20;
inline constexpr std::size_t max_entry_name_bytes = 1024;

// One value of the information list. Whole numbers and reals stay apart (40000 is written as
// 40000, 380.0 as 380.0), as do truth values (True/False).
using info_value = std::variant<std::string, bool, std::int64_t, double>;

struct info_row {
    std::string label;
    info_value value;
    bool operator==(const info_row&) const = default;
};
using info_list = std::vector<info_row>;

struct measurement {
    info_list info;
    std::vector<double> wavelengths;
    std::vector<double> values;
    bool operator==(const measurement&) const = default;
};

// The current file key and the keys the user's folder held before it (newest first).
struct file_keys {
    fernet::key current;
    std::vector<fernet::key> earlier;
    file_keys() = default;
    file_keys(const fernet::key& k) : current(k) {}  // NOLINT: a single key is a ring of one
    file_keys(const fernet::key& k, std::vector<fernet::key> e) : current(k), earlier(std::move(e)) {}
};

// Writes the three entries to `path`, replacing the whole file: the database is built apart and
// renamed over the target, so a failure or crash leaves the old file as it was. Fails (and writes
// nothing) when a real number is not finite or a text is not valid UTF-8, since such a file could
// not be read back by any station, or when the file would be larger than a container may be.
status seve_file(const std::filesystem::path& path, const fernet::key& key, const info_list& info,
                 const std::vector<double>& wavelengths, const std::vector<double>& values);
inline status seve_file(const std::filesystem::path& path, const fernet::key& key, const measurement& m) {
    return seve_file(path, key, m.info, m.wavelengths, m.values);
}

// Reads a container. Each row of `data` is decrypted with the current key, or else with one of
// the earlier keys; a name containing "Info List" fills the information list, "Wavelenghts" the
// wavelengths, "Values" the values; a missing entry stays empty, two entries for one of them are
// refused. A wavelength text that is not a literal is read once more in the blank-separated array
// form ("[380. 381. 382.]"). Any fault (not a regular file, not a database, no plain table
// `data`, a view or trigger, WAL mode, a token that fails verification, a plaintext that is not
// such a literal, a limit exceeded) is an error.
result<measurement> load_file(const std::filesystem::path& path, const file_keys& keys);
// With a single key: that key, then the earlier keys read_file_key found beside it.
result<measurement> load_file(const std::filesystem::path& path, const fernet::key& key);
// The same on the bytes of a container file; `name` only labels the errors.
result<measurement> load_image(std::string bytes, const file_keys& keys, const std::string& name);

// Reads a key file (44 characters of URL-safe base64, optional trailing newline). The earlier
// keys kept beside it (earlier_keys_path) are read too and remembered for this key, so that
// load_file(path, key) tries them; a damaged earlier-keys file is passed over.
result<fernet::key> read_file_key(const std::filesystem::path& key_file);
// The key file's key and its earlier keys.
result<file_keys> read_file_keys(const std::filesystem::path& key_file);
// key_file + ".earlier": one key per line, newest first (written by the start-up provisioning).
std::filesystem::path earlier_keys_path(const std::filesystem::path& key_file);

// Whether a name may be loaded as a measurement (ends in ".sepctr" or ".spectr").
bool is_measurement_name(const std::filesystem::path& path);

// The information-list forms of a moment in local time: date "YYYY-MM-DD", time hour and minute
// joined by "_" without leading zeros ("9_5").
std::string info_date_text(std::chrono::system_clock::time_point when);
std::string info_time_text(std::chrono::system_clock::time_point when);

// ---- Lower layer, for tools and tests: the raw entries of a container.

struct entry {
    std::string name;
    std::string content;  // token text as stored, or plaintext (see below)
};

// The three encrypted entries seve_file writes, in order.
result<std::vector<entry>> measurement_entries(const fernet::key& key, const info_list& info,
                                               const std::vector<double>& wavelengths,
                                               const std::vector<double>& values);
// The bytes of a container file holding the given rows, in order (content is stored as a BLOB).
result<std::string> container_image(const std::vector<entry>& entries);
// Writes container_image(entries) to `path` (temporary file, fsync, rename).
status write_entries(const std::filesystem::path& path, const std::vector<entry>& entries);
// Reads every row of `data` in table order (content is the stored token). At most `max_rows`.
result<std::vector<entry>> read_entries(const std::filesystem::path& path, std::size_t max_rows = 1000);
result<std::vector<entry>> read_image_entries(std::string bytes, const std::string& name,
                                              std::size_t max_rows = 1000);

}  // namespace station::files
