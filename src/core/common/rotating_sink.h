// A size-rotating file sink that names its backups the way the station's log readers expect:
// app.log, app.log.1 (newest) ... app.log.N (oldest). It rolls over before the write that would
// take the file past its limit, so the file never exceeds max_bytes.
#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <filesystem>
#include <mutex>

namespace station::logging {

class rotating_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    rotating_sink(std::filesystem::path file, std::size_t max_bytes, std::size_t backups);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void rotate();

    std::filesystem::path file_;
    std::size_t max_bytes_;
    std::size_t backups_;
    std::size_t size_ = 0;
    spdlog::details::file_helper helper_;
};

}  // namespace station::logging
