// The acquisition family of the spectrometer driver: single, automatic-time and averaged
// acquisitions of each channel, the live loops, the live average and the wavelength tables.
// The arithmetic lives in processing.cpp; this file decides which frames are taken and which
// steps they go through. Results are written first and their flag raised last (release).
#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <stdexcept>

#include "common/error_hooks.h"
#include "common/log.h"
#include "spectrometer/calibration_data.h"
#include "spectrometer/protocol.h"
#include "spectrometer/spectrometr_new.h"

namespace station {

namespace sp = spectrometer;

namespace {

std::shared_ptr<spdlog::logger> log() {
    return logging::get("spectrometer");
}

constexpr double wait_factor_1 = 1.1;
constexpr double wait_factor_2 = 1.2;
constexpr double us = 1e-6;
// Raw channel-2 frames this bright are taken as saturated and never kept as raw results.
constexpr double raw_saturation_limit = 65000;
constexpr double multiple_frame_pause = 0.010;
constexpr double live_2_cycle = 0.002;
constexpr double live_2_not_due_wait = 0.005;
// A live loop whose trigger fails pauses this long before the next try.
constexpr double live_retry_pause = 0.002;
constexpr double acquisition_pause_slice = 0.05;
// C2: a time beyond this is brought back to 50000 us before the first frames.
constexpr long c2_reset_above = 800000;
constexpr long c2_reset_to = 50000;
// C2L: on entering the loop a time beyond this is brought back to 500 us.
constexpr long c2l_reset_above = 1000000;
constexpr long c2l_reset_to = 500;

// Raises `capture` back to false when a live loop ends by an exception, so the window does not
// wait for a loop that is gone.
struct capture_guard {
    std::atomic<bool>& capture;
    ~capture_guard() {
        if (std::uncaught_exceptions() > 0) capture = false;
    }
};

}  // namespace

// ---- calibration data and tables ------------------------------------------------------------------

void spectrometr_new::load_calibration_data() {
    if (options_.files_folder.empty()) return;
    const auto dir = options_.files_folder / std::string(files::calibration_folder_name);
    const auto key = sp::read_files_key(options_.files_folder);
    if (!key) log()->warn("calibration information: no file key: {}", key.err().what());
    auto data = sp::load_calibration_files(dir, key ? &key.value() : nullptr);
    for (const auto& p : data.problems) log()->warn("calibration data: {}", p);

    lista_czujnikow = std::move(data.sensors.names);
    wartosci_kalibracyjne_czujnikow = std::move(data.sensors.coefficients);
    // Unreadable information files leave empty names and zero dark factors (calibration_info{}).
    SENSOR_1 = data.info.sensor_1;
    SENSOR_2 = data.info.sensor_2;
    wsp_a_1 = data.info.dark_a_1;
    wsp_b_1 = data.info.dark_b_1;
    wsp_a_2 = data.info.dark_a_2;
    wsp_b_2 = data.info.dark_b_2;
    if (data.info_read) {
        wsp_kali_1 = data.info.coefficients_1;
        wsp_kali_2 = data.info.coefficients_2;
        if (wsp_kali_1.size() == sp::wavelength_coefficient_count &&
            wsp_kali_2.size() == sp::wavelength_coefficient_count) {
            recalculate_tablica_dlugosci_1(wsp_kali_1);
            recalculate_tablica_dlugosci_2(wsp_kali_2);
        } else {
            log()->warn(
                "calibration information holds {} and {} wavelength coefficients; default pixel tables kept",
                wsp_kali_1.size(), wsp_kali_2.size());
        }
    }
    t_probkowania_kalibracyjny_1 = data.table_1.t_cal;
    tablica_kalibracyjna_1 = std::move(data.table_1.factors);
    t_probkowania_kalibracyjny_2 = data.table_2.t_cal;
    tablica_kalibracyjna_2 = std::move(data.table_2.factors);
    apply_calibration();
}

std::shared_ptr<const sp::calibration_set> spectrometr_new::calibration() const {
    std::lock_guard g(calibration_mutex_);
    return calibration_;
}

void spectrometr_new::apply_calibration() {
    std::lock_guard g(calibration_mutex_);
    apply_calibration_locked();
}

void spectrometr_new::apply_calibration_locked() {
    auto c = std::make_shared<sp::calibration_set>();
    c->channel_1 = {wsp_kali_1, tablica_dlugosci_1, wsp_a_1, wsp_b_1, wsp_szumu_1, t_probkowania_kalibracyjny_1,
                    tablica_kalibracyjna_1};
    c->channel_2 = {wsp_kali_2, tablica_dlugosci_2, wsp_a_2, wsp_b_2, wsp_szumu_2, t_probkowania_kalibracyjny_2,
                    tablica_kalibracyjna_2};
    calibration_ = std::move(c);
}

void spectrometr_new::recalculate_tablica_dlugosci_1(const std::vector<double>& coefficients) {
    wsp_kali_1 = coefficients;
    if (auto t = sp::pixel_wavelengths(coefficients)) tablica_dlugosci_1 = std::move(*t);
    apply_calibration();
}

void spectrometr_new::recalculate_tablica_dlugosci_2(const std::vector<double>& coefficients) {
    wsp_kali_2 = coefficients;
    if (auto t = sp::pixel_wavelengths(coefficients, przesuniecie_dl_2)) tablica_dlugosci_2 = std::move(*t);
    apply_calibration();
}

// ---- frames and the chain ----------------------------------------------------------------------------

void spectrometr_new::acquisition_pause(double seconds) {
    // Sliced, so that shutdown or a lost instrument ends a long integration wait at once; the
    // last slice ends exactly at the end.
    const double end = clk().now() + seconds;
    for (;;) {
        if (stopping() || !czy_connected) return;
        const double left = end - clk().now();
        if (left <= 0) return;
        clk().sleep(std::min(acquisition_pause_slice, left));
    }
}

std::vector<double> spectrometr_new::acquire_frame_1() {
    if (!czy_connected) return {};
    if (!wyzol_pomiar_dla_ustalonego_trybu()) return {};
    last_frame_started = clk().now();
    acquisition_pause(static_cast<double>(time_1.load()) * wait_factor_1 * us);
    return read_channel_A();
}

std::vector<double> spectrometr_new::acquire_frame_2() {
    if (!czy_connected) return {};
    if (!wyzol_pomiar_dla_ustalonego_trybu()) return {};
    last_frame_started = clk().now();
    acquisition_pause(static_cast<double>(time_2.load()) * wait_factor_2 * us);
    return read_channel_B();
}

std::vector<double> spectrometr_new::require_frame_1() {
    auto f = acquire_frame_1();
    if (f.empty()) throw std::runtime_error("no frame from channel 1");
    return f;
}

std::vector<double> spectrometr_new::require_frame_2() {
    auto f = acquire_frame_2();
    if (f.empty()) throw std::runtime_error("no frame from channel 2");
    return f;
}

bool spectrometr_new::frame_ready_once() {
    std::lock_guard g(_lock);
    busy_scope busy(*this);
    auto l = current_link();
    try {
        if (!l) return false;
        const auto line = exchange(*l, sp::cmd_status);
        return line && sp::parse_status_ready(*line);
    } catch (const link_error& e) {
        link_failed(l, e);
        return false;
    } catch (const std::exception& e) {
        log()->warn("status query failed: {}", e.what());
        return false;
    }
}

spectrometr_new::acquisition_setup spectrometr_new::take_setup() const {
    acquisition_setup s;
    s.cal = calibration();
    s.delete_dark = czy_delete_dark;
    s.calibrate = czy_kalibracja;
    s.smooth = czy_denosiing;
    s.dark_2 = old_dark_method ? sp::dark_model::linear : sp::dark_model::noise_floor;
    return s;
}

std::vector<double> spectrometr_new::process_channel(const acquisition_setup& a, int channel,
                                                     const std::vector<double>& raw, sp::dark_model dark,
                                                     bool linear_factor, double t_dark, double t_us, bool isolated,
                                                     bool smooth_raw_first) const {
    const sp::channel_calibration& c = a.cal->of(channel);
    sp::chain_settings s;
    s.dark = a.delete_dark ? dark : sp::dark_model::none;
    s.dark_t_us = t_dark;
    s.dark_a = c.dark_a;
    s.dark_b = c.dark_b;
    s.dark_factor = linear_factor ? c.dark_factor : 1.0;
    s.isolated_pixels = a.delete_dark && isolated;
    s.pixel_nm = c.pixel_nm;
    s.calibrate = a.calibrate;
    s.factors = c.factors;
    s.t_cal = c.t_cal;
    s.t_us = t_us;
    s.smooth = a.smooth;
    s.smooth_raw_first = smooth_raw_first;
    auto r = sp::process_frame(raw, s);
    if (!r) throw std::runtime_error("channel " + std::to_string(channel) + ": " + r.err().what());
    return std::move(r).value();
}

void spectrometr_new::publish(int channel, std::vector<double> values, std::atomic<bool>& flag) {
    {
        std::lock_guard g(results_mutex);
        (channel == 1 ? pomiar_1 : pomiar_2) = std::move(values);
    }
    flag.store(true, std::memory_order_release);
}

// ---- fixed-time acquisitions --------------------------------------------------------------------------

void spectrometr_new::measure_1_short_bez_kalibracji() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    auto f = acquire_frame_1();
    if (f.empty()) return;
    std::lock_guard g(results_mutex);
    pomiar_1 = std::move(f);
}

