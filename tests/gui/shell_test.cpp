// The main window's modes, tick, connection display, error containment, start-up sequence and
// installation variants.
#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <optional>
#include <vector>
#include <stdexcept>
#include <utility>

#include "common/error_hooks.h"
#include "gui/app/splash.h"
#include "gui/app/status_line.h"
#include "gui/app/theme.h"
#include "gui/settings/settings_window.h"
#include "shell_fixture.h"
#include "support/manual_clock.h"

namespace station::test {
namespace {

using gui::App;

constexpr const char* log_stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )";

void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
}

QWidget* current_left(App& app) { return app.left_panels()->currentWidget(); }

TEST_F(shell_test, ModeButtonsSwitchThePanelAndASecondPressEmptiesIt) {
    make_installation(demo_add_file);
    auto app = start_app();
    struct step {
        QPushButton* App::*button;
        const char* mode;  // co_robimy afterwards ("" = empty left column)
    };
    const std::vector<step> steps = {
        {&App::measure_button, "Measure"}, {&App::measure_button, ""},   {&App::file_button, "File"},
        {&App::measure_button, "Measure"}, {&App::custom_button, "Custom"}, {&App::custom_button, ""},
        {&App::file_button, "File"},       {&App::file_button, ""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        click((*app).*steps[i].button);
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(app->co_robimy, steps[i].mode);
        EXPECT_EQ(current_left(*app), app->left_panel(steps[i].mode));
        EXPECT_EQ(app->file_button->isChecked(), std::string(steps[i].mode) == "File");
        EXPECT_EQ(app->measure_button->isChecked(), std::string(steps[i].mode) == "Measure");
        EXPECT_EQ(app->custom_button->isChecked(), std::string(steps[i].mode) == "Custom");
    }
    EXPECT_EQ(app->left_panel(""), app->left_panels()->widget(0));

    // A loaded spectrum is left by any mode button; the stability view gives way to the plot.
    app->set_mode("load");
    app->spectrum_area()->setCurrentWidget(app->spectrum_area_page("stability"));
    click(app->custom_button);
    EXPECT_EQ(app->co_robimy, "Custom");
    EXPECT_EQ(app->spectrum_area()->currentWidget(), app->spectrum_area_page("spectrum"));
}

TEST_F(shell_test, LiveViewStartsOnlyConnectedAndAModeButtonStopsItFirst) {
    make_installation(demo_add_file);
    auto app = start_app();
    int hidden_curves = 0;
    app->shell.hide_live_curves = [&] { ++hidden_curves; };

    // Not connected: the box does not stay ticked, nothing starts, and the status line says why.
    click(app->live_checkbox);
    EXPECT_FALSE(app->live_checkbox->isChecked());
    EXPECT_FALSE(app->czy_live);
    EXPECT_EQ(app->co_robimy, "");
    EXPECT_TRUE(app->log_label->text().endsWith("] Live view not started: the spectrometer is not connected."))
        << app->log_label->text().toStdString();

    app->spectrometr->czy_connected = true;
    click(app->file_button);
    click(app->live_checkbox);
    EXPECT_TRUE(app->czy_live);
    EXPECT_EQ(app->co_robimy, "live");
    EXPECT_TRUE(app->live_checkbox->isChecked());
    EXPECT_FALSE(app->connect_button->isEnabled());
    EXPECT_TRUE(app->spectrometr->capture);
    EXPECT_EQ(current_left(*app), app->left_panel("File")) << "the panel stays beside the live view";
    EXPECT_EQ(hidden_curves, 2);

    click(app->file_button);
    EXPECT_FALSE(app->czy_live);
    EXPECT_FALSE(app->spectrometr->capture);
    EXPECT_FALSE(app->live_checkbox->isChecked());
    EXPECT_TRUE(app->connect_button->isEnabled());
    EXPECT_EQ(app->co_robimy, "File");
    EXPECT_EQ(current_left(*app), app->left_panel("File"));

    // A lost instrument stops the live view at the next connection check, back in the mode it
    // was started from, and the loss is said once.
    app->connect_spectrometr();
    click(app->live_checkbox);
    ASSERT_TRUE(app->czy_live);
    app->spectrometr->czy_connected = false;
    app->connect_spectrometr();
    EXPECT_FALSE(app->czy_live);
    EXPECT_EQ(app->co_robimy, "File");
    EXPECT_EQ(current_left(*app), app->left_panel("File"));
    EXPECT_EQ(app->connect_button->text(), "Not Connected");
    EXPECT_EQ(gui::button_colour(app->connect_button), "red");
    EXPECT_TRUE(app->log_label->text().endsWith("] Error comunication with spectrometer.Waiting  for reconnect."))
        << app->log_label->text().toStdString();
    EXPECT_NE(app->log_label->styleSheet().indexOf(gui::colour_hex("orange")), -1);
    app->update_log_label(QStringLiteral("something else"));
    app->connect_spectrometr();
    EXPECT_TRUE(app->log_label->text().endsWith("] something else")) << "once per loss";
    // A second press of the mode button now closes its panel as usual.
    click(app->file_button);
    EXPECT_EQ(app->co_robimy, "");
}

TEST_F(shell_test, SubModeSelectorsShowTheirPanels) {
    make_installation(demo_add_file);
    auto app = start_app();
    int filter_lines_hidden = 0, redraws = 0;
    app->shell.hide_filter_lines = [&] { ++filter_lines_hidden; };
    app->shell.redraw_last_measurement = [&] { ++redraws; };
    EXPECT_EQ(app->wybrany_typ_pomiaru, "-- Select --");
    EXPECT_EQ(app->wybrany_typ_pomiaru_custom, "-- Select --");

    struct choice {
        const char* text;
        const char* chosen;  // wybrany_typ_pomiaru afterwards
        const char* panel;   // objectName of the shown sub-panel
    };
    const choice measure[] = {
        {"-- Filter Measurements --", "-- Filter Measurements --", "filter_panel"},
        {"-- Measurements --", "-- Measurements --", "measurements_panel"},
        {"-- Dark Measurement --", "-- Dark Measurement --", "dark_panel"},
        {"-- Calibration --", "-- Calibration --", "calibration_panel"},
        {"-- Select --", "", "none"},
    };
    for (const auto& c : measure) {
        app->change_measure_type(c.text);
        EXPECT_EQ(app->wybrany_typ_pomiaru, c.chosen) << c.text;
        auto* stack = app->measure_sub_panel(c.text) ? app->measure_sub_panel(c.text)->parentWidget() : nullptr;
        if (stack) {
            EXPECT_EQ(static_cast<QStackedWidget*>(stack)->currentWidget()->objectName(), c.panel) << c.text;
        }
    }
    EXPECT_EQ(filter_lines_hidden, 5);
    EXPECT_EQ(redraws, 1);

    const choice custom[] = {
        {"Stability in Time", "Stability in Time", "stability_panel"},
        {"LID Measurements", "LID Measurements", "lid_panel"},
        {"Moving Head LID Measurements", "Moving Head LID Measurements", "dmx_panel"},
        {"-- Select --", "", "none"},
    };
    for (const auto& c : custom) {
        app->change_custom_type(c.text);
        EXPECT_EQ(app->wybrany_typ_pomiaru_custom, c.chosen) << c.text;
        if (QWidget* p = app->custom_sub_panel(c.text)) {
            EXPECT_TRUE(p->isVisibleTo(p->parentWidget()));
        }
    }

    // The File panel's controls are in place for the file functions.
    for (const char* name : {"load_button", "save_button", "export_csv_button", "generate_report_button"})
        EXPECT_NE(app->left_panel("File")->findChild<QPushButton*>(name), nullptr) << name;
}

// Installation variants: add_file.txt -> what the window offers.
TEST_F(shell_test, InstallationVariantsShapeTheWindow) {
    struct variant {
        const char* add_file;
        bool wifi, service, dark_old;
        int measure_entries;
    };
    const variant variants[] = {
        {"1\n127.0.0.1\n1\n0\n0\n0\n", true, true, false, 5},
        {"0\n127.0.0.1\n1\n0\n0\n1\n", true, false, true, 4},
        {"1\n\n0\n", false, true, false, 5},
        {"0\n", false, false, false, 4},  // one row: no Wi-Fi, noise-floor dark method
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.add_file);
        temp_dir local("station_variant");
        paths = compute_paths(install, local.path());
        make_installation(v.add_file);
        auto app = start_app();
        EXPECT_EQ(app->czy_wifi_version, v.wifi);
        EXPECT_EQ(app->czy_service_version, v.service);
        EXPECT_EQ(app->spectrometr->czy_wifi_version, v.wifi);
        EXPECT_EQ(app->spectrometr->old_dark_method, v.dark_old);
        EXPECT_EQ(app->ip_entry != nullptr, v.wifi);
        EXPECT_EQ(app->set_ip_button != nullptr, v.wifi);
        EXPECT_EQ(app->findChild<QPushButton*>("set_ip_button") != nullptr, v.wifi);
        EXPECT_EQ(app->wifi_button->isEnabled(), v.wifi);
        EXPECT_EQ(app->measure_combo->count(), v.measure_entries);
        auto* s = app->settings();
        EXPECT_FALSE(s->autotime_box()->isHidden());
        EXPECT_FALSE(s->time_2_entry()->isHidden());
        EXPECT_TRUE(s->time_1_entry()->isHidden());
        for (QWidget* w : {static_cast<QWidget*>(s->denoising_box()), static_cast<QWidget*>(s->delete_dark_box()),
                           static_cast<QWidget*>(s->calibration_box())})
            EXPECT_EQ(!w->isHidden(), v.service) << w->objectName().toStdString();
        EXPECT_EQ(s->channel_1_box()->isVisibleTo(s), v.service);
        EXPECT_EQ(s->sensor_1_list()->isVisibleTo(s), v.service);
    }
}

