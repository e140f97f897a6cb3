// Speed of the goniometer protocol and driver:
//  - reply parsing and line assembly per line (typical replies and hostile ones);
//  - a queued "P1" until the field holds the new value, against the simulator paced like a
//    460800-baud line on its pseudo-terminal (median and p99 as counters, milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "goniometer/new_goniometr.h"
#include "goniometer/protocol.h"
#include "sim/goniometer_sim.h"

namespace {

using namespace station;
namespace g = station::goniometer;

const std::vector<std::string>& lines() {
    static const std::vector<std::string> l = {
        "P1:12.50\r", "P10:-4.10\r", "PE:0.00\r", "getSpeed1:10.00\r", "Czas pracy M: 1234.50\r",
        "Ograniczenia silnika M: min=-103.00, max=103.00\r", "[log37]\r", "LS1 LOW\r",
        "Blokada bezpieczenstwa - wyslij Odblokuj\r", "P10:1.25P30:4.00\r", "P1:nan\r", "[log99]\r"};
    return l;
}

void BM_parse_reply(benchmark::State& state) {
    const auto& l = lines();
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = g::parse_reply(l[i++ % l.size()]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_parse_reply);

void BM_assemble_decode_parse(benchmark::State& state) {
    std::string stream;
    for (const auto& l : lines()) stream += l + "\n";
    g::line_assembler a;
    std::vector<std::string> out;
    std::size_t n = 0;
    for (auto _ : state) {
        // 7-byte pieces: every line arrives split.
        for (std::size_t at = 0; at < stream.size(); at += 7) a.feed(std::string_view(stream).substr(at, 7), out);
        for (const auto& l : out) benchmark::DoNotOptimize(g::parse_reply(g::decode_utf8_replacing(l)));
        n += out.size();
        out.clear();
    }
    state.SetItemsProcessed(std::int64_t(n));  // items = lines
}
BENCHMARK(BM_assemble_decode_parse);

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_p1_to_field_paced_pty(benchmark::State& state) {
    sim::goniometer_sim s;
    s.start_pty();
    goniometr_options o;
    o.list_ports = [&] { return std::vector<port_info>{{s.pty_path(), 0x10C4, 0xEA60, "0001", ""}}; };
    new_goniometr d(o);
    d.connect();
    while (!d.czy_connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> ms;
    double x = 1;
    for (auto _ : state) {
        x = x > 50 ? 1 : x + 0.25;
        s.device().place(1, x);
        const auto t0 = std::chrono::steady_clock::now();
        d.get_position_1();
        while (d.position_1_wzg_kran != x) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    d.close();
}
BENCHMARK(BM_p1_to_field_paced_pty)->Iterations(2000)->UseRealTime();

// close() while connected and while waiting out a reconnect pause: the thread is joined.
void BM_close_joins_the_thread(benchmark::State& state) {
    sim::goniometer_sim s;
    s.start_pty();
    const bool connected = state.range(0) == 1;
    double worst = 0;
    for (auto _ : state) {
        goniometr_options o;
        o.list_ports = [&] {
            return connected ? std::vector<port_info>{{s.pty_path(), 0x10C4, 0xEA60, "0001", ""}} : std::vector<port_info>{};
        };
        new_goniometr d(o);
        d.connect();
        const auto wait_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < wait_end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto t0 = std::chrono::steady_clock::now();
        d.close();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["worst_close_ms"] = worst;
}
BENCHMARK(BM_close_joins_the_thread)->Arg(1)->Arg(0)->Iterations(20)->UseRealTime();

}  // namespace
