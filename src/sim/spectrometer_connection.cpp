#include "sim/spectrometer_connection.h"

#include <algorithm>

#include "spectrometer/protocol_constants.h"

namespace station::sim {

spectrometer_connection::spectrometer_connection(spectrometer_device& device, sink out,
                                                 const std::atomic<bool>* running)
    : device_(device),
      out_(std::move(out)),
      garbage_rng_(static_cast<std::uint32_t>(device.config().seed * 7919 + 17)),
      running_(running) {}

void spectrometer_connection::receive(std::string_view bytes) {
    for (char ch : bytes) {
        if (stopped()) return;
        if (ch == station::spectrometer::ctrl_z) {
            // A byte command of its own; also ends whatever partial line came before it.
            device_.ctrl_z();
            line_.clear();
            discarding_ = false;
            continue;
        }
        if (ch == '\n') {
            if (discarding_) {
                discarding_ = false;
            } else {
                std::string_view l(line_);
                if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
                on_line(l);
            }
            line_.clear();
            continue;
        }
        if (discarding_) continue;
        const std::size_t cap = device_.bridge_open() ? max_bridge_line : max_command_line;
        if (line_.size() >= cap) {
            line_.clear();
            discarding_ = true;
            if (!device_.bridge_open()) deliver(spectrometer_device::error_reply(error_line_too_long));
            continue;
        }
        line_ += ch;
    }
}

void spectrometer_connection::on_line(std::string_view line) {
    auto replies = device_.bridge_open() ? device_.bridge_line(line) : device_.execute(line);
    for (auto& r : replies) deliver(std::move(r));
}

void spectrometer_connection::reset() {
    line_.clear();
    held_.clear();
    discarding_ = false;
}

void spectrometer_connection::deliver(spectrometer_reply r) {
    const spectrometer_faults f = device_.faults().get();
    if (f.silent) return;
    if (f.garbage) {
        std::uniform_int_distribution<int> byte(0, 255);
        const std::size_t n = r.bytes.size() > 2 ? r.bytes.size() - 2 : 1;
        std::string g;
        g.reserve(n + 2);
        while (g.size() < n) {
            const char c = char(byte(garbage_rng_));
            if (c != '\n') g += c;
        }
        r.bytes = g + "\r\n";
    }
    // The extra delay is read again while it runs: a slow spell that ends lets the reply go.
    const double base = std::max(device_.clock().now(), r.not_before);
    sleep_while([&] { return base + std::max(0.0, device_.faults().get().extra_delay); });

    if (f.merge) {
        if (held_.empty()) {
            held_ = std::move(r.bytes);
            return;
        }
        r.bytes = std::exchange(held_, {}) + r.bytes;
    } else if (!held_.empty()) {
        r.bytes = std::exchange(held_, {}) + r.bytes;
    }

    if (f.split_parts >= 2 && r.bytes.size() >= 2) {
        const std::size_t parts = std::min<std::size_t>(std::size_t(f.split_parts), r.bytes.size());
        const std::size_t step = r.bytes.size() / parts;
        std::size_t at = 0;
        for (std::size_t k = 0; k < parts && !stopped(); ++k) {
            const std::size_t len = k + 1 == parts ? r.bytes.size() - at : step;
            if (k > 0) {
                // Once splitting is switched off the rest of the line goes at once.
                const double from = device_.clock().now();
                sleep_while([&] {
                    const auto now_f = device_.faults().get();
                    return now_f.split_parts >= 2 ? from + std::max(0.0, now_f.split_pause) : from;
                });
            }
            paced_write(std::string_view(r.bytes).substr(at, len));
            at += len;
        }
        return;
    }
    paced_write(r.bytes);
}

void spectrometer_connection::paced_write(std::string_view data) {
    if (data.empty()) return;
    auto& clk = device_.clock();
    if (device_.fast()) {
        out_(data);
        return;
    }
    const double rate = device_.bytes_per_second();
    const double start = std::max(clk.now(), line_free_at_);
    std::size_t sent = 0;
    while (sent < data.size() && !stopped()) {
        const std::size_t len = std::min(pacing_piece, data.size() - sent);
        // The piece's last byte leaves the line at start + (sent + len) / rate.
        sleep_until(start + double(sent + len) / rate);
        if (!out_(data.substr(sent, len))) break;
        sent += len;
    }
    line_free_at_ = start + double(data.size()) / rate;
}

void spectrometer_connection::sleep_while(const std::function<double()>& until) {
    auto& clk = device_.clock();
    for (double now = clk.now(), t = until(); now < t && !stopped(); now = clk.now(), t = until())
        clk.sleep(std::min(t - now, 0.01));
}

void spectrometer_connection::sleep_until(double t) {
    auto& clk = device_.clock();
    // Short steps, so that a stop request ends a long wait soon.
    for (double now = clk.now(); now < t && !stopped(); now = clk.now()) clk.sleep(std::min(t - now, 0.05));
}

}  // namespace station::sim
