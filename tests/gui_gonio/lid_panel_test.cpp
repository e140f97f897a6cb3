// The "LID Measurements" panel of the main window: its controls and defaults, the rules of its
// numeric entries, the results table, the folder and result buttons, the refusals at Start, and a
// run started from the window against the simulated spectrometer (in-memory link) and the
// simulated goniometer (pseudo-terminal): locks, the button, the dialogs and Stop.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/file_io.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/gonio/app_goniometr.h"
#include "gui/lid/install_lid_panel.h"
#include "gui/lid/lid_panel.h"
#include "link/memory_link.h"
#include "shell_fixture.h"
#include "sim/goniometer_light.h"
#include "sim/goniometer_sim.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"

namespace station::test {
namespace {

namespace fs = std::filesystem;
using gui::lid_panel;

class lid_panel_test : public shell_test {
protected:
    void open() {
        make_installation(demo_add_file);
        app = start_app();
        ui = gui::find_lid_panel(*app);
        ASSERT_NE(ui, nullptr);
        panel = &ui->panel();
    }
    std::string status() const { return app->log_label->text().toStdString(); }
    QDialog* info_window() const {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("lid_info_window") && w->isVisible())
                return qobject_cast<QDialog*>(w);
        return nullptr;
    }

    std::unique_ptr<gui::App> app;
    gui::lid_panel_ui* ui = nullptr;
    lid_panel* panel = nullptr;
};

TEST_F(lid_panel_test, sits_below_the_goniometer_button_with_its_defaults) {
    open();
    QWidget* page = app->custom_sub_panel(QStringLiteral("LID Measurements"));
    ASSERT_NE(page, nullptr);
    auto* gonio = page->findChild<QPushButton*>(QStringLiteral("open_goniometer_button"));
    EXPECT_EQ(page->layout()->indexOf(gonio), 0);
    EXPECT_EQ(page->layout()->indexOf(panel), 1);
    EXPECT_EQ(page->findChildren<lid_panel*>().size(), 1);
    EXPECT_EQ(gui::install_lid_panel(*app), nullptr);  // once
    EXPECT_TRUE(static_cast<bool>(app->tick.lid));

    const struct {
        lid_panel::entry_id id;
        const char* text;
        double value;
    } numbers[] = {{lid_panel::distance, "5.66", 5.66},
                   {lid_panel::step_y, "1", 1},
                   {lid_panel::step_C, "180", 180},
                   {lid_panel::from_C, "360", 360}};
    const lid_settings s = panel->settings();
    const double stored[] = {s.R_LID, s.step_y_LID, s.step_C_LID, s.from_C_LID};
    for (const auto& n : numbers) {
        EXPECT_EQ(panel->entry(n.id)->text().toStdString(), n.text);
        EXPECT_EQ(stored[n.id], n.value);
    }
    EXPECT_EQ(s.scenario, 1);
    EXPECT_TRUE(panel->scenario_buttons[0]->isChecked());
    EXPECT_FALSE(s.stability_check);
    EXPECT_TRUE(s.czy_mesure_LID_online);
    EXPECT_EQ(panel->check_stability->text(), QStringLiteral("Check fixture stability"));
    EXPECT_EQ(panel->live_mode->text(), QStringLiteral("Live mode"));
    EXPECT_EQ(s.save_path, app->path_to_save);
    EXPECT_EQ(panel->path_label->text(),
              QStringLiteral("Path to Save:\n") + QString::fromStdString(app->path_to_save.string()));

    // Every caption and radio text as the station shows it.
    QStringList captions;
    for (auto* l : panel->findChildren<QLabel*>()) captions << l->text();
    for (const char* c :
         {"➤ Distance [m]:", "➤ Step y [°]:   ", "➤ Step C [°]:   ", "➤ From C0 to C:   ", "➤ Fixture Name:",
          "➤ Round Fixture", "➤ Dimension [m]:", "➤ Lamps number:", "➤ Lamp output [lm]:", "➤ Parameters:"})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(c))) << c;
    const char* radios[] = {"Custom: ", "C0-C90 ΔC15    /   γ0-γ90 Δγ2.5 ",
                            "C0-C180 ΔC15   /   γ0-γ90 Δγ2.5 "};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(panel->scenario_buttons[i]->text(), QString::fromUtf8(radios[i]));
    const std::pair<QLineEdit*, const char*> placeholders[] = {{panel->fixture_name, "Insert Name"},
                                                               {panel->width, "Width"},
                                                               {panel->lenght, "Lenght"},
                                                               {panel->height, "Height"},
                                                               {panel->lamps_number, "1"},
                                                               {panel->lamp_output, "Luminous flux"},
                                                               {panel->power, "Power [W]"},
                                                               {panel->voltage, "Voltage [V]"},
                                                               {panel->current, "Current [A]"},
                                                               {panel->power_factor, "Power Factor [-]"}};
    for (const auto& [e, p] : placeholders) {
        EXPECT_EQ(e->placeholderText(), QString::fromUtf8(p));
        EXPECT_TRUE(e->text().isEmpty()) << p;
    }
    EXPECT_EQ(panel->round_fixture->text(), QStringLiteral("Yes"));
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
    EXPECT_EQ(panel->load_ies_button->text(), QStringLiteral("Load IES"));
    EXPECT_EQ(panel->show_data_button->text(), QStringLiteral("Show Data"));

    // The scenario and the luminaire fields reach the settings as chosen and typed.
    QTest::mouseClick(panel->scenario_buttons[2], Qt::LeftButton);
    panel->fixture_name->setText(QStringLiteral("Street 1"));
    panel->voltage->setText(QStringLiteral("230,5"));
    panel->round_fixture->setChecked(true);
    const lid_settings t = panel->settings();
    EXPECT_EQ(t.scenario, 3);
    EXPECT_EQ(t.fixture_name, "Street 1");
    EXPECT_EQ(t.voltage, "230,5");
    EXPECT_TRUE(t.round_fixture);
}

