// One connection to the simulated goniometer controller (its pty or an in-memory link end):
// splits the received bytes into command lines, hands them to the shared device and writes the
// replies and the lines that come on their own through `sink`, applying the misbehaviour
// switches and pacing them like a 460800-baud line unless the device runs fast.
// A command line longer than gonio_max_command bytes is thrown away up to its LF.
//
// Threads: receive(), pump() and reset() from one thread (the transport's).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include "sim/goniometer_device.h"

namespace station::sim {

inline constexpr std::size_t gonio_max_command = 256;

class goniometer_connection {
public:
    using sink = std::function<bool(std::string_view)>;

    goniometer_connection(goniometer_device& device, sink out, const std::atomic<bool>* running = nullptr);
    ~goniometer_connection() { device_.forget(this); }

    void receive(std::string_view bytes);
    // Writes the lines the device produced on its own since the last call.
    void pump();
    void reset();

private:
    void deliver(std::string line);
    void paced_write(std::string_view data);
    void sleep_until(double t);
    bool stopped() const { return running_ && !*running_; }

    goniometer_device& device_;
    sink out_;
    std::string line_;
    bool discarding_ = false;
    std::string held_;
    double line_free_at_ = 0.0;
    std::mt19937 rng_;
    const std::atomic<bool>* running_;
};

}  // namespace station::sim
