// Speed of the measurement modes in the main window, offscreen, against the simulated instrument at
// its fastest (replies unpaced, 11 us integration, automatic time off) over an in-memory link, in
// real time:
//  - the live view: frames the live loop delivered (frame replies the driver read) against
//    the distinct frames the window drew, and how late a 10 ms timer of the window ran meanwhile;
//  - the window thread's time per live frame (draw_live_frame: curve data, y-range rule, results
//    table, time display) and per repaint of the spectrum plot (at most 25 a second);
//  - a full channel-2 evaluation with every display refreshed (results, CRI and wavelength tables,
//    chromaticity diagram, TM-30 graphics), without and with painting every display.
#include <qcustomplot.h>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "common/error_hooks.h"
#include "common/paths.h"
#include "gui/app/app.h"
#include "gui/app/startup.h"
#include "gui/app/station_application.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/results_table.h"
#include "gui/modes/measurement_modes.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"
#include "link/memory_link.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"

namespace {

namespace fs = std::filesystem;
using namespace station;

QApplication& qt() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_gui_modes";
    static char* argv[] = {name, nullptr};
    static gui::station_application* a = [] {
        auto* app = new gui::station_application(argc, argv);
        gui::prepare_appearance(*app);
        return app;
    }();
    return *a;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void run_events_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the frame replies the driver reads ("q" lines of a whole frame): the frames the live
// loop delivers.
class frame_counting_link final : public station::link {
public:
    explicit frame_counting_link(std::shared_ptr<station::link> inner) : inner_(std::move(inner)) {}
    bool is_open() const override { return inner_->is_open(); }
    void open() override { inner_->open(); }
    void close() noexcept override { inner_->close(); }
    void write(std::string_view data) override { inner_->write(data); }
    std::string read(std::size_t n) override { return inner_->read(n); }
    std::string readline() override {
        std::string line = inner_->readline();
        if (line.size() > 500 && line.front() == 'q') ++frames_;
        return line;
    }
    std::size_t in_waiting() override { return inner_->in_waiting(); }
    void reset_input_buffer() override { inner_->reset_input_buffer(); }
    double timeout() const override { return inner_->timeout(); }
    long frames() const { return frames_; }

private:
    std::shared_ptr<station::link> inner_;
    std::atomic<long> frames_{0};
};

// The demo installation in a temporary folder and a window whose driver talks to the unpaced
// simulator in this process.
struct station_env {
    fs::path root;
    app_paths paths;
    memory_link_ends ends = make_memory_link_pair(0.5);
    std::shared_ptr<frame_counting_link> counted = std::make_shared<frame_counting_link>(ends.a);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<gui::App> app;
    gui::measurement_modes* modes = nullptr;

    explicit station_env(bool fast = true) {
        qt();
        char tmpl[] = "/tmp/bench_gui_modes_XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "install");
        fs::copy(fs::path(STATION_SOURCE_DATA) / "files", root / "install" / "files",
                 fs::copy_options::recursive);
        // The simulator's broad light needs the linear dark model (row 6).
        std::ofstream(root / "install" / "files" / "Calibration_data" / "add_file.txt")
            << "1\n127.0.0.1\n1\n0\n0\n1\n";
        paths = compute_paths(root / "install", root / "local");
        provision_files(paths, nullptr);
        setup_error_handlers(paths.LOG_DIR, false);

        sim::spectrometer_device_config cfg;
        cfg.fast = fast;
        device = std::make_unique<sim::spectrometer_device>(cfg);
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();

        gui::app_options o;
        o.paths = paths;
        o.documents = root;
        o.driver.connect_at_start = false;
        o.driver.start_check_loop = false;
        o.driver.list_ports = [] {
            return std::vector<port_info>{{"/dev/sim", 7045, 1, "TS2D140SIM00000000000000000001", ""}};
        };
        o.driver.make_link = [this](const std::string&) -> std::shared_ptr<station::link> { return counted; };
        o.splash = false;
        o.build_delay_ms = -1;
        o.show_delay_ms = -1;
        o.maximise = false;
        app = std::make_unique<gui::App>(o);
        app->build_app();
        modes = gui::find_measurement_modes(*app);
        modes->set_beeper([](int, int) {});
        app->resize(1280, 720);
        app->show();
        app->spectrometr->connect();
        QApplication::processEvents();
    }

