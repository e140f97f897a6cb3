// The application log. Every logger shares the same sinks: "app.log" in the log folder (rotating
// at 2,000,000 bytes, keeping app.log.1 ... app.log.5) and the standard error stream. Records are
// "YYYY-MM-DD HH:MM:SS,mmm LEVEL [name] message" with the level names INFO, WARNING, ERROR,
// CRITICAL. Every record is flushed as it is written, so a crash loses none. Thread-safe: any
// thread may log; setup runs once on the main thread before workers.
#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace station::logging {

inline constexpr std::size_t app_log_max_bytes = 2'000'000;
inline constexpr std::size_t app_log_backups = 5;

// Opens (appends to) log_dir/"app.log" and routes every logger to it and, when `to_stderr`, to
// the standard error stream. May be called again (tests) to point the log elsewhere.
void setup_logging(const std::filesystem::path& log_dir, bool to_stderr = true);

// The logger named `name` ("root" for the main program). Before setup it writes to stderr only.
std::shared_ptr<spdlog::logger> get(const std::string& name = "root");

// Flushes every sink (records are flushed as they are written; this is for a sink set up later).
void flush();

// The record pattern, shared by the sinks.
const char* pattern();

}  // namespace station::logging
