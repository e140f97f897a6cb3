// The simulated goniometer controller's USB port: a pseudo-terminal whose slave path the station
// opens as the controller's serial port. close() pulls the cable (the station's reads and writes
// on the slave fail and the path disappears); open() plugs it back as a new pseudo-terminal.
//
// Threads: open(), close() and path() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/goniometer_device.h"

namespace station::sim {

class goniometer_pty {
public:
    explicit goniometer_pty(goniometer_device& device);
    ~goniometer_pty();
    goniometer_pty(const goniometer_pty&) = delete;
    goniometer_pty& operator=(const goniometer_pty&) = delete;

    // Creates the pseudo-terminal and serves it; returns the slave path (std::runtime_error when
    // none can be made). Nothing happens when already open.
    std::string open();
    void close();
    bool is_open() const { return running_; }
    std::string path() const;

private:
    void serve(int master, std::string slave_path);

    goniometer_device& device_;
    mutable std::mutex m_;
    std::string path_;
    int master_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace station::sim
