#include "sequences/dmx_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "photometry/ies_text.h"
#include "sequences/dmx_rules.h"
#include "support/temp_dir.h"

namespace station {
namespace {

constexpr double deg = std::numbers::pi / 180;

class manual_clock final : public station::clock {
public:
    double t = 100;
    double now() const override { return t; }
    void sleep(double s) override { t += s; }
};

struct fake_head final : dmx_head_port {
    bool up = true;
    bool axes = true;
    std::uint64_t frames = 0;
    std::uint16_t pan = 32768, tilt = 32768;
    std::pair<std::uint16_t, std::uint16_t> start{32768, 32768};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> moves;
    std::vector<double> move_times;
    manual_clock* clock = nullptr;

    bool connected() const override { return up; }
    bool has_pan_tilt() const override { return axes; }
    std::uint64_t frames_sent() const override { return frames; }
    std::uint16_t frame_pan() const override { return pan; }
    std::uint16_t frame_tilt() const override { return tilt; }
    bool move(std::uint16_t p, std::uint16_t t) override {
        pan = p;
        tilt = t;
        moves.push_back({p, t});
        move_times.push_back(clock->t);
        return true;
    }
    std::pair<std::uint16_t, std::uint16_t> start_position() const override { return start; }
    void set_start_position(std::uint16_t p, std::uint16_t t) override { start = {p, t}; }
    double profile_pan_range() const override { return 540; }
    double profile_tilt_range() const override { return 270; }
    std::string fixture_name() const override { return "Demo: Head/1"; }
    std::string mode_name() const override { return "Mode 1"; }
    std::string profile_path() const override { return "demo.gdtf"; }
    std::vector<std::pair<std::string, int>> slot_rows() const override {
        return {{"Pan", pan >> 8}, {"Pan fine", pan & 0xff}, {"Tilt", tilt >> 8}, {"Tilt fine", tilt & 0xff}};
    }
};

// The spectrometer in front of the head: E from the angle between the beam axis and the
// spectrometer, on the scale the measurement assumes (540 / 228 degrees per 65536 units).
struct fake_reader final : dmx_reader_port {
    manual_clock& clock;
    fake_head& head;
    std::function<double(double gamma)> intensity = [](double g) { return 1000 * std::exp(-(g / 40) * (g / 40)); };
    double R = 2;
    double delay = 0.05;
    bool up = true;
    int fail_request = -1;    // this request gives E = -1
    int silent_request = -1;  // this request never answers
    struct request_t {
        double time;
        std::uint16_t pan, tilt;
        int average;
    };
    std::vector<request_t> requests;
    std::vector<double> auto_times;
    bool pending = false;
    double ready = 0;
    int cancels = 0;
    double stability_time = 2000;

    fake_reader(manual_clock& c, fake_head& h) : clock(c), head(h) {}

