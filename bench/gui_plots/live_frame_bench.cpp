// Window-thread cost of one live frame of the channel-2 view, offscreen: the colour evaluation over
// the parameter window, the results table, the y-range rule and the curve update (what each tick
// does), and the repaint that the draw-when-idle timer then makes at most 25 times a second.
#include <QApplication>
#include <QHBoxLayout>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gui/colour/results_table.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/spectrum_views.h"

namespace {

QApplication& app() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_gui_plots";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

// A white LED on 350 ... 849 nm with a little frame-to-frame noise, as the live loop delivers.
std::vector<std::vector<double>> frames(int n) {
    std::vector<std::vector<double>> out;
    unsigned seed = 12345;
    for (int f = 0; f < n; ++f) {
        std::vector<double> v;
        for (int nm = 350; nm <= 849; ++nm) {
            seed = seed * 1103515245u + 12345u;
            const double noise = 1.0 + 0.01 * (static_cast<double>(seed >> 16 & 0x7fff) / 32768.0 - 0.5);
            const double blue = std::exp(-0.5 * std::pow((nm - 450.0) / 10.0, 2));
            const double phosphor = 0.62 * std::exp(-0.5 * std::pow((nm - 575.0) / 50.0, 2));
            v.push_back((blue + phosphor) * noise * (0.9 + 0.05 * (f % 3)));
        }
        out.push_back(std::move(v));
    }
    return out;
}

struct live_fixture {
    QWidget window;
    station::gui::spectrum_plot* plot;
    station::gui::results_panel* panel;
    station::gui::spectrum_views views;
    std::vector<double> grid;
    std::vector<std::vector<double>> spectra = frames(16);

    live_fixture()
        : plot(new station::gui::spectrum_plot),
          panel(new station::gui::results_panel),
          views({plot, nullptr, panel->table()}) {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(plot, 1);
        layout->addWidget(panel);
        window.resize(1280, 560);
        window.show();
        QApplication::processEvents();
        for (int nm = 350; nm <= 849; ++nm) grid.push_back(nm);
        views.set_live(true);
    }
};

void BM_live_frame_update(benchmark::State& state) {
    app();
    live_fixture f;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto r = f.views.rysuj_channel_2(f.grid, f.spectra[i++ % f.spectra.size()]);
        benchmark::DoNotOptimize(r);
    }
}

void BM_live_frame_update_and_repaint(benchmark::State& state) {
    app();
    live_fixture f;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto r = f.views.rysuj_channel_2(f.grid, f.spectra[i++ % f.spectra.size()]);
        f.plot->replot_now();
        QApplication::processEvents();
        benchmark::DoNotOptimize(r);
    }
    state.counters["replots"] = static_cast<double>(f.plot->replot_count());
}

void BM_repaint_only(benchmark::State& state) {
    app();
    live_fixture f;
    f.views.rysuj_channel_2(f.grid, f.spectra[0], true);
    for (auto _ : state) {
        f.plot->replot_now();
        QApplication::processEvents();
    }
}

void BM_colour_evaluation_only(benchmark::State& state) {
    const auto spectra = frames(16);
    std::vector<double> grid;
    for (int nm = 350; nm <= 849; ++nm) grid.push_back(nm);
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = station::gui::evaluate_display(grid, spectra[i++ % spectra.size()], {});
        benchmark::DoNotOptimize(r);
    }
}

}  // namespace

BENCHMARK(BM_live_frame_update)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
BENCHMARK(BM_live_frame_update_and_repaint)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
BENCHMARK(BM_repaint_only)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
BENCHMARK(BM_colour_evaluation_only)->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
