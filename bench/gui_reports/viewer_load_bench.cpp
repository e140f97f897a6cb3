// The report viewer offscreen: the street-light file from load_ies until every tab has been
// painted, and the longest gap between ticks of a 1 ms timer on the window thread meanwhile
// (the window-thread stall).
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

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
