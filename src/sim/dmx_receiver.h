// The receiving side of a simulated USB DMX line, decoding as a fixture's receiver does: a break
// (at least 88 us low) and mark-after-break (at least 8 us high) start a packet; the packet is the
// start code and up to 512 slots until the next break; packets with another start code than 0 are
// ignored; bytes at the wrong line settings (250000 baud +-2 %, 8N2) are garbage.
//
// Two feeds: line events of an in-memory link (breaks, baud changes and bytes, each stamped), and
// the pty's feed (settings changes, bytes, idle gaps). The first 0x00 after a settings change, at
// a rate low enough that its 9 low bit times last at least 88 us, is a break and the start of the
// mark-after-break (its two stop bits, then the idle line until the next byte), which is how the
// byte-break interfaces make one.
//
// Threads: one feeding thread; counters and the last frame may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "link/memory_link.h"

namespace station::sim {

inline constexpr int dmx_line_baud = 250000;
inline constexpr double dmx_min_break = 88e-6;
inline constexpr double dmx_min_mab = 8e-6;

using dmx_packet = std::array<std::uint8_t, 513>;

struct dmx_line_settings {
    int baud = dmx_line_baud;
    int data_bits = 8;
    int stop_bits = 2;
    bool parity = false;
    bool valid() const;
};

struct dmx_receiver_counts {
    std::uint64_t frames = 0;            // packets with start code 0 taken
    std::uint64_t breaks = 0;            // breaks of a valid length
    std::uint64_t short_breaks = 0;      // a break below 88 us
    std::uint64_t short_mabs = 0;        // a mark-after-break below 8 us
    std::uint64_t bad_settings = 0;      // packets that arrived at wrong line settings
    std::uint64_t garbage_bytes = 0;     // bytes outside a packet
    std::uint64_t other_start_codes = 0; // packets ignored for their start code
    std::uint64_t short_frames = 0;      // packets of fewer than 513 bytes
    std::uint64_t gap_breaks = 0;        // idle gaps taken as breaks (pty, break-condition variant)
    std::uint64_t unchecked_breaks = 0;  // byte breaks whose rate the settings sample missed (pty)
};

class dmx_receiver {
public:
    // Called in the feeding thread with every packet taken (start code 0), its length (1-513)
    // and the time its last byte arrived.
    using frame_sink = std::function<void(const dmx_packet&, int length, double t)>;

    void on_frame(frame_sink fn) { sink_ = std::move(fn); }

    // In-memory feed.
    void line(const station::line_event& e);
    // Pty feed: a settings change, bytes at time t, and an idle line of `seconds` before time t.
    void settings(const dmx_line_settings& s, double t);
    void bytes(std::string_view data, double t);
    void idle_gap(double seconds, double t);
    // Whether an idle gap of at least 10 ms counts as a break (the pty cannot carry the line's
    // break condition).
    void set_gap_is_break(bool on) { gap_is_break_ = on; }
    // The pty samples the settings after the fact: a byte break whose low rate the sample missed
    // (two changes merged) is taken unchecked, and its mark-after-break cannot be timed.
    void set_sampled_settings(bool on) { sampled_settings_ = on; }

    dmx_receiver_counts counts() const;
    // The last packet taken and its length (0: none yet).
    dmx_packet last_frame(int* length = nullptr) const;
    double last_break() const { return last_break_.load(); }
    double last_mab() const { return last_mab_.load(); }

private:
    void start_packet(double break_len, double mab_start);
    void end_packet(double t);
    void data(std::string_view d, double t);

    frame_sink sink_;
    dmx_line_settings line_;
    bool settings_changed_ = false;  // the next 0x00 may be a byte break
    double change_t_ = 0;
    bool in_break_ = false;
    double break_t_ = 0;
    bool armed_ = false;        // a valid break was seen, the mark-after-break is running
    double mab_start_ = 0;
    bool in_packet_ = false;
    bool bad_burst_ = false;
    int len_ = 0;
    dmx_packet buf_{};
    double last_byte_t_ = 0;
    bool gap_is_break_ = false;
    bool byte_break_ = false;   // a byte break is waiting for the settings to come back
    double byte_break_stop_ = 0;
    bool skip_mab_check_ = false;
    bool sampled_settings_ = false;

    mutable std::mutex m_;  // counts_ and last_
    dmx_receiver_counts counts_;
    dmx_packet last_{};
    int last_len_ = 0;
    std::atomic<double> last_break_{0};
    std::atomic<double> last_mab_{0};
};

}  // namespace station::sim
