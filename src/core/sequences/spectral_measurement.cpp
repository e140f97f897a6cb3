#include "sequences/spectral_measurement.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "common/error_hooks.h"
#include "common/log.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

files::info_list measurement_description(const std::string& kanal, long time_us, bool delete_dark,
                                         bool calibration, bool denoising,
                                         std::chrono::system_clock::time_point when) {
    return {
        {"Date:", files::info_date_text(when)},
        {"Time:", files::info_time_text(when)},
        {"Channel:", kanal},
        {"Time [us]:", static_cast<std::int64_t>(time_us)},
        {"Delete dark:", delete_dark},
        {"Calibration:", calibration},
        {"Denoising:", denoising},
    };
}

double dominant_wavelength(const std::vector<double>& wavelengths, const std::vector<double>& values) {
    const std::size_t n = std::min(wavelengths.size(), values.size());
    if (n == 0) return 0;
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (values[i] > values[best]) best = i;
    return wavelengths[best];
}

spectral_measurement::spectral_measurement(spectrometr_new& driver, std::shared_ptr<station::clock> clock)
    : drv_(driver), clock_(clock ? std::move(clock) : default_clock_ptr()) {}

spectral_measurement::~spectral_measurement() {
    drv_.czy_break = true;
    // A join that fails here cannot be handed to anyone: it is recorded as unraisable.
    for (auto& w : workers_)
        run_cleanup("spectral_measurement worker", [&w] {
            if (w.thread.joinable()) w.thread.join();
        });
}

std::size_t spectral_measurement::reap() {
    std::erase_if(workers_, [](worker& w) {
        if (!w.result_slot->finished.load(std::memory_order_acquire)) return false;
        // It has left its body; joining only waits for the thread's own exit.
        if (w.thread.joinable()) w.thread.join();
        return true;
    });
    return workers_.size();
}

double spectral_measurement::elapsed() const { return clock_->now() - t_start_; }

bool spectral_measurement::start(kind k, int n_multiple) {
    if (!drv_.czy_connected || state_ == outcome::running) return false;
    kind_ = k;
    const int n = std::max(1, n_multiple);
    limit_ = k == kind::single ? 25.0 : 5.0 * n;
    if (k == kind::single)
        drv_.ret = false;
    else
        drv_.ret_mulitple = false;
    stop_event_ = false;
    t_start_ = clock_->now();
    state_ = outcome::running;

    // Workers that have ended are joined; a still-running one is waited for by the new worker.
    reap();
    std::shared_ptr<slot> previous = current_;
    current_ = std::make_shared<slot>();
    std::thread t = start_thread("measurement", [this, s = current_, k, n, kanal = drv_.kanal.get(), previous] {
        run_worker(s, k, n, kanal, previous);
    });
    workers_.push_back({std::move(t), current_});
    return true;
}

void spectral_measurement::run_worker(std::shared_ptr<slot> s, kind k, int n, std::string kanal,
                                      std::shared_ptr<slot> previous) {
    struct finish_guard {
        slot& s;
        ~finish_guard() { s.finished.store(true, std::memory_order_release); }
    } guard{*s};
    if (previous)
        while (!previous->finished.load(std::memory_order_acquire)) clock_->sleep(0.01);

    const bool both = kanal == "Both";
    const bool ch1 = kanal == "Channel 1";
    int frames_1 = std::numeric_limits<int>::max();  // channel 1's count for "Both"
    if (k == kind::single) {
        drv_.ret = false;
        if (ch1)
            drv_.czy_auto_time ? drv_.measure_1_auto_short() : drv_.measure_1_short();
        else if (both)
            drv_.czy_auto_time ? drv_.measure_both_auto_short() : drv_.measure_both_short();
        else
            drv_.czy_auto_time ? drv_.measure_2_auto_short() : drv_.measure_2_short();
        if (!drv_.ret.load(std::memory_order_acquire)) return;
    } else {
        drv_.ret_mulitple = false;
        drv_.czy_break = false;
        if (ch1) {
            drv_.measure_1_short_mulitiple(n);
        } else if (both) {
            drv_.measure_1_short_mulitiple(10);
            if (!drv_.ret_mulitple.load(std::memory_order_acquire)) return;
            frames_1 = drv_.frames_averaged.load();
            drv_.ret_mulitple = false;
            drv_.measure_2_short_mulitiple(10);
        } else {
            drv_.measure_2_short_mulitiple(n);
        }
        if (!drv_.ret_mulitple.load(std::memory_order_acquire)) return;
    }

    result r;
    r.kanal = kanal;
    if (k == kind::multiple) {
        r.frames_requested = both ? 10 : n;
        r.frames_averaged = std::min(frames_1, drv_.frames_averaged.load());
    }
    {
        std::lock_guard lock(drv_.results_mutex);
        if (ch1) {
            r.wavelengths = drv_.tablica_dlugosci_1_co_1nm;
            r.values = drv_.pomiar_1;
        } else {
            r.wavelengths = drv_.tablica_dlugosci_2_co_1nm;
            r.values = drv_.pomiar_2;
        }
        if (both) {
            r.wavelengths_1 = drv_.tablica_dlugosci_1_co_1nm;
            r.values_1 = drv_.pomiar_1;
        }
    }
    r.time_us = ch1 ? drv_.time_1.load() : drv_.time_2.load();
    r.info = measurement_description(kanal, r.time_us, drv_.czy_delete_dark, drv_.czy_kalibracja,
                                     drv_.czy_denosiing, std::chrono::system_clock::now());
    const double dom = dominant_wavelength(r.wavelengths, r.values);
    if (dom == static_cast<double>(static_cast<std::int64_t>(dom)))
        r.info.push_back({"Dominant wavelenght:", static_cast<std::int64_t>(dom)});
    else
        r.info.push_back({"Dominant wavelenght:", dom});
    if (k == kind::multiple) r.info.push_back({"Averaged frames:", static_cast<std::int64_t>(r.frames_averaged)});
    s->value = std::move(r);
    s->has_result.store(true, std::memory_order_release);
}

spectral_measurement::outcome spectral_measurement::poll() {
    if (state_ != outcome::running) {
        reap();
        return state_;
    }
    if (current_->has_result.load(std::memory_order_acquire)) {
        last_ = current_->value;
        has_last_ = true;
        // The driver's flag belonged to this measurement; the window reads our copy.
        if (kind_ == kind::single)
            drv_.ret = false;
        else
            drv_.ret_mulitple = false;
        state_ = outcome::done;
    } else if (stop_event_) {
        state_ = outcome::interrupted;
    } else if (elapsed() > limit_) {
        state_ = outcome::error;
    }
    if (state_ != outcome::running && state_ != outcome::done) {
        // Give the worker at most 1 s to end, as the window does; it may go on in the background.
        const double until = clock_->now() + 1.0;
        while (!current_->finished.load(std::memory_order_acquire) && clock_->now() < until) clock_->sleep(0.01);
    }
    // The worker whose result was taken has ended (it raises has_result as its last act); so has
    // a stopped one that gave up within the second.
    if (state_ != outcome::running) {
        if (state_ == outcome::done)
            while (!current_->finished.load(std::memory_order_acquire)) std::this_thread::yield();
        reap();
    }
    return state_;
}

void spectral_measurement::stop() {
    drv_.czy_break = true;
    stop_event_ = true;
}

}  // namespace station
