// Whole-file reads and writes. Writes go to a temporary file in the same folder that is then
// renamed over the target, so a crash never leaves a half-written file. Thread-safe for
// different targets; two writers of one target race like any two renames.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station {

// Writes `data` to `target` atomically (temporary file + fsync + rename). Creates no folders.
status write_file_atomic(const std::filesystem::path& target, std::string_view data);

// Reads a whole file. Refuses files larger than `max_bytes`.
result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = std::size_t(1) << 30);

// A unique temporary path next to `target` (same folder, so a rename stays on one file system).
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace station
