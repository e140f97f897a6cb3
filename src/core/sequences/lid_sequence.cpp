/*
 * Runs a LID measurement as a state machine driven by repeated calls to tick(). The state is a
 * decimal number: below 3.5 lie preparation and the stability check, then the direction check, the
 * scenario setup, one of four passes (full or half sweep, continuous or stop-and-go), recovery and
 * the finish at 20. do_measure_bryla() checks the inputs, creates the folder and resets the run;
 * tick() checks the devices and then lets step() pick the handler for the current number. Handlers
 * do not block on the axes or on a point: they start something, return, and look again on a later
 * tick. Points collect per plane, plane_end() turns them into the analysis lists, and finish()
 * writes the files.
 */
#include "sequences/lid_sequence.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <optional>

#include "common/log.h"
#include "common/number_text.h"
#include "goniometer/new_goniometr.h"
#include "photometry/ies_text.h"
#include "sequences/lid_finish.h"
#include "sequences/lid_spectrum_writer.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

// ---- The spectrometer on its driver ---------------------------------------------------------------

lid_spectrometer_on_driver::lid_spectrometer_on_driver(spectrometr_new& driver, std::shared_ptr<station::clock> clock)
    : d_(driver), reader_(driver, std::move(clock)) {}

bool lid_spectrometer_on_driver::connected() const {
    return d_.czy_connected.load();
}
int lid_spectrometer_on_driver::channel() const {
    // Whatever text is selected other than "Channel 1" counts as channel 2, so there is no third
    // outcome for callers to handle.
    return d_.kanal.get() == "Channel 1" ? 1 : 2;
}
void lid_spectrometer_on_driver::set_average_count(int N) {
    // The floor of 1 turns a zero or negative count into a single frame.
    reader_.N_do_usredniana = std::max(1, N);
}
void lid_spectrometer_on_driver::set_distance(double R) {
    reader_.R_LID = R;
}
bool lid_spectrometer_on_driver::start_point(double last_time, bool czy_tab) {
    return reader_.start_do_measure_spectrometr_for_bryla(last_time, czy_tab);
}
bool lid_spectrometer_on_driver::take_point(lid_point& out) {
    return reader_.take_result(out);
}
void lid_spectrometer_on_driver::cancel_point() {
    reader_.cancel();
}
std::size_t lid_spectrometer_on_driver::workers_running() {
    return reader_.reap();
}
lid_point lid_spectrometer_on_driver::measure_point_now(double last_time) {
    return reader_.do_measure_spectrometr_for_bryla(last_time);
}

// Takes one auto-exposed frame and returns the integration time that is set once it is done. An
// empty frame or an exception gives nullopt, which the stability state answers by trying again on
// the next tick.
std::optional<long> lid_spectrometer_on_driver::stability_auto_frame() {
    try {
        const bool ch1 = channel() == 1;
        const auto raw = ch1 ? d_.measure_1_auto_short_bez_kalibracji() : d_.measure_2_auto_short_bez_kalibracji();
        if (raw.empty()) return std::nullopt;
        const long t = ch1 ? d_.time_1.load() : d_.time_2.load();
        const auto v = ch1 ? d_.wzorcowanie_pomiaru_kanal_1(raw, double(t)) : d_.wzorcowanie_pomiaru_kanal_2(raw, double(t));
        if (show_spectrum) show_spectrum(d_.tablica_dlugosci_2_co_1nm, v);
        return t;
    } catch (const std::exception& e) {
        logging::get("lid")->warn("stability frame failed: {}", e.what());
        return std::nullopt;
    }
}

bool lid_spectrometer_on_driver::set_integration_time(long us) {
    return channel() == 1 ? d_.change_TIME_1(us) : d_.change_TIME_2(us);
}

// Takes a frame at the present integration time and cuts the calibrated spectrum to 380-780 nm.
// nullopt covers an empty frame, an exception and a wavelength table that does not give the full
// range.
std::optional<std::vector<double>> lid_spectrometer_on_driver::stability_frame_380_780() {
    try {
        const bool ch1 = channel() == 1;
        std::vector<double> raw;
        {
            // Emptied before the measurement, so that an acquisition which delivers nothing is
            // seen as empty below and the previous frame is not taken for a new one. The lock is
            // released before measuring.
            std::lock_guard g(d_.results_mutex);
            (ch1 ? d_.pomiar_1 : d_.pomiar_2).clear();
        }
        if (ch1)
            d_.measure_1_short_bez_kalibracji();
        else
            d_.measure_2_short_bez_kalibracji();
        {
            std::lock_guard g(d_.results_mutex);
            raw = ch1 ? d_.pomiar_1 : d_.pomiar_2;
        }
        if (raw.empty()) return std::nullopt;
        const long t = ch1 ? d_.time_1.load() : d_.time_2.load();
        const auto v = ch1 ? d_.wzorcowanie_pomiaru_kanal_1(raw, double(t)) : d_.wzorcowanie_pomiaru_kanal_2(raw, double(t));
        const auto& wl = ch1 ? d_.tablica_dlugosci_1_co_1nm : d_.tablica_dlugosci_2_co_1nm;
        if (show_spectrum) show_spectrum(wl, v);
        std::vector<double> out;
        out.reserve(401);
        // Bounded by the shorter of the two vectors, so a spectrum and a wavelength table of
        // different lengths cannot be read past the end.
        for (std::size_t i = 0; i < std::min(wl.size(), v.size()); ++i)
            if (wl[i] >= 380 && wl[i] <= 780) out.push_back(v[i]);
        // 780 - 380 + 1 = 401 values at a 1 nm step. Y_380_780() rebuilds the wavelengths from the
        // index alone, so a vector of another length would be evaluated at shifted wavelengths.
        if (out.size() != 401) return std::nullopt;
        return out;
    } catch (const std::exception& e) {
        logging::get("lid")->warn("stability frame failed: {}", e.what());
        return std::nullopt;
    }
}

int lid_spectrometer_on_driver::step_wavelength() const {
    // Without a callback the step is 1, and a callback's zero or negative answer is raised to 1.
    return wavelength_step ? std::max(1, wavelength_step()) : 1;
}

// ---- The sequence ---------------------------------------------------------------------------------

namespace {

std::string today() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return date;
}

std::string dec(double v, int n) {
    return literal_real(ies::round_to(v, n));
}

// Angles as the controller reports them are compared within this.
constexpr double arrival = 0.05;
// A window-form point that never comes is asked again after this (station seconds).
constexpr double window_point_timeout = 30;
// A position wait that does not end: the move is sent again once after this, then the run stops.
constexpr double position_timeout = 300;
// The first point of a continuous sweep waits at most this for the axis to move (station seconds).
constexpr double sweep_start_timeout = 2;
// States one tick may pass through (each step is short and never waits).
constexpr int max_steps_per_tick = 8;

// Whether a tick that reached state `st` may step it at once: not the stability frames (taken on
// the window thread, one a tick) nor the finish (its own tick: it writes the files).
bool chains_into(double st) {
    return !(st > 3 && st < 3.5) && st != 20;
}

}  // namespace

// Holds everything a run needs between ticks. The spectrometer and the UI are kept by reference,
// so both must outlive the sequence. Whatever must not leak from one run into the next is reset in
// do_measure_bryla() or on entry to the state that uses it.
struct lid_sequence::impl {
    lid_sequence& self;
    lid_spectrometer_access& sp;
    lid_ui& ui;
    std::shared_ptr<station::clock> clk;
    // Null until a window is set. g() dereferences it unchecked, so the entry points test it
    // first: the start refuses to run and a tick stops the run.
    goniometer_window_access* gw = nullptr;
    // Without a key no spectrum writer is created, and the point spectra of the run are dropped at
    // each plane end; the other result files do not depend on it.
    std::optional<fernet::key> key;

    lid_settings s;
    lid_plan plan;
    // Together with `live` this selects the pass. Both are copied at the start of a run, so a
    // later change of the panel settings does not switch the pass halfway.
    bool full = false;
    bool live = true;
    double step_y = 1;
    double step_c = 180;

