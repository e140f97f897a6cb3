// Serial port over POSIX termios: raw mode, time-outs by poll(). Opens real tty devices and the
// pseudo-terminals simulators publish. A read that times out returns what it has; a device that
// vanished (hang-up, EIO) raises link_error on the next read or write, and so does a write that
// the peer has not taken within the write time-out.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "link/link.h"

namespace station {

struct serial_settings {
    int baud = 460800;
    int data_bits = 8;
    int stop_bits = 1;
    double read_timeout = 0.5;   // s, wait for the first byte of a read, and for a whole line
    double write_timeout = 1.0;  // s
};

class serial_link final : public link {
public:
    explicit serial_link(std::string path, serial_settings settings = {});
    ~serial_link() override;

    bool is_open() const override { return fd_.load() >= 0; }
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
    void drain() override;
    double timeout() const override { return settings_.read_timeout; }

    const std::string& path() const { return path_; }

private:
    // Waits up to `seconds` for input; false on time-out. Raises when the device is gone.
    bool wait_readable(int fd, double seconds);
    // Reads what the device has into pending_ (non-blocking). Raises when the device is gone.
    void fill(int fd);
    int fd_or_throw() const;
    std::string read_line(double timeout, bool partial);

    std::string path_;
    serial_settings settings_;
    std::atomic<int> fd_{-1};
    std::mutex read_mutex_;   // the reader; guards pending_
    std::mutex write_mutex_;  // writers
    std::string pending_;     // bytes read from the device past the last line handed out
};

}  // namespace station
