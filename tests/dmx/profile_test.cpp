// The fixture driver's profile side: the frame, slot names, pan/tilt indices and ranges it builds
// from a GDTF mode, and the move rule. No port, no thread.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dmx/ruchoma_glowa.h"
#include "support/temp_dir.h"
#include "zip_util.h"

namespace station {
namespace {

const std::string data_dir = std::string(STATION_TEST_DATA) + "/dmx/";

class glowa_profile : public ::testing::Test {
protected:
    // Must stay declared before g, whose options are built from it. It is also destroyed after g,
    // so the database's folder outlasts the driver.
    test::temp_dir dir{"glowa"};
    ruchoma_glowa g{[this] {
        glowa_options o;
        o.db_file = dir / "calibrated_fixtures.json";
        // An empty port list keeps the tests independent of the adapters plugged into the machine.
        o.list_ports = [] { return std::vector<port_info>{}; };
        return o;
    }()};

    // The order matters: read_gdtf_mode reads the profile and returns a message on failure, then
    // the mode (counted from 1) and start address are set, and read_gdtf_channel builds the frame
    // from them. A failed assertion here leaves just this helper, and the calling test goes on.
    void load(const std::string& file, int mode = 1, int start = 1) {
        ASSERT_FALSE(g.read_gdtf_mode(file).has_value());
        g.nr_mode = mode;
        g.dmx_start = start;
        g.read_gdtf_channel();
    }
    // Wraps the channels in a one-mode profile and writes it as a real archive, so load takes the
    // same path as with a file from disk. The name is fixed, so a second call in one test replaces
    // the first profile.
    std::string write_profile(const std::string& channels) {
        const std::string xml = R"(<?xml version="1.0"?><GDTF><FixtureType Name="Made"><Geometries><Geometry Name="Base"/>)"
                                R"(</Geometries><DMXModes><DMXMode Name="M" Geometry="Base"><DMXChannels>)" +
                                channels + "</DMXChannels></DMXMode></DMXModes></FixtureType></GDTF>";
        const auto p = dir / "made.gdtf";
        test::write_text(p, make_zip({{"description.xml", xml}}));
        return p.string();
    }
    static std::string channel(const std::string& offsets, const std::string& name, const std::string& attr,
                               double from, double to, const std::string& def = "0/1") {
        return R"(<DMXChannel Geometry="Base" Offset=")" + offsets + R"("><LogicalChannel Attribute=")" + attr +
               R"("><ChannelFunction Name=")" + name + R"(" Attribute=")" + attr + R"(" Default=")" + def +
               R"(" PhysicalFrom=")" + std::to_string(from) + R"(" PhysicalTo=")" + std::to_string(to) +
               R"("/></LogicalChannel></DMXChannel>)";
    }
};

