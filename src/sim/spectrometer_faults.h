// The misbehaviour switchboard of the simulated spectrometer. Tests and the simulator process flip
// these at run time; every connection reads a snapshot before each reply. Cutting the link itself
// (pulling the USB cable, the Wi-Fi going away) is done on the transports, see spectrometer_sim.h.
// Any thread may call any member.
#pragma once

#include <mutex>
#include <string>

namespace station::sim {

struct spectrometer_faults {
    // No replies at all; commands are still carried out (the instrument's transmitter is dead).
    bool silent = false;
    // Every reply is replaced by a line of random bytes of the same length (no 0x0A inside) and
    // "\r\n", as a wrong baud rate would garble it.
    bool garbage = false;
    // Each reply line is written in this many pieces (2 or more; 0 or 1 = whole), with
    // `split_pause` seconds between the pieces.
    int split_parts = 0;
    double split_pause = 0.05;
    // Replies are held back and written two at a time in one write: the reply to one command
    // arrives only together with the reply to the next.
    bool merge = false;
    // Seconds added before every reply.
    double extra_delay = 0.0;
    // Frame replies carry a length field other than 578 ("4302" = 579); the rest is unchanged.
    bool wrong_frame_length = false;
    // "I" is answered with an identification text that does not contain "SPEKTROMETR".
    bool foreign_identification = false;

    bool any() const {
        return silent || garbage || split_parts >= 2 || merge || extra_delay > 0 || wrong_frame_length ||
               foreign_identification;
    }
};

class spectrometer_switchboard {
public:
    spectrometer_faults get() const {
        std::lock_guard l(m_);
        return f_;
    }
    void set(const spectrometer_faults& f) {
        std::lock_guard l(m_);
        f_ = f;
    }
    // Applies `change` to the current settings under the lock.
    template <class F>
    void update(F&& change) {
        std::lock_guard l(m_);
        change(f_);
    }
    void clear() { set({}); }

private:
    mutable std::mutex m_;
    spectrometer_faults f_;
};

}  // namespace station::sim
