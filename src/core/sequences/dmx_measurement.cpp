/*
 * Runs a moving-head photometric measurement as a state machine and writes its results. A start
 * request checks the devices and inputs; each later step then passes device loss and timed waits
 * to the shared wait object before the current state may act. Readings return through on_reading,
 * which stores them and picks the next state, while run_state starts moves and requests. The path
 * is preparation, an optional stability check, then point by point through gamma for each C plane,
 * and finally the export. Plane data collects in plane_, moves to the per-channel lists when the
 * plane ends, and is analysed in finish.
 */
#include "sequences/dmx_measurement.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include "common/file_io.h"
#include "photometry/distribution_convert.h"
#include "photometry/ies_text.h"
#include "sequences/dmx_rules.h"

namespace station {

namespace {

// Negative, so it cannot match any of the working states, which are 0 or above.
constexpr double state_end = -1;

std::string fixed_text(double v, int decimals) { return ies::real_text(ies::round_to(v, decimals)); }

// Eighteen decimals give 19 significant digits, more than the 17 a double needs to survive a round
// trip. The longest result, sign and three-digit exponent included, is 26 characters, so the
// buffer cannot run out. 30 becomes 3.000000000000000000e+01.
std::string exp18(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 18);
    return std::string(buf, r.ptr);
}

// Joins the values with single blanks and leaves none at the end; an empty list gives an empty
// line.
std::string exp_line(const std::vector<double>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != 0) s += ' ';
        s += exp18(v[i]);
    }
    return s;
}

std::string list_text(const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + ies::real_text(v[i]);
    return s + "]";
}

// The parts are not padded, so 9 h 5 min 3 s gives 9_5_3; ymd below does pad month and day to two
// digits.
std::string hms(const dmx_wall_time& t) {
    return std::to_string(t.hour) + "_" + std::to_string(t.minute) + "_" + std::to_string(t.second);
}

std::string ymd(const dmx_wall_time& t) {
    const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day);
}

std::vector<std::string> blank_prefixed(const std::vector<double>& v, int decimals) {
    std::vector<std::string> out;
    for (double x : v) out.push_back(" " + fixed_text(x, decimals));
    return out;
}

}  // namespace

// A null clock is replaced by the default one, so the waits can use clock_ without a check.
dmx_measurement::dmx_measurement(dmx_shared_state& state, dmx_head_port& head, dmx_reader_port& reader,
                                 dmx_panel_hooks hooks, std::shared_ptr<station::clock> clock, options o)
    : st_(state), head_(head), reader_(reader), h_(std::move(hooks)),
      clock_(clock ? std::move(clock) : default_clock_ptr()), o_(std::move(o)) {}

dmx_measurement::~dmx_measurement() {
    wait_.reset();
    writer_.reset();
}

void dmx_measurement::info(const std::string& s, int style) {
    if (h_.info) h_.info(s, style);
}

void dmx_measurement::status(const std::string& s, const std::string& colour) {
    if (h_.status) h_.status(s, colour);
}

// The numbered text goes to the message log, the plain one to the info list and the status line.
// An empty plain text leaves those two untouched, which suits details meant for the log.
void dmx_measurement::say(const std::string& numbered, const std::string& plain, int style) {
    if (h_.message) h_.message(numbered);
    if (!plain.empty()) {
        info(plain, style);
        status(plain, "white");
    }
}

// Reports and returns, so one failed file does not stop the others from being written.
void dmx_measurement::fail_file(const std::string& name, const std::string& why) {
    status("Could not write " + name + ": " + why, "orange");
    info("Could not write " + name + ": " + why, 2);
}

std::string dmx_measurement::name_start() const { return st_.tryb_pomiaru + "_" + st_.tryb_kalibracji; }