    // Dialogs.
    bool dialog_open[2] = {false, false};
    // Index 0 is the custom-zero dialog and index 1 the direction dialog. An answer stays here
    // until the state that opened the dialog consumes it on a later tick.
    std::optional<bool> answer[2];

    // Timing.
    double wait_until = -1;   // a pause held across ticks
    double reply_after = -1;  // a reply wait: the pause ends early with a gamma reply newer than this
    double timer = 0;         // the position / worker timer
    double noted = 0;         // 5.951 / 11.991 ...
    // Cleared by each go(), even one to the same state, so a state that needs a non-zero phase
    // must set it after the transition.
    int phase = 0;            // sub-steps of a state
    int spectro_failures = 0;
    double position_wait_since = -1;
    bool position_resent = false;

    // Window-form point.
    bool wp_running = false;
    double wp_started = 0;

    // Worker point.
    double worker_started = 0;
    double start_gamma = 0;

    // A continuous sweep just sent: its first worker waits until the axis is seen leaving `from`.
    bool sweep_pending = false;
    double sweep_from = 0;
    double sweep_sent = 0;
    void sweep_sent_from(double from) {
        sweep_pending = true;
        sweep_from = from;
        sweep_sent = now();
    }
    // A frame started while the command is still on its way spans the standstill and the start
    // of the motion, and a frame's light is the light of the whole exposure: the first point of a
    // sweep is taken once the axis moves, like the others. Bounded: a sweep that does not start
    // is the position waits' and the recovery's business.
    bool sweep_moving() {
        if (!sweep_pending) return true;
        if (std::abs(gamma() - sweep_from) < 0.01 && now() - sweep_sent < sweep_start_timeout) {
            ask_gamma();
            return false;
        }
        sweep_pending = false;
        return true;
    }

    // Per-plane lists.
    std::vector<double> gammas;
    std::vector<plane_point> points;
    std::vector<lid_spectrum_record> spectra;
    std::size_t plane_index = 0;
    int direction = 1;
    // Limits the full stop-and-go pass to one return to zero per plane. State 5.95 is entered
    // again with gamma at zero after that return, and without this flag it would ask for the
    // return for ever.
    bool rezero_done = false;
    // The position the next step is counted from, and the place recovery drives back to in a
    // stop-and-go pass. In a continuous pass recovery replaces it with last_gamma_measured.
    double last_gamma = 0;
    double last_gamma_measured = 0;
    int failed_in_row = 0;
    static constexpr int max_failed_in_row = 10;
    double end_gamma = 0;
    int table_rows = 0;
    double stop_gamma_target = 0;  // absolute target of a stranded move, for recovery

    // Stability check.
    int counter = 0;
    std::vector<long> auto_times;
    std::vector<std::vector<double>> kept;

    // Direction check.
    std::vector<double> check_E;
    double check_angle = 0;
    int attempts = 0;

    // Finish.
    std::vector<summary_block> blocks;
    analysis_list I, X, Y, Z;
    std::string start_date, start_time, finish_date;
    std::filesystem::path folder;
    std::unique_ptr<lid_spectrum_writer> writer;
    bool stop_from_finish = false;

    // A null clock is replaced by the default one, so now() can use `clk` without a check.
    impl(lid_sequence& q, lid_spectrometer_access& a, lid_ui& u, std::shared_ptr<station::clock> c)
        : self(q), sp(a), ui(u), clk(c ? std::move(c) : default_clock_ptr()) {}

    new_goniometr& g() { return gw->driver(); }
    double now() const { return clk->now(); }
    double& state() { return self.state_; }
    const lid_constants& k() const { return self.constants; }

    void say(const std::string& t, const std::string& colour = "white") { ui.status(t, colour); }
    void pause(double seconds) {
        wait_until = now() + seconds;
        reply_after = -1;
    }
    // Asks gamma and waits for the reply, `seconds` at most.
    void ask_gamma_and_wait(double seconds) {
        ask_gamma();
        pause(seconds);
        // Must come after pause(), which clears reply_after; in the other order a reply could not
        // end the wait early.
        reply_after = now();
    }
    bool waiting() {
        if (wait_until < 0) return false;
        // Only a reply stamped later than the request counts. With a request at 10.00 s and a 0.15
        // s limit, a reply stamped 10.04 ends the wait on the next tick, while one stamped 9.98
        // does not and the wait lasts until 10.15.
        const bool replied = reply_after >= 0 && g().position_1_custom_time.load() > reply_after;
        if (now() < wait_until && !replied) return true;
        wait_until = -1;
        reply_after = -1;
        return false;
    }
    // Every transition also restarts the sub-steps and the position time-out, so a state begins
    // with a full waiting time of its own. Going to the current state again is a valid way to
    // restart it.
    void go(double st) {
        state() = st;
        phase = 0;
        position_wait_since = -1;
        position_resent = false;
    }

    double gamma() { return g().position_1_custom.load(); }
    double bench() { return g().position_2_custom.load(); }
    double cpos() { return g().position_3_custom.load(); }
    void ask_gamma() { g().get_position_01(); }
    void ask_c() {
        g().get_position_03();
        g().get_position_03();
        g().get_position_3();
    }

    void lid_speeds() {
        g().set_speed_1(k().speed_1_LID_current);
        g().set_speed_2(k().speed_2_LID);
        g().set_speed_3(k().speed_3_LID);
    }

    // A window-form point (N = 1 on channel 2), held across ticks: true with `out` once it came.
    bool window_point(lid_point& out) {
        // The first call only starts the acquisition; the result is picked up by a later call. If
        // the start is refused nothing is marked as running, so the next call tries again. A true
        // return says that an answer came, not that it is valid: callers that use the values must
        // look at out.ok.
        if (!wp_running) {
            if (sp.channel() == 2) sp.set_average_count(1);
            if (!sp.start_point(clk->now(), true)) return false;
            wp_running = true;
            wp_started = now();
            return false;
        }
        if (take_point(out)) {
            wp_running = false;
            // The single-frame setting was for this point only; the worker points go on with the
            // averaging found by the stability check.
            sp.set_average_count(self.N_do_usredniana_);
            return true;
        }
        // An unanswered point is cancelled and marked as not running, so the next call starts a
        // fresh one and the calling state simply keeps waiting.
        if (now() - wp_started > window_point_timeout) {
            sp.cancel_point();
            wp_running = false;
        }
        return false;
    }

    // Positions seen during a continuous pass (time, gamma), for the labels of its points.
    std::vector<std::pair<double, double>> seen;
    void trace_gamma() {
        const double t = now();
        // Stamped with the reply's arrival where known: a tick sees it up to a tick late.
        const double at = g().position_1_custom_time.load();
        const double g1 = gamma();
        // The reply's own time is used only for a changed position and only if it lies between the
        // last entry and now; otherwise the tick's time is taken. Both branches refuse a time
        // before the last entry, so `seen` stays ordered by time.
        if (!seen.empty() && std::isfinite(at) && at <= t && at >= seen.back().first && g1 != seen.back().second)
            seen.emplace_back(at, g1);
        else if (seen.empty() || t >= seen.back().first)
            seen.emplace_back(t, g1);
        // Keeps about the last minute, so the trace does not grow over a long run. A frame whose
        // exposure lies further back can no longer be placed by it.
        const auto old = std::find_if(seen.begin(), seen.end(), [t](const auto& e) { return e.first > t - 60; });
        if (old != seen.begin()) seen.erase(seen.begin(), old);
    }
    // The position over the kept frame's exposure, not at the start or the end of the acquisition.
    double continuous_point_gamma(const lid_point& p) {
        // The trace is tried first. If it gives no position, the position is estimated from where
        // the axis stood when the worker started and when it ended, so end_gamma must be set
        // before this call.
        if (auto g = traced_point_gamma(seen, p.exposure_start, p.exposure_end)) return *g;
        return exposure_point_gamma(start_gamma, worker_started, end_gamma, now(), p.exposure_start, p.exposure_end);
    }

