#include "common/clock.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace station {

double steady_clock::now() const {
    using namespace std::chrono;
    return duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void steady_clock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(duration(seconds));
}

scaled_clock::scaled_clock(double speedup)
    : speedup_(speedup > 0 ? speedup : 1.0), start_(std::chrono::steady_clock::now()) {}

double scaled_clock::now() const {
    const duration real = std::chrono::steady_clock::now() - start_;
    return real.count() * speedup_;
}

void scaled_clock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(duration(seconds / speedup_));
}

paced_clock::paced_clock(double speedup, double lead)
    : speedup_(speedup > 0 ? speedup : 1.0), lead_(lead > 0 ? lead : 0.0), base_real_(real_clock::now()) {}

double paced_clock::at_locked(real_clock::time_point real) const {
    const double t = base_ + duration(real - base_real_).count() * speedup_;
    return free_locked() ? t : std::min(t, limit_);
}

// The time reached becomes the new origin, so a change of the limit or of the mode never makes
// time jump (a frozen clock resumes from where it stopped).
void paced_clock::rebase_locked(real_clock::time_point real) {
    base_ = std::max(base_, at_locked(real));
    base_real_ = real;
}

double paced_clock::now() const {
    std::lock_guard l(m_);
    return std::max(base_, at_locked(real_clock::now()));
}

void paced_clock::sleep(double seconds) {
    if (!(seconds > 0)) return;
    std::unique_lock l(m_);
    const auto real = real_clock::now();
    rebase_locked(real);
    const double until = base_ + seconds;
    if (std::this_thread::get_id() == pacer_) {
        // The pacer looks again at `until`: time may run to there and `lead` beyond.
        limit_ = std::max(limit_, until + lead_);
        cv_.notify_all();
    }
    for (;;) {
        const auto r = real_clock::now();
        const double t = std::max(base_, at_locked(r));
        if (t >= until) return;
        const double reachable = free_locked() ? until : std::min(until, limit_);
        if (reachable <= t) {
            // Frozen: the pacer moves it on. Bounded, as a guard against a lost wake-up.
            cv_.wait_for(l, std::chrono::milliseconds(20));
        } else {
            cv_.wait_for(l, duration((reachable - t) / speedup_));
        }
    }
}

void paced_clock::pace_from_this_thread() {
    std::lock_guard l(m_);
    rebase_locked(real_clock::now());
    pacer_ = std::this_thread::get_id();
    limit_ = std::max(limit_, base_ + lead_);
    cv_.notify_all();
}

void paced_clock::release() {
    std::lock_guard l(m_);
    rebase_locked(real_clock::now());
    released_ = true;
    cv_.notify_all();
}

bool paced_clock::paced() const {
    std::lock_guard l(m_);
    return !free_locked();
}

void paced_clock::set_free(int delta) {
    std::lock_guard l(m_);
    rebase_locked(real_clock::now());
    free_ += delta;
    // Back under the pacer, which looks again within `lead`.
    if (!free_locked()) limit_ = std::max(limit_, base_ + lead_);
    cv_.notify_all();
}

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<clock>& clock_slot() {
    static std::shared_ptr<clock> c = std::make_shared<steady_clock>();
    return c;
}
}  // namespace

std::shared_ptr<clock> default_clock_ptr() {
    std::lock_guard lock(g_clock_mutex);
    return clock_slot();
}

clock& default_clock() { return *default_clock_ptr(); }

void set_default_clock(std::shared_ptr<clock> c) {
    std::lock_guard lock(g_clock_mutex);
    clock_slot() = c ? std::move(c) : std::make_shared<steady_clock>();
}

}  // namespace station