void spectrometr_new::measure_2_short_bez_kalibracji() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    auto f = acquire_frame_2();
    if (f.empty() || sp::frame_maximum(f) >= raw_saturation_limit) return;
    std::lock_guard g(results_mutex);
    pomiar_2 = std::move(f);
}

void spectrometr_new::measure_1_short() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    const auto f = acquire_frame_1();
    if (f.empty()) return;
    const double t = static_cast<double>(time_1.load());
    publish(1, process_channel(s, 1, f, sp::dark_model::linear, true, t, t, false), ret);
}

void spectrometr_new::measure_2_short() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    const auto f = acquire_frame_2();
    if (f.empty()) return;
    const double t = static_cast<double>(time_2.load());
    publish(2, process_channel(s, 2, f, sp::dark_model::linear, true, t, t, true), ret);
}

void spectrometr_new::measure_both_short() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    if (!czy_connected || !wyzol_pomiar_dla_ustalonego_trybu()) return;
    acquisition_pause(static_cast<double>(time_1.load()) * wait_factor_1 * us);
    const auto a = read_channel_A();
    const auto b = read_channel_B();
    if (a.empty() || b.empty()) return;
    const double t1 = static_cast<double>(time_1.load());
    const double t2 = static_cast<double>(time_2.load());
    // The raw frames are smoothed first and the dark level is taken without the 1.04 factor.
    auto v1 = process_channel(s, 1, a, sp::dark_model::linear, false, t1, t1, false, true);
    auto v2 = process_channel(s, 2, b, sp::dark_model::linear, false, t2, t2, false, true);
    {
        std::lock_guard g(results_mutex);
        pomiar_1 = std::move(v1);
        pomiar_2 = std::move(v2);
    }
    ret.store(true, std::memory_order_release);
}

