// The moving-head measurement: the head turns itself so that each direction (C, gamma) of its
// beam points at the fixed spectrometer; one reading per point, planes in pairs C and C + 180,
// then the analysis, the IES files, the CSV summary and the EULUMDAT twin.
//
// States (`zmiana_stanu`, one action per tick): 0 start position, ranges, folder, first reading;
// 0.1 averaging; 200.0-200.3 stability check (one measurement a tick); 1.5 gamma list; 2 plane
// start (head to start, pause 2 s, read); 2.1 first point; 3 next point (move, settle, read);
// 3.1 its result; 4 plane end; 5 next plane; -1 finished. Pauses and settle times are waits in
// the tick, never sleeps. A settle time starts once the sender has sent a frame taken after the
// move. A reading that is late by 10 s or failed (E < 0) is taken again at the same position; a
// lost head or spectrometer shows a red status and keeps the state.
//
// Threads: window thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "photometry/dmx_analysis.h"
#include "sequences/dmx_rules.h"
#include "sequences/dmx_sequence_io.h"
#include "sequences/lid_spectrum_writer.h"

namespace station {

struct dmx_measurement_options {
    fernet::key spectra_key{};
    std::function<dmx_wall_time()> wall_time;  // local time; a fixed time when empty
};

class dmx_measurement {
public:
    using options = dmx_measurement_options;

    static constexpr double reading_timeout = 10;  // t_prog_dmx, s
    static constexpr long auto_time_limit_us = 1000000;

    dmx_measurement(dmx_shared_state& state, dmx_head_port& head, dmx_reader_port& reader, dmx_panel_hooks hooks,
                    std::shared_ptr<station::clock> clock, options o = {});
    ~dmx_measurement();

    // "START Measurement": starts, or stops a running measurement. Runs one tick at once.
    void do_pomiar_dmx();
    // Stop of either DMX sequence: back to the start position, controls released.
    void do_stop_dmx();
    // One tick.
    void step();

    bool running() const { return running_; }
    double state() const { return st_.zmiana_stanu; }

    // Results of the last measurement.
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }
    const std::optional<dmx_results>& results() const { return results_; }
    const std::vector<double>& gammas() const { return gammas_; }
    double settle_time() const { return settle_; }
    int average() const { return average_; }
    double pan_range() const { return pan_range_; }
    double tilt_range() const { return tilt_range_; }

private:
    struct plane_data {
        double c = 0;
        std::vector<double> gamma, A, E2, E1, X, E, Z, CCT;
    };

    void run_state();
    void on_reading(const dmx_reading& r);
    void read_now(double next_state);
    void read_after_settle(double seconds, double next_state);
    void pause(double seconds);
    void state0();
    void start_plane();
    void next_point();
    void record_point(double gamma, double A, const dmx_reading& r, bool first);
    void end_plane();
    void next_plane_or_end();
    void finish();
    void flush_spectra();
    void say(const std::string& numbered, const std::string& plain, int style = 1);
    void info(const std::string& s, int style);
    void status(const std::string& s, const std::string& colour);
    void fail_file(const std::string& name, const std::string& why);
    files::stored_number c_number() const;
    std::string name_start() const;
    double source_value(const std::string& source, double gdtf, double cal, double custom) const;

    dmx_shared_state& st_;
    dmx_head_port& head_;
    dmx_reader_port& reader_;
    dmx_panel_hooks h_;
    std::shared_ptr<station::clock> clock_;
    options o_;

    bool running_ = false;
    dmx_rules::point_wait wait_{reader_, reading_timeout};

    // The run.
    std::uint16_t start_pan_ = 0, start_tilt_ = 0;
    double pan_range_ = 0, tilt_range_ = 0, settle_ = 1, R_ = 0, c_step_ = 90;
    double units_pan_ = 0, units_tilt_ = 0;
    int average_ = 1;
    double E_ref_ = 0;
    std::vector<double> gammas_;
    std::size_t gi_ = 0;
    double pending_gamma_ = 0, pending_A_ = 0;
    double plane_max_ = 0;
    std::size_t plane_index_ = 0;
    plane_data plane_;
    std::string colour_ = "yellow";
    std::vector<lid_spectrum_record> spectra_;
    std::unique_ptr<lid_spectrum_writer> writer_;
    analysis_list ai_, ax_, ay_, az_;
    std::vector<std::vector<std::string>> meas_log_, colour_log_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> files_;
    std::optional<dmx_results> results_;
    dmx_wall_time started_{};
    // Stability check.
    std::vector<long> stab_times_;
    std::vector<std::vector<double>> stab_spectra_;
};

}  // namespace station
