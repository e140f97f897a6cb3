#include "spectrometer/failure_log.h"

#include "common/log.h"

namespace station::spectrometer {

failure_log::failure_log(std::string logger, std::string what) : logger_(std::move(logger)), what_(std::move(what)) {}

void failure_log::failed(std::string_view kind, const std::string& message) {
    bool log_it = false;
    {
        std::lock_guard l(m_);
        if (failures_ == 0) first_ = std::chrono::steady_clock::now();
        ++failures_;
        if (failures_ == 1 || kind != last_kind_) {
            last_kind_ = std::string(kind);
            log_it = true;
        }
    }
    if (log_it) logging::get(logger_)->warn("{}", message);
}

void failure_log::succeeded() {
    long n = 0;
    double seconds = 0;
    {
        std::lock_guard l(m_);
        if (failures_ == 0) return;
        n = failures_;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_).count();
        failures_ = 0;
        last_kind_.clear();
    }
    logging::get(logger_)->info("{} works again after {} failure{} in {:.1f} s", what_, n, n == 1 ? "" : "s", seconds);
}

long failure_log::failures() const {
    std::lock_guard l(m_);
    return failures_;
}

}  // namespace station::spectrometer
