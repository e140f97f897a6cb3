// The byte-stream link a device driver talks through: a serial port, a TCP connection or one end
// of an in-memory pair. Reads never raise on a time-out (an empty or partial result is the
// time-out signal); a link that broke raises link_error on the next write, and on the next read
// where the transport can tell. Bytes travel in std::string (any byte value, text as UTF-8).
//
// Threads: one reader and any number of writers at a time; close() may come from any thread and
// waits for an exchange in progress to end.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace station {

class link_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class link {
public:
    virtual ~link() = default;

    // The link is usable.
    virtual bool is_open() const = 0;
    // Establishes the link; link_error when it cannot be established.
    virtual void open() = 0;
    // Releases the link; never fails.
    virtual void close() noexcept = 0;
    // Sends every byte, or raises link_error.
    virtual void write(std::string_view data) = 0;
    // Up to n bytes; waits at most timeout() for the first byte, then returns what is there.
    virtual std::string read(std::size_t n) = 0;
    // One line up to and including 0x0A, or what arrived by the time-out (possibly nothing).
    virtual std::string readline() = 0;
    // One whole line if it is complete within `seconds` (at most the time-out); otherwise nothing,
    // and what arrived of the line stays buffered for the next read. Transports that cannot keep a
    // partial line hand it out like readline().
    virtual std::string readline_for(double /*seconds*/) { return readline(); }
    // Bytes received and not yet read.
    virtual std::size_t in_waiting() = 0;
    // Discards received bytes.
    virtual void reset_input_buffer() = 0;

    // Serial-only controls for transports that need them (DMX); no-ops elsewhere.
    virtual void set_break(bool /*on*/) {}
    virtual void set_baud(int /*baud*/) {}
    // Waits until every byte written has left the transmitter (serial ports); a no-op elsewhere.
    virtual void drain() {}

    // The read time-out in seconds.
    virtual double timeout() const = 0;
};

}  // namespace station