// The choice of overload decides whether the number is stored as an integer or as a real, so C 0
// and C 90 as the first two planes are stored as integers and a third plane at 30 as a real.
files::stored_number dmx_measurement::c_number() const {
    // The first two planes are whole numbers, the later ones sums with the C step read as a real.
    if (plane_index_ < 2) return files::stored_number(static_cast<long long>(std::llround(plane_.c)));
    return files::stored_number(plane_.c);
}

// Serves the pan range, the tilt range and the settle time alike, which is why two different texts
// select the first value. A text that matches none of the three names falls through to the custom
// value.
double dmx_measurement::source_value(const std::string& source, double gdtf, double cal, double custom) const {
    if (source == "From GDTF" || source == "Standard") return gdtf;
    if (source == "From Calibration") return cal;
    return custom;
}

void dmx_measurement::do_pomiar_dmx() {
    if (!reader_.connected() || !head_.connected()) {
        if (h_.information_window) h_.information_window("Spectrometer or USB-DMX converter not conncted!");
    } else if (running_) {
        do_stop_dmx();
    } else if (!head_.has_pan_tilt()) {
        // Moves of a mode without the axes would land on other channels.
        if (h_.information_window) h_.information_window("The chosen DMX mode has no pan or no tilt channel.");
        status("The chosen DMX mode has no pan or no tilt channel.", "orange");
    } else {
        // The inputs are parsed into optionals here, so text that is not a number stays distinct
        // from a real 0 until the checks below.
        reader_.reconnect();
        const auto R = dmx_rules::finite_number(st_.R_text);
        const auto c_step = dmx_rules::finite_number(st_.C_text);
        const auto y_step = dmx_rules::finite_number(st_.y_text);
        if (!R) {
            if (h_.message) h_.message("Podaj odległość pomiarową!");
            if (h_.information_window) h_.information_window("SET MEASUREMENTS DISTANCE!");
        } else if (auto s = dmx_rules::check_measurement_steps(c_step.value_or(0), y_step.value_or(0), *R); !s) {
            // Refused before anything moves: a zero distance gives no intensities, and C or
            // gamma steps that do not fit give endless or unpaired plane lists.
            if (s.err().what() == "SET MEASUREMENTS DISTANCE!" && h_.message) h_.message("SET MEASUREMENTS DISTANCE");
            if (h_.information_window) h_.information_window(s.err().what());
            status(s.err().what(), "orange");
        } else {
            R_ = *R;
            // Relies on the step check having refused the 0 that stands in for an unreadable C
            // text; an empty optional would be dereferenced otherwise. The step is kept for the
            // whole run, so later edits of the field do not change the plane list.
            c_step_ = *c_step;
            running_ = true;
            st_.zmiana_stanu = 0;
            // Drops any wait left from an earlier run, so that its reading cannot arrive in the
            // new one.
            wait_.reset();
            if (h_.start_button) h_.start_button("green");
            if (h_.lock_controls) h_.lock_controls(true);
            say("START MEASUREMENT", "START MEASUREMENT");
            say("MEASUREMENT MODE: " + st_.tryb_pomiaru, "MEASUREMENT MODE: " + st_.tryb_pomiaru);
            if (h_.show_view) h_.show_view();
        }
    }
    // Runs the first tick at once instead of waiting for the timer. After a stop or a refused
    // start running_ is false and the call returns without effect.
    step();
}

void dmx_measurement::flush_spectra() {
    // A stop can come before any point was recorded or before state 0 has chosen a folder; then
    // there is nothing to write or nowhere to put it.
    if (spectra_.empty() || folder_.empty()) return;
    // Created on first use and dropped in state 0, so that each run writes into its own folder.
    if (!writer_) writer_ = std::make_unique<lid_spectrum_writer>(folder_, o_.spectra_key);
    writer_->push(spectra_);
}