std::vector<double> spectrometr_new::wzorcowanie_pomiaru_kanal_1(const std::vector<double>& raw, double t) {
    if (raw.empty()) throw std::runtime_error("channel 1: no frame to process");
    const auto s = take_setup();
    return process_channel(s, 1, raw, sp::dark_model::linear, true, t, t, true);
}

std::vector<double> spectrometr_new::wzorcowanie_pomiaru_kanal_2(const std::vector<double>& raw, double t) {
    if (raw.empty()) throw std::runtime_error("channel 2: no frame to process");
    const auto s = take_setup();
    // The linear model takes time_2, which the callers have just used for the frame.
    return process_channel(s, 2, raw, s.dark_2, true, static_cast<double>(time_2.load()), t,
                           true);
}

// ---- automatic integration time --------------------------------------------------------------------------

std::vector<double> spectrometr_new::measure_1_auto_short_bez_kalibracji() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    if (!czy_connected) return {};
    std::vector<double> f = require_frame_1();
    sp::auto_time_hooks h;
    h.set_time = [this](long t) {
        change_TIME_1(t);
        return time_1.load();
    };
    h.measure = [&] {
        f = require_frame_1();
        return sp::frame_maximum(f);
    };
    sp::run_auto_time(sp::rule_C1R(), time_1, sp::frame_maximum(f), h);
    return acquire_frame_1();
}

