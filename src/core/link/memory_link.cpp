/*
 * Connects two in-process link ends through one shared state block guarded by a single mutex. A
 * write looks at the far end and either calls its receiver in the writer's thread or queues a
 * time-stamped chunk in its inbox and wakes the waiting readers. Readers sleep on the shared
 * condition variable until a chunk becomes readable, their time-out passes, or the link is closed
 * or broken. The state mutex is released before a receiver runs, because a receiver that answers
 * by writing has to lock it again.
 */
#include "link/memory_link.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace station {

namespace {
using steady = std::chrono::steady_clock;

// One queued write makes one chunk, so a delay applies to the write as a whole. A short read trims
// the chunk from the front and leaves its ready time alone.
struct chunk {
    std::string bytes;
    steady::time_point ready;  // readable from then on
};

// Inbox, receivers and timeout concern what this end takes in; drop, delay and written concern
// what it sends.
struct end_state {
    bool open = true;
    double timeout = 0.5;
    bool drop = false;
    double delay = 0.0;
    std::function<void(std::string_view)> receiver;
    std::function<void(const line_event&)> line_receiver;
    std::deque<chunk> inbox;  // bytes for this end to read
    std::size_t written = 0;
    // Counts calls to open(), so it is 0 at first although the end starts open.
    int opens = 0;
    int breaks = 0;
    int baud = 0;
};
}  // namespace

struct memory_link_pair::state {
    mutable std::mutex m;
    std::condition_variable cv;
    // Kept apart from the open flags: an end that was open when the link broke is usable again
    // after mend() without another open().
    bool broken = false;
    end_state ends[2];
    std::shared_ptr<station::clock> clock;
    // Line events of one writer reach the receiver in order: one event delivery at a time.
    std::mutex deliver;
};

memory_link_pair::memory_link_pair(double timeout) : s_(std::make_unique<state>()) {
    s_->ends[0].timeout = timeout;
    s_->ends[1].timeout = timeout;
}

memory_link_pair::~memory_link_pair() = default;

// The wake-up lets a blocked reader run check_usable() and raise at once instead of sitting out
// its time-out.
void memory_link_pair::break_link() {
    std::lock_guard l(s_->m);
    s_->broken = true;
    for (auto& e : s_->ends) e.inbox.clear();
    s_->cv.notify_all();
}

void memory_link_pair::mend() {
    std::lock_guard l(s_->m);
    s_->broken = false;
    for (auto& e : s_->ends) e.inbox.clear();
    s_->cv.notify_all();
}

void memory_link_pair::set_clock(std::shared_ptr<station::clock> c) {
    std::lock_guard l(s_->m);
    s_->clock = std::move(c);
}

bool memory_link_pair::broken() const {
    std::lock_guard l(s_->m);
    return s_->broken;
}

// Each end holds the pair by shared_ptr and the pair holds no end, so the state lives until the
// last end is gone and no cycle forms. Plain new is used because make_shared cannot reach the
// private constructor.
memory_link_ends make_memory_link_pair(double timeout) {
    auto p = std::make_shared<memory_link_pair>(timeout);
    memory_link_ends e;
    e.a = std::shared_ptr<memory_link>(new memory_link(p, 0));
    e.b = std::shared_ptr<memory_link>(new memory_link(p, 1));
    return e;
}

namespace {

// Bytes of the inbox that are readable now; also the earliest time more become readable.
std::size_t ready_bytes(const end_state& e, steady::time_point now, steady::time_point* next) {
    std::size_t n = 0;
    for (const auto& c : e.inbox) {
        // Stops at the first chunk that is not ready, even if a later one is, so bytes never
        // overtake each other: a write delayed by 0.2 s holds back an undelayed one made just
        // after it.
        if (c.ready > now) {
            if (next) *next = c.ready;
            break;
        }
        n += c.bytes.size();
    }
    return n;
}

// Removes up to n readable bytes, across chunk borders. With "abc" and "de" queued and n = 4 it
// returns "abcd" and leaves "e". The caller holds the state mutex and passes the same now it used
// for counting, so both see the same chunks as ready.
std::string take(end_state& e, std::size_t n, steady::time_point now) {
    std::string out;
    while (!e.inbox.empty() && out.size() < n && e.inbox.front().ready <= now) {
        auto& c = e.inbox.front();
        const std::size_t k = std::min(n - out.size(), c.bytes.size());
        out.append(c.bytes, 0, k);
        c.bytes.erase(0, k);
        if (c.bytes.empty()) e.inbox.pop_front();
    }
    return out;
}

void check_usable(const memory_link_pair::state& s, const end_state& e) {
    if (s.broken) throw link_error("device vanished");
    if (!e.open) throw link_error("port not open");
}

}  // namespace