TEST_F(shell_test, WindowFrameMatchesTheInstrumentLayout) {
    make_installation(demo_add_file);
    auto app = start_app();
    EXPECT_EQ(app->windowTitle(), "Spectrometer D1.40");
    EXPECT_EQ(app->minimumSize(), QSize(1280, 720));
    const QStringList modes = {"File", "Measure", "Settings", "Custom"};
    for (auto* b : {app->file_button, app->measure_button, app->settings_button, app->custom_button,
                    app->connect_button}) {
        EXPECT_EQ(b->height(), 40);
        EXPECT_EQ(b->parentWidget(), app->file_button->parentWidget());
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(app->file_button->parentWidget()->findChildren<QPushButton*>()[i]->text(), modes[i]);
    // The end of construction shows the connection state: no instrument here.
    EXPECT_EQ(app->connect_button->text(), "Not Connected");
    EXPECT_EQ(gui::button_colour(app->connect_button), "red");
    EXPECT_EQ(app->live_checkbox->text(), "Live   ");
    EXPECT_EQ(app->navg_entry->placeholderText(), "Insert N live to average");
    EXPECT_FALSE(app->step_combo->isEnabled());
    EXPECT_TRUE(app->time_display->isReadOnly());
    EXPECT_EQ(app->ip_entry->width(), 120);
    EXPECT_EQ(app->set_ip_button->text(), "SET  IP");
    EXPECT_EQ(app->wifi_button->size(), QSize(35, 35));
    EXPECT_EQ(app->results_header->text(), "Parameters in range\n380nm - 780nm");
    EXPECT_EQ(app->log_label->text(), "LOGS: ");
    for (const char* page : {"CRI", "Gamut", "TM30 1", "TM30 2", "TM30 3", "TM30 4"})
        EXPECT_NE(app->side_view_page(page), nullptr) << page;
    app->select_side_view("TM30 3");
    EXPECT_EQ(app->side_view()->currentWidget(), app->side_view_page("TM30 3"));
    for (const char* page : {"spectrum", "goniometer", "moving_head", "stability"})
        EXPECT_NE(app->spectrum_area_page(page), nullptr) << page;
    EXPECT_NE(app->spectrum_plot, nullptr);
    const QAbstractItemModel* wl = app->wavelength_table->model();
    EXPECT_EQ(wl->columnCount(), 502);
    EXPECT_EQ(wl->headerData(1, Qt::Horizontal).toString(), "350");
    EXPECT_EQ(wl->headerData(501, Qt::Horizontal).toString(), "850");
}

TEST_F(shell_test, StatusLineShowsTimeTextAndColour) {
    make_installation(demo_add_file);
    auto app = start_app();
    app->update_log_label(QStringLiteral("Measurement in progess...."), QStringLiteral("yellow"));
    EXPECT_TRUE(std::regex_match(app->log_label->text().toStdString(),
                                 std::regex(R"(\[LOG\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Measurement in progess\.\.\.\.)")));
    EXPECT_TRUE(app->log_label->styleSheet().contains("#ffff00"));
    app->update_log_label(std::string("done"));
    EXPECT_TRUE(app->log_label->text().endsWith("] done"));
    EXPECT_TRUE(app->log_label->styleSheet().contains("#ffffff"));
}

TEST_F(shell_test, ConnectionStateIsShownAtMostOncePerSecondAndTheCalibrationQuestionOnce) {
    make_installation(demo_add_file);
    auto clock = std::make_shared<manual_clock>();
    auto app = start_app([&](gui::app_options& o) { o.driver.clock = clock; });
    int downloads = 0;
    app->shell.download_calibration = [&] { ++downloads; };
    EXPECT_EQ(app->connect_button->text(), "Not Connected");

    app->spectrometr->czy_connected = true;
    app->spectrometr->czy_zgodnosc_wsp_kalibracyjnych = false;
    clock->advance(0.5);
    QTest::qWait(120);
    EXPECT_EQ(app->connect_button->text(), "Not Connected") << "checked again within a second";
    clock->advance(0.6);
    ASSERT_TRUE(wait_until([&] { return app->connect_button->text() == "Connected"; }));
    EXPECT_EQ(gui::button_colour(app->connect_button), "darkgreen");
    EXPECT_TRUE(app->czy_otoworzono_okno_info);

    const auto questions = [&] {
        int n = 0;
        for (auto* d : app->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == "  Information") ++n;
        return n;
    };
    for (int i = 0; i < 3; ++i) {
        clock->advance(1.1);
        QTest::qWait(80);
    }
    EXPECT_EQ(questions(), 1);
    QDialog* q = nullptr;
    for (auto* d : app->findChildren<QDialog*>())
        if (d->isVisible() && d->windowTitle() == "  Information") q = d;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->size(), QSize(400, 200));
    EXPECT_EQ(q->findChild<QLabel*>("info_text")->text(), "Incorrect calibration data!\n\n Do you want to download? ");
    QPushButton* yes = nullptr;
    QPushButton* quite = nullptr;
    for (auto* b : q->findChildren<QPushButton*>()) (b->text() == "Yes" ? yes : quite) = b;
    ASSERT_TRUE(yes && quite);
    EXPECT_EQ(quite->text(), "Quite");
    click(yes);
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(app->czy_otoworzono_okno_info);
    // The download takes a while and the instrument still disagrees: the question does not come
    // back during this connection ...
    for (int i = 0; i < 3; ++i) {
        clock->advance(1.1);
        QTest::qWait(80);
    }
    EXPECT_EQ(questions(), 0);
    // ... but does after a new connection of the mismatching instrument, once.
    app->spectrometr->czy_connected = false;
    clock->advance(1.1);
    ASSERT_TRUE(wait_until([&] { return app->connect_button->text() == "Not Connected"; }));
    app->spectrometr->czy_connected = true;
    for (int i = 0; i < 3; ++i) {
        clock->advance(1.1);
        QTest::qWait(80);
    }
    EXPECT_EQ(questions(), 1);
    for (auto* d : app->findChildren<QDialog*>())
        if (d->isVisible() && d->windowTitle() == "  Information") d->close();
    app->czy_otoworzono_okno_info = false;

    // Connect switched off: grey, no more updates from the checks.
    click(app->connect_button);
    EXPECT_FALSE(app->czy_try_connect);
    EXPECT_EQ(app->connect_button->text(), "Not Connected");
    EXPECT_EQ(gui::button_colour(app->connect_button), "grey30");
}

