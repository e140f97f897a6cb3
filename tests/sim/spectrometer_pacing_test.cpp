// Pacing on a manual clock: replies take as long as a 460800-baud 8N1 line needs for their bytes,
// and a frame read during the integration leaves only once the integration is over.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;
constexpr double rate = 46080.0;

TEST(SpectrometerPacing, RepliesTakeTheirBytesAtLineSpeed) {
    wire w(false);
    const struct {
        const char* sent;
        std::size_t bytes;
    } rows[] = {{"I\n", 32}, {"N\n", 37}, {"I\nN\n", 69}, {"X0000\n", 13}};
    for (const auto& r : rows) {
        const double t0 = w.clock->now();
        const std::string out = w.ask(r.sent);
        EXPECT_EQ(out.size(), r.bytes);
        EXPECT_NEAR(w.clock->now() - t0, double(r.bytes) / rate, 1e-9) << r.sent;
    }
    // A frame (1163 bytes) takes about 25 ms, in pieces no faster than the line.
    w.ask("M\n");
    w.clock->advance(1);
    const double t0 = w.clock->now();
    EXPECT_EQ(w.ask("Q010001\n").size(), 1163u);
    EXPECT_NEAR(w.clock->now() - t0, 1163.0 / rate, 1e-9);
    EXPECT_NEAR(1163.0 / rate, 0.02524, 1e-5);
    EXPECT_EQ(w.writes.size(), (1163 + pacing_piece - 1) / pacing_piece);
}

TEST(SpectrometerPacing, PiecesLeaveNoEarlierThanTheLineCarriesThem) {
    wire w(false);
    w.ask("M\n");
    w.clock->advance(1);
    std::vector<double> at;
    spectrometer_connection conn(*w.device, [&](std::string_view) {
        at.push_back(w.clock->now());
        return true;
    });
    const double t0 = w.clock->now();
    conn.receive("Q010001\n");
    ASSERT_EQ(at.size(), 19u);
    for (std::size_t k = 0; k < at.size(); ++k) {
        const double bytes = std::min<double>(double((k + 1) * pacing_piece), 1163.0);
        EXPECT_NEAR(at[k] - t0, bytes / rate, 1e-9) << k;
    }
}

TEST(SpectrometerPacing, FastModeDoesNotPace) {
    wire w(true);
    const double t0 = w.clock->now();
    w.ask("I\nN\nX0000\n");
    EXPECT_DOUBLE_EQ(w.clock->now(), t0);
    w.device->set_fast(false);
    w.ask("I\n");
    EXPECT_NEAR(w.clock->now() - t0, 32 / rate, 1e-9);
}

TEST(SpectrometerPacing, FrameReadDuringIntegrationWaitsForIt) {
    wire w(false);
    w.ask("T0300100d03\n");  // 40000 us
    const double trigger = w.clock->now();  // the trigger happens on arrival; its reply then takes 7 bytes
    w.ask("M\n");
    const std::string q = w.ask("Q010001\n");
    EXPECT_EQ(q.size(), 1163u);
    EXPECT_NEAR(w.clock->now() - trigger, 0.04 + 1163.0 / rate, 1e-9);
    // Once it is ready, the frame goes out at once.
    const double t1 = w.clock->now();
    w.ask("Q010001\n");
    EXPECT_NEAR(w.clock->now() - t1, 1163.0 / rate, 1e-9);
}

}  // namespace
}  // namespace station::sim
