/*
 * Calibrates a moving head against a light reading: it finds the centre of the spot, optionally
 * the shortest usable settle time, then how many DMX units make one degree of pan and tilt, and
 * finally the centre from the spot's edges. Control is a state machine on st_.zmiana_stanu, driven
 * by step(): run_state() moves the head and asks for a reading, wait_ holds the run until it is
 * there, and on_reading() evaluates it and picks the next state. Angles are in degrees from
 * start_poziom_ and start_pion_, which are taken anew whenever a better centre is known.
 */
#include "sequences/dmx_calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/file_io.h"
#include "photometry/dmx_analysis.h"
#include "photometry/ies_text.h"

namespace station {

namespace {

// Scientific notation with 18 digits after the point, so 0.5 becomes 5.000000000000000000e-01.
// to_chars adds no terminating zero, hence the string is built from the end pointer; the longest
// result is far below 64 characters.
std::string exp18(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 18);
    return std::string(buf, r.ptr);
}

// Fractions of E_ref_ whose edges the tilt sweeps look for. The index is shared with m_, p_, r_
// and f_, and index 2, the 25 % edge, is the one that ends a sweep.
constexpr std::array<double, 3> scale_levels{0.75, 0.50, 0.25};
// Runs parallel to dmx_rules::spot_levels and found_, so the order of the three must stay the
// same.
constexpr const char* level_names[] = {"75%", "50%", "25%", "10%", "1%"};

}  // namespace

// A null clock is replaced by the default one, so the timing code can use clock_ without a check.
dmx_calibration::dmx_calibration(dmx_shared_state& state, dmx_head_port& head, dmx_reader_port& reader,
                                 dmx_panel_hooks hooks, std::shared_ptr<station::clock> clock,
                                 dmx_calibration_options o)
    : st_(state), head_(head), reader_(reader), h_(std::move(hooks)),
      clock_(clock ? std::move(clock) : default_clock_ptr()), o_(std::move(o)) {}

dmx_calibration::~dmx_calibration() { wait_.reset(); }

std::string dmx_calibration::num(double v, int decimals) const { return ies::rounded_text(v, decimals); }

void dmx_calibration::info(const std::string& s, int style) {
    if (h_.info) h_.info(s, style);
}
void dmx_calibration::status(const std::string& s, const std::string& colour) {
    if (h_.status) h_.status(s, colour);
}
// The numbered text goes to the message list, the plain one to the information line and the
// status. An empty plain text keeps a detail out of those two.
void dmx_calibration::say(const std::string& numbered, const std::string& plain) {
    if (h_.message) h_.message(numbered);
    if (!plain.empty()) {
        info(plain, 1);
        status(plain, "white");
    }
}
void dmx_calibration::log(std::vector<std::string> row) { st_.csv_kalibracja.push_back(std::move(row)); }

// An unknown text returns false and leaves both the chosen mode and the shared code as they were.
bool dmx_calibration::ustawienia_kalibracji_dmx(const std::string& text) {
    const auto m = dmx_rules::calibration_mode_of(text);
    if (!m) return false;
    mode_ = *m;
    st_.tryb_kalibracji = std::string(m->code);
    return true;
}

// Shared end of a finished, stopped or aborted run. Dropping the wait discards a pending pause or
// reading, and state 0 is where the next run begins. It does not move the head; callers that want
// it back at the start position do that themselves.
void dmx_calibration::end_controls() {
    running_ = false;
    st_.zmiana_stanu = 0;
    wait_.reset();
    if (h_.start_button) h_.start_button("grey");
    if (h_.lock_controls) h_.lock_controls(false);
}

// Works as a toggle: a press during a run stops it, otherwise the preconditions are checked one
// after another and the first that fails is reported.
void dmx_calibration::do_kalibracja_dmx() {
    if (!reader_.connected() || !head_.connected()) {
        if (h_.information_window) h_.information_window("Spectrometer or USB-DMX converter not conncted!");
    } else if (running_) {
        do_stop_dmx();
    } else if (!head_.has_pan_tilt()) {
        // Moves of a mode without the axes would land on other channels.
        if (h_.information_window) h_.information_window("The chosen DMX mode has no pan or no tilt channel.");
        status("The chosen DMX mode has no pan or no tilt channel.", "orange");
    } else {
        reader_.reconnect();
        const double R = dmx_rules::finite_number(st_.R_text).value_or(0);
        // Written as a negation so that zero, a negative number and NaN are all refused; text
        // without a usable number counts as 0.
        if (!(R > 0)) {
            if (h_.message) h_.message("SET MEASUREMENTS DISTANCE");
            if (h_.information_window) h_.information_window("SET MEASUREMENTS DISTANCE!");
        } else if (dmx_rules::is_unchosen(mode_)) {
            if (h_.information_window) h_.information_window("CHOOSE CALIBRATION MODE!");
            if (h_.message) h_.message("CHOOSE CALIBRATION MODE!");
        } else {
            R_ = R;
            // The tables are rebuilt only here, so the rows of the previous run stay available
            // until a new one really starts.
            st_.csv_kalibracja = {{"Odległość pomiarowa"}, {ies::real_text(R), "m"}};
            st_.csv_kal_szybkosci.clear();
            running_ = true;
            aborted_.clear();
            stored_ = false;
            st_.zmiana_stanu = 0;
            wait_.reset();
            second_pass_ = false;
            if (h_.start_button) h_.start_button("green");
            if (h_.lock_controls) h_.lock_controls(true);
            say("START THE CALIBRATION", "START THE CALIBRATION");
            say("CALIBRATION MODE : " + std::string(mode_.code), "CALIBRATION MODE : " + std::string(mode_.code));
            if (h_.show_view) h_.show_view();
            if (h_.clear_plots) h_.clear_plots();
        }
    }
    // Runs the first state at once instead of waiting for the next tick. After a refusal or a stop
    // running_ is false and the call does nothing.
    step();
}

void dmx_calibration::do_stop_dmx() {
    if (h_.message) {
        h_.message("ZATRZYMANIE/ZAKOŃCZNIE POMIARU/KALIBRACJI");
        h_.message("Powrót do pozycji startu");
    }
    end_controls();
    // The start position follows the run, because start_from_frame() replaces it at each new
    // centre. The head therefore returns to the last centre found, which may differ from where the
    // run began.
    const auto [p, t] = head_.start_position();
    head_.move(p, t);
}

// Keeps the reason in aborted_ until the next start, sends the head back and ends the run. Callers
// return straight after it, so that nothing overwrites state 0 or asks for another reading.
void dmx_calibration::abort(const std::string& why) {
    aborted_ = why;
    status(why, "orange");
    info(why, 2);
    const auto [p, t] = head_.start_position();
    head_.move(p, t);
    end_controls();
}

// Only delays the machine. The caller sets the following state itself, unlike the reading calls,
// which carry it in their next argument.
void dmx_calibration::pause(double seconds) { wait_.pause(clock_->now(), seconds); }

// State 19.111 waits 1 s before asking again.
void dmx_calibration::read_now(double next) {
    wait_.read_now(clock_->now(), next, average_, next == 19.111 ? 1.0 : 0.0);
}

// Meant to follow a move. The count of DMX frames sent so far is handed over here and step()
// passes the current count on each tick, so the wait has both to compare before it starts the
// settle time.
void dmx_calibration::settle_then_read(double seconds, double next) {
    wait_.settle_then_read(head_.frames_sent(), seconds, next, next == 19.111 ? 1.0 : 0.0);
}

