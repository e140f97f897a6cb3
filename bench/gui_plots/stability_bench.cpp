// The stability view at 30000 rows, offscreen: one reading's update (series append, band, fit,
// statistics) with and without the repaint that follows, and the repaint of a pan step while
// zoomed in.
#include <QApplication>

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <cmath>
#include <vector>

#include "gui/modes/stability_plot.h"
#include "gui/plots/touch_nav.h"
#include "sequences/stability.h"

namespace {

using namespace station;

QApplication& app() {
    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return *a;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_gui_plots";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

stability_row row_at(int i) {
    const double t = 0.5 * i;
    return {std::round(t * 1000) / 1000, 500.0 + 3.0 * std::sin(i * 0.01) + 0.2 * (i % 7), 0.4476, 0.4075,
            2856 + i % 5};
}

struct view {
    QWidget window;
    gui::stability_plot figure{&window};
    std::vector<stability_row> rows;

    explicit view(int n) {
        window.resize(900, 500);
        figure.widget()->resize(900, 500);
        for (int i = 0; i < n; ++i) rows.push_back(row_at(i));
        figure.set_quantity(rows, stability_quantity::E);
        figure.row_added(rows);
        window.show();
        QApplication::processEvents();
        figure.widget()->replot(QCustomPlot::rpImmediateRefresh);
    }
};

void BM_stability_reading_update(benchmark::State& state) {
    app();
    view v(30000);
    int i = 30000;
    for (auto _ : state) {
        v.rows.push_back(row_at(i++));
        v.figure.row_added(v.rows);
        benchmark::DoNotOptimize(stability_statistics(v.rows, stability_quantity::E));
    }
}

void BM_stability_reading_update_and_repaint(benchmark::State& state) {
    app();
    view v(30000);
    int i = 30000;
    for (auto _ : state) {
        v.rows.push_back(row_at(i++));
        v.figure.row_added(v.rows);
        benchmark::DoNotOptimize(stability_statistics(v.rows, stability_quantity::E));
        v.figure.widget()->replot(QCustomPlot::rpImmediateRefresh);
    }
}

void BM_stability_pan_repaint(benchmark::State& state) {
    app();
    view v(30000);
    auto* nav = v.figure.navigation();
    nav->zoom_x(7500, 4.0);  // a quarter of the run
    QCustomPlot* p = v.figure.widget();
    double step = 10;
    for (auto _ : state) {
        const QCPRange r = p->xAxis->range();
        if (r.upper + step > 15000 || r.lower + step < 0) step = -step;
        p->xAxis->setRange(r.lower + step, r.upper + step);
        p->replot(QCustomPlot::rpImmediateRefresh);
    }
}

}  // namespace

BENCHMARK(BM_stability_reading_update)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_stability_reading_update_and_repaint)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_stability_pan_repaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
