// The goniometer's safety and motion tests of the service view. One test runs at a time; the
// window calls step() every 50 ms while one runs. Moves are a random whole number of degrees
// (the source is injectable) times a direction that turns after every pass.
//
//   STOP test:            the motor time moves without judging them; the operator presses the
//                         safety button while an axis moves.
//   Calibration test:     gamma homing, then the limit switch must read active twice.
//   Motor time test:      gamma then C by 5…30°, each must arrive within its allowed time and
//                         land within 0.5° of the step.
//   Rotation sensor test: gamma by 1…5°, the encoder must follow and the motor land on the step.
//   Motion control test:  gamma by 5…30°, encoder and motor must agree within 0.5°.
//
// Arrival is judged as progress along the move's direction against |step|, so a negative step
// is not taken as arrived at once. The allowed time is 2·|step| / the axis' reported speed, at
// most 5 s. The motion control test waits for the motor (not the encoder) to arrive: a slipping
// encoder is then reported as the difference it is, not as a time-out.
//
// Threads: window thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace station {

class clock;
class new_goniometr;

enum class service_test { stop = 0, calibration, motor_time, rotation_sensor, motion_control };

struct service_test_text {
    std::string_view button;
    std::string_view description;
};

inline constexpr std::array<service_test_text, 5> service_test_texts{{
    {"STOP test", "Measurement of response time from pressing the safety button."},
    {"Calibration test", "Testing the status of the limit sensor during calibration."},
    {"Motor time test", "Measurement of driving time to a specified position."},
    {"Rotation sensor test", "Testing changes in rotation sensor readings\n for small position changes."},
    {"Motion control test", "Testing the difference in readings between the rotation sensor\n and motors for two axes."},
}};

class service_tests {
public:
    struct hooks {
        std::function<void(const std::string& text, const std::string& colour)> status;
        // The running test (its button dark green, the others disabled), or none (all enabled).
        std::function<void(std::optional<service_test> running)> buttons;
    };
    // A whole number in [lo, hi].
    using random_fn = std::function<int(int lo, int hi)>;

    static constexpr double cycle_seconds = 0.05;
    static constexpr double max_allowed_time = 5.0;
    static constexpr double tolerance = 0.5;

    service_tests(new_goniometr& driver, station::clock& clock, hooks h, random_fn random = {});

    // The test's button: starts it when none runs, stops it when it is the one running; another
    // test's button does nothing while one runs (it is disabled).
    void toggle(service_test t);
    void start(service_test t);
    // `by_user`: the button was pressed again ("Test stopped" for the motor time and motion
    // control tests).
    void stop(bool by_user = true);
    void step();

    bool running() const { return running_.has_value(); }
    std::optional<service_test> current() const { return running_; }
    int state() const { return state_; }
    int direction() const { return direction_; }
    int step_degrees() const { return step_; }
    double allowed_time() const { return allowed_; }

private:
    void enter(int s);
    double waited() const;
    void say(const std::string& text, const char* colour) const;
    void new_step(int lo, int hi);
    // From the speed the driver reports now (it may come after the step was chosen).
    void update_allowed(double speed);
    bool arrived(double now, double start) const;
    void step_calibration();
    void step_gamma_sensor(bool motion_control);
    void step_motor_time(bool judge);

    new_goniometr& d_;
    station::clock& clock_;
    hooks h_;
    random_fn random_;
    std::optional<service_test> running_;
    int state_ = 0;
    double entered_ = 0;
    int direction_ = 1;
    int step_ = 0;
    double allowed_ = 0;
    double start_position_ = 0;
    double start_encoder_ = 0;
};

}  // namespace station