void dmx_calibration::step() {
    if (!running_) return;
    const bool head_ok = head_.connected(), spec_ok = reader_.connected();
    // A lost device does not end the run: the state and the collected samples stay, and the work
    // goes on once both are connected again. If both are gone, the converter is the one reported.
    if (!head_ok || !spec_ok) {
        status(!head_ok ? "Error comunication with USB-DMX converter.Waiting for reconnect."
                        : "Error comunication with spectrometer.Waiting  for reconnect.",
               "red");
        wait_.lost();
        return;
    }
    wait_.found();
    auto w = wait_.step(clock_->now(), head_.frames_sent(), average_);
    if (w.reading) {
        // Must come before on_reading(), which chooses its branch by this state.
        st_.zmiana_stanu = w.next;
        on_reading(w.reading->E);
    }
    if (w.busy) return;
    run_state();
}

// Rounds to a whole DMX unit and refuses anything outside 16 bits; the negated test also catches
// NaN, which must not reach the cast. The tilt of the current frame is sent along unchanged. With
// a start of 32768 and 121.363 units per degree, -90 degrees gives 21845.33 and thus 21845.
bool dmx_calibration::move_pan(double position) {
    const double v = std::round(position);
    if (!(v >= 0 && v <= 65535)) return false;
    return head_.move(static_cast<std::uint16_t>(v), head_.frame_tilt());
}
bool dmx_calibration::move_tilt(double position) {
    const double v = std::round(position);
    if (!(v >= 0 && v <= 65535)) return false;
    return head_.move(head_.frame_pan(), static_cast<std::uint16_t>(v));
}
bool dmx_calibration::move_both(double pan, double tilt) {
    const double p = std::round(pan), t = std::round(tilt);
    if (!(p >= 0 && p <= 65535 && t >= 0 && t <= 65535)) return false;
    return head_.move(static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(t));
}

// Makes the present position the new zero for the angles that follow, and the place a stop or an
// abort returns to. Samples taken before it refer to the old zero, so sweeps clear them as well.
void dmx_calibration::start_from_frame() {
    start_poziom_ = head_.frame_pan();
    start_pion_ = head_.frame_tilt();
    head_.set_start_position(head_.frame_pan(), head_.frame_tilt());
}

// The first of equal maxima wins: (0, 100), (1, 120), (2, 120) gives 1. With no sample above -1
// the angle keeps its old value, which is why the callers rule out an empty list first.
void dmx_calibration::best_of(const std::vector<sample>& s, double& angle) const {
    double e = -1;
    for (const sample& x : s)
        if (x.E > e) {
            e = x.E;
            angle = x.a;
        }
}

// Writes the rows that precede the measured pan value. The last one is a caption whose value is
// added by reading state 11.511, so nothing else may be logged in between. For a profile range of
// 540 degrees the 360-degree row is 66.6667 % and the 1-degree row 0.1852 %.
void dmx_calibration::pan_scale_head() {
    log({"Oświetlenie początkowe"});
    log({num(E_ref_, 1), "lx"});
    log({"Kierunek początkowy"});
    log({"PAN"});
    log({"Kierunek użytkownika"});
    log({num(start_poziom_ / 65536 * 100, 4), "%"});
    log({"PAN_360"});
    log({"Zakres 360 stopni"});
    log({num(360 / head_.profile_pan_range() * 100, 4), "%"});
    log({"PAN_1deg"});
    log({"Zakres 1 stopnia"});
    log({num(1 / head_.profile_pan_range() * 100, 4), "%"});
    log({""});
    log({"PAN_360_WERYFIKACJA"});
    log({"% wartości początkowej"});
    log({"20", "%"});
    log({"Wartość PAN w % przy 20 %"});
}