TEST_F(lid_panel_test, entries_take_what_their_rules_accept_and_put_back_the_rest) {
    open();
    // `typed` goes in key by key (each key is a textEdited); `enter` then presses Return.
    struct row {
        lid_panel::entry_id id;
        const char* typed;
        bool enter;
        double stored;      // afterwards
        const char* shown;  // text of the entry afterwards
    };
    const row rows[] = {
        // Distance: > 0, typing and Return alike; a decimal comma is a decimal point.
        {lid_panel::distance, "7,5", false, 7.5, "7,5"},
        {lid_panel::distance, "7,5", true, 7.5, "7,5"},
        {lid_panel::distance, " 4.25 ", true, 4.25, " 4.25 "},
        {lid_panel::distance, "0", true, 5.66, "5.66"},
        {lid_panel::distance, "-2", true, 5.66, "5.66"},
        {lid_panel::distance, "nan", true, 5.66, "5.66"},
        {lid_panel::distance, "inf", true, 5.66, "5.66"},
        {lid_panel::distance, "0x10", true, 5.66, "5.66"},
        {lid_panel::distance, "5m", true, 5, "5"},  // "5" was taken while typing
        {lid_panel::distance, "", true, 5.66, "5.66"},
        // Step y: typing 1 ... 30, Return 0 < v <= 90.
        {lid_panel::step_y, "45", false, 4, "45"},  // "4" taken while typing, "45" is not
        {lid_panel::step_y, "45", true, 45, "45"},
        {lid_panel::step_y, "0,5", false, 1, "0,5"},
        {lid_panel::step_y, "0,5", true, 0.5, "0,5"},
        {lid_panel::step_y, "91", true, 9, "9"},  // "9" was taken while typing; Return restores it
        {lid_panel::step_y, "90", true, 90, "90"},
        // Step C: typing 1 ... 360, Return 0 < v <= 360.
        {lid_panel::step_C, "15", false, 15, "15"},
        {lid_panel::step_C, "361", true, 36, "36"},
        {lid_panel::step_C, "0.25", true, 0.25, "0.25"},
        // From C0 to C: Return only, 0 < v <= 360.
        {lid_panel::from_C, "90", false, 360, "90"},
        {lid_panel::from_C, "90", true, 90, "90"},
        {lid_panel::from_C, "400", true, 360, "360"},
        {lid_panel::from_C, "1e2", true, 100, "1e2"},
    };
    const double defaults[] = {5.66, 1, 180, 360};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.typed) + (r.enter ? " + Return" : ""));
        // From the default.
        panel->R_LID = defaults[0];
        panel->step_y_LID = defaults[1];
        panel->step_C_LID = defaults[2];
        panel->from_C_LID = defaults[3];
        QLineEdit* e = panel->entry(r.id);
        e->clear();
        QTest::keyClicks(e, QString::fromUtf8(r.typed));
        if (r.enter) QTest::keyClick(e, Qt::Key_Return);
        const lid_settings s = panel->settings();
        const double stored[] = {s.R_LID, s.step_y_LID, s.step_C_LID, s.from_C_LID};
        EXPECT_DOUBLE_EQ(stored[r.id], r.stored);
        EXPECT_EQ(e->text().toStdString(), r.shown);
        for (int other = 0; other < 4; ++other) {
            if (other != r.id) {
                EXPECT_EQ(stored[other], defaults[other]) << "entry " << other;
            }
        }
    }
}