void dmx_measurement::do_stop_dmx() {
    // Remembered before running_ is cleared, because it decides below whether there are spectra of
    // a current run to keep.
    const bool was = running_;
    if (h_.message) {
        h_.message("ZATRZYMANIE/ZAKOŃCZNIE POMIARU/KALIBRACJI");
        h_.message("Powrót do pozycji startu");
    }
    // The pending wait goes first, so no reading requested before the stop is handled after it.
    wait_.reset();
    running_ = false;
    st_.zmiana_stanu = 0;
    const auto [p, t] = head_.start_position();
    head_.move(p, t);
    // The spectra of a plane cut short are kept.
    if (was) flush_spectra();
    // Comes after the flush, so the wait also covers the spectra just handed over.
    if (writer_) writer_->wait_idle(30);
    if (h_.start_button) h_.start_button("grey");
    if (h_.lock_controls) h_.lock_controls(false);
}

void dmx_measurement::pause(double seconds) { wait_.pause(clock_->now(), seconds); }

void dmx_measurement::read_now(double next_state) { wait_.read_now(clock_->now(), next_state, average_); }

// The frame count is taken at the call, so this must follow the move: the settle time then starts
// from a frame that can carry the new position.
void dmx_measurement::read_after_settle(double seconds, double next_state) {
    wait_.settle_then_read(head_.frames_sent(), seconds, next_state);
}

// One tick. While a wait is busy the state number stays that of the state that asked for it, and
// the early return keeps that state from running again. Without it next_point would advance gi_ on
// every tick and skip points.
void dmx_measurement::step() {
    if (!running_) return;
    const bool head_ok = head_.connected(), spec_ok = reader_.connected();
    if (!head_ok || !spec_ok) {
        // With both devices lost, the head is the one named. The state is left as it is, so the
        // run continues from the same point after a reconnect.
        status(!head_ok ? "Error comunication with USB-DMX converter.Waiting for reconnect."
                        : "Error comunication with spectrometer.Waiting  for reconnect.",
               "red");
        wait_.lost();
        return;
    }
    wait_.found();
    auto w = wait_.step(clock_->now(), head_.frames_sent(), average_);
    if (w.reading) {
        // The result state is set first because on_reading chooses its branch by it.
        st_.zmiana_stanu = w.next;
        on_reading(*w.reading);
    }
    if (w.busy) return;
    run_state();
}

// Takes everything that must stay fixed during the run: the start position, which is the zero of
// all later angles, the axis ranges, the settle time and the result folder. It ends by asking for
// a reference reading, handled as state 0.1.
void dmx_measurement::state0() {
    if (h_.clear_plots) h_.clear_plots();
    start_pan_ = head_.frame_pan();
    start_tilt_ = head_.frame_tilt();
    pan_range_ = source_value(st_.pan_source, head_.profile_pan_range(), st_.calibrated_PAN, st_.custom_PAN);
    tilt_range_ = source_value(st_.tilt_source, head_.profile_tilt_range(), st_.calibrated_TILT, st_.custom_TILT);
    settle_ = source_value(st_.step_source, st_.step_t, st_.step_t_cal, st_.step_t_custom);
    // The negated comparisons also refuse NaN, which compares false with everything. Infinity
    // would pass them, hence the separate isfinite tests; an infinite range would make the units
    // per degree 0.
    if (!(pan_range_ > 1) || !(tilt_range_ > 1) || !std::isfinite(pan_range_) || !std::isfinite(tilt_range_) ||
        !(settle_ > 0) || !std::isfinite(settle_)) {
        status("Pan and tilt ranges must be above 1 degree and the settle time above 0.", "orange");
        do_stop_dmx();
        return;
    }
    started_ = o_.wall_time ? o_.wall_time() : dmx_wall_time{};
    folder_ = st_.save_folder / "Tarvik" /
              dmx_rules::result_folder(started_.year, started_.month, started_.day, started_.hour, started_.minute,
                                       started_.second, head_.fixture_name());
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    // The error code is tested rather than the return value, since create_directories also returns
    // false when the folder already exists.
    if (ec) {
        status("Could not create the result folder " + folder_.string() + ": " + ec.message(), "orange");
        do_stop_dmx();
        return;
    }
    writer_.reset();
    files_.clear();
    results_.reset();
    // DMX units per degree of a 16-bit axis. A pan range of 540 degrees gives 65536 / 540 =
    // 121.36, so a turn of 10 degrees is about 1214 units.
    units_pan_ = 65536 / pan_range_;
    units_tilt_ = 65536 / tilt_range_;
    ai_.clear();
    ax_.clear();
    ay_.clear();
    az_.clear();
    spectra_.clear();
    meas_log_.clear();
    colour_log_ = {{""}, {"POMIAR BARWY"}};
    say("11. START THE MEASUREMENT", "START THE MEASUREMENT");
    say("11. THE MEASUREMENT MODE: " + st_.mode_list_text, "THE MEASUREMENT MODE: " + st_.mode_list_text);
    if (h_.flux_labels)
        h_.flux_labels("ᐅ   Luminous flux [lm]: in progress ", "ᐅ   BEAM [lm]:  in progress ",
                       "ᐅ   FILED [lm]: in progress ");
    // The reference reading is a single one; the real averaging count is chosen after it, in
    // on_reading or in state 200.3.
    average_ = 1;
    read_now(0.1);
}