TEST_F(shell_test, ALongStatusTextIsShortenedInTheMiddleAndMovesNothing) {
    make_installation(demo_add_file);
    auto app = start_app();
    app->resize(1280, 720);
    app->show();
    ASSERT_TRUE(wait_until([&] { return app->isVisible(); }));
    QApplication::processEvents();
    const auto geometry = [&] {
        std::vector<QRect> g;
        for (const char* name : {"left_column", "spectrum_frame", "results_frame", "side_view", "log_label"})
            g.push_back(app->findChild<QWidget*>(name)->geometry());
        return g;
    };
    app->update_log_label(QStringLiteral("Ready"));
    QApplication::processEvents();
    const auto before = geometry();
    const int height = app->log_label->height();

    const QString path = QStringLiteral("/home/operator/Documents/Tarvik/") + QString(300, QLatin1Char('d')) +
                         QStringLiteral("/lamp.sepctr");
    const QString text = QStringLiteral("File not loaded: ") + path + QStringLiteral(": the end of it");
    app->update_log_label(text, QStringLiteral("orange"));
    QApplication::processEvents();
    EXPECT_EQ(geometry(), before);
    EXPECT_EQ(app->log_label->height(), height);
    EXPECT_LE(app->width(), 1280);
    auto* status = qobject_cast<gui::status_label*>(app->log_label);
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->elided());
    EXPECT_TRUE(status->shown_text().startsWith("[LOG] ["));
    EXPECT_TRUE(status->shown_text().endsWith("the end of it"));
    EXPECT_TRUE(status->shown_text().contains(QChar(0x2026)));
    EXPECT_TRUE(status->toolTip().endsWith(text));
    EXPECT_TRUE(app->log_label->text().endsWith(text));
    EXPECT_NE(app_log().find(text.toStdString()), std::string::npos);

    // A short text again: whole, no tooltip.
    app->update_log_label(QStringLiteral("Measurement  done correctly."), QStringLiteral("darkgreen"));
    EXPECT_FALSE(status->elided());
    EXPECT_TRUE(status->toolTip().isEmpty());
    // A running text that only counts up is logged once.
    for (int i = 0; i < 5; ++i)
        app->update_log_label(QStringLiteral("Measurement in progess.... Time= %1 s").arg(i), QStringLiteral("yellow"));
    EXPECT_EQ(count_lines(app_log(), ".*Measurement in progess\\.\\.\\.\\. Time= .*"), 1);
}

