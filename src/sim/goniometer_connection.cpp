/*
 * Cuts the incoming bytes at LF into commands, runs each on the shared device and passes every
 * answer line through deliver(), which applies the fault switches before paced_write() spends the
 * wire time and calls the sink. pump() sends the device's own lines down the same path. The
 * switches are read afresh for each line, and the waits run on the device's clock and end early
 * once the running flag goes false.
 */
#include "sim/goniometer_connection.h"

#include <algorithm>
#include <utility>

namespace station::sim {

goniometer_connection::goniometer_connection(goniometer_device& device, sink out, const std::atomic<bool>* running)
    : device_(device),
      out_(std::move(out)),
      rng_(static_cast<std::uint32_t>(device.config().seed * 104729 + 3)),
      running_(running) {}

void goniometer_connection::receive(std::string_view bytes) {
    for (char ch : bytes) {
        if (stopped()) return;
        if (ch == '\n') {
            if (!discarding_) {
                for (auto& r : device_.execute(line_, this)) deliver(std::move(r));
            }
            line_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_) continue;
        // Byte 257 without an LF drops the whole command; discarding_ then swallows the rest, so
        // its tail is not run as a command.
        if (line_.size() >= gonio_max_command) {
            line_.clear();
            discarding_ = true;
            continue;
        }
        line_ += ch;
    }
}

void goniometer_connection::pump() {
    for (auto& e : device_.take_events(this)) deliver(std::move(e));
}

void goniometer_connection::reset() {
    device_.forget(this);
    line_.clear();
    held_.clear();
    discarding_ = false;
}

void goniometer_connection::deliver(std::string line) {
    const goniometer_faults f = device_.faults().get();
    if (f.silent) return;
    if (f.garbage) {
        // Random bytes, invalid UTF-8 among them, as a wrong baud rate gives.
        std::uniform_int_distribution<int> byte(0, 255);
        std::string g;
        // LF is left out so the garbage stays one line; an empty line still yields one byte.
        while (g.size() < std::max<std::size_t>(line.size(), 1)) {
            const char c = char(byte(rng_));
            if (c != '\n') g += c;
        }
        line = std::move(g);
    }
    std::string bytes = line + "\r\n";
    if (f.extra_delay > 0) sleep_until(device_.clock().now() + f.extra_delay);
    if (f.merge) {
        // Lines A and B leave as "AB" with one line end; held_ is then empty, so a third line
        // waits again.
        if (held_.empty()) {
            held_ = std::move(line);  // written with the next line, without its line end
            return;
        }
        bytes = std::exchange(held_, {}) + bytes;
    } else if (!held_.empty()) {
        // Merging was switched off while a line was held: it goes first, with its own line end.
        bytes = std::exchange(held_, {}) + "\r\n" + bytes;
    }
    if (f.split_parts >= 2 && bytes.size() >= 2) {
        const std::size_t parts = std::min<std::size_t>(std::size_t(f.split_parts), bytes.size());
        // The last piece takes the remainder: 10 bytes in 4 parts go out as 2, 2, 2 and 4.
        const std::size_t step = bytes.size() / parts;
        std::size_t at = 0;
        for (std::size_t k = 0; k < parts && !stopped(); ++k) {
            const std::size_t len = k + 1 == parts ? bytes.size() - at : step;
            if (k > 0) sleep_until(device_.clock().now() + std::max(0.0, f.split_pause));
            paced_write(std::string_view(bytes).substr(at, len));
            at += len;
        }
        return;
    }
    paced_write(bytes);
}

void goniometer_connection::paced_write(std::string_view data) {
    if (data.empty()) return;
    auto& clk = device_.clock();
    if (device_.fast()) {
        out_(data);
        return;
    }
    // Data queues behind what is still on the wire, so back-to-back lines add up their times.
    const double start = std::max(clk.now(), line_free_at_);
    const double end = start + double(data.size()) / device_.bytes_per_second();
    sleep_until(end);
    out_(data);
    line_free_at_ = end;
}

void goniometer_connection::sleep_until(double t) {
    auto& clk = device_.clock();
    // Naps of at most 0.02 s let a stop be noticed soon.
    for (double now = clk.now(); now < t && !stopped(); now = clk.now()) clk.sleep(std::min(t - now, 0.02));
}

}  // namespace station::sim
