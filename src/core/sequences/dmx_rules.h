// The fixed rules of the moving-head calibration and measurement that need no devices: the mode
// table, crossing angles, the C/gamma to pan/tilt conversion, the sweep, speed-step, stability,
// scale and spot-centre rules, the gamma and plane lists and the result names. Pure functions;
// thread-safe. Also the waits both sequences share (point_wait), used on the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sequences/dmx_sequence_io.h"

namespace station::dmx_rules {

struct calibration_mode {
    std::string_view text;  // selector text
    std::string_view code;  // `tryb_kalibracji`
    bool speed = false;     // `czy_speed_calibration`
    bool centre = false;    // `czy_centre_spot`
};

inline constexpr calibration_mode calibration_modes[] = {
    {"-choose calibration mode-", " ", false, false}, {"Only Pan and Tilt", "bez", false, false},
    {"With Centre", "auto", false, true},             {"With Speed", "pot", true, false},
    {"With Centr and Speed", "pot", true, true},      {"Only Center", "center", false, false},
};

// The mode of a selector text; nullopt for an unknown text.
std::optional<calibration_mode> calibration_mode_of(std::string_view text);
// True for the blank code of "-choose calibration mode-" (a start is refused).
bool is_unchosen(const calibration_mode& m);

// Angle at which the readings pass `level` (p * E_ref) between (a_prev, e_prev) and (a, e), by
// linear interpolation in both directions; `a` when the two readings are equal.
double crossing_angle(double a_prev, double e_prev, double a, double e, double level);
// e <= level <= e_prev (falling) or e >= level >= e_prev (rising).
bool falling_crossing(double e_prev, double e, double level);
bool rising_crossing(double e_prev, double e, double level);

// C/gamma to head angles, degrees: tilt A = atan(sin C tan gamma), 0 at C 0 and 180; pan
// alpha = asin(cos C sin gamma).
struct head_angles {
    double pan = 0, tilt = 0;
};
head_angles c_gamma_to_head(double c_deg, double gamma_deg);

// The 16-bit slot value of start + angle * units per degree, rounded; nullopt when the coarse or
// fine byte would leave 0-255 or the input is not finite.
std::optional<std::uint16_t> axis_value(double start, double angle_deg, double units_per_deg);
struct slot_bytes {
    std::uint8_t coarse = 0, fine = 0;
};
slot_bytes split(std::uint16_t v);

// Sweep angles by integer counter: from + step * x for x = 0 ... count - 1 (the last exact).
std::vector<double> counter_sweep(double from, double step, int count);

// Index of the value nearest to `target` (the first of equal distances); 0 for an empty list.
std::size_t nearest_index(const std::vector<double>& values, double target);

// Test step of the speed calibration from i10: 0.02 * i10 (4 decimals) below 25, else 0.5;
// nullopt for i10 < 1 (no passes can be made).
std::optional<double> speed_test_step(std::size_t i10);
// 0, s, 2s, ... while below a01, then 11 more angles by s (3 decimals).
std::vector<double> speed_test_angles(double s, double a01);
// The tested steps 0.5^i, i = 1 ... 4, with their mean differences D and maximum differences M
// (%): the step of the largest i with D <= 5 and M < 25; 1 when none passes.
double choose_speed_step(const std::array<double, 4>& mean_diff, const std::array<double, 4>& max_diff);
// Per-angle differences |baseline - reading| / baseline * 100 over the first `n` readings.
std::vector<double> speed_differences(const std::vector<double>& baseline, const std::vector<double>& pass,
                                      std::size_t n);
double mean_of_first(const std::vector<double>& v, std::size_t n);

// The averaging counts the stability check tries, in order (300 last).
inline constexpr int stability_counts[] = {1, 2, 3, 5, 8, 10, 15, 20, 25, 30, 40, 50, 75, 100, 125, 150, 175, 200, 250, 300};
// The first count whose Y differs from Y_300 by less than 1 %; `fallback` when none does.
int stability_count(const std::vector<double>& Y_by_count, int fallback);
// The measurement's fallback: 1 + int(50000 / t), t the channel-2 integration time in us.
int measurement_stability_fallback(double integration_us);

// Mean of (a + b) / 2 over the level pairs where both are non-zero; 0 when none.
double centre_of_edges(const std::vector<double>& a, const std::vector<double>& b);
// Range stored for a scale (units per degree): 65536 / units, one decimal.
double stored_range(double units_per_deg);
// Flip target of the tilt scale: 180 - 2.5 * |p25|, p50 standing in for a missing p25.
double flip_angle(double p25, double p50);

// Spot-centre table: the first row (C 0, gamma 0, E_ref), then five rows per plane
// (C0, C180, C90, C270) for the levels 75, 50, 25, 10, 1 %.
struct spot_row {
    double c = 0, gamma = 0, e = 0;
};
inline constexpr double spot_levels[] = {0.75, 0.50, 0.25, 0.10, 0.01};
// One plane's five rows from its crossings (gamma, E) per level; a missing level gives (C, 0, 0).
std::vector<spot_row> spot_plane_rows(double c, const std::array<std::optional<spot_row>, 5>& found);
// Pan and tilt offsets: means over the pairs (rows 1-5 against 6-10, 11-15 against 16-20) where
// both gammas are non-zero of (g_i - g_i+5) / 2; 0 for no pair.
head_angles spot_offsets(const std::vector<spot_row>& table);

// Gamma list: 0, then by the step, the last set to exactly 90 once the sum reaches it; 3 decimals.
std::vector<double> gamma_list(double step);
// The plane after C: C + 180 below 180, else C - 180 + step; nullopt when that is 180 (the end).
std::optional<double> next_plane(double c, double c_step);
std::vector<double> plane_order(double c_step);
// Settle time of a point: `step_t` when the gamma step from the previous point is at most 0.15
// degree, else 1 s.
double point_settle(double gamma_step, double step_t);
// A reading at most 0.1 % of the plane's maximum ends the plane's readings.
bool out_of_spot(double e, double plane_max);

// Start checks of a measurement: C step an integer dividing 180 ("Incorrect C step!"), gamma step
// above 0 ("Incorrect y step!"), distance above 0 ("SET MEASUREMENTS DISTANCE!").
status check_measurement_steps(double c_step, double y_step, double distance);

// "C0_y_0.0.sepctr", "C90.0_y_12.5.sepctr": C as the measurement holds it, |gamma| with a fraction.
std::string spectrum_file_name(double c, std::size_t measured_index, double gamma);

// Line colour of a plane's curves; `previous` for planes off the 45-degree grid.
std::string_view line_colour(double c, std::string_view previous);

// The result folder below "Tarvik": "DMX_LID/YYYY-MM-DD/H_M_S_name" with the fixture name made
// safe for folder names and cut to fit.
std::string result_folder(int year, int month, int day, int hour, int minute, int second,
                          std::string_view fixture_name);

// A field value that is a finite number (distance, steps, ranges, settle time, averaging).
std::optional<double> finite_number(std::string_view text);

// The waits of both sequences, one call a tick: a pause; a settle time that starts once the sender
// has sent a frame taken after the move; a reading that is late by `timeout` or failed (E < 0)
// asked again at the same position, after its retry pause; a lost device drops the running
// reading, which is asked again once both are back.
class point_wait {
public:
    point_wait(dmx_reader_port& reader, double timeout) : reader_(reader), timeout_(timeout) {}
    point_wait(const point_wait&) = delete;
    point_wait& operator=(const point_wait&) = delete;
    ~point_wait() { reset(); }

    // Nothing pending; a running reading is dropped.
    void reset();
    void pause(double now, double seconds);
    // A pause, then a reading for state `next`.
    void pause_then_read(double now, double seconds, double next, double retry_pause = 0);
    // `frames_sent` as the move was written.
    void settle_then_read(std::uint64_t frames_sent, double seconds, double next, double retry_pause = 0);
    void read_now(double now, double next, int average, double retry_pause = 0);
    void lost();
    void found() { lost_ = false; }

    struct outcome {
        bool busy = false;                 // the tick ends here
        std::optional<dmx_reading> reading;  // a result for state `next`
        double next = 0;
    };
    outcome step(double now, std::uint64_t frames_sent, int average);
    bool reading() const { return reading_; }
    double request_time() const { return read_time_; }

private:
    dmx_reader_port& reader_;
    double timeout_;
    double pause_until_ = -1;
    bool read_after_pause_ = false;
    bool settling_ = false;
    std::uint64_t settle_frames_ = 0;
    double settle_start_ = -1, settle_seconds_ = 0;
    bool reading_ = false, reread_ = false, lost_ = false;
    double read_next_ = 0, read_time_ = 0, retry_pause_ = 0;
};

}  // namespace station::dmx_rules