TEST_F(shell_test, ExceptionInAButtonHandlerIsRecordedOnceAndTheWindowGoesOn) {
    make_installation(demo_add_file);
    auto app = start_app();
    QObject::connect(app->file_button, &QPushButton::clicked, app.get(),
                     [] { throw std::runtime_error("handler failed"); });
    click(app->file_button);
    const std::string log = app_log();
    EXPECT_EQ(count_lines(log, std::string(log_stamp) + R"(ERROR \[root\] GUI CALLBACK EXCEPTION: .*handler failed.*)"),
              1)
        << log;
    EXPECT_EQ(count_lines(log, std::string(log_stamp) + "ERROR .*"), 1);
    EXPECT_EQ(count_lines(unhandled_log(), std::string(log_stamp) + R"(- UNHANDLED EXCEPTION \(GUI callback\))"), 1);
    EXPECT_NE(unhandled_log().find("std::runtime_error: handler failed"), std::string::npos);

    // The handler connected before it ran, the window keeps ticking and answering.
    EXPECT_EQ(app->co_robimy, "File");
    const long ticks = app->tick_count();
    ASSERT_TRUE(wait_until([&] { return app->tick_count() >= ticks + 3; }));
    click(app->measure_button);
    EXPECT_EQ(app->co_robimy, "Measure");
}

