// The misbehaviour switches, each on its own, on the bytes a connection writes.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;
// The four digits after the letter give the length of the text in hex, low byte first: 1900 is
// 0x0019, the 25 characters from S to the last M.
const std::string ident = "i1900SPEKTROMETR TS2 D1.40 SIM\r\n";
const std::string serial = "n1e00TS2D140SIM00000000000000000001\r\n";

// The channel mask is read from the device itself, so it shows that K ran although nothing came
// back.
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
        // A line feed inside the garbage would make two lines of it and put a line-by-line reader
        // out of step.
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
    // Three pieces have two pauses between them and none after the last: 2 * 0.2 = 0.4 s.
    EXPECT_NEAR(w.clock->now() - t0, 0.4, 1e-9);
}

TEST(SpectrometerFaults, MergeHoldsEachReplyForTheNextOne) {
    wire w;
    w.device->faults().update([](auto& f) { f.merge = true; });
    EXPECT_EQ(w.ask("I\n"), "");
    EXPECT_EQ(w.ask("N\n"), ident + serial);
    ASSERT_EQ(w.writes.size(), 1u);  // both lines in one write
    // An odd reply is held again, so replies leave in pairs. clear() alone sends nothing; the held
    // line waits for the next reply and is not lost.
    EXPECT_EQ(w.ask("I\n"), "");
    w.device->faults().clear();
    EXPECT_EQ(w.ask("N\n"), ident + serial);  // the held one goes out with the next
}

TEST(SpectrometerFaults, SlowAnswersWaitTheExtraDelay) {
    wire w;
    w.device->faults().update([](auto& f) { f.extra_delay = 0.7; });
    const double t0 = w.clock->now();
    EXPECT_EQ(w.ask("I\nN\n"), ident + serial);
    // The delay counts for each reply, not for each batch received: 2 * 0.7 = 1.4 s.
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
    // A right frame says 4202, or 0x0242 = 578 bytes: 2 ahead of the samples and 288 * 2 of
    // samples. The fault claims 579 while the line keeps its 1163 characters.
    EXPECT_EQ(q.substr(0, 5), "q4302");
    const std::string i = w.ask("I\n");
    EXPECT_EQ(i, "i1600OPTOMETR TS2 D1.40 SIM\r\n");
    EXPECT_EQ(i.find("SPEKTROMETR"), std::string::npos);
    EXPECT_TRUE(w.device->faults().get().any());
    w.device->faults().clear();
    EXPECT_FALSE(w.device->faults().get().any());
    EXPECT_EQ(w.ask("Q010001\n").substr(0, 5), "q4202");
}

// A clock that moves on each sleep and runs a hook at a given time (the test's hand on the switch).
class hooked_clock final : public station::clock {
public:
    double now() const override { return t_; }
    void sleep(double seconds) override {
        t_ += seconds > 0 ? seconds : 0;
        // The hook is taken out before it is called, so it runs once, inside the sleep that
        // reaches its time and on the sleeper's thread.
        if (hook_ && t_ >= at_) std::exchange(hook_, nullptr)();
    }
    void at(double t, std::function<void()> f) {
        at_ = t;
        hook_ = std::move(f);
    }

private:
    double t_ = 100.0;
    double at_ = 0;
    std::function<void()> hook_;
};

TEST(SpectrometerFaults, DelaysEndWhenTheirFaultIsSwitchedOff) {
    auto clock = std::make_shared<hooked_clock>();
    spectrometer_device_config cfg;
    cfg.clock = clock;
    cfg.fast = true;
    spectrometer_device device(cfg);
    std::string out;
    spectrometer_connection conn(device, [&](std::string_view d) {
        out += d;
        return true;
    });
    struct row {
        const char* name;
        void (*fault)(spectrometer_faults&);
        double expected;  // s until the whole reply is out
    };
    const row rows[] = {
        {"slow", [](spectrometer_faults& f) { f.extra_delay = 5.0; }, 0.3},
        {"split", [](spectrometer_faults& f) { f.split_parts = 3, f.split_pause = 5.0; }, 0.3},
    };
    for (const auto& r : rows) {
        out.clear();
        device.faults().update(r.fault);
        const double t0 = clock->now();
        clock->at(t0 + 0.3, [&] { device.faults().clear(); });
        conn.receive("I\n");
        EXPECT_EQ(out, ident) << r.name;
        // A delay slept in one go would end after 5 s, so to stay within 11 ms the device has to
        // wait in short steps and look at the switch between them. Left on, split would take 2 * 5
        // = 10 s.
        EXPECT_NEAR(clock->now() - t0, r.expected, 0.011) << r.name;
    }
}

TEST(SpectrometerFaults, EachFrameIsStampedWithTheTriggerThatMadeIt) {
    wire w;
    w.device->set_noise_sigma(4.0);
    w.ask("K010003\n");
    std::vector<std::vector<double>> frames;
    for (int k = 0; k < 3; ++k) {
        w.ask("M\n");
        w.clock->advance(0.01);
        for (const char* q : {"Q010000\n", "Q010001\n"}) {
            const auto c = test::frame_counts(w.ask(q));
            frames.emplace_back(c.begin(), c.end());
        }
    }
    for (int k = 0; k < 3; ++k) {
        // Frames are stored A, B, A, B, so round k has its frames at 2k and 2k + 1, while the
        // device counts triggers from 1. Noise is what tells the frames apart, since light and
        // integration time stay the same.
        EXPECT_EQ(w.device->trigger_of(0, frames[2 * k]), k + 1);
        EXPECT_EQ(w.device->trigger_of(1, frames[2 * k + 1]), k + 1);
    }
    EXPECT_FALSE(w.device->trigger_of(1, frames[0]));  // channel A's frame is not channel B's
    EXPECT_FALSE(w.device->trigger_of(1, std::vector<double>(288, 1.0)));
    EXPECT_FALSE(w.device->trigger_of(1, {}));
}

}  // namespace
}  // namespace station::sim
