// The dark-current measurement: with the sensor covered, the mean count of the selected channel
// at sixteen integration times, and the dark line A t + B through the first and the last point.
//
// States (one step per tick, on the window thread, which blocks while the instrument works):
//  0 clear the points, say the start; 1 set both integration times to the indexed time; 2 four
//  drawn frames, then a fifth whose mean is stored; after the sixteenth time 3: fit, store in the
//  driver, write the calibration-information file, stop. Stopping sets both times to 1000 us and
//  writes both channels' dark factors into the device memory (a failed write is ignored).
//
// A frame that did not come (a lost or refused frame) is not taken for a fresh one: the step
// tries again on the next tick, and a run of missing frames ends the measurement.
//
// Threads: window thread only (step, start, stop and the accessors).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace station {

class spectrometr_new;

class dark_current {
public:
    static constexpr std::array<long, 16> times_us = {20,     100,    500,    1000,  2500,  5000,
                                                      7500,   10000,  25000,  50000, 75000, 100000,
                                                      250000, 500000, 750000, 900000};
    static constexpr int drawn_frames = 4;
    static constexpr long stop_time_us = 1000;
    // Consecutive missing frames after which the measurement gives up.
    static constexpr int max_missing_frames = 10;

    struct hooks {
        std::function<void(const std::string&)> log;                         // the text box
        std::function<void(const std::string&, const std::string&)> status;  // text, colour
        std::function<void(const std::vector<double>& nm, const std::vector<double>& counts)> draw;
        // true: the button greyed and the connect button disabled; false: both restored.
        std::function<void(bool running)> buttons;
        // Writes "spectrometers_calibration_data_custom.calib" from what the driver holds.
        std::function<void()> write_calibration_info;
    };

    dark_current(spectrometr_new& driver, hooks h);

    // "Measure Dark" while stopped: refused (false) unless the spectrometer is connected.
    bool start();
    // "Measure Dark" while running.
    void stop();
    // One tick. A lost connection ends the measurement.
    void step();

    bool running() const { return running_; }
    double state() const { return state_; }
    int channel() const { return channel_; }
    // (t in us, mean count) of the times done so far.
    const std::vector<std::pair<double, double>>& points() const { return points_; }
    // The last fit: (A, B); both 0 before the first.
    std::pair<double, double> fit() const { return fit_; }

    // The line through the first and the last point.
    static std::pair<double, double> line_through_ends(const std::vector<std::pair<double, double>>& points);

private:
    void finish();
    void count_missing_frame();
    // One frame of the selected channel, or empty when none came.
    std::vector<double> fresh_frame();
    void say_log(const std::string& s) const;
    void say_status(const std::string& s, const std::string& colour) const;

    spectrometr_new& d_;
    hooks h_;
    bool running_ = false;
    double state_ = 0;
    int channel_ = 2;
    std::size_t index_ = 0;
    int frame_in_time_ = 0;
    int missing_ = 0;
    std::vector<std::pair<double, double>> points_;
    std::pair<double, double> fit_{0, 0};
};

}  // namespace station
