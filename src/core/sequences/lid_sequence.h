// The LID measurement: preparation (states 0 ... 4 with the stability and direction checks), the
// gamma passes of every C plane (stop-and-go and continuous, full and half sweeps, states 5 ... 12),
// recovery from lost links and the finish (state 20). A state machine stepped by tick() on the
// window thread; no step blocks: pauses and window-thread measurements are held across ticks.
//
// It reaches the devices and the window only through the interfaces below, so that the panel,
// the command-line tool and the tests drive the same class.
//
// Threads: every member is for the window thread (the point worker is the reader's own).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/fernet.h"
#include "photometry/lid_analysis.h"
#include "photometry/plane_assembly.h"
#include "sequences/goniometer_window_access.h"
#include "sequences/lid_setup.h"
#include "sequences/point_reader.h"

namespace station {

class spectrometr_new;

// The spectrometer as the sequence needs it: the point reader and, for the stability check, raw
// frames and the calibration of the selected channel.
class lid_spectrometer_access {
public:
    virtual ~lid_spectrometer_access() = default;
    virtual bool connected() const = 0;
    // 1 for "Channel 1", 2 for "Channel 2" and "Both".
    virtual int channel() const = 0;
    // Read at each start of a point.
    virtual void set_average_count(int N_do_usredniana) = 0;
    virtual void set_distance(double R_LID) = 0;
    // The worker (start returns at once; false when nothing was started) and its result.
    virtual bool start_point(double last_time, bool czy_tab) = 0;
    virtual bool take_point(lid_point& out) = 0;
    virtual void cancel_point() = 0;
    // Workers still held (ended ones are joined first).
    virtual std::size_t workers_running() = 0;
    // One point on the calling thread (N = 1).
    virtual lid_point measure_point_now(double last_time) = 0;
    // Stability check: a frame with automatic time and without calibration, then calibrated and
    // shown; returns the integration time it used (us), nullopt when no frame came.
    virtual std::optional<long> stability_auto_frame() = 0;
    // Sets the selected channel's integration time.
    virtual bool set_integration_time(long us) = 0;
    // A frame at the fixed time, calibrated and shown: its values at 380 ... 780 nm (1 nm, 401
    // values); nullopt when no frame came.
    virtual std::optional<std::vector<double>> stability_frame_380_780() = 0;
    // The colour window's wavelength step, nm.
    virtual int step_wavelength() const = 0;
};

// The real spectrometer: the point reader on the driver.
class lid_spectrometer_on_driver final : public lid_spectrometer_access {
public:
    lid_spectrometer_on_driver(spectrometr_new& driver, std::shared_ptr<station::clock> clock);
    bool connected() const override;
    int channel() const override;
    void set_average_count(int N) override;
    void set_distance(double R) override;
    bool start_point(double last_time, bool czy_tab) override;
    bool take_point(lid_point& out) override;
    void cancel_point() override;
    std::size_t workers_running() override;
    lid_point measure_point_now(double last_time) override;
    std::optional<long> stability_auto_frame() override;
    bool set_integration_time(long us) override;
    std::optional<std::vector<double>> stability_frame_380_780() override;
    int step_wavelength() const override;

