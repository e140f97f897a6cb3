// The simulated spectrometer's USB port: a pseudo-terminal whose slave path the station opens as
// the instrument's serial port. The master is in raw mode; a thread serves it. close() pulls the
// cable (the station's reads and writes on the slave then fail, and the path disappears); open()
// plugs it back, which makes a new pseudo-terminal, possibly under another path.
// When the station closes its end, whatever was still queued either way is dropped, as a closed
// USB port drops it.
//
// Threads: open(), close() and path() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/spectrometer_device.h"

namespace station::sim {

class spectrometer_pty {
public:
    explicit spectrometer_pty(spectrometer_device& device);
    ~spectrometer_pty();
    spectrometer_pty(const spectrometer_pty&) = delete;
    spectrometer_pty& operator=(const spectrometer_pty&) = delete;

    // Creates the pseudo-terminal and starts serving it; returns the slave path. Throws
    // std::runtime_error when no pseudo-terminal can be made. Nothing happens when already open.
    std::string open();
    void close();
    bool is_open() const { return running_; }
    // The slave path ("" when closed).
    std::string path() const;

private:
    void serve(int master, std::string slave_path);

    spectrometer_device& device_;
    mutable std::mutex m_;
    std::string path_;
    int master_ = -1;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace station::sim