    // A point's result; a measured spectrum is drawn in the channel view as it comes.
    bool take_point(lid_point& out) {
        // True also for an invalid point, since the worker has then answered; only valid ones are
        // drawn.
        if (!sp.take_point(out)) return false;
        if (out.ok) ui.show_point(out);
        return true;
    }

    bool start_worker(bool czy_tab) {
        // Set again for each worker because a window point may have lowered the count to 1. A
        // false return means that nothing was started, and the pass states then stay where they
        // are and try again on the next tick.
        sp.set_average_count(self.N_do_usredniana_);
        worker_started = now();
        return sp.start_point(now(), czy_tab);
    }

    void clear_plane() {
        gammas.clear();
        points.clear();
    }

    static plane_point to_plane_point(const lid_point& p, double gamma) {
        plane_point q;
        q.gamma = gamma;
        q.Y = std::max(0.0, p.Y);
        q.X = p.X;
        q.Z = p.Z;
        q.I = p.I;
        q.x = p.x;
        q.y = p.y;
        q.CCT = double(p.CCT);
        return q;
    }

    // Expects the vector from stability_frame_380_780(): index 0 is 380 nm and each further value
    // is 1 nm on. Used for the lux figures in the status text.
    static double Y_380_780(const std::vector<double>& v) {
        std::vector<double> wl(v.size());
        for (std::size_t i = 0; i < wl.size(); ++i) wl[i] = 380.0 + double(i);
        return evaluate_lid_point(wl, v, 1).Y;
    }

    // The checked access throws once plane_index is past the last plane; tick() would catch that
    // and stop the run. plane_end() therefore leaves for state 20 before asking for another plane.
    double plane_value() const { return plan.planes.at(plane_index); }
    double plane_c() const { return plane_angle(plane_value(), full); }

    // Point storage with its table row and spectrum record.
    void store(const lid_point& p, double gamma, lid_pass pass) {
        if (!p.ok) {
            ++self.result_.points_failed;
            // A spectrometer that answers but never gives a point would hold a stop-and-go pass
            // at one position for ever.
            if (++failed_in_row >= max_failed_in_row) {
                say("LID measurement stopped: the spectrometer gives no valid point.", "orange");
                // Control returns into the calling state after this, with running_ already false.
                // A caller that would start another worker has to check running_ first, as
                // continuous_point() does; the loop in tick() checks it too.
                self.stop();
            }
            return;
        }
        failed_in_row = 0;
        // A second point at the very gamma of the last one (a worker that started before the axis
        // moved) would be a doubled point and overwrite its spectrum file: not stored.
        if (!points.empty() && points.back().gamma == gamma) return;
        // A point that the list does not accept gets no table row and no spectrum record, so these
        // stay in step with the stored points.
        if (!store_lid_point(gammas, points, to_plane_point(p, gamma), true)) return;
        if (p.ok) last_gamma_measured = gamma;
        record(p, gamma, pass);
    }

    // Shared by store() and plane_end(), so the end point of a plane appears in the table and
    // among the spectra like the others.
    void record(const lid_point& p, double gamma, lid_pass pass) {
        ++self.result_.points_measured;
        const double c = results_table_c(pass, plane_c(), gamma, cpos());
        ui.table_add(shortest(c), shortest(gamma), dec(p.I, 2), table_rows % 2 == 0 ? "grey15" : "grey25");
        ++table_rows;
        lid_spectrum_record r;
        // A whole angle is stored as an integer: 45.0 goes through the long overload and 22.5
        // through the double one. The 1e9 bound keeps the cast within the range of long.
        r.c = c == std::floor(c) && std::abs(c) < 1e9 ? files::stored_number(static_cast<long>(c))
                                                      : files::stored_number(c);
        // The sign is dropped here. results_table_c() above is given the signed gamma and the
        // pass, so the side has to be carried by the C value.
        r.gamma = std::abs(gamma);
        r.info = p.info;
        r.wavelengths = p.wavelengths;
        r.values = p.values;
        spectra.push_back(std::move(r));
    }

    lid_pass pass() const {
        // Both full passes share one label; only the half passes tell continuous and stop-and-go
        // apart.
        if (full) return lid_pass::full_sweep;
        return live ? lid_pass::half_continuous : lid_pass::half_stop_and_go;
    }

    // A position wait: true when `cond`; after the time-out the move is re-sent once, then Stop.
    bool wait_for(bool cond, const std::function<void()>& resend) {
        // The condition is worked out by the caller before the call, so a state that needs a fresh
        // position must ask for it itself.
        if (cond) {
            position_wait_since = -1;
            position_resent = false;
            return true;
        }
        // Only connected time counts: a dropped link is the recovery's business, and a slow
        // reconnect must not use up the time-out of the move that follows it.
        if (position_wait_since < 0 || !g().czy_connected.load()) position_wait_since = now();
        if (now() - position_wait_since > position_timeout) {
            // With a resend function a wait can last two full time-outs, 300 s and again 300 s,
            // before the run stops. With nullptr there is no second try and it stops after the
            // first 300 s.
            if (!position_resent && resend) {
                resend();
                position_resent = true;
                position_wait_since = now();
            } else {
                say("The goniometer did not reach its position. Measurement stopped.", "orange");
                self.stop();
            }
        }
        return false;
    }

    void step();
    void prepare();
    void stability();
    void direction_check();
    void setup_scenario();
    void full_stop_and_go();
    void full_continuous();
    void half_stop_and_go();
    void half_continuous();
    void continuous_point();
    void recovery();
    bool plane_end();
    void finish();
    void finish_end();
    // Empty when the colour file was not written, which keeps finish_end() from opening the
    // viewer.
    std::filesystem::path ixyz;
    std::chrono::steady_clock::time_point writer_wait_from;
    void reroute();
};

lid_sequence::lid_sequence(lid_spectrometer_access& spectrometer, lid_ui& ui, std::shared_ptr<station::clock> clock)
    : p_(std::make_unique<impl>(*this, spectrometer, ui, std::move(clock))) {}

// Defined here, where impl is complete: unique_ptr needs the full type to delete it.
lid_sequence::~lid_sequence() = default;

void lid_sequence::set_goniometer_window(goniometer_window_access* window) {
    // The pointer is not owned, so the window must stay valid while it is set. Setting null during
    // a run makes the next tick stop it.
    p_->gw = window;
}

void lid_sequence::set_file_key(const fernet::key& key) {
    // The writer is built at the start of a run, so a key set later takes effect with the next
    // run.
    p_->key = key;
}

void lid_sequence::answer_dialog(lid_dialog which, bool continue_measurement) {
    const int i = which == lid_dialog::custom_zero ? 0 : 1;
    // An answer for a dialog that is not open, such as one closed by stop(), is ignored and cannot
    // steer a later step.
    if (!p_->dialog_open[i]) return;
    p_->dialog_open[i] = false;
    p_->answer[i] = continue_measurement;
}

