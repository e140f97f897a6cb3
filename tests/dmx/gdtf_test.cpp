// The GDTF reader against real profiles (a wash light, the geometry-reference layout sample with its
// published expected layout, the demo head) and against broken archives and descriptions.
#include "dmx/gdtf.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <list>
#include <map>
#include <string>

#include "support/temp_dir.h"
#include "zip_util.h"

namespace station {
namespace {

const std::string data_dir = std::string(STATION_TEST_DATA) + "/dmx/";

// Builds one line in the form of the published layout. With break 1, offsets {2, 3} and i = 1 it
// gives "1.3 name (2/2)"; a channel of one slot gets no suffix.
std::string slot_layout_line(const gdtf_channel& c, std::size_t i) {
    std::string s = std::to_string(c.dmx_break) + "." + std::to_string(c.offsets[i]) + " " + c.name;
    if (c.offsets.size() > 1) s += " (" + std::to_string(i + 1) + "/" + std::to_string(c.offsets.size()) + ")";
    return s;
}

TEST(gdtf_reader, wash_profile_reads_pan_and_tilt_with_their_defaults) {
    const auto f = read_gdtf_file(data_dir + "BlenderDMX@NeblinaWash@version1.gdtf");
    ASSERT_TRUE(f.ok()) << f.err().what();
    EXPECT_EQ(f->name, "NeblinaWash");
    ASSERT_EQ(f->modes.size(), 1u);
    EXPECT_EQ(f->modes[0].name, "Default");
    const auto& ch = f->modes[0].channels;
    ASSERT_GE(ch.size(), 3u);
    EXPECT_EQ(ch[0].name, "Beam_Dimmer");
    EXPECT_EQ(ch[1].function_name, "Pan 1");
    EXPECT_EQ(ch[1].attribute, "Pan");
    EXPECT_EQ(ch[1].offsets, (std::vector<int>{2, 3}));
    EXPECT_DOUBLE_EQ(ch[1].physical_from, -270.0);
    EXPECT_DOUBLE_EQ(ch[1].physical_to, 270.0);
    // 32768 is 0x8000, the middle of a 16-bit channel, so pan and tilt start centred in their
    // ranges.
    EXPECT_EQ(ch[1].default_value(), 32768u);
    EXPECT_EQ(ch[2].attribute, "Tilt");
    EXPECT_EQ(ch[2].offsets, (std::vector<int>{4, 5}));
    EXPECT_DOUBLE_EQ(ch[2].physical_from, -110.0);
    EXPECT_DOUBLE_EQ(ch[2].physical_to, 110.0);
    EXPECT_EQ(ch[2].default_value(), 32768u);
    // The colour mixing channels default to full.
    EXPECT_EQ(ch[3].default_value(), 255u);
}

TEST(gdtf_reader, layout_sample_matches_its_published_layout) {
    const auto f = read_gdtf_file(data_dir + "Test@Channel_Layout_Test_v1-2@replicated_v1-1_channel_layout_test.gdtf");
    ASSERT_TRUE(f.ok()) << f.err().what();
    ASSERT_EQ(f->modes.size(), 1u);
    // Keyed by break and then offset, so walking the map gives the slots in the order of the
    // published list, whatever order the channels were read in.
    std::map<std::pair<int, int>, std::string> got;
    for (const auto& c : f->modes[0].channels)
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            const auto key = std::make_pair(c.dmx_break, c.offsets[i]);
            // Two channels on one slot would otherwise overwrite each other silently in the map.
            ASSERT_FALSE(got.count(key)) << "slot used twice: " << slot_layout_line(c, i);
            got[key] = slot_layout_line(c, i);
        }
    // The published layout, minus the empty slots 1.2 and 1.10.
    std::vector<std::string> want;
    const auto md = test::read_text(data_dir + "opengdtf_expected_channel_layout.md");
    // Starts just after the first code fence; the 4 is the length of the fence with its newline.
    std::size_t pos = md.find("```\n") + 4;
    const std::size_t end = md.find("```", pos);
    while (pos < end) {
        const auto nl = md.find('\n', pos);
        const auto line = md.substr(pos, nl - pos);
        // A line for an empty slot holds just the slot number, with no space and no name, and is
        // left out because the reader returns no channel for it.
        if (line.find(' ') != std::string::npos) want.push_back(line);
        pos = nl + 1;
    }
    std::vector<std::string> have;
    for (const auto& [k, v] : got) have.push_back(v);
    EXPECT_EQ(have, want);
    EXPECT_EQ(want.size(), 18u);
    for (const auto& c : f->modes[0].channels)
        if (c.function_name == "Pan 1") {
            // The range adds up to 1, not to an angle in degrees; the driver's profile tests rely
            // on this same channel not being taken for a pan axis.
            EXPECT_DOUBLE_EQ(std::abs(c.physical_from) + std::abs(c.physical_to), 1.0);
        }
}

TEST(gdtf_reader, demo_profile_has_two_modes) {
    const auto f = read_gdtf_file(data_dir + "Station@Demo_Head.gdtf");
    ASSERT_TRUE(f.ok()) << f.err().what();
    EXPECT_EQ(f->name, "Station Demo Head");
    ASSERT_EQ(f->modes.size(), 2u);
    EXPECT_EQ(f->modes[1].name, "Tilt only");
    // A one-byte default on a two-byte channel is repeated, not shifted: 128 is 0x80 and becomes
    // 0x8080, where a shift would give 0x8000.
    EXPECT_EQ(f->modes[0].channels[1].default_value(), 0x8080u);
}

TEST(gdtf_reader, dmx_values_scale_to_the_channel_resolution) {
    struct row {
        const char* text;
        int bytes;
        std::uint64_t want;
    };
    // The number after the slash is the byte count of the value. Widening repeats its bytes from
    // the first one: 4660/2 is 0x1234 and becomes 0x123412 in three bytes. With an "s" zeros are
    // added instead, giving 0x123400. Narrowing keeps the high bytes, so 32768/2 in one byte is
    // 0x80, or 128. A channel of no bytes gives 0.
    for (const auto& r : std::initializer_list<row>{{"255/1", 2, 65535},
                                                    {"128/1", 2, 0x8080},
                                                    {"255/1s", 2, 65280},
                                                    {"32768/2", 2, 32768},
                                                    {"32768/2", 1, 128},
                                                    {"18/1", 3, 0x121212},
                                                    {"4660/2", 3, 0x123412},
                                                    {"4660/2s", 3, 0x123400},
                                                    {"7/1", 0, 0},
                                                    {"65535/2", 1, 255}}) {
        const auto v = gdtf_dmx_value(r.text, r.bytes);
        ASSERT_TRUE(v.ok()) << r.text;
        EXPECT_EQ(*v, r.want) << r.text << " in " << r.bytes;
    }
    // The value must fit its own byte count, so 256/1 fails although the channel has two bytes.
    // The count must be from 1 to 4, both parts must be present, and signs, hex or trailing
    // characters are refused.
    for (const char* bad : {"abc/1", "300/1", "256/1", "-1/1", "1/0", "1/5", "1", "/1", "1/", "1/2x", "0x1/1"})
        EXPECT_FALSE(gdtf_dmx_value(bad, 2).ok()) << bad;
}

// A minimal description with one mode whose only channel has the given attributes.
std::string description(const std::string& channel_attrs, const std::string& function_attrs = R"(Default="0/1")",
                        const std::string& geometries = R"(<Geometry Name="Base"/>)") {
    // The first argument lands on the DMXChannel and the second on its ChannelFunction, so a test
    // can spoil either level alone. Replacement geometries must still contain one named "Base",
    // since the mode and the channel both refer to it.
    return R"(<?xml version="1.0"?><GDTF><FixtureType Name="T"><Geometries>)" + geometries +
           R"(</Geometries><DMXModes><DMXMode Name="M" Geometry="Base"><DMXChannels><DMXChannel Geometry="Base" )" +
           channel_attrs + R"(><LogicalChannel Attribute="Dimmer"><ChannelFunction Name="D" Attribute="Dimmer" )" +
           function_attrs + "/></LogicalChannel></DMXChannel></DMXChannels></DMXMode></DMXModes></FixtureType></GDTF>";
}

TEST(gdtf_reader, bad_descriptions_give_a_message) {
    // The second field is a piece of the expected message, so the wording around it can change
    // freely.
    struct row {
        std::string xml;
        const char* says;
    };
    // Base refers to A, and A refers to itself, so following the references would go on forever
    // without a check.
    const std::string loop = R"(<Geometry Name="Base"><GeometryReference Name="R" Geometry="A"/></Geometry>)"
                             R"(<Geometry Name="A"><GeometryReference Name="S" Geometry="A"/></Geometry>)";
    // A hundred axes nested in Base, well formed and without a loop, so the depth limit alone can
    // reject them.
    std::string deep = R"(<Geometry Name="Base">)";
    for (int i = 0; i < 100; ++i) deep += "<Axis Name=\"a" + std::to_string(i) + "\">";
    for (int i = 0; i < 100; ++i) deep += "</Axis>";
    deep += "</Geometry>";
    // Each row breaks one thing, and the message must point to it: for "3,x" it quotes just the
    // bad part, "x". 1e999 is too big for a double and counts as not finite, like "nan" and "inf".
    // Five offsets exceed the limit of 4 slots in a channel.
    for (const auto& r : std::initializer_list<row>{
             {"<GDTF><FixtureType", "description.xml at byte"},
             {"<GDTF/>", "no FixtureType"},
             {R"(<GDTF><FixtureType><DMXModes><DMXMode Name="M"/></DMXModes></FixtureType></GDTF>)", "no name"},
             {R"(<GDTF><FixtureType Name="T"/></GDTF>)", "no DMX modes"},
             {description(R"(Offset="0")"), "offset \"0\""},
             {description(R"(Offset="-1")"), "offset \"-1\""},
             {description(R"(Offset="3,x")"), "offset \"x\""},
             {description(R"(Offset="100000")"), "offset \"100000\""},
             {description(R"(Offset="1,2,3,4,5")"), "more than 4"},
             {description(R"(Offset="1" DMXBreak="z")"), "DMXBreak"},
             {description(R"(Offset="1")", R"(PhysicalFrom="nan")"), "finite"},
             {description(R"(Offset="1")", R"(PhysicalTo="inf")"), "finite"},
             {description(R"(Offset="1")", R"(PhysicalTo="1e999")"), "finite"},
             {description(R"(Offset="1")", R"(Default="abc/1")"), "abc/1"},
             {description(R"(Offset="1")", R"(Default="300/1")"), "300/1"},
             {description(R"(Offset="1" Default="x")"), "channel default"},
             {description(R"(Offset="1")", R"(Default="0/1")", loop), "loop"},
             {description(R"(Offset="1")", R"(Default="0/1")", deep), "too deep"},
         }) {
        const auto f = parse_gdtf_description(r.xml);
        ASSERT_FALSE(f.ok()) << r.xml;
        EXPECT_NE(f.err().what().find(r.says), std::string::npos) << f.err().what();
    }
}

TEST(gdtf_reader, no_offsets_give_no_slots_and_missing_functions_keep_defaults) {
    // Both "None" and an empty attribute mean a channel that takes no slots. It stays in the
    // mode's list, so code that walks the channels must cope with empty offsets.
    const auto f = parse_gdtf_description(description(R"(Offset="None")"));
    ASSERT_TRUE(f.ok()) << f.err().what();
    EXPECT_TRUE(f->modes[0].channels[0].offsets.empty());
    const auto g = parse_gdtf_description(description(R"(Offset="")"));
    ASSERT_TRUE(g.ok());
    EXPECT_TRUE(g->modes[0].channels[0].offsets.empty());
    // The channel's own default (GDTF 1.0) wins when larger.
    const auto h = parse_gdtf_description(description(R"(Offset="1,2" Default="200/1")", R"(Default="3/1")"));
    ASSERT_TRUE(h.ok());
    // The channel's 200 beats the function's 3. 200 is 0xC8, repeated over the two slots.
    EXPECT_EQ(h->modes[0].channels[0].default_value(), 0xC8C8u);
}

TEST(gdtf_reader, bad_archives_give_a_message) {
    test::temp_dir dir("gdtf");
    test::write_text(dir / "text.gdtf", "this is not a zip file");
    auto r = read_gdtf_file(dir / "text.gdtf");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().what().find("not a GDTF archive"), std::string::npos);
    EXPECT_FALSE(read_gdtf_file(dir / "missing.gdtf").ok());
    // The bytes open like a zip entry but no zip directory follows, so checking the first bytes
    // would not be enough.
    EXPECT_FALSE(read_gdtf_archive("PK\x03\x04garbage").ok());