TEST_F(lid_panel_test, results_table_has_its_headers_and_the_row_colours_it_is_given) {
    open();
    QTableWidget* t = panel->results;
    ASSERT_EQ(t->columnCount(), 3);
    const char* headers[] = {" C [ ° ] ", " y [ ° ] ", " I [ cd ] "};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
    EXPECT_EQ(t->rowCount(), 0);

    ui->table_add("0", "-90.0", "12.5", "grey15");
    ui->table_add("180", "-88.5", "40.25", "grey25");
    ui->table_add("180", "-87", "41", "grey15");
    ASSERT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->item(1, 0)->text(), QStringLiteral("180"));
    EXPECT_EQ(t->item(1, 1)->text(), QStringLiteral("-88.5"));
    EXPECT_EQ(t->item(1, 2)->text(), QStringLiteral("40.25"));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(t->item(0, c)->background().color(), QColor(0x26, 0x26, 0x26));
        EXPECT_EQ(t->item(1, c)->background().color(), QColor(0x40, 0x40, 0x40));
        EXPECT_EQ(t->item(2, c)->background().color(), QColor(0x26, 0x26, 0x26));
    }
    ui->table_clear();
    EXPECT_EQ(t->rowCount(), 0);
}

TEST_F(lid_panel_test, folder_button_and_result_buttons) {
    open();
    const fs::path chosen = tmp / "results here";
    fs::create_directories(chosen);
    int asked = 0;
    QString answer;
    ui->choose_folder_dialog = [&] {
        ++asked;
        return answer;
    };
    const fs::path before = app->path_to_save;
    QTest::mouseClick(panel->folder_button, Qt::LeftButton);  // cancelled
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(app->path_to_save, before);
    answer = QString::fromStdString(chosen.string());
    QTest::mouseClick(panel->folder_button, Qt::LeftButton);
    EXPECT_EQ(app->path_to_save, chosen);
    EXPECT_EQ(panel->settings().save_path, chosen);
    EXPECT_EQ(panel->path_label->text(), QStringLiteral("Path to Save:\n") + answer);
    const fs::path file = paths.FILES_DIR / "libs" / "pliki_ies_raport" / "setting_path.txt";
    EXPECT_EQ(read_text(file), chosen.string());

    // "Load IES": only a name ending in ".ies" goes to the viewer; "Show Data" asks it to show again.
    std::vector<fs::path> opened;
    int shown = 0;
    app->shell.open_report_viewer = [&](const fs::path& f) { opened.push_back(f); };
    app->shell.show_report_viewer = [&] { ++shown; };
    QString pick;
    ui->choose_ies_dialog = [&] { return pick; };
    for (const char* f : {"", "/tmp/x.ldt", "/tmp/x.ies.txt", "/tmp/lamp.ies"}) {
        pick = QString::fromLatin1(f);
        QTest::mouseClick(panel->load_ies_button, Qt::LeftButton);
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], fs::path("/tmp/lamp.ies"));
    QTest::mouseClick(panel->show_data_button, Qt::LeftButton);
    EXPECT_EQ(shown, 1);
    // Without a viewer both do nothing.
    app->shell.open_report_viewer = nullptr;
    app->shell.show_report_viewer = nullptr;
    QTest::mouseClick(panel->load_ies_button, Qt::LeftButton);
    QTest::mouseClick(panel->show_data_button, Qt::LeftButton);
    EXPECT_EQ(shown, 1);
}

