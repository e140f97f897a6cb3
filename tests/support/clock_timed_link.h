// A link whose read time-outs pass on a clock as well as in real time: a wait ends empty only
// once the inner link's time-out has passed and `station_timeout_factor` times as many seconds
// of the clock. On a paced clock that stands still, a simulated device that answers at a time
// of that clock (a frame after its integration) is waited for instead of timed out. A time-out
// also lasts at least `real_floor` real seconds (a stalled peer thread is not a lost answer), and
// never more than `real_limit`, so a clock that never moves on only slows a read.
// Threads: as the inner link.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "link/link.h"

namespace station::test {

class clock_timed_link final : public station::link {
public:
    clock_timed_link(std::shared_ptr<station::link> inner, std::shared_ptr<station::clock> clock, double factor,
                     double real_floor = 0.0, double real_limit = 2.0)
        : in_(std::move(inner)), clock_(std::move(clock)), factor_(factor), real_floor_(real_floor),
          real_limit_(real_limit) {}

    bool is_open() const override { return in_->is_open(); }
    void open() override { in_->open(); }
    void close() noexcept override { in_->close(); }
    void write(std::string_view data) override { in_->write(data); }
    std::string read(std::size_t n) override {
        const deadline until(*this, in_->timeout());
        for (;;) {
            std::string d = in_->read(n);
            if (!d.empty() || until.passed()) return d;
        }
    }
    std::string readline() override {
        const deadline until(*this, in_->timeout());
        std::string line;
        for (;;) {
            line += in_->readline();
            if ((!line.empty() && line.back() == '\n') || until.passed()) return line;
        }
    }
    std::string readline_for(double seconds) override {
        const deadline until(*this, seconds);
        for (;;) {
            std::string line = in_->readline_for(seconds);
            if (!line.empty() || until.passed()) return line;
        }
    }
    std::size_t in_waiting() override { return in_->in_waiting(); }
    void reset_input_buffer() override { in_->reset_input_buffer(); }
    void set_break(bool on) override { in_->set_break(on); }
    void set_baud(int baud) override { in_->set_baud(baud); }
    void drain() override { in_->drain(); }
    double timeout() const override { return in_->timeout(); }

private:
    using real_clock = std::chrono::steady_clock;
    static real_clock::time_point real_after(double seconds) {
        return real_clock::now() +
               std::chrono::duration_cast<real_clock::duration>(std::chrono::duration<double>(seconds));
    }
    struct deadline {
        const clock_timed_link& l;
        double station;
        real_clock::time_point floor, limit;
        deadline(const clock_timed_link& link, double seconds)
            : l(link), station(link.clock_->now() + seconds * link.factor_), floor(real_after(link.real_floor_)),
              limit(real_after(link.real_limit_)) {}
        bool passed() const {
            const auto real = real_clock::now();
            return (l.clock_->now() >= station && real >= floor) || real >= limit;
        }
    };

    std::shared_ptr<station::link> in_;
    std::shared_ptr<station::clock> clock_;
    double factor_;
    double real_floor_, real_limit_;
};

}  // namespace station::test
