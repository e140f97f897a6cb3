// One point of a goniometer run (LID, stability): an averaged, calibrated spectrum of the selected
// channel and its photometric values, taken by a worker thread or on the calling thread.
//
// The worker writes `result_measure_for_LID` first and raises `czy_ret_LID_measure` last; the
// window thread polls the flag and takes the result with take_result(). Each worker has its own
// generation: cancel() (a time-out) retires the running one, whose late result is then dropped,
// never taken for a later point. A new worker waits for the previous one to end before it drives
// the instrument, so two workers never talk to the spectrometer at once.
//
// Threads: every member except the worker body is for the window thread; the display hook is
// called on the thread that measured (the GUI posts it over with safe_gui_call).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "files/container.h"

namespace station {

class spectrometr_new;

// One measured direction. A failed measurement has `ok` false and Y = X = -1.
struct lid_point {
    bool ok = false;
    double Y = -1, X = -1, Z = 0;  // lx; X, Z on the scale of Y; 3 decimals
    double x = 0, y = 0;           // 4 decimals
    long CCT = 0;                  // K, 0 when not defined
    double I = 0;                  // cd, Y * R^2 to 2 decimals
    double last_time = 0;          // as handed to the start
    // The kept (last) frame's exposure on the reader's clock, s; NaN when not known.
    double exposure_start = std::numeric_limits<double>::quiet_NaN();
    double exposure_end = std::numeric_limits<double>::quiet_NaN();
    files::info_list info;         // description rows + "Dominant wavelenght:"
    std::vector<double> wavelengths, values;
};

// Photometric values of a calibrated spectrum: Y, x, y, CCT over 380-780 nm (negative noise
// counted as 0, so Y >= 0), X = x*Y/y, Z = Y*(1-x-y)/y (both 0 when y <= 0), rounded as a point
// is stored. `ok` false when the spectrum does not cover 380-780 nm at 1 nm.
lid_point evaluate_lid_point(const std::vector<double>& wavelengths, const std::vector<double>& values,
                             double R);

// Frames averaged by the worker on channel 2: 1 above 100000 us, else int(200000 / time) capped at
// the averaging count (at least 1).
int lid_worker_average_count(long time_2_us, int N_do_usredniana);

class lid_point_reader {
public:
    explicit lid_point_reader(spectrometr_new& driver, std::shared_ptr<station::clock> clock = nullptr);
    ~lid_point_reader();
    lid_point_reader(const lid_point_reader&) = delete;
    lid_point_reader& operator=(const lid_point_reader&) = delete;

    // Settings read at each start.
    int N_do_usredniana = 1;
    double R_LID = 5.66;
    // Called with each successful point and the caller's czy_tab (refresh the colour table).
    std::function<void(const lid_point&, bool czy_tab)> show_point;

    // Clears the done flag and starts a worker for one point; returns at once. False (nothing
    // started) when the spectrometer is not connected.
    bool start_do_measure_spectrometr_for_bryla(double last_time, bool czy_tab);
    // The same point on the calling thread with N = 1 on channel 2; waits for a running worker first.
    lid_point do_measure_spectrometr_for_bryla(double last_time);

    // Raised by the current worker after it stored its result.
    std::atomic<bool> czy_ret_LID_measure{false};
    // When the flag is up: copies the result, clears the flag and returns true.
    bool take_result(lid_point& out);
    // Retires the running worker: its result, if it ever comes, is dropped.
    void cancel();

    // Joins the workers that have ended; returns how many are still held.
    std::size_t reap();
    std::size_t workers_held() const { return workers_.size(); }
    // Most workers that were inside the instrument at the same time (for checks).
    int max_concurrent() const { return max_inside_.load(); }

private:
    struct slot {
        std::atomic<bool> finished{false};
        unsigned long generation = 0;
    };
    struct worker {
        std::thread thread;
        std::shared_ptr<slot> s;
    };

    lid_point measure(int N, int n1, double R, double last_time);
    void wait_previous(const std::shared_ptr<slot>& previous);

    spectrometr_new& drv_;
    std::shared_ptr<station::clock> clock_;
    std::mutex result_mutex_;
    lid_point result_measure_for_LID;  // written by the current worker, before the flag
    std::atomic<unsigned long> generation_{0};
    std::shared_ptr<slot> current_;
    std::vector<worker> workers_;
    std::atomic<int> inside_{0};
    std::atomic<int> max_inside_{0};
};

}  // namespace station
