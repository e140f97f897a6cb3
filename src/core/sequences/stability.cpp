#include "sequences/stability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/number_text.h"
#include "photometry/ies_text.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

// ---- the point reader as the source ---------------------------------------------------------------

point_stability_reader::point_stability_reader(spectrometr_new& driver, lid_point_reader& reader,
                                               std::shared_ptr<station::clock> clock)
    : drv_(driver), reader_(reader), clock_(clock ? std::move(clock) : default_clock_ptr()) {}

bool point_stability_reader::connected() const {
    return drv_.czy_connected.load();
}

double point_stability_reader::last_time() const {
    return static_cast<double>(drv_.time_2.load());
}

bool point_stability_reader::start(double last_time, bool czy_tab) {
    return reader_.start_do_measure_spectrometr_for_bryla(last_time, czy_tab);
}

bool point_stability_reader::take(stability_reading& out) {
    lid_point p;
    if (!reader_.take_result(p)) return false;
    out = {};
    out.ok = p.ok && p.Y >= 0;
    out.E = out.ok ? p.Y : -1;
    out.x = p.x;
    out.y = p.y;
    out.CCT = p.CCT;
    out.wavelengths = std::move(p.wavelengths);
    out.values = std::move(p.values);
    return true;
}

void point_stability_reader::cancel() {
    reader_.cancel();
    // The retired worker is joined once it gave up; a worker stuck in the instrument is left to
    // finish on its own (the next one waits for it before it drives the instrument).
    const double until = clock_->now() + 1.0;
    while (reader_.reap() > 0 && clock_->now() < until) clock_->sleep(0.005);
}

// ---- quantities, statistics, texts ----------------------------------------------------------------

std::optional<stability_quantity> stability_quantity_from_text(std::string_view text) {
    if (text == "E") return stability_quantity::E;
    if (text == "x") return stability_quantity::x;
    if (text == "y") return stability_quantity::y;
    if (text == "CCT") return stability_quantity::CCT;
    return std::nullopt;
}

std::string_view stability_quantity_text(stability_quantity q) {
    switch (q) {
        case stability_quantity::E: return "E";
        case stability_quantity::x: return "x";
        case stability_quantity::y: return "y";
        case stability_quantity::CCT: return "CCT";
    }
    return "E";
}

std::string_view stability_quantity_colour(stability_quantity q) {
    switch (q) {
        case stability_quantity::E: return "yellow";
        case stability_quantity::x: return "red";
        case stability_quantity::y: return "blue";
        case stability_quantity::CCT: return "green";
    }
    return "yellow";
}

std::string_view stability_axis_label(stability_quantity q) {
    switch (q) {
        case stability_quantity::E: return "Lighting Intensity E [lx]";
        case stability_quantity::x: return "x chromatiy coordinate [-]";
        case stability_quantity::y: return "y chromatiy coordinate [-]";
        case stability_quantity::CCT: return "Color Temperature CCT [K]";
    }
    return "";
}

double stability_row::value(stability_quantity q) const {
    switch (q) {
        case stability_quantity::E: return E;
        case stability_quantity::x: return x;
        case stability_quantity::y: return y;
        case stability_quantity::CCT: return static_cast<double>(CCT);
    }
    return E;
}

stability_stats stability_statistics(const std::vector<stability_row>& rows, stability_quantity q) {
    stability_stats s;
    if (rows.size() <= 1) return s;
    s.max = rows.front().value(q);
    s.min = s.max;
    for (const auto& r : rows) {
        s.max = std::max(s.max, r.value(q));
        s.min = std::min(s.min, r.value(q));
    }
    s.delta = ies::round_to(s.max - s.min, 4);
    const std::size_t n = std::min<std::size_t>(5, rows.size());
    double sum = 0;
    for (std::size_t i = rows.size() - n; i < rows.size(); ++i) sum += rows[i].value(q);
    s.mean = ies::round_to(sum / static_cast<double>(n), 4);
    return s;
}

std::optional<double> parse_stability_minutes(std::string_view text) {
    const auto v = parse_real(text);
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return *v;
}

