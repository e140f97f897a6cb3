// Serves the simulated goniometer controller on one end of a station::link (an in-memory pair
// whose other end a driver in the same process uses). While the link is broken or closed the
// server waits and tries again, so a mended pair is served again.
//
// Threads: start(), stop() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "link/link.h"
#include "sim/goniometer_device.h"

namespace station::sim {

class goniometer_link_server {
public:
    goniometer_link_server(goniometer_device& device, std::shared_ptr<station::link> end);
    ~goniometer_link_server();
    goniometer_link_server(const goniometer_link_server&) = delete;
    goniometer_link_server& operator=(const goniometer_link_server&) = delete;

    void start();
    void stop();
    const std::shared_ptr<station::link>& end() const { return end_; }

private:
    void serve();

    goniometer_device& device_;
    std::shared_ptr<station::link> end_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace station::sim