std::vector<double> spectrometr_new::measure_2_auto_short_bez_kalibracji() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    if (!czy_connected) return {};
    std::vector<double> f = require_frame_2();
    sp::auto_time_hooks h;
    h.set_time = [this](long t) {
        change_TIME_2(t);
        return time_2.load();
    };
    h.measure = [&] {
        f = require_frame_2();
        return sp::frame_maximum(f);
    };
    sp::run_auto_time(sp::rule_C2R(), time_2, sp::frame_maximum(f), h);
    auto last = acquire_frame_2();
    // A saturated channel-2 frame is never handed out as a raw result.
    if (!last.empty() && sp::frame_maximum(last) >= raw_saturation_limit) {
        log()->warn("raw channel-2 frame dropped: maximum {} at {} us", sp::frame_maximum(last),
                    time_2.load());
        return {};
    }
    return last;
}

void spectrometr_new::measure_1_auto_short() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    if (!czy_connected) return;
    std::vector<double> f = require_frame_1();
    sp::auto_time_hooks h;
    h.set_time = [this](long t) {
        change_TIME_1(t);
        return time_1.load();
    };
    h.measure = [&] {
        f = require_frame_1();
        return sp::frame_maximum(f);
    };
    sp::run_auto_time(sp::rule_C1(), time_1, sp::frame_maximum(f), h);
    const double t = static_cast<double>(time_1.load());
    publish(1, process_channel(s, 1, f, sp::dark_model::linear, true, t, t, true), ret);
}

void spectrometr_new::measure_2_auto_short(long time_max) {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    if (!czy_connected) return;
    if (time_2 > c2_reset_above) change_TIME_2(c2_reset_to);
    std::vector<double> f;
    // Only the second frame of each pair is judged (and kept).
    auto pair = [&] {
        require_frame_2();
        f = require_frame_2();
        return sp::frame_maximum(f);
    };
    const double first = pair();
    sp::auto_time_hooks h;
    h.set_time = [this](long t) {
        change_TIME_2(t);
        return time_2.load();
    };
    h.measure = pair;
    sp::run_auto_time(sp::rule_C2(time_max), time_2, first, h);
    get_TIME_2();
    const double t = static_cast<double>(time_2.load());
    publish(2, process_channel(s, 2, f, s.dark_2, true, t, t, true), ret);
}

void spectrometr_new::measure_2_auto_short_LID(long time_max) {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    if (!czy_connected) return;
    get_TIME_2();
    // A frame still waiting in the instrument from an earlier trigger is read and thrown away.
    if (!frame_ready_once()) read_channel_B();
    std::vector<double> f = require_frame_2();
    sp::auto_time_hooks h;
    h.set_time = [this](long t) {
        change_TIME_2(t);
        return time_2.load();
    };
    h.measure = [&] {
        f = require_frame_2();
        return sp::frame_maximum(f);
    };
    h.on_enter = [this](long t) {
        if (t <= c2l_reset_above) return t;
        change_TIME_2(c2l_reset_to);
        require_frame_2();  // its maximum is not used: the first adjustment works from the earlier one
        return time_2.load();
    };
    sp::run_auto_time(sp::rule_C2(time_max), time_2, sp::frame_maximum(f), h);
    const double t = static_cast<double>(time_2.load());
    publish(2, process_channel(s, 2, f, s.dark_2, true, t, t, true), ret);
}

