// The filter panel in the main window against the simulated instrument: the two runs through the
// tick, the curve on the plot and the CSV export.
#include <QPlainTextEdit>

#include <cmath>

#include "common/file_io.h"
#include "gui/modes/calibration_panel.h"
#include "gui/modes/filter_panel.h"
#include "gui/plots/spectrum_plot.h"
#include "modes_fixture.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {
namespace {

// The base run has to finish before the filter run, since the curve is the second divided by the
// first. The flags tell when each run has ended.
TEST_F(modes_test, FilterRunsThroughTheTickAndExport) {
    auto* panel = gui::find_filter_panel(*app);
    ASSERT_NE(panel, nullptr);
    panel->set_beeper([this](int, int) { ++beeps; });
    app->spectrometr->kanal = std::string("Channel 2");
    app->change_measure_type(QStringLiteral("-- Filter Measurements --"));
    click(QStringLiteral("measure_base_button"));
    EXPECT_TRUE(app->czy_measure_base);
    click(QStringLiteral("measure_filter_button"));  // refused while the base run goes on
    EXPECT_FALSE(app->czy_measure_filter);
    ASSERT_TRUE(wait_until([&] { return !app->czy_measure_base; }, 30000));
    // The filter goes into the light path only now, so the base run saw the bare light and the
    // ratio comes out at 0.8.
    device->with_model([](auto& m) {
        m.set_filter([](double) { return 0.8; });
        return 0;
    });
    click(QStringLiteral("measure_filter_button"));
    EXPECT_TRUE(app->czy_measure_filter);
    ASSERT_TRUE(wait_until([&] { return !app->czy_measure_filter; }, 30000));
    EXPECT_EQ(beeps, 2);
    click(QStringLiteral("calculate_curve_button"));
    const auto& rows = panel->sequence().tablica_wynikow_filter();
    // Index 200 is 550 - 350, with samples 1 nm apart from 350 nm.
    EXPECT_NEAR(rows[5][200], 0.8, 0.005);  // 550 nm
    EXPECT_NE(panel->info_box()->toPlainText().indexOf(
                  QStringLiteral("The filter curve was determined correctly.")),
              -1);
    // The plot: base and base + filter over their own maximum, the filter unscaled.
    const auto [nm3, v3] = curve(2);
    ASSERT_EQ(v3.size(), 500u);
    EXPECT_NEAR(v3[200], 0.8, 0.005);
    const auto [nm1, v1] = curve(0);
    // The base curve is divided by its own maximum, so its highest sample is 1 apart from
    // rounding.
    EXPECT_NEAR(*std::max_element(v1.begin(), v1.end()), 1.0, 1e-12);

    const auto file = tmp / "filter.csv";
    ASSERT_TRUE(panel->export_csv_nazwa(file));
    const auto text = read_file(file);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("Date:;", 0), 0u);
    EXPECT_NE(text->find("\n\nWavelength Base [nm];"), std::string::npos);
    // The value at 550 nm starts with 0 and has to go on with a comma; a decimal point would not
    // match.
    EXPECT_NE(text->find("\n550;0,"), std::string::npos);  // decimal commas
}

// Tries both orders: filter refused during dark, then dark refused during filter. The measure
// calls are toggles, so the same call that starts a run stops it when repeated.
TEST_F(modes_test, FilterAndDarkNeverRunTogether) {
    auto* filter = gui::find_filter_panel(*app);
    auto* calib = gui::find_calibration_panel(*app);
    ASSERT_TRUE(filter && calib);
    device->set_illuminance_factor([] { return 0.0; });
    calib->measure_dark();
    ASSERT_TRUE(app->czy_measure_dark);
    filter->measure_base();
    EXPECT_FALSE(app->czy_measure_base);
    // The sequence itself must not have started either; the window's flag alone would not show
    // that.
    EXPECT_EQ(filter->sequence().running(), filter_transmission::run::none);
    calib->measure_dark();  // stop
    ASSERT_FALSE(app->czy_measure_dark);
    filter->measure_base();
    EXPECT_TRUE(app->czy_measure_base);
    calib->measure_dark();
    EXPECT_FALSE(app->czy_measure_dark) << "the dark run waits for the filter run";
    filter->measure_base();  // stop
    EXPECT_FALSE(app->czy_measure_base);
}

}  // namespace
}  // namespace station::test
