#include "sequences/lid_spectrum_writer.h"

#include <chrono>

#include "common/error_hooks.h"
#include "common/log.h"

namespace station {

lid_spectrum_writer::lid_spectrum_writer(std::filesystem::path measurement_folder, fernet::key key)
    : folder_(std::move(measurement_folder)), key_(key) {
    thread_ = start_thread("lid spectra", [this] { run(); });
}

lid_spectrum_writer::~lid_spectrum_writer() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    run_cleanup("lid_spectrum_writer", [this] {
        if (thread_.joinable()) thread_.join();
    });
}

void lid_spectrum_writer::push(std::vector<lid_spectrum_record>& records) {
    {
        std::lock_guard l(m_);
        for (auto& r : records) queue_.push_back(std::move(r));
    }
    records.clear();
    cv_.notify_all();
}

void lid_spectrum_writer::run() {
    std::unique_lock l(m_);
    for (;;) {
        cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        lid_spectrum_record r = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        l.unlock();
        const auto st = files::save_point_spectrum(folder_, key_, r.c, r.gamma, r.info, r.wavelengths, r.values);
        l.lock();
        busy_ = false;
        if (st) {
            ++written_;
        } else {
            const std::string what = files::point_spectrum_name(r.c, r.gamma) + ": " + st.err().what();
            logging::get("lid")->error("point spectrum not written: {}", what);
            failures_.push_back(what);
        }
        cv_.notify_all();
    }
}

bool lid_spectrum_writer::wait_idle(double seconds) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] { return queue_.empty() && !busy_; });
}

std::size_t lid_spectrum_writer::written() const {
    std::lock_guard l(m_);
    return written_;
}

std::vector<std::string> lid_spectrum_writer::failures() const {
    std::lock_guard l(m_);
    return failures_;
}

std::size_t lid_spectrum_writer::queued() const {
    std::lock_guard l(m_);
    return queue_.size() + (busy_ ? 1 : 0);
}

}  // namespace station
