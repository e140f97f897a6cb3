// The misbehaviour switchboard of the simulated goniometer controller. Tests and the simulator
// process flip these at run time; connections read a snapshot before each reply, the motion model
// before each step. Pulling the cable and resetting the controller are done on the bundle (see
// goniometer_sim.h). Any thread may call any member.
#pragma once

#include <mutex>

namespace station::sim {

struct goniometer_faults {
    // No replies and no event lines; commands are still carried out.
    bool silent = false;
    // Every line replaced by random bytes of the same length (invalid UTF-8 among them, no LF)
    // and "\r\n".
    bool garbage = false;
    // Each line written in this many pieces (2 or more), `split_pause` seconds apart.
    int split_parts = 0;
    double split_pause = 0.05;
    // Lines written two at a time without the line end between them ("P10:1.25P30:4.00\r\n").
    bool merge = false;
    // Seconds added before every line.
    double extra_delay = 0.0;
    // This axis (1 gamma, 2 bench, 3 C) does not move when told to; 0 = none.
    int stuck_axis = 0;
    // The gamma encoder follows the motor only by this fraction (0 = exact), so a long move
    // slips past 1 degree.
    double encoder_slip = 0.0;
    // Event codes carry their text after them: "[log37] Zakończenie bazowania silnika L".
    bool text_after_codes = false;

    bool any() const {
        return silent || garbage || split_parts >= 2 || merge || extra_delay > 0 || stuck_axis != 0 ||
               encoder_slip != 0 || text_after_codes;
    }
};

class goniometer_switchboard {
public:
    goniometer_faults get() const {
        std::lock_guard l(m_);
        return f_;
    }
    void set(const goniometer_faults& f) {
        std::lock_guard l(m_);
        f_ = f;
    }
    template <class F>
    void update(F&& change) {
        std::lock_guard l(m_);
        change(f_);
    }
    void clear() { set({}); }

private:
    mutable std::mutex m_;
    goniometer_faults f_;
};

}  // namespace station::sim
