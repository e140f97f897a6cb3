// The simulated goniometer controller: command interpreter, three moving axes and the safety
// chain, shared by every transport that reaches it. Its protocol (the controller's own, as the
// station's driver expects it):
//
//   Replies are "KEY:value\r\n" with 2 decimals, never "-0.00":
//     "P1" "P2" "P3" global positions, "P10" "P20" "P30" custom positions, "PE" gamma encoder,
//     "getSpeedN" the axis speed. "runtimeN" (1 M gamma, 2 N bench, 3 L C) answers two lines:
//     "Czas pracy M: h" and "Ograniczenia silnika M: min=-103.00, max=103.00".
//   "speedN v"   sets the axis speed, clamped to 20 (gamma), 50 (bench), 100 (C); not answered.
//   "M d" "N d" "L d"  moves gamma, bench, C by d relative to the present position, clamped at the
//                limits with the event [log12]..[log17] (MIN M N L, MAX M N L).
//   "LIVEd"      moves gamma by d and streams "P10:x" every 50 ms while it moves.
//   "H"          homes gamma: [log38], onto the switch at 0, back off, onto it again, [log39].
//   "G"          homes C: it stands at +4.1 on its switch, [log37] (the driver turns it back).
//   "JS"         homes the bench to 0; silent.
//   "H2" "G2" "T"  gamma, C, all three to the custom zero.
//   "A" "S" "D"  the present gamma, bench, C position becomes the custom zero ([log40]..[log42]);
//                kept across resets.
//   "LS1"        "LS1 LOW" while gamma stands on its switch, else "LS1 HIGH" (no colon).
//   "STOP"       stops every axis at once, [log36].
//   "Odblokuj"   [log30] when latched and the safety buttons are released (unlatches), [log31]
//                when not latched; while a button is still held the latch text again.
//   Safety buttons: pressing one gives [log22] (main) or [log23] (additional), stops all and sets
//   the latch; while latched "Blokada bezpieczenstwa - wyslij Odblokuj" is repeated every 1 s
//   and answers every move.
//   The gamma encoder feeds "PE"; when it is more than 1 degree off the motor: [log33], stop.
//   Unknown commands are counted and not answered. Every command is logged with its time.
//
// Motion per axis: speed, trapezoidal acceleration, travel limits, run hours while moving.
// advance() moves the model to the clock's present time and queues the lines that come on
// their own (stream, homing ends, latch repeats); take_events() hands them out.
//
// Any thread may call any member; one mutex guards the state. The light snapshot is separate
// (atomics), so the spectrometer's illuminance hook can read it under its own lock.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "sim/goniometer_faults.h"

namespace station::sim {

inline constexpr std::string_view gonio_latch_text = "Blokada bezpieczenstwa - wyslij Odblokuj";
inline constexpr double gonio_c_switch_reading = 4.1;
inline constexpr double gonio_live_period = 0.05;
inline constexpr double gonio_latch_repeat = 1.0;
inline constexpr double gonio_encoder_tolerance = 1.0;

struct gonio_axis_config {
    double min = 0, max = 0;   // travel limits (global)
    double speed = 10;         // units per second at start
    double max_speed = 20;     // "speedN" clamp
    double accel = 50;         // units per second squared
    double run_hours = 0;      // at start
};

struct goniometer_device_config {
    std::array<gonio_axis_config, 3> axes{{
        {-103, 103, 10, 20, 40, 1234.5},   // gamma, degrees
        {-130, 0, 20, 50, 100, 321.25},    // bench, mm
        {-200, 200, 20, 100, 200, 2345.0},  // C, degrees
    }};
    double homing_speed = 10;   // gamma and C homing, degrees per second
    double backoff = 0.5;       // how far homing backs off its switch
    // Replies leave at the pace of a 460800-baud line unless fast.
    bool fast = false;
    double bytes_per_second = 46080.0;
    std::uint64_t seed = 1;
    // Keeps at most this many queued event lines while no transport takes them.
    std::size_t max_events = 512;
    std::shared_ptr<station::clock> clock;  // process-wide clock when null
};

struct gonio_command_record {
    double t;
    std::string text;
};

class goniometer_device {
public:
    explicit goniometer_device(goniometer_device_config config = {});

    station::clock& clock() const { return *clock_; }
    goniometer_switchboard& faults() { return faults_; }
    const goniometer_device_config& config() const { return config_; }
    bool fast() const { return fast_; }
    void set_fast(bool f) { fast_ = f; }
    double bytes_per_second() const { return config_.bytes_per_second; }