void dmx_measurement::run_state() {
    const double s = st_.zmiana_stanu;
    if (s == 0) {
        state0();
    } else if (s == 200.0) {
        // One automatic exposure time is taken per tick. After ten of them the next tick uses the
        // shortest, which is the one least likely to saturate when the light fluctuates.
        if (stab_times_.size() < 10) {
            stab_times_.push_back(reader_.stability_auto_time());
            return;
        }
        long t = stab_times_[0];
        for (long v : stab_times_) t = std::min(t, v);
        reader_.set_integration_time(t);
        (void)reader_.stability_spectrum();
        st_.zmiana_stanu = 200.2;
    } else if (s == 200.2) {
        stab_spectra_.push_back(reader_.stability_spectrum());
        if (h_.message) h_.message("0. Measurement " + std::to_string(stab_spectra_.size()) + " of 300.");
        if (stab_spectra_.size() >= 300) st_.zmiana_stanu = 200.3;
    } else if (s == 200.3) {
        std::vector<double> ys;
        // For each candidate count n the first n of the 300 spectra are averaged, so the
        // candidates share their leading spectra. With n = 10 each spectrum adds a tenth of its
        // value. No count may exceed 300, as the index is not checked.
        for (int n : dmx_rules::stability_counts) {
            std::vector<double> mean;
            for (int k = 0; k < n; ++k) {
                const auto& sp = stab_spectra_[static_cast<std::size_t>(k)];
                // Grows the sum to the longest spectrum met; a shorter one then adds nothing to
                // the tail.
                if (mean.size() < sp.size()) mean.resize(sp.size(), 0.0);
                for (std::size_t i = 0; i < sp.size(); ++i) mean[i] += sp[i] / n;
            }
            ys.push_back(reader_.y_of(mean));
        }
        average_ = dmx_rules::stability_count(ys, dmx_rules::measurement_stability_fallback(reader_.integration_time_us()));
        say("0. Spectrometer measurement verification - end.", "Spectrometer measurement verification - end.");
        say("0. Measurement averaging of " + std::to_string(average_) + " .", "");
        // Releases the 300 spectra, which are no longer needed once the count is known.
        stab_spectra_.clear();
        st_.zmiana_stanu = 1.5;
    } else if (s == 1.5) {
        meas_log_ = {{"BRYLA FOTOMETRYCZNA"}};
        // The gamma text is parsed again here, after the start check, so a field emptied in
        // between falls back to a step of 0.1.
        const double y_step = dmx_rules::finite_number(st_.y_text).value_or(0.1);
        gammas_ = dmx_rules::gamma_list(y_step);
        say("11. START THE MEASUREMENT FOR:", "");
        say("11. C: " + list_text(dmx_rules::plane_order(c_step_)), "");
        say("11. Gamma: " + list_text(gammas_), "");
        plane_.c = 0;
        plane_index_ = 0;
        say("11. START MEASUREMENTS FOR C 0", "START MEASUREMENTS FOR C 0");
        st_.zmiana_stanu = 2;
    } else if (s == 2) {
        start_plane();
    } else if (s == 3) {
        next_point();
    } else if (s == 4) {
        end_plane();
    } else if (s == 5) {
        next_plane_or_end();
    } else if (s == state_end) {
        finish();
    }
}

