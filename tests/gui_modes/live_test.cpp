// The live view against the simulated instrument: the N_avg entry, the live average on the plot,
// and the heavy displays left alone while it runs.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <atomic>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "gui/colour/cri_table.h"
#include "gui/plots/time_text.h"
#include "gui/settings/settings_window.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/wavelength_table.h"
#include "modes_fixture.h"

namespace station::test {
namespace {

using outcome = spectral_measurement::outcome;

double sum_380_780(const std::pair<std::vector<double>, std::vector<double>>& c) {
    double s = 0;
    for (std::size_t i = 0; i < c.first.size(); ++i)
        if (c.first[i] >= 380 && c.first[i] <= 780) s += c.second[i];
    return s;
}

TEST_F(modes_test, LiveViewWithNavgFiveShowsTheMeanOfTheLastFiveSpectra) {
    // A first measurement finds the time for this source; the live view runs at a quarter of it,
    // fixed, with the linear dark and no noise, so that a spectrum scales with the light.
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    auto& d = *app->spectrometr;
    d.czy_auto_time = false;
    d.old_dark_method = true;
    ASSERT_TRUE(d.change_TIME_2(d.time_2.load() / 4));
    device->set_noise_sigma(0);
    // Every other acquisition three times as bright: 1, 3, 1, 3, ...
    std::atomic<long> acquisitions{0};
    device->set_illuminance_factor(
        [&acquisitions] { return acquisitions.fetch_add(1) % 2 == 0 ? 1.0 : 3.0; });

    const auto& displays = modes->displays().views;
    const QString ra = cri()->value_text(0);
    const auto marker = displays.diagram->source();
    const QString table_cell = displays.wavelengths->table_model()
                                   ->data(displays.wavelengths->table_model()->index(0, 100), Qt::DisplayRole)
                                   .toString();

    std::vector<double> sums;
    QObject::connect(modes, &gui::measurement_modes::live_frame_drawn,
                     [&] { sums.push_back(sum_380_780(curve())); });

    // The N_avg entry: a whole number goes to the driver, anything else shows N_live again.
    const auto enter_n = [&](const char* text) {
        app->navg_entry->setText(text);
        QTest::keyClick(app->navg_entry, Qt::Key_Return);
    };
    enter_n("abc");
    EXPECT_EQ(app->navg_entry->text(), "1");
    enter_n("1");
    EXPECT_EQ(d.N_live.load(), 1);

    app->live_checkbox->click();
    ASSERT_TRUE(app->czy_live);
    EXPECT_EQ(app->co_robimy, "live");
    ASSERT_TRUE(wait_until([&] { return sums.size() >= 12; }));
    const double base = *std::min_element(sums.begin() + 2, sums.end());
    const double bright = *std::max_element(sums.begin() + 2, sums.end());
    ASSERT_GT(base, 0.0);
    EXPECT_NEAR(bright / base, 3.0, 0.12);

    enter_n("5");
    EXPECT_EQ(d.N_live.load(), 5);
    EXPECT_EQ(app->navg_entry->text(), "5");
    sums.clear();
    ASSERT_TRUE(wait_until([&] { return sums.size() >= 30; }));
    // Once five spectra are in the history, the mean of the last five of 1, 3, 1, 3, ... is 1.8
    // or 2.2 times the dim spectrum, never 1 or 3 (the latest spectrum) nor 2 (a mean of two).
    int checked = 0;
    for (std::size_t i = 10; i < sums.size(); ++i) {
        const double r = sums[i] / base;
        EXPECT_TRUE(std::abs(r - 1.8) < 0.07 || std::abs(r - 2.2) < 0.07) << "frame " << i << ": " << r;
        ++checked;
    }
    EXPECT_GE(checked, 20);

    // The heavy displays wait for the end of the live view; what they would show of an earlier
    // source is blanked or marked as not refreshed meanwhile.
    ASSERT_NE(ra, QStringLiteral("-"));
    EXPECT_EQ(cri()->value_text(0), QStringLiteral("-"));
    EXPECT_FALSE(displays.diagram->source_shown());
    EXPECT_EQ(result_entry("Ra"), "-");
    EXPECT_EQ(result_entry("R9"), "-");
    EXPECT_NE(result_entry("x"), "-") << "the live view refreshes the colour values";
    EXPECT_EQ(modes->side_note(), "Not refreshed during the live view");
    EXPECT_EQ(displays.diagram->source().x, marker.x);
    EXPECT_EQ(displays.wavelengths->table_model()
                  ->data(displays.wavelengths->table_model()->index(0, 100), Qt::DisplayRole)
                  .toString(),
              table_cell);
    // The measurement panel stays beside the live view.
    EXPECT_EQ(app->left_panels()->currentWidget(), app->left_panel("Measure"));

    app->live_checkbox->click();
    EXPECT_FALSE(app->czy_live);
    EXPECT_EQ(app->co_robimy, "Measure") << "back to the mode the live view started from";
    EXPECT_EQ(app->left_panels()->currentWidget(), app->left_panel("Measure"));
    EXPECT_EQ(modes->side_note(), "");
    const long drawn = modes->live_frames_drawn();
    EXPECT_GE(drawn, 42);
    QTest::qWait(100);
    EXPECT_EQ(modes->live_frames_drawn(), drawn) << "nothing is drawn once the live view ended";
}

TEST_F(modes_test, ALiveLoopThatEndsByItselfIsNoticedWithinATick) {
    app->live_checkbox->click();
    ASSERT_TRUE(app->czy_live);
    ASSERT_TRUE(wait_until([&] { return modes->live_frames_drawn() >= 2; }));
    // The driver clears `capture` when its loop fails or the instrument goes away.
    const long ticks = app->tick_count();
    app->spectrometr->capture = false;
    ASSERT_TRUE(wait_until([&] { return !app->czy_live; }));
    EXPECT_LE(app->tick_count() - ticks, 1);
    EXPECT_FALSE(app->live_checkbox->isChecked());
    EXPECT_EQ(app->co_robimy, "Measure");
    EXPECT_TRUE(app->connect_button->isEnabled());
    EXPECT_EQ(status(), "Live view stopped: the measurement failed (details in app.log).");
    EXPECT_TRUE(status_in("orange"));
    // The same with the instrument gone.
    app->live_checkbox->click();
    ASSERT_TRUE(app->czy_live);
    app->spectrometr->disconnect();
    ASSERT_TRUE(wait_until([&] { return !app->czy_live; }));
    EXPECT_EQ(app->co_robimy, "Measure");
    EXPECT_TRUE(status_in("orange"));
}

TEST_F(modes_test, TheTimeDisplayAndTheDeviceNameFollowTheInstrument) {
    auto& d = *app->spectrometr;
    d.czy_auto_time = false;
    // The instrument's time changes without the window (automatic time, a reconnection): the
    // next connection check shows it.
    ASSERT_TRUE(d.change_TIME_2(40000));
    ASSERT_TRUE(wait_until([&] { return app->time_display->text() == gui::format_time(40000); }))
        << app->time_display->text().toStdString();
    // The settings window's time is shown as soon as it is applied.
    app->open_settings_window();
    app->settings()->time_2_entry()->setText("12000");
    ASSERT_TRUE(app->settings()->apply_time_entry(2));
    app->settings()->close();
    EXPECT_EQ(d.time_2.load(), 12000);
    EXPECT_EQ(app->time_display->text(), gui::format_time(12000));

    // A reconnection that could not read the identification keeps the name last given.
    const std::string name = d.seria_i_nazwa.get();
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(wait_until([&] { return app->device_name() == name; }));
    d.seria_i_nazwa = "";
    app->open_settings_window();
    EXPECT_EQ(app->settings()->device_label()->text().toStdString(), "Tarvik " + name);
    app->settings()->close();
}

}  // namespace
}  // namespace station::test
