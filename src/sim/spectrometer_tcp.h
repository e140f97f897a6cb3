// The simulated spectrometer's Wi-Fi module: a TCP server on 127.0.0.1 (or ::1) bridging one peer at a
// time to the shared command interpreter (a newer connection replaces the older one). It listens
// only while the device says TCP is reachable (Wi-Fi mode on, see spectrometer_device.h), keeping
// its port number across such pauses.
// close() takes the module off the air (peer closed, no listening); open() again with the same or
// another port brings it back. drop_peer() closes the current connection only.
//
// Threads: open(), close(), drop_peer() and port() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/spectrometer_device.h"

namespace station::sim {

class spectrometer_tcp {
public:
    explicit spectrometer_tcp(spectrometer_device& device);
    ~spectrometer_tcp();
    spectrometer_tcp(const spectrometer_tcp&) = delete;
    spectrometer_tcp& operator=(const spectrometer_tcp&) = delete;

    static constexpr const char* loopback_v4 = "127.0.0.1";
    static constexpr const char* loopback_v6 = "::1";

    // Binds host:port (host 127.0.0.1 or ::1; port 0 = an ephemeral port, or the last one after a
    // close) and serves it; returns the port. Throws std::runtime_error when the port cannot be
    // bound or the host is not a loopback address.
    int open(int port = 0, const std::string& host = loopback_v4);
    // The address it listens on (the last one given to open()).
    std::string host() const;
    void close();
    bool is_open() const { return running_; }
    int port() const { return port_; }
    // Whether a peer is connected now.
    bool has_peer() const { return has_peer_; }
    void drop_peer() { drop_request_ = true; }

private:
    void serve(int listener, bool v6);

    spectrometer_device& device_;
    std::mutex m_;
    std::atomic<int> port_{0};
    mutable std::mutex host_mutex_;
    std::string host_ = loopback_v4;
    std::atomic<bool> running_{false};
    std::atomic<bool> has_peer_{false};
    std::atomic<bool> drop_request_{false};
    std::thread thread_;
};

}  // namespace station::sim