TEST_F(lid_panel_test, start_is_refused_without_the_goniometer_window_or_the_devices) {
    open();
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    EXPECT_NE(status().find("Measurements are not possible. Open cotrol panel and connect with goniometer."),
              std::string::npos)
        << status();
    EXPECT_EQ(app->log_label->styleSheet().contains(gui::colour_hex("orange")), true);
    EXPECT_FALSE(app->czy_pomiar_bryly);
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
    EXPECT_EQ(info_window(), nullptr);

    // A goniometer window whose controller is not there, a spectrometer not connected.
    gui::app_goniometr_options o;
    o.full_screen = false;
    o.connect_at_start = false;
    o.driver.list_ports = [] { return std::vector<port_info>{}; };
    auto* w = new gui::App_goniometr(paths.FILES_DIR, o, app.get());
    app->window_goniometr = w;
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    QDialog* info = info_window();
    ASSERT_NE(info, nullptr);
    const QString text = info->findChild<QLabel*>(QStringLiteral("info_text"))->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Devices not conneced:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Spectrometer"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Goniometer"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("!"))) << text.toStdString();
    EXPECT_TRUE(info->styleSheet().contains(gui::colour_hex("orange")));
    EXPECT_FALSE(app->czy_pomiar_bryly);
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
    // It closes itself after its 3 s.
    QPointer<QDialog> gone(info);
    EXPECT_TRUE(wait_until([&] { return gone.isNull() || !gone->isVisible(); }, 8000));

    // Idle, the tick's LID step leaves the state number the other "Custom" sequences share alone.
    app->click_custom();
    app->zmiana_stanu = 3.3;
    const long before = app->tick_runner().completions("lid");
    for (int i = 0; i < 3; ++i) app->main_function();
    EXPECT_EQ(app->tick_runner().completions("lid"), before + 3);
    EXPECT_EQ(app->zmiana_stanu, 3.3);
    EXPECT_FALSE(app->czy_pomiar_bryly);
}

// ---- a run from the window ------------------------------------------------------------------

constexpr const char* spectrometer_port = "/dev/sim-spectrometer";

class lid_run_test : public lid_panel_test {
protected:
    void SetUp() override {
        lid_panel_test::SetUp();
        fs::create_directories(install);
        fs::copy(fs::path(STATION_SOURCE_DATA) / "files", install / "files", fs::copy_options::recursive);
        // The simulated light has no dark pixels: the linear dark model (row 6).
        write_text(install / "files" / "Calibration_data" / "add_file.txt", "1\n127.0.0.1\n1\n0\n0\n1\n");
        fs::create_directories(install / "files" / "libs" / "pliki_ies_raport");

        device = std::make_unique<sim::spectrometer_device>(sim::spectrometer_device_config{});
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();
        gonio.start_pty();
        light.couple(*device);

        app = start_app([this](gui::app_options& o) {
            o.driver.load_calibration = true;
            o.driver.list_ports = [] {
                return std::vector<port_info>{
                    {spectrometer_port, 7045, 1, "TS2D140SIM00000000000000000001", ""}};
            };
            o.driver.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
                if (name == spectrometer_port) return ends.a;
                throw link_error("no port " + name);
            };
        });
        ui = gui::find_lid_panel(*app);
        ASSERT_NE(ui, nullptr);
        panel = &ui->panel();
        app->resize(1280, 720);
        app->show();
        app->spectrometr->connect();
        ASSERT_TRUE(app->spectrometr->czy_connected.load());
        app->click_custom();
        app->change_custom_type(QStringLiteral("LID Measurements"));