// Starts a run, or stops the one in progress when called again. The checks come before any state
// is changed, and the folder is created as the last of them, so a refused start neither disturbs
// the previous result nor leaves an empty folder behind.
void lid_sequence::do_measure_bryla(const lid_settings& settings) {
    impl& m = *p_;
    if (running_) {
        stop();
        return;
    }
    if (!m.gw) {
        m.say("Measurements are not possible. Open cotrol panel and connect with goniometer.", "orange");
        return;
    }
    const bool spectro = m.sp.connected();
    const bool gonio = m.g().czy_connected.load();
    if (!spectro || !gonio) {
        std::vector<std::string> lines{"Devices not conneced:"};
        if (!spectro) lines.push_back("Spectrometer");
        if (!gonio) {
            lines.push_back("");
            lines.push_back("Goniometer");
        }
        lines.push_back("!");
        m.ui.info_window(lines, "orange");
        return;
    }
    for (const std::string* f : {&settings.width, &settings.lenght, &settings.height, &settings.lamp_output,
                                 &settings.power, &settings.voltage, &settings.current, &settings.power_factor})
        if (!read_panel_number(*f)) {
            m.ui.info_window({"Inccorect Fixture Data!"}, "orange");
            return;
        }
    // Steps that the passes cannot run are refused here.
    auto plan = make_lid_plan(settings.scenario, settings.step_C_LID, settings.step_y_LID, settings.from_C_LID);
    if (!plan) {
        m.say(plan.err().what(), "orange");
        return;
    }
    // The clock is read once and the same broken-down time names the folder and fills start_date
    // and start_time, so they agree even when the start falls on a change of minute or day.
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    auto folder = make_lid_measurement_folder(settings.save_path, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                              tm.tm_hour, tm.tm_min, settings.fixture_name);
    if (!folder) {
        m.say("The measurement folder cannot be created: " + folder.err().what(), "orange");
        return;
    }
    m.s = settings;
    m.plan = std::move(plan).value();
    m.live = settings.czy_mesure_LID_online;
    m.full = m.plan.full_sweep;
    m.step_y = m.plan.step_gamma;
    m.step_c = settings.step_C_LID;
    m.start_date = date;
    // No zero padding: 9:05 becomes "9_5".
    m.start_time = std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min);
    m.folder = std::move(folder).value();
    m.writer = m.key ? std::make_unique<lid_spectrum_writer>(m.folder, *m.key) : nullptr;
    m.sp.set_distance(settings.R_LID);
    m.ui.table_clear();
    m.table_rows = 0;
    m.blocks.clear();
    m.I.clear();
    m.X.clear();
    m.Y.clear();
    m.Z.clear();
    // Leftovers of a stopped run are cleared here. An old pause would delay the first state, and
    // an old running mark would make window_point() wait for a point that was cancelled.
    m.wait_until = -1;
    m.wp_running = false;
    m.sweep_pending = false;
    m.spectro_failures = 0;
    m.failed_in_row = 0;
    m.stop_from_finish = false;
    m.answer[0].reset();
    m.answer[1].reset();
    result_ = lid_run_result{};
    result_.folder = m.folder;
    // The preparation and the checks run at the default LID speed; setup_scenario() replaces it
    // with the speed chosen for the pass.
    constants.speed_1_LID_current = constants.speed_1_LID;
    N_do_usredniana_ = 1;
    running_ = true;
    m.go(0);
    m.ui.lock_controls(true);
    m.ui.button_running(true);
}

// Ends a run from whatever state it is in. A run stopped on the way leaves the axes where they
// halt; only the finish sends gamma and C back to their custom zeros.
void lid_sequence::stop(bool from_finish) {
    impl& m = *p_;
    if (!running_) return;
    // Cleared first, so a second call returns at once and the rest is done only once per run.
    running_ = false;
    if (m.wp_running) m.sp.cancel_point();
    m.wp_running = false;
    m.sp.cancel_point();
    if (m.gw) {
        auto& d = m.g();
        const bool latch = d.czy_grzyb.load();
        // The window's move speed is used when it is positive, otherwise the constant. The axis is
        // thus not left at the slow measuring speed for moves after the run.
        d.set_speed_1(m.gw->move_speed(1) > 0 ? m.gw->move_speed(1) : constants.move_speed_gamma);
        d.czy_live_p10 = false;
        m.gw->poll();
        d.stop_motor();
        // The latch holds the motors; unlocking them is left to the operator.
        if (!latch) d.odblokuj();
        if (from_finish) {
            // Follows stop_motor(), which would otherwise halt the moves to zero given just below.
            state_ = 0;
            d.go_to_zero_custom_1();
            d.go_to_zero_custom_3();
        }
    }
    m.dialog_open[0] = m.dialog_open[1] = false;
    m.ui.button_running(false);
    m.ui.lock_controls(false);
}

void lid_sequence::tick() {
    if (!running_) return;
    impl& m = *p_;
    try {
        if (!m.gw) {
            stop();
            return;
        }
        auto& d = m.g();
        // Tested before everything else, so the latch ends the run even while a pause is held or a
        // link is down.
        if (d.czy_grzyb.load()) {
            m.say("STOP LID Meauserement! Goniometer Safety !!!.", "red");
            stop();
            return;
        }
        // Ticks without the link do not step the state or end a pause normally; they only put the
        // state where it can resume once the connection is back.
        if (!d.czy_connected.load()) {
            m.say("Error comunication with goniometer! Waiting  for reconnect.", "red");
            m.reroute();
            return;
        }
        if (!m.sp.connected()) {
            // Up to five ticks in a row without the spectrometer are skipped without any action.
            // From the sixth on the motor is stopped and the state rerouted, since a sweep going
            // on without measurements would leave a gap. One good tick resets the count.
            if (++m.spectro_failures >= 6) {
                m.say("Error comunication with spectrometer.Waiting  for reconnect.", "red");
                d.stop_motor();
                m.reroute();
            }
            return;
        }
        m.spectro_failures = 0;
        // Placed before the pause check, so that the position trace keeps growing while a pause is
        // held.
        m.trace_gamma();
        if (m.waiting()) return;
        // A tick goes on through the states whose conditions are already met: a stop-and-go point
        // passes through several states, and a tick for each is most of its overhead.
        for (int n = 0; n < max_steps_per_tick; ++n) {
            const double st = state_;
            const int phase = m.phase;
            m.step();
            // A step that set a pause or stopped the run must not be followed by another step in
            // the same tick.
            if (!running_ || m.wait_until >= 0) break;
            // An unchanged state and phase means the step is waiting for something outside;
            // repeating it at once would only send the same requests again.
            if (state_ == st && m.phase == phase) break;  // waiting for its condition
            if (!chains_into(state_)) break;
        }
    } catch (const std::exception& e) {
        logging::get("lid")->error("LID step {} failed: {}", state_, e.what());
        m.say(std::string("LID measurement stopped: ") + e.what(), "orange");
        stop();
    }
}

// ---- Re-routing ------------------------------------------------------------------------------------

void lid_sequence::impl::reroute() {
    // Maps an interrupted state to one from which the work can be resumed. States not named here,
    // such as the preparation or the finish, keep their number and simply go on with the first
    // good tick.
    double& st = state();
    // Whatever the worker was doing belongs to the broken stretch.
    if (wp_running) {
        sp.cancel_point();
        wp_running = false;
        sp.set_average_count(self.N_do_usredniana_);
    }
    wait_until = -1;
    // The direction check compares readings taken one after another, so it is started again as a
    // whole and not resumed between two angles.
    if (st >= 3.5 && st < 4) {
        sp.cancel_point();
        go(3.5);
        return;
    }
    if (st == 5.1) {
        go(5.05);  // the move toward -90 is sent again from where gamma stopped
        return;
    }
    if (st == 5.952 || st == 5.953) {
        go(5.951);  // "H2" again
        return;
    }
    if (full) {
        // The two variants use the same numbers differently: a continuous pass is broken anywhere
        // from 6 up to the plane end at 6.2, a stop-and-go pass in its step, worker and re-zero
        // states.
        const bool pass_state = live ? (st >= 6 && st < 6.3) : (st == 6 || st == 6.1 || (st >= 5.95 && st < 5.96));
        if (pass_state) {
            sp.cancel_point();
            go(5.991);
        } else if (st == 6.7 || st == 7) {
            // An interrupted C move leaves the axis somewhere between two planes. The move is
            // relative, so it is not repeated but rebuilt by way of the custom zero.
            go(6.3);
        }
    } else {
        const bool pass_state = live ? (st >= 11 && st <= 11.51) : (st == 11 || st == 11.4 || st == 11.45);
        if (pass_state) {
            sp.cancel_point();
            go(11.991);
        } else if (st == 11.7 || st == 11.74 || st == 11.75 || st == 12) {
            go(11.73);
        }
    }
}

// ---- Steps -----------------------------------------------------------------------------------------