    ~station_env() {
        app.reset();
        server->stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    bool single_measurement() {
        bool done = false, ok = false;
        const auto c = QObject::connect(modes, &gui::measurement_modes::measurement_ended,
                                        [&](spectral_measurement::outcome o) {
                                            done = true;
                                            ok = o == spectral_measurement::outcome::done;
                                        });
        modes->start_single_measurement();
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(c);
        return ok;
    }

    // Light and time for the fastest frames: 11 us with counts as high as the automatic time gave.
    bool fastest_frames() {
        if (!single_measurement()) return false;
        auto& d = *app->spectrometr;
        device->set_illuminance(device->illuminance() * static_cast<double>(d.time_2.load()) / 11.0 * 0.8);
        d.czy_auto_time = false;
        return d.change_TIME_2(11);
    }

    // Spectra like the live loop's: the measured one with a few percent of brightness change.
    std::vector<std::vector<double>> variants(int n) const {
        std::vector<std::vector<double>> out;
        for (int i = 0; i < n; ++i) {
            auto v = app->measured_values;
            const double k = 0.96 + 0.005 * (i % 16);
            for (double& x : v) x *= k;
            out.push_back(std::move(v));
        }
        return out;
    }
};

// Argument 0: seconds of live view; argument 1: 1 for the unpaced simulator, 0 for one paced like
// the 460800-baud line (a frame read then takes about 25 ms).
void BM_live_view_every_frame_drawn(benchmark::State& state) {
    station_env env(state.range(1) != 0);
    if (!env.fastest_frames()) {
        state.SkipWithError("no measurement from the simulator");
        return;
    }
    auto* plot = env.modes->displays().views.plot;

    // Distinct frames drawn: consecutive frames of the simulator always differ (noise).
    std::vector<double> last;
    long distinct = 0;
    std::vector<double> draw_gaps_ms, gaps_at_drops_ms;
    long q_last = -1;
    QElapsedTimer since_draw;
    QObject::connect(env.modes, &gui::measurement_modes::live_frame_drawn, [&] {
        const double gap = since_draw.isValid() ? static_cast<double>(since_draw.nsecsElapsed()) / 1e6 : 0.0;
        if (since_draw.isValid()) draw_gaps_ms.push_back(gap);
        since_draw.start();
        // Frames delivered since the last draw: more than one means a frame went by undrawn.
        const long q = env.counted->frames();
        if (q_last >= 0 && q - q_last > 1) gaps_at_drops_ms.push_back(gap);
        q_last = q;
        std::vector<double> now;
        now.reserve(500);
        for (const auto& p : *plot->curve(0)->data()) now.push_back(p.value);
        if (now != last) ++distinct;
        last = std::move(now);
    });
    // A 10 ms timer of the window: how late it fires while the live view runs.
    std::vector<double> lateness_ms;
    QElapsedTimer since;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        lateness_ms.push_back(std::max(0.0, static_cast<double>(since.nsecsElapsed()) / 1e6 - 10.0));
        since.restart();
    });

    double delivered = 0, drawn = 0, seconds = 0;
    long distinct_total = 0;
    for (auto _ : state) {
        const long q0 = env.counted->frames();
        const long drawn0 = env.modes->live_frames_drawn();
        distinct = 0;
        const auto t0 = std::chrono::steady_clock::now();
        env.app->live_checkbox->click();
        since.start();
        probe.start();
        run_events_for(static_cast<int>(state.range(0)) * 1000);
        probe.stop();
        env.app->live_checkbox->click();  // stops the loop and waits for its cycle
        QApplication::processEvents();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        // A frame that came while the live view was being stopped is never drawn, by design.
        const bool left_at_stop = env.app->spectrometr->ret.exchange(false);
        delivered += static_cast<double>(env.counted->frames() - q0 - (left_at_stop ? 1 : 0));
        drawn += static_cast<double>(env.modes->live_frames_drawn() - drawn0);
        distinct_total += distinct;
        seconds += s;
    }
    state.counters["frames_delivered"] = delivered;
    state.counters["frames_drawn"] = drawn;
    state.counters["distinct_drawn"] = static_cast<double>(distinct_total);
    state.counters["dropped"] = delivered - static_cast<double>(distinct_total);
    state.counters["fps"] = delivered / seconds;
    state.counters["draw_gap_median_ms"] = median(draw_gaps_ms);
    state.counters["draw_gap_max_ms"] =
        draw_gaps_ms.empty() ? 0 : *std::max_element(draw_gaps_ms.begin(), draw_gaps_ms.end());
    state.counters["gap_at_drop_min_ms"] =
        gaps_at_drops_ms.empty() ? 0 : *std::min_element(gaps_at_drops_ms.begin(), gaps_at_drops_ms.end());
    state.counters["gaps_with_drop"] = static_cast<double>(gaps_at_drops_ms.size());
    state.counters["timer_late_median_ms"] = median(lateness_ms);
    state.counters["timer_late_p99_ms"] = quantile(lateness_ms, 0.99);
    state.counters["timer_late_max_ms"] =
        lateness_ms.empty() ? 0 : *std::max_element(lateness_ms.begin(), lateness_ms.end());
}
BENCHMARK(BM_live_view_every_frame_drawn)
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The window thread's work for one live frame of channel 2, as the live poll does it.
void BM_live_frame_window_time(benchmark::State& state) {
    station_env env;
    if (!env.single_measurement()) {
        state.SkipWithError("no measurement from the simulator");
        return;
    }
    const auto frames = env.variants(16);
    auto& d = *env.app->spectrometr;
    env.app->czy_live = true;  // the view skips the heavy evaluations, as during the live view
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(d.results_mutex);
            d.pomiar_2 = frames[i++ % frames.size()];
        }
        const auto t0 = std::chrono::steady_clock::now();
        env.modes->draw_live_frame();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
    }
    env.app->czy_live = false;
    state.counters["median_ms"] = median(ms);
    state.counters["p90_ms"] = quantile(ms, 0.9);
}
BENCHMARK(BM_live_frame_window_time)->UseManualTime()->Unit(benchmark::kMillisecond);