        gui::app_goniometr_options o;
        o.full_screen = false;
        o.driver.list_ports = [this] {
            return std::vector<port_info>{
                {gonio.pty_path(), gonio.usb().vid, gonio.usb().pid, gonio.usb().serial, "goniometer"}};
        };
        window = new gui::App_goniometr(paths.FILES_DIR, o, app.get());
        app->window_goniometr = window;
        ASSERT_TRUE(wait_until([&] { return window->goniometr->czy_connected.load(); }, 20000));
        for (auto* e : {panel->width, panel->lenght, panel->height, panel->lamp_output, panel->power,
                        panel->voltage, panel->current, panel->power_factor})
            e->setText(QStringLiteral("1"));
        panel->fixture_name->setText(QStringLiteral("sim lamp"));
    }
    void TearDown() override {
        app.reset();
        if (server) server->stop();
        gonio.stop();
        lid_panel_test::TearDown();
    }
    bool running() const { return app->czy_pomiar_bryly; }
    std::vector<QWidget*> locked_widgets() const {
        std::vector<QWidget*> v = {panel->entry(lid_panel::distance),
                                   panel->entry(lid_panel::from_C),
                                   panel->fixture_name,
                                   panel->live_mode,
                                   panel->check_stability,
                                   panel->scenario_buttons[1],
                                   panel->folder_button,
                                   app->file_button,
                                   app->measure_button,
                                   app->custom_button,
                                   app->live_checkbox,
                                   window->findChild<QWidget*>(QStringLiteral("custom_frame"))};
        return v;
    }
    int open_dialogs(const char* name) const {
        int n = 0;
        for (auto* d : app->findChildren<QDialog*>(QString::fromLatin1(name)))
            if (d->isVisible()) ++n;
        return n;
    }

    memory_link_ends ends = make_memory_link_pair(0.5);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    sim::goniometer_sim gonio;
    sim::goniometer_light light{gonio.device()};
    gui::App_goniometr* window = nullptr;
};

TEST_F(lid_run_test, a_run_locks_the_window_asks_once_and_stop_gives_it_back) {
    // Gamma away from the custom zero: the sequence asks before it sets a new one.
    gonio.device().place(1, 5);
    ASSERT_TRUE(wait_until([&] { return window->goniometr->position_1_wzg_kran == 5; }, 10000));
    for (QWidget* w : locked_widgets()) ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();

    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    ASSERT_TRUE(running()) << status();
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("STOP"));
    EXPECT_EQ(gui::button_colour(panel->start_button), QStringLiteral("darkgreen"));
    for (QWidget* w : locked_widgets()) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(panel->show_data_button->isEnabled());
    app->open_goniometr_window();  // refused during a run: the same window stays
    EXPECT_EQ(app->window_goniometr.data(), window);

    // The custom-position dialog opens once, however many ticks pass while it waits.
    ASSERT_TRUE(wait_until([&] { return ui->dialog(lid_dialog::custom_zero) != nullptr; }, 20000))
        << status();
    QDialog* d = ui->dialog(lid_dialog::custom_zero);
    const QString text = d->findChild<QLabel*>(QStringLiteral("dialog_text"))->text();
    EXPECT_EQ(text, QStringLiteral(
                        "The Custom position of the goniometer is different from 0.\n Do you want to set a "
                        "new Custom 0\n and continue the measurement?"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Information"));
    const long ticks = app->tick_count();
    ASSERT_TRUE(wait_until([&] { return app->tick_count() > ticks + 10; }, 10000));
    EXPECT_EQ(open_dialogs("lid_custom_zero_dialog"), 1);
    EXPECT_TRUE(running());

    // "Continue": the present position becomes the custom zero and the run goes on.
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("continue_button")), Qt::LeftButton);
    EXPECT_EQ(ui->dialog(lid_dialog::custom_zero), nullptr);
    ASSERT_TRUE(wait_until([&] { return gonio.device().count_commands("A") >= 1; }, 10000));
    ASSERT_TRUE(wait_until([&] { return app->zmiana_stanu >= 1; }, 10000)) << status();
    EXPECT_TRUE(running());

    // A second press stops the run: the window is given back, the motors stop.
    const long stops = gonio.device().count_commands("STOP");
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    EXPECT_FALSE(running());
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
    EXPECT_EQ(gui::button_colour(panel->start_button), QStringLiteral("grey30"));
    for (QWidget* w : locked_widgets()) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(wait_until([&] { return gonio.device().count_commands("STOP") > stops; }, 10000));
    // No return to the custom zero from a press.
    EXPECT_EQ(gonio.device().count_commands("H2"), 0);
}

