// The report viewer offscreen: the street-light file from load_ies until every tab has been
// painted, and the longest gap between ticks of a 1 ms timer on the window thread meanwhile
// (the window-thread stall). Also "Save visualizations" and "Generate REPORT" on a measurement
// with a spectrum: the same stall, the slowest window-thread step and the whole time (the PDF
// converter is the test stand-in; bench_reports measures the real one). BENCH_STEPS=1 prints
// every step and every gap over 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "colorimetry/functions.h"
#include "common/fernet.h"
#include "files/container.h"
#include "gui/reports/app_raprot.h"

namespace {

QApplication& app() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_gui_reports";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

void street_light_until_every_view_is_drawn(benchmark::State& state) {
    app();
    const QString file = QString::fromStdString(
        (std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies").string());
    station::gui::viewer_options o;
    station::gui::app_raprot viewer(o);
    viewer.resize(1200, 800);
    viewer.show();
    auto* tabs = viewer.findChild<QTabWidget*>();
    if (!tabs) {
        state.SkipWithError("no tabs");
        return;
    }
    double worst_gap_ms = 0;
    for (auto _ : state) {
        QElapsedTimer gap;
        double worst = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worst = std::max(worst, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        gap.start();
        tick.start();
        viewer.load_ies(file);
        if (!viewer.wait_idle(60000)) {
            state.SkipWithError("the load did not finish");
            return;
        }
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            tabs->currentWidget()->grab();
            QApplication::processEvents();
        }
        tick.stop();
        worst = std::max(worst, gap.nsecsElapsed() / 1e6);
        worst_gap_ms = std::max(worst_gap_ms, worst);
        if (viewer.last_status() != "Success!") {
            state.SkipWithError("the load failed");
            return;
        }
    }
    state.counters["worst_stall_ms"] = worst_gap_ms;
}
BENCHMARK(street_light_until_every_view_is_drawn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

namespace {

// A measurement folder as the station leaves it: the street-light table and a D50-like
// spectrum in "Spectral_distributions", so every picture of the set is drawn.
struct measurement_folder {
    std::filesystem::path root;
    std::filesystem::path ies, key;
    bool ok = false;
    measurement_folder() {
        namespace fs = std::filesystem;
        root = fs::temp_directory_path() / ("bench_gui_reports_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "run" / "Spectral_distributions");
        fs::create_directories(root / "report");
        ies = root / "run" / "luxcore.ies";
        fs::copy_file(fs::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies", ies);
        const auto k = station::fernet::generate_key();
        key = root / "file.key";
        std::ofstream(key) << station::fernet::key_text(k);
        auto d = station::colorimetry::illuminant_D_from_T(5000);
        if (!d) return;
        std::vector<double> wl, v;
        for (const auto& r : *d) {
            wl.push_back(r.wavelength);
            v.push_back(r.value);
        }
        auto file_key = station::files::read_file_key(key);
        ok = file_key && station::files::seve_file(root / "run" / "Spectral_distributions" / "m.sepctr", *file_key, {},
                                                    wl, v);
    }
    ~measurement_folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Runs `action` with a 1 ms timer on the window thread until the viewer is idle again; sets the
// longest gap between its ticks (the window-thread stall), the slowest step and the wall time.
template <class F>
bool watch(station::gui::app_raprot& viewer, F action, double& worst_gap_ms, double& wall_ms, std::string& slowest,
           double& slowest_ms) {
    QElapsedTimer gap, wall;
    double worst = 0;
    std::size_t steps_before = 0;
    const bool verbose = qEnvironmentVariableIsSet("BENCH_STEPS");
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double g = gap.nsecsElapsed() / 1e6;
        const auto& steps = viewer.last_turn_times();
        if (verbose && g > 100)
            std::fprintf(stderr, "  gap %.1f ms over steps %zu..%zu (%s)\n", g, steps_before, steps.size(),
                         steps.empty() ? "" : steps.back().first.c_str());
        steps_before = steps.size();
        worst = std::max(worst, g);
        gap.restart();
    });
    QApplication::processEvents();
    wall.start();
    gap.start();
    tick.start();
    action();
    const bool done = viewer.wait_idle(600000);
    tick.stop();
    wall_ms = wall.nsecsElapsed() / 1e6;
    worst_gap_ms = std::max(worst, gap.nsecsElapsed() / 1e6);
    slowest.clear();
    slowest_ms = 0;
    for (const auto& [name, ms] : viewer.last_turn_times()) {
        if (verbose) std::fprintf(stderr, "  step %s %.1f ms\n", name.c_str(), ms);
        if (ms > slowest_ms) {
            slowest_ms = ms;
            slowest = name;
        }
    }
    return done;
}

enum class report_action { image_set, word_report };

void viewer_report_actions(benchmark::State& state) {
    app();
    const auto which = report_action(state.range(0));
    measurement_folder m;
    if (!m.ok) {
        state.SkipWithError("the measurement folder could not be made");
        return;
    }
    station::gui::viewer_options o;
    o.report_folder = m.root / "report";
    o.key_file = m.key;
    station::gui::app_raprot viewer(o);
    // The conversion is measured in bench_reports; here the fake converter keeps the figure to the window.
    viewer.pdf.soffice = STATION_TEST_SUPPORT_DIR "/fake_soffice.sh";
    viewer.open_pdf = [](const std::filesystem::path&) {};
    viewer.resize(1200, 800);
    viewer.show();
    viewer.load_ies(QString::fromStdString(m.ies.string()));
    if (!viewer.wait_idle(120000) || !viewer.spectrum()) {
        state.SkipWithError("the measurement did not load with its spectrum");
        return;
    }
    double worst = 0, wall = 0, slowest_ms = 0, worst_all = 0, slowest_all = 0;
    std::string slowest, slowest_name;
    for (auto _ : state) {
        const bool done = watch(
            viewer,
            [&] {
                if (which == report_action::image_set) viewer.save_images(QString::fromStdString((m.root / "set").string()));
                else viewer.generuj_raport_word();
            },
            worst, wall, slowest, slowest_ms);
        if (!done || !viewer.last_image_errors().empty()) {
            state.SkipWithError("the pictures were not all written");
            return;
        }
        state.SetIterationTime(wall / 1000);
        worst_all = std::max(worst_all, worst);
        if (slowest_ms > slowest_all) {
            slowest_all = slowest_ms;
            slowest_name = slowest;
        }
    }
    state.counters["worst_stall_ms"] = worst_all;
    state.counters["slowest_step_ms"] = slowest_all;
    state.SetLabel((which == report_action::image_set ? "Save visualizations; slowest step " : "Generate REPORT; slowest step ") +
                   slowest_name);
}
BENCHMARK(viewer_report_actions)
    ->Arg(int(report_action::image_set))
    ->Arg(int(report_action::word_report))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
