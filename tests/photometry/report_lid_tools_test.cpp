// The viewer's table commands: 360 degree join, symmetrisation, rotation limits and the IES rows
// to save.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/report_lid_tools.h"
#include "report_tables.h"

namespace station::report {
namespace {

using test::ies_table;
using test::steps;

lid_file file_of(const ies::ies_file& f) {
    auto l = lid_file_of(f);
    if (!l) throw std::runtime_error(l.err().what());
    return *l;
}

// A smooth 0-180 distribution that differs from plane to plane.
double shape(double c, double g) { return ies::round_to(500 + 300 * std::cos(g * 0.02) + c + (g > 90 ? 40 : 0), 2); }

TEST(report_join, split_table_joins_back_to_itself) {
    const auto cs = steps(0, 345, 15);
    const auto whole = ies_table(cs, steps(0, 180, 5), shape, true);
    const auto lower = ies_table(cs, steps(0, 90, 5), shape, true);
    // The upper file lists g' = 180 - g from 0.
    const auto upper = ies_table(cs, steps(0, 90, 5), [](double c, double gp) { return shape(c, 180 - gp); }, true);
    const lid_table expect = file_of(whole).table;
    for (const bool scale : {false, true}) {
        auto joined = do_360_lid_form_two_spaes(file_of(lower), file_of(upper), 0, scale);
        ASSERT_TRUE(joined) << joined.err().what();
        EXPECT_EQ(joined->gamma_angles, expect.gamma_angles) << scale;  // gamma 90 once
        EXPECT_EQ(joined->c_angles, expect.c_angles);
        for (std::size_t i = 0; i < cs.size(); ++i) {
            for (std::size_t k = 0; k < expect.gamma_angles.size(); ++k)
                ASSERT_NEAR(joined->candela[i][k], expect.candela[i][k], 0.0051) << scale << " " << i << " " << k;
            ASSERT_EQ(joined->x[i].size(), expect.x[i].size());
            EXPECT_NEAR(joined->y[i].back(), expect.y[i].back(), 0.0051);
        }
    }
}

TEST(report_join, rotation_and_scaling_act_on_the_upper_rows) {
    const auto cs = std::vector<double>{0, 90, 180, 270};
    const auto lower = ies_table(cs, steps(0, 90, 5), [](double, double) { return 100.0; });
    // The upper half meets the lower one at 50 cd and rises linearly with gamma (g - 40).
    const auto upper = ies_table(cs, steps(0, 90, 5), [](double, double gp) { return 50 + (90 - gp); });
    auto plain = do_360_lid_form_two_spaes(file_of(lower), file_of(upper), 0, false);
    ASSERT_TRUE(plain);
    EXPECT_DOUBLE_EQ(plain->candela[0][19], 55.0);  // gamma 95
    auto scaled = do_360_lid_form_two_spaes(file_of(lower), file_of(upper), 0, true);
    ASSERT_TRUE(scaled);
    EXPECT_NEAR(scaled->candela[0][18], 100.0, 1e-9);      // the seam from the lower file
    EXPECT_NEAR(scaled->candela[0][19], 55 * (2 - 1.0 / 3), 0.006);  // the end ramp over 4 of 19 rows
    EXPECT_DOUBLE_EQ(scaled->candela[0].back(), 140.0);    // the far end is left alone
    auto turned = do_360_lid_form_two_spaes(file_of(lower), file_of(upper), 2, false);
    ASSERT_TRUE(turned);
    // Loaded angles run 180 ... 90; C < 180 moves them by -2, C >= 180 by +2.
    EXPECT_DOUBLE_EQ(turned->candela[0][19], 57.0);
    EXPECT_DOUBLE_EQ(turned->candela[2][19], 53.0);
}

TEST(report_join, refusals_change_nothing) {
    const auto lower = ies_table({0, 90, 180, 270}, steps(0, 90, 10), [](double, double) { return 1.0; });
    const auto other_c = ies_table({0, 180}, steps(0, 90, 10), [](double, double) { return 1.0; });
    auto r = do_360_lid_form_two_spaes(file_of(lower), file_of(other_c), 0, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().message, join_different_planes);
    lid_file old = file_of(lower);
    old.file.format_line = "IESNA91";
    r = do_360_lid_form_two_spaes(file_of(lower), old, 0, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().message, join_different_standards);
    lid_file few = file_of(lower);
    few.table.gamma_angles = {0, 90};  // the upper part is only its seam
    for (auto& row : few.table.candela) row = {1, 1};
    r = do_360_lid_form_two_spaes(file_of(lower), few, 0, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().message, join_too_few_gammas);
}

TEST(report_join, rotation_limits) {
    double r = 0;
    for (int k = 0; k < 4; ++k) r = *step_rotation(r, rotation_step);
    EXPECT_DOUBLE_EQ(r, 2.0);
    auto more = step_rotation(r, rotation_step);
    ASSERT_FALSE(more);
    EXPECT_EQ(more.err().message, "It is not possible to rotate more then 2°.");
    auto less = step_rotation(-2.0, -rotation_step);
    ASSERT_FALSE(less);
    EXPECT_EQ(less.err().message, "It is not possible to rotate less then -2°.");
}

TEST(report_symmetrise, centres_a_shifted_beam_and_scales_to_the_mean) {
    // A beam tilted by 4 degrees towards C0: plane 0 peaks at +4, plane 180 falls from -4.
    const auto beam = [](double c, double g) {
        const double signed_g = c < 180 ? g : -g;
        const double scale = c == 90 || c == 270 ? 0.8 : 1.0;
        return scale * 1000 * std::exp(-std::pow((signed_g - 4) / 15, 2));
    };
    const auto f = ies_table({0, 90, 180, 270}, steps(0, 90, 1), beam);
    const lid_table t = file_of(f).table;
    std::vector<std::string> texts;
    auto s = do_symetrize_LID(t, [&](int k, int total) {
        texts.push_back(symmetrize_progress_text(k, total));
        return true;
    });
    ASSERT_TRUE(s);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Step 0/9");
    EXPECT_EQ(texts[1], "Krok 1/9");
    EXPECT_EQ(texts.back(), "Krok 8/9");
    // Planes 0 and 180 now fall alike from gamma 0; every plane meets the common mean on axis.
    for (std::size_t k = 0; k < t.gamma_angles.size(); ++k)
        ASSERT_NEAR(s->candela[0][k], s->candela[2][k], 0.02) << k;
    EXPECT_GT(s->candela[0][0], s->candela[0][5]);
    // Centred, the axis values are 1000 and 800 cd: every plane is scaled to their mean.
    for (const auto& row : s->candela) EXPECT_NEAR(row[0], 900, 0.01);
    EXPECT_EQ(s->gamma_angles, t.gamma_angles);
}

TEST(report_symmetrise, cancelling_returns_nothing) {
    const auto f = ies_table({0, 180}, steps(0, 90, 5), [](double c, double g) { return 100 + c + g; });
    const lid_table t = file_of(f).table;
    for (int stop_at : {0, 1, 3, 4}) {
        int calls = 0;
        const auto s = do_symetrize_LID(t, [&](int, int) { return calls++ < stop_at; });
        EXPECT_FALSE(s) << stop_at;
    }
}

TEST(report_save, rows_read_back_with_multiplier_one_and_colour) {
    const auto cs = steps(0, 360, 30);
    const auto f = ies_table(cs, steps(0, 90, 5), [](double c, double g) { return 123.456 + c + g; }, true);
    const lid_file l = file_of(f);
    const std::string text = ies_text_of(generate_ies_to_save(l.file, l.table));
    auto back = ies::parse(text);
    ASSERT_TRUE(back) << back.err().what();
    const lid_file again = file_of(*back);
    EXPECT_EQ(again.table.c_angles, l.table.c_angles);
    EXPECT_EQ(again.table.gamma_angles, l.table.gamma_angles);
    EXPECT_EQ(again.table.candela, l.table.candela);
    EXPECT_EQ(again.table.z, l.table.z);
    EXPECT_EQ(back->info.name, "Test Lamp");
    EXPECT_EQ(back->x_rows.size(), cs.size());

    // A file with multiplier 2.5: the values are stored multiplied once.
    auto m = ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "lm63_2002_multiplier_2_5.ies");
    ASSERT_TRUE(m);
    const lid_file ml = file_of(*m);
    auto mback = ies::parse(ies_text_of(generate_ies_to_save(ml.file, ml.table)));
    ASSERT_TRUE(mback) << mback.err().what();
    EXPECT_EQ(mback->multiplier, 1.0);
    EXPECT_EQ(mback->candela, ml.table.candela);
    EXPECT_EQ(mback->input_watts, m->input_watts);
    EXPECT_EQ(mback->ballast_factor, m->ballast_factor);
}

}  // namespace
}  // namespace station::report
