// Time for sequences, drivers and loops. Production uses the steady clock with real sleeps;
// tests use a clock whose pauses are scaled down, so long runs keep their order of events but
// finish in seconds. Any thread may call any member.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace station {

class clock {
public:
    using duration = std::chrono::duration<double>;  // seconds
    virtual ~clock() = default;
    // Seconds since an arbitrary fixed start; monotonic.
    virtual double now() const = 0;
    // Pause the calling thread for `seconds` of this clock's time.
    virtual void sleep(double seconds) = 0;
};

// Real time.
class steady_clock final : public clock {
public:
    double now() const override;
    void sleep(double seconds) override;
};

// Real time run faster: now() advances `speedup` times as fast as the steady clock and a sleep
// of s seconds takes s / speedup real seconds.
class scaled_clock final : public clock {
public:
    explicit scaled_clock(double speedup);
    double now() const override;
    void sleep(double seconds) override;
    double speedup() const { return speedup_; }

private:
    double speedup_;
    std::chrono::steady_clock::time_point start_;
};

// The process-wide clock (steady unless a test replaced it).
clock& default_clock();
std::shared_ptr<clock> default_clock_ptr();
void set_default_clock(std::shared_ptr<clock> c);

}  // namespace station