bool memory_link::is_open() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].open;
}

void memory_link::open() {
    auto& s = *pair_->s_;
    std::lock_guard l(s.m);
    if (s.broken) throw link_error("no such device");
    auto& e = s.ends[side_];
    e.open = true;
    ++e.opens;
}

// Discards only what this end had still to read; bytes it wrote earlier stay in the peer's inbox.
// A reader blocked on this end wakes and raises.
void memory_link::close() noexcept {
    auto& s = *pair_->s_;
    std::lock_guard l(s.m);
    s.ends[side_].open = false;
    s.ends[side_].inbox.clear();
    s.cv.notify_all();
}

void memory_link::write(std::string_view data) {
    auto& s = *pair_->s_;
    std::function<void(std::string_view)> receiver;
    {
        std::unique_lock l(s.m);
        auto& me = s.ends[side_];
        check_usable(s, me);
        // Counted before the drop test, so dropped bytes and bytes lost at a closed peer are
        // included.
        me.written += data.size();
        if (me.drop || data.empty()) return;
        auto& peer = s.ends[1 - side_];
        if (peer.line_receiver) {
            line_event ev;
            ev.bytes = std::string(data);
            // This call releases the lock, so the end references must not be used after it.
            deliver_line_event(l, std::move(ev));
            return;
        }
        if (peer.receiver) {
            // Copied under the lock, so that replacing the receiver from another thread cannot
            // destroy the function while it runs.
            receiver = peer.receiver;
        } else {
            if (!peer.open) return;  // nobody listening: the bytes are lost, as on a wire
            const auto ready = steady::now() + std::chrono::duration_cast<steady::duration>(
                                                   std::chrono::duration<double>(me.delay));
            peer.inbox.push_back({std::string(data), ready});
            s.cv.notify_all();
            return;
        }
    }
    receiver(data);
}

// Waits for the first readable byte, not for n of them: with 3 bytes ready and n = 10 it returns
// those 3 at once. An empty string means time-out.
std::string memory_link::read(std::size_t n) {
    auto& s = *pair_->s_;
    std::unique_lock l(s.m);
    auto& me = s.ends[side_];
    check_usable(s, me);
    const auto deadline =
        steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(me.timeout));
    for (;;) {
        const auto now = steady::now();
        steady::time_point next = deadline;
        if (ready_bytes(me, now, &next) > 0) return take(me, n, now);
        // Tested after the inbox, so a zero time-out still returns bytes that are already there.
        if (now >= deadline) return {};
        s.cv.wait_until(l, std::min(next, deadline));
        // The wait gave up the mutex, so the link may have been closed or broken meanwhile.
        check_usable(s, me);
    }
}

std::string memory_link::readline() { return read_line(-1.0, true); }

std::string memory_link::readline_for(double seconds) { return read_line(seconds, false); }

// A negative timeout selects the end's own; a given one can only shorten it. The length is summed
// over chunks: "ab" then "c\nd" gives 2 + 2 = 4, so "abc\n" is returned and "d" stays queued.
std::string memory_link::read_line(double timeout, bool partial) {
    auto& s = *pair_->s_;
    std::unique_lock l(s.m);
    auto& me = s.ends[side_];
    check_usable(s, me);
    const double wait = timeout < 0 ? me.timeout : std::min(timeout, me.timeout);
    const auto deadline =
        steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(wait));
    for (;;) {
        const auto now = steady::now();
        // Length of the readable bytes up to and including the first line end.
        std::size_t len = 0;
        bool found = false;
        steady::time_point next = deadline;
        for (const auto& c : me.inbox) {
            if (c.ready > now) {
                next = std::min(next, c.ready);
                break;
            }
            const auto p = c.bytes.find('\n');
            if (p != std::string::npos) {
                len += p + 1;
                found = true;
                break;
            }
            len += c.bytes.size();
        }
        if (found) return take(me, len, now);
        // On time-out readline() takes the unfinished line out of the inbox, while readline_for()
        // returns nothing and leaves it for the next call.
        if (now >= deadline) return partial ? take(me, len, now) : std::string();
        s.cv.wait_until(l, std::min(next, deadline));
        check_usable(s, me);
    }
}

