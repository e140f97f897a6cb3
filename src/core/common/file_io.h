// Whole-file reads and writes. Writes go to a temporary file in the same folder that is then
// renamed over the target, so a crash never leaves a half-written file. Thread-safe for
// different targets; two writers of one target race like any two renames.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station {

// Writes `data` to `target` atomically (temporary file + fsync + rename). Creates no folders.
// Only a regular file is replaced: a folder, a named pipe, a device or a socket as the target is
// refused, a symbolic link to a regular file is followed (the file it names is replaced, the link
// stays), a link to nothing is refused. A replaced file keeps its permission bits (and, where the
// process may, its owner). The first save to a folder in a process removes the temporary files
// of this pattern that a killed save left there (their process is gone, or they are a day old).
status write_file_atomic(const std::filesystem::path& target, std::string_view data);

// The same for a secret (a key, a credential store): the file is 0600 whatever it was before.
status write_secret_file(const std::filesystem::path& target, std::string_view data);

// Reads a whole regular file. Refuses files larger than `max_bytes`. The file is opened without
// blocking and checked before anything is read, so a named pipe, a device or a folder given as a
// file gives an error that names what it is instead of blocking or reading without end.
result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = std::size_t(1) << 30);

// What kind of thing `path` is when it is not a regular file ("a folder", "a named pipe (FIFO)",
// "a character device", ...); nullopt for a regular file or a link to one, and for a path that
// does not exist.
std::optional<std::string> special_file_kind(const std::filesystem::path& path);

// A unique temporary path next to `target` (same folder, so a rename stays on one file system):
// "." + name + ".tmp" + pid + "_" + counter + "_" + random.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// Whether `name` is one of temporary_sibling's names; `pid` (if given) receives its process id.
bool is_temporary_sibling_name(std::string_view name, long* pid = nullptr);

// POSIX permission bits of a secret and of the folder holding it. Elsewhere these do nothing.
inline constexpr unsigned secret_file_mode = 0600;
inline constexpr unsigned secret_folder_mode = 0700;

// Sets `path`'s permission bits to `mode` when they grant more (never widens). Returns the bits
// it had when they were changed, nullopt when nothing was changed (or the path is missing).
std::optional<unsigned> restrict_mode(const std::filesystem::path& path, unsigned mode);

}  // namespace station