void spectrometr_new::measure_both_auto_short() {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    if (!czy_connected) return;
    {
        std::vector<double> f = require_frame_2();
        sp::auto_time_hooks h;
        h.set_time = [this](long t) {
            change_TIME_2(t);
            return time_2.load();
        };
        h.measure = [&] {
            f = require_frame_2();
            return sp::frame_maximum(f);
        };
        sp::run_auto_time(sp::rule_B2(), time_2, sp::frame_maximum(f), h);
    }
    {
        std::vector<double> f = require_frame_1();
        sp::auto_time_hooks h;
        h.set_time = [this](long t) {
            change_TIME_1(t);
            return time_1.load();
        };
        h.measure = [&] {
            f = require_frame_1();
            return sp::frame_maximum(f);
        };
        sp::run_auto_time(sp::rule_B1(), time_1, sp::frame_maximum(f), h);
    }
    // One time serves both channels: the longer one comes down to the shorter.
    if (time_1 > time_2) {
        change_TIME_1(time_2);
    } else if (time_2 > time_1) {
        change_TIME_2(time_1);
    }
    measure_1_short();
    measure_2_short();
}

// ---- averaged acquisitions
// ---------------------------------------------------------------------------------

void spectrometr_new::measure_1_short_mulitiple(int N) {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    ret_mulitple = false;
    czy_break = false;
    if (!czy_connected) return;
    if (czy_auto_time) measure_1_auto_short();
    const int n = std::max(N, 1);
    std::vector<std::vector<double>> frames;
    frames.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto f = acquire_frame_1();
        if (f.empty()) {
            log()->warn("channel 1: frame {} of {} missing from the average", i + 1, n);
            continue;
        }
        frames.push_back(std::move(f));
    }
    if (frames.empty()) throw std::runtime_error("no frame from channel 1");
    frames_averaged = static_cast<int>(frames.size());
    const double t = static_cast<double>(time_1.load());
    publish(1,
            process_channel(s, 1, sp::mean_of_frames(frames), sp::dark_model::linear, true, t, t, false),
            ret_mulitple);
}

namespace {

// The channel-2 frames of a multiple measurement: N frames with 10 ms pauses. Returns nothing when
// `stop` was raised (the frame loop ends after the current frame).
template <class Acquire>
std::optional<std::vector<std::vector<double>>> collect_frames_2(int n, Acquire acquire, station::clock& clk,
                                                                 const std::atomic<bool>* stop) {
    std::vector<std::vector<double>> frames;
    frames.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto f = acquire();
        if (f.empty()) {
            log()->warn("channel 2: frame {} of {} missing from the average", i + 1, n);
        } else {
            frames.push_back(std::move(f));
        }
        if (stop && stop->load()) return std::nullopt;
        clk.sleep(multiple_frame_pause);
    }
    if (frames.empty()) throw std::runtime_error("no frame from channel 2");
    return frames;
}

}  // namespace

void spectrometr_new::measure_2_short_mulitiple(int N, long time_max) {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    ret_mulitple = false;
    czy_break = false;
    if (!czy_connected) return;
    if (czy_auto_time) measure_2_auto_short(time_max);
    if (N <= 1) {
        // The automatic measurement's spectrum is the result (or the previous one without it).
        frames_averaged = 1;
        ret_mulitple.store(true, std::memory_order_release);
        return;
    }
    auto frames = collect_frames_2(
        N, [this] { return acquire_frame_2(); }, clk(), &czy_break);
    if (!frames) {
        log()->info("channel-2 multiple measurement interrupted");
        return;
    }
    frames_averaged = static_cast<int>(frames->size());
    const double t = static_cast<double>(time_2.load());
    publish(2, process_channel(s, 2, sp::mean_of_frames(*frames), s.dark_2, true, t, t, false),
            ret_mulitple);
}

