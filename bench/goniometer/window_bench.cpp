// The goniometer window's 100 ms refresh, offscreen for 60 s against the paced simulator on its
// pseudo-terminal: the period from the window's cycle stamps and from the simulator's "P10"
// times (mean, p99), the window's time per cycle (median), how long a simulated step takes to
// reach the γ entry, and the largest queue. Then a LIVE sweep: how far position_1_custom trails
// the stream, in stream periods.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numeric>
#include <vector>

#include "common/number_text.h"
#include "gui/gonio/app_goniometr.h"
#include "sim/goniometer_sim.h"

namespace {

using namespace station;

QApplication& qt() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "bench_gui_goniometer";
    static char* argv[] = {arg0, nullptr};
    static QApplication app(argc, argv);
    return app;
}

void spin(double seconds) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double mean(const std::vector<double>& v) { return v.empty() ? NAN : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

struct rig {
    rig() {
        qt();
        sim.start_pty();
        gui::app_goniometr_options o;
        o.full_screen = false;
        o.driver.list_ports = [this] { return std::vector<port_info>{{sim.pty_path(), 0x10C4, 0xEA60, "0001", ""}}; };
        w = std::make_unique<gui::App_goniometr>(std::filesystem::temp_directory_path() / "bench_gonio", o);
        w->show();
        QElapsedTimer t;
        t.start();
        while (!w->polling() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        spin(0.5);
    }
    sim::goniometer_sim sim;
    std::unique_ptr<gui::App_goniometr> w;
};

void BM_window_refresh_60s(benchmark::State& state) {
    rig r;
    for (auto _ : state) {
        r.w->record_cycles = true;
        r.sim.device().clear_command_log();
        std::vector<double> step_ms;
        QElapsedTimer t;
        t.start();
        double x = 1;
        while (t.elapsed() < 60000) {
            // Every 2 s a step of the γ axis; time until the custom entry shows it.
            x = x > 20 ? 1 : x + 1.5;
            r.sim.device().place(1, x);
            QElapsedTimer s;
            s.start();
            const QString want = QString::fromStdString(shortest(x));
            while (r.w->custom_variables[1]->text() != want && s.elapsed() < 2000)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            step_ms.push_back(double(s.nsecsElapsed()) * 1e-6);
            if (step_ms.back() > 250) std::fprintf(stderr, "slow step %zu to %g: %.0f ms\n", step_ms.size() - 1, x, step_ms.back());
            while (s.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        r.w->record_cycles = false;
        std::vector<double> period;
        for (std::size_t i = 1; i < r.w->cycle_starts.size(); ++i)
            period.push_back((r.w->cycle_starts[i] - r.w->cycle_starts[i - 1]) * 1000);
        std::vector<double> sim_period;
        double last = -1;
        for (const auto& c : r.sim.device().command_log()) {
            if (c.text != "P10") continue;
            if (last >= 0) sim_period.push_back((c.t - last) * 1000);
            last = c.t;
        }
        std::vector<double> cycle_ms;
        for (double d : r.w->cycle_durations) cycle_ms.push_back(d * 1000);
        state.counters["cycles"] = double(r.w->cycle_starts.size());
        state.counters["period_mean_ms"] = mean(period);
        state.counters["period_p99_ms"] = percentile(period, 0.99);
        state.counters["sim_p10_period_mean_ms"] = mean(sim_period);
        state.counters["sim_p10_period_p99_ms"] = percentile(sim_period, 0.99);
        state.counters["window_cycle_median_ms"] = percentile(cycle_ms, 0.5);
        state.counters["window_cycle_p99_ms"] = percentile(cycle_ms, 0.99);
        state.counters["step_to_entry_median_ms"] = percentile(step_ms, 0.5);
        state.counters["step_to_entry_max_ms"] = *std::max_element(step_ms.begin(), step_ms.end());
        state.counters["steps"] = double(step_ms.size());
        state.counters["steps_over_250ms"] = double(std::count_if(step_ms.begin(), step_ms.end(), [](double v) { return v > 250; }));
        state.counters["queue_max"] = double(r.w->goniometr->max_queue_size());
    }
}
BENCHMARK(BM_window_refresh_60s)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_live_trailing(benchmark::State& state) {
    rig r;
    for (auto _ : state) {
        const double speed = 5.0;  // deg/s: a stream period is 0.25 deg
        r.w->goniometr->set_speed_1(speed);
        spin(0.3);
        r.w->goniometr->start_live(80);
        std::vector<double> periods_behind;
        QElapsedTimer t;
        t.start();
        spin(2.0);  // up to speed
        while (t.elapsed() < 12000) {
            spin(0.1);
            const auto s = r.sim.device().snapshot();
            const double actual = s.axes[0].position - s.axes[0].zero;
            periods_behind.push_back((actual - r.w->goniometr->position_1_custom) / (speed * 0.05));
        }
        r.w->goniometr->stop_motor();
        r.w->goniometr->czy_live_p10 = false;
        state.counters["trail_median_periods"] = percentile(periods_behind, 0.5);
        state.counters["trail_max_periods"] = *std::max_element(periods_behind.begin(), periods_behind.end());
    }
}
BENCHMARK(BM_live_trailing)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
