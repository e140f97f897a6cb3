// TCP transport (`SocketIO`) to the Wi-Fi module of the instrument. Received bytes are drained
// into a buffer without waiting; read and readline poll that buffer until their deadline.
// Writers are serialised by a write lock; one reader at a time. A peer that closed or failed is
// noticed by the next drain: the link is then closed, reads return empty and writes fail with
// "Socket not open".
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "link/link.h"

namespace station {

class SocketIO final : public link {
public:
    SocketIO(std::string host, int port = 23, double timeout = 0.6);
    ~SocketIO() override;

    bool is_open() const override;
    void open() override;
    void close() noexcept override;
    void write(std::string_view data) override;
    std::string read(std::size_t n) override;
    std::string readline() override;
    std::string readline_for(double seconds) override;
    std::size_t in_waiting() override;
    void reset_input_buffer() override;
    double timeout() const override { return timeout_; }

    const std::string& host() const { return host_; }
    int port() const { return port_; }

private:
    void drain_locked();
    std::string read_line(double timeout, bool partial);
    void close_locked() noexcept;
    void drop_socket_locked() noexcept;  // keeps the received bytes

    std::string host_;
    int port_;
    double timeout_;

    mutable std::mutex m_;   // guards sock_ and buffer_
    std::mutex write_lock_;  // serialises writers
    int sock_ = -1;
    std::string buffer_;
};

}  // namespace station