void lid_sequence::impl::step() {
    // The order of the tests matters. Recovery numbers such as 5.991 and 6.3 lie in the number
    // range of the passes and must be caught before them, while the re-zero states 5.951 to 5.953
    // lie below 5.99 and stay with the pass. State 3 still belongs to prepare(); 3.001 is the
    // first of the stability check.
    const double st = state();
    if (st < 3.001)
        prepare();
    else if (st < 3.5)
        stability();
    else if (st < 4)
        direction_check();
    else if (st == 4)
        setup_scenario();
    else if (st == 20)
        finish();
    else if ((st > 5.99 && st < 6) || (st > 11.99 && st < 12) || (st >= 6.3 && st < 6.6) ||
             (st >= 11.73 && st < 11.76))
        recovery();
    else if (full)
        live ? full_continuous() : full_stop_and_go();
    else
        live ? half_continuous() : half_stop_and_go();
}

void lid_sequence::impl::prepare() {
    const double st = state();
    auto& d = g();
    if (st == 0) {
        clear_plane();
        spectra.clear();
        // A run needs 180 degrees of C above the present position. With max_C at 370, a start at
        // 200 is refused because 380 is beyond it; a start at 190 just fits.
        if (d.position_3_wzg_kran.load() + 180 > d.max_C.load()) {
            say("Measurement cannot be performed due to range too small for C ", "orange");
            self.stop();
            return;
        }
        const double gy = d.position_1_wzg_kran.load();
        // Gamma needs 90 degrees to both sides of the present position, also for a half sweep.
        if (gy - 90 < d.min_y.load() || gy + 90 > d.max_y.load()) {
            say("Measurement cannot be performed due to range too small for y ", "orange");
            self.stop();
            return;
        }
        if (!live) say("Start LID Measurements.", "yellow");
        go(0.5);
    } else if (st == 0.5) {
        // The answer is looked at before dialog_open, and removed when read, so the same answer
        // cannot be used twice.
        if (answer[0]) {
            const bool cont = *answer[0];
            answer[0].reset();
            if (cont)
                go(0.7);
            else
                self.stop();
            return;
        }
        if (dialog_open[0]) return;
        // Exact zeros are asked for here, unlike the later waits: a position of 0.01 opens the
        // dialog although it would pass the arrival tolerance of 0.05.
        if (gamma() == 0 && bench() == 0 && cpos() == 0) {
            say("Start LID Measurements.", "yellow");
            go(1);
        } else {
            dialog_open[0] = true;
            ui.open_dialog(lid_dialog::custom_zero, {"The Custom position of the goniometer is different from 0.",
                                                    " Do you want to set a new Custom 0",
                                                    " and continue the measurement?"});
        }
    } else if (st == 0.7) {
        // Continuing means that the present position of all three axes becomes the new zero;
        // nothing is moved.
        d.set_new_custom_0_1();
        d.set_new_custom_0_2();
        d.set_new_custom_0_3();
        say("Start LID Measurements.", "yellow");
        go(1);
    } else if (st == 1) {
        if (wait_for(std::abs(gamma()) < arrival, nullptr)) {
            lid_speeds();
            go(2);
        }
    } else if (st == 2) {
        if (wait_for(std::abs(bench()) < arrival, nullptr)) go(3);
    } else if (st == 3) {
        // The bench of C at zero is waited for only in phase 0. Phase 1 keeps the state on its
        // window point without repeating that wait or resetting the averaging.
        if (phase == 0) {
            if (!wait_for(std::abs(cpos()) < arrival, nullptr)) return;
            if (s.stability_check) {
                go(3.001);
                return;
            }
            self.N_do_usredniana_ = 1;
            phase = 1;
        }
        lid_point p;
        // The values of this point are not used; its arrival alone shows that the spectrometer
        // answers before the checks go on.
        if (window_point(p)) go(3.5);
    }
}

void lid_sequence::impl::stability() {
    const double st = state();
    if (st == 3.001) {
        lid_speeds();
        say("Start verification of light source result stability.");
        auto_times.clear();
        kept.clear();
        counter = 0;
        go(3.1);
    } else if (st == 3.1) {
        // Each tick takes at most one frame here, as chains_into() does not let stability states
        // follow one another within a tick.
        const auto t = sp.stability_auto_frame();
        if (!t) return;  // tried again next tick
        auto_times.push_back(*t);
        say("Start verification of light source flicker: STEP 1.");
        if (auto_times.size() >= 5) go(3.2);
    } else if (st == 3.2) {
        // The shortest of the five automatic times is then used for all the frames of the check,
        // so that they can be compared with each other.
        sp.set_integration_time(*std::min_element(auto_times.begin(), auto_times.end()));
        const auto v = sp.stability_frame_380_780();
        if (!v) return;
        // The first frame after the change of the time is counted and shown but not kept. The
        // count therefore runs one ahead of the list: when it reaches 300, `kept` holds 299
        // frames.
        counter = 1;
        kept.clear();
        say("Start verification of light source flicker: STEP 2- N" + std::to_string(counter) + ":" +
            dec(Y_380_780(*v), 2) + " lx");
        go(3.3);
    } else if (st == 3.3) {
        const auto v = sp.stability_frame_380_780();
        if (!v) return;
        kept.push_back(*v);
        ++counter;
        say("Start verification of light source flicker: STEP 2- N" + std::to_string(counter) + ":" +
            dec(Y_380_780(*v), 2) + " lx");
        if (counter >= 300) go(3.4);
    } else if (st == 3.4) {
        // This count becomes the averaging of the worker points for the rest of the run.
        self.N_do_usredniana_ = stability_average_count(kept, sp.step_wavelength());
        say("End verification of light source stability: STEP 2- N to averaging:" +
            std::to_string(self.N_do_usredniana_));
        pause(0.5);
        go(3.5);
    }
}

void lid_sequence::impl::direction_check() {
    const double st = state();
    auto& d = g();
    if (st == 3.5) {
        // The check measures at C 0, 45, 90, 135 and 180, returns C to zero, and compares the five
        // readings.
        check_E.clear();
        check_angle = 0;
        attempts = 0;
        say("Start verification of measurement configuration for C0, C45, C90, C135.");
        gw->move_to_custom_zero();
        go(3.505);
    } else if (st == 3.505) {
        ask_c();
        if (wait_for(std::abs(cpos()) < arrival, [this] { gw->move_to_custom_zero(); })) go(3.51);
    } else if (st == 3.51) {
        say("Measurement for C" + shortest(cpos()) + " of N" + std::to_string(self.N_do_usredniana_));
        if (start_worker(true)) go(3.511);
    } else if (st == 3.511) {
        lid_point p;
        if (!take_point(p)) {
            // A worker silent for 5 s is cancelled and the same angle is started again. Such a
            // restart does not use up one of the two attempts, which count answers only.
            if (now() - worker_started > 5) {
                sp.cancel_point();
                go(3.51);
            }
            return;
        }
        ++attempts;
        // One repeat is allowed for an invalid or dark reading; the second answer is taken as it
        // comes.
        if (!(p.ok && p.Y > 0) && attempts < 2) {
            go(3.51);
            return;
        }
        say("Measurement for C0. E= " + dec(p.Y, 1) + " lx");
        // An invalid reading still takes its place as NaN, so the list has one entry for each
        // angle.
        check_E.push_back(p.ok ? p.Y : std::nan(""));
        lid_speeds();
        if (check_angle < 180) {
            d.obrot_w_pion(45);
            check_angle += 45;
            say("C movement to C" + shortest(check_angle));
            attempts = 0;
            pause(0.3);
            go(3.52);
        } else {
            d.go_to_zero_custom_3();
            say("Return to Custom 0");
            go(3.53);
        }
    } else if (st == 3.52) {
        ask_c();
        say("C" + shortest(cpos()));
        // Nothing is sent again here: the 45 degree move is relative, and repeating it after a
        // part of the way would carry C past check_angle, which is counted from zero.
        if (wait_for(std::abs(cpos() - check_angle) < 0.2, nullptr)) {
            say("Measurement forC" + shortest(cpos()) + " of N" + std::to_string(self.N_do_usredniana_));
            pause(0.5);
            go(3.51);
        }
    } else if (st == 3.53) {
        ask_c();
        say("C" + shortest(cpos()));
        if (wait_for(std::abs(cpos()) < 0.4, [&d] { d.go_to_zero_custom_3(); })) go(3.54);
    } else if (st == 3.54) {
        if (answer[1]) {
            const bool cont = *answer[1];
            answer[1].reset();
            if (cont)
                go(4);
            else
                self.stop();
            return;
        }
        if (dialog_open[1]) return;
        const auto spread = direction_spread(check_E);
        // No spread at all is handled like one that is too large. The limit is a fraction and the
        // text a percentage: 0.015 is shown as 1.5.
        if (!spread || *spread > k().delta_C) {
            const double shown = spread ? *spread * 100 : std::nan("");
            say("Incorrect configuration for measurements. Measurement interrupted. Difference for different "
                "directions C above 2%.",
                "orange");
            dialog_open[1] = true;
            ui.open_dialog(lid_dialog::direction, {"Inncorect configuration spectrometer- goniometer.",
                                                  "Error discrepancy [%]: " + dec(shown, 1) + ".",
                                                  "nContinue meauserements?"});
            return;
        }
        say("Correct configuration. The difference for different directions C is equal to " + dec(*spread * 100, 1) +
            "%. Start LID meauserements. The rotation axis C and the position of the spectrometer must be aligned.");
        if (!live) pause(0.5);
        go(4);
    }
}

