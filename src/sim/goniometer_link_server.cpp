/*
 * Runs one thread that carries bytes between a link end and a goniometer_connection, which talks
 * to the device. Each pass reads what is waiting, hands it to receive() and then calls pump(), so
 * event lines go out even when no command comes in. A link error drops the pass into a retry loop
 * until the end works again.
 */
#include "sim/goniometer_link_server.h"

#include <chrono>

#include "common/error_hooks.h"
#include "sim/goniometer_connection.h"

namespace station::sim {

goniometer_link_server::goniometer_link_server(goniometer_device& device, std::shared_ptr<station::link> end)
    : device_(device), end_(std::move(end)) {}

// The thread uses this object's members, so it is joined before they are destroyed.
goniometer_link_server::~goniometer_link_server() { stop(); }

void goniometer_link_server::start() {
    if (running_) return;
    running_ = true;
    thread_ = station::start_thread("sim-gonio-link", [this] { serve(); });
}

void goniometer_link_server::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void goniometer_link_server::serve() {
    auto& end = *end_;
    goniometer_connection conn(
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
    bool up = true;
    while (running_) {
        std::string data;
        try {
            // Thrown so that a closed end takes the same path as a failed read.
            if (!end.is_open()) throw station::link_error("closed");
            // The end's time-out bounds this wait; pump() below keeps the stream going.
            data = end.in_waiting() > 0 ? end.read(4096) : std::string();
            up = true;
        } catch (const station::link_error&) {
            // Resets once per outage, not on every 10 ms retry.
            if (up) conn.reset();
            up = false;
            device_.take_events(&conn);  // nobody listens here
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!data.empty()) conn.receive(data);
        conn.pump();
        if (data.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace station::sim
