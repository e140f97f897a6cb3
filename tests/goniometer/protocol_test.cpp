// Command encoding, the port rule, the line assembler and the reply parser of the goniometer
// controller, with a hostile stream through the assembler.
#include "goniometer/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace station::goniometer {
namespace {

TEST(gonio_protocol, numbers_are_shortest_and_never_non_finite) {
    struct row {
        std::string_view word;
        double v;
        const char* want;
    };
    for (const auto& r : std::initializer_list<row>{{"M", 2.0, "M 2"},
                                                    {"M", -0.1, "M -0.1"},
                                                    {"L", -4.1, "L -4.1"},
                                                    {"speed1", 0.4, "speed1 0.4"},
                                                    {"N", 0.30000000000000004, "N 0.30000000000000004"},
                                                    {"N", -0.0, "N 0"},
                                                    {"L", 1e21, "L 1e+21"}})
        EXPECT_EQ(encode_command(r.word, r.v).value_or("?"), r.want) << r.want;
    EXPECT_EQ(encode_live(-90).value_or("?"), "LIVE-90");
    EXPECT_EQ(encode_live(12.5).value_or("?"), "LIVE12.5");
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(encode_command("M", bad));
        EXPECT_FALSE(encode_live(bad));
    }
    for (std::string_view bad : {std::string_view(""), std::string_view("P1\n"), std::string_view("P1\r"),
                                 std::string_view("P\0" "1", 3)})
        EXPECT_FALSE(is_sendable(bad));
    EXPECT_TRUE(is_sendable("M 2"));
}

TEST(gonio_protocol, motion_commands_and_purge) {
    for (std::string_view m : {"M 2", "N -1", "L 3", "LIVE-90", "H", "JS", "G", "H2", "G2", "T"})
        EXPECT_TRUE(is_motion_command(m)) << m;
    for (std::string_view q : {"P1", "P10", "getSpeed1", "speed1 2", "A", "Odblokuj", "LS1", "STOP"})
        EXPECT_FALSE(is_motion_command(q)) << q;

    const std::vector<std::string> q = {"P1", "M 2", "P1", "P10", "P1"};
    EXPECT_EQ(purge_selected_duplicates(q), (std::vector<std::string>{"P1", "M 2", "P10"}));
    // Moves and settings are never dropped, even when repeated; order stays.
    const std::vector<std::string> moves = {"L -1", "P30", "L -1", "speed3 50", "speed3 50", "P30", "PE", "PE"};
    EXPECT_EQ(purge_selected_duplicates(moves),
              (std::vector<std::string>{"L -1", "P30", "L -1", "speed3 50", "speed3 50", "PE"}));
}

TEST(gonio_protocol, port_rule_last_match_wins) {
    const std::vector<std::string> serials = {"5A7B012345", "5A7B012346"};
    const std::vector<port_info> ports = {
        {"/dev/ttyUSB0", 0x10C4, 0xEA60, "0001", ""},
        {"/dev/ttyUSB1", 0x10C4, 0xEA60, "0002", ""},           // another CP210x device
        {"/dev/ttyACM0", 0x1A86, 0x55D3, "5A7B999999", ""},     // unlisted adapter
        {"/dev/ttyACM1", 0x1A86, 0x55D3, "x5A7B012346y", ""},   // listed
        {"/dev/ttyS0", -1, -1, "", ""},
    };
    EXPECT_TRUE(is_goniometer_port(ports[0], serials));
    EXPECT_FALSE(is_goniometer_port(ports[1], serials));
    EXPECT_FALSE(is_goniometer_port(ports[2], serials));
    EXPECT_TRUE(is_goniometer_port(ports[3], serials));
    EXPECT_FALSE(is_goniometer_port(ports[3], {}));
    EXPECT_EQ(choose_goniometer_port(ports, serials)->name, "/dev/ttyACM1");
    EXPECT_EQ(choose_goniometer_port(ports, {})->name, "/dev/ttyUSB0");
    EXPECT_FALSE(choose_goniometer_port({ports[1], ports[2], ports[4]}, serials));
    EXPECT_EQ(parse_adapter_serials("# list\n 5A7B012345 \r\n\n5A7B012346\n"), serials);
}

