#include "sim/spectrometer_link_server.h"

#include <chrono>

#include "common/error_hooks.h"
#include "sim/spectrometer_connection.h"

namespace station::sim {

spectrometer_link_server::spectrometer_link_server(spectrometer_device& device, std::shared_ptr<station::link> end,
                                                   bool usb)
    : device_(device), end_(std::move(end)), usb_(usb) {}

spectrometer_link_server::~spectrometer_link_server() { stop(); }

void spectrometer_link_server::start() {
    if (running_) return;
    running_ = true;
    up_ = true;
    if (usb_) device_.set_usb_present(true);
    thread_ = station::start_thread("sim-link", [this] { serve(); });
}

void spectrometer_link_server::stop() {
    if (!running_) return;
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (usb_ && up_) device_.set_usb_present(false);
    up_ = false;
}

void spectrometer_link_server::serve() {
    auto& end = *end_;
    spectrometer_connection conn(
        device_,
        [&end](std::string_view d) {
            try {
                end.write(d);
                return true;
            } catch (const station::link_error&) {
                return false;
            }
        },
        &running_);
    while (running_) {
        std::string data;
        try {
            if (!end.is_open()) throw station::link_error("closed");
            data = end.read(4096);
            if (!up_ && usb_) device_.set_usb_present(true);
            up_ = true;
        } catch (const station::link_error&) {
            // Cable pulled: forget the half line and wait for it to come back.
            if (up_) {
                conn.reset();
                if (usb_) device_.set_usb_present(false);
            }
            up_ = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!data.empty()) conn.receive(data);
    }
}

}  // namespace station::sim
