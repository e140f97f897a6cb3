// Single and multiple measurements from the "-- Measurements --" panel against the simulated
// instrument: what the window shows and keeps, STOP, the time-out, the late result of a timed-out
// measurement and the both-channel mode.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <thread>
#include <numeric>

#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/time_text.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"
#include "gui/settings/settings_window.h"
#include "modes_fixture.h"

namespace station::test {
namespace {

using outcome = spectral_measurement::outcome;

double sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// The demo source is CIE illuminant A (2856 K) at 500 lx; every display must say so.
void expect_illuminant_a_displays(const gui::App& app, const gui::measurement_modes& modes) {
    const auto& d = modes.displays().views;
    // Results table, channel-2 entries and the full evaluation's CRI.
    const auto number = [&](const char* key) { return d.results->entry_text(key).toDouble(); };
    EXPECT_NEAR(number("Y"), 500.0, 25.0);
    EXPECT_NEAR(number("x"), 0.4476, 0.004);
    EXPECT_NEAR(number("y"), 0.4074, 0.004);
    EXPECT_NEAR(number("CCT"), 2856.0, 40.0);
    EXPECT_GT(number("Ra"), 97.0);
    EXPECT_GT(number("R9"), 90.0);
    EXPECT_EQ(d.results->entry_text("x").size(), 6) << "4 decimals";
    // CRI table.
    EXPECT_NEAR(d.cri->value_text(0).toDouble(), number("Ra"), 0.051);
    // Chromaticity marker.
    EXPECT_NEAR(d.diagram->source().x, number("x"), 1e-4);
    EXPECT_NEAR(d.diagram->source().y, number("y"), 1e-4);
    // TM-30: a Planckian source is its own reference.
    ASSERT_EQ(d.tm30_fidelity->values().size(), 16u);
    for (double v : d.tm30_fidelity->values()) EXPECT_GT(v, 95.0);
    ASSERT_EQ(d.tm30_chroma_shift->values().size(), 16u);
    for (double v : d.tm30_chroma_shift->values()) EXPECT_LT(std::abs(v), 3.0);
    // Wavelength table over the colour range, four significant digits for the row's largest value.
    const auto* model = d.wavelengths->table_model();
    ASSERT_EQ(model->columnCount(), 1 + 401);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "380");
    const auto at = static_cast<std::size_t>(
        std::find(app.measured_wavelenght.begin(), app.measured_wavelenght.end(), 560.0) -
        app.measured_wavelenght.begin());
    ASSERT_LT(at, app.measured_values.size());
    const double cell = model->data(model->index(0, 1 + 180), Qt::DisplayRole).toString().toDouble();
    EXPECT_NEAR(cell, app.measured_values[at], 0.002 * app.measured_values[at]);
}

TEST_F(modes_test, SingleAndMultipleOnChannel2FillThePlotTheTimeAndEveryColourTable) {
    ASSERT_EQ(app->spectrometr->kanal.get(), "Channel 2");
    ASSERT_TRUE(app->spectrometr->czy_auto_time.load());
    const QString time_before = app->time_display->text();

    // Pressing starts at once: mode, disabled button, running text.
    auto* single = app->findChild<QPushButton*>("single_measure_button");
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    EXPECT_EQ(status(), "Measurement  done correctly.");
    EXPECT_EQ(app->co_robimy, "Measure");
    EXPECT_TRUE(single->isEnabled());
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(last_beep_hz, 300);
    EXPECT_EQ(last_beep_ms, 500);

    // The current result and its description rows.
    ASSERT_EQ(app->measured_values.size(), 500u);
    EXPECT_EQ(app->measured_wavelenght.front(), 350.0);
    ASSERT_EQ(modes->current_info().size(), 8u);
    EXPECT_EQ(std::get<std::int64_t>(modes->current_info()[3].value), app->spectrometr->time_2.load());
    ASSERT_EQ(app->info_to_save.size(), 8u);
    EXPECT_EQ(app->info_to_save[2], (std::vector<std::string>{"Channel:", "Channel 2"}));
    EXPECT_EQ(app->info_to_save[3][1], std::to_string(app->spectrometr->time_2.load()));
    EXPECT_EQ(app->info_to_save[7][0], "Dominant wavelenght:");

    // The automatic time is shown; the plot holds the spectrum, grey, over the filled strip.
    EXPECT_NE(app->spectrometr->time_2.load(), 200);
    EXPECT_EQ(app->time_display->text(), gui::format_time(app->spectrometr->time_2.load()));
    EXPECT_NE(app->time_display->text(), time_before);
    const auto [wl, v] = curve();
    EXPECT_EQ(wl, app->measured_wavelenght);
    EXPECT_EQ(v, app->measured_values);
    const auto* plot = modes->displays().views.plot;
    EXPECT_TRUE(plot->background_filled());
    const double peak = *std::max_element(v.begin() + 30, v.begin() + 431);
    EXPECT_GE(plot->y_top(), peak);
    EXPECT_LE(plot->y_top(), std::max(0.1, peak * 1.1 + 0.05));
    EXPECT_EQ(modes->displays().results_stack->currentWidget(), static_cast<QWidget*>(results()));
    expect_illuminant_a_displays(*app, *modes);

    // Ten frames, averaged: a new result of the same source.
    const auto single_values = app->measured_values;
    auto* n = app->findChild<QComboBox*>("n_multiple_combo");
    n->lineEdit()->setText("10");
    QTest::keyClick(n->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(modes->N_multiple, 10);
    const long triggers = device->snapshot().triggers;
    click("multiple_measure_button");
    EXPECT_EQ(status(), "Multiple measurement in progess.... Time= 0 s");
    EXPECT_FALSE(app->findChild<QPushButton*>("multiple_measure_button")->isEnabled());
    EXPECT_FALSE(app->live_checkbox->isEnabled()) << "no live loop beside the measurement worker";
    EXPECT_DOUBLE_EQ(modes->measurement().time_limit(), 50.0);
    ASSERT_TRUE(wait_until([&] { return !modes->measurement_polling(); }, 10000));
    EXPECT_EQ(status(), "Measurement  done correctly.");
    EXPECT_TRUE(app->findChild<QPushButton*>("multiple_measure_button")->isEnabled());
    EXPECT_TRUE(app->live_checkbox->isEnabled());
    EXPECT_GE(device->snapshot().triggers - triggers, 10);
    EXPECT_EQ(beeps, 2);
    EXPECT_NE(app->measured_values, single_values);
    EXPECT_NEAR(sum(app->measured_values) / sum(single_values), 1.0, 0.05);
    EXPECT_EQ(curve().second, app->measured_values);
    expect_illuminant_a_displays(*app, *modes);
}

TEST_F(modes_test, StopDuringAHundredFrameMultipleEndsAfterTheCurrentFrameAndKeepsThePreviousResult) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto values = app->measured_values;
    const auto info = app->info_to_save;
    const auto shown = curve();
    const std::string cct = result_entry("CCT");

    modes->change_n_multiple("100");
    const long start = device->snapshot().triggers;
    click("multiple_measure_button");
    EXPECT_EQ(status().rfind("Multiple measurement in progess.... Time= ", 0), 0u) << status();
    // Some frames into the hundred (the automatic time takes a few first).
    ASSERT_TRUE(wait_until([&] { return device->snapshot().triggers - start >= 15; }));
    click("stop_measure_button");
    ASSERT_TRUE(wait_until([&] { return !modes->measurement_polling(); }));
    EXPECT_EQ(status(), "Measurement interrupted.");
    EXPECT_TRUE(app->findChild<QPushButton*>("multiple_measure_button")->isEnabled());
    EXPECT_EQ(beeps, 1);

    // The worker stops after its frame: the instrument sees no further triggers.
    const long at_stop = device->snapshot().triggers;
    QTest::qWait(300);  // about 12 s of instrument time
    EXPECT_LE(device->snapshot().triggers - at_stop, 1);
    EXPECT_LT(device->snapshot().triggers - start, 80);

    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(app->info_to_save, info);
    EXPECT_EQ(curve(), shown);
    EXPECT_EQ(result_entry("CCT"), cct);
    EXPECT_FALSE(app->spectrometr->ret_mulitple.load());
}

TEST_F(modes_test, SilentInstrumentGivesAnErrorAfter25sAndItsLateResultIsNeverDrawn) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto values = app->measured_values;
    const auto shown = curve();
    const double y = result_number("Y");

