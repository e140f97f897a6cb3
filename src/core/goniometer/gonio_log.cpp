#include "goniometer/gonio_log.h"

#include <fstream>
#include <sstream>

#include "common/log.h"

namespace station {

namespace {

std::string format_local(std::time_t t, const char* fmt) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string local_timestamp(std::time_t t) { return format_local(t, "%Y-%m-%d %H:%M:%S"); }

gonio_log::gonio_log(std::filesystem::path files_dir, std::time_t created) {
    if (created == 0) created = std::time(nullptr);
    path_ = files_dir / "LOGS" / ("log_" + format_local(created, "%Y-%m-%d") + ".txt");
}

std::string gonio_log::log_error(std::string_view message) {
    std::string entry = "[" + local_timestamp(std::time(nullptr)) + "] " + std::string(message);
    std::lock_guard l(m_);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    if (out) out << entry << '\n';
    if (!out) logging::get("goniometer")->warn("cannot write the goniometer log {}", path_.string());
    return entry;
}

std::string gonio_log::read_all() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace station
