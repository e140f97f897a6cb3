#include "sequences/point_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "colorimetry/functions.h"
#include "common/error_hooks.h"
#include "common/log.h"
#include "photometry/ies_text.h"
#include "sequences/spectral_measurement.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

namespace {
// Between the frames of an averaged acquisition (read-out and the driver's pause), s.
constexpr double multiple_frame_gap = 0.03;
}  // namespace

lid_point evaluate_lid_point(const std::vector<double>& wavelengths, const std::vector<double>& values,
                             double R) {
    lid_point p;
    const std::size_t n = std::min(wavelengths.size(), values.size());
    colorimetry::spectrum rows;
    rows.reserve(401);
    for (std::size_t i = 0; i < n; ++i) {
        if (wavelengths[i] < 380 || wavelengths[i] > 780) continue;
        const double v = values[i];
        // Noise below zero (or a broken sample) counts as no light, not as a failed point.
        rows.push_back({wavelengths[i], std::isfinite(v) && v > 0 ? v : 0.0});
    }
    auto c = colorimetry::calculate_colorimetry(rows);
    if (!c) return p;
    const double Y = c->Y;
    const double x = c->dark ? 0.0 : c->x;
    const double y = c->dark ? 0.0 : c->y;
    p.ok = true;
    p.Y = ies::round_to(Y, 3);
    p.x = ies::round_to(x, 4);
    p.y = ies::round_to(y, 4);
    p.X = y > 0 ? ies::round_to(x * Y / y, 3) : 0.0;
    p.Z = y > 0 ? ies::round_to(Y * (1 - x - y) / y, 3) : 0.0;
    p.CCT = c->CCT ? static_cast<long>(ies::round_to(*c->CCT, 0)) : 0;
    p.I = ies::round_to(p.Y * R * R, 2);
    return p;
}

int lid_worker_average_count(long time_2_us, int N_do_usredniana) {
    if (time_2_us > 100000) return 1;
    const long t = std::max(1L, time_2_us);
    return static_cast<int>(std::max(1L, std::min<long>(200000 / t, std::max(1, N_do_usredniana))));
}

lid_point_reader::lid_point_reader(spectrometr_new& driver, std::shared_ptr<station::clock> clock)
    : drv_(driver), clock_(clock ? std::move(clock) : default_clock_ptr()) {}

lid_point_reader::~lid_point_reader() {
    cancel();
    for (auto& w : workers_)
        run_cleanup("lid_point_reader worker", [&w] {
            if (w.thread.joinable()) w.thread.join();
        });
}

std::size_t lid_point_reader::reap() {
    std::erase_if(workers_, [](worker& w) {
        if (!w.s->finished.load(std::memory_order_acquire)) return false;
        if (w.thread.joinable()) w.thread.join();
        return true;
    });
    return workers_.size();
}

void lid_point_reader::wait_previous(const std::shared_ptr<slot>& previous) {
    if (!previous) return;
    while (!previous->finished.load(std::memory_order_acquire)) clock_->sleep(0.005);
}