void lid_sequence::impl::setup_scenario() {
    // Done once; the ticks that wait for the window point below must not reset the plane index or
    // the lists again.
    if (phase == 0) {
        self.constants.speed_1_LID_current = plan.scenario_speed ? gw->lid_speed_scenarios() : gw->lid_speed_custom();
        plane_index = 0;
        direction = 1;
        rezero_done = false;
        clear_plane();
        phase = 1;
    }
    lid_point p;
    if (!window_point(p)) return;
    // Only the sweep type decides the first state. Whether it runs continuously or in steps is
    // decided by step(), as both variants begin with the same number.
    go(full ? 5 : 10);
}

// ---- Full sweeps ---------------------------------------------------------------------------------

void lid_sequence::impl::full_stop_and_go() {
    // After the drive to -90 each point goes 5.95 (step), 6 (arrival), 6.1 (worker) and back. 6.2
    // closes the plane, 6.7 and 7 turn C, and the next plane starts at 5.9 from the end where
    // gamma stands, running the other way.
    const double st = state();
    auto& d = g();
    if (st == 5) {
        direction = -1;
        d.set_speed_1(gw->move_speed(1) > 0 ? gw->move_speed(1) : k().move_speed_gamma);
        d.start_live(-90);
        stop_gamma_target = -90;
        say("Getting to the starting position.");
        go(5.1);
    } else if (st == 5.05) {
        d.set_speed_1(gw->move_speed(1) > 0 ? gw->move_speed(1) : k().move_speed_gamma);
        // start_live() takes a distance, so a drive that was interrupted at -30 is resumed with
        // the remaining -60.
        d.start_live(-90 - gamma());
        go(5.1);
    } else if (st == 5.1) {
        ask_gamma();
        say("Getting to the starting position: " + dec(std::abs(gamma()), 2));
        // Slows down for the last degree; the phase makes sure the speed is sent once and not on
        // each tick.
        if (std::abs(gamma()) >= 89 && phase == 0) {
            d.set_speed_1(k().speed_1_LID_zatrzymanie);
            d.czy_live_p10 = false;
            phase = 1;
        }
        if (std::abs(gamma()) >= 90 - arrival) {
            direction = 1;
            go(5.2);
        }
    } else if (st == 5.2) {
        if (phase == 0) {
            say("Start measurement for planes C0 - C180.");
            phase = 1;
        }
        lid_point p;
        if (window_point(p)) go(5.9);
    } else if (st == 5.9) {
        lid_point p;
        if (!window_point(p)) return;
        const double gm = ies::round_to(gamma(), 4);
        say("Measurement for γ: " + shortest(gm) + "°" + "/ Y = " + dec(p.Y, 2) + " lx");
        store(p, gm, lid_pass::full_sweep);
        go(5.95);
    } else if (st == 5.95) {
        ask_gamma();
        last_gamma = gamma();
        // Re-zeroes gamma once per plane as the pass reaches zero: on the way up at exactly 0, on
        // the way down at 0 or just below it.
        if (!rezero_done && ((direction == 1 && gamma() == 0) || (direction == -1 && gamma() <= 0))) {
            go(5.951);
            return;
        }
        d.obrot_w_poziom(step_y * direction);
        stop_gamma_target = last_gamma + step_y * direction;
        timer = now();
        go(6);
    } else if (st == 5.951) {
        noted = now();
        go(5.952);
    } else if (st == 5.952) {
        if (now() - noted < 1) return;
        d.go_to_zero_custom_1();
        stop_gamma_target = 0;
        rezero_done = true;
        go(5.953);
    } else if (st == 5.953) {
        ask_gamma();
        if (wait_for(std::abs(gamma()) < arrival, [&d] { d.go_to_zero_custom_1(); })) go(5.95);
    } else if (st == 6) {
        if (phase == 0) {
            // The pause is for the position's reply: it ends when the reply came.
            ask_gamma_and_wait(0.15);
            phase = 1;
            return;
        }
        start_gamma = gamma();
        gw->set_gamma_custom_text(shortest(start_gamma));
        const double dist = std::abs(ies::round_to(last_gamma - start_gamma, 2));
        if (phase == 1) {
            // With a step of 5, a travelled distance of 4.95 to 5.05 counts as arrived. Phase 2
            // then lets the half-second pause pass and goes straight to the worker without another
            // comparison.
            if (dist >= step_y - 0.05 && dist <= step_y + 0.05) {
                d.odblokuj();
                pause(0.5);
                phase = 2;
                return;
            }
            // For 10 s a wrong distance only leads to another position request. After that the
            // point is measured where the axis stands, and that position becomes the new base of
            // the next step.
            if (now() - timer < 10) {
                phase = 0;
                return;
            }
            ask_gamma();
            timer = now();
            last_gamma = gamma();
            d.odblokuj();
        }
        if (start_worker(false)) {
            say("A chieved  γ position: " + shortest(start_gamma) + "°");
            go(6.1);
        }
    } else if (st == 6.1) {
        lid_point p;
        if (!take_point(p)) {
            if (now() - worker_started > 10) {
                sp.cancel_point();
                timer = now();
                go(6);
            }
            return;
        }
        end_gamma = gamma();
        // The axis may still settle during the exposure, so the point is labelled from its
        // positions at the start and at the end of the worker.
        const double gm = mean_point_gamma(start_gamma, end_gamma);
        say("Measurement for γ: " + dec(gm, 1) + "°" + "/ Y = " + dec(p.Y, 2) + " lx");
        store(p, gm, lid_pass::full_sweep);
        const bool more = direction == 1 ? end_gamma < 89.5 : end_gamma > -89.5;
        if (more) {
            // An invalid point is measured again at state 6 without a new step; last_gamma is
            // unchanged, so the distance test there passes as before. At the end of the plane
            // there is no repeat, as plane_end() takes a point of its own.
            go(p.ok ? 5.95 : 6);
            if (!p.ok) timer = now();
            return;
        }
        d.czy_live_p10 = false;
        go(6.2);  // plane end
    } else if (st == 6.2) {
        plane_end();
    } else if (st == 6.7) {
        d.obrot_w_pion(plan.c_move);
        // The lists are cleared only when another plane follows, so after the last plane they are
        // still filled when finish() copies the gammas.
        clear_plane();
        rezero_done = false;
        go(7);
    } else if (st == 7) {
        ask_c();
        if (wait_for(std::abs(cpos() - plane_c()) < arrival, nullptr)) go(5.9);
    }
}