    // --- The wire -----------------------------------------------------------------------------------
    // One command line without its terminator; the reply lines without "\r\n". `who` names the
    // connection it came from: the lines that come on their own go to the one that spoke last.
    std::vector<std::string> execute(std::string_view line, const void* who = nullptr);
    // Moves the model to now; lines that come on their own are queued for take_events().
    void advance();
    // The queued lines, for the connection that spoke last (or any, before anyone spoke).
    std::vector<std::string> take_events(const void* who = nullptr);
    // A connection went away.
    void forget(const void* who);

    // --- Operator and faults ------------------------------------------------------------------------
    // 0 main, 1 additional button.
    void set_safety_button(int which, bool pressed);
    // Power cycle: motion stops, latch and speeds back to their start, boot codes queued; the
    // positions and the custom zero stay.
    void reset();
    // Places an axis (1..3) at a global position at once (set-up of tests and the demo).
    void place(int axis, double global);

    // --- What the controller holds ------------------------------------------------------------------
    struct axis_state {
        double position = 0;  // global
        double zero = 0;      // custom zero (global)
        double speed = 0;
        double velocity = 0;
        bool moving = false;
        double run_hours = 0;
    };
    struct state {
        std::array<axis_state, 3> axes;
        double encoder = 0;
        bool latched = false;
        std::array<bool, 2> buttons{};
        bool homing = false;
        bool live = false;
        long unknown_commands = 0;
        long commands = 0;
    };
    state snapshot();
    // Every command received, in order, with its clock time.
    std::vector<gonio_command_record> command_log() const;
    long count_commands(std::string_view text) const;
    void clear_command_log();

    // Lock-free view of the positions for the light model (global gamma, C, bench).
    double gamma_now() const { return gamma_.load(std::memory_order_relaxed); }
    double c_now() const { return c_.load(std::memory_order_relaxed); }
    double z_now() const { return z_.load(std::memory_order_relaxed); }
    // Their velocities (units per second, signed) at the last advance.
    double gamma_velocity_now() const { return vgamma_.load(std::memory_order_relaxed); }
    double c_velocity_now() const { return vc_.load(std::memory_order_relaxed); }
    double z_velocity_now() const { return vz_.load(std::memory_order_relaxed); }
    // Where a moving axis stops (NaN when it has no target): the light model's positions over an
    // exposure never run past it.
    double gamma_target_now() const { return tgamma_.load(std::memory_order_relaxed); }
    double c_target_now() const { return tc_.load(std::memory_order_relaxed); }
    double z_target_now() const { return tz_.load(std::memory_order_relaxed); }
    // The clock time those values are of: the model moves on in steps of its own thread (and at
    // every command), so a reader extrapolates from there to the clock's now.
    double state_time_now() const { return state_t_.load(std::memory_order_relaxed); }

    // "%.2f" without a negative zero.
    static std::string two_decimals(double v);

private:
    struct axis {
        gonio_axis_config cfg;
        axis_state s;
        bool has_target = false;
        double target = 0;
        double speed_cap = 0;  // speed of this move (homing may be slower)
    };
    enum class homing_phase { none, approach, back_off, again };

    void advance_locked(double now);
    void step_axis(axis& a, int index, double dt);
    void stop_all_locked();
    void move_to_locked(int index, double target);
    void move_by_locked(int index, double d);
    void event_locked(std::string_view code);
    void emit_locked(std::string line);
    std::string reply_value(std::string_view key, double v) const { return std::string(key) + ":" + two_decimals(v); }
    void publish_locked();

    goniometer_device_config config_;
    std::shared_ptr<station::clock> clock_;
    goniometer_switchboard faults_;
    std::atomic<bool> fast_;

    mutable std::mutex m_;
    std::array<axis, 3> axes_;
    double encoder_ = 0;
    bool encoder_alarm_ = false;
    bool latched_ = false;
    std::array<bool, 2> buttons_{};
    double last_latch_text_ = 0;
    double last_t_ = 0;
    homing_phase gamma_homing_ = homing_phase::none;
    homing_phase c_homing_ = homing_phase::none;
    bool bench_homing_ = false;
    bool live_ = false;
    double next_live_ = 0;
    long unknown_ = 0;
    long commands_ = 0;
    std::vector<gonio_command_record> log_;
    std::deque<std::string> events_;
    const void* speaker_ = nullptr;

    std::atomic<double> gamma_{0}, c_{0}, z_{0};
    std::atomic<double> vgamma_{0}, vc_{0}, vz_{0};
    std::atomic<double> tgamma_{0}, tc_{0}, tz_{0};
    std::atomic<double> state_t_{0};
};

}  // namespace station::sim
