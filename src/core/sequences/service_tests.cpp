#include "sequences/service_tests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "common/clock.h"
#include "goniometer/new_goniometr.h"

namespace station {

namespace {

constexpr const char* white = "white";
constexpr const char* orange = "orange";
constexpr const char* dark_green = "darkgreen";

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

service_tests::random_fn default_random() {
    auto gen = std::make_shared<std::mt19937>(std::random_device{}());
    return [gen](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(*gen); };
}

}  // namespace

service_tests::service_tests(new_goniometr& driver, station::clock& clock, hooks h, random_fn random)
    : d_(driver), clock_(clock), h_(std::move(h)), random_(random ? std::move(random) : default_random()) {}

void service_tests::say(const std::string& text, const char* colour) const {
    if (h_.status) h_.status(text, colour);
}

void service_tests::enter(int s) {
    state_ = s;
    entered_ = clock_.now();
}

double service_tests::waited() const { return clock_.now() - entered_; }

void service_tests::toggle(service_test t) {
    if (!running_)
        start(t);
    else if (*running_ == t)
        stop(true);
}

void service_tests::start(service_test t) {
    if (running_) return;
    running_ = t;
    direction_ = 1;
    enter(1);
    // The allowed times need the speeds the controller reports.
    d_.get_speed_1();
    d_.get_speed_3();
    if (h_.buttons) h_.buttons(t);
}

void service_tests::stop(bool by_user) {
    if (!running_) return;
    const auto t = *running_;
    running_.reset();
    state_ = 0;
    if (h_.buttons) h_.buttons(std::nullopt);
    if (by_user && (t == service_test::motor_time || t == service_test::motion_control)) say("Test stopped", orange);
}

void service_tests::new_step(int lo, int hi) { step_ = random_(lo, hi) * direction_; }

void service_tests::update_allowed(double speed) {
    allowed_ = speed > 0 ? std::min(2.0 * std::abs(step_) / speed, max_allowed_time) : max_allowed_time;
}

bool service_tests::arrived(double now, double start) const {
    return (now - start) * (step_ < 0 ? -1.0 : 1.0) >= std::abs(step_);
}

void service_tests::step() {
    if (!running_) return;
    if (!d_.czy_connected) {
        say("Stopped test by  error comunication.", orange);
        stop(false);
        return;
    }
    if (d_.czy_grzyb) {
        say("Stopped test by  Safety!!!", orange);
        stop(false);
        return;
    }
    switch (*running_) {
    case service_test::calibration: step_calibration(); break;
    case service_test::rotation_sensor: step_gamma_sensor(false); break;
    case service_test::motion_control: step_gamma_sensor(true); break;
    case service_test::motor_time: step_motor_time(true); break;
    case service_test::stop: step_motor_time(false); break;
    }
}

void service_tests::step_calibration() {
    d_.read_krancowka();
    switch (state_) {
    case 1: enter(2); break;
    case 2:
        say("Start calibration for motor 1", white);
        d_.go_to_bazowanie_1();
        enter(3);
        break;
    case 3:
        if (waited() >= 1.5 && d_.czy_krancowka) {
            say("Detected limint sensor first time!!!.", orange);
            enter(4);
        }
        break;
    case 4:
        if (waited() >= 3.0 && d_.czy_krancowka) {
            say("Detected limint sensor second time!!!.", orange);
            enter(5);
        }
        break;
    case 5:
        if (waited() >= 1.0) enter(1);
        break;
    default: break;
    }
}

void service_tests::step_gamma_sensor(bool motion_control) {
    switch (state_) {
    case 1:
        start_encoder_ = d_.position_1_enkoder;
        start_position_ = d_.position_1_wzg_kran;
        if (motion_control)
            new_step(5, 30);
        else
            new_step(1, 5);
        enter(2);
        break;
    case 2:
        say("Start move motor 1 by " + std::to_string(step_), white);
        d_.obrot_w_poziom(step_);
        enter(3);
        break;
    case 3: {
        if (waited() < 2.0) break;
        update_allowed(d_.speed_1);
        d_.get_position_enkoder();
        d_.get_position_1();
        const bool done = motion_control ? arrived(d_.position_1_wzg_kran, start_position_)
                                         : arrived(d_.position_1_enkoder, start_encoder_);
        if (done) {
            enter(4);
        } else if (waited() > allowed_) {
            say("Stopped test by to long motion time.", orange);
            enter(5);
        }
        break;
    }
    case 4: {
        d_.get_position_enkoder();
        d_.get_position_1();
        const double moved = d_.position_1_wzg_kran - start_position_;
        if (motion_control) {
            const double delta = (d_.position_1_enkoder - start_encoder_) - moved;
            if (std::abs(delta) < tolerance)
                say("Rotation sensor OK. Difference: " + fixed(delta, 2) + "°", dark_green);
            else
                say("Inncorect difference: " + fixed(delta, 2) + "°", orange);
        } else {
            const double diff = step_ - moved;
            if (std::abs(diff) < tolerance)
                say("Rotation sensor OK", dark_green);
            else
                say("Inncorect difference: " + fixed(diff, 1), orange);
        }
        enter(5);
        break;
    }
    case 5:
        if (waited() >= 2.0) {
            direction_ = -direction_;
            enter(1);
        }
        break;
    default: break;
    }
}

void service_tests::step_motor_time(bool judge) {
    const std::string degree = judge ? "°" : "";
    switch (state_) {
    case 1:
        start_position_ = d_.position_1_wzg_kran;
        new_step(5, 30);
        enter(2);
        break;
    case 2:
        say("Start move motor 1 by " + std::to_string(step_) + degree, white);
        d_.obrot_w_poziom(step_);
        enter(3);
        break;
    case 6:
        start_position_ = d_.position_3_wzg_kran;
        new_step(5, 30);
        enter(7);
        break;
    case 7:
        say("Start move motor 2 by " + std::to_string(step_) + degree, white);
        d_.obrot_w_pion(step_);
        enter(8);
        break;
    case 3:
    case 8: {
        if (waited() < 2.0) break;
        const bool gamma = state_ == 3;
        update_allowed(gamma ? d_.speed_1 : d_.speed_3);
        if (gamma)
            d_.get_position_1();
        else
            d_.get_position_3();
        const double now = gamma ? d_.position_1_wzg_kran : d_.position_3_wzg_kran;
        if (arrived(now, start_position_)) {
            enter(state_ + 1);
        } else if (waited() > allowed_) {
            if (judge) say("Stopped test by to long motion time.", orange);
            enter(state_ + 2);
        }
        break;
    }
    case 4:
    case 9: {
        const bool gamma = state_ == 4;
        if (gamma)
            d_.get_position_1();
        else
            d_.get_position_3();
        if (judge) {
            const double now = gamma ? d_.position_1_wzg_kran : d_.position_3_wzg_kran;
            const double delta = (now - start_position_) - step_;
            if (std::abs(delta) < tolerance)
                say(std::string(gamma ? "Time Movement OK. Difference: " : "Movemet time OK. Difference: ") +
                        fixed(delta, 2) + "°",
                    dark_green);
            else
                say("Inncorect difference: " + fixed(delta, 2) + "°", orange);
        }
        enter(state_ + 1);
        break;
    }
    case 5:
        if (waited() >= 2.0) enter(6);
        break;
    case 10:
        direction_ = -direction_;
        enter(1);
        break;
    default: break;
    }
}

}  // namespace station
