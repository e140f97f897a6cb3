// Time for sequences, drivers and loops. Production uses the steady clock with real sleeps;
// tests use a clock whose pauses are scaled down, so long runs keep their order of events but
// finish in seconds. Any thread may call any member.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

// Test time that cannot run ahead of the loop that paces it. It advances `speedup` times as fast
// as the steady clock, but never more than `lead` seconds past the time the pacing thread said it
// would look again (the end of its last sleep): a pacer that a busy machine holds up finds time
// frozen where it stopped, not moved on without it, and time resumes from there; it never goes
// back. The pacer is the thread that called pace_from_this_thread(); until then, after release()
// and while the pacer is inside an `unpaced` scope (a call that waits for the simulated devices),
// time runs free. Other threads' sleeps wait on this clock's time, so they stop when it stops.
class paced_clock final : public clock {
public:
    paced_clock(double speedup, double lead);
    double now() const override;
    void sleep(double seconds) override;
    double speedup() const { return speedup_; }
    double lead() const { return lead_; }

    void pace_from_this_thread();
    // Time runs free from now on (before the devices' threads are stopped and joined).
    void release();
    bool paced() const;

    // The pacer waits for the devices (a blocking call): time runs free while in the scope.
    // Without a clock (not paced) it does nothing.
    class unpaced {
    public:
        explicit unpaced(paced_clock& c) : unpaced(&c) {}
        explicit unpaced(paced_clock* c) : c_(c) {
            if (c_) c_->set_free(+1);
        }
        ~unpaced() {
            if (c_) c_->set_free(-1);
        }
        unpaced(const unpaced&) = delete;
        unpaced& operator=(const unpaced&) = delete;

    private:
        paced_clock* c_;
    };

private:
    using real_clock = std::chrono::steady_clock;
    double at_locked(real_clock::time_point real) const;
    void rebase_locked(real_clock::time_point real);
    bool free_locked() const { return released_ || free_ > 0 || pacer_ == std::thread::id(); }
    void set_free(int delta);

    double speedup_, lead_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    real_clock::time_point base_real_;
    double base_ = 0;   // time at base_real_
    double limit_ = 0;  // time stops here until the pacer looks again (while paced)
    int free_ = 0;
    bool released_ = false;
    std::thread::id pacer_;
};

// The process-wide clock (steady unless a test replaced it).
clock& default_clock();
std::shared_ptr<clock> default_clock_ptr();
void set_default_clock(std::shared_ptr<clock> c);

}  // namespace station