// Runs at most one branch per call; s is a copy, so a newly set state takes effect on the next
// call. States are doubles compared for equality, which holds because each is assigned from the
// same literal it is tested against; a state computed by arithmetic might not match. The states of
// pending readings have no branch here and belong to on_reading().
void dmx_calibration::run_state() {
    const double s = st_.zmiana_stanu;
    if (s == 0) {
        if (h_.clear_plots) h_.clear_plots();
        if (st_.check_stability && st_.average_source == "From Stability") {
            say("0. Start spectrometer measurement stability verification.",
                "Start spectrometer measurement stability verification.");
            stab_times_.clear();
            stab_spectra_.clear();
            st_.zmiana_stanu = 1;
        } else {
            // A custom count below 1 is raised to 1. "From Stability" without the stability check
            // also ends up at 1.
            average_ = st_.average_source == "From Custom" ? std::max(1, st_.average_custom) : 1;
            st_.zmiana_stanu = 10;
        }
    } else if (s == 1) {
        // One automatic integration time per tick, ten in all; the next state uses the shortest of
        // them.
        stab_times_.push_back(reader_.stability_auto_time());
        if (stab_times_.size() >= 10) st_.zmiana_stanu = 2;
    } else if (s == 2) {
        // The spectrum read right after the time change is thrown away, so the 300 counted ones
        // begin after it.
        reader_.set_integration_time(*std::min_element(stab_times_.begin(), stab_times_.end()));
        (void)reader_.stability_spectrum();
        st_.zmiana_stanu = 3;
    } else if (s == 3) {
        stab_spectra_.push_back(reader_.stability_spectrum());
        if (h_.message) h_.message("0. Measurement " + std::to_string(stab_spectra_.size()) + " of 300.");
        if (stab_spectra_.size() >= 300) st_.zmiana_stanu = 4;
    } else if (s == 4) {
        std::vector<double> ys;
        // For each candidate count n the first n spectra are averaged and reduced to one Y value.
        // Two spectra {10, 20} and {14, 24} give {12, 22} for n = 2. A count must not exceed the
        // 300 spectra collected, because the index is not checked.
        for (int n : dmx_rules::stability_counts) {
            std::vector<double> mean;
            for (int k = 0; k < n; ++k) {
                const auto& sp = stab_spectra_[static_cast<std::size_t>(k)];
                // Spectra of unequal length are allowed; the mean grows to the longest and missing
                // values count as 0.
                if (mean.size() < sp.size()) mean.resize(sp.size(), 0.0);
                for (std::size_t i = 0; i < sp.size(); ++i) mean[i] += sp[i] / n;
            }
            ys.push_back(reader_.y_of(mean));
        }
        average_ = dmx_rules::stability_count(ys, 50);
        stab_spectra_.clear();
        say("0. Spectrometer measurement verification - end.", "Spectrometer measurement verification - end.");
        say("0. Measurement averaging of " + std::to_string(average_) + " .", "");
        st_.zmiana_stanu = 10;
    } else if (s == 10) {
        start_from_frame();
        const double pr = head_.profile_pan_range(), tr = head_.profile_tilt_range();
        // Both ranges are divisors just below, so zero, negative, NaN and infinite values end the
        // run here.
        if (!(pr > 1) || !(tr > 1) || !std::isfinite(pr) || !std::isfinite(tr)) {
            do_stop_dmx();
            return;
        }
        // DMX units per degree from the profile: a range of 540 degrees gives 65536 / 540 =
        // 121.36. The nowy_ values start out equal and are replaced only by the measured scales,
        // so the "center" mode, which skips those states, works with the profile's scale.
        step_poziom_ = nowy_step_poziom_ = 65536 / pr;
        step_pion_ = nowy_step_pion_ = 65536 / tr;
        if (mode_.code == "center") {
            say("9. START CENTRE SPOT ESTIMATION", "START CENTRE SPOT ESTIMATION");
        } else {
            say("1. Searching for the center of a spot in the horizontal direction in the range 0 -360 degree with a step of 1 degree.",
                "Searching for the center of a spot in the horizontal direction in the range 0 -360 degree with a step of 1 degree.");
            if (h_.flux_labels)
                h_.flux_labels("ᐅ   Luminous flux [lm]: in progress ", "ᐅ   BEAM [lm]:  in progress ",
                               "ᐅ   FILED [lm]: in progress ");
        }
        settle_then_read(1.0, 10.001);
    } else if (s == 10.11) {
        say("3. Looking for the spot center in the horizontal direction with a step of 1 degree.",
            "Looking for the spot center in the horizontal direction with a step of 1 degree.");
        // The old samples go before the reference reading, which then becomes the first sample, at
        // angle 0.
        samples_.clear();
        read_now(10.111);
    } else if (s == 10.02 || s == 10.03) {
        // Both coarse sweeps share this branch: 10.02 goes down from the start in whole degrees,
        // then 10.03 goes up from it again. Their samples land in one list, so the best angle is
        // chosen over both sides.
        const bool negative = s == 10.02;
        a_ += negative ? -1 : 1;
        // An angle outside the DMX range is skipped without a sample. From a start pan of 3000 at
        // 121.36 units per degree, -24 degrees still gives 87 but -25 would be -34, so the ticks
        // count on to -90 without moving and then change sides.
        if (!move_pan(start_poziom_ + a_ * step_poziom_)) {
            if (std::abs(a_) >= 90) {
                if (negative) {
                    a_ = 0;
                    st_.zmiana_stanu = 10.03;
                } else {
                    st_.zmiana_stanu = 10.032;
                }
            }
            return;  // out of the DMX range: the next angle on the next tick
        }
        settle_then_read(negative ? 0.7 : 0.8, negative ? 10.021 : 10.031);
    } else if (s == 10.032) {
        if (samples_.empty()) {
            abort("No reading in the coarse pan sweeps: the pan range lies outside the DMX range.");
            return;
        }
        best_of(samples_, best_);
        move_pan(start_poziom_ + best_ * step_poziom_);
        say("3. The primary spot center was set in the horizontal direction :" + num(best_, 1) + " deegre",
            "The primary spot center was set in the horizontal direction :" + num(best_, 1) + " deegre");
        say("4. Searching for the spot center in the horizontal in the range of -2 - 2 deegre with a step of 0.2",
            "Searching for the spot center in the horizontal in the range of -2 - 2 deegre with a step of 0.2");
        // The head needs time to arrive before the next state makes this position the new zero and
        // starts the fine sweep.
        pause(2);
        st_.zmiana_stanu = 10.09;
    } else if (s == 10.09) {
        start_from_frame();
        samples_.clear();
        x_ = 0;
        st_.zmiana_stanu = 10.1;
    } else if (s == 10.1 || s == 10.2) {
        const bool pan = s == 10.1;
        // The counts include both ends: -2 + 20 * 0.2 = 2 for pan and -4 + 40 * 0.2 = 4 for tilt.
        const int count = pan ? 21 : 41;
        // x_ is the index of the next point, so reaching the count means that all points have been
        // tried. Readings of this sweep are then complete, as each one is awaited before the state
        // runs again.
        if (x_ >= count) {
            if (samples_.empty()) {
                abort("Every point of the fine sweep lies outside the DMX range.");
                return;
            }
            best_of(samples_, best_);
            if (pan) {
                move_pan(start_poziom_ + best_ * step_poziom_);
                say("4. Set the spot center in horizontal :" + num(best_, 1) + " degree ",
                    "Set the spot center in horizontal :" + num(best_, 1) + " degree ");
                say("5. Searching for the spot center in the vertical in the range of -4 - 4 deegre with a step of 0.2",
                    "Searching for the spot center in the vertical in the range of -4 - 4 deegre with a step of 0.2");
                pause(2);
                st_.zmiana_stanu = 10.19;
            } else {
                move_tilt(start_pion_ + best_ * step_pion_);
                pause(1);
                st_.zmiana_stanu = 10.29;
            }
            return;
        }
        a_ = dmx_rules::counter_sweep(pan ? -2.0 : -4.0, 0.2, count)[static_cast<std::size_t>(x_)];
        // Advanced before the move, so a point outside the DMX range is passed over on the next
        // tick and not tried forever.
        ++x_;
        const bool ok = pan ? move_pan(start_poziom_ + a_ * step_poziom_) : move_tilt(start_pion_ + a_ * step_pion_);
        if (ok) settle_then_read(1.0, pan ? 10.1111 : 10.2111);
    } else if (s == 10.19) {
        // The pan centre is fixed first and becomes part of the zero position, so the vertical
        // sweep runs through the already centred spot.
        start_from_frame();
        samples_.clear();
        x_ = 0;
        st_.zmiana_stanu = 10.2;
    } else if (s == 10.29) {
        // From here on pan and tilt angles count from the fine centre, and the speed test and both
        // scales build on it.
        start_from_frame();
        say("5. The vertical spot center was set for the angle:" + num(best_, 1) + " degree.",
            "The vertical spot center was set for the angle:" + num(best_, 1) + " degree.");
        if (mode_.speed) {
            say("6. MEASUREMENT SPEED CALIBRATION", "MEASUREMENT SPEED CALIBRATION");
            say("6. ANALYSIS OF THE BEAM DIVERGENCE in the C0 plane with a step of 0.1 st for the gamma angle.", "");
        }
        read_now(10.2222);
    } else if (s == 10.3) {
        a_ += 0.5;
        // Half-degree steps in positive pan. An angle that cannot be reached is skipped; the sweep
        // ends here at 90 degrees, or earlier in on_reading() when the light has stayed low.
        if (a_ > 90 || !move_pan(start_poziom_ + a_ * step_poziom_)) {
            if (a_ >= 90) st_.zmiana_stanu = 10.39;
            return;
        }
        settle_then_read(0.8, 10.3111);
    } else if (s == 10.39) {
        // The speed passes start from the centre, so the head is sent back and given 4 s for the
        // way.
        const auto [p, t] = head_.start_position();
        head_.move(p, t);
        reader_.reconnect();
        pause(4);
        st_.zmiana_stanu = 10.4;
    } else if (s == 10.4) {
        std::vector<double> es;
        for (const sample& x : samples_) es.push_back(x.E);
        // Index of the sample closest to 10 % of the reference. Samples are half a degree apart
        // and begin at 0, so with no angle skipped index 12 stands for 6 degrees.
        const std::size_t i10 = dmx_rules::nearest_index(es, 0.1 * E_ref_);
        const std::size_t i01 = dmx_rules::nearest_index(es, 0.01 * E_ref_);
        const double a01 = samples_.empty() ? 0 : samples_[i01].a;
        if (h_.message) {
            h_.message("6. Number of angles to 10% Emax: " + std::to_string(i10));
            h_.message("6. Number of angles to 1% Emax: " + std::to_string(i01));
            h_.message("6. Number of measurements for speed calibration: " + std::to_string(i10));
        }
        // The first pass runs with the longest settle time, 1 s, and serves as the baseline for
        // the shorter ones.
        st_.step_t = 1;
        const auto step = dmx_rules::speed_test_step(i10);
        if (!step) {
            // The spot falls below 10 % within the first sample: no test angles can be made.
            info("The spot is too narrow for a speed calibration; the settle time stays 1 s.", 2);
            st_.csv_kal_szybkosci = {{""}, {"Wyznaczony czasowy krok pomiaru"}, {"t", "  " + num(1, 4) + " s"}, {""}};
            read_now(10.7111);
            return;
        }
        // The same angles are used for every pass, which is what makes the passes comparable
        // reading by reading.
        test_angles_ = dmx_rules::speed_test_angles(*step, a01);
        std::vector<std::string> row{"Czas t"};
        for (double a : test_angles_) row.push_back(" " + num(a, 3));
        st_.csv_kal_szybkosci = {{""}, {"KALIBRACJA SZYBKOSCI POMIARU"}, row};
        pass_steps_.clear();
        pass_means_.clear();
        pass_diffs_.clear();
        pass_ms_.clear();
        pass_rows_.clear();
        k_ = 0;
        pass_readings_.clear();
        st_.zmiana_stanu = 10.5;
    } else if (s == 10.5) {
        // All test angles are done. The time per point runs from just before the first move to the
        // request of the last reading: 24 s over 20 angles gives 1200 ms.
        if (k_ >= test_angles_.size()) {
            const double per_point = (last_request_ - pass_start_) / static_cast<double>(test_angles_.size()) * 1000;
            pass_ms_.push_back(ies::round_to(per_point, 3));
            pass_steps_.push_back(st_.step_t);
            pass_rows_.push_back(pass_readings_);
            const auto [p, t] = head_.start_position();
            head_.move(p, t);
            // The 1 s pass goes straight on to the 0.5 s pass and does not visit state 10.6.
            // pass_steps_, pass_ms_ and pass_rows_ therefore begin with the baseline, while
            // pass_means_ and pass_diffs_ begin with the 0.5 s pass.
            if (st_.step_t == 1) {
                baseline_ = pass_readings_;
                // Readings up to and including the one nearest 10 % of the first are compared
                // later; the dimmer tail is left out of the means.
                i10b_ = baseline_.empty() ? 0 : dmx_rules::nearest_index(baseline_, 0.1 * baseline_[0]);
                baseline_mean_ = dmx_rules::mean_of_first(baseline_, i10b_ + 1);
                if (h_.message) h_.message("6. Mean for basic measurement : " + num(baseline_mean_, 2) + " lx");
                std::vector<std::string> row{" 1"};
                for (double e : baseline_) row.push_back(" " + num(e, 3));
                st_.csv_kal_szybkosci.push_back(row);
                st_.step_t = 0.5;
                pause(4);
                k_ = 0;
                pass_readings_.clear();
            } else {
                st_.zmiana_stanu = 10.6;
            }
            return;
        }
        // Taken once per pass, before its first move, so the travel to the first angle counts
        // towards the pass time.
        if (k_ == 0) {
            pass_start_ = clock_->now();
            if (h_.message) h_.message("6. START MEASUREMETS FOR TIME STEP : " + ies::real_text(st_.step_t) + " s");
        }
        a_ = test_angles_[k_];
        ++k_;
        // Skipping the angle is no choice here: the readings would shift against test_angles_ and
        // against the baseline.
        if (!move_pan(start_poziom_ + a_ * step_poziom_)) {
            abort("A test angle of the speed calibration lies outside the DMX range.");
            return;
        }
        settle_then_read(st_.step_t, 10.5111);
    } else if (s == 10.6) {
        const double mean = dmx_rules::mean_of_first(pass_readings_, i10b_ + 1);
        // Deviation from the baseline in percent: means of 200 and 190 give 5. A baseline of 0
        // gives 0, which avoids the division.
        const double d = baseline_mean_ != 0 ? std::abs(baseline_mean_ - mean) / baseline_mean_ * 100 : 0;
        pass_means_.push_back(mean);
        pass_diffs_.push_back(d);
        std::vector<std::string> row{ies::real_text(st_.step_t)};
        for (double e : pass_readings_) row.push_back(" " + num(e, 3));
        st_.csv_kal_szybkosci.push_back(row);
        if (h_.message)
            h_.message("6.STEP TIME: " + ies::real_text(st_.step_t) + " s /// Mean for tested measurement : " +
                       num(mean, 2) + " lx + Difference  " + num(d, 1) + " %");
        // Halving from 0.5 gives 0.25, 0.125 and 0.0625, and the last is below 0.07. That makes
        // four tested passes, the size of D and M in state 10.7.
        if (st_.step_t < 0.07) {
            st_.zmiana_stanu = 10.7;
            return;
        }
        st_.step_t /= 2;
        const auto [p, t] = head_.start_position();
        head_.move(p, t);
        pause(4);
        reader_.reconnect();
        k_ = 0;
        pass_readings_.clear();
        st_.zmiana_stanu = 10.5;
    } else if (s == 10.7) {
        std::array<double, 4> D{}, M{};
        std::vector<std::vector<double>> diffs;
        // Row i + 1 belongs to difference i, because pass_rows_ also holds the baseline at index
        // 0. D is the deviation of the mean, M the largest deviation at a single angle, and
        // together they decide the settle time.
        for (std::size_t i = 0; i < 4 && i + 1 < pass_rows_.size(); ++i) {
            diffs.push_back(dmx_rules::speed_differences(baseline_, pass_rows_[i + 1], i10b_ + 1));
            D[i] = i < pass_diffs_.size() ? pass_diffs_[i] : 100;
            M[i] = diffs.back().empty() ? 0 : *std::max_element(diffs.back().begin(), diffs.back().end());
            if (h_.message)
                h_.message("6. TIME STEP: " + ies::real_text(std::pow(0.5, i + 1)) + " s /// Difference : " +
                           num(D[i], 1) + " % + Max angle difference:  " + num(M[i], 3) + " %");
        }
        st_.step_t = dmx_rules::choose_speed_step(D, M);
        auto& log_s = st_.csv_kal_szybkosci;
        log_s.push_back({""});
        log_s.push_back({"CZASY POMIAROW"});
        log_s.push_back({"kok czasowy [s]", " t [ms]"});
        for (std::size_t i = 0; i < pass_steps_.size(); ++i) log_s.push_back({num(pass_steps_[i], 4), ies::real_text(pass_ms_[i])});
        log_s.push_back({""});
        log_s.push_back({"OKRESLENIE KORKU CZASOWEGO POMIARU"});
        std::vector<std::string> head_row{"Krok t", "Srednia arytm.", "Roznica", "Max. roznica pojedynczego pomiaru"};
        // Columns stop at the 10 % reading, the same span the means were formed over, and the size
        // test guards against a shorter list.
        for (std::size_t k = 0; k <= i10b_ && k < test_angles_.size(); ++k) head_row.push_back(" " + num(test_angles_[k], 3));
        log_s.push_back(head_row);
        std::vector<std::string> base_row{"1", num(baseline_mean_, 2), "0", "0"};
        for (std::size_t k = 0; k <= i10b_ && k < baseline_.size(); ++k) base_row.push_back(" " + num(baseline_[k], 3));
        log_s.push_back(base_row);
        for (std::size_t i = 0; i < diffs.size(); ++i) {
            std::vector<std::string> row{ies::real_text(std::pow(0.5, i + 1)), num(pass_means_[i], 2), num(D[i], 1),
                                         num(M[i], 3)};
            for (double v : diffs[i]) row.push_back(" " + num(v, 3));
            log_s.push_back(row);
        }
        log_s.push_back({"Wyznaczony czasowy krok pomiaru"});
        log_s.push_back({"t", "  " + ies::real_text(st_.step_t) + " s"});
        log_s.push_back({""});
        // The reference is read afresh, now at the centre, before the pan scale begins.
        read_now(10.7111);
    } else if (s == 11) {
        // The previous angle is kept together with E_prev_, so that the crossing of the 20 % level
        // can be placed between two readings.
        a_prev_ = a_;
        --x_;
        // x_ counts half degrees downwards, so the angles are -0.5, -1, -1.5 and so on until the
        // light falls to 20 %.
        a_ = 0.5 * x_;
        if (std::abs(a_) > 90) {
            abort("The 20 % edge of the spot was not found within 90 degrees of pan.");
            return;
        }
        if (move_pan(start_poziom_ + a_ * step_poziom_)) settle_then_read(st_.step_t, 11.111);
    } else if (s == 11.5) {
        read_now(11.511);
    } else if (s == 12) {
        // The 20 % edge becomes the zero of the pan scale; one full turn later the same edge must
        // show up again.
        start_poziom_ = pan20_;
        // Stops short of the full turn by 1.2 times the edge angle, so that the edge is approached
        // from the dark side. An edge at -10 degrees gives 360 - 12 = 348.
        turn_ = 360 - std::abs(1.2 * a20_);
        if (!move_pan(start_poziom_ + turn_ * step_poziom_)) {
            abort("The full turn of the pan scale lies outside the DMX range.");
            return;
        }
        if (h_.message) {
            h_.message("7. Rotated in PAN: 360 - 1.2 angles of 20%. : " + num(turn_, 4));
            h_.message("7. PAN rotation until E = 20% * Emax");
        }
        pause(4);
        x_ = 0;
        // A negative value marks that no reading has been taken since the turn; on_reading() uses
        // it to recognise an edge that was already passed.
        E_prev_ = -1;
        st_.zmiana_stanu = 13;
    } else if (s == 13) {
        ++x_;
        // Limits the search to 179 half-degree steps, 89.5 degrees past the turn.
        if (x_ >= 180) {
            abort("The 20 % edge of the spot was not found again after the full turn.");
            return;
        }
        a_prev_ = a_;
        a_ = turn_ + 0.5 * x_;
        if (!move_pan(start_poziom_ + a_ * step_poziom_)) {
            abort("The full turn of the pan scale lies outside the DMX range.");
            return;
        }
        settle_then_read(st_.step_t, 13.111);
    } else if (s == 13.2) {
        read_now(13.211);
    } else if (s == 14) {
        log({"TILT_180_WERYFIKACJA"});
        log({"% wartości początkowej - PION GÓRA"});
        log({"75", "%", "50", "%", "25", "%"});
        log({"TILT_%", "", "", "TILT_%", "", "", "TILT_%", "", ""});
        const auto [p, t] = head_.start_position();
        head_.move(p, t);
        say("8. Return to start position", "Return to start position");
        say("8. START TILT CALIBRATION", "START TILT CALIBRATION");
        say("8. Estimating the spot center in TILT based on 75%, 50% and 25% Emax points", "");
        // The 3 s cover the way back to the centre, and the reading that follows is the new
        // reference for the tilt edges.
        wait_.pause_then_read(clock_->now(), 3, 14.411);
    } else if (s == 15 || s == 16) {
        const bool up = s == 15;
        a_prev_ = a_;
        x_ += up ? -1 : 1;
        a_ = 0.5 * x_;
        auto& edges = up ? m_ : p_;
        // An edge value of 0 means not found yet. Once the 25 % edge is known, the two brighter
        // ones are no longer of interest and the sweep ends.
        if (std::abs(a_) > 90 || edges[2] != 0) {
            // Sweep over: back to the start tilt.
            move_tilt(start_pion_);
            pause(4);
            E_prev_ = 0;
            a_ = 0;
            x_ = 0;
            st_.zmiana_stanu = up ? 16 : 17;
            return;
        }
        // If the tilt cannot be reached no reading is requested, and the next tick tries the
        // following half degree.
        if (move_tilt(start_pion_ + a_ * step_pion_)) settle_then_read(st_.step_t, up ? 15.511 : 16.611);
    } else if (s == 17) {
        const double c = dmx_rules::centre_of_edges({p_[0], p_[1], p_[2]}, {m_[0], m_[1], m_[2]});
        // Only m_ is cleared: p_ is still needed in state 18.1 to work out the flip angle.
        m_ = {};
        move_tilt(start_pion_ + c * step_pion_);
        pause(3);
        st_.zmiana_stanu = 17.1;
    } else if (s == 17.1) {
        start_from_frame();
        // The first pass gives the centre in the normal position, which is kept as the place to
        // return to. The second gives the tilt of the same spot with the head turned over; state
        // 21 forms the scale from the two.
        if (!second_pass_) {
            user_pan_ = head_.frame_pan();
            user_tilt_ = head_.frame_tilt();
            read_now(17.711);
        } else {
            tilt_360_ = head_.frame_tilt();
            say("8. Setting the spot center.", "Setting the spot center.");
            st_.zmiana_stanu = 21;
        }
    } else if (s == 18) {
        second_pass_ = true;
        // Uses the pan scale measured just before, not the one from the profile.
        if (!move_pan(start_poziom_ + 180 * nowy_step_poziom_)) {
            abort("The 180-degree pan turn of the tilt scale lies outside the DMX range.");
            return;
        }
        say("8. Rotated head horizontally by 180 degrees.", "Rotated head horizontally by 180 degrees.");
        pause(4);
        st_.zmiana_stanu = 18.1;
    } else if (s == 18.1) {
        // Must be computed before p_ is cleared below, since it comes from the 25 % and 50 % edges
        // of the first upward sweep.
        flip_ = dmx_rules::flip_angle(p_[2], p_[1]);
        if (!move_tilt(start_pion_ + flip_ * step_pion_)) {
            abort("The tilt flip of the tilt scale lies outside the DMX range.");
            return;
        }
        say("8. Rotated head vertically by 180  - 2.5 * 25%.", "Rotated head vertically by 180  - 2.5 * 25%.");
        say("8. Estimating the spot center in TILT based on 75%, 50% and 25% Emax points in C90 and C270", "");
        pause(4);
        E_prev_ = 0;
        // r_ and f_ take the rising and falling edges of the sweep in state 19, which starts on
        // one side of the spot and crosses it completely.
        r_ = {};
        f_ = {};
        p_ = {};
        x_ = 0;
        a_ = 0;
        st_.zmiana_stanu = 19;
    } else if (s == 19) {
        a_prev_ = a_;
        ++x_;
        // Whole degrees here, added to flip_; this sweep only finds a rough centre, which the
        // half-degree sweeps then refine.
        a_ = x_;
        const std::uint16_t tilt = head_.frame_tilt();
        // A high byte of 0 or 255 means the tilt is within 256 units of an end of the DMX range,
        // that is at most 255 or at least 65280. The first step is exempt; after it the sweep
        // stops there and works with the edges it has.
        if (a_ > 90 || (x_ > 1 && ((tilt >> 8) == 255 || (tilt >> 8) == 0))) {
            st_.zmiana_stanu = 20;
            return;
        }
        if (!move_tilt(start_pion_ + (flip_ + a_) * step_pion_)) {
            st_.zmiana_stanu = 20;
            return;
        }
        settle_then_read(st_.step_t, 19.111);
    } else if (s == 20) {
        const double c = std::abs(dmx_rules::centre_of_edges({r_[0], r_[1], r_[2]}, {f_[0], f_[1], f_[2]}));
        say("8. The primary spot center after rotation was found", "The primary spot center after rotation was found");
        // The centre is an angle from the start of the sweep, so the flip has to be added before
        // it becomes a DMX position.
        move_tilt(start_pion_ + (flip_ + c) * step_pion_);
        pause(4);
        st_.zmiana_stanu = 20.1;
    } else if (s == 20.1) {
        start_from_frame();
        E_prev_ = 0;
        a_ = 0;
        x_ = 0;
        p_ = {};
        m_ = {};
        // Back into the tilt sweeps for the second pass. m_ and p_ must be empty, as a 25 % edge
        // left over would end the sweep at once.
        st_.zmiana_stanu = 15;
    } else if (s == 21) {
        // The two centres lie 180 degrees of tilt apart. Values of 10922 and 54613 differ by
        // 43691, which makes 242.73 units per degree.
        nowy_step_pion_ = std::abs(tilt_360_ - tilt_start_) / 180;
        const double diff = tilt_360_ - tilt_start_;
        log({""});
        log({"Różnica TILT"});
        log({num(diff / 65536 * 100, 4), "%"});
        log({"Różnica TILT w stopniach"});
        log({num(diff / step_pion_, 4), "deg"});
        log({""});
        // The run goes on from the centre of the first pass, in the normal position; both the
        // head's start position and the local zero have to follow.
        head_.move(user_pan_, user_tilt_);
        head_.set_start_position(user_pan_, user_tilt_);
        start_poziom_ = user_pan_;
        start_pion_ = user_tilt_;
        say("8. Calculated TILT value per 180 degrees: " + num(diff / step_pion_, 4) + " degrees", "");
        say("8. Back to the position set by the user.", "Back to the position set by the user.");
        // Checked before the record is written, so an unusable scale, NaN included, never reaches
        // the profile or the shared values.
        if (!(nowy_step_poziom_ > 0) || !(nowy_step_pion_ > 0)) {
            abort("The pan or tilt scale came out as zero; nothing was stored.");
            return;
        }
        const double pan_range = dmx_rules::stored_range(nowy_step_poziom_);
        const double tilt_range = dmx_rules::stored_range(nowy_step_pion_);
        // Storing is optional and its result is only kept in stored_; the shared values below are
        // set either way.
        if (o_.store_record)
            stored_ = o_.store_record(head_.profile_path(), head_.fixture_name(), pan_range, tilt_range, st_.step_t);
        st_.step_t_cal = st_.step_t;
        st_.calibrated_PAN = pan_range;
        st_.calibrated_TILT = tilt_range;
        if (h_.refresh_entries) h_.refresh_entries();
        pause(4);
        st_.zmiana_stanu = 21.1;
    } else if (s == 21.1) {
        // Modes without the spot-centre part finish here, with the head at the centre of the first
        // pass.
        if (!mode_.centre) {
            end_controls();
            say("9. END OF CALIBRATION", "END OF CALIBRATION");
            return;
        }
        say("9. START CENTRE SPOT ESTIMATION", "START CENTRE SPOT ESTIMATION");
        st_.zmiana_stanu = 22;
    } else if (s == 22) {
        log({"POSZUKIWANIE CENTRUM PLAMY"});
        read_now(22.111);
    } else if (s == 23) {
        // x_ starts at 1 in each plane, so the first gamma is 0.5 degrees; the centre itself is
        // already the first row of spot_.
        const double gamma = 0.5 * x_;
        // Order of the half-planes, opposite ones in pairs. The same list stands in state 23.5 and
        // in on_reading(), and the three must agree.
        const double c = std::array<double, 4>{0, 180, 90, 270}[plane_];
        const dmx_rules::head_angles h = dmx_rules::c_gamma_to_head(c, gamma);
        a_prev_ = a_;
        a_ = gamma;
        ++x_;
        const auto pan = dmx_rules::axis_value(start_poziom_, h.pan, nowy_step_poziom_);
        const auto tilt = dmx_rules::axis_value(start_pion_, h.tilt, nowy_step_pion_);
        if (gamma > 90) {
            st_.zmiana_stanu = 23.5;
            return;
        }
        // A direction the head cannot reach gives no reading; x_ has already moved on, so the next
        // tick tries the next gamma.
        if (!pan || !tilt || !head_.move(*pan, *tilt)) return;
        // x_ was raised above, so 2 means the first point of a plane. It gets 3 s because the head
        // may come from the far end of the previous plane.
        settle_then_read(x_ == 2 ? 3.0 : st_.step_t, 23.111);
    } else if (s == 23.5) {
        const double c = std::array<double, 4>{0, 180, 90, 270}[plane_];
        const auto rows = dmx_rules::spot_plane_rows(c, found_);
        // Collects the planes behind the centre row; found_ is emptied below so that no level
        // carries over into the next plane.
        spot_.insert(spot_.end(), rows.begin(), rows.end());
        log({"Plaszczyzna " + ies::real_text(c)});
        std::vector<std::string> names, gammas;
        for (std::size_t i = 0; i < 5; ++i) {
            names.push_back(level_names[i]);
            gammas.push_back(" " + num(rows[i].gamma, 2) + " [deg]");
        }
        log(names);
        log(gammas);
        found_ = {};
        ++plane_;
        x_ = 1;
        a_ = 0;
        // Each plane begins at the centre again, so the previous reading is the reference and the
        // previous angle 0.
        E_prev_ = E_ref_;
        if (plane_ >= 4) {
            log({""});
            st_.zmiana_stanu = 24;
        } else {
            st_.zmiana_stanu = 23;
        }
    } else if (s == 24) {
        std::string text;
        // Three lines of equal length: the C angles, the gamma angles and the light readings. A
        // column is one row of spot_, in the order it was collected.
        for (int line = 0; line < 3; ++line) {
            for (std::size_t i = 0; i < spot_.size(); ++i) {
                if (i != 0) text += ' ';
                text += exp18(line == 0 ? spot_[i].c : line == 1 ? spot_[i].gamma : spot_[i].e);
            }
            text += '\n';
        }
        // Without a data folder the file goes to the working directory.
        const auto path = o_.data_folder.empty() ? std::filesystem::path("srodek_plamy.txt")
                                                 : o_.data_folder / "srodek_plamy.txt";
        // A failed write is reported, but the centre is still computed from spot_ in memory.
        if (auto w = write_file_atomic(path, text); !w) {
            status("Could not write srodek_plamy.txt: " + w.err().what(), "orange");
            info("Could not write srodek_plamy.txt: " + w.err().what(), 2);
        }
        const auto [p, t] = head_.start_position();
        head_.move(p, t);
        say("9. BACK to start position.", "BACK to start position.");
        offsets_ = dmx_rules::spot_offsets(spot_);
        pause(4);
        st_.zmiana_stanu = 24.1;
    } else if (s == 24.1) {
        // Pan and tilt are corrected in two states with a pause between, each with the measured
        // scale.
        move_pan(start_poziom_ + offsets_.pan * nowy_step_poziom_);
        pause(2);
        st_.zmiana_stanu = 24.2;
    } else if (s == 24.2) {
        // Read back from the frame, so the new zero is the whole DMX unit that was sent and not
        // the unrounded sum.
        start_poziom_ = head_.frame_pan();
        say("9. SET te SPOT CENTRE in horizontal direction", "SET te SPOT CENTRE in horizontal direction");
        move_tilt(start_pion_ + offsets_.tilt * nowy_step_pion_);
        pause(2);
        st_.zmiana_stanu = 24.3;
    } else if (s == 24.3) {
        start_pion_ = head_.frame_tilt();
        // Only now, with both axes known, does the corrected centre become the head's start
        // position.
        head_.set_start_position(static_cast<std::uint16_t>(start_poziom_), static_cast<std::uint16_t>(start_pion_));
        say("9. SET te SPOT CENTRE in vertical direction", "SET te SPOT CENTRE in vertical direction");
        head_.move(static_cast<std::uint16_t>(start_poziom_), static_cast<std::uint16_t>(start_pion_));
        log({"WARTOSC NOWEGO KIERUNKU C0, GAMMA0 NA PODSTAWIE ANALIZY PLAMY ŚWIETLNEJ"});
        log({"PAN%"});
        log({num(start_poziom_ / 65536 * 100, 2), "%"});
        log({"TILT%"});
        log({num(start_pion_ / 65536 * 100, 2), "%"});
        log({""});
        pause(2);
        st_.zmiana_stanu = 24.4;
    } else if (s == 24.4) {
        // The controls are released with the head left on the new centre, so that it can be
        // confirmed by eye.
        end_controls();
        say("10. END of CALIBRATION", "END of CALIBRATION");
        say("10. CONFIRM ESTIMATED SPOT CENTRE", "CONFIRM ESTIMATED SPOT CENTRE");
    }
}