    device->faults().update([](auto& f) { f.silent = true; });
    ASSERT_EQ(measure("single_measure_button", 5000), outcome::error);
    EXPECT_EQ(status(), "Measurement  error.");
    EXPECT_GE(modes->measurement().elapsed(), 25.0);
    EXPECT_TRUE(app->findChild<QPushButton*>("single_measure_button")->isEnabled());
    EXPECT_EQ(beeps, 1);

    // The instrument answers again, twice as bright; the old worker may still finish.
    device->set_illuminance(device->illuminance() * 2.0);
    device->faults().clear();
    QTest::qWait(400);
    EXPECT_EQ(status(), "Measurement  error.");
    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(curve(), shown);
    EXPECT_DOUBLE_EQ(result_number("Y"), y);

    // Then four times as bright: the next measurement shows that, not a late result.
    device->set_illuminance(device->illuminance() * 2.0);
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    EXPECT_NEAR(result_number("Y") / y, 4.0, 0.2);
    EXPECT_NEAR(sum(app->measured_values) / sum(values), 4.0, 0.2);
}

TEST_F(modes_test, WithoutAnInstrumentTheButtonsSayWhyAndALossReplacesTheLastDone) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto values = app->measured_values;
    EXPECT_EQ(status(), "Measurement  done correctly.");

    // The instrument goes away: the next connection check says so, once, in place of "done".
    app->spectrometr->disconnect();
    ASSERT_TRUE(wait_until([&] { return status() != "Measurement  done correctly."; }));
    EXPECT_EQ(status(), "Error comunication with spectrometer.Waiting  for reconnect.");
    EXPECT_TRUE(status_in("orange"));

    for (const char* button : {"single_measure_button", "multiple_measure_button"}) {
        app->update_log_label(QStringLiteral("-"));
        click(button);
        EXPECT_EQ(status(), "No measurement: the spectrometer is not connected.") << button;
        EXPECT_TRUE(status_in("orange"));
    }
    QTest::qWait(100);
    EXPECT_FALSE(modes->measurement_polling());
    EXPECT_TRUE(app->findChild<QPushButton*>("single_measure_button")->isEnabled());
    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(status(), "No measurement: the spectrometer is not connected.") << "the loss was said once";
}

