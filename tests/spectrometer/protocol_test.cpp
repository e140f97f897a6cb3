// Command encoding, the integration-time encoding and the reply and frame parsers, including a
// hostile byte stream through the line receiver.
#include "spectrometer/protocol.h"

#include <gtest/gtest.h>

#include "frame_builder.h"
#include "support/scripted_peer.h"

namespace station::spectrometer {
namespace {

TEST(protocol, commands_with_arguments_are_encoded_little_endian_in_lower_case) {
    EXPECT_EQ(hex_le(0x0242, 2), "4202");
    EXPECT_EQ(hex_le(0xABCDEF, 3), "efcdab");
    EXPECT_EQ(encode_offset_a(0), "O0300000000\n");
    EXPECT_EQ(encode_offset_b(0), "O0300010000\n");
    EXPECT_EQ(encode_offset_b(0x1234), "O0300013412\n");
    EXPECT_EQ(encode_set_time(40000), "T0300100d03\n");  // v = 199952 = 0x030d10
    EXPECT_EQ(encode_memory_read(2089), "G02002908\r\n");
    EXPECT_EQ(encode_memory_read(4092), "G0200fc0f\r\n");
    EXPECT_EQ(encode_memory_write(21, 0x3f), "H030015003f\r\n");
    EXPECT_EQ(encode_select_channel(channel_selection::a), "K010001\n");
    EXPECT_EQ(encode_select_channel(channel_selection::b), "K010002\n");
    EXPECT_EQ(encode_select_channel(channel_selection::both), "K010003\n");
    EXPECT_EQ(encode_select_channel(channel_selection::none), "K010000\n");
    EXPECT_EQ(channel_name(channel_selection::b), "Channel 2");
}

TEST(protocol, integration_time_round_trip) {
    struct row {
        long t;
        std::uint32_t v;
        long back;
    } rows[] = {
        {11, 7, 11},           {200, 952, 200},         {500, 2451, 499},
        {1000, 4952, 1000},    {40000, 199952, 40000},  {50000, 249952, 50000},
        {3000000, 14999951, 2999999},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(encode_time_value(r.t), r.v) << r.t;
        EXPECT_EQ(decode_time_value(encode_time_value(r.t)), r.back) << r.t;
    }
    EXPECT_EQ(encode_set_time(500), "T0300930900\n");
    EXPECT_EQ(encode_time_value(0), 0u);  // below the offset: clamped, never wraps
}

TEST(protocol, text_time_status_and_memory_replies) {
    EXPECT_EQ(parse_text_reply("i1900SPEKTROMETR TS2 D1.40 SIM\r\n"), "SPEKTROMETR TS2 D1.40 SIM");
    EXPECT_EQ(parse_text_reply("n1e00TS2D140SIM00000000000000000001\r\n"), "TS2D140SIM00000000000000000001");
    EXPECT_EQ(parse_text_reply("n0000\r\n"), "");
    EXPECT_FALSE(parse_text_reply("n00\r\n"));
    EXPECT_FALSE(parse_text_reply(""));

    EXPECT_EQ(parse_time_reply("x0300930900\r\n"), 499);
    EXPECT_EQ(parse_time_reply("x0300100d03\r\n"), 40000);
    EXPECT_FALSE(parse_time_reply("X0300930900\r\n"));  // must begin with a lower-case x
    EXPECT_FALSE(parse_time_reply("x03009309zz\r\n"));
    EXPECT_FALSE(parse_time_reply("x09\r\n"));
    EXPECT_FALSE(parse_time_reply(""));

    EXPECT_TRUE(parse_status_ready("r010080\r\n"));
    EXPECT_FALSE(parse_status_ready("r010000\r\n"));
    EXPECT_FALSE(parse_status_ready("r010080"));  // line end missing
    EXPECT_FALSE(parse_status_ready(""));

    EXPECT_EQ(memory_reply_digits("g0200b800\r\n"), "b8");
    EXPECT_EQ(parse_memory_reply("g0200b800\r\n"), 0xb8);
    EXPECT_EQ(memory_reply_digits("\r\n"), "");
    EXPECT_FALSE(parse_memory_reply("g0200zz00\r\n"));
    EXPECT_FALSE(parse_memory_reply("00\r\n"));
}

TEST(protocol, frame_counts_are_samples_plus_32768) {
    auto counts = test::ramp_counts();
    counts[0] = 0;
    counts[1] = 65535;
    counts[2] = 32768;
    const auto f = parse_frame(test::make_frame(counts, "4202", 1, 0x80));
    ASSERT_TRUE(f) << f.err().what();
    EXPECT_EQ(f->channel, 1);
    EXPECT_EQ(f->status, 0x80);
    EXPECT_EQ(f->counts, test::as_doubles(counts));
    EXPECT_EQ(test::make_frame(counts).size(), frame_line_length);
}

TEST(protocol, malformed_frames_are_rejected) {
    const std::string good = test::make_frame(test::ramp_counts());
    std::string bad_digit = good;
    bad_digit[100] = 'g';
    const std::string cases[] = {
        test::make_frame(test::ramp_counts(), "4102"),     // 577
        test::make_frame(test::ramp_counts(), "4302"),     // 579
        test::make_frame(test::ramp_counts(), "42zz"),     // not hex
        good.substr(0, good.size() - 2),                   // no line end
        good.substr(0, good.size() - 1),                   // CR only
        good.substr(0, 600) + "\r\n",                      // cut short
        "Q" + good.substr(1),                              // not a "q" line
        good.substr(0, good.size() - 2) + "00\r\n",        // a sample too many
        bad_digit,
        "q42",
        "",
        "i0b00SPEKTROMETR\r\n",
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_frame(c)) << c.substr(0, 40);
}

TEST(protocol, a_reply_is_the_answer_only_in_its_commands_form) {
    const std::string frame = test::make_frame(test::ramp_counts());
    struct row {
        std::string_view command;
        std::string line;
        reply_match want;
    };
    const row rows[] = {
        {"M\n", "m0000\r\n", reply_match::answer},
        {"M\n", "r010080\r\n", reply_match::foreign},  // another command's reply
        {"M\n", "m000", reply_match::foreign},           // cut off by a time-out
        {"M\n", "", reply_match::foreign},
        {"R010008\n", "m0000\r\n", reply_match::foreign},  // a late trigger reply
        {"R010008\n", "r010080\r\n", reply_match::answer},
        {"I\n", "i0500SPEKTROMETR\r\n", reply_match::answer},
        {"I\n", "220 mail.example.com ESMTP ready\r\n", reply_match::foreign},
        {"N\n", "n0100X\r\n", reply_match::answer},
        {"K010001\n", "k0100\r\n", reply_match::answer},
        {"K010001\n", "e010001\r\n", reply_match::foreign},
        {"O0300000000\n", "o\r\n", reply_match::answer},
        {"T0300100d03\n", "t0300100d03\r\n", reply_match::answer},
        {"X0000\n", "x0300100d03\r\n", reply_match::answer},
        {"G02002908\r\n", "g0400290800\r\n", reply_match::answer},
        {"H030015003f\r\n", "h04001500\r\n", reply_match::answer},
        {"|010000\r\n", "|010000\r\n", reply_match::answer},
        {"Q010001\n", frame, reply_match::answer},
        {"Q010001\n", test::make_frame(test::ramp_counts(), "4302"), reply_match::wrong},  // length field 579
        {"Q010001\n", frame.substr(0, 700) + "\r\n", reply_match::wrong},                 // too short
        {"Q010001\n", frame.substr(0, 700), reply_match::foreign},                        // cut off
        {"Q010001\n", "m0000\r\n", reply_match::foreign},
        {"Q010001\n", "\x71\xfe\x13\r\n", reply_match::wrong},  // garbage that starts with 'q'
        {"[\n", "[\r\n", reply_match::foreign},                    // nothing is read for "["
    };
    for (const auto& r : rows) {
        EXPECT_EQ(match_reply(reply_form_of(r.command), r.line), r.want)
            << test::escape_bytes(r.command) << " <- " << test::escape_bytes(r.line.substr(0, 40));
    }
}

TEST(protocol, line_receiver_survives_a_hostile_stream) {
    const std::string good = test::make_frame(test::ramp_counts());
    line_receiver rx;
    std::string stream;
    stream += good;                                            // a good frame
    stream += std::string("\x00\xff garbage \x1a\r\n", 14);   // noise line
    stream += test::make_frame(test::ramp_counts(), "4102");   // wrong length field
    stream += std::string(5000, 'A');                          // endless line without a line end ...
    stream += "\r\n";                                          // ... finally ended
    stream += "x0300930900\r\n";                               // a normal reply after it
    stream += good.substr(0, 500);                             // a frame split across reads
    // Feed in uneven pieces, as reads deliver them.
    for (std::size_t at = 0; at < stream.size(); at += 37) rx.feed(std::string_view(stream).substr(at, 37));
    rx.feed(good.substr(500));

    std::vector<std::string> lines;
    while (auto l = rx.next_line()) lines.push_back(*l);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(parse_frame(lines[0]));
    EXPECT_FALSE(parse_frame(lines[1]));
    EXPECT_FALSE(parse_frame(lines[2]));
    EXPECT_EQ(parse_time_reply(lines[3]), 499);  // the overlong line was dropped whole
    EXPECT_TRUE(parse_frame(lines[4]));
    EXPECT_EQ(rx.overflows(), 1u);
    EXPECT_EQ(rx.pending(), 0u);

    rx.feed(std::string(100000, 'B'));  // never ends: the buffer stays bounded
    EXPECT_LE(rx.pending(), frame_line_length + 64);
    EXPECT_FALSE(rx.next_line());
}

}  // namespace
}  // namespace station::spectrometer