TEST(gonio_protocol, assembler_counts_a_line_only_at_its_lf_and_bounds_partials) {
    line_assembler a;
    std::vector<std::string> out;
    a.feed("P10:12", out);
    EXPECT_TRUE(out.empty());  // a split "P10:12.5" must never yield 12
    a.feed(".5\r\nP3", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "P10:12.5\r");
    a.feed("0:1\n", out);
    EXPECT_EQ(out.back(), "P30:1");

    out.clear();
    a.feed(std::string(300, 'x'), out);  // no LF: thrown away, not kept
    EXPECT_LE(a.buffered(), max_line);
    a.feed("still the long line\nP1:2\n", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], "P1:2");
    EXPECT_EQ(a.discarded_lines(), 1u);

    out.clear();
    a.feed(std::string(max_line, 'y') + "\n", out);  // exactly the bound is kept
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), max_line);
}

TEST(gonio_protocol, value_lines) {
    struct row {
        const char* line;
        value_key key;
        std::optional<double> value;
    };
    for (const auto& r : std::initializer_list<row>{
             {"P1:12.50\r", value_key::p1, 12.5},
             {"  P30: -4.10 ", value_key::p30, -4.1},
             {"PE:0.00", value_key::pe, 0.0},
             {"getSpeed2:50.00", value_key::speed2, 50.0},
             {"Czas pracy L: 7.25", value_key::time3, 7.25},
             {"P1:", value_key::p1, std::nullopt},
             {"P1:nan", value_key::p1, std::nullopt},
             {"P1:inf", value_key::p1, std::nullopt},
             {"P1:1e400", value_key::p1, std::nullopt},
             {"P1:1,5", value_key::p1, std::nullopt},
             {":5", value_key::none, std::nullopt},
             {"Unknown:5", value_key::none, std::nullopt},
         }) {
        const auto p = parse_reply(r.line);
        EXPECT_FALSE(p.event) << r.line;
        EXPECT_EQ(p.key, r.key) << r.line;
        EXPECT_EQ(p.value, r.value) << r.line;
    }
    // Two replies run together: the custom positions are found again.
    const auto merged = parse_reply("P10:1.25P30:4.0");
    EXPECT_FALSE(merged.value);
    EXPECT_EQ(merged.fallback_p10, 1.25);
    EXPECT_EQ(merged.fallback_p30, 4.0);
    const auto two = parse_reply("P10:1P10:2.5");
    EXPECT_EQ(two.fallback_p10, 2.5);
    // Only whole numbers count in the fallback.
    EXPECT_FALSE(parse_reply("P1:xP10:1e400").fallback_p10);
    EXPECT_FALSE(parse_reply("P1:nanP30:").fallback_p30);
}

TEST(gonio_protocol, limits_lines) {
    const auto l = parse_reply("Ograniczenia silnika L: min=-180.0, max=190.0");
    EXPECT_EQ(l.key, value_key::limits3);
    ASSERT_TRUE(l.limits);
    EXPECT_EQ(l.limits->min, -180.0);
    EXPECT_EQ(l.limits->max, 190.0);
    EXPECT_EQ(parse_reply("Ograniczenia silnika M:min = -103,max= +103").limits.value_or(limits_pair{}).max, 103.0);
    EXPECT_EQ(parse_reply("Ograniczenia silnika N: min=-130.00, max=0.00").key, value_key::limits2);
    for (const char* bad : {"Ograniczenia silnika M: min=5, max=5", "Ograniczenia silnika M: min=6, max=-6",
                            "Ograniczenia silnika M: min=, max=3", "Ograniczenia silnika M: nothing",
                            "Ograniczenia silnika M: min=1e999, max=2", "Ograniczenia silnika M: min=-1 ,max=2"}) {
        const auto p = parse_reply(bad);
        EXPECT_FALSE(p.limits) << bad;
        EXPECT_TRUE(p.bad_limits) << bad;
    }
}