TEST_F(modes_test, SettingsClosedDuringAMultipleMeasurementWaitForItsEnd) {
    auto& d = *app->spectrometr;
    d.czy_auto_time = false;
    ASSERT_TRUE(d.change_TIME_2(20000));
    device->set_noise_sigma(0);
    modes->change_n_multiple("200");
    ASSERT_EQ(measure("multiple_measure_button", 30000), outcome::done);
    const auto undisturbed = app->measured_values;
    ASSERT_EQ(app->info_to_save[3], (std::vector<std::string>{"Time [us]:", "20000"}));

    // The settings window was open when the measurement started (as a test can arrange; the user
    // cannot, it is modal) and is closed with another time and channel mid-run.
    app->open_settings_window();
    auto* s = app->settings();
    ASSERT_TRUE(s->isVisible());
    s->time_2_entry()->setText("5000");
    ASSERT_TRUE(s->apply_time_entry(2));
    modes->start_multiple_measurement();
    ASSERT_TRUE(modes->measurement_polling());
    EXPECT_FALSE(app->settings_button->isEnabled());
    const long start = device->snapshot().triggers;
    ASSERT_TRUE(wait_until([&] { return device->snapshot().triggers - start >= 30; }));
    s->close();
    EXPECT_TRUE(app->settings_pending());
    EXPECT_EQ(status(), "Settings will be applied when the measurement ends.");
    EXPECT_EQ(d.time_2.load(), 20000);

    // The locked button, and opening the window otherwise, say why nothing happens.
    QTest::mouseClick(app->settings_button, Qt::LeftButton);
    EXPECT_EQ(status(), "Settings wait for the end of the measurement.");
    app->open_settings_window();
    EXPECT_FALSE(s->isVisible());

    ASSERT_TRUE(wait_until([&] { return !modes->measurement_polling(); }, 30000));
    // (On a loaded machine a frame may come too late for the scaled clock; the status then says
    // how many were averaged.)
    EXPECT_EQ(status().rfind("Measurement  done", 0), 0u) << status();
    EXPECT_EQ(app->info_to_save[3], (std::vector<std::string>{"Time [us]:", "20000"}));
    ASSERT_EQ(app->measured_values.size(), undisturbed.size());
    EXPECT_NEAR(sum(app->measured_values) / sum(undisturbed), 1.0, 0.01);

    // Then, with the instrument free, the settings take effect and the button is offered again.
    ASSERT_TRUE(wait_until([&] { return !app->settings_pending(); }));
    EXPECT_EQ(d.time_2.load(), 5000);
    EXPECT_EQ(app->time_display->text(), gui::format_time(5000));
    EXPECT_TRUE(app->settings_button->isEnabled());
}

