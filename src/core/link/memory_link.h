// Two connected in-memory links: what one end writes, the other reads. For tests and for running
// a simulator inside the process. The pair can be told to misbehave: drop what one end writes,
// deliver it late, or break as if the cable were pulled (both ends then raise link_error on every
// read and write until the pair is mended).
//
// Time-outs are real time (the ends wait on a condition variable); tests that want speed give
// the ends short time-outs. Any thread may call any member.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/clock.h"
#include "link/link.h"

namespace station {

class memory_link_pair;
struct memory_link_ends;

// What one end puts on the line, as the far end's line-event receiver sees it: bytes, a break
// condition set or cleared, a baud change; each stamped with the pair's clock.
struct line_event {
    enum class kind { bytes, break_on, break_off, baud };
    kind what = kind::bytes;
    std::string bytes;  // kind::bytes
    int baud = 0;       // kind::baud
    double t = 0.0;     // the pair's clock, seconds
};

class memory_link final : public link {
public:
    bool is_open() const override;
    void open() override;
    void close() noexcept override;
    void write(std::string_view data) override;
    std::string read(std::size_t n) override;
    std::string readline() override;
    std::string readline_for(double seconds) override;
    std::size_t in_waiting() override;
    void reset_input_buffer() override;
    void set_break(bool on) override;
    void set_baud(int baud) override;
    double timeout() const override;

    void set_timeout(double seconds);
    // Bytes the other end writes are handed to `fn` in the writer's thread instead of being
    // queued here (a scripted far end answers from there). Null restores queuing.
    void set_receiver(std::function<void(std::string_view)> fn);
    // Everything the other end puts on the line (bytes, breaks, baud changes) is handed to `fn` in
    // the writer's thread, in the order it was done, instead of being queued here. Null restores
    // queuing. Takes precedence over set_receiver.
    void set_line_receiver(std::function<void(const line_event&)> fn);
    // Fault switches for what this end writes: drop it, or make it readable only `seconds` later.
    void set_drop(bool drop);
    void set_delay(double seconds);

    // Counters of what this end saw.
    std::size_t bytes_written() const;
    int opens() const;
    int break_changes() const;
    int last_baud() const;

    memory_link_pair& pair() const { return *pair_; }

private:
    friend class memory_link_pair;
    friend memory_link_ends make_memory_link_pair(double);
    memory_link(std::shared_ptr<memory_link_pair> pair, int side) : pair_(std::move(pair)), side_(side) {}
    std::string read_line(double timeout, bool partial);
    void deliver_line_event(std::unique_lock<std::mutex>& l, line_event ev);
    std::shared_ptr<memory_link_pair> pair_;
    int side_;
};

// Shared state of the two ends; created through make_memory_link_pair().
class memory_link_pair : public std::enable_shared_from_this<memory_link_pair> {
public:
    struct state;
    explicit memory_link_pair(double timeout);
    ~memory_link_pair();

    // Pulls the cable: both ends raise on every read and write; open() fails.
    void break_link();
    // Plugs it back: open() works again; queued bytes are gone.
    void mend();
    bool broken() const;
    // The clock that stamps line events (the default clock unless set).
    void set_clock(std::shared_ptr<station::clock> c);

    std::unique_ptr<state> s_;
};

struct memory_link_ends {
    std::shared_ptr<memory_link> a;
    std::shared_ptr<memory_link> b;
};

// Both ends start open.
memory_link_ends make_memory_link_pair(double timeout = 0.5);

}  // namespace station
