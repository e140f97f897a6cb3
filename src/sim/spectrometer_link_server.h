// Serves the simulated spectrometer on one end of a station::link, typically an in-memory link
// pair whose other end a driver in the same process uses. A thread reads the end (waiting up to
// the link's time-out each time) and writes the replies back. While the link is broken or closed
// the server waits and keeps trying, so a pair that is mended (or an end reopened) is served again.
//
// Threads: start(), stop() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "link/link.h"
#include "sim/spectrometer_device.h"

namespace station::sim {

class spectrometer_link_server {
public:
    // `usb`: the link stands for the USB cable (its presence counts for the Wi-Fi mode rules).
    spectrometer_link_server(spectrometer_device& device, std::shared_ptr<station::link> end, bool usb = true);
    ~spectrometer_link_server();
    spectrometer_link_server(const spectrometer_link_server&) = delete;
    spectrometer_link_server& operator=(const spectrometer_link_server&) = delete;

    void start();
    void stop();
    bool running() const { return running_; }
    const std::shared_ptr<station::link>& end() const { return end_; }
    bool usb() const { return usb_; }

private:
    void serve();

    spectrometer_device& device_;
    std::shared_ptr<station::link> end_;
    bool usb_;
    bool up_ = false;  // the serving thread's view; read by stop() after the join
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace station::sim