// Evaluates one finished reading. The state names the request it belongs to, and a branch ends by
// setting the following state, by asking for a further reading or by aborting. Angles belonging to
// E are in a_, set by run_state() before the move.
void dmx_calibration::on_reading(double E) {
    const double s = st_.zmiana_stanu;
    if (s == 10.001) {
        if (mode_.code == "center") {
            E_ref_ = E;
            st_.zmiana_stanu = 22;
        } else {
            st_.zmiana_stanu = 10.11;
        }
    } else if (s == 10.111) {
        E_ref_ = E;
        // Every later threshold is a fraction of the reference, so a zero or negative one would
        // make the comparisons meaningless.
        if (!(E_ref_ > 0)) {
            abort("The reading at the start position is not above 0: the head is dark or points away.");
            return;
        }
        samples_ = {{0, E}};
        a_ = 0;
        st_.zmiana_stanu = 10.02;
    } else if (s == 10.021 || s == 10.031) {
        const bool negative = s == 10.021;
        samples_.push_back({a_, E});
        if (h_.message)
            h_.message("3. Angle: " + num(a_, 1) + (negative ? " deegree" : " degree") + " /// Measured Value : " +
                       num(E, 2) + "lx");
        // A side ends when the light is down to 1 % of the reference or at 90 degrees. With a
        // reference of 500 a reading of 5 ends it, while one of -1 or below does not.
        const bool end = (E <= 0.01 * E_ref_ && E > -1) || std::abs(a_) >= 90;
        if (negative) {
            st_.zmiana_stanu = end ? 10.03 : 10.02;
            if (end) a_ = 0;
        } else {
            st_.zmiana_stanu = end ? 10.032 : 10.03;
        }
    } else if (s == 10.1111 || s == 10.2111) {
        samples_.push_back({a_, E});
        if (h_.message)
            h_.message((s == 10.1111 ? "4. Angle:" : "5. Angle:") + num(a_, 1) + " degree /// Measured Value: " +
                       num(E, 2) + (s == 10.1111 ? " lx" : "lx"));
        st_.zmiana_stanu = s == 10.1111 ? 10.1 : 10.2;
    } else if (s == 10.2222) {
        E_ref_ = E;
        // The centre is the first sample at angle 0, so the indices found in state 10.4 count from
        // the centre outwards.
        samples_ = {{0, ies::round_to(E, 2)}};
        a_ = 0;
        low_count_ = 0;
        if (mode_.speed) {
            st_.csv_kal_szybkosci = {{""}, {"KALIBRACJA SZYBKOSCI POMIARU"}};
            st_.zmiana_stanu = 10.3;
        } else {
            // Without the speed test the settle time already in st_.step_t is used, and a further
            // reading leads to the pan scale.
            read_now(10.2333);
        }
    } else if (s == 10.2333 || s == 10.7111) {
        // Both ways into the pan scale meet here. Only the one without a speed test still has to
        // log its settle time; the other wrote its table before.
        if (s == 10.2333)
            st_.csv_kal_szybkosci = {{""}, {"Wyznaczony czasowy krok pomiaru"}, {"t", "  " + num(st_.step_t, 4) + " s"}, {""}};
        E_ref_ = E;
        if (!(E_ref_ > 0)) {
            abort("The reading at the spot centre is not above 0: the head is dark or points away.");
            return;
        }
        say("6. CHOOSEN SPEED STEP: " + ies::real_text(st_.step_t) + " s", "CHOOSEN SPEED STEP: " + ies::real_text(st_.step_t) + " s");
        say("7. PAN CALIBRATION ", "PAN CALIBRATION ");
        say("7. PAN rotation in 0.1 increments until 20% of Emax to be found", "");
        pan_scale_head();
        a_ = 0;
        x_ = 0;
        // The pan sweep starts at the centre, so the first interpolation runs from the reference
        // at angle 0.
        E_prev_ = E_ref_;
        st_.zmiana_stanu = 11;
    } else if (s == 10.3111) {
        if (h_.message) h_.message("6. Angle:" + num(a_, 1) + " degree /// Measured Value: " + num(E, 2) + "lx");
        if (E >= 0.01 * E_ref_) {
            samples_.push_back({a_, ies::round_to(E, 2)});
            // A reading back at 1 % or more starts the count anew, so three low readings in a row
            // are needed to end the sweep. A single dark spot in the beam does not cut it short.
            low_count_ = 0;
        } else if (low_count_ < 10) {
            samples_.push_back({a_, ies::round_to(E, 2)});
            ++low_count_;
        }
        st_.zmiana_stanu = (low_count_ >= 3 || a_ >= 90) ? 10.39 : 10.3;
    } else if (s == 10.5111) {
        // The time of the request, not of this evaluation; state 10.5 takes it as the end of the
        // pass.
        last_request_ = wait_.request_time();
        pass_readings_.push_back(ies::round_to(E, 3));
        if (h_.message)
            h_.message("6. Time Step : " + ies::real_text(st_.step_t) + " s /// Angle : " + num(a_, 3) +
                       "  ///  Measured Value : " + num(E, 3) + " lx");
        st_.zmiana_stanu = 10.5;
    } else if (s == 11.111) {
        // With a reference of 1000 lx the edge is reached at 200 lx or less. Its angle is worked
        // out from this and the previous reading, and the head goes there for a check reading.
        if (E <= 0.2 * E_ref_) {
            a20_ = dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, 0.2 * E_ref_);
            move_pan(start_poziom_ + a20_ * step_poziom_);
            pause(0.8);
            st_.zmiana_stanu = 11.5;
        } else {
            // Kept for the next step, where it pairs with a_prev_.
            E_prev_ = E;
            st_.zmiana_stanu = 11;
        }
    } else if (s == 11.511) {
        // Still counted from the old centre; state 12 then takes this value as the new zero.
        pan20_ = std::round(start_poziom_ + a20_ * step_poziom_);
        if (h_.message) h_.message("7. 20% of Emax was found. PAN VALUE:" + ies::real_text(pan20_));
        log({num(pan20_ / 65536 * 100, 4), "%"});
        log({"Kąt PAN"});
        log({num(pan20_ / step_poziom_, 4), "deg"});
        log({"Oświetlenie"});
        log({num(E, 2), "lx"});
        st_.zmiana_stanu = 12;
    } else if (s == 13.111) {
        // The light rises here, since the spot is entered from its dark side, so the test is the
        // reverse of the one in 11.111.
        if (E >= 0.2 * E_ref_) {
            if (E_prev_ < 0) {
                // Already past the edge at the first step: the true range exceeds the turn margin.
                abort("The spot was already at 20 % right after the full turn; the pan scale cannot be found.");
                return;
            }
            const double a2 = dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, 0.2 * E_ref_);
            pan360_ = std::round(start_poziom_ + a_ * step_poziom_);
            // The measured pan scale: a difference of 43691 units over 360 degrees gives 121.36
            // units per degree.
            nowy_step_poziom_ = std::abs(pan360_ - pan20_) / 360;
            move_pan(start_poziom_ + a2 * step_poziom_);
            wait_.pause_then_read(clock_->now(), 1.8, 13.211);
            a20_ = a2;
        } else {
            E_prev_ = E;
            st_.zmiana_stanu = 13;
        }
    } else if (s == 13.211) {
        const double d = pan360_ - pan20_;
        log({"Po obrocie 360"});
        log({num((start_poziom_ + a20_ * step_poziom_) / 65536 * 100, 4), "%"});
        log({"Kąt PAN"});
        log({num(a20_, 4), "deg"});
        log({"Oświetlenie"});
        log({num(E, 2), "lx"});
        log({"Różnica PAN"});
        log({num(d / 65536 * 100, 4), "%"});
        log({"Różnica PAN w stopniach"});
        // The same difference in degrees of the profile. With a 540-degree range 43691 units give
        // 360.0, and a deviation from 360 shows how far the profile is off.
        log({num(d / 65536 * head_.profile_pan_range(), 4), "deg"});
        log({""});
        if (h_.message)
            h_.message("7. Measured PAN value equal to 360 degrees : " + num(d / 65536 * head_.profile_pan_range(), 4));
        reader_.reconnect();
        st_.zmiana_stanu = 14;
    } else if (s == 14.411) {
        // The tilt edges are fractions of this reading, taken after the head has come back to the
        // centre.
        E_ref_ = E;
        start_pion_ = head_.start_position().second;
        E_prev_ = E_ref_;
        a_ = 0;
        x_ = 0;
        m_ = p_ = {};
        st_.zmiana_stanu = 15;
    } else if (s == 15.511 || s == 16.611) {
        auto& edges = s == 15.511 ? m_ : p_;
        // One reading can settle several levels when the light drops steeply. A level already
        // found is skipped, so the edge nearest the centre is kept.
        for (std::size_t i = 0; i < 3; ++i) {
            if (edges[i] != 0) continue;
            const double level = scale_levels[i] * E_ref_;
            // The 25 % edge needs only a reading at or below its level, whatever the one before
            // was, because it is what ends the sweep.
            const bool hit = i == 2 ? E <= level : dmx_rules::falling_crossing(E_prev_, E, level);
            if (hit) edges[i] = dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, level);
        }
        E_prev_ = E;
        st_.zmiana_stanu = s == 15.511 ? 15 : 16;
    } else if (s == 17.711) {
        E_ref_ = E;
        // The tilt of the first centre, the starting value of the 180-degree difference in state
        // 21.
        tilt_start_ = start_pion_;
        say("8. Setting the spot center.", "Setting the spot center.");
        st_.zmiana_stanu = 18;
    } else if (s == 19.111) {
        bool end = false;
        for (std::size_t i = 0; i < 3; ++i) {
            const double level = scale_levels[i] * E_ref_;
            if (r_[i] == 0 && dmx_rules::rising_crossing(E_prev_, E, level) && E_prev_ < E)
                r_[i] = dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, level);
            // A falling edge counts only after the rising edge of the same level, so the sweep has
            // to enter the spot before it can leave it. The 25 % edge is the last one on the way
            // out and ends the sweep.
            if (f_[i] == 0 && r_[i] != 0 && dmx_rules::falling_crossing(E_prev_, E, level) && E_prev_ > E) {
                f_[i] = dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, level);
                if (i == 2) end = true;
            }
        }
        E_prev_ = E;
        st_.zmiana_stanu = end ? 20 : 19;
    } else if (s == 22.111) {
        // The position at this moment is the zero for the four planes, and its reading heads the
        // list in spot_ as the centre.
        start_from_frame();
        spot_ = {{0, 0, E_ref_}};
        plane_ = 0;
        found_ = {};
        x_ = 1;
        a_ = 0;
        E_prev_ = E_ref_;
        if (h_.message) {
            h_.message("9. Measurements for C0, C180, C90, C270");
            h_.message("9. Measured Emax Value: " + num(E_ref_, 2));
            h_.message("9. Looking for 75%, 50%, 25%, 10% and 1% Emax points.");
        }
        if (!(E_ref_ > 0)) {
            abort("The reference reading is not above 0: the head is dark or points away.");
            return;
        }
        st_.zmiana_stanu = 23;
    } else if (s == 23.111) {
        const double c = std::array<double, 4>{0, 180, 90, 270}[plane_];
        status(ies::real_text(c) + " /// Measured Value: " + num(E, 2) + " lx", "white");
        for (std::size_t i = 0; i < 5; ++i) {
            // Only the first crossing of a level counts; a later rise and fall in the same plane
            // is ignored.
            if (found_[i]) continue;
            const double level = dmx_rules::spot_levels[i] * E_ref_;
            if (dmx_rules::falling_crossing(E_prev_, E, level)) {
                const double g = ies::round_to(dmx_rules::crossing_angle(a_prev_, E_prev_, a_, E, level), 2);
                found_[i] = dmx_rules::spot_row{c, g, E};
                if (h_.message) h_.message("9. " + ies::real_text(c) + "  " + level_names[i] + " Angle:" + num(g, 2));
            }
        }
        E_prev_ = E;
        // A plane is complete with its 1 % level or at 90 degrees. Levels not found until then
        // stay empty in found_ and are left to spot_plane_rows().
        st_.zmiana_stanu = (found_[4] || a_ >= 90) ? 23.5 : 23;
    }
}

}  // namespace station