lid_point lid_point_reader::measure(int N, int n1, double R, double last_time) {
    struct inside_guard {
        std::atomic<int>& n;
        std::atomic<int>& max;
        inside_guard(std::atomic<int>& a, std::atomic<int>& b) : n(a), max(b) {
            const int now = ++n;
            int m = max.load();
            while (now > m && !max.compare_exchange_weak(m, now)) {
            }
        }
        ~inside_guard() { --n; }
    } inside{inside_, max_inside_};

    lid_point failed;
    failed.last_time = last_time;
    if (!drv_.czy_connected) return failed;
    const std::string kanal = drv_.kanal.get();
    const bool ch1 = kanal == "Channel 1";
    bool taken = false;
    try {
        if (ch1) {
            drv_.ret_mulitple = false;
            drv_.measure_1_short_mulitiple(std::max(1, n1));
            taken = drv_.ret_mulitple.load(std::memory_order_acquire);
        } else {
            const int n = N;
            drv_.ret = false;
            drv_.ret_mulitple = false;
            drv_.measure_2_short_mulitiple_LID(n, 1000000);
            if (n > 1) {
                taken = drv_.ret_mulitple.load(std::memory_order_acquire);
            } else {
                // With N <= 1 the driver reports success without a frame of its own; only the
                // automatic-time frame (flag `ret`) is new. Without it a fixed-time frame is taken.
                taken = drv_.ret.load(std::memory_order_acquire);
                if (!taken && drv_.ret_mulitple.load() && drv_.czy_connected) {
                    drv_.measure_2_short();
                    taken = drv_.ret.load(std::memory_order_acquire);
                }
            }
        }
    } catch (const std::exception& e) {
        logging::get("lid")->warn("LID point: acquisition failed: {}", e.what());
        taken = false;
    }
    const double last_frame = drv_.last_frame_started.load();
    drv_.ret = false;
    drv_.ret_mulitple = false;
    if (!taken) return failed;

    std::vector<double> wl, val;
    {
        std::lock_guard lock(drv_.results_mutex);
        wl = ch1 ? drv_.tablica_dlugosci_1_co_1nm : drv_.tablica_dlugosci_2_co_1nm;
        val = ch1 ? drv_.pomiar_1 : drv_.pomiar_2;
    }
    lid_point p = evaluate_lid_point(wl, val, R);
    p.last_time = last_time;
    if (!p.ok) return failed;
    const long t = ch1 ? drv_.time_1.load() : drv_.time_2.load();
    // The spectrum is the last frame, or the mean of the last `frames` frames taken back to back.
    const int frames = ch1 ? std::max(1, n1) : (N > 1 ? N : 1);
    const double T = double(std::max(0L, t)) / 1e6;
    p.exposure_end = last_frame + T;
    p.exposure_start = last_frame - double(frames - 1) * (T + multiple_frame_gap);
    p.info = measurement_description(kanal, t, drv_.czy_delete_dark, drv_.czy_kalibracja, drv_.czy_denosiing,
                                     std::chrono::system_clock::now());
    const double dom = dominant_wavelength(wl, val);
    if (dom == static_cast<double>(static_cast<std::int64_t>(dom)))
        p.info.push_back({"Dominant wavelenght:", static_cast<std::int64_t>(dom)});
    else
        p.info.push_back({"Dominant wavelenght:", dom});
    p.wavelengths = std::move(wl);
    p.values = std::move(val);
    return p;
}

bool lid_point_reader::start_do_measure_spectrometr_for_bryla(double last_time, bool czy_tab) {
    if (!drv_.czy_connected) return false;
    czy_ret_LID_measure = false;
    reap();
    const int N = drv_.kanal.get() == "Channel 1" ? N_do_usredniana
                                                  : lid_worker_average_count(drv_.time_2.load(), N_do_usredniana);
    std::shared_ptr<slot> previous = current_;
    current_ = std::make_shared<slot>();
    current_->generation = ++generation_;
    std::thread t = start_thread("lid point", [this, s = current_, previous, N, n1 = N_do_usredniana, R = R_LID,
                                                last_time, czy_tab] {
        struct finish_guard {
            slot& s;
            ~finish_guard() { s.finished.store(true, std::memory_order_release); }
        } guard{*s};
        wait_previous(previous);
        if (generation_.load() != s->generation) return;  // cancelled before it began
        lid_point p = measure(N, n1, R, last_time);
        if (p.ok && show_point) show_point(p, czy_tab);
        std::lock_guard lock(result_mutex_);
        if (generation_.load() != s->generation) return;  // timed out: dropped
        result_measure_for_LID = std::move(p);
        czy_ret_LID_measure.store(true, std::memory_order_release);
    });
    workers_.push_back({std::move(t), current_});
    return true;
}

lid_point lid_point_reader::do_measure_spectrometr_for_bryla(double last_time) {
    wait_previous(current_);
    reap();
    lid_point p = measure(1, N_do_usredniana, R_LID, last_time);
    if (p.ok && show_point) show_point(p, true);
    return p;
}

bool lid_point_reader::take_result(lid_point& out) {
    if (!czy_ret_LID_measure.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(result_mutex_);
    out = std::move(result_measure_for_LID);
    result_measure_for_LID = lid_point{};
    czy_ret_LID_measure = false;
    reap();
    return true;
}

void lid_point_reader::cancel() {
    std::lock_guard lock(result_mutex_);
    ++generation_;
    czy_ret_LID_measure = false;
}

}  // namespace station