TEST_F(modes_test, AMultipleMeasurementThatLostFramesSaysHowManyItAveraged) {
    auto& d = *app->spectrometr;
    d.czy_auto_time = false;
    ASSERT_TRUE(d.change_TIME_2(200000));
    modes->change_n_multiple("30");
    // The instrument falls silent at its tenth frame (flipped from its own acquisitions) for
    // half a second of the scaled clock, a little over two frames. The end is timed on the clock:
    // a driver out of step sends no trigger until the instrument answers again.
    std::atomic<int> acquisitions{0};
    std::atomic<bool> silenced{false};
    device->set_illuminance_factor([&] {
        if (++acquisitions == 10) {
            device->faults().update([](auto& f) { f.silent = true; });
            silenced = true;
        }
        return 1.0;
    });
    std::jthread speaker([&](std::stop_token st) {
        while (!silenced && !st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock->sleep(0.5);
        device->faults().clear();
    });
    ASSERT_EQ(measure("multiple_measure_button", 30000), outcome::done);
    speaker.request_stop();
    speaker.join();
    const auto& r = modes->measurement().last_result();
    EXPECT_EQ(r.frames_requested, 30);
    EXPECT_LT(r.frames_averaged, 30);
    EXPECT_GE(r.frames_averaged, 25);
    EXPECT_EQ(status(), "Measurement  done with " + std::to_string(r.frames_averaged) + " of 30 frames averaged.");
    EXPECT_TRUE(status_in("orange"));
    ASSERT_EQ(app->info_to_save.size(), 9u);
    EXPECT_EQ(app->info_to_save[8], (std::vector<std::string>{"Averaged frames:", std::to_string(r.frames_averaged)}));
    device->set_illuminance_factor(nullptr);
}

TEST_F(modes_test, BothChannelsAverageTenFramesEachAndLeaveTheCurrentResult) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    const auto values = app->measured_values;
    const auto info = app->info_to_save;

    // As the settings window chooses both channels.
    ASSERT_TRUE(app->spectrometr->set_measure_channel_AB_single());
    app->spectrometr->kanal = "Both";
    modes->change_n_multiple("2");
    const long start = device->snapshot().triggers;
    ASSERT_EQ(measure("multiple_measure_button", 20000), outcome::done)
        << modes->measurement().elapsed() << " s";
    EXPECT_DOUBLE_EQ(modes->measurement().time_limit(), 50.0) << "5 s for each of the ten frames per channel";
    // Automatic times, then ten frames per channel whatever N says.
    EXPECT_GE(device->snapshot().triggers - start, 20);

    EXPECT_EQ(app->measured_values, values);
    EXPECT_EQ(app->info_to_save, info);
    const auto* plot = modes->displays().views.plot;
    EXPECT_TRUE(plot->legend_visible());
    const auto [wl1, v1] = curve(0);
    const auto [wl2, v2] = curve(1);
    EXPECT_EQ(v1.size(), 500u);
    EXPECT_EQ(v2.size(), 500u);
    EXPECT_GT(sum(v1), 0.0);
    EXPECT_GT(sum(v2), 0.0);
    EXPECT_EQ(modes->displays().results_stack->currentWidget(), static_cast<QWidget*>(parameters()));
}

}  // namespace
}  // namespace station::test
