#include "sequences/dmx_calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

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

// A head whose true ranges differ from the profile's, with a beam axis off the mechanical zero
// and a first-order lag. Mechanical angles are (position - zero) / (65536 / true range).
struct geo_head final : dmx_head_port {
    manual_clock& clock;
    double pan_true = 547, tilt_true = 239;
    double pan_zero = 16000, tilt_zero = 12000;
    double off_pan = 2.5, off_tilt = -1.8;
    double tau = 0.01;
    bool up = true;
    bool axes = true;
    std::uint64_t frames = 0;
    std::uint16_t pan = 16000, tilt = 12000;
    std::pair<std::uint16_t, std::uint16_t> start{16000, 12000};
    double pan_from = 0, tilt_from = 0, t_move = 0;

    explicit geo_head(manual_clock& c) : clock(c) {}

    double target_pan() const { return (pan - pan_zero) / (65536 / pan_true); }
    double target_tilt() const { return (tilt - tilt_zero) / (65536 / tilt_true); }
    double blend(double from, double to) const {
        return tau <= 0 ? to : to + (from - to) * std::exp(-(clock.t - t_move) / tau);
    }
    std::pair<double, double> actual() const { return {blend(pan_from, target_pan()), blend(tilt_from, target_tilt())}; }
    // Angle between the beam axis and the spectrometer (at pan 0 / tilt 0), degrees.
    double beam_error() const {
        const auto [a, t] = actual();
        const double ca = std::cos((a + off_pan) * deg), ct = std::cos((t + off_tilt) * deg);
        return std::acos(std::clamp(ca * ct, -1.0, 1.0)) / deg;
    }

    bool connected() const override { return up; }
    bool has_pan_tilt() const override { return axes; }
    std::uint64_t frames_sent() const override { return frames; }
    std::uint16_t frame_pan() const override { return pan; }
    std::uint16_t frame_tilt() const override { return tilt; }
    bool move(std::uint16_t p, std::uint16_t t) override {
        const auto [a, b] = actual();
        pan_from = a;
        tilt_from = b;
        t_move = clock.t;
        pan = p;
        tilt = t;
        return true;
    }
    std::pair<std::uint16_t, std::uint16_t> start_position() const override { return start; }
    void set_start_position(std::uint16_t p, std::uint16_t t) override { start = {p, t}; }
    double profile_pan_range() const override { return 540; }
    double profile_tilt_range() const override { return 228; }
    std::string fixture_name() const override { return "Demo Head"; }
    std::string mode_name() const override { return "Mode 1"; }
    std::string profile_path() const override { return "demo.gdtf"; }
    std::vector<std::pair<std::string, int>> slot_rows() const override { return {}; }
};

struct geo_reader final : dmx_reader_port {
    manual_clock& clock;
    geo_head& head;
    double i0 = 5000, half50 = 10, R = 5;
    double delay = 0.05;
    bool pending = false;
    double ready = 0;
    int requests = 0;
    explicit geo_reader(manual_clock& c, geo_head& h) : clock(c), head(h) {}
    bool connected() const override { return true; }
    bool request(int) override {
        ++requests;
        pending = true;
        ready = clock.t + delay;
        return true;
    }
    std::optional<dmx_reading> poll() override {
        if (!pending || clock.t < ready) return std::nullopt;
        pending = false;
        dmx_reading r;
        const double g = head.beam_error();
        r.E = i0 * std::exp(-std::log(2.0) * (g / half50) * (g / half50)) / (R * R);
        return r;
    }
    void cancel() override { pending = false; }
    void reconnect() override {}
    void auto_time(long) override {}
    double integration_time_us() const override { return 2000; }
    long stability_auto_time() override { return 2000; }
    void set_integration_time(long) override {}
    std::vector<double> stability_spectrum() override { return std::vector<double>(401, 1.0); }
    double y_of(const std::vector<double>& v) const override { return v.empty() ? 0 : v[0]; }
};

struct cal_rig {
    test::temp_dir tmp;
    manual_clock clock;
    geo_head head{clock};
    geo_reader reader{clock, head};
    dmx_shared_state st;
    std::vector<std::string> messages, windows;
    std::vector<std::pair<std::string, std::string>> statuses;
    struct record {
        std::string path, name;
        double pan, tilt, step_t;
    };
    std::vector<record> records;
    std::unique_ptr<dmx_calibration> cal;

    cal_rig() {
        st.R_text = "5";
        dmx_panel_hooks h;
        h.message = [this](const std::string& s) { messages.push_back(s); };
        h.status = [this](const std::string& s, const std::string& c) { statuses.push_back({s, c}); };
        h.information_window = [this](const std::string& s) { windows.push_back(s); };
        dmx_calibration_options o;
        o.data_folder = tmp.path();
        o.store_record = [this](const std::string& p, const std::string& n, double pan, double tilt, double t) {
            records.push_back({p, n, pan, tilt, t});
            return true;
        };
        cal = std::make_unique<dmx_calibration>(st, head, reader, h,
                                                std::shared_ptr<station::clock>(&clock, [](auto*) {}), o);
    }

    void run(const std::string& mode, int max_ticks = 5000000) {
        ASSERT_TRUE(cal->ustawienia_kalibracji_dmx(mode));
        cal->do_kalibracja_dmx();
        for (int tick = 0; cal->running() && tick < max_ticks; ++tick) {
            clock.t += 0.01;
            ++head.frames;
            cal->step();
        }
        ASSERT_FALSE(cal->running()) << "state " << cal->state();
    }

    bool said(const std::string& s) const { return std::find(messages.begin(), messages.end(), s) != messages.end(); }
};