// Resets the plane's data but carries its C angle over, then returns the head to the start
// position and reads there after a pause of 2 s. That reading, state 2.1, is the gamma 0 point, so
// the gamma list has to begin with 0.
void dmx_measurement::start_plane() {
    gi_ = 0;
    const double c = plane_.c;
    plane_ = plane_data{};
    plane_.c = c;
    head_.move(start_pan_, start_tilt_);
    if (h_.refresh_entries) h_.refresh_entries();
    wait_.pause_then_read(clock_->now(), 2, 2.1);
}

void dmx_measurement::record_point(double gamma, double A, const dmx_reading& r, bool first) {
    plane_.gamma.push_back(ies::round_to(gamma, 4));
    plane_.A.push_back(A);
    plane_.E2.push_back(ies::round_to(r.E, 2));
    // The first point keeps two decimals in this column and the later ones one: 12.34 lx is stored
    // as 12.34 at gamma 0 and as 12.3 elsewhere. The raw value goes to plane_.E for the intensity
    // calculation.
    plane_.E1.push_back(ies::round_to(r.E, first ? 2 : 1));
    plane_.X.push_back(r.X);
    plane_.E.push_back(r.E);
    plane_.Z.push_back(r.Z);
    plane_.CCT.push_back(static_cast<double>(r.CCT));
    spectra_.push_back({c_number(), files::stored_number(ies::round_to(gamma, 4)), r.info, r.wavelengths, r.values});
    // Planes from C 180 up are drawn at negative gamma, so C 0 and C 180 form one continuous
    // curve. The height is the intensity E * R * R: 100 lx at 5 m gives 2500 cd.
    if (h_.plot_point) h_.plot_point(plane_.c >= 180 ? -gamma : gamma, std::round(r.E * R_ * R_));
}

