/*
 * Decodes a timed byte stream into DMX packets and passes those with start code 0 to the sink. A
 * break from any of the three sources closes the packet in progress and arms the decoder; the next
 * data checks the mark, opens a packet and fills the buffer. A full packet is delivered at once, a
 * shorter one only when the next break ends it. The decoding state belongs to the feeding thread,
 * and the mutex covers just the counters and the last frame.
 */
#include "sim/dmx_receiver.h"

#include <cmath>

namespace station::sim {

bool dmx_line_settings::valid() const {
    // Two percent of 250000 is 5000, so rates from 245000 to 255000 pass.
    return std::abs(double(baud) - dmx_line_baud) <= 0.02 * dmx_line_baud && data_bits == 8 && stop_bits == 2 &&
           !parity;
}

dmx_receiver_counts dmx_receiver::counts() const {
    std::lock_guard l(m_);
    return counts_;
}

dmx_packet dmx_receiver::last_frame(int* length) const {
    std::lock_guard l(m_);
    if (length) *length = last_len_;
    return last_;
}

void dmx_receiver::line(const station::line_event& e) {
    using k = station::line_event::kind;
    switch (e.what) {
        case k::break_on:
            // The old packet ends when the line goes low, before it is known whether the break
            // will be long enough.
            end_packet(e.t);
            in_break_ = true;
            break_t_ = e.t;
            break;
        case k::break_off: {
            if (!in_break_) break;
            in_break_ = false;
            bad_burst_ = false;  // wrong settings are counted once per packet
            const double len = e.t - break_t_;
            last_break_ = len;
            std::lock_guard l(m_);
            if (len < dmx_min_break) {
                // After a break of, say, 50 us nothing is armed and no packet is open, so the
                // bytes that follow count as garbage until a valid break.
                ++counts_.short_breaks;
                armed_ = false;
            } else {
                ++counts_.breaks;
                armed_ = true;
                skip_mab_check_ = false;
                mab_start_ = e.t;
            }
            break;
        }
        case k::baud: {
            // A baud event carries only a rate; the framing is kept from the current settings.
            dmx_line_settings s = line_;
            s.baud = e.baud;
            settings(s, e.t);
            break;
        }
        case k::bytes:
            bytes(e.bytes, e.t);
            break;
    }
}

void dmx_receiver::settings(const dmx_line_settings& s, double t) {
    line_ = s;
    settings_changed_ = true;
    if (byte_break_) {
        // The line has stayed high since the break byte's stop bits.
        byte_break_ = false;
        // Replaces the estimate made when the break byte came in. At 57600 baud the two stop bits
        // last about 35 us, so the mark is taken to have begun that long before this change.
        mab_start_ = t - byte_break_stop_;
    }
}

void dmx_receiver::bytes(std::string_view d, double t) {
    if (d.empty()) return;
    if (in_break_) {
        std::lock_guard l(m_);
        counts_.garbage_bytes += d.size();
        return;
    }
    const bool first_after_change = settings_changed_;
    settings_changed_ = false;
    // A 0x00 holds the line low for its start bit and eight data bits. At 57600 baud that is 156
    // us, a break; at 115200 it is 78 us, too short.
    const bool low = line_.baud > 0 && 9.0 / line_.baud >= dmx_min_break;
    // Once a break byte is taken, the change back to the line rate does not make another.
    if (first_after_change && !armed_ && !gap_is_break_ && d[0] == '\0' && (low || sampled_settings_)) {
        end_packet(t);
        // When the sample missed the low rate, 57600 stands in for it in the timing below.
        const int baud = low ? line_.baud : 57600;
        last_break_ = 9.0 / baud;
        {
            std::lock_guard l(m_);
            ++counts_.breaks;
            if (!low) ++counts_.unchecked_breaks;
        }
        bad_burst_ = false;
        byte_break_ = low;
        byte_break_stop_ = 2.0 / baud;
        armed_ = true;
        skip_mab_check_ = sampled_settings_;
        mab_start_ = t + 9.0 / baud;
        // Merged with what follows (the pty): the rest is the packet, at the settings now in force.
        if (d.size() > 1) data(d.substr(1), t);
        return;
    }
    data(d, t);
}

void dmx_receiver::idle_gap(double seconds, double t) {
    if (!gap_is_break_ || seconds < 0.010) return;
    end_packet(t);
    std::lock_guard l(m_);
    ++counts_.breaks;
    ++counts_.gap_breaks;
    armed_ = true;
    skip_mab_check_ = true;
}

void dmx_receiver::data(std::string_view d, double t) {
    if (!line_.valid()) {
        // Wrong rate or framing: the receiver sees framing errors, never a packet.
        std::lock_guard l(m_);
        if (!bad_burst_) ++counts_.bad_settings;
        bad_burst_ = true;
        counts_.garbage_bytes += d.size();
        armed_ = false;
        in_packet_ = false;
        return;
    }
    bad_burst_ = false;
    if (armed_) {
        armed_ = false;
        const double mab = t - mab_start_;
        if (!skip_mab_check_) {
            last_mab_ = mab;
            // The packet is never opened here, so the rest of its bytes are garbage too, until the
            // next break.
            if (mab < dmx_min_mab) {
                std::lock_guard l(m_);
                ++counts_.short_mabs;
                counts_.garbage_bytes += d.size();
                return;
            }
        }
        in_packet_ = true;
        len_ = 0;
    }
    if (!in_packet_) {
        std::lock_guard l(m_);
        counts_.garbage_bytes += d.size();
        return;
    }
    std::size_t i = 0;
    while (i < d.size() && len_ < int(buf_.size())) buf_[std::size_t(len_++)] = static_cast<std::uint8_t>(d[i++]);
    last_byte_t_ = t;
    if (i < d.size()) {
        std::lock_guard l(m_);
        counts_.garbage_bytes += d.size() - i;
    }
    // A packet with all 513 bytes needs no closing break. Bytes after it find no open packet and
    // count as garbage.
    if (len_ == int(buf_.size())) end_packet(t);
}

void dmx_receiver::end_packet(double t) {
    if (!in_packet_) return;
    in_packet_ = false;
    if (len_ == 0) return;
    bool take = false;
    {
        std::lock_guard l(m_);
        if (buf_[0] != 0) {
            ++counts_.other_start_codes;
        } else {
            ++counts_.frames;
            if (len_ < int(buf_.size())) ++counts_.short_frames;
            // The buffer still holds slots of earlier packets, so the tail is cleared: a 25-byte
            // packet gets its last 488 bytes set to 0.
            for (int i = len_; i < int(buf_.size()); ++i) buf_[std::size_t(i)] = 0;
            last_ = buf_;
            last_len_ = len_;
            take = true;
        }
    }
    // Called after the lock is released, so the sink may read counts() or last_frame() without a
    // deadlock. A short packet reports its last byte's time, as t is then that of the break which
    // ended it.
    if (take && sink_) sink_(buf_, len_, len_ == int(buf_.size()) ? t : last_byte_t_);
}

}  // namespace station::sim