std::optional<int> parse_stability_averaging(std::string_view text) {
    const auto v = parse_real(text);
    if (!v || !std::isfinite(*v) || *v < 1 || *v > 1e6 || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int>(*v);
}

std::string stability_time_text(double elapsed_s, double E) {
    const double whole = std::floor(elapsed_s / 60.0);
    char sec[32];
    std::snprintf(sec, sizeof sec, "%.1f", elapsed_s - 60.0 * whole);
    return "\nTime : " + std::to_string(static_cast<long long>(whole)) + " min " + sec +
           " s   ///  Measured Value : " + literal_real(E) + " lx";
}

std::string stability_csv_text(const std::vector<stability_row>& rows) {
    std::string out = "Time [min];E [lx];x [-];y [-];CCT [K]\n";
    for (const auto& r : rows)
        out += shortest(r.t_min) + ";" + shortest(r.E) + ";" + shortest(r.x) + ";" + shortest(r.y) + ";" +
               std::to_string(r.CCT) + "\n";
    return out;
}

// ---- the sequence -----------------------------------------------------------------------------------

stability_sequence::stability_sequence(stability_reader& reader, std::shared_ptr<station::clock> clock, hooks h)
    : reader_(reader), clock_(clock ? std::move(clock) : default_clock_ptr()), h_(std::move(h)) {}

void stability_sequence::say_log(const std::string& s) const {
    if (h_.log) h_.log(s);
}

void stability_sequence::say_status(const std::string& s, const std::string& colour) const {
    if (h_.status) h_.status(s, colour);
}

void stability_sequence::do_stability_custom() {
    if (running_)
        stop();
    else
        start();
}

void stability_sequence::start() {
    running_ = true;
    rows_.clear();
    state_ = 0;
    pending_ = false;
    if (h_.button) h_.button(true);
}

void stability_sequence::stop() {
    // A reading in flight finishes on its worker; the next start retires it, so its result is
    // never taken for a later run.
    pending_ = false;
    running_ = false;
    if (h_.button) h_.button(false);
}

void stability_sequence::start_reading(bool czy_tab) {
    pending_ = reader_.start(reader_.last_time(), czy_tab);
    if (pending_) ++started_;
    reading_started_ = clock_->now();
}

void stability_sequence::step() {
    if (!running_) return;
    if (state_ != 0 && !reader_.connected()) {
        say_status("Error comunication with spectrometer.Waiting  for reconnect.", "red");
        if (pending_) reader_.cancel();
        pending_ = false;
        state_ = 0.5;
        reconnected_at_ = -1;
        return;
    }
    if (state_ == 0) {
        if (h_.show_plot) h_.show_plot();
        rows_.clear();
        say_log("\n### Start Stability Measurement");
        say_status("Start stability in time measurement.", "yellow");
        t0_ = clock_->now();
        reader_.set_averaging(std::max(1, N_average_stability));
        if (h_.clear_plot) h_.clear_plot();
        state_ = 1;
        return;
    }
    if (state_ == 0.5) {
        const double now = clock_->now();
        if (reconnected_at_ < 0) reconnected_at_ = now;
        if (now - reconnected_at_ >= reconnect_wait_s) state_ = 1;
        return;
    }
    if (state_ == 1) {
        start_reading(false);
        // Not started (the instrument went away between the check and the start): try again.
        if (pending_) state_ = 2;
        return;
    }
    if (state_ == 2) {
        stability_reading r;
        if (!pending_ || !reader_.take(r)) {
            if (clock_->now() - reading_started_ > abandon_s) {
                reader_.cancel();
                start_reading(true);
            }
            return;
        }
        pending_ = false;
        if (!r.ok || r.E < 0) {
            // A failed reading counts as one that took too long: a new one, at once.
            start_reading(true);
            return;
        }
        if (h_.show_spectrum) h_.show_spectrum(r);
        const double elapsed = clock_->now() - t0_;
        stability_row row;
        row.t_min = ies::round_to(elapsed / 60.0, 3);
        row.E = ies::round_to(r.E, 3);
        row.x = ies::round_to(r.x, 4);
        row.y = ies::round_to(r.y, 4);
        row.CCT = r.CCT;
        say_log(stability_time_text(elapsed, row.E));
        say_status("Measured Value :  E= " + literal_real(row.E) + " lx  // CCT= " + std::to_string(row.CCT) + " K",
                   "white");
        rows_.push_back(row);
        state_ = 3;
        last_reading_ = clock_->now();
        if (h_.row_added) h_.row_added(rows_.back());
        return;
    }
    if (state_ == 3) {
        // The step runs from the end of the last reading, so the measuring time adds up; the
        // reading that falls due at the end of the duration is still taken (1 min at 0.5 min
        // steps gives readings at about 0, 0.5 and 1 min). A step longer than the whole
        // duration ends the run at the duration.
        const double now = clock_->now();
        const double duration_s = duration_t_stability * 60.0;
        const double step_s = step_t_stability * 60.0;
        if (reading_started_ - t0_ >= duration_s || (step_s > duration_s && now - t0_ >= duration_s))
            state_ = 100;
        else if (now - last_reading_ >= step_s)
            state_ = 1;
        // Step 0 measures back to back: the next reading starts on this same tick.
        if (state_ == 1) step();
        return;
    }
    if (state_ == 100) {
        say_status("END Stability Measurement", "yellow");
        say_log("\n### END Stability Measurement");
        stop();
    }
}

}  // namespace station
