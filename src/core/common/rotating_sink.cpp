#include "common/rotating_sink.h"

#include <system_error>

namespace station::logging {

namespace fs = std::filesystem;

rotating_sink::rotating_sink(fs::path file, std::size_t max_bytes, std::size_t backups)
    : file_(std::move(file)), max_bytes_(max_bytes), backups_(backups) {
    helper_.open(file_.string(), false);
    size_ = helper_.size();
}

void rotating_sink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    if (size_ > 0 && size_ + formatted.size() > max_bytes_) rotate();
    helper_.write(formatted);
    size_ += formatted.size();
}

void rotating_sink::flush_() { helper_.flush(); }

void rotating_sink::rotate() {
    helper_.close();
    std::error_code ec;
    auto name = [this](std::size_t i) { return fs::path(file_.string() + "." + std::to_string(i)); };
    fs::remove(name(backups_), ec);
    for (std::size_t i = backups_; i > 1; --i) {
        if (fs::exists(name(i - 1), ec)) fs::rename(name(i - 1), name(i), ec);
    }
    fs::rename(file_, name(1), ec);
    helper_.open(file_.string(), true);
    size_ = 0;
}

}  // namespace station::logging