TEST_F(shell_test, ExceptionInAWorkerThreadIsRecordedWithItsNameAndTheWindowGoesOn) {
    make_installation(demo_add_file);
    auto app = start_app();
    start_thread("probe-worker", [] { throw std::logic_error("worker failed"); }).join();
    const std::string log = app_log();
    EXPECT_EQ(count_lines(log, std::string(log_stamp) +
                                   R"(CRITICAL \[root\] UNHANDLED \(thread probe-worker\): .*worker failed.*)"),
              1)
        << log;
    EXPECT_EQ(count_lines(unhandled_log(), std::string(log_stamp) + R"(- UNHANDLED EXCEPTION \(thread probe-worker\))"),
              1);
    const long ticks = app->tick_count();
    ASSERT_TRUE(wait_until([&] { return app->tick_count() >= ticks + 3; }));
    click(app->custom_button);
    EXPECT_EQ(app->co_robimy, "Custom");
}

TEST_F(shell_test, AFailingTickStepIsRecordedOnceAndTheOtherStepsAndTicksGoOn) {
    make_installation(demo_add_file);
    auto app = start_app();
    int calibration_calls = 0, stability_calls = 0;
    bool failing = true;
    app->tick.dmx_calibration = [&] {
        ++calibration_calls;
        if (failing) throw std::runtime_error("step broke");
    };
    app->tick.stability = [&] { ++stability_calls; };
    app->set_mode("Custom");
    app->kalibracja_dmx = true;
    app->czy_stability_custom = true;

    const auto entries = [&] {
        return count_lines(unhandled_log(), std::string(log_stamp) + R"(- UNHANDLED EXCEPTION \(tick step dmx_calibration\))");
    };
    ASSERT_TRUE(wait_until([&] { return calibration_calls >= 5; }));
    // Recorded once although it failed on every tick; the next step ran on every tick too.
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(count_lines(app_log(), std::string(log_stamp) + R"(ERROR \[root\] TICK STEP EXCEPTION \(dmx_calibration\): .*)"), 1);
    EXPECT_GE(stability_calls, calibration_calls - 1);
    EXPECT_EQ(app->tick_runner().failures("dmx_calibration"), calibration_calls);
    EXPECT_TRUE(app->log_label->text().contains("Internal error in dmx_calibration"));

    // Recovery summarises the repeats; a new failure is recorded again.
    failing = false;
    const int at_recovery = calibration_calls;
    ASSERT_TRUE(wait_until([&] { return calibration_calls >= at_recovery + 2; }));
    EXPECT_EQ(count_lines(app_log(), std::string(log_stamp) + R"(WARNING \[root\] tick step dmx_calibration failed \d+ more times: .*)"), 1);
    failing = true;
    const int at_second = calibration_calls;
    ASSERT_TRUE(wait_until([&] { return calibration_calls >= at_second + 2; }));
    EXPECT_EQ(entries(), 2);
}

