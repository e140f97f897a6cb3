// The moving-head calibration: spot centring, the settle-time ("speed") calibration, the real
// pan and tilt scales and the refined spot centre, one state machine stepped by the tick.
//
// States (`zmiana_stanu`): 0 averaging; 1-4 stability check (one measurement a tick); 10 start;
// 10.02/10.03 coarse pan sweeps; 10.1 fine pan (21 points); 10.2 fine tilt (41 points); 10.2222;
// 10.2333; 10.3-10.7111 speed calibration; 11-13.211 pan scale; 14-21 tilt scale and the stored
// record; 22-24.x spot centre. A state that reads goes to its result state (x.111 etc.) through
// the shared wait: the settle time starts once the sender has sent a frame taken after the move;
// a reading late by 10 s or failed (E < 0) is taken again at the same position; a lost head or
// spectrometer shows a red status and keeps the state.
//
// Threads: window thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sequences/dmx_rules.h"
#include "sequences/dmx_sequence_io.h"

namespace station {

struct dmx_calibration_options {
    // The record of state 21: GDTF path, fixture name, pan range, tilt range, settle time.
    std::function<bool(const std::string& path, const std::string& name, double pan, double tilt, double step_t)>
        store_record;
    // Folder of "srodek_plamy.txt" (the per-user data folder).
    std::filesystem::path data_folder;
};

class dmx_calibration {
public:
    static constexpr double reading_timeout = 10;

    dmx_calibration(dmx_shared_state& state, dmx_head_port& head, dmx_reader_port& reader, dmx_panel_hooks hooks,
                    std::shared_ptr<station::clock> clock, dmx_calibration_options o = {});
    ~dmx_calibration();

    // The mode selector (`ustawienia_kalibracji_dmx`); false for an unknown text.
    bool ustawienia_kalibracji_dmx(const std::string& text);
    // "START Calibration": starts, or stops a running calibration. Runs one tick at once.
    void do_kalibracja_dmx();
    void do_stop_dmx();
    void step();

    bool running() const { return running_; }
    double state() const { return st_.zmiana_stanu; }
    const dmx_rules::calibration_mode& mode() const { return mode_; }
    // Set when the calibration ended by an abort (the reason in the orange status).
    const std::string& aborted() const { return aborted_; }
    bool stored() const { return stored_; }
    double units_pan() const { return nowy_step_poziom_; }
    double units_tilt() const { return nowy_step_pion_; }
    const std::vector<dmx_rules::spot_row>& spot_table() const { return spot_; }

private:
    struct sample {
        double a = 0, E = 0;
    };

    void run_state();
    void on_reading(double E);
    void read_now(double next);
    void settle_then_read(double seconds, double next);
    void pause(double seconds);
    void abort(const std::string& why);
    void end_controls();
    void say(const std::string& numbered, const std::string& plain);
    void info(const std::string& s, int style);
    void status(const std::string& s, const std::string& colour);
    bool move_pan(double position);
    bool move_tilt(double position);
    bool move_both(double pan, double tilt);
    void start_from_frame();
    void best_of(const std::vector<sample>& s, double& angle) const;
    void log(std::vector<std::string> row);
    void pan_scale_head();
    std::string num(double v, int decimals) const;

    dmx_shared_state& st_;
    dmx_head_port& head_;
    dmx_reader_port& reader_;
    dmx_panel_hooks h_;
    std::shared_ptr<station::clock> clock_;
    dmx_calibration_options o_;
    dmx_rules::calibration_mode mode_ = dmx_rules::calibration_modes[5];

    bool running_ = false;
    std::string aborted_;
    bool stored_ = false;
    dmx_rules::point_wait wait_{reader_, reading_timeout};

    // Quantities of the sequence.
    double R_ = 0;
    int average_ = 1;
    double step_poziom_ = 0, step_pion_ = 0, nowy_step_poziom_ = 0, nowy_step_pion_ = 0;
    double start_poziom_ = 0, start_pion_ = 0;
    double a_ = 0, a_prev_ = 0, E_prev_ = 0, E_ref_ = 0;
    int x_ = 0;
    std::vector<sample> samples_;
    double best_ = 0;
    // Speed calibration.
    int low_count_ = 0;
    std::vector<double> test_angles_, pass_readings_, baseline_;
    std::size_t i10b_ = 0;
    double baseline_mean_ = 0, pass_start_ = 0, last_request_ = 0;
    std::size_t k_ = 0;
    std::vector<double> pass_steps_, pass_means_, pass_diffs_, pass_ms_;
    std::vector<std::vector<double>> pass_rows_;
    // Pan scale.
    double a20_ = 0, pan20_ = 0, turn_ = 0, pan360_ = 0;
    // Tilt scale.
    std::array<double, 3> m_{}, p_{}, r_{}, f_{};
    bool second_pass_ = false;
    double tilt_start_ = 0, tilt_360_ = 0, flip_ = 0;
    std::uint16_t user_pan_ = 0, user_tilt_ = 0;
    // Spot centre.
    std::vector<dmx_rules::spot_row> spot_;
    std::array<std::optional<dmx_rules::spot_row>, 5> found_{};
    std::size_t plane_ = 0;
    dmx_rules::head_angles offsets_{};
    // Stability check.
    std::vector<long> stab_times_;
    std::vector<std::vector<double>> stab_spectra_;
};

}  // namespace station