void lid_sequence::impl::full_continuous() {
    const double st = state();
    auto& d = g();
    if (st == 5) {
        direction = -1;
        d.set_speed_1(gw->move_speed(1) > 0 ? gw->move_speed(1) : k().move_speed_gamma);
        d.start_live(-90);
        say("Getting to the starting position.");
        go(5.1);
    } else if (st == 5.05) {
        d.set_speed_1(gw->move_speed(1) > 0 ? gw->move_speed(1) : k().move_speed_gamma);
        d.start_live(-90 - gamma());
        go(5.1);
    } else if (st == 5.1) {
        ask_gamma();
        say("Getting to the starting position: " + dec(std::abs(gamma()), 2));
        if (std::abs(gamma()) >= 89 && phase == 0) {
            d.set_speed_1(k().speed_1_LID_current);
            phase = 1;
        }
        if (std::abs(gamma()) >= 90 - arrival) {
            direction = 1;
            lid_point p;
            if (window_point(p)) go(5.2);
        }
    } else if (st == 5.2) {
        say("Start measurement for planes C0 - C180.");
        // From one end to the other: at -90 with direction 1 this is +180, at +90 with direction
        // -1 it is -180.
        d.start_live((std::abs(gamma()) + 90) * direction);
        sweep_sent_from(gamma());
        go(6);
    } else if (st == 5.25) {
        // Resumes a sweep from any position, aiming a little past the end. At gamma -20 on an even
        // plane the distance is 91 + 20.1 = 111.1, which ends at 91.1; the sweep is cut off
        // earlier by continuous_point().
        if (plane_index % 2 == 0)
            d.start_live(91 - (gamma() - 0.1));
        else
            d.start_live(-91 - gamma() - 0.1);
        sweep_sent_from(gamma());
        go(6);
    } else if (st == 6) {
        // Holds back only the first worker of a sweep; the later ones are started from
        // continuous_point() while the axis is moving.
        if (!sweep_moving()) return;
        start_gamma = gamma();
        if (start_worker(false)) go(6.1);
    } else if (st == 6.1) {
        continuous_point();
    } else if (st == 6.2) {
        plane_end();
    } else if (st == 6.7) {
        d.obrot_w_pion(plan.c_move);
        clear_plane();
        go(7);
    } else if (st == 7) {
        ask_c();
        if (wait_for(std::abs(cpos() - plane_c()) < arrival, nullptr)) go(5.2);
    }
}

// The worker state of a continuous pass (6.1 full, 11.51 half): the point is labelled with the
// position over its kept frame, stored, and the next worker starts at once while the sweep goes on.
void lid_sequence::impl::continuous_point() {
    // Asked on each tick so that the trace has positions spread over the exposure, not just at its
    // ends.
    ask_gamma();
    lid_point p;
    if (!take_point(p)) {
        // A worker that never answers: into recovery rather than an endless wait.
        if (now() - worker_started > 20) reroute();
        return;
    }
    end_gamma = gamma();
    const double gm = continuous_point_gamma(p);
    bool done = false;
    if (full) {
        say("Measurement for γ: " + shortest(gm) + "°" + "/ Y = " + dec(p.Y, 2) + " lx");
        store(p, gm, lid_pass::full_sweep);
        // A full sweep is done from 89.5 on, a half sweep at 89.9 going up or 0.05 going down. The
        // test uses the present position, not the label of the point, which lies behind it.
        done = !(direction == 1 ? end_gamma < 89.5 : end_gamma > -89.5);
    } else {
        say("Measurement for C" + shortest(plane_c()) + " -  γ: " + shortest(gm) + "°");
        store(p, gm, lid_pass::half_continuous);
        if (p.ok) last_gamma = gm;
        done = plane_index % 2 == 0 ? end_gamma >= 89.9 : end_gamma <= 0.05;
    }
    if (!self.running_) return;  // the store stopped the run: no worker after Stop
    const double worker_state = full ? 6 : 11.5;
    if (!done) {
        // The worker state at once, not a tick later: the axis keeps moving while the worker waits.
        go(worker_state);
        start_gamma = gamma();
        // If the start is refused, the state set above stays and the next tick tries again.
        if (start_worker(false)) go(full ? 6.1 : 11.51);
        return;
    }
    g().czy_live_p10 = false;
    go(full ? 6.2 : 11.6);
}

// ---- Half sweeps ---------------------------------------------------------------------------------

void lid_sequence::impl::half_stop_and_go() {
    // Even planes run from 0 up to 90 and odd ones back down, so gamma needs no empty return
    // between planes. The points go 11 (step), 11.4 (arrival), 11.45 (worker); 11.6 closes the
    // plane.
    const double st = state();
    auto& d = g();
    const bool even = plane_index % 2 == 0;
    if (st == 10) {
        if (phase == 0) {
            d.set_speed_1(k().speed_1_LID_zatrzymanie);
            phase = 1;
        }
        lid_point p;
        if (!window_point(p)) return;
        const double gm = ies::round_to(gamma(), 4);
        say("Measurement for γ: " + shortest(gm) + "°");
        if (p.ok) {
            store(p, gm, lid_pass::half_stop_and_go);
            gw->poll();
            go(11);
        } else {
            phase = 1;
        }
    } else if (st == 11) {
        last_gamma = gamma();
        d.obrot_w_poziom(step_y * direction);
        timer = now();
        go(11.4);
    } else if (st == 11.4) {
        ask_gamma();
        const double dist = std::abs(gamma() - last_gamma);
        // With a step of 2.5, 2.45 to 2.55 counts as arrived. After 5 s the point is measured
        // wherever the axis is.
        if ((dist >= step_y - 0.05 && dist <= step_y + 0.05) || now() - timer > 5) {
            start_gamma = gamma();
            if (start_worker(false)) go(11.45);
        }
    } else if (st == 11.45) {
        lid_point p;
        if (!take_point(p)) {
            if (now() - worker_started > 20) {
                sp.cancel_point();
                timer = now();
                go(11.4);
            }
            return;
        }
        end_gamma = gamma();
        // Labelled with the position at the end of the worker, unlike the full pass, which uses
        // the mean of start and end.
        const double gm = ies::round_to(end_gamma, 4);
        say("Measurement for C" + shortest(cpos()) + " -  γ: " + shortest(gm) + "°");
        store(p, gm, lid_pass::half_stop_and_go);
        const bool done = even ? end_gamma >= 89.99 : end_gamma <= 0.01;
        // Unlike in the full pass, an invalid point at the end of the plane is repeated until a
        // valid one comes or store() stops the run.
        if (done && p.ok) {
            go(11.6);
            return;
        }
        if (!p.ok) timer = now();
        go(p.ok ? 11 : 11.4);
    } else if (st == 11.6) {
        plane_end();
    } else if (st == 11.7) {
        d.obrot_w_pion(plan.c_move);
        clear_plane();
        go(12);
    } else if (st == 12) {
        ask_c();
        if (wait_for(std::abs(cpos() - plane_c()) < arrival, nullptr)) go(10);
    }
}

void lid_sequence::impl::half_continuous() {
    // The sweep is sent once in 11, and 11.5 and 11.51 then follow it with one worker after
    // another. There is no separate state for the C turn: plane_end() sends it and goes to 12.
    const double st = state();
    auto& d = g();
    const bool even = plane_index % 2 == 0;
    if (st == 10) {
        if (phase == 0) {
            d.set_speed_1(k().speed_1_LID_current);
            phase = 1;
        }
        lid_point p;
        if (!window_point(p)) return;
        const double gm = ies::round_to(gamma(), 4);
        say("Measurement for γ: " + shortest(gm) + "°");
        if (p.ok) {
            store(p, gm, lid_pass::half_continuous);
            gw->poll();
            go(11);
        } else {
            phase = 1;
        }
    } else if (st == 11) {
        last_gamma = gamma();
        // From 0 the distance is 91.1. On an odd plane, from 90, it is -91.1 and ends at -1.1, so
        // the end thresholds are crossed while the axis still moves.
        if (even)
            d.start_live(91 - (gamma() - 0.1));
        else
            d.start_live(-1 - gamma() - 0.1);
        say("Measurement for C" + shortest(plane_c()));
        sweep_sent_from(gamma());
        go(11.5);
    } else if (st == 11.5) {
        if (!sweep_moving()) return;
        start_gamma = gamma();
        if (start_worker(false)) go(11.51);
    } else if (st == 11.51) {
        continuous_point();
    } else if (st == 11.6) {
        plane_end();
    } else if (st == 12) {
        ask_c();
        if (wait_for(std::abs(cpos() - plane_c()) < arrival, nullptr)) go(10);
    }
}