// One repaint of the spectrum plot (the live view makes at most 25 a second).
void BM_live_plot_repaint(benchmark::State& state) {
    station_env env;
    if (!env.single_measurement()) {
        state.SkipWithError("no measurement from the simulator");
        return;
    }
    auto* plot = env.modes->displays().views.plot;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        plot->replot_now();
        QApplication::processEvents();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_live_plot_repaint)->UseManualTime()->Unit(benchmark::kMillisecond);

// A full channel-2 evaluation as after a measurement or a load: results table with the CRI
// entries, CRI table, wavelength table, chromaticity point, TM-30 graphics and the plot.
// Argument 0: the evaluation and the display updates; 1: then the repaints the event loop makes of
// what changed (the side view on the TM-30 colour vector graphic); 2: then the whole window painted;
// 3: then every display rendered once on its own, the hidden side pages included.
void BM_full_channel_2_evaluation(benchmark::State& state) {
    station_env env;
    if (!env.single_measurement()) {
        state.SkipWithError("no measurement from the simulator");
        return;
    }
    const auto frames = env.variants(16);
    const auto wl = env.app->measured_wavelenght;
    const auto& v = env.modes->displays().views;
    const int paint = static_cast<int>(state.range(0));
    // The side view shows the heaviest graphic.
    env.app->select_side_view(QStringLiteral("TM30 1"));
    QApplication::processEvents();
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& f = frames[i++ % frames.size()];
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = env.modes->rysuj_channel_2(wl, f, true, true, true);
        if (paint == 1) {
            // The window as it is seen: the plot's repaint, then the event loop paints what changed
            // (the queued repaints of the graphics and every widget with new content).
            v.plot->replot_now();
            QApplication::processEvents();
            QApplication::processEvents();
        } else if (paint == 2) {
            // Every visible widget painted, changed or not.
            v.plot->replot_now();
            QApplication::processEvents();
            env.app->repaint();
        } else if (paint == 3) {
            v.plot->replot_now();
            v.diagram->customplot()->replot(QCustomPlot::rpImmediateRefresh);
            for (auto* g : std::vector<gui::tm30_graphic*>{v.tm30_hue, v.tm30_fidelity, v.tm30_hue_shift,
                                                           v.tm30_chroma_shift})
                g->fig()->replot(QCustomPlot::rpImmediateRefresh);
            for (QWidget* w : {static_cast<QWidget*>(v.results), static_cast<QWidget*>(v.cri),
                               static_cast<QWidget*>(v.wavelengths)}) {
                const QPixmap p = w->grab();
                benchmark::DoNotOptimize(p);
            }
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
        benchmark::DoNotOptimize(r);
        // Repaints still queued (each display was rendered above) are not counted again.
        if (paint == 3) QApplication::processEvents();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["p90_ms"] = quantile(ms, 0.9);
}
BENCHMARK(BM_full_channel_2_evaluation)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

// What painting each display costs on its own (after one full evaluation).
void BM_display_paint(benchmark::State& state) {
    station_env env;
    if (!env.single_measurement()) {
        state.SkipWithError("no measurement from the simulator");
        return;
    }
    const auto& v = env.modes->displays().views;
    env.modes->rysuj_channel_2(env.app->measured_wavelenght, env.app->measured_values, true, true, true);
    QCustomPlot* plots[] = {v.plot->customplot(),   v.diagram->customplot(), v.tm30_hue->fig(),
                            v.tm30_fidelity->fig(), v.tm30_hue_shift->fig(), v.tm30_chroma_shift->fig()};
    QWidget* tables[] = {v.results, v.cri, v.wavelengths, env.app.get()};
    const auto which = static_cast<std::size_t>(state.range(0));
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (which < 6) {
            plots[which]->replot(QCustomPlot::rpImmediateRefresh);
        } else {
            const QPixmap p = tables[which - 6]->grab();
            benchmark::DoNotOptimize(p);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        ms.push_back(s * 1e3);
    }
    const char* names[] = {"spectrum",         "diagram",           "tm30_hue",      "tm30_fidelity",
                           "tm30_hue_shift",   "tm30_chroma_shift", "results_table", "cri_table",
                           "wavelength_table", "whole_window"};
    state.SetLabel(names[which]);
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(BM_display_paint)->DenseRange(0, 9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
