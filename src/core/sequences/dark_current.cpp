/*
 * Runs the dark-current measurement as a small state machine: start() only resets the counters,
 * and each later step() does one piece of work and picks the next state. Frames come from
 * fresh_frame(), their means collect in points_, and finish() turns those points into the line
 * that goes to the driver. A normal end, a lost connection and a run of missing frames all leave
 * through stop(), the one place that clears running_.
 */
#include "sequences/dark_current.h"

#include <exception>
#include <numeric>

#include "common/log.h"
#include "common/number_text.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

dark_current::dark_current(spectrometr_new& driver, hooks h) : d_(driver), h_(std::move(h)) {}

void dark_current::say_log(const std::string& s) const {
    if (h_.log) h_.log(s);
}

void dark_current::say_status(const std::string& s, const std::string& colour) const {
    if (h_.status) h_.status(s, colour);
}

bool dark_current::start() {
    // A second start during a run is refused too, so the counters of a running measurement cannot
    // be reset under it. points_ is left alone here; state 0 clears it on the first tick.
    if (running_ || !d_.czy_connected.load()) return false;
    // "Both" measures channel 2.
    channel_ = d_.kanal.get() == "Channel 1" ? 1 : 2;
    running_ = true;
    state_ = 0;
    index_ = 0;
    frame_in_time_ = 0;
    missing_ = 0;
    if (h_.buttons) h_.buttons(true);
    return true;
}

void dark_current::stop() {
    // Makes a repeated call harmless: the times and the device memory are written once per run.
    if (!running_) return;
    running_ = false;
    d_.change_TIME_1(stop_time_us);
    d_.change_TIME_2(stop_time_us);
    if (h_.buttons) h_.buttons(false);
    // Both records are written, the unchanged channel's too; a failure changes nothing here.
    for (auto write : {&spectrometr_new::zapis_dark_1_do_eproom, &spectrometr_new::zapis_dark_2_do_eproom}) {
        // Each write has its own try, so an exception from channel 1 still lets channel 2 be
        // written.
        try {
            (d_.*write)();
        } catch (const std::exception& e) {
            logging::get()->warn("dark factors not written to the device: {}", e.what());
        }
    }
}

std::vector<double> dark_current::fresh_frame() {
    {
        // Cleared first, so that a frame that did not come is not mistaken for the last one.
        std::lock_guard g(d_.results_mutex);
        (channel_ == 1 ? d_.pomiar_1 : d_.pomiar_2).clear();
    }
    // The mutex is free while the instrument measures and is taken again only to copy the result
    // out.
    if (channel_ == 1)
        d_.measure_1_short_bez_kalibracji();
    else
        d_.measure_2_short_bez_kalibracji();
    std::lock_guard g(d_.results_mutex);
    return channel_ == 1 ? d_.pomiar_1 : d_.pomiar_2;
}

std::pair<double, double> dark_current::line_through_ends(const std::vector<std::pair<double, double>>& p) {
    // Fewer than two points, or two equal times, give no slope; the zero line is returned instead
    // of dividing by zero.
    if (p.size() < 2 || p.back().first == p.front().first) return {0, 0};
    // For example (1000, 110) and (5000, 150) give a = 40 / 4000 = 0.01 and b = 150 - 0.01 * 5000
    // = 100. Points in between have no influence.
    const double a = (p.back().second - p.front().second) / (p.back().first - p.front().first);
    return {a, p.back().second - a * p.back().first};
}

void dark_current::step() {
    if (!running_) return;
    if (!d_.czy_connected.load()) {
        say_status("Dark current measurement stopped: the spectrometer is not connected.", "orange");
        stop();
        return;
    }
    if (state_ == 0) {
        points_.clear();
        say_log("\nSTART MEASURE DARK CURRENT");
        say_status("START MEASURE DARK CURRENT", "yellow");
        index_ = 0;
        state_ = 1;
    } else if (state_ == 1) {
        const long t = times_us[index_];
        d_.change_TIME_1(t);
        d_.change_TIME_2(t);
        say_log("\nMeasure for time: " + std::to_string(t) + " us");
        say_status("Measure for time: " + std::to_string(t) + " us", "yellow");
        frame_in_time_ = 0;
        state_ = 2;
    } else if (state_ == 2) {
        const auto& nm = channel_ == 1 ? d_.tablica_dlugosci_1 : d_.tablica_dlugosci_2;
        auto frame = fresh_frame();
        if (frame.empty()) {
            count_missing_frame();
            return;
        }
        missing_ = 0;
        if (h_.draw) h_.draw(nm, frame);
        // One tick draws one frame, so the first three ticks of a time end here and the fourth
        // goes on to the stored frame.
        if (++frame_in_time_ < drawn_frames) return;
        // The stored point comes from one more frame after the four drawn ones.
        if (frame_in_time_ == drawn_frames) {
            frame = fresh_frame();
            if (frame.empty()) {
                --frame_in_time_;  // the next tick takes the stored frame again
                count_missing_frame();
                return;
            }
            if (h_.draw) h_.draw(nm, frame);
        }
        const double mean =
            std::accumulate(frame.begin(), frame.end(), 0.0) / static_cast<double>(frame.size());
        points_.emplace_back(static_cast<double>(times_us[index_]), mean);
        ++index_;
        // After the sixteenth point index_ is 16, one past the table; state 3 does not read the
        // table, so that value is never used as an index.
        state_ = index_ >= times_us.size() ? 3 : 1;
    } else if (state_ == 3) {
        finish();
    }
}

void dark_current::count_missing_frame() {
    // The tenth miss in a row ends the run; a frame that arrives in state 2 sets the count back to
    // 0.
    if (++missing_ < max_missing_frames) return;
    const std::string text = "Dark current measurement stopped: no frame from the spectrometer.";
    say_log("\n" + text);
    say_status(text, "orange");
    stop();
}

void dark_current::finish() {
    fit_ = line_through_ends(points_);
    const auto [a, b] = fit_;
    if (channel_ == 1) {
        d_.wsp_a_1 = a;
        d_.wsp_b_1 = b;
    } else {
        d_.wsp_a_2 = a;
        d_.wsp_b_2 = b;
    }
    // The new factors must be in the driver before this call and before the calibration
    // information is written from it. stop() comes last because it writes the dark factors to the
    // device.
    d_.apply_calibration();
    say_log("\nThe END of measure dark current.");
    say_log("\n Dark y=ax+b fo Channel " + std::to_string(channel_) + ": y=" + shortest(a) + " * x + " +
            shortest(b));
    say_status("The END of measure dark current.", "darkgreen");
    if (h_.write_calibration_info) h_.write_calibration_info();
    stop();
}

}  // namespace station
