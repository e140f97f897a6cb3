// One connection to the simulated spectrometer (a pty, a TCP peer, an in-memory link end): splits
// the received bytes into command lines, hands them to the shared device and writes the replies
// through `sink`, applying the misbehaviour switches and pacing them like a 460800-baud line
// (46080 bytes/s) unless the device runs fast. Replies are written in 64-byte pieces, each piece
// no earlier than the line would have carried it, using the device's clock.
//
// A line longer than max_command_line bytes is thrown away up to its terminator, with one
// "e010003" reply; memory stays bounded whatever arrives.
//
// Delays a fault adds (slow replies, pauses between split pieces) follow the switchboard while
// they run: a fault switched off ends its delay at once, as a fault that ends does.
//
// Threads: receive() and reset() from one thread (the transport's); request_stop() from any.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "sim/spectrometer_device.h"

namespace station::sim {

inline constexpr std::size_t max_command_line = 256;
inline constexpr std::size_t max_bridge_line = 1024;
inline constexpr std::size_t pacing_piece = 64;

class spectrometer_connection {
public:
    // Writes bytes to the peer; false when the peer is gone (the rest of the reply is dropped).
    using sink = std::function<bool(std::string_view)>;

    // `running`, when given, is the transport's flag: its clearing ends waits like request_stop().
    spectrometer_connection(spectrometer_device& device, sink out, const std::atomic<bool>* running = nullptr);

    // Bytes from the peer; returns after every complete line has been answered (and paced).
    void receive(std::string_view bytes);
    // The peer went away: forget a partial line and any held-back reply.
    void reset();
    // Ends waits in progress early (the transport is shutting down).
    void request_stop() { stop_ = true; }

    std::size_t buffered() const { return line_.size(); }

private:
    void on_line(std::string_view line);
    void deliver(spectrometer_reply r);
    void paced_write(std::string_view data);
    void sleep_until(double t);
    // Sleeps until the clock reaches until(), which is asked again after every short step.
    void sleep_while(const std::function<double()>& until);
    bool stopped() const { return stop_ || (running_ && !*running_); }

    spectrometer_device& device_;
    sink out_;
    std::string line_;
    bool discarding_ = false;
    std::string held_;  // merge: the reply waiting for its partner
    double line_free_at_ = 0.0;
    std::mt19937 garbage_rng_;
    std::atomic<bool> stop_{false};
    const std::atomic<bool>* running_;
};

}  // namespace station::sim