void dmx_measurement::on_reading(const dmx_reading& r) {
    const double s = st_.zmiana_stanu;
    if (s == 0.1) {
        E_ref_ = r.E;
        if (!(E_ref_ > 0)) {
            // A dark head (a dimmer left at 0) would give a file of zeros.
            status("The reading at the start position is not above 0: the head is dark or points away.", "orange");
            info("The reading at the start position is not above 0: the head is dark or points away.", 2);
            do_stop_dmx();
            return;
        }
        if (st_.check_stability && st_.average_source == "From Stability") {
            stab_times_.clear();
            stab_spectra_.clear();
            say("0. Start spectrometer measurement stability verification.",
                "Start spectrometer measurement stability verification.");
            st_.zmiana_stanu = 200.0;
        } else {
            // A custom count of 0 or less becomes 1. The stability source with its check switched
            // off also ends here and gives 1.
            average_ = st_.average_source == "From Custom" ? std::max(1, st_.average_custom) : 1;
            st_.zmiana_stanu = 1.5;
        }
    } else if (s == 2.1) {
        plane_max_ = r.E;
        // Hands over the spectra gathered so far before this plane adds its first.
        flush_spectra();
        colour_ = std::string(dmx_rules::line_colour(plane_.c, colour_));
        if (h_.new_line)
            h_.new_line(plane_.c < 180 ? "C " + ies::dmx_c_text(plane_.c, plane_index_) + "-" +
                                             ies::dmx_c_text(plane_.c + 180, plane_index_)
                                       : "",
                        colour_);
        record_point(0.0, 0.0, r, true);
        st_.zmiana_stanu = 3;
    } else if (s == 3.1) {
        // The maximum is updated before the out-of-spot test, so the reading is never compared
        // with a maximum below itself.
        plane_max_ = std::max(plane_max_, r.E);
        record_point(pending_gamma_, pending_A_, r, false);
        if (h_.message)
            h_.message("11. C " + ies::dmx_c_text(plane_.c, plane_index_) + "/ y " + fixed_text(pending_gamma_, 3) +
                       "/// Value: " + ies::real_text(r.E) + " lx");
        if (!st_.measure_out_spot && dmx_rules::out_of_spot(r.E, plane_max_)) {
            dmx_reading zero;
            zero.E = 0;
            // Once outside the spot, the remaining gammas are filled with zeros instead of being
            // measured, which keeps the plane as long as the list. With five gammas and the exit
            // at index 2, indexes 3 and 4 are filled and gi_ becomes 4, so next_point ends the
            // plane. Filled points get no spectrum.
            for (std::size_t k = gi_ + 1; k < gammas_.size(); ++k) {
                plane_.gamma.push_back(gammas_[k]);
                plane_.A.push_back(0);
                plane_.E2.push_back(0);
                plane_.E1.push_back(0);
                plane_.X.push_back(0);
                plane_.E.push_back(0);
                plane_.Z.push_back(0);
                plane_.CCT.push_back(0);
                if (h_.plot_point) h_.plot_point(plane_.c >= 180 ? -gammas_[k] : gammas_[k], 0);
            }
            gi_ = gammas_.size() - 1;
        }
        st_.zmiana_stanu = 3;
    }
}

void dmx_measurement::next_point() {
    // Written as gi_ + 1 because index 0 was already measured by state 2.1; it also ends the plane
    // at once when the list is empty.
    if (gi_ + 1 >= gammas_.size()) {
        st_.zmiana_stanu = 4;
        return;
    }
    const double prev = gammas_[gi_];
    ++gi_;
    const double gamma = gammas_[gi_];
    const dmx_rules::head_angles a = dmx_rules::c_gamma_to_head(plane_.c, gamma);
    const auto pan = dmx_rules::axis_value(start_pan_, a.pan, units_pan_);
    const auto tilt = dmx_rules::axis_value(start_tilt_, a.tilt, units_tilt_);
    // gi_ has already advanced and the state stays 3, so the next tick tries the following gamma.
    // The skipped one leaves no entry, and the plane may be shorter than the list; finish reports
    // the planes padded for this.
    if (!pan || !tilt || !head_.move(*pan, *tilt)) return;  // outside the DMX range: skipped
    if (h_.refresh_entries) h_.refresh_entries();
    // Kept until the reading arrives, because on_reading gets the measured values without the
    // angles they belong to.
    pending_gamma_ = gamma;
    pending_A_ = a.tilt;
    read_after_settle(dmx_rules::point_settle(gamma - prev, settle_), 3.1);
}

