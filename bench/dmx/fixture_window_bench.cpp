// The "Fixture Control" frame against the simulator's pseudo-terminal, in real time, offscreen:
//  - press "Connect" -> the button reads "Connected";
//  - plug on a new path -> "Connected" again (sender's retry plus the window's 1 s poll);
//  - the disconnect press: the time to join the sender and close the port, connected and while
//    the sender retries.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "dmx/ruchoma_glowa.h"
#include "gui/dmx/fixture_control.h"
#include "sim/dmx_sim.h"

namespace {

using namespace station;
using steady = std::chrono::steady_clock;

const QString demo = QStringLiteral(STATION_TEST_DATA "/dmx/Station@Demo_Head.gdtf");

QApplication& app() {
    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) return *a;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_dmx_window";
    static char* argv[] = {name, nullptr};
    static QApplication a(argc, argv);
    return a;
}

double ms_since(steady::time_point t) {
    return std::chrono::duration<double, std::milli>(steady::now() - t).count();
}

struct rig {
    sim::dmx_sim sim;
    std::mutex m;
    std::string path = sim.start_pty();
    ruchoma_glowa g{[this] {
        sim.on_pty_change([this](const std::string& p) {
            std::lock_guard l(m);
            path = p;
        });
        glowa_options o;
        o.db_file = std::filesystem::temp_directory_path() / "bench_calibrated_fixtures.json";
        o.list_ports = [this] {
            std::lock_guard l(m);
            std::vector<port_info> ports;
            if (!path.empty()) ports.push_back({path, 1027, sim.pid(), "", "dmx"});
            return ports;
        };
        return o;
    }()};
    QWidget host, editor_host;
    gui::fixture_control f{g, &host, &editor_host, [] { return demo; }};
    rig() {
        new QVBoxLayout(&editor_host);
        f.load_file(demo);
    }
    ~rig() { g.stop_contionus_send_frame(); }
    // Runs the window until the button reads `text`; the time it took.
    double until_button(const QString& text, steady::time_point from) {
        while (f.connect_button->text() != text && ms_since(from) < 30000) QTest::qWait(1);
        return ms_since(from);
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}
double maximum(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

void BM_fixture_window_on_pty(benchmark::State& st) {
    app();
    std::vector<double> connected, replugged, join_connected, join_retrying;
    for (auto _ : st) {
        for (int i = 0; i < 5; ++i) {
            rig r;
            auto t = steady::now();
            r.f.connect_glowa();
            connected.push_back(r.until_button(QStringLiteral("Connected"), t));
            while (r.sim.receiver().counts().frames < 2) QTest::qWait(1);
            r.sim.unplug();
            r.until_button(QStringLiteral("Disconnected"), steady::now());
            t = steady::now();
            r.sim.plug();
            replugged.push_back(r.until_button(QStringLiteral("Connected"), t));
            t = steady::now();
            r.f.connect_glowa();  // disconnect
            join_connected.push_back(ms_since(t));
            // Again, while the sender waits to retry an unplugged interface.
            r.f.connect_glowa();
            r.sim.unplug();
            r.until_button(QStringLiteral("Disconnected"), steady::now());
            QTest::qWait(300);
            t = steady::now();
            r.f.connect_glowa();
            join_retrying.push_back(ms_since(t));
        }
    }
    st.counters["connected_median_ms"] = median(connected);
    st.counters["connected_max_ms"] = maximum(connected);
    st.counters["replug_connected_median_ms"] = median(replugged);
    st.counters["replug_connected_max_ms"] = maximum(replugged);
    st.counters["join_connected_max_ms"] = maximum(join_connected);
    st.counters["join_retrying_max_ms"] = maximum(join_retrying);
}
BENCHMARK(BM_fixture_window_on_pty)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
