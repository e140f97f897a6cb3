// The filter transmission: five calibrated readings of the bare source (the base), five through
// the filter, and their ratio wavelength by wavelength.
//
// One step per tick on the window thread (the readings block it while the instrument works):
//  0 clear the readings, automatic integration time once when it is on; 1 one fresh reading per
//  tick until five are stored; 2 their average (full precision: spectra in W m^-2 nm^-1 are far
//  below 3-decimal resolution) into the result rows, beep; 3 stop.
// Each run records the channel it measured, since both channels share the 350 ... 849 nm grid and
// equal grids cannot tell them apart. A reading is stored only when the driver delivered a fresh
// result for it.
//
// Threads: window thread only.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace station {

class spectrometr_new;

class filter_transmission {
public:
    enum class run { none, base, filter };
    static constexpr int readings = 5;
    static constexpr int beep_hz = 300;
    static constexpr int beep_ms = 500;
    static constexpr std::size_t row_length = 500;

    struct hooks {
        std::function<void(const std::string&)> log;                         // the text box
        std::function<void(const std::string&, const std::string&)> status;  // text, colour
        std::function<void(const std::vector<double>& nm, const std::vector<double>& values)> draw_reading;
        std::function<void()> draw_results;
        std::function<void(int hz, int ms)> beep;
        // The run's button: dark green while it runs, its normal colour after.
        std::function<void(run r, bool running)> button;
        // Hides the three extra plot lines before a run.
        std::function<void()> hide_lines;
    };

    filter_transmission(spectrometr_new& driver, hooks h);

    // "Measure Base" / "Measure filter": toggles the run; refused while the other one runs or the
    // spectrometer is not connected.
    bool measure_base();
    bool measure_filter();
    void stop();
    void step();
    // "Calculate Curve": false (nothing changes) unless both averages exist, are positive and were
    // taken on the same channel, and no run is going.
    bool calculate_curve();

    run running() const { return run_; }
    double state() const { return state_; }
    // Rows: base nm, base, filter nm, filter, transmission nm, transmission.
    const std::array<std::vector<double>, 6>& tablica_wynikow_filter() const { return rows_; }
    // The channel of each stored average (0: none yet).
    int base_channel() const { return base_channel_; }
    int filter_channel() const { return filter_channel_; }

    // The export: "Date:", "Time:" (hour_minute unpadded), an empty record, the header, then the
    // six rows side by side with decimal commas.
    std::string csv_text(std::chrono::system_clock::time_point when) const;

private:
    bool toggle(run r);
    void say_log(const std::string& s) const;
    void say_status(const std::string& s, const std::string& colour) const;

    spectrometr_new& d_;
    hooks h_;
    run run_ = run::none;
    double state_ = 0;
    int channel_ = 2;
    int base_channel_ = 0, filter_channel_ = 0;
    std::vector<std::vector<double>> readings_;
    std::array<std::vector<double>, 6> rows_;
};

}  // namespace station