void spectrometr_new::measure_2_short_mulitiple_LID(int N, long time_max) {
    busy_scope busy(*this);
    acquisition_scope scope(*this);
    const auto s = take_setup();
    ret_mulitple = false;
    czy_break = false;
    if (!czy_connected) return;
    if (czy_auto_time) measure_2_auto_short_LID(time_max);
    if (N <= 1) {
        ret_mulitple.store(true, std::memory_order_release);
        return;
    }
    auto frames = collect_frames_2(
        N, [this] { return acquire_frame_2(); }, clk(), nullptr);
    const double t = static_cast<double>(time_2.load());
    publish(2, process_channel(s, 2, sp::mean_of_frames(*frames), s.dark_2, true, t, t, false),
            ret_mulitple);
}

// ---- live loops
// ----------------------------------------------------------------------------------------------

void spectrometr_new::start_live_loop(void (spectrometr_new::*body)(), const char* thread_name) {
    if (capture && live_thread_.joinable()) return;  // already running
    join_live_loop();
    live_stop_reason_ = std::string();
    capture = true;  // before the thread, so the window sees the loop running at once
    acquisitions_.fetch_add(1);  // measuring() is true from here until the loop has ended
    live_thread_ = start_thread(thread_name, [this, body] {
        struct release {
            const spectrometr_new& d;
            ~release() { d.acquisitions_.fetch_sub(1); }
        } released{*this};
        capture_guard guard{capture};
        (this->*body)();
    });
}

bool spectrometr_new::live_may_continue(long id) {
    if (stopping()) return false;
    if (czy_connected && connection_id_.load() == id) return true;
    // Gone, or back as a new connection: its last frame is not this instrument's present light.
    const std::string why = czy_connected ? std::string("the instrument was reconnected") : lost_reason_.get();
    stop_live("live view stopped: the instrument went away" + (why.empty() ? std::string() : " (" + why + ")"));
    return false;
}

void spectrometr_new::stop_live(const std::string& reason) {
    live_stop_reason_ = reason;
    log()->warn("{}", reason);
    capture = false;
}

void spectrometr_new::start_measure_1_loop() {
    start_live_loop(&spectrometr_new::measure_1_loop_short, "live-1");
}
void spectrometr_new::start_measure_2_loop() {
    start_live_loop(&spectrometr_new::measure_2_loop_short, "live-2");
}
void spectrometr_new::start_measure_both_loop() {
    start_live_loop(&spectrometr_new::measure_both_loop_short, "live-both");
}

void spectrometr_new::join_live_loop() {
    if (live_thread_.joinable() && live_thread_.get_id() != std::this_thread::get_id()) live_thread_.join();
}

void spectrometr_new::measure_2_loop_short() {
    const long id = connection_id_.load();
    bool triggered = false;
    double trigger_time = 0;
    int frames = 0;  // since the last time change
    while (capture) {
        if (!live_may_continue(id)) break;
        const double cycle_start = clk().now();
        bool wait_not_due = false;
        {
            std::lock_guard g(_lock);
            const double due = static_cast<double>(time_2.load()) * wait_factor_2 * us;
            if (triggered && clk().now() - trigger_time > due) {
                triggered = false;
                ++frames;
                const auto f = read_channel_B_unlocked();
                double max = sp::live_2_failed_read_maximum;
                if (f.size() == sp::pixel_count) {
                    max = sp::frame_maximum(f);
                    const auto s = take_setup();
                    const double t = static_cast<double>(time_2.load());
                    auto v = process_channel(s, 2, f, s.dark_2, true, t, t, true);
                    auto avg = update_live_average_2(v);
                    {
                        std::lock_guard r(results_mutex);
                        pomiar_2 = std::move(v);
                        pomiar_2_usredniony = std::move(avg);
                    }
                    ret.store(true, std::memory_order_release);
                }
                if (czy_auto_time && frames > sp::live_2_frames_per_change) {
                    const long now_t = time_2;
                    const long next = sp::live_time_channel_2(now_t, max);
                    if (next != now_t) {
                        change_TIME_2(next);
                        frames = 0;
                    }
                }
                if (czy_set_new_time) {
                    change_TIME_2(time_2_to_set);
                    czy_set_new_time = false;
                    frames = 0;
                }
            } else if (!triggered) {
                triggered = wyzol_pomiar_dla_ustalonego_trybu_unlocked();
                trigger_time = clk().now();
            } else {
                wait_not_due = true;
            }
        }
        // Pauses are taken outside the lock, so the check loop can get in between cycles.
        if (wait_not_due) {
            clk().sleep(live_2_not_due_wait);
        } else {
            // Cycles start every 2 ms; a cycle that took longer (a frame read) is followed at once.
            const double left = live_2_cycle - (clk().now() - cycle_start);
            if (left > 0) clk().sleep(left);
        }
    }
}