TEST(gonio_protocol, event_lines) {
    const auto l37 = parse_reply("[log37]");
    EXPECT_TRUE(l37.event);
    EXPECT_EQ(l37.log_code, "log37");
    EXPECT_EQ(l37.log_text, "Zakończenie bazowania silnika L");
    EXPECT_TRUE(l37.homing_finished);
    EXPECT_TRUE(l37.c_turn_back);
    EXPECT_FALSE(l37.latch);

    // The code and the words on one line: still one C turn.
    const auto both = parse_reply("[log37] Zakończenie bazowania silnika L");
    EXPECT_TRUE(both.homing_finished);
    EXPECT_TRUE(both.c_turn_back);

    const auto l39 = parse_reply("[log39]");
    EXPECT_TRUE(l39.homing_finished);
    EXPECT_FALSE(l39.c_turn_back);

    EXPECT_EQ(parse_reply("[log99]").log_text, "Nieznany log: log99");
    EXPECT_FALSE(parse_reply("[log").log_code);  // too short to carry a code
    EXPECT_TRUE(parse_reply("[log33]").encoder_mismatch);
    EXPECT_FALSE(parse_reply("[log33]").limit_switch_low);

    EXPECT_EQ(parse_reply("Blokada bezpieczenstwa - wyslij Odblokuj").latch, true);
    EXPECT_EQ(parse_reply("after reset").latch, true);
    EXPECT_EQ(parse_reply("[log30]").latch, false);
    EXPECT_EQ(parse_reply("[log31] Próba odblokowania już odblokowanego").latch, false);
    EXPECT_EQ(parse_reply("[log32]").latch, false);
    // The STOP acknowledgement and the limit-switch answer say nothing of the latch.
    EXPECT_FALSE(parse_reply("[log36]").latch);
    EXPECT_FALSE(parse_reply("LS1 HIGH").latch);
    EXPECT_EQ(parse_reply("LS1 LOW").limit_switch_low, true);
    EXPECT_EQ(parse_reply("LS1 HIGH").limit_switch_low, false);
    EXPECT_FALSE(parse_reply("[log30]").limit_switch_low);
    EXPECT_EQ(parse_reply("Rozjazd silnika M z enkoderem LOW").limit_switch_low, true);
    EXPECT_TRUE(parse_reply(" \r").empty);
}

TEST(gonio_protocol, invalid_utf8_is_replaced_not_dropped) {
    EXPECT_EQ(decode_utf8_replacing("P1:\xff" "1"), "P1:\xEF\xBF\xBD" "1");
    EXPECT_EQ(decode_utf8_replacing("Zako\xC5\x84" "czenie"), "Zakończenie");
    EXPECT_EQ(decode_utf8_replacing("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_EQ(decode_utf8_replacing("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(decode_utf8_replacing(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(gonio_protocol, hostile_stream_in_every_chunking) {
    const std::string stream = std::string("P1:1.50\r\n\xff\xfe garbage\n") + std::string(400, 'z') +
                               "\nP10:1.25P30:4.0\r\n[log\n[log37]\r\nP1:nan\nP2:-3.5\n" + std::string("\0\0", 2) +
                               "\nPE:1e400\nP3:2";
    for (std::size_t piece = 1; piece <= 17; ++piece) {
        line_assembler a;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            a.feed(std::string_view(stream).substr(at, piece), lines);
            ASSERT_LE(a.buffered(), max_line);
        }
        std::vector<double> values;
        for (const auto& l : lines) {
            const auto p = parse_reply(decode_utf8_replacing(l));
            if (p.value) values.push_back(*p.value);
        }
        EXPECT_EQ(values, (std::vector<double>{1.5, -3.5})) << piece;  // "P3:2" never got its LF
        EXPECT_EQ(a.discarded_lines(), 1u);
    }
}

}  // namespace
}  // namespace station::goniometer