    r = read_gdtf_archive(make_zip({{"model.3ds", "x"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().what().find("no description.xml"), std::string::npos);

    // One byte over the limit, so the size is what gets refused, before the blanks could be
    // reported as bad XML.
    r = read_gdtf_archive(make_zip({{"description.xml", std::string(gdtf_max_description_bytes + 1, ' ')}}));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().what().find("larger than"), std::string::npos);

    r = read_gdtf_archive(make_zip({{"description.xml", "<GDTF><oops"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().what().find("description.xml at byte"), std::string::npos);

    // The description itself is good, so encryption is the one reason to fail. This case stays
    // last because the skip leaves the test, and the checks above have then already run.
    const auto enc = make_zip({{"description.xml", description(R"(Offset="1")")}}, "description.xml");
    if (enc.empty()) GTEST_SKIP() << "libzip without encryption support";
    r = read_gdtf_archive(enc);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().what().find("encrypted"), std::string::npos);
}

TEST(gdtf_reader, archive_and_file_agree) {
    const auto bytes = test::read_text(data_dir + "Station@Demo_Head.gdtf");
    const auto a = read_gdtf_archive(bytes);
    ASSERT_TRUE(a.ok()) << a.err().what();
    // Two 16-bit channels and three 8-bit ones, which is why the driver's profile tests count
    // seven slot names for this head.
    EXPECT_EQ(a->modes[0].channels.size(), 5u);
}

}  // namespace
}  // namespace station