void spectrometr_new::measure_1_loop_short() {
    const long id = connection_id_.load();
    while (capture) {
        if (!live_may_continue(id)) break;
        if (czy_set_new_time) {
            change_TIME_1(time_1_to_set);
            czy_set_new_time = false;
        }
        if (!wyzol_pomiar_dla_ustalonego_trybu()) {
            clk().sleep(live_retry_pause);
            continue;
        }
        acquisition_pause(static_cast<double>(time_1.load()) * wait_factor_1 * us);
        const auto f = read_channel_A();
        if (f.size() != sp::pixel_count) continue;
        const auto s = take_setup();
        const double t = static_cast<double>(time_1.load());
        publish(1, process_channel(s, 1, f, sp::dark_model::linear, true, t, t, false), ret);
        if (czy_auto_time) {
            const long now_t = time_1;
            const long next = sp::live_time_channel_1(now_t, sp::frame_maximum(f));
            if (next != now_t) change_TIME_1(next);
        }
    }
}

void spectrometr_new::measure_both_loop_short() {
    const long id = connection_id_.load();
    while (capture) {
        if (!live_may_continue(id)) break;
        if (czy_set_new_time) {
            change_TIME_1(time_1_to_set);
            change_TIME_2(time_2_to_set);
            czy_set_new_time = false;
        }
        if (!wyzol_pomiar_dla_ustalonego_trybu()) {
            clk().sleep(live_retry_pause);
            continue;
        }
        acquisition_pause(static_cast<double>(time_1.load()) * wait_factor_1 * us);
        const auto a = read_channel_A();
        const auto b = read_channel_B();
        if (a.size() != sp::pixel_count || b.size() != sp::pixel_count) continue;
        const auto s = take_setup();
        const double t1 = static_cast<double>(time_1.load());
        const double t2 = static_cast<double>(time_2.load());
        auto v1 = process_channel(s, 1, a, sp::dark_model::linear, true, t1, t1, false);
        auto v2 = process_channel(s, 2, b, sp::dark_model::linear, true, t2, t2, true);
        {
            std::lock_guard r(results_mutex);
            pomiar_1 = std::move(v1);
            pomiar_2 = std::move(v2);
        }
        ret.store(true, std::memory_order_release);
        if (czy_auto_time) {
            const long n1 = sp::live_time_channel_1(time_1, sp::frame_maximum(a));
            const long n2 = sp::live_time_channel_1(time_2, sp::frame_maximum(b));
            if (n1 != time_1) change_TIME_1(n1);
            if (n2 != time_2) change_TIME_2(n2);
            if (time_1 > time_2) {
                change_TIME_1(time_2);
            } else if (time_2 > time_1) {
                change_TIME_2(time_1);
            }
        }
    }
}

// ---- live average
// --------------------------------------------------------------------------------------------

std::vector<double> spectrometr_new::update_live_average_2(const std::vector<double>& spectrum) {
    std::lock_guard g(live_mutex_);
    return sp::update_live_average(live_history_, N_live, spectrum);
}

void spectrometr_new::set_live_average_n(long n) {
    std::lock_guard g(live_mutex_);
    N_live = n < 1 ? 1 : static_cast<int>(std::min<long>(n, INT_MAX));
    live_history_.clear();
}

void spectrometr_new::set_live_average_n(const std::string& n) {
    std::lock_guard g(live_mutex_);
    N_live = sp::live_average_count(std::string_view(n));
    live_history_.clear();
}

}  // namespace station