    lid_point_reader& reader() { return reader_; }
    // Shows a calibrated spectrum (the channel view); optional.
    std::function<void(const std::vector<double>& nm, const std::vector<double>& values)> show_spectrum;
    std::function<int()> wavelength_step;  // the colour window's step; 1 when unset

private:
    spectrometr_new& d_;
    lid_point_reader reader_;
};

enum class lid_dialog {
    custom_zero,  // "The Custom position of the goniometer is different from 0." ...
    direction,    // "Inncorect configuration spectrometer- goniometer." ...
};

// The window side. Every call is made on the window thread and must return at once.
class lid_ui {
public:
    virtual ~lid_ui() = default;
    // The log line; colour "white", "yellow", "orange", "red", ...
    virtual void status(const std::string& text, const std::string& colour) = 0;
    // A 3 s information window, lines in order, on the given background colour.
    virtual void info_window(const std::vector<std::string>& lines, const std::string& colour) = 0;
    // Opens a dialog (the sequence opens each at most once at a time). Answer it later, or from
    // inside this call, with lid_sequence::answer_dialog.
    virtual void open_dialog(lid_dialog which, const std::vector<std::string>& lines) = 0;
    virtual void table_clear() = 0;
    // A results-table row: C, gamma and I as shown, row colour "grey15" / "grey25".
    virtual void table_add(const std::string& C, const std::string& gamma, const std::string& I,
                           const std::string& colour) = 0;
    // true: "STOP" on dark green; false: "START" in the default colours.
    virtual void button_running(bool running) = 0;
    // Entries, "Live mode", mode buttons, the Live box and goniometer motion controls.
    virtual void lock_controls(bool locked) = 0;
    // "Summary LID measurement in progrss." while the viewer is built; empty text closes it.
    virtual void progress(const std::string& text) = 0;
    // The report viewer on the colour IES file.
    virtual void open_viewer(const std::filesystem::path& ixyz_file) = 0;
    // A spectrum measured for a point (the channel view), optional.
    virtual void show_point(const lid_point&) {}
};

// What the panel holds; copied at Start and fixed for the run.
struct lid_settings {
    double R_LID = 5.66;
    double step_y_LID = 1;
    double step_C_LID = 180;
    double from_C_LID = 360;  // "From C0 to C" (To-C)
    int scenario = 1;         // 1 "Custom", 2, 3
    bool stability_check = false;
    bool czy_mesure_LID_online = true;  // "Live mode": continuous variant
    // Luminaire fields as typed.
    std::string fixture_name;
    bool round_fixture = false;
    std::string width, lenght, height;
    std::string lamps_number, lamp_output;
    std::string power, voltage, current, power_factor;
    std::filesystem::path save_path;
};

// The fixed constants of a run.
struct lid_constants {
    double speed_1_LID = 0.25;             // deg/s, the default
    double speed_1_LID_current = 0.25;     // in force: set from the window's speeds at state 4
    double speed_1_LID_zatrzymanie = 5;    // deg/s
    double speed_2_LID = 50;               // mm/s
    double speed_3_LID = 75;               // deg/s
    double delta_C = 0.05;
    double move_speed_gamma = 10;          // deg/s, the window's move speed (used when unset there)
};

// What a finished run leaves (read by the command-line tool and the tests).
struct lid_run_result {
    bool finished = false;  // state 20 reached
    double flux = 0;
    analysis_list I, X, Y, Z;
    std::filesystem::path folder;
    std::vector<std::string> files_written, files_failed;
    int points_measured = 0;
    int points_failed = 0;
    int spectra_written = 0;
};

class lid_sequence {
public:
    lid_sequence(lid_spectrometer_access& spectrometer, lid_ui& ui, std::shared_ptr<station::clock> clock);
    ~lid_sequence();
    lid_sequence(const lid_sequence&) = delete;
    lid_sequence& operator=(const lid_sequence&) = delete;

    // The goniometer window, null while it is closed.
    void set_goniometer_window(goniometer_window_access* window);
    // The key of the point-spectrum files; without one the spectra are not written.
    void set_file_key(const fernet::key& key);

    // "START"/"STOP": starts with these settings when idle, stops when running.
    void do_measure_bryla(const lid_settings& settings);
    // Stop from outside (latch, closing); `from_finish` also returns gamma and C to the custom zero.
    void stop(bool from_finish = false);
    // One tick of the window's timer.
    void tick();
    // The answer to an open dialog: true "Continue", false "Stop Measurement".
    void answer_dialog(lid_dialog which, bool continue_measurement);

    bool czy_pomiar_bryly() const { return running_; }
    double state() const { return state_; }
    int average_count() const { return N_do_usredniana_; }
    const lid_run_result& result() const { return result_; }
    lid_constants constants;

private:
    struct impl;
    std::unique_ptr<impl> p_;
    bool running_ = false;
    double state_ = 0;
    int N_do_usredniana_ = 1;
    lid_run_result result_;
};

}  // namespace station
