// The goniometer log: one file a day in FILES_DIR/"LOGS", named for the day the window was
// created ("log_YYYY-MM-DD.txt"); a window left open past midnight keeps its file. Each entry is
// "[YYYY-MM-DD HH:MM:SS] message" in local time. Any thread may call log_error; appends are
// serialised.
#pragma once

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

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
