#include "sim/dmx_head.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace station::sim {

namespace {

using vec = std::array<double, 3>;
using mat = std::array<vec, 3>;
constexpr double deg = 3.14159265358979323846 / 180.0;

mat rz(double a) {
    const double c = std::cos(a * deg), s = std::sin(a * deg);
    return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}
mat rx(double a) {
    const double c = std::cos(a * deg), s = std::sin(a * deg);
    return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
mat mul(const mat& a, const mat& b) {
    mat r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
vec rotate(const mat& m, const vec& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
vec rotate_back(const mat& m, const vec& v) {
    return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
            m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// Pan outer (about z, up), tilt inner; at tilt 0 the beam points up the pan axis, at tilt -90
// along y. Then the beam's own offset from the mechanical zero.
mat head_rotation(double pan, double tilt) { return mul(rz(pan), rx(tilt + 90)); }

mat beam_rotation(const dmx_head_config& c, double pan, double tilt) {
    return mul(head_rotation(pan, tilt), mul(rz(c.beam_pan_offset), rx(c.beam_tilt_offset)));
}

const vec ahead{0, 1, 0};

vec spectrometer_direction(const dmx_head_config& c) {
    return rotate(head_rotation(c.spectrometer_pan, c.spectrometer_tilt), ahead);
}

}  // namespace

dmx_head::dmx_head(dmx_head_config config, std::shared_ptr<station::clock> clock)
    : c_(config), clock_(clock ? std::move(clock) : default_clock_ptr()) {
    t_ = clock_->now();
}

dmx_head_config dmx_head::config() const {
    std::lock_guard l(m_);
    return c_;
}

void dmx_head::set_config(const dmx_head_config& c) {
    std::lock_guard l(m_);
    c_ = c;
}

double dmx_head::pan_angle(double position) const {
    std::lock_guard l(m_);
    return (position / 65535.0 - 0.5) * c_.profile_pan_range * (1 + c_.pan_range_error);
}

double dmx_head::tilt_angle(double position) const {
    std::lock_guard l(m_);
    return (position / 65535.0 - 0.5) * c_.profile_tilt_range * (1 + c_.tilt_range_error);
}

void dmx_head::frame(const dmx_packet& p, int length) {
    const double now = clock_->now();
    std::lock_guard l(m_);
    advance(now);
    auto slot = [&](int offset, int* v) {
        if (offset <= 0) return false;
        const int idx = c_.address + offset - 1;
        if (idx < 1 || idx >= length) return false;
        *v = p[std::size_t(idx)];
        return true;
    };
    auto position = [&](int coarse_off, int fine_off, double* pos) {
        int c = 0, f = 0;
        if (!slot(coarse_off, &c)) return false;
        if (fine_off > 0) {
            if (!slot(fine_off, &f)) return false;
            *pos = c * 256.0 + f;
        } else {
            *pos = c * 257.0;  // an 8-bit axis spans the same range
        }
        return true;
    };
    double pos = 0;
    if (position(c_.pan_coarse, c_.pan_fine, &pos))
        pan_target_ = (pos / 65535.0 - 0.5) * c_.profile_pan_range * (1 + c_.pan_range_error);
    if (position(c_.tilt_coarse, c_.tilt_fine, &pos))
        tilt_target_ = (pos / 65535.0 - 0.5) * c_.profile_tilt_range * (1 + c_.tilt_range_error);
    int d = 0;
    if (c_.dimmer <= 0)
        dimmer_ = 1.0;
    else if (slot(c_.dimmer, &d))
        dimmer_ = d / 255.0;
}

void dmx_head::advance(double t) {
    double dt = t - t_;
    t_ = t;
    if (dt <= 0) return;
    auto step = [&](double& x, double target, double vmax, double h) {
        double v = (target - x) / c_.tau;
        v = std::clamp(v, -vmax, vmax);
        const double nx = x + v * h;
        // Never step past the target (a step longer than tau would overshoot).
        x = (target - x) * (target - nx) <= 0 ? target : nx;
    };
    constexpr double h_max = 0.0005;
    // A long pause settles the axes anyway; bound the work.
    if (dt > 60.0) {
        pan_ = pan_target_;
        tilt_ = tilt_target_;
        return;
    }
    while (dt > 0) {
        const double h = std::min(dt, h_max);
        step(pan_, pan_target_, c_.pan_speed, h);
        step(tilt_, tilt_target_, c_.tilt_speed, h);
        dt -= h;
    }
}

double dmx_head::relative_intensity(const dmx_head_config& c, double a_pan, double a_tilt) {
    const double up = std::abs(a_pan) / c.half50_pan;
    const double ut = std::abs(a_tilt) / c.half50_tilt;
    const double r = std::hypot(up, ut);
    if (r == 0) return 1.0;
    const double l10 = std::log(std::log2(10.0));
    const double kp = l10 / std::log(c.half10_pan / c.half50_pan);
    const double kt = l10 / std::log(c.half10_tilt / c.half50_tilt);
    const double cp = (up / r) * (up / r);
    const double k = kp * cp + kt * (1 - cp);
    return std::exp2(-std::pow(r, k));
}

double dmx_head::factor_locked() const {
    const mat b = beam_rotation(c_, pan_, tilt_);
    const vec s = rotate_back(b, spectrometer_direction(c_));
    if (s[1] <= 0) return 0.0;
    const double a_pan = std::atan2(s[0], s[1]) / deg;
    const double a_tilt = std::atan2(s[2], std::hypot(s[0], s[1])) / deg;
    const double rr = c_.reference_distance / c_.distance;
    return relative_intensity(c_, a_pan, a_tilt) * dimmer_ * rr * rr;
}

double dmx_head::illuminance_factor() {
    const double now = clock_->now();
    std::lock_guard l(m_);
    advance(now);
    return factor_locked();
}

double dmx_head::illuminance_lx() {
    const double now = clock_->now();
    std::lock_guard l(m_);
    advance(now);
    return factor_locked() * c_.i0 / (c_.reference_distance * c_.reference_distance);
}

dmx_head_truth dmx_head::truth() {
    const double now = clock_->now();
    std::lock_guard l(m_);
    advance(now);
    dmx_head_truth t;
    t.pan = pan_;
    t.tilt = tilt_;
    t.pan_target = pan_target_;
    t.tilt_target = tilt_target_;
    const vec axis = rotate(beam_rotation(c_, pan_, tilt_), ahead);
    const vec to = spectrometer_direction(c_);
    t.beam_axis_error =
        std::acos(std::clamp(axis[0] * to[0] + axis[1] * to[1] + axis[2] * to[2], -1.0, 1.0)) / deg;
    t.i0 = c_.i0;
    t.beam_angle_pan = 2 * c_.half50_pan;
    t.beam_angle_tilt = 2 * c_.half50_tilt;
    t.field_angle_pan = 2 * c_.half10_pan;
    t.field_angle_tilt = 2 * c_.half10_tilt;
    // Flux over the forward half-space, polar angle from the beam axis.
    constexpr int nt = 360, np = 144;
    const double dth = 90.0 / nt * deg, dph = 360.0 / np * deg;
    double sum = 0;
    for (int i = 0; i < nt; ++i) {
        const double th = (i + 0.5) * dth;
        for (int j = 0; j < np; ++j) {
            const double ph = (j + 0.5) * dph;
            const vec v{std::sin(th) * std::cos(ph), std::cos(th), std::sin(th) * std::sin(ph)};
            const double ap = std::atan2(v[0], v[1]) / deg;
            const double at = std::atan2(v[2], std::hypot(v[0], v[1])) / deg;
            sum += relative_intensity(c_, ap, at) * std::sin(th) * dth * dph;
        }
    }
    t.flux = c_.i0 * sum;
    t.dimmer = dimmer_;
    t.factor = factor_locked();
    return t;
}

}  // namespace station::sim