TEST_F(shell_test, UnreadableServiceRowStopsTheStart) {
    for (const char* add_file : {"x\n127.0.0.1\n", "\n", "1.5\n"}) {
        SCOPED_TRACE(add_file);
        temp_dir local("station_bad_add_file");
        paths = compute_paths(install, local.path());
        make_installation(add_file);
        EXPECT_THROW(start_app(), std::runtime_error);
    }
}

TEST_F(shell_test, StartUpBuildsBehindTheSplashAndShowsTheWindowLater) {
    make_installation(demo_add_file);
    bool shown = false;
    provision_files(paths, nullptr);
    setup_error_handlers(paths.LOG_DIR, false);
    gui::app_options o;
    o.paths = paths;
    o.documents = documents;
    o.driver.connect_at_start = false;
    o.driver.start_check_loop = false;
    o.driver.load_calibration = false;
    o.driver.list_ports = [] { return std::vector<port_info>{}; };
    o.maximise = false;
    bool finished_when_shown = false;
    App* self = nullptr;
    o.on_shown = [&] {
        shown = true;
        finished_when_shown = self && self->finished();
    };
    App app(o);
    self = &app;
    const auto splash = []() -> gui::splash_screen* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<gui::splash_screen*>(w)) return s;
        return nullptr;
    };
    ASSERT_NE(splash(), nullptr);
    EXPECT_TRUE(splash()->isVisible());
    EXPECT_EQ(splash()->status_text(), "Please Wait...");
    EXPECT_FALSE(app.isVisible());
    EXPECT_FALSE(app.built());

    ASSERT_TRUE(wait_until([&] { return app.built(); }, 5000));
    ASSERT_NE(splash(), nullptr);
    EXPECT_DOUBLE_EQ(splash()->progress(), 0.9);
    EXPECT_EQ(splash()->status_text(), "Data Loading...");
    EXPECT_FALSE(app.isVisible()) << "shown only 500 ms after construction";

    ASSERT_TRUE(wait_until([&] { return shown; }, 5000));
    EXPECT_TRUE(app.isVisible());
    EXPECT_TRUE(finished_when_shown) << "the window is complete when it is shown";
    QTest::qWait(20);
    EXPECT_EQ(splash(), nullptr);
}