    double gamma_now() const {
        const double a = (head.pan - head.start.first) / (65536.0 / 540) * deg;
        const double t = (head.tilt - head.start.second) / (65536.0 / 228) * deg;
        return std::acos(std::clamp(std::cos(a) * std::cos(t), -1.0, 1.0)) / deg;
    }
    bool connected() const override { return up; }
    bool request(int average) override {
        requests.push_back({clock.t, head.pan, head.tilt, average});
        pending = true;
        ready = clock.t + delay;
        return true;
    }
    std::optional<dmx_reading> poll() override {
        if (!pending || clock.t < ready) return std::nullopt;
        const int index = static_cast<int>(requests.size()) - 1;
        if (index == silent_request) return std::nullopt;
        pending = false;
        dmx_reading r;
        r.E = index == fail_request ? -1 : intensity(gamma_now()) / (R * R);
        r.X = 0.9 * r.E;
        r.Z = 1.1 * r.E;
        r.CCT = 3000;
        r.wavelengths = {380, 381, 382};
        r.values = {r.E, r.E, r.E};
        return r;
    }
    void cancel() override {
        pending = false;
        ++cancels;
    }
    void reconnect() override {}
    void auto_time(long limit_us) override { auto_times.push_back(static_cast<double>(limit_us)); }
    double integration_time_us() const override { return stability_time; }
    long stability_auto_time() override { return static_cast<long>(stability_time); }
    void set_integration_time(long) override {}
    std::vector<double> stability_spectrum() override { return std::vector<double>(401, 0.0); }
    double y_of(const std::vector<double>& v) const override {
        double s = 0;
        for (double x : v) s += x;
        return s;
    }
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct rig {
    test::temp_dir tmp;
    manual_clock clock;
    fake_head head;
    fake_reader reader{clock, head};
    dmx_shared_state st;
    std::vector<std::string> messages, infos, windows;
    std::vector<std::pair<std::string, std::string>> statuses;
    std::vector<std::string> labels;
    std::filesystem::path viewer;
    std::unique_ptr<dmx_measurement> m;
    std::function<void(int tick)> each_tick;

    rig() {
        head.clock = &clock;
        st.save_folder = tmp.path();
        st.R_text = "2";
        st.C_text = "90";
        st.y_text = "10";
        st.pan_source = "From Calibration";
        st.tilt_source = "From Calibration";
        dmx_panel_hooks h;
        h.message = [this](const std::string& s) { messages.push_back(s); };
        h.info = [this](const std::string& s, int) { infos.push_back(s); };
        h.status = [this](const std::string& s, const std::string& c) { statuses.push_back({s, c}); };
        h.information_window = [this](const std::string& s) { windows.push_back(s); };
        h.flux_labels = [this](const std::string& a, const std::string& b, const std::string& c) {
            labels = {a, b, c};
        };
        h.open_viewer = [this](const std::filesystem::path& p) { viewer = p; };
        dmx_measurement::options o;
        o.wall_time = [] { return dmx_wall_time{2026, 3, 7, 9, 5, 3}; };
        m = std::make_unique<dmx_measurement>(st, head, reader, h, std::shared_ptr<station::clock>(&clock, [](auto*) {}),
                                              o);
    }

    // Ticks of 5 ms, a frame sent every tick.
    void run(int max_ticks = 2000000) {
        m->do_pomiar_dmx();
        for (int tick = 0; m->running() && tick < max_ticks; ++tick) {
            clock.t += 0.005;
            ++head.frames;
            if (each_tick) each_tick(tick);
            m->step();
        }
    }

    double intensity_at(double gamma) const { return reader.intensity(gamma); }
};

TEST(dmx_measurement, full_run_planes_files_and_results) {
    rig r;
    r.run();
    ASSERT_FALSE(r.m->running());
    ASSERT_TRUE(r.m->results());
    const dmx_results& res = *r.m->results();

    // Planes in the order 0, 180, 90, 270, each with the gammas 0 ... 90 by 10.
    const std::vector<double> gammas{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    EXPECT_EQ(r.m->gammas(), gammas);
    ASSERT_EQ(res.intensity.size(), 4u);
    const std::vector<double> planes{0, 180, 90, 270};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(res.intensity[i].plane_c(), planes[i]);
        ASSERT_EQ(res.intensity[i].gamma, gammas);
        for (std::size_t k = 0; k < gammas.size(); ++k) {
            // I = E R^2 to 1 decimal, E from the model.
            EXPECT_NEAR(res.intensity[i].value[k], r.intensity_at(gammas[k]), 0.05 * 4 + 1e-9) << i << " " << k;
        }
    }
    // C180 turns pan negatively, C90 tilt positively.
    bool saw_negative_pan = false, saw_positive_tilt = false;
    for (const auto& q : r.reader.requests) {
        saw_negative_pan |= q.pan < 32768;
        saw_positive_tilt |= q.tilt > 32768;
    }
    EXPECT_TRUE(saw_negative_pan);
    EXPECT_TRUE(saw_positive_tilt);

    // Every point waited 1 s (gamma step 10) after its move; the plane starts 2 s.
    for (std::size_t k = 0; k < r.reader.requests.size(); ++k) {
        const double t = r.reader.requests[k].time;
        double last_move = -1;
        for (double mt : r.head.move_times)
            if (mt <= t) last_move = mt;
        if (last_move < 0) continue;  // the first reading at the start position
        EXPECT_GE(t - last_move, 0.999) << k;
    }
    // One auto-time measurement before each plane after the first.
    EXPECT_EQ(r.reader.auto_times, (std::vector<double>(3, 1000000.0)));

    const std::filesystem::path folder = r.m->folder();
    EXPECT_EQ(folder, r.tmp.path() / "Tarvik" / "DMX_LID" / "2026-03-07" / "9_5_3_Demo__Head_1");
    for (const char* name : {"custom_center.ies", "custom_center__I.ies", "custom_center__IXYZ.ies",
                             "custom_center__I.ldt", "custom_center.csv", "custom_center.txt"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    EXPECT_EQ(r.viewer, folder / "custom_center__IXYZ.ies");
    const auto spectra = folder / "Spectral_distributions";
    std::size_t n_spectra = 0;
    for (const auto& e : std::filesystem::directory_iterator(spectra)) n_spectra += e.is_regular_file();
    EXPECT_EQ(n_spectra, 40u);
    for (const char* name : {"C0_y_0.0.sepctr", "C180_y_90.0.sepctr", "C90.0_y_10.0.sepctr", "C270.0_y_90.0.sepctr"})
        EXPECT_TRUE(std::filesystem::exists(spectra / name)) << name;

    // Five lines per plane in the .txt file, numbers in exponent form with 18 decimals.
    const std::string txt = slurp(folder / "custom_center.txt");
    EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 20);
    EXPECT_EQ(txt.substr(0, 25), "0.000000000000000000e+00 ");

    const std::string csv = slurp(folder / "custom_center.csv");
    EXPECT_EQ(csv.substr(0, 80),
              "TRYB POMIARU;custom\r\nCzas oboetu o 0.1 st;0.01\r\nData pomiaru;2026-03-07\r\nGodzina");
    EXPECT_NE(csv.find("\r\nNazwa glowy;Demo: Head/1\r\nMODE numer: ;Mode 1\r\n;;\r\nPan;"), std::string::npos);
    EXPECT_NE(csv.find("\r\nBRYLA FOTOMETRYCZNA\r\nPlaczyzna C1\r\n 0;deg\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n\r\nPOMIAR BARWY\r\nPlaszczyzna C0\r\nKaty y\r\n"), std::string::npos);
    EXPECT_NE(csv.find("STRUMIEN SWIETLNY; " + ies::one_decimal(res.flux) + ";lm"), std::string::npos);
    ASSERT_EQ(r.labels.size(), 3u);
    EXPECT_EQ(r.labels[0], "   Luminous flux [lm]: " + ies::one_decimal(res.flux));

    // The flux of the model at these gammas by the zone rule.
    double flux = 0;
    for (std::size_t k = 0; k + 1 < gammas.size(); ++k)
        flux += (r.intensity_at(gammas[k]) + r.intensity_at(gammas[k + 1])) / 2 * 2 * std::numbers::pi *
                (std::cos(gammas[k] * deg) - std::cos(gammas[k + 1] * deg));
    EXPECT_NEAR(res.flux, flux, 0.002 * flux);
}

TEST(dmx_measurement, out_of_spot_fill_range_skip_and_completion) {
    rig r;
    // Nothing beyond 25 degrees; pan can turn only 65 degrees to the positive side.
    r.reader.intensity = [](double g) { return g < 25 ? 1000 * std::cos(g * deg) : 0.0; };
    r.head.pan = r.head.start.first = static_cast<std::uint16_t>(65535 - std::lround(65 * 65536.0 / 540));
    r.run();
    ASSERT_TRUE(r.m->results());
    const dmx_results& res = *r.m->results();
    ASSERT_EQ(res.intensity.size(), 4u);
    for (const plane_group& g : res.intensity) {
        ASSERT_EQ(g.size(), 10u) << g.plane_c();
        for (std::size_t k = 3; k < 10; ++k) EXPECT_EQ(g.value[k], 0) << g.plane_c();
    }
    // Readings stop at the first one at or below 0.1 % of the plane's maximum (gamma 30): four per
    // plane besides the start reading.
    EXPECT_EQ(r.reader.requests.size(), 1u + 4 * 4);

    // With "Meas.out off spot" on every gamma is read, and those past 65 degrees of C0 are
    // skipped and then completed from C180.
    rig on;
    on.st.measure_out_spot = true;
    on.reader.intensity = r.reader.intensity;
    on.head.pan = on.head.start.first = r.head.start.first;
    on.run();
    ASSERT_TRUE(on.m->results());
    EXPECT_EQ(on.reader.requests.size(), 1u + 7 + 10 + 10 + 10);
    const plane_group& c0 = on.m->results()->intensity[0];
    ASSERT_EQ(c0.size(), 10u);
    EXPECT_EQ(c0.c[9], 180);  // taken from the partner
}

TEST(dmx_measurement, late_failed_and_lost_readings_are_taken_again) {
    rig base;
    base.run();
    ASSERT_TRUE(base.m->results());

    rig r;
    r.reader.silent_request = 5;  // never answers: asked again after 10 s
    r.reader.fail_request = 12;   // E < 0: asked again at once
    int lost_ticks = 0;
    double state_at_loss = -2;
    bool state_changed = false;
    r.each_tick = [&](int tick) {
        // The DMX interface gone for 5 s in the middle of the run.
        const bool lost = tick >= 6000 && tick < 7000;
        r.head.up = !lost;
        if (lost) {
            if (state_at_loss == -2) state_at_loss = r.m->state();
            else if (r.m->state() != state_at_loss) state_changed = true;
            ++lost_ticks;
        }
    };
    r.run();
    ASSERT_TRUE(r.m->results());
    EXPECT_EQ(lost_ticks, 1000);
    EXPECT_FALSE(state_changed);
    EXPECT_NE(std::find(r.statuses.begin(), r.statuses.end(),
                        std::pair<std::string, std::string>{
                            "Error comunication with USB-DMX converter.Waiting for reconnect.", "red"}),
              r.statuses.end());
    // The silent and the failed request were repeated at the same position.
    ASSERT_GT(r.reader.requests.size(), 13u);
    EXPECT_EQ(r.reader.requests[6].pan, r.reader.requests[5].pan);
    EXPECT_GE(r.reader.requests[6].time - r.reader.requests[5].time, 10.0);
    EXPECT_EQ(r.reader.requests[13].pan, r.reader.requests[12].pan);
    EXPECT_EQ(r.reader.requests[13].tilt, r.reader.requests[12].tilt);
    // Same result, no point lost.
    const auto& a = base.m->results()->intensity;
    const auto& b = r.m->results()->intensity;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, b[i].value) << i;

    // The spectrometer silent during a reading: red text and the reading taken again.
    rig s;
    s.each_tick = [&](int tick) { s.reader.up = !(tick >= 3000 && tick < 4000); };
    s.run();
    ASSERT_TRUE(s.m->results());
    EXPECT_NE(std::find(s.statuses.begin(), s.statuses.end(),
                        std::pair<std::string, std::string>{
                            "Error comunication with spectrometer.Waiting  for reconnect.", "red"}),
              s.statuses.end());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, s.m->results()->intensity[i].value) << i;
}

TEST(dmx_measurement, refused_starts) {
    struct row {
        const char* what;
        std::function<void(rig&)> set;
        const char* window;
        const char* message;
    };
    const std::vector<row> rows{
        {"no spectrometer", [](rig& r) { r.reader.up = false; }, "Spectrometer or USB-DMX converter not conncted!", nullptr},
        {"no interface", [](rig& r) { r.head.up = false; }, "Spectrometer or USB-DMX converter not conncted!", nullptr},
        {"mode without the axes", [](rig& r) { r.head.axes = false; }, "The chosen DMX mode has no pan or no tilt channel.", nullptr},
        {"distance text", [](rig& r) { r.st.R_text = "abc"; }, "SET MEASUREMENTS DISTANCE!", "Podaj odległość pomiarową!"},
        {"distance 0", [](rig& r) { r.st.R_text = "0"; }, "SET MEASUREMENTS DISTANCE!", "SET MEASUREMENTS DISTANCE"},
        {"C step 100", [](rig& r) { r.st.C_text = "100"; }, "Incorrect C step!", nullptr},
        {"C step 0", [](rig& r) { r.st.C_text = "0"; }, "Incorrect C step!", nullptr},
        {"y step 0", [](rig& r) { r.st.y_text = "0"; }, "Incorrect y step!", nullptr},
        {"y step nan", [](rig& r) { r.st.y_text = "nan"; }, "Incorrect y step!", nullptr},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        rig r;
        c.set(r);
        r.m->do_pomiar_dmx();
        EXPECT_FALSE(r.m->running());
        EXPECT_TRUE(r.reader.requests.empty());
        EXPECT_TRUE(r.head.moves.empty());
        ASSERT_EQ(r.windows.size(), 1u);
        EXPECT_EQ(r.windows[0], c.window);
        if (c.message) {
            EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), c.message), r.messages.end());
        }
    }
    // A range not above 1 stops at state 0 and returns the head to the start.
    rig r;
    r.st.pan_source = "From Custom";
    r.st.custom_PAN = 1;
    r.run(100);
    EXPECT_FALSE(r.m->running());
    EXPECT_TRUE(r.reader.requests.empty());
    EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), "Powrót do pozycji startu"), r.messages.end());

    // A dark head (dimmer at 0) stops after the start reading instead of writing files of zeros.
    rig dark;
    dark.reader.intensity = [](double) { return 0.0; };
    dark.run(100000);
    EXPECT_FALSE(dark.m->running());
    EXPECT_EQ(dark.reader.requests.size(), 1u);
    EXPECT_FALSE(dark.m->results());
    ASSERT_FALSE(dark.statuses.empty());
    EXPECT_EQ(dark.statuses.back().second, "orange");
}