// ---- Recovery --------------------------------------------------------------------------------------

void lid_sequence::impl::recovery() {
    // Two ways back: the x.99 states return gamma to the last good position and resume the pass,
    // and 6.3 to 6.5 or 11.73 to 11.75 bring C to the current plane by way of zero.
    const double st = state();
    auto& d = g();
    const bool half = st > 11;
    const double base = half ? 11.99 : 5.99;
    // The states are made by adding to the base, so the difference can be off in the last binary
    // digits; rounding to three decimals makes the comparisons below exact enough to hit.
    const double sub = ies::round_to(st - base, 3);
    if (sub == 0.001) {
        noted = now();
        go(base + 0.002);
    } else if (sub == 0.002) {
        ask_gamma();
        // Two seconds for a fresh position to arrive after the break, since the relative move
        // below is worked out from it.
        if (now() - noted < 2) return;
        // After an interrupted re-zero the last position is the custom zero.
        if (live) last_gamma = last_gamma_measured;
        d.set_speed_1(live ? k().speed_1_LID_current : k().speed_1_LID_zatrzymanie);
        d.obrot_w_poziom(last_gamma - gamma());
        go(base + 0.003);
    } else if (sub == 0.003) {
        ask_gamma();
        // The resend works out the distance anew: with the target at 20 and the axis now at 35 it
        // sends -15, whatever was sent before.
        if (!wait_for(std::abs(gamma() - last_gamma) < arrival, [&] { d.obrot_w_poziom(last_gamma - gamma()); }))
            return;
        // A retired worker still inside the instrument would hold up the first point after the
        // resume (workers never overlap) and leave a gap in a continuous pass.
        if (sp.workers_running() > 0 && now() - noted < 60) return;
        if (half)
            go(11);
        else
            go(live ? 5.25 : 5.95);
    } else if (st == 6.3 || st == 11.73) {
        d.go_to_zero_custom_3();
        go(st == 6.3 ? 6.4 : 11.74);
    } else if (st == 6.4 || st == 11.74) {
        ask_c();
        if (wait_for(std::abs(cpos()) < arrival, [&d] { d.go_to_zero_custom_3(); })) go(st == 6.4 ? 6.5 : 11.75);
    } else if (st == 6.5 || st == 11.75) {
        // C stands at zero here, so the relative move by the plane's full angle lands on the plane
        // without relying on where the broken move stopped.
        d.obrot_w_pion(plane_c());
        clear_plane();
        go(st == 6.5 ? 7 : 12);
    }
}

// ---- Plane end and finish ---------------------------------------------------------------------------

bool lid_sequence::impl::plane_end() {
    // Closes a plane: waits a second, takes the end point, assembles the plane into the summary
    // and the four lists, hands over the spectra, and chooses the next state. While it waits it
    // returns false and is called again by the same state.
    auto& d = g();
    if (phase == 0) {
        pause(1);
        phase = 1;
        return false;
    }
    lid_point p;
    if (!window_point(p)) return false;
    const double eg = gamma();
    // The end point is recorded only if the list takes it. A valid point that is not taken is no
    // failure; only an invalid one is counted as such.
    if (append_plane_end_point(gammas, points, eg, to_plane_point(p, ies::round_to(eg, 1)), p.ok))
        record(p, ies::round_to(eg, 1), pass());
    else if (!p.ok)
        ++self.result_.points_failed;
    ask_gamma();
    const bool downward = full ? direction == -1 : plane_index % 2 == 1;
    auto plane = assemble_plane(points, full, downward, plane_c(), step_y);
    if (plane) {
        append_summary_blocks(*plane, blocks);
        append_plane_groups(*plane, I, X, Y, Z);
    } else {
        // A plane that cannot be assembled is left out of the lists and logged, and the run goes
        // on; its point spectra are still handed to the writer.
        logging::get("lid")->warn("plane {} not assembled: {}", plane_c(), plane.err().what());
    }
    // Comes after the last use of plane_c() for the closed plane and before the C move, whose
    // arrival test needs the angle of the next one.
    ++plane_index;
    if (writer) writer->push(spectra);
    spectra.clear();
    if (plane_index >= plan.planes.size()) {
        go(20);
        return true;
    }
    direction = -direction;
    if (full) {
        go(6.7);
    } else if (!live) {
        go(11.7);
    } else {
        // The live half pass turns C here; the other passes do it in 6.7 or 11.7.
        d.obrot_w_pion(plan.c_move);
        clear_plane();
        go(12);
    }
    (void)d;
    return true;
}

void lid_sequence::impl::finish() {
    auto& r = self.result_;
    // Phase 0 below writes the files once; phase 1 then polls the writer on each tick with a very
    // short wait, so the caller's thread stays responsive.
    if (phase == 1) {
        // The point files go on on their own thread; the run ends when they are written.
        // Real time: writing is not paced by the station clock.
        const bool late = std::chrono::steady_clock::now() - writer_wait_from > std::chrono::seconds(300);
        if (writer && !writer->wait_idle(0.001) && !late) return;
        if (writer && late && writer->queued() > 0)
            self.result_.files_failed.push_back(std::to_string(writer->queued()) + " point spectra not written in time");
        finish_end();
        return;
    }
    lid_finish_input in;
    in.folder = folder;
    in.fixture_name = s.fixture_name;
    in.start_date = start_date;
    in.start_time = start_time;
    in.R = s.R_LID;
    in.fields.lamps_number = s.lamps_number;
    in.fields.lamp_output = s.lamp_output;
    in.fields.width = s.width;
    in.fields.lenght = s.lenght;
    in.fields.height = s.height;
    in.fields.power = s.power;
    in.fields.round_fixture = s.round_fixture;
    in.voltage = s.voltage;
    in.current = s.current;
    in.power_factor = s.power_factor;
    in.I = I;
    in.X = X;
    in.Y = Y;
    in.Z = Z;
    // Read at the end, so for a run past midnight this is the day after start_date.
    in.summary.date = today();
    in.summary.start_time = start_time;
    in.summary.R = s.R_LID;
    in.summary.online = live;
    in.summary.c_angles = summary_c_angles(plan, step_c);
    // Only a stop-and-go run passes these on. They are the gammas of the last plane, since the
    // lists are cleared only when another plane follows.
    if (!live) in.summary.gammas = gammas;
    in.summary.blocks = blocks;
    const lid_finish_result f = write_lid_finish_files(in);
    r.flux = f.flux;
    say("Result of luminous flux: " + dec(f.flux, 1) + "lm");
    for (const auto& e : f.failed) {
        say("Not written: " + e, "orange");
        logging::get("lid")->error("LID file not written: {}", e);
    }
    // An assignment, so it has to come before phase 1, which appends the writer's failures to the
    // same list.
    r.files_failed = f.failed;
    r.I = I;
    r.X = X;
    r.Y = Y;
    r.Z = Z;
    ixyz = f.ixyz_written ? f.ixyz : std::filesystem::path();
    writer_wait_from = std::chrono::steady_clock::now();
    phase = 1;
}

void lid_sequence::impl::finish_end() {
    auto& r = self.result_;
    if (writer) {
        r.spectra_written = static_cast<int>(writer->written());
        for (const auto& e : writer->failures()) r.files_failed.push_back(e);
    }
    // Set only here, so a result without it belongs to a run that was stopped on the way.
    r.finished = true;
    if (!ixyz.empty()) {
        ui.progress("Summary LID measurement in progrss.");
        ui.open_viewer(ixyz);
        ui.progress("");
    }
    // Last, because it clears running_ and sends the axes home; the result is complete by then.
    self.stop(true);
}

}  // namespace station