std::size_t memory_link::in_waiting() {
    auto& s = *pair_->s_;
    std::lock_guard l(s.m);
    check_usable(s, s.ends[side_]);
    return ready_bytes(s.ends[side_], steady::now(), nullptr);
}

void memory_link::reset_input_buffer() {
    auto& s = *pair_->s_;
    std::lock_guard l(s.m);
    check_usable(s, s.ends[side_]);
    // Only what has arrived; bytes still in flight (delayed) arrive later, as on a wire.
    auto& me = s.ends[side_];
    const auto now = steady::now();
    while (!me.inbox.empty() && me.inbox.front().ready <= now) me.inbox.pop_front();
}

// Does not raise on a closed or broken link: the change is counted either way, and the event is
// sent only if the far end has a line receiver and the pair is whole.
void memory_link::set_break(bool on) {
    std::unique_lock l(pair_->s_->m);
    ++pair_->s_->ends[side_].breaks;
    if (pair_->s_->ends[1 - side_].line_receiver && !pair_->s_->broken) {
        line_event ev;
        ev.what = on ? line_event::kind::break_on : line_event::kind::break_off;
        deliver_line_event(l, std::move(ev));
    }
}

void memory_link::set_baud(int baud) {
    std::unique_lock l(pair_->s_->m);
    pair_->s_->ends[side_].baud = baud;
    if (pair_->s_->ends[1 - side_].line_receiver && !pair_->s_->broken) {
        line_event ev;
        ev.what = line_event::kind::baud;
        ev.baud = baud;
        deliver_line_event(l, std::move(ev));
    }
}

// Expects l to be held and the far end's line receiver to be set, and returns with l released.
// Receiver and clock are copied first, since both may be replaced once the mutex is free.
void memory_link::deliver_line_event(std::unique_lock<std::mutex>& l, line_event ev) {
    auto& s = *pair_->s_;
    auto fn = s.ends[1 - side_].line_receiver;
    auto c = s.clock ? s.clock : default_clock_ptr();
    l.unlock();
    // Stamped and delivered under one lock, so the receiver sees times that never go back.
    std::lock_guard d(s.deliver);
    ev.t = c->now();
    fn(ev);
}

void memory_link::set_line_receiver(std::function<void(const line_event&)> fn) {
    std::lock_guard l(pair_->s_->m);
    pair_->s_->ends[side_].line_receiver = std::move(fn);
}

double memory_link::timeout() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].timeout;
}

// A read computes its deadline once at the start, so a new value takes effect from the next read.
void memory_link::set_timeout(double seconds) {
    std::lock_guard l(pair_->s_->m);
    pair_->s_->ends[side_].timeout = seconds;
}

void memory_link::set_receiver(std::function<void(std::string_view)> fn) {
    std::lock_guard l(pair_->s_->m);
    pair_->s_->ends[side_].receiver = std::move(fn);
}

void memory_link::set_drop(bool drop) {
    std::lock_guard l(pair_->s_->m);
    pair_->s_->ends[side_].drop = drop;
}

// Affects later writes only; chunks already queued keep the ready time they were given.
void memory_link::set_delay(double seconds) {
    std::lock_guard l(pair_->s_->m);
    pair_->s_->ends[side_].delay = seconds;
}

std::size_t memory_link::bytes_written() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].written;
}

int memory_link::opens() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].opens;
}

int memory_link::break_changes() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].breaks;
}

int memory_link::last_baud() const {
    std::lock_guard l(pair_->s_->m);
    return pair_->s_->ends[side_].baud;
}

}  // namespace station
