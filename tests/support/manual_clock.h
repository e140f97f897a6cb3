// A clock that moves only when told: advance() by hand, or let sleep() advance it at once.
// Any thread may call it.
#pragma once

#include <atomic>
#include <mutex>

#include "common/clock.h"

namespace station::test {

class manual_clock final : public station::clock {
public:
    double now() const override {
        std::lock_guard lock(m_);
        return t_;
    }
    // A sleep moves time on immediately, so code that sleeps in loops runs without waiting.
    void sleep(double seconds) override { advance(seconds > 0 ? seconds : 0); }
    void advance(double seconds) {
        std::lock_guard lock(m_);
        t_ += seconds;
    }

private:
    mutable std::mutex m_;
    double t_ = 1000.0;
};

}  // namespace station::test