TEST_F(shell_test, AnAddressConfirmedInTheWifiConfiguratorReachesBothFilesAtTheNextCheck) {
    make_installation(demo_add_file);
    auto clock = std::make_shared<manual_clock>();
    auto app = start_app([&](gui::app_options& o) { o.driver.clock = clock; });
    QWidget configurator;
    app->window_wifi = &configurator;
    std::optional<std::string> pending = "192.168.10.20";
    int withdrawn = 0;
    app->wifi.take_new_ip = [&] { return std::exchange(pending, std::nullopt); };
    app->wifi.withdraw_port = [&] { ++withdrawn; };
    clock->advance(1.05);
    ASSERT_TRUE(wait_until([&] { return app->spectrometr->host.get() == "192.168.10.20"; }));
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs" / "ip_adress.txt"), "192.168.10.20");
    EXPECT_EQ(read_text(paths.FILES_DIR / "Calibration_data" / "add_file.txt"), "1\n192.168.10.20\n1\n0\n0\n0\n");
    EXPECT_EQ(app->ip_entry->text(), "192.168.10.20");
    EXPECT_GE(withdrawn, 1) << "not connected: the configurator has no port";
    app->window_wifi = nullptr;
}

TEST_F(shell_test, ClosingTheWindowClosesThePlotsAndStopsTheTick) {
    make_installation(demo_add_file);
    auto app = start_app();
    int plots_closed = 0;
    app->shell.close_plots = [&] {
        ++plots_closed;
        throw std::runtime_error("a plot refused");  // errors are ignored
    };
    app->show();
    app->close();
    EXPECT_EQ(plots_closed, 1);
    EXPECT_FALSE(app->isVisible());
    const long ticks = app->tick_count();
    QTest::qWait(200);
    EXPECT_EQ(app->tick_count(), ticks);
}

}  // namespace
}  // namespace station::test
