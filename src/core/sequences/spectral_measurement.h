// Single and multiple measurement: a worker runs one of the driver's acquisitions while the window
// thread polls every 30 ms for its outcome (done, interrupted by STOP, or timed out).
//
// Each measurement has its own result slot, filled by its own worker; a late result of a measurement
// that already timed out lands in that old slot and is never taken for a later measurement's.
// A new worker waits for the previous one to finish before it drives the instrument, so two
// workers never talk to the spectrometer at once. A worker is joined as soon as it has ended:
// when its result is taken, or at a later poll, start or reap() when it ended after a stop or a
// time-out.
//
// Threads: start(), poll(), stop() and the accessors are for the window thread only; the workers
// only call the driver and their own slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "files/container.h"

namespace station {

class spectrometr_new;

// Description rows of a result (information list of a saved measurement).
files::info_list measurement_description(const std::string& kanal, long time_us, bool delete_dark,
                                         bool calibration, bool denoising,
                                         std::chrono::system_clock::time_point when);
// Wavelength of the largest value (first one on ties); 0 for an empty spectrum.
double dominant_wavelength(const std::vector<double>& wavelengths, const std::vector<double>& values);

class spectral_measurement {
public:
    enum class kind { single, multiple };
    enum class outcome { idle, running, done, interrupted, error };

    // What a finished measurement delivers. For "Both" both channels are filled; otherwise the
    // measured channel's spectrum is in wavelengths/values.
    struct result {
        std::string kanal;
        std::vector<double> wavelengths, values;      // the measured channel (channel 2 for "Both")
        std::vector<double> wavelengths_1, values_1;  // channel 1 for "Both"
        long time_us = 0;                             // integration time of that channel after the run
        // Multiple measurement: frames asked for per channel and frames the average holds (the
        // smaller of the two channels for "Both"); both 1 for a single measurement.
        int frames_requested = 1;
        int frames_averaged = 1;
        // Description rows including the dominant wavelength; a multiple measurement adds
        // "Averaged frames:" with frames_averaged.
        files::info_list info;
    };

    explicit spectral_measurement(spectrometr_new& driver, std::shared_ptr<station::clock> clock = nullptr);
    ~spectral_measurement();
    spectral_measurement(const spectral_measurement&) = delete;
    spectral_measurement& operator=(const spectral_measurement&) = delete;

    // Starts a measurement on the driver's current channel. Returns false (and does nothing) when
    // the driver is not connected or a measurement is already being polled.
    bool start(kind k, int n_multiple = 2);
    // One poll: advances the outcome. Call every 30 ms while it returns `running`.
    outcome poll();
    // STOP: sets the driver's `czy_break` and this measurement's stop request.
    void stop();

    outcome state() const { return state_; }
    kind current_kind() const { return kind_; }
    // Seconds since the start of the current (or last) measurement.
    double elapsed() const;
    // The time-out of the current measurement: 25 s single, 5 x N s multiple.
    double time_limit() const { return limit_; }
    // The last successful result (kept when a later measurement fails or is stopped).
    const result& last_result() const { return last_; }
    bool has_result() const { return has_last_; }
    // Joins the workers that have ended. Returns how many are still held (running).
    std::size_t reap();
    // Worker threads not joined yet (running, or ended and not reaped).
    std::size_t workers_held() const { return workers_.size(); }

private:
    struct slot {
        std::atomic<bool> finished{false};  // the worker returned (result or not)
        std::atomic<bool> has_result{false};
        result value;                       // written before has_result
    };

    struct worker {
        std::thread thread;
        std::shared_ptr<slot> result_slot;
    };

    void run_worker(std::shared_ptr<slot> s, kind k, int n, std::string kanal,
                    std::shared_ptr<slot> previous);

    spectrometr_new& drv_;
    std::shared_ptr<station::clock> clock_;
    outcome state_ = outcome::idle;
    kind kind_ = kind::single;
    double t_start_ = 0;
    double limit_ = 25;
    std::atomic<bool> stop_event_{false};
    std::shared_ptr<slot> current_;
    std::vector<worker> workers_;
    result last_;
    bool has_last_ = false;
};

}  // namespace station
