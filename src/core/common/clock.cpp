#include "common/clock.h"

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
