// The moving-head measurement's tick on instant devices: a 4-plane, 1-degree run stepped with a
// manual clock, the result files at the end included; the figure is the mean time per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "sequences/dmx_measurement.h"

namespace {

using namespace station;

class manual_clock final : public station::clock {
public:
    double t = 0;
    double now() const override { return t; }
    void sleep(double s) override { t += s; }
};

struct head final : dmx_head_port {
    std::uint64_t frames = 0;
    std::uint16_t pan = 32768, tilt = 32768;
    bool connected() const override { return true; }
    std::uint64_t frames_sent() const override { return frames; }
    std::uint16_t frame_pan() const override { return pan; }
    std::uint16_t frame_tilt() const override { return tilt; }
    bool move(std::uint16_t p, std::uint16_t t) override {
        pan = p;
        tilt = t;
        return true;
    }
    std::pair<std::uint16_t, std::uint16_t> start_position() const override { return {32768, 32768}; }
    void set_start_position(std::uint16_t, std::uint16_t) override {}
    double profile_pan_range() const override { return 540; }
    double profile_tilt_range() const override { return 270; }
    std::string fixture_name() const override { return "Bench"; }
    std::string mode_name() const override { return "1"; }
    std::string profile_path() const override { return {}; }
    std::vector<std::pair<std::string, int>> slot_rows() const override { return {}; }
};

struct reader final : dmx_reader_port {
    head& h;
    bool pending = false;
    explicit reader(head& hd) : h(hd) {}
    bool connected() const override { return true; }
    bool request(int) override { return pending = true; }
    std::optional<dmx_reading> poll() override {
        if (!pending) return std::nullopt;
        pending = false;
        dmx_reading r;
        const double a = (h.pan - 32768) / (65536.0 / 540), t = (h.tilt - 32768) / (65536.0 / 228);
        r.E = 100 * std::exp(-(a * a + t * t) / 800) + 0.5;
        r.X = r.E;
        r.Z = r.E;
        r.wavelengths = {380};
        r.values = {r.E};
        return r;
    }
    void cancel() override { pending = false; }
    void reconnect() override {}
    void auto_time(long) override {}
    double integration_time_us() const override { return 1000; }
    long stability_auto_time() override { return 1000; }
    void set_integration_time(long) override {}
    std::vector<double> stability_spectrum() override { return {}; }
    double y_of(const std::vector<double>&) const override { return 0; }
};

void BM_dmx_measurement_tick(benchmark::State& st) {
    const auto dir = std::filesystem::temp_directory_path() / "bench_dmx_sequence";
    long ticks = 0;
    for (auto _ : st) {
        std::filesystem::remove_all(dir);
        manual_clock clock;
        head h;
        reader r(h);
        dmx_shared_state s;
        s.save_folder = dir;
        s.y_text = "1";
        s.measure_out_spot = true;
        dmx_measurement m(s, h, r, {}, std::shared_ptr<station::clock>(&clock, [](auto*) {}));
        m.do_pomiar_dmx();
        while (m.running()) {
            clock.t += 0.01;
            ++h.frames;
            m.step();
            ++ticks;
        }
        if (!m.results()) st.SkipWithError("no results");
    }
    std::filesystem::remove_all(dir);
    st.counters["cpu_per_tick"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
    st.counters["ticks"] = static_cast<double>(ticks) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_dmx_measurement_tick)->Unit(benchmark::kMillisecond);

}  // namespace
