// The misbehaviour switches, each on its own, on the bytes a connection writes.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;
const std::string ident = "i1900SPEKTROMETR TS2 D1.40 SIM\r\n";
const std::string serial = "n1e00TS2D140SIM00000000000000000001\r\n";

TEST(SpectrometerFaults, SilentCarriesCommandsOutWithoutAnswering) {
    wire w;
    w.device->faults().update([](auto& f) { f.silent = true; });
    EXPECT_EQ(w.ask("I\nK010001\n"), "");
    EXPECT_EQ(w.device->snapshot().channel_mask, 1);
    w.device->faults().clear();
    EXPECT_EQ(w.ask("I\n"), ident);
}

TEST(SpectrometerFaults, GarbageReplacesEachLineByOneOfTheSameLength) {
    wire w;
    w.device->faults().update([](auto& f) { f.garbage = true; });
    const std::string a = w.ask("I\n");
    const std::string b = w.ask("I\n");
    for (const auto& g : {a, b}) {
        ASSERT_EQ(g.size(), ident.size());
        EXPECT_EQ(g.substr(g.size() - 2), "\r\n");
        EXPECT_EQ(g.find('\n'), g.size() - 1);
        EXPECT_NE(g, ident);
    }
    EXPECT_NE(a, b);
}

TEST(SpectrometerFaults, SplitWritesOneLineInPiecesWithPauses) {
    wire w;
    w.device->faults().update([](auto& f) {
        f.split_parts = 3;
        f.split_pause = 0.2;
    });
    const double t0 = w.clock->now();
    EXPECT_EQ(w.ask("I\n"), ident);
    ASSERT_EQ(w.writes.size(), 3u);
    EXPECT_EQ(w.writes[0].find('\n'), std::string::npos);
    EXPECT_NEAR(w.clock->now() - t0, 0.4, 1e-9);
}

TEST(SpectrometerFaults, MergeHoldsEachReplyForTheNextOne) {
    wire w;
    w.device->faults().update([](auto& f) { f.merge = true; });
    EXPECT_EQ(w.ask("I\n"), "");
    EXPECT_EQ(w.ask("N\n"), ident + serial);
    ASSERT_EQ(w.writes.size(), 1u);  // both lines in one write
    EXPECT_EQ(w.ask("I\n"), "");
    w.device->faults().clear();
    EXPECT_EQ(w.ask("N\n"), ident + serial);  // the held one goes out with the next
}

TEST(SpectrometerFaults, SlowAnswersWaitTheExtraDelay) {
    wire w;
    w.device->faults().update([](auto& f) { f.extra_delay = 0.7; });
    const double t0 = w.clock->now();
    EXPECT_EQ(w.ask("I\nN\n"), ident + serial);
    EXPECT_NEAR(w.clock->now() - t0, 1.4, 1e-9);
}

TEST(SpectrometerFaults, WrongFrameLengthAndForeignIdentification) {
    wire w;
    w.device->faults().update([](auto& f) {
        f.wrong_frame_length = true;
        f.foreign_identification = true;
    });
    w.ask("M\n");
    w.clock->advance(0.01);
    const std::string q = w.ask("Q010001\n");
    EXPECT_EQ(q.size(), 1163u);
    EXPECT_EQ(q.substr(0, 5), "q4302");
    const std::string i = w.ask("I\n");
    EXPECT_EQ(i, "i1600OPTOMETR TS2 D1.40 SIM\r\n");
    EXPECT_EQ(i.find("SPEKTROMETR"), std::string::npos);
    EXPECT_TRUE(w.device->faults().get().any());
    w.device->faults().clear();
    EXPECT_FALSE(w.device->faults().get().any());
    EXPECT_EQ(w.ask("Q010001\n").substr(0, 5), "q4202");
}

}  // namespace
}  // namespace station::sim