TEST_F(glowa_profile, fields_start_as_documented) {
    EXPECT_FALSE(g.czy_connected);
    EXPECT_FALSE(g.czy_kamami);
    EXPECT_EQ(g.speed, 250000);
    EXPECT_EQ(g.dmx_start, 1);
    EXPECT_EQ(g.nr_mode, 1);
    // 0 means that no profile has been read yet; after a mode without a pan axis the value is -1.
    EXPECT_EQ(g.zakres_Pan, 0);
    EXPECT_EQ((std::vector<int>{g.nr_pan1, g.nr_pan2, g.nr_tilt1, g.nr_tilt2}), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(g.get_frame(), dmx_frame{});
    EXPECT_FALSE(g.capture);
    EXPECT_EQ(test::read_text(dir / "calibrated_fixtures.json"), "[]");
}

TEST_F(glowa_profile, demo_head_at_address_one) {
    load(data_dir + "Station@Demo_Head.gdtf");
    EXPECT_EQ(g.head_name, "Station Demo Head");
    EXPECT_EQ(g.csv_modes, (std::vector<std::string>{"Standard 16bit", "Tilt only"}));
    EXPECT_EQ(g.zakres_Pan, 540);
    EXPECT_EQ(g.zakres_Tilt, 270);
    EXPECT_EQ(g.pan_kalmin, 80);
    EXPECT_EQ(g.pan_kalmax, 85);
    EXPECT_EQ((std::vector<int>{g.nr_pan1, g.nr_pan2, g.nr_tilt1, g.nr_tilt2}), (std::vector<int>{1, 2, 3, 4}));
    // Index 0 is the start code, so slot n sits at index n and the profile's first slot is at
    // index 1.
    const auto f = g.get_frame();
    // 32768 -> 128/0, "128/1" mirrored -> 0x8080 -> 128/128, dimmer 0, shutter open; the speed
    // channel ("Pan/Tilt Speed", range 249.5) is no pan.
    EXPECT_EQ((std::vector<int>(f.begin(), f.begin() + 9)), (std::vector<int>{0, 128, 0, 128, 128, 0, 255, 0, 0}));
    EXPECT_EQ(g.csv_kanaly,
              (std::vector<std::string>{"Pan 1", "Pan 1", "Tilt 1", "Tilt 1", "Dimmer 1", "Open", "Pan/Tilt Speed"}));
    EXPECT_EQ(g.csv_glowa, (std::vector<std::vector<std::string>>{
                               {"Nazwa glowy", "Station Demo Head"}, {"MODE numer: ", "Standard 16bit"}, {"", "", ""}}));
    // The start positions equal the defaults put into the frame above.
    EXPECT_EQ((std::vector<int>{g.start_pan1, g.start_pan2, g.start_tilt1, g.start_tilt2}),
              (std::vector<int>{128, 0, 128, 128}));
}

TEST_F(glowa_profile, a_mode_without_pan_keeps_the_old_indices_but_moves_no_pan) {
    load(data_dir + "Station@Demo_Head.gdtf", 1, 10);
    ASSERT_EQ(g.nr_pan1, 10);
    g.nr_mode = 2;
    g.read_gdtf_channel();
    // Pan is marked as absent by the range alone, while the indices keep pointing at slots 10 and
    // 11. Slot 10 now belongs to the tilt, so set_pan has to check the range; otherwise it would
    // move the wrong axis.
    EXPECT_EQ(g.zakres_Pan, -1);
    EXPECT_EQ(g.zakres_Tilt, 270);
    EXPECT_EQ(g.nr_pan1, 10);
    EXPECT_EQ(g.nr_pan2, 11);
    EXPECT_EQ(g.pan_kalmin, 80);
    EXPECT_EQ(g.pan_kalmax, 85);
    EXPECT_EQ(g.nr_tilt1, 10);
    const auto before = g.get_frame();
    EXPECT_FALSE(g.set_pan(1000));
    EXPECT_EQ(g.get_frame(), before);
    // An 8-bit tilt has no fine slot: a move writes the coarse slot only, never the old fine index.
    EXPECT_TRUE(g.set_tilt(0x4000 + 0x11));
    EXPECT_EQ(g.slot(10), 0x40);
    EXPECT_EQ(g.slot(11), before[11]);
}

TEST_F(glowa_profile, a_new_start_address_or_mode_rebuilds_every_slot) {
    load(data_dir + "Station@Demo_Head.gdtf");
    // These values must not survive the rebuild. Slots 1 and 2 go back to 0, and slot 5, set to
    // 200 here, becomes the coarse tilt at its default of 128.
    ASSERT_TRUE(g.set_slot(5, 200));
    ASSERT_TRUE(g.set_pan_tilt(1000, 2000));
    g.dmx_start = 3;
    g.read_gdtf_channel();
    const auto f = g.get_frame();
    EXPECT_EQ((std::vector<int>(f.begin(), f.begin() + 10)), (std::vector<int>{0, 0, 0, 128, 0, 128, 128, 0, 255, 0}));
    EXPECT_EQ(g.nr_pan1, 3);
    EXPECT_EQ(g.nr_tilt2, 6);
    // Slots past 512 are not written.
    g.dmx_start = 509;
    g.read_gdtf_channel();
    const auto h = g.get_frame();
    // From address 509 pan takes 509 and 510, and tilt takes 511 and 512. Dimmer, shutter and
    // speed would fall on 513 to 515 and are left out of the frame, yet all seven names stay in
    // the list.
    EXPECT_EQ(h[509], 128);
    EXPECT_EQ(h[512], 128);
    EXPECT_EQ(g.csv_kanaly.size(), 7u);
}

TEST_F(glowa_profile, wash_profile_pan_and_tilt) {
    load(data_dir + "BlenderDMX@NeblinaWash@version1.gdtf");
    // The range is the distance between the physical limits: -270 to 270 gives 540, and -110 to
    // 110 gives 220.
    EXPECT_EQ(g.zakres_Pan, 540);
    EXPECT_EQ(g.zakres_Tilt, 220);
    EXPECT_EQ((std::vector<int>{g.nr_pan1, g.nr_pan2, g.nr_tilt1, g.nr_tilt2}), (std::vector<int>{2, 3, 4, 5}));
    const auto f = g.get_frame();
    EXPECT_EQ((std::vector<int>(f.begin() + 2, f.begin() + 6)), (std::vector<int>{128, 0, 128, 0}));
}

TEST_F(glowa_profile, layout_sample_places_slots_by_offset) {
    load(data_dir + "Test@Channel_Layout_Test_v1-2@replicated_v1-1_channel_layout_test.gdtf");
    // "Pan 1" spans 0..1: no pan.
    EXPECT_EQ(g.zakres_Pan, -1);
    EXPECT_EQ(g.zakres_Tilt, -1);
    // Names are stored by slot, with entry 0 for slot 1, so the unused slots 2 and 10 show up as
    // empty strings at 1 and 9. The other nine entries and the nine unsent ones make up the 18
    // lines of the published layout.
    ASSERT_EQ(g.csv_kanaly.size(), 11u);
    EXPECT_EQ(g.csv_kanaly[0], "Dimmer 1");
    EXPECT_EQ(g.csv_kanaly[1], "");
    EXPECT_EQ(g.csv_kanaly[4], "Pan 1");
    EXPECT_EQ(g.csv_kanaly[9], "");
    EXPECT_EQ(g.csv_kanaly[10], "Focus1 1");
    ASSERT_EQ(g.unsent_channels.size(), 9u);
    // Slots on break 2 do not go into the frame; they are listed here by break and offset instead.
    EXPECT_EQ(g.unsent_channels[0], "2.1 Main_XYZ_X");
    EXPECT_EQ(g.unsent_channels[2], "2.4 Main_XYZ_Y");
}

// The rotation spans 720 degrees and the speed 300, both above the 100 degree limit, so the range
// alone cannot tell an axis. Neither may displace the pan found first.
TEST_F(glowa_profile, only_the_real_axis_counts_as_pan) {
    // An endless rotation after the real pan, an 8-bit pan speed, and the real tilt.
    load(write_profile(channel("1,2", "Pan 1", "Pan", -270, 270, "32768/2") +
                       channel("3", "Pan Rotate", "PanRotate", -360, 360) + channel("4", "Pan Speed", "PanSpeed", 0, 300) +
                       channel("5,6", "Tilt 1", "Tilt", -90, 90)));
    EXPECT_EQ(g.zakres_Pan, 540);
    EXPECT_EQ(g.nr_pan1, 1);
    EXPECT_EQ(g.nr_pan2, 2);
    EXPECT_EQ(g.zakres_Tilt, 180);
    EXPECT_EQ(g.nr_tilt1, 5);
    // Ranges at or below 100 degrees are not axes.
    load(write_profile(channel("1,2", "Pan 1", "Pan", -50, 50)));
    // -50 to 50 is exactly 100, which is not enough. The 540 of the profile loaded before must not
    // linger either.
    EXPECT_EQ(g.zakres_Pan, -1);
    EXPECT_FALSE(g.has_pan());
}

TEST_F(glowa_profile, a_bad_profile_changes_nothing) {
    load(data_dir + "Station@Demo_Head.gdtf");
    g.set_slot(5, 77);
    const auto frame = g.get_frame();
    const auto bad = dir / "bad.gdtf";
    test::write_text(bad, "not a zip");
    const auto err = g.read_gdtf_mode(bad.string());
    ASSERT_TRUE(err.has_value());
    EXPECT_NE(err->find("not a GDTF archive"), std::string::npos);
    // The file has to be read in full before any field changes, so a failed load leaves the frame,
    // the name, the modes and the path of the last good profile in place.
    EXPECT_EQ(g.get_frame(), frame);
    EXPECT_EQ(g.head_name, "Station Demo Head");
    EXPECT_EQ(g.csv_modes.size(), 2u);
    EXPECT_EQ(g.sciezka, data_dir + "Station@Demo_Head.gdtf");
    // A mode number out of range falls back to the first.
    g.nr_mode = 7;
    g.read_gdtf_channel();
    // The corrected number is written back, so the field matches the mode in use.
    EXPECT_EQ(g.nr_mode, 1);
}

TEST_F(glowa_profile, the_move_rule) {
    load(data_dir + "Station@Demo_Head.gdtf");
    struct row {
        double p;
        bool made;
        int coarse, fine;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position is rounded first and then checked against 0 to 65535: 65535.4 passes as 65535,
    // but 65535.6 becomes 65536 and is refused. Halves go to the even number, so 0.5 gives 0 and
    // 1.5 gives 2. NaN, infinity and 1e300 must be caught before the conversion to an integer,
    // which C++ leaves undefined for them. 256 * 3 + 7 splits into coarse 3 and fine 7.
    for (const auto& r : std::initializer_list<row>{{32768.4, true, 128, 0},
                                                    {65535, true, 255, 255},
                                                    {65535.4, true, 255, 255},
                                                    {65535.6, false, 0, 0},
                                                    {0, true, 0, 0},
                                                    {-0.4, true, 0, 0},
                                                    {-0.6, false, 0, 0},
                                                    {0.5, true, 0, 0},
                                                    {1.5, true, 0, 2},
                                                    {256 * 3 + 7, true, 3, 7},
                                                    {nan, false, 0, 0},
                                                    {std::numeric_limits<double>::infinity(), false, 0, 0},
                                                    {1e300, false, 0, 0}}) {
        // 99 appears in no expected result, so a refused move shows up as both slots still holding
        // it.
        g.set_slot(1, 99);
        g.set_slot(2, 99);
        EXPECT_EQ(g.set_pan(r.p), r.made) << r.p;
        EXPECT_EQ(g.slot(1), r.made ? r.coarse : 99) << r.p;
        EXPECT_EQ(g.slot(2), r.made ? r.fine : 99) << r.p;
    }
    // Both axes or neither.
    const auto before = g.get_frame();
    // The pan value is good, but the bad tilt must stop both, so the two are checked before either
    // is written.
    EXPECT_FALSE(g.set_pan_tilt(1000, nan));
    EXPECT_EQ(g.get_frame(), before);
    EXPECT_TRUE(g.set_pan_tilt(0x1234, 0x5678));
    EXPECT_EQ((std::vector<int>{g.slot(1), g.slot(2), g.slot(3), g.slot(4)}), (std::vector<int>{0x12, 0x34, 0x56, 0x78}));
    // Slots run from 1 to 512, so the start code at index 0 cannot be overwritten this way, and
    // 256 does not fit in a byte.
    EXPECT_FALSE(g.set_slot(0, 1));
    EXPECT_FALSE(g.set_slot(513, 1));
    EXPECT_FALSE(g.set_slot(1, 256));
}

TEST_F(glowa_profile, calibrated_fixtures_forward_to_the_database) {
    EXPECT_TRUE(g.add_calibrated_fixture("a.gdtf", "Head", std::string("2025-03-07 14:05:09")));
    ASSERT_EQ(g.get_all_calibrated_fixtures().size(), 1u);
    const auto& r = g.get_all_calibrated_fixtures()[0];
    // With no profile loaded zakres_Pan is still 0, so the 540 recorded here is a default of the
    // call and not the range of a head.
    EXPECT_EQ(r["pan_range"], 540.0);
    EXPECT_EQ(r["tilt_range"], 230.0);
    EXPECT_EQ(r["step_t"], 1.0);
    EXPECT_EQ(g.find_calibrated_fixture("HEAD").size(), 1u);
}

}  // namespace
}  // namespace station
