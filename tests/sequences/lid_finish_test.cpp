// The files that end a LID measurement, read back with the station's own IES reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "photometry/distribution_convert.h"
#include "photometry/ies.h"
#include "photometry/ldt_file.h"
#include "photometry/plane_assembly.h"
#include "sequences/lid_finish.h"
#include "support/temp_dir.h"

namespace station {
namespace {

// A Lambertian luminaire of 1000 cd measured in one full sweep (delta C 180, delta gamma 1).
lid_finish_input lambert_run(const std::filesystem::path& folder) {
    lid_finish_input in;
    in.folder = folder;
    in.fixture_name = "Panel 60x60";
    in.start_date = "2026-03-07";
    in.start_time = "8_4";
    in.fields.width = "0,6";
    in.fields.lenght = "0,6";
    in.fields.height = "0,05";
    in.voltage = "230";
    in.current = "0,2";
    in.power_factor = "x";
    std::vector<plane_point> pts;
    for (int k = -90; k <= 90; ++k) {
        plane_point p;
        p.gamma = k;
        p.I = 1000 * std::cos(k * std::numbers::pi / 180);
        p.Y = p.I / (5.66 * 5.66);
        p.X = 0.95 * p.Y;
        p.Z = 1.05 * p.Y;
        pts.push_back(p);
    }
    auto plane = assemble_plane(pts, true, false, plane_angle(0, true), 1).value();
    append_plane_groups(plane, in.I, in.X, in.Y, in.Z);
    append_summary_blocks(plane, in.summary.blocks);
    in.summary.date = "2026-03-07";
    in.summary.start_time = "8_4";
    in.summary.R = 5.66;
    in.summary.c_angles = {0, 180};
    return in;
}

TEST(LidFinish, IesFilesReadBackToTheResultAndCarryTheHeader) {
    test::temp_dir tmp;
    const auto in = lambert_run(tmp.path());
    const auto r = write_lid_finish_files(in);
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_NEAR(r.flux, 1000 * std::numbers::pi, 3141.6 * 0.002);
    ASSERT_TRUE(r.ixyz_written);
    for (const char* name : {"002.Panel_60x60_IESNA_2002.ies", "003.Panel_60x60_IXYZ_IESNA_2002.ies",
                             "001.Panel_60x60._IESNA_1991.ies"}) {
        const auto f = ies::read_file(tmp.path() / name);
        ASSERT_TRUE(f) << name << ": " << f.err().what();
        ASSERT_EQ(f->gamma_angles.size(), 91u) << name;
        ASSERT_FALSE(f->candela.empty());
        for (std::size_t row = 0; row < f->candela.size(); ++row)
            for (std::size_t k = 0; k < 91; ++k)
                EXPECT_NEAR(f->candela[row][k], in.I[0].value[k], 0.051) << name << " row " << row << " gamma " << k;
        EXPECT_NEAR(f->width, 0.6, 1e-9) << name;  // decimal comma normalised
    }
    // The EULUMDAT twin of the 2002 file carries the same light.
    const auto ldt = ldt::read_file(tmp.path() / "002.Panel_60x60_IESNA_2002.ldt");
    ASSERT_TRUE(ldt) << ldt.err().what();
    EXPECT_NEAR(photometry::flux(*ldt), r.flux, r.flux * 0.002);

    const auto x = ies::read_file(r.ixyz);
    ASSERT_TRUE(x);
    ASSERT_FALSE(x->x_rows.empty());
    EXPECT_NEAR(x->y_rows[0][0], in.Y[0].value[0], 0.0051);  // written to 2 decimals

    const auto h = lid_2002_header(in);
    ASSERT_EQ(h.size(), 17u);
    EXPECT_EQ(h[12].value, "230.0_V");
    EXPECT_EQ(h[13].value, "0.2_A");
    EXPECT_EQ(h[14].value, "1.0");  // unreadable power factor
    EXPECT_EQ(h[7].value, "Panel 60x60");
    std::ifstream s(tmp.path() / "001.summary_LID.csv", std::ios::binary);
    std::stringstream text;
    text << s.rdbuf();
    EXPECT_EQ(text.str().rfind("Data:;2026-03-07\r\n", 0), 0u);
}

TEST(LidFinish, AFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten) {
    test::temp_dir tmp;
    std::filesystem::create_directories(tmp.path() / "001.summary_LID.csv" / "x");
    const auto r = write_lid_finish_files(lambert_run(tmp.path()));
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].rfind("001.summary_LID.csv: ", 0), 0u) << r.failed[0];
    EXPECT_TRUE(r.ixyz_written);
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path() / "002.Panel_60x60_IESNA_2002.ies"));

    // Nothing measured: the IES files are refused and named, the summary still written.
    test::temp_dir empty;
    lid_finish_input in;
    in.folder = empty.path();
    in.fixture_name = "n";
    const auto e = write_lid_finish_files(in);
    EXPECT_FALSE(e.ixyz_written);
    EXPECT_GE(e.failed.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_regular_file(empty.path() / "001.summary_LID.csv"));
}

}  // namespace
}  // namespace station