TEST(dmx_measurement, stop_keeps_the_spectra_of_the_plane_in_progress) {
    rig r;
    r.m->do_pomiar_dmx();
    // Into the second plane: its first four points read.
    for (int tick = 0; r.m->running() && r.reader.requests.size() < 1 + 10 + 4 + 1; ++tick) {
        r.clock.t += 0.005;
        ++r.head.frames;
        r.m->step();
    }
    r.m->do_pomiar_dmx();  // pressed again: stop
    EXPECT_FALSE(r.m->running());
    EXPECT_EQ(r.head.moves.back(), r.head.start);
    const auto spectra = r.m->folder() / "Spectral_distributions";
    EXPECT_TRUE(std::filesystem::exists(spectra / "C0_y_90.0.sepctr"));
    EXPECT_TRUE(std::filesystem::exists(spectra / "C180_y_30.0.sepctr"));
    EXPECT_FALSE(std::filesystem::exists(spectra / "C180_y_40.0.sepctr"));
}

TEST(dmx_measurement, stability_fallback_settle_source_and_hand_picked_custom) {
    rig r;
    r.st.check_stability = true;
    r.st.average_source = "From Stability";
    r.st.step_source = "From Custom";
    r.st.step_t_custom = 0.01;
    r.st.y_text = "0.1";
    r.st.C_text = "180";
    r.st.custom_picked_by_hand = true;
    r.reader.intensity = [](double g) { return g < 0.35 ? 1000.0 : 0.0; };
    r.run();
    ASSERT_TRUE(r.m->results());
    // A dark stability check: 1 + int(50000 / 2000 us) spectra per reading.
    EXPECT_EQ(r.m->average(), 26);
    EXPECT_EQ(r.reader.requests.back().average, 26);
    // Gamma steps of 0.1 wait the custom 0.01 s.
    const double t1 = r.reader.requests[2].time, t0 = r.reader.requests[1].time;
    EXPECT_LT(t1 - t0, 0.2);
    const std::string csv = slurp(r.m->folder() / "custom_center.csv");
    EXPECT_NE(csv.find("Czas oboetu o 0.1 st;0.5\r\n"), std::string::npos);
}

}  // namespace
}  // namespace station