// Turns the plane into one group per channel, adds its rows to the colour log and appends five
// lines to the text file: C, gamma, head tilt, and the illuminance in its two roundings.
void dmx_measurement::end_plane() {
    plane_group gi, gx, gy, gz;
    const std::size_t n = plane_.gamma.size();
    for (std::size_t k = 0; k < n; ++k) {
        for (plane_group* g : {&gi, &gx, &gy, &gz}) {
            g->c.push_back(plane_.c);
            g->gamma.push_back(plane_.gamma[k]);
        }
        // Calculated from the unrounded illuminance: 12.34 lx at 5 m gives 308.5 cd, while the
        // rounded 12.3 would give 307.5.
        gi.value.push_back(ies::round_to(plane_.E[k] * R_ * R_, 1));
        gi.illuminance.push_back(ies::round_to(plane_.E[k], 1));
        gx.value.push_back(ies::round_to(plane_.X[k], 3));
        gy.value.push_back(ies::round_to(plane_.E[k], 3));
        gz.value.push_back(ies::round_to(plane_.Z[k], 3));
    }
    gx.illuminance = gx.value;
    gy.illuminance = gy.value;
    gz.illuminance = gz.value;
    ai_.push_back(std::move(gi));
    ax_.push_back(std::move(gx));
    ay_.push_back(std::move(gy));
    az_.push_back(std::move(gz));

    colour_log_.push_back({"Plaszczyzna C" + ies::dmx_c_text(plane_.c, plane_index_)});
    colour_log_.push_back({"Katy y"});
    colour_log_.push_back(blank_prefixed(plane_.gamma, 4));
    colour_log_.push_back(blank_prefixed(plane_.X, 3));
    colour_log_.push_back(blank_prefixed(plane_.E, 3));
    colour_log_.push_back(blank_prefixed(plane_.Z, 3));
    colour_log_.push_back(blank_prefixed(plane_.CCT, 0));

    std::vector<double> cs(n, plane_.c);
    const std::string text = exp_line(cs) + "\n" + exp_line(plane_.gamma) + "\n" + exp_line(plane_.A) + "\n" +
                             exp_line(plane_.E2) + "\n" + exp_line(plane_.E1) + "\n";
    const std::filesystem::path txt = folder_ / (name_start() + ".txt");
    // Append mode adds each plane to those before it, so finished planes survive a stop. Binary
    // mode keeps the line ends as plain newlines on Windows.
    std::ofstream out(txt, std::ios::binary | std::ios::app);
    out << text;
    // Closed before the test, since a buffered write may fail only when it is flushed.
    out.close();
    if (!out) fail_file(txt.filename().string(), "write failed");
    st_.zmiana_stanu = 5;
}

void dmx_measurement::next_plane_or_end() {
    head_.move(start_pan_, start_tilt_);
    // The pause holds back whichever state is set below, so the head has time to return before the
    // next plane or the export begins.
    pause(2);
    const auto next = dmx_rules::next_plane(plane_.c, c_step_);
    if (!next) {
        st_.zmiana_stanu = state_end;
        return;
    }
    flush_spectra();
    plane_.c = *next;
    // Moves together with the C angle, because the plane's text and its stored number depend on
    // both.
    ++plane_index_;
    say("11. START MEASUREMENTS FOR C " + ies::dmx_c_text(plane_.c, plane_index_),
        "START MEASUREMENTS FOR C " + ies::dmx_c_text(plane_.c, plane_index_));
    reader_.auto_time(auto_time_limit_us);
    st_.zmiana_stanu = 2;
}