TEST_F(lid_run_test, a_luminaire_off_the_c_axis_gets_the_direction_question_once) {
    // Aimed 10 degrees off and brighter on one side: the light at gamma 0 changes as C turns.
    light.set_shape(sim::luminaire_shape::asym, 1.0);
    light.set_aim(10);
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    ASSERT_TRUE(running()) << status();
    ASSERT_TRUE(wait_until([&] { return ui->dialog(lid_dialog::direction) != nullptr; }, 60000)) << status();
    EXPECT_EQ(ui->dialog(lid_dialog::custom_zero), nullptr);
    QDialog* d = ui->dialog(lid_dialog::direction);
    const QStringList lines =
        d->findChild<QLabel*>(QStringLiteral("dialog_text"))->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Inncorect configuration spectrometer- goniometer."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Error discrepancy [%]: "))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("nContinue meauserements?"));
    const long ticks = app->tick_count();
    ASSERT_TRUE(wait_until([&] { return app->tick_count() > ticks + 10; }, 10000));
    EXPECT_EQ(open_dialogs("lid_direction_dialog"), 1);
    EXPECT_LT(app->zmiana_stanu, 4);

    // "Continue": on to the scenario set-up and the passes.
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("continue_button")), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return app->zmiana_stanu >= 4; }, 20000)) << status();
    EXPECT_TRUE(running());
    EXPECT_EQ(open_dialogs("lid_direction_dialog"), 0);
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    EXPECT_FALSE(running());
}

TEST_F(lid_run_test, unreadable_fixture_data_is_refused_and_the_dialog_can_end_the_run) {
    // A luminaire field that is not a number: refused with the 3 s window, nothing moves.
    panel->width->setText(QStringLiteral("0,3 m"));
    const long moves = gonio.device().count_commands("A");
    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    EXPECT_FALSE(running());
    QDialog* info = info_window();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("info_text"))->text(),
              QStringLiteral("Inccorect Fixture Data!"));
    info->close();
    panel->width->setText(QStringLiteral("0,3"));

    // C away from the custom zero; the dialog's "Stop Measurement", closing it unanswered, or
    // "STOP" while it waits, end the run without a new custom zero and leave no dialog open.
    gonio.device().place(3, 10);
    ASSERT_TRUE(wait_until([&] { return window->goniometr->position_3_wzg_kran == 10; }, 10000));
    enum class end_by { dialog_button, dialog_closed, stop_button };
    for (const end_by how : {end_by::dialog_button, end_by::dialog_closed, end_by::stop_button}) {
        SCOPED_TRACE(int(how));
        QTest::mouseClick(panel->start_button, Qt::LeftButton);
        ASSERT_TRUE(running()) << status();
        ASSERT_TRUE(wait_until([&] { return ui->dialog(lid_dialog::custom_zero) != nullptr; }, 20000))
            << status();
        QDialog* d = ui->dialog(lid_dialog::custom_zero);
        switch (how) {
            case end_by::dialog_button:
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("stop_measurement_button")),
                                  Qt::LeftButton);
                break;
            case end_by::dialog_closed:
                d->reject();
                break;
            case end_by::stop_button:
                QTest::mouseClick(panel->start_button, Qt::LeftButton);
                break;
        }
        // An answer is taken at the next tick.
        ASSERT_TRUE(wait_until([&] { return !running(); }, 10000)) << status();
        EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
        EXPECT_TRUE(panel->fixture_name->isEnabled());
        EXPECT_TRUE(app->custom_button->isEnabled());
        EXPECT_TRUE(wait_until([&] { return open_dialogs("lid_custom_zero_dialog") == 0; }, 2000));
        EXPECT_EQ(ui->dialog(lid_dialog::custom_zero), nullptr);
    }
    EXPECT_EQ(gonio.device().count_commands("A"), moves);
}

