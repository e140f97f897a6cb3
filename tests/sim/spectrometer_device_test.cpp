// The command interpreter, driven with raw bytes and checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "sim/spectrometer_device.h"
#include "sim_test_util.h"

namespace station::sim {
namespace {

using test::wire;

TEST(SpectrometerDevice, AnswersEachCommandInItsGrammar) {
    wire w;
    struct row {
        const char* sent;
        const char* reply;
    };
    const row rows[] = {
        {"I\n", "i1900SPEKTROMETR TS2 D1.40 SIM\r\n"},
        {"N\n", "n1e00TS2D140SIM00000000000000000001\r\n"},
        {"K010001\n", "k010001\r\n"},
        {"K010002\n", "k010002\r\n"},
        {"K010003\n", "k010003\r\n"},
        {"O0300000000\n", "o0300000000\r\n"},
        {"O0300010000\n", "o0300010000\r\n"},
        {"T0300100d03\n", "t0300100d03\r\n"},  // 40000 us
        {"X0000\n", "x0300100d03\r\n"},
        {"M\n", "m0000\r\n"},
        {"G02002d00\r\n", "g04002d004300\r\n"},  // 338.0f = 43 a9 00 00
        {"H0300150007\r\n", "h040015000700\r\n"},
        {"G02001500\r\n", "g0400150007" "00\r\n"},
        {"|010000\r\n", "|010000\r\n"},
        {"|010001\r\n", "|010001\r\n"},
        {"I\r\n", "i1900SPEKTROMETR TS2 D1.40 SIM\r\n"},  // either terminator
        {"I0000\n", "i1900SPEKTROMETR TS2 D1.40 SIM\r\n"},  // an explicit empty argument
        {"\n", ""},
        {"\r\n", ""},
        {"Z\n", "e010001\r\n"},
        {"i\n", "e010001\r\n"},
        {"K0100\n", "e010002\r\n"},      // length 1 but no byte
        {"K010004\n", "e010002\r\n"},    // no such channel selection
        {"K0200020000\n", "e010002\r\n"},  // wrong argument count
        {"Kxx0002\n", "e010002\r\n"},
        {"T030093090\n", "e010002\r\n"},  // odd number of digits
        {"Q010002\n", "e010002\r\n"},
        {"O0300020000\n", "e010002\r\n"},
        {"|010002\r\n", "e010002\r\n"},
        {"M01\n", "e010002\r\n"},
    };
    for (const auto& r : rows) EXPECT_EQ(w.ask(r.sent), r.reply) << "sent: " << r.sent;
    EXPECT_EQ(w.device->snapshot().time_value, 0x030d10u);
    EXPECT_DOUBLE_EQ(w.device->snapshot().integration_time_us, 40000.0);
    EXPECT_EQ(w.device->snapshot().offsets[1], 0);
    EXPECT_EQ(w.device->snapshot().channel_mask, 3);
}

TEST(SpectrometerDevice, SelectionAndOffsetsChangeState) {
    wire w;
    EXPECT_EQ(w.device->snapshot().channel_mask, 2);  // detector B after power-on
    w.ask("K010001\nO030001e803\n");
    EXPECT_EQ(w.device->snapshot().channel_mask, 1);
    EXPECT_EQ(w.device->snapshot().offsets[1], 1000);
    w.ask("K010000\n");
    EXPECT_EQ(w.device->snapshot().channel_mask, 0);
}

TEST(SpectrometerDevice, IntegrationTimeRoundTripsThroughTheRegister) {
    // Encoded as the station does, read back with X, decoded as the station does.
    const struct {
        long sent, back;
    } rows[] = {{11, 11}, {200, 200}, {500, 499}, {1000, 1000}, {40000, 40000}, {50000, 50000}, {3000000, 2999999}};
    wire w;
    for (const auto& r : rows) {
        const auto v = time_value_for_us(double(r.sent));
        EXPECT_EQ(v, std::uint32_t(std::floor((double(r.sent) - 9.6) / 0.2)));
        ASSERT_EQ(w.ask(test::set_time_command(v)).substr(0, 5), "t0300");
        const std::string x = w.ask("X0000\n");
        ASSERT_EQ(x.size(), 13u) << x;
        ASSERT_EQ(x.substr(0, 5), "x0300");
        // The 6 digits before the line end, little-endian.
        const std::string d = x.substr(x.size() - 8, 6);
        const std::uint32_t got = std::uint32_t(test::hex2(d, 0)) | (std::uint32_t(test::hex2(d, 2)) << 8) |
                                  (std::uint32_t(test::hex2(d, 4)) << 16);
        EXPECT_EQ(got, v);
        EXPECT_EQ(long(std::floor(got * 0.2 + 9.6)), r.back) << r.sent;
    }
    EXPECT_EQ(w.ask("T0300930900\n"), "t0300930900\r\n");  // 500 us as the station sends it
    EXPECT_EQ(w.ask("X0000\n"), "x0300930900\r\n");
}

TEST(SpectrometerDevice, MemoryReadWriteUpToTheLastRecordByte) {
    wire w;
    // A value ending at 4092, the last byte of the channel-2 calibration record: 1.04f = 3f 85 1e b8.
    const char* writes[] = {"H0300f90f3f\r\n", "H0300fa0f85\r\n", "H0300fb0f1e\r\n", "H0300fc0fb8\r\n"};
    const char* answers[] = {"h0400f90f3f00\r\n", "h0400fa0f8500\r\n", "h0400fb0f1e00\r\n", "h0400fc0fb800\r\n"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.ask(writes[i]), answers[i]);
    const char* reads[] = {"G0200f90f\r\n", "G0200fa0f\r\n", "G0200fb0f\r\n", "G0200fc0f\r\n"};
    std::string digits;
    for (const char* r : reads) {
        const std::string line = w.ask(r);
        ASSERT_GE(line.size(), 6u);
        EXPECT_EQ(line.substr(line.size() - 4), "00\r\n");
        digits += line.substr(line.size() - 6, 2);
    }
    EXPECT_EQ(digits, "3f851eb8");
    EXPECT_FLOAT_EQ(w.device->with_memory([](spectrometer_memory& m) { return m.read_float(4089, 0); }), 1.04f);
    // The last byte of the memory and the first one past it.
    EXPECT_EQ(w.ask("H0300ff0f5a\r\n"), "h0400ff0f5a00\r\n");
    EXPECT_EQ(w.ask("G0200ff0f\r\n"), "g0400ff0f5a00\r\n");
    EXPECT_EQ(w.ask("H030000105a\r\n"), "h04000010" "5a01\r\n");
    EXPECT_EQ(w.ask("G02000010\r\n"), "g04000010" "0001\r\n");
}

TEST(SpectrometerDevice, DemoMemoryHoldsTheCalibrationRecords) {
    const auto m = spectrometer_memory::demo();
    const float wsp2[] = {338.0f, 1.82f, -1.0e-4f, -2.0e-8f, 0.0f, 0.0f};
    const float wsp1[] = {336.5f, 1.83f, -1.1e-4f, -1.5e-8f, 0.0f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.read_float(45, i), wsp2[i]);
        EXPECT_EQ(m.read_float(21, i), wsp1[i]);
    }
    EXPECT_EQ(m.read_float(69, 0), 0.0020f);
    EXPECT_EQ(m.read_float(69, 1), 2400.0f);
    EXPECT_EQ(m.read_float(77, 0), 0.0015f);
    EXPECT_EQ(m.read_float(77, 1), 2500.0f);
    for (std::size_t start : {85u, 2089u}) {
        EXPECT_EQ(m.read_float(start, 0), 40000.0f);
        for (int k : {0, 250, 499}) {
            const double nm = 350.0 + k;
            const double r = 100.0 * (0.15 + 0.85 * std::exp(-std::pow((nm - 600) / 170, 2)));
            EXPECT_EQ(m.read_float(start, 1 + k), float(1.0 / (r * 40000.0))) << nm;
        }
    }
    // The bytes are big-endian singles: 338.0f at 45.
    EXPECT_EQ(*m.read(45), 0x43);
    EXPECT_EQ(*m.read(46), 0xa9);
    for (std::size_t a = 0; a <= 20; ++a) EXPECT_EQ(*m.read(a), 0) << a;
    EXPECT_EQ(*m.read(4093), 0);
}

TEST(SpectrometerDevice, StatusTurnsReadyWhenTheIntegrationTimeHasPassed) {
    wire w;
    EXPECT_EQ(w.ask("R010008\n"), "r02000880\r\n");  // idle
    w.ask("T0300100d03\n");                          // 40000 us
    w.ask("M\n");
    EXPECT_EQ(w.ask("R010008\n"), "r02000800\r\n");
    w.clock->advance(0.0399);
    EXPECT_EQ(w.ask("R010008\n"), "r02000800\r\n");
    w.clock->advance(0.0002);
    EXPECT_EQ(w.ask("R010008\n"), "r02000880\r\n");
    EXPECT_EQ(w.ask("R010001\n"), "r02000100\r\n");  // another register
    EXPECT_EQ(w.device->snapshot().triggers, 1);
}

TEST(SpectrometerDevice, FrameLinesCarryChannelStatusAndSamples) {
    wire w;
    w.ask("K010003\nM\n");
    w.clock->advance(0.01);
    for (int ch = 0; ch < 2; ++ch) {
        const std::string q = w.ask(ch == 0 ? "Q010000\n" : "Q010001\n");
        ASSERT_EQ(q.size(), 1163u);
        EXPECT_EQ(q.substr(0, 5), "q4202");
        EXPECT_EQ(q.substr(5, 2), ch == 0 ? "00" : "01");
        EXPECT_EQ(q.substr(7, 2), "80");
        EXPECT_EQ(q.substr(1161), "\r\n");
        EXPECT_EQ(q.find('\n'), 1162u);
        const auto counts = test::frame_counts(q);
        ASSERT_EQ(counts.size(), 288u);
        const auto expected = w.device->frame(ch);
        for (int p = 0; p < 288; ++p) EXPECT_EQ(counts[p], expected[p]) << p;
    }
}

TEST(SpectrometerDevice, OnlySelectedChannelsAreAcquired) {
    wire w;
    w.ask("K010001\nM\n");
    w.clock->advance(0.01);
    // Detector B was not selected: its buffer still holds the power-on zeros.
    const auto b = test::frame_counts(w.ask("Q010001\n"));
    for (int c : b) EXPECT_EQ(c, 0);
    const auto a = test::frame_counts(w.ask("Q010000\n"));
    EXPECT_GT(a[100], 2000);
}

TEST(SpectrometerDevice, CommandsSplitAcrossReadsAndMergedInOne) {
    wire w;
    EXPECT_EQ(w.ask("K01"), "");
    EXPECT_EQ(w.ask("00"), "");
    EXPECT_EQ(w.ask("01\n"), "k010001\r\n");
    EXPECT_EQ(w.ask("I\nN\r\nK010002\n"),
              "i1900SPEKTROMETR TS2 D1.40 SIM\r\nn1e00TS2D140SIM00000000000000000001\r\nk010002\r\n");
}

TEST(SpectrometerDevice, EndlessLinesAndBinaryJunkStayBounded) {
    wire w;
    std::string junk(100000, 'A');
    EXPECT_EQ(w.ask(junk), "e010003\r\n");  // one error, however long the line grows
    EXPECT_LE(w.conn->buffered(), max_command_line);
    EXPECT_EQ(w.ask(junk), "");
    EXPECT_EQ(w.ask("\n"), "");  // the end of the thrown-away line
    EXPECT_EQ(w.ask("I\n"), "i1900SPEKTROMETR TS2 D1.40 SIM\r\n");

    std::string binary;
    for (int i = 0; i < 5000; ++i) binary += char((i * 37 + 11) % 256 == 0x1a ? 1 : (i * 37 + 11) % 256);
    const std::string out = w.ask(binary + "\nN\n");
    EXPECT_LE(w.conn->buffered(), max_command_line);
    EXPECT_NE(out.find("n1e00TS2D140SIM00000000000000000001\r\n"), std::string::npos);
    // Every answer to the junk is an error line.
    std::size_t at = 0;
    while (at < out.size()) {
        const auto end = out.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(at, end - at);
        EXPECT_TRUE(line.rfind("e0100", 0) == 0 || line.rfind("n1e00", 0) == 0) << line;
        at = end + 2;
    }
}

TEST(SpectrometerDevice, RandomStreamsNeitherCrashNorGrowTheBuffer) {
    wire w;
    std::mt19937 rng(2024);
    // Mostly printable bytes with the characters that matter to the grammar mixed in.
    using namespace std::string_literals;
    const std::string alphabet = "IKNOTXMRQGH|[0123456789abcdefABCDEFxyz \r\n\x1a\x00\xff"s;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(1, 700);
    for (int chunk = 0; chunk < 400; ++chunk) {
        std::string bytes(len(rng), ' ');
        for (auto& c : bytes) c = alphabet[pick(rng)];
        w.ask(bytes);
        ASSERT_LE(w.conn->buffered(), std::max(max_command_line, max_bridge_line));
    }
    EXPECT_EQ(w.ask("\x1a\n").find("i19"), std::string::npos);
    EXPECT_EQ(w.ask("I\n"), "i1900SPEKTROMETR TS2 D1.40 SIM\r\n");
}

TEST(SpectrometerDevice, PassThroughToTheWifiModuleUntilCtrlZ) {
    wire w;
    EXPECT_EQ(w.ask("K010000\n"), "k010000\r\n");
    EXPECT_EQ(w.ask("[\n"), "");
    EXPECT_TRUE(w.device->snapshot().bridge_open);
    EXPECT_EQ(w.ask("AT\r\n"), "AT\r\n\r\nOK\r\n");
    EXPECT_EQ(w.ask("I\n"), "I\r\n\r\nERROR\r\n");  // the module does not know the instrument's commands
    EXPECT_EQ(w.ask("\x1a"), "");
    EXPECT_FALSE(w.device->snapshot().bridge_open);
    EXPECT_EQ(w.ask("I\n"), "i1900SPEKTROMETR TS2 D1.40 SIM\r\n");
    // Ctrl-Z outside the pass-through also ends a partial line.
    EXPECT_EQ(w.ask("K01\x1aI\n"), "i1900SPEKTROMETR TS2 D1.40 SIM\r\n");
}

TEST(SpectrometerDevice, WifiModeGatesTcpAndFallsBackWhenUsbStays) {
    spectrometer_device_config cfg;
    cfg.wifi_mode = false;
    wire w(true, cfg);
    auto& d = *w.device;
    EXPECT_FALSE(d.tcp_reachable());
    d.set_usb_present(true);
    w.ask("|010001\r\n");
    EXPECT_TRUE(d.tcp_reachable());
    // The cable stays in past the grace time: the instrument goes back to USB only.
    w.clock->advance(5.9);
    EXPECT_TRUE(d.tcp_reachable());
    w.clock->advance(0.2);
    EXPECT_FALSE(d.tcp_reachable());
    EXPECT_FALSE(d.snapshot().wifi_mode);

    // Unplugged in time: Wi-Fi stays on.
    w.ask("|010001\r\n");
    w.clock->advance(3);
    d.set_usb_present(false);
    w.clock->advance(10);
    EXPECT_TRUE(d.tcp_reachable());
    w.ask("|010000\r\n");
    EXPECT_FALSE(d.tcp_reachable());
}

}  // namespace
}  // namespace station::sim