// Writes the result files in one tick. Each is tried on its own and joins files_ once it is
// written, so that list holds what really exists.
void dmx_measurement::finish() {
    running_ = false;
    st_.zmiana_stanu = 0;
    flush_spectra();
    if (h_.start_button) h_.start_button("grey");
    if (h_.lock_controls) h_.lock_controls(false);
    if (h_.refresh_entries) h_.refresh_entries();
    say("11. END MEASUREMENTS", "");
    say("11. To complete the results.", "");
    say("11. Generate and save the results to an IES file.", "");
    info("END MEASUREMENTS", 1);
    info(" Moving Head: " + head_.fixture_name(), 1);
    for (const auto& [name, value] : head_.slot_rows()) info(name + " ---- " + std::to_string(value), 1);

    // Without a wall-clock hook the end time repeats the start time.
    const dmx_wall_time ended = o_.wall_time ? o_.wall_time() : started_;
    dmx_results r = analyse_dmx_lists(ai_, ax_, ay_, az_);
    for (double c : r.padded_c)
        info("Plane C" + ies::real_text(c) + " was padded with zeros to the gamma list", 2);
    const std::string base = name_start();

    if (auto t = ies::build_ies_short_dmx(st_.tryb_pomiaru, st_.tryb_kalibracji, r.intensity); !t) {
        fail_file(base + ".ies", t.err().what());
    } else if (auto w = write_file_atomic(folder_ / (base + ".ies"), *t); !w) {
        fail_file(base + ".ies", w.err().what());
    } else {
        files_.push_back(folder_ / (base + ".ies"));
    }

    ies::dmx_header head{st_.tryb_pomiaru, st_.tryb_kalibracji, ymd(started_), hms(started_), head_.fixture_name(), R_};
    const auto i_path = folder_ / (base + "__I.ies"), ixyz_path = folder_ / (base + "__IXYZ.ies");
    // Writes the intensity file and the XYZ file with separate outcomes, so either can fail alone.
    // The LDT is made from the intensity file and is therefore tried only after that one
    // succeeded.
    const auto w = ies::generate_ies_IESNA_2002_dmx(i_path, ixyz_path, ies::dmx_header_rows(head), r);
    if (!w.standard) fail_file(i_path.filename().string(), w.standard.err().what());
    else {
        files_.push_back(i_path);
        if (auto l = photometry::write_ldt_beside(i_path); !l) fail_file(base + "__I.ldt", l.err().what());
        else files_.push_back(*l);
    }
    if (!w.colour) fail_file(ixyz_path.filename().string(), w.colour.err().what());
    else files_.push_back(ixyz_path);

    const ies::dmx_flux_texts ft = ies::flux_texts(r);
    for (const std::string& line : ft.log) info(line, 3);
    if (h_.flux_labels) h_.flux_labels(ft.flux_label, ft.beam_label, ft.field_label);

    std::vector<ies::csv_row> csv;
    const bool by_hand = st_.custom_picked_by_hand;
    csv.push_back({"TRYB POMIARU", st_.tryb_pomiaru});
    csv.push_back({"Czas oboetu o 0.1 st", ies::real_text(by_hand ? 0.5 : settle_)});
    csv.push_back({"Data pomiaru", ymd(started_)});
    csv.push_back({"Godzina rozpoczecia", hms(started_)});
    csv.push_back({"Godzina zakonczenia", hms(ended)});
    csv.push_back({"", "", "", ""});
    csv.insert(csv.end(), st_.csv_kal_szybkosci.begin(), st_.csv_kal_szybkosci.end());
    csv.insert(csv.end(), st_.csv_kalibracja.begin(), st_.csv_kalibracja.end());
    csv.push_back({"Nazwa glowy", head_.fixture_name()});
    csv.push_back({"MODE numer: ", head_.mode_name()});
    csv.push_back({"", "", ""});
    for (const auto& [name, value] : head_.slot_rows()) csv.push_back({name, std::to_string(value)});
    csv.insert(csv.end(), meas_log_.begin(), meas_log_.end());
    // No line break reaches a CSV field.
    const auto one_line = [](std::vector<ies::csv_row>& rows) {
        for (auto& row : rows)
            for (auto& f : row)
                for (char& ch : f)
                    if (ch == '\r' || ch == '\n') ch = ' ';
        return ies::encode_csv(rows);
    };
    const std::string csv_text = one_line(csv) + ies::dmx_result_csv(r) + one_line(colour_log_);
    const auto csv_path = folder_ / (base + ".csv");
    if (auto s = write_file_atomic(csv_path, csv_text); !s) fail_file(csv_path.filename().string(), s.err().what());
    else files_.push_back(csv_path);

    if (std::filesystem::exists(folder_ / (base + ".txt"))) files_.push_back(folder_ / (base + ".txt"));
    if (writer_) {
        // Waits before asking for failures, so that errors of spectra still being written are
        // reported too.
        writer_->wait_idle(60);
        for (const std::string& f : writer_->failures()) fail_file("a spectrum file", f);
    }
    // The results are moved out here, after the last file and text built from r.
    results_ = std::move(r);
    if (w.colour && h_.open_viewer) h_.open_viewer(ixyz_path);
}

}  // namespace station
