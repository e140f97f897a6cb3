// What the LID sequence needs of the goniometer window, so that it runs without widgets: the
// driver, one poll cycle, the custom-zero operations, the gamma custom entry's text and the
// speeds. The window implements it; tests may give a fake. Window thread only.
#pragma once

#include <string>

namespace station {

class new_goniometr;

class goniometer_window_access {
public:
    virtual ~goniometer_window_access() = default;
    virtual new_goniometr& driver() = 0;
    // One poll cycle at once (replacing the pending one).
    virtual void poll() = 0;
    virtual void set_custom_zero() = 0;
    virtual void move_to_custom_zero() = 0;
    // The text of the gamma custom-position entry.
    virtual void set_gamma_custom_text(const std::string& text) = 0;
    // Gamma speeds of the LID scenarios ("Custom", and the two fixed ones), degrees per second.
    virtual double lid_speed_custom() const = 0;
    virtual double lid_speed_scenarios() const = 0;
    // Speeds set before jogging and going to the custom zero: gamma, bench, C.
    virtual double move_speed(int axis) const = 0;
};

}  // namespace station
