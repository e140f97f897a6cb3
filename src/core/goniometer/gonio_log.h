// The goniometer log: one file a day in FILES_DIR/"LOGS", named for the day the window was
// created ("log_YYYY-MM-DD.txt"); a window left open past midnight keeps its file. Each entry is
// "[YYYY-MM-DD HH:MM:SS] message" in local time. Any thread may call log_error; appends are
// serialised.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace station {

class gonio_log {
public:
    // `created`: the creation time that names the file (now when 0).
    explicit gonio_log(std::filesystem::path files_dir, std::time_t created = 0);

    const std::filesystem::path& path() const { return path_; }
    // Appends the entry (creating the folder) and returns it without its line end. A failing
    // write is logged to app.log and otherwise ignored.
    std::string log_error(std::string_view message);
    // The day's file, or empty when it does not exist.
    std::string read_all() const;

private:
    std::filesystem::path path_;
    std::mutex m_;
};

// "YYYY-MM-DD HH:MM:SS" (local).
std::string local_timestamp(std::time_t t);

}  // namespace station

// ---- Copies of the logs on a USB stick ------------------------------------------------------------

namespace station {

// Mount points from a mount table (the text of /proc/self/mounts: device, mount point with
// octal escapes, ...) that lie directly under one of `roots`; a root may hold "*" components,
// each matching one folder name ("/media/*" takes /media/<user>/<stick>). In table order.
std::vector<std::filesystem::path> stick_mount_points(std::string_view mount_table,
                                                      const std::vector<std::string>& roots);
// The first stick of the system's mount table, or empty.
std::filesystem::path find_stick(const std::vector<std::string>& roots);

struct log_copy_result {
    bool ok = false;
    // The line the window logs: "Success: Logs written to " + folder, or "Log folder not found.",
    // "Copy error: " + reason.
    std::string message;
    std::filesystem::path last_file;  // the last copy written
};

// Copies every regular file of `log_folder` to stick/"LOGS"/<same name>, each encrypted whole
// into one Fernet token with the stick's key in stick/"LOGS"/"log.log" (made when missing, reused
// when present). A key file that holds no key is an error and nothing is written. `after_file`
// (tests) runs after each copy.
log_copy_result copy_logs_to_stick(const std::filesystem::path& log_folder, const std::filesystem::path& stick,
                                   const std::function<void(const std::filesystem::path&)>& after_file = {});

inline constexpr std::string_view stick_key_file = "log.log";

}  // namespace station
