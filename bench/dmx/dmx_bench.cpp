// DMX hot paths: the sender's snapshot, a pan+tilt move, reading a large description.xml, opening a
// large archive, and, on the simulated interface in real time, the frame period with its jitter
// and the time from a move to the frame that carries it.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "dmx/ruchoma_glowa.h"
#include "sim/dmx_sim.h"

namespace {

const std::string demo = std::string(STATION_TEST_DATA) + "/dmx/Station@Demo_Head.gdtf";
const std::filesystem::path tmp = std::filesystem::temp_directory_path();

station::glowa_options no_ports() {
    station::glowa_options o;
    o.db_file.clear();
    o.list_ports = [] { return std::vector<station::port_info>{}; };
    return o;
}

void BM_snapshot(benchmark::State& st) {
    station::ruchoma_glowa g(no_ports());
    for (auto _ : st) benchmark::DoNotOptimize(g.get_frame());
}
BENCHMARK(BM_snapshot);

void BM_move(benchmark::State& st) {
    station::ruchoma_glowa g(no_ports());
    g.read_gdtf_mode(demo);
    g.read_gdtf_channel();
    double v = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(g.set_pan_tilt(v, v));
        v = v > 65000 ? 0 : v + 97;
    }
}
BENCHMARK(BM_move);

// About 5 MB: many modes of 64 16-bit channels each.
std::string big_description() {
    std::string ch;
    for (int i = 0; i < 64; ++i)
        ch += "<DMXChannel DMXBreak=\"1\" Geometry=\"Base\" Offset=\"" + std::to_string(2 * i + 1) + "," +
              std::to_string(2 * i + 2) +
              "\"><LogicalChannel Attribute=\"Pan\"><ChannelFunction Name=\"Pan 1\" Attribute=\"Pan\" "
              "Default=\"32768/2\" PhysicalFrom=\"-270\" PhysicalTo=\"270\"/></LogicalChannel></DMXChannel>";
    std::string x = "<?xml version=\"1.0\"?><GDTF><FixtureType Name=\"Big\"><Geometries><Geometry Name=\"Base\"/>"
                    "</Geometries><DMXModes>";
    for (int m = 0; x.size() < 5'000'000; ++m)
        x += "<DMXMode Name=\"M" + std::to_string(m) + "\" Geometry=\"Base\"><DMXChannels>" + ch +
             "</DMXChannels></DMXMode>";
    return x + "</DMXModes></FixtureType></GDTF>";
}

void BM_parse_5mb_description(benchmark::State& st) {
    const auto x = big_description();
    for (auto _ : st) {
        auto f = station::parse_gdtf_description(x);
        if (!f) st.SkipWithError(f.err().what().c_str());
        benchmark::DoNotOptimize(f);
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(x.size()));
}
BENCHMARK(BM_parse_5mb_description)->Unit(benchmark::kMillisecond);

// A 50 MB archive: a small description and 50 MB of stored "models" that must never be read.
void BM_open_50mb_archive(benchmark::State& st) {
    const auto path = tmp / "bench_dmx_50mb.gdtf";
    {
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        static std::string desc, model;
        desc = "<?xml version=\"1.0\"?><GDTF><FixtureType Name=\"Heavy\"><DMXModes><DMXMode Name=\"M\"/>"
               "</DMXModes></FixtureType></GDTF>";
        model.resize(50u << 20);
        std::mt19937_64 rng(1);
        for (auto& c : model) c = char(rng());
        zip_file_add(z, "description.xml", zip_source_buffer(z, desc.data(), desc.size(), 0), 0);
        const auto idx = zip_file_add(z, "models/3ds/body.3ds", zip_source_buffer(z, model.data(), model.size(), 0), 0);
        zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
        zip_close(z);
    }
    for (auto _ : st) {
        auto f = station::read_gdtf_file(path);
        if (!f) st.SkipWithError(f.err().what().c_str());
        benchmark::DoNotOptimize(f);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_open_50mb_archive)->Unit(benchmark::kMillisecond);

// Real time on the in-memory line: frame period and its p99 deviation, and move -> decoded p99.
void BM_frame_period(benchmark::State& st) {
    const int frames = int(st.range(0));
    for (auto _ : st) {
        station::sim::dmx_sim sim;
        station::glowa_options o = no_ports();
        o.list_ports = [&] { return std::vector<station::port_info>{{"mem", 1027, 24577, "", "dmx"}}; };
        o.open_port = [&](const std::string&, int) { return sim.open_memory_link(); };
        station::ruchoma_glowa g(o);
        g.read_gdtf_mode(demo);
        g.read_gdtf_channel();
        std::mutex m;
        std::vector<double> stamps;
        std::vector<double> latency;
        std::atomic<double> moved_at{-1};
        std::atomic<int> want{-1};
        auto& clk = station::default_clock();
        sim.on_frame([&](const station::sim::dmx_packet& p, int, double t) {
            std::lock_guard l(m);
            stamps.push_back(t);
            if (want >= 0 && p[1] == want) {
                latency.push_back(t - moved_at);
                want = -1;
            }
        });
        g.connect_glowa();
        g.start_contionus_send_frame();
        int v = 1;
        for (;;) {
            {
                std::lock_guard l(m);
                if (int(stamps.size()) >= frames) break;
            }
            if (want < 0) {
                moved_at = clk.now();
                g.set_pan_tilt(v * 256.0, v * 256.0);
                want = v;
                v = v % 200 + 1;
            }
            clk.sleep(0.013);  // moves at random points of the frame cycle
        }
        g.stop_contionus_send_frame();
        std::vector<double> d;
        for (std::size_t i = 1; i < stamps.size(); ++i) d.push_back(stamps[i] - stamps[i - 1]);
        std::sort(d.begin(), d.end());
        double mean = 0;
        for (double x : d) mean += x;
        mean /= double(d.size());
        std::vector<double> dev;
        for (double x : d) dev.push_back(std::abs(x - mean));
        std::sort(dev.begin(), dev.end());
        std::sort(latency.begin(), latency.end());
        st.counters["period_ms"] = mean * 1e3;
        st.counters["jitter_p99_ms"] = dev[dev.size() * 99 / 100] * 1e3;
        st.counters["move_to_frame_p99_ms"] = latency.empty() ? -1 : latency[latency.size() * 99 / 100] * 1e3;
        st.counters["move_to_frame_max_ms"] = latency.empty() ? -1 : latency.back() * 1e3;
    }
}
BENCHMARK(BM_frame_period)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
