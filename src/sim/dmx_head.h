// The simulated moving head behind the DMX receiver: pan (outer axis, about the vertical) and
// tilt (inner axis) driven by 16-bit slots (8-bit without a fine slot), over TRUE ranges that
// differ from the profile's (by default pan 1.3 % and tilt 4.8 % wider), a dimmer slot, and a
// beam whose axis sits a few degrees off the start position. A commanded position reaches the
// mechanics with the frame that carries it; the axes then follow a first-order lag with a speed
// limit, on the simulator's clock (advanced lazily, no thread of its own).
//
// Tilt 0 (the middle of the tilt range) points the beam along the pan axis, as on a real head;
// tilt -90 / +90 point it level with the head, and going from -90 through the zenith to +90 with
// pan turned 180 degrees shows the same direction again. The spectrometer sits at distance R in
// the mechanical direction (spectrometer_pan, spectrometer_tilt), by default level with the head.
// Its illuminance factor is I(direction) / I0 * dimmer * (R0 / R)^2, I from a beam with known
// peak and 50 % / 10 % half-angles along the pan and the tilt direction, the direction found
// with rotation matrices. Any thread may call any member.
#pragma once

#include <memory>
#include <mutex>

#include "common/clock.h"
#include "sim/dmx_receiver.h"

namespace station::sim {

struct dmx_head_config {
    int address = 1;
    // Offsets within the fixture (1-based); 0: no such slot.
    int pan_coarse = 1, pan_fine = 2, tilt_coarse = 3, tilt_fine = 4, dimmer = 5;
    double profile_pan_range = 540;   // degrees, as the profile says
    double profile_tilt_range = 270;
    double pan_range_error = 0.013;   // true range = profile range * (1 + error)
    double tilt_range_error = 0.048;
    double tau = 0.03;                // s
    double pan_speed = 300;           // deg/s
    double tilt_speed = 250;
    double beam_pan_offset = 2.5;     // degrees of the beam axis off the mechanical zero
    double beam_tilt_offset = -1.8;
    double i0 = 5000;                 // cd at the beam peak
    double half50_pan = 10, half10_pan = 17;   // degrees
    double half50_tilt = 12, half10_tilt = 21;
    double distance = 5.0;            // m
    // Mechanical direction (pan, tilt) in which the spectrometer sits, degrees: a head mounted so
    // that the spectrometer is away from its pan mid position leaves room for full turns.
    double spectrometer_pan = 0, spectrometer_tilt = -90;
    double reference_distance = 5.0;  // m, where the factor is 1 at the peak
};

struct dmx_head_truth {
    double pan = 0, tilt = 0;              // degrees, mechanical, now
    double pan_target = 0, tilt_target = 0;
    double beam_axis_error = 0;            // degrees between the beam axis and the spectrometer
    double i0 = 0, flux = 0;               // cd, lm (numerical over the sphere)
    double beam_angle_pan = 0, beam_angle_tilt = 0;    // full angles at 50 %
    double field_angle_pan = 0, field_angle_tilt = 0;  // full angles at 10 %
    double dimmer = 0;                     // 0-1
    double factor = 0;
};

class dmx_head {
public:
    explicit dmx_head(dmx_head_config config = {}, std::shared_ptr<station::clock> clock = nullptr);

    // A packet as the receiver takes it (start code at 0).
    void frame(const dmx_packet& p, int length);
    double illuminance_factor();
    // Illuminance at the spectrometer in lx: the factor times I0 / R0^2.
    double illuminance_lx();
    dmx_head_truth truth();
    dmx_head_config config() const;
    void set_config(const dmx_head_config& c);
    // Commanded angle of a 16-bit position on the true range (degrees).
    double pan_angle(double position) const;
    double tilt_angle(double position) const;
    // Relative intensity for a direction given in the beam's own pan/tilt angles (degrees).
    static double relative_intensity(const dmx_head_config& c, double a_pan, double a_tilt);

private:
    void advance(double t);
    double factor_locked() const;

    mutable std::mutex m_;
    dmx_head_config c_;
    std::shared_ptr<station::clock> clock_;
    double t_ = 0;
    double pan_ = 0, tilt_ = 0, pan_target_ = 0, tilt_target_ = 0, dimmer_ = 0;
};

}  // namespace station::sim