TEST_F(lid_run_test, a_stop_and_go_half_sweep_runs_through_the_tick_to_its_files_and_the_viewer) {
    std::vector<fs::path> viewer;
    app->shell.open_report_viewer = [&](const fs::path& f) { viewer.push_back(f); };
    // One half plane, C 0, gamma 0 ... 90 in steps of 18 (a step of 3.6 s at 5 deg/s), stop-and-go.
    const std::pair<lid_panel::entry_id, const char*> typed[] = {
        {lid_panel::step_y, "18"}, {lid_panel::step_C, "180"}, {lid_panel::from_C, "90"}};
    for (const auto& [id, text] : typed) {
        panel->entry(id)->clear();
        QTest::keyClicks(panel->entry(id), QString::fromLatin1(text));
        QTest::keyClick(panel->entry(id), Qt::Key_Return);
    }
    panel->live_mode->setChecked(false);
    const long h2 = gonio.device().count_commands("H2");

    QTest::mouseClick(panel->start_button, Qt::LeftButton);
    ASSERT_TRUE(running()) << status();
    ASSERT_TRUE(wait_until([&] { return !running(); }, 240000)) << status() << " state " << app->zmiana_stanu;

    // The finish: the viewer on the colour file, back to the custom zero, the window given back.
    ASSERT_EQ(viewer.size(), 1u) << status();
    EXPECT_EQ(viewer[0].filename(), fs::path("003.sim_lamp_IXYZ_IESNA_2002.ies"));
    EXPECT_TRUE(fs::exists(viewer[0]));
    EXPECT_EQ(viewer[0].parent_path().parent_path().parent_path(), app->path_to_save / "Tarvik");
    EXPECT_TRUE(fs::exists(viewer[0].parent_path() / "001.summary_LID.csv"));
    // Sent through the goniometer's command thread.
    EXPECT_TRUE(wait_until([&] { return gonio.device().count_commands("H2") > h2; }, 10000));
    EXPECT_NE(app_log().find("Result of luminous flux: "), std::string::npos);
    EXPECT_EQ(panel->start_button->text(), QStringLiteral("START"));
    for (QWidget* w : locked_widgets()) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(app->zmiana_stanu, 0);
    bool progress_shown = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("lid_progress") && w->isVisible()) progress_shown = true;
    EXPECT_FALSE(progress_shown);

    // One row per measured point, in measuring order, alternating colours.
    QTableWidget* t = panel->results;
    ASSERT_GE(t->rowCount(), 6);
    const QColor grey15(0x26, 0x26, 0x26), grey25(0x40, 0x40, 0x40);
    for (int r = 0; r < t->rowCount(); ++r) {
        EXPECT_EQ(t->item(r, 0)->background().color(), r % 2 ? grey25 : grey15) << r;
        EXPECT_GE(t->item(r, 1)->text().toDouble(), -0.1) << r;
    }
    EXPECT_NEAR(t->item(0, 1)->text().toDouble(), 0, 0.1);
    EXPECT_NEAR(t->item(t->rowCount() - 1, 1)->text().toDouble(), 90, 0.1);
    EXPECT_GT(t->item(0, 2)->text().toDouble(), t->item(t->rowCount() - 1, 2)->text().toDouble());
}

}  // namespace
}  // namespace station::test