TEST(dmx_calibration, centre_and_speed_find_the_true_ranges_and_the_beam_axis) {
    cal_rig r;
    r.run("With Centr and Speed");
    EXPECT_TRUE(r.cal->aborted().empty()) << r.cal->aborted();
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_NEAR(r.records[0].pan, 547, 1.0);
    EXPECT_NEAR(r.records[0].tilt, 239, 1.0);
    EXPECT_EQ(r.records[0].name, "Demo Head");
    // A fast head (tau 0.01 s) passes every tested step.
    EXPECT_EQ(r.st.step_t, 0.0625);
    EXPECT_EQ(r.records[0].step_t, 0.0625);
    EXPECT_EQ(r.st.calibrated_PAN, r.records[0].pan);
    EXPECT_EQ(r.st.calibrated_TILT, r.records[0].tilt);
    // The refined spot centre leaves the beam axis on the spectrometer.
    r.head.pan = r.head.start.first;
    r.head.tilt = r.head.start.second;
    r.head.tau = 0;
    EXPECT_LT(r.head.beam_error(), 0.15);
    EXPECT_TRUE(r.said("10. END of CALIBRATION"));

    // The spot table: the first row and five rows for each of the four planes.
    ASSERT_EQ(r.cal->spot_table().size(), 21u);
    std::ifstream f(r.tmp.path() / "srodek_plamy.txt");
    std::string line;
    int lines = 0;
    while (std::getline(f, line)) {
        ++lines;
        EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 20);
    }
    EXPECT_EQ(lines, 3);

    // The logs the next measurement writes into its CSV.
    ASSERT_GE(r.st.csv_kalibracja.size(), 2u);
    EXPECT_EQ(r.st.csv_kalibracja[0], (std::vector<std::string>{"Odległość pomiarowa"}));
    EXPECT_EQ(r.st.csv_kalibracja[1], (std::vector<std::string>{"5.0", "m"}));
    const auto& sp = r.st.csv_kal_szybkosci;
    ASSERT_GE(sp.size(), 3u);
    EXPECT_EQ(sp[1], (std::vector<std::string>{"KALIBRACJA SZYBKOSCI POMIARU"}));
    EXPECT_EQ(sp[sp.size() - 2], (std::vector<std::string>{"t", "  0.0625 s"}));
}

TEST(dmx_calibration, a_slow_head_keeps_one_second) {
    // With this first-order lag a 2 s head still passes the 0.5 s step (4.7 % mean difference);
    // at 4 s every tested step fails.
    cal_rig r;
    r.head.tau = 4;
    r.run("With Speed");
    EXPECT_TRUE(r.cal->aborted().empty()) << r.cal->aborted();
    EXPECT_EQ(r.st.step_t, 1.0);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].step_t, 1.0);
    EXPECT_FALSE(r.said("9. START CENTRE SPOT ESTIMATION"));
    EXPECT_TRUE(r.said("9. END OF CALIBRATION"));
}

TEST(dmx_calibration, refusals_aborts_and_only_center) {
    {
        cal_rig r;
        r.run("-choose calibration mode-");
        EXPECT_EQ(r.windows, (std::vector<std::string>{"CHOOSE CALIBRATION MODE!"}));
        EXPECT_EQ(r.reader.requests, 0);
    }
    {
        cal_rig r;
        r.head.axes = false;
        r.run("With Centre");
        EXPECT_EQ(r.windows, (std::vector<std::string>{"The chosen DMX mode has no pan or no tilt channel."}));
        EXPECT_EQ(r.reader.requests, 0);
    }
    {
        cal_rig r;
        r.st.R_text = "0";
        r.run("Only Center");
        EXPECT_EQ(r.windows, (std::vector<std::string>{"SET MEASUREMENTS DISTANCE!"}));
        EXPECT_TRUE(r.said("SET MEASUREMENTS DISTANCE"));
    }
    {
        // A dark head: aborted with the cause, nothing stored.
        cal_rig r;
        r.reader.i0 = 0;
        r.run("Only Pan and Tilt");
        EXPECT_FALSE(r.cal->aborted().empty());
        EXPECT_TRUE(r.records.empty());
        ASSERT_FALSE(r.statuses.empty());
        EXPECT_EQ(r.statuses.back().second, "orange");
    }
    {
        // "Only Center" goes from 10.001 to the spot centre with the profile's scales, stores nothing.
        cal_rig r;
        r.run("Only Center");
        EXPECT_TRUE(r.cal->aborted().empty()) << r.cal->aborted();
        EXPECT_TRUE(r.records.empty());
        EXPECT_FALSE(r.said("7. PAN CALIBRATION "));
        EXPECT_DOUBLE_EQ(r.cal->units_pan(), 65536.0 / 540);
        EXPECT_TRUE(r.said("10. END of CALIBRATION"));
        // The nominal scale is 1.3 % off, so the centre is close but not as close as after a calibration.
        r.head.pan = r.head.start.first;
        r.head.tilt = r.head.start.second;
        r.head.tau = 0;
        EXPECT_LT(r.head.beam_error(), 0.5);
    }
    {
        // The full turn needs room: a start too close to the end of the pan range aborts.
        cal_rig r;
        r.head.pan_zero = 40000;
        r.head.pan = 40000;
        r.head.start = {40000, 12000};
        r.run("Only Pan and Tilt");
        EXPECT_NE(r.cal->aborted().find("full turn"), std::string::npos) << r.cal->aborted();
        EXPECT_TRUE(r.records.empty());
    }
}

}  // namespace
}  // namespace station
