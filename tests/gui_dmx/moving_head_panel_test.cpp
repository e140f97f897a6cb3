// The moving-head panel in the main window: defaults of the "Measurements" frame and the view,
// the field checks, the sources, a record chosen in the browser, and a short measurement through
// the tick against the simulated interface, head and spectrometer.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/clock.h"
#include "dmx/ruchoma_glowa.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/dmx/fixture_control.h"
#include "gui/dmx/moving_head_panel.h"
#include "gui/dmx/moving_head_view.h"
#include "link/memory_link.h"
#include "sequences/dmx_ports.h"
#include "shell_fixture.h"
#include "sim/dmx_sim.h"
#include "sim/spectrometer_device.h"
#include "sim/spectrometer_link_server.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {
namespace {

using gui::moving_head_panel;

// A head that is never connected, with the profile ranges of a real fixture.
struct still_head final : dmx_head_port {
    bool connected() const override { return false; }
    std::uint64_t frames_sent() const override { return 0; }
    std::uint16_t frame_pan() const override { return 0; }
    std::uint16_t frame_tilt() const override { return 0; }
    bool move(std::uint16_t, std::uint16_t) override { return false; }
    std::pair<std::uint16_t, std::uint16_t> start_position() const override { return {0, 0}; }
    void set_start_position(std::uint16_t, std::uint16_t) override {}
    double profile_pan_range() const override { return 530; }
    double profile_tilt_range() const override { return 265; }
    std::string fixture_name() const override { return "Still"; }
    std::string mode_name() const override { return "Mode"; }
    std::string profile_path() const override { return ""; }
    std::vector<std::pair<std::string, int>> slot_rows() const override { return {}; }
};

QStringList items(const QComboBox* c) {
    QStringList l;
    for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
    return l;
}

class moving_head_panel_test : public shell_test {
protected:
    moving_head_panel* start() {
        make_installation(demo_add_file);
        app = start_app();
        auto* p = gui::find_moving_head_panel(*app);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // The installation's file key in the user's files folder (the spectra are written with it).
    void install_key() {
        const auto to = paths.FILES_DIR / std::string(files::file_key_relative_path);
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(std::filesystem::path(STATION_SOURCE_DATA) / "files" /
                                       std::string(files::file_key_relative_path),
                                   to, std::filesystem::copy_options::overwrite_existing);
    }
    std::unique_ptr<gui::App> app;
};

TEST_F(moving_head_panel_test, defaults_of_the_frame_and_the_view) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(items(p->calibration_mode),
              QStringList({"-choose calibration mode-", "Only Pan and Tilt", "With Centre", "With Speed",
                           "With Centr and Speed", "Only Center"}));
    EXPECT_EQ(p->calibration_mode->currentText(), QStringLiteral("Only Center"));
    EXPECT_EQ(p->state().tryb_kalibracji, "center");
    EXPECT_EQ(p->pan_source->currentText(), QStringLiteral("From Calibration"));
    EXPECT_EQ(p->tilt_source->currentText(), QStringLiteral("From Calibration"));
    EXPECT_EQ(p->step_source->currentText(), QStringLiteral("From Custom"));
    EXPECT_EQ(p->average_source->currentText(), QStringLiteral("From Custom"));
    struct shown {
        QLineEdit* e;
        const char* text;
        bool enabled;
    };
    for (const shown& s : {shown{p->pan_entry, "540", false}, shown{p->tilt_entry, "228", false},
                           shown{p->step_entry, "0.01", true}, shown{p->average_entry, "1", true},
                           shown{p->R_entry, "2.5", true}, shown{p->C_entry, "90", true}, shown{p->y_entry, "1", true}}) {
        EXPECT_EQ(s.e->text(), QString::fromLatin1(s.text)) << s.e->objectName().toStdString();
        EXPECT_EQ(s.e->isEnabled(), s.enabled) << s.e->objectName().toStdString();
    }
    EXPECT_FALSE(p->check_stability->isEnabled());
    EXPECT_FALSE(p->out_of_spot->isChecked());
    EXPECT_EQ(p->measurement_mode->currentText(), QStringLiteral("Custom"));
    EXPECT_TRUE(p->folder_label->text().startsWith(QStringLiteral("Path to Save: \n")));

    // The frame sits below the "Fixture Control" frame; the view is on the centre area's page.
    QWidget* page = app->custom_sub_panel(QStringLiteral("Moving Head LID Measurements"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->layout()->indexOf(p->frame()), page->layout()->indexOf(app->fixture_panel.data()) + 1);
    EXPECT_EQ(p->view()->parentWidget(), app->spectrum_area_page(QStringLiteral("moving_head")));
    EXPECT_EQ(p->view()->flux_label(0)->text(), QStringLiteral("ᐅ   Luminous flux [lm]: in progress "));
    EXPECT_EQ(p->view()->flux_label(1)->text(), QStringLiteral("ᐅ   BEAM [lm]:  in progress "));
    EXPECT_EQ(p->view()->flux_label(2)->text(), QStringLiteral("ᐅ   FILED [lm]: in progress "));
    EXPECT_EQ(p->view()->info_box()->toPlainText(), QStringLiteral("INFORMATION:"));
    EXPECT_EQ(gui::dmx_polar_plot::tick_angles(),
              (std::vector<int>{-90, -75, -60, -45, -30, -15, 0, 15, 30, 45, 60, 75, 90}));
    // Zero points down, positive angles to the right.
    const QPointF c(100, 10);
    EXPECT_NEAR(gui::dmx_polar_plot::position(c, 50, 0, 1).y(), 60, 1e-9);
    EXPECT_NEAR(gui::dmx_polar_plot::position(c, 50, 90, 1).x(), 150, 1e-9);
    EXPECT_NEAR(gui::dmx_polar_plot::position(c, 50, -90, 0.5).x(), 75, 1e-9);

    // A chosen DMX mode puts the channel editor on the view's page and shows the page; the
    // editor's back arrow hides it and the view's button brings it back.
    auto* f = qobject_cast<gui::fixture_control*>(app->fixture_panel.data());
    ASSERT_NE(f, nullptr);
    f->load_file(QStringLiteral(STATION_TEST_DATA "/dmx/Station@Demo_Head.gdtf"));
    f->mode_list->setCurrentIndex(1);
    emit f->mode_list->textActivated(f->mode_list->currentText());
    ASSERT_NE(f->editor, nullptr);
    EXPECT_EQ(app->spectrum_area()->currentWidget(), app->spectrum_area_page(QStringLiteral("moving_head")));
    EXPECT_FALSE(f->editor->isHidden());
    f->hide_frame_channel_dmx();
    EXPECT_TRUE(f->editor->isHidden());
    QTest::mouseClick(p->view()->channels_button(), Qt::LeftButton);
    EXPECT_FALSE(f->editor->isHidden());

    // The side log's styles.
    p->view()->add_info_dmx(QStringLiteral("a"), 1);
    p->view()->add_info_dmx(QStringLiteral("b"), 2);
    p->view()->add_info_dmx(QStringLiteral("c"), 3);
    EXPECT_EQ(p->view()->info_box()->toPlainText(), QStringLiteral("INFORMATION:\n### a\n/// b\n*** c"));
    EXPECT_TRUE(p->view()->info_box()->document()->toHtml().contains(QStringLiteral("#ffff00")));
}

TEST_F(moving_head_panel_test, field_checks_keep_the_last_accepted_value) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    p->on_off_custom_PAN(QStringLiteral("From Custom"));
    p->on_off_custom_TILT(QStringLiteral("From Custom"));
    using handler = void (moving_head_panel::*)();
    struct check {
        QLineEdit* e;
        handler h;
        const char* typed;
        const char* shown;  // the field afterwards
    };
    const check cases[] = {
        {p->pan_entry, &moving_head_panel::change_PAN_DMX, "0.5", "0.5"},        // above 0 on Return
        {p->pan_entry, &moving_head_panel::change_PAN_DMX_release, "0.7", "0.5"},  // above 1 on release
        {p->pan_entry, &moving_head_panel::change_PAN_DMX, "abc", "0.5"},
        {p->pan_entry, &moving_head_panel::change_PAN_DMX, "nan", "0.5"},
        {p->tilt_entry, &moving_head_panel::change_TILT_DMX_release, "300", "300"},
        {p->tilt_entry, &moving_head_panel::change_TILT_DMX, "-1", "300"},
        {p->step_entry, &moving_head_panel::change_step_t_dmx, "5", "5"},
        {p->step_entry, &moving_head_panel::change_step_t_dmx, "5.01", "5"},
        {p->step_entry, &moving_head_panel::change_step_t_dmx_release, "0", "5"},
        {p->average_entry, &moving_head_panel::change_average_dmx, "3", "3"},
        {p->average_entry, &moving_head_panel::change_average_dmx, "2.5", "3"},
        {p->average_entry, &moving_head_panel::change_average_dmx, "0", "3"},
        {p->R_entry, &moving_head_panel::change_R_dmx, "150", "150"},         // any number on Return
        {p->R_entry, &moving_head_panel::change_R_dmx_release, "101", "150"},  // 0 ... 100 on release
        {p->R_entry, &moving_head_panel::change_R_dmx_release, "7", "7"},
        {p->R_entry, &moving_head_panel::change_R_dmx, "x", "7"},
        {p->y_entry, &moving_head_panel::change_y_dmx, "12", "12"},
        {p->y_entry, &moving_head_panel::change_y_dmx_release, "11", "12"},
        {p->y_entry, &moving_head_panel::change_y_dmx_release, "2.5", "2.5"},
        {p->y_entry, &moving_head_panel::change_y_dmx, "", "2.5"},
        {p->C_entry, &moving_head_panel::change_C_dmx_release, "45", "45"},
        {p->C_entry, &moving_head_panel::change_C_dmx_release, "181", "45"},
        {p->C_entry, &moving_head_panel::change_C_dmx_release, "22.5", "45"},
    };
    for (const check& c : cases) {
        c.e->setText(QString::fromLatin1(c.typed));
        (p->*c.h)();
        EXPECT_EQ(c.e->text(), QString::fromLatin1(c.shown)) << c.e->objectName().toStdString() << " " << c.typed;
    }
    const auto& st = p->state();
    EXPECT_EQ(st.custom_PAN, 0.5);
    EXPECT_EQ(st.custom_TILT, 300.0);
    EXPECT_EQ(st.step_t_custom, 5.0);
    EXPECT_EQ(st.average_custom, 3);
    EXPECT_EQ(st.R_text, "7");
    EXPECT_EQ(st.y_text, "2.5");
    EXPECT_EQ(st.C_text, "45");
    auto* f = qobject_cast<gui::fixture_control*>(app->fixture_panel.data());
    ASSERT_NE(f, nullptr);
    const QString log = f->messages->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("Incorrect measurement distance!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Incorrect y step!")));

    // A key release runs the release check through the event filter.
    p->R_entry->setText(QStringLiteral("5"));
    QTest::keyClick(p->R_entry, Qt::Key_0);  // "50"
    EXPECT_EQ(p->state().R_text, "50");
    QTest::keyClick(p->R_entry, Qt::Key_0);  // "500" is refused
    EXPECT_EQ(p->R_entry->text(), QStringLiteral("50"));
}

TEST_F(moving_head_panel_test, sources_show_the_value_used_and_a_selected_record_fills_them) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    still_head head;
    auto clock = std::make_shared<scaled_clock>(1.0);
    struct null_reader final : dmx_reader_port {
        bool connected() const override { return false; }
        bool request(int) override { return false; }
        std::optional<dmx_reading> poll() override { return std::nullopt; }
        void cancel() override {}
        void reconnect() override {}
        void auto_time(long) override {}
        double integration_time_us() const override { return 1000; }
        long stability_auto_time() override { return 1000; }
        void set_integration_time(long) override {}
        std::vector<double> stability_spectrum() override { return {}; }
        double y_of(const std::vector<double>&) const override { return 0; }
    } reader;
    p->set_ports(head, reader, clock);

    p->on_off_custom_PAN(QStringLiteral("From GDTF"));
    EXPECT_EQ(p->pan_entry->text(), QStringLiteral("530"));
    EXPECT_FALSE(p->pan_entry->isEnabled());
    p->on_off_custom_TILT(QStringLiteral("From Custom"));
    EXPECT_EQ(p->tilt_entry->text(), QStringLiteral("228"));
    EXPECT_TRUE(p->tilt_entry->isEnabled());
    p->on_off_step_t_dmx(QStringLiteral("Standard"));
    EXPECT_EQ(p->step_entry->text(), QStringLiteral("1"));
    EXPECT_FALSE(p->step_entry->isEnabled());
    p->on_off_average_dmx(QStringLiteral("From Stability"));
    EXPECT_TRUE(p->check_stability->isEnabled());
    EXPECT_FALSE(p->average_entry->isEnabled());
    p->on_off_average_dmx(QStringLiteral("From Custom"));
    EXPECT_FALSE(p->check_stability->isEnabled());

    // "Select" in the browser: the calibrated values become the "From Calibration" ones.
    auto* f = qobject_cast<gui::fixture_control*>(app->fixture_panel.data());
    ASSERT_NE(f, nullptr);
    CalibrationDB::record r;
    r["pan_range"] = 545.5;
    r["tilt_range"] = 201.0;
    r["step_t"] = 0.25;
    f->on_calibration_selected(r);
    p->on_off_custom_PAN(QStringLiteral("From Calibration"));
    p->on_off_step_t_dmx(QStringLiteral("From Calibration"));
    p->on_off_custom_TILT(QStringLiteral("From Calibration"));
    EXPECT_EQ(p->pan_entry->text(), QStringLiteral("545.5"));
    EXPECT_EQ(p->tilt_entry->text(), QStringLiteral("201"));
    EXPECT_EQ(p->step_entry->text(), QStringLiteral("0.25"));
    EXPECT_EQ(p->state().calibrated_PAN, 545.5);
    // A record with text where a range belongs changes nothing.
    r["tilt_range"] = "wide";
    f->on_calibration_selected(r);
    EXPECT_EQ(p->state().calibrated_TILT, 201.0);

    // The first measurement mode only resets the list; "Custom" by hand is remembered.
    p->ustawienia_pomiarow_dmx(QStringLiteral("-choose measurement mode-"));
    EXPECT_EQ(p->measurement_mode->currentText(), QStringLiteral("Custom"));
    EXPECT_FALSE(p->state().custom_picked_by_hand);
    p->ustawienia_pomiarow_dmx(QStringLiteral("Custom"));
    EXPECT_TRUE(p->state().custom_picked_by_hand);
    EXPECT_EQ(p->state().tryb_pomiaru, "custom");

    // Calibration selector, and the start refused without devices.
    p->ustawienia_kalibracji_dmx(QStringLiteral("With Speed"));
    EXPECT_EQ(p->state().tryb_kalibracji, "pot");
    p->do_kalibracja_dmx();
    EXPECT_FALSE(app->kalibracja_dmx);
    EXPECT_EQ(app->co_robimy, "Custom");

    // Without the installation's file key no measurement starts: its spectra would be unreadable.
    std::filesystem::remove(paths.FILES_DIR / std::string(files::file_key_relative_path));
    p->set_ports(head, reader, clock);
    p->do_pomiar_dmx();
    EXPECT_FALSE(app->pomiar_dmx);
    EXPECT_TRUE(app->log_label->text().contains(QStringLiteral("no file key"))) << app->log_label->text().toStdString();
    gui::remove_moving_head_panel(*app);  // the sequences go before the ports
}

TEST_F(moving_head_panel_test, folder_button_rewrites_the_path_file) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    const auto chosen = tmp.path() / "results";
    std::filesystem::create_directories(chosen);
    p->set_folder_chooser([&] { return QString::fromStdString(chosen.string()); });
    p->choose_dir_LID_dmx_to_save();
    EXPECT_EQ(p->state().save_folder, chosen);
    EXPECT_EQ(app->path_to_save_dmx, chosen);
    EXPECT_TRUE(std::filesystem::is_directory(chosen / "Tarvik"));
    EXPECT_EQ(p->folder_label->text(), QStringLiteral("Path to Save: \n") + QString::fromStdString(chosen.string()));
    const auto file = paths.FILES_DIR / "libs" / "pliki_ies_raport" / "setting_path_dmx.txt";
    if (std::filesystem::is_directory(file.parent_path())) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, chosen.string());
    }
    // A folder that does not exist changes nothing.
    p->set_folder_chooser([&] { return QString::fromStdString((tmp.path() / "missing").string()); });
    p->choose_dir_LID_dmx_to_save();
    EXPECT_EQ(p->state().save_folder, chosen);

    p->show_info_lid_dmx();
    ASSERT_NE(p->info_window(), nullptr);
    EXPECT_EQ(p->info_window()->size(), QSize(600, 500));
    EXPECT_EQ(p->info_window()->windowTitle(), QStringLiteral("  Information"));
    auto* text = p->info_window()->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(text->toPlainText().contains(QString::number(i) + QStringLiteral(". ")));
}

// The simulators of the sequence tests, on a scaled clock.
struct sim_rig {
    static constexpr double speedup = 50.0;
    std::shared_ptr<scaled_clock> clock = std::make_shared<scaled_clock>(speedup);
    sim::dmx_sim dmx;
    std::unique_ptr<ruchoma_glowa> g;
    memory_link_ends ends = make_memory_link_pair(0.5 / speedup);
    std::unique_ptr<sim::spectrometer_device> device;
    std::unique_ptr<sim::spectrometer_link_server> server;
    std::unique_ptr<spectrometr_new> driver;
    std::unique_ptr<glowa_head_port> head;
    std::unique_ptr<point_reader_port> reader;

    static sim::dmx_sim_config with_sensor_tilt(double tilt) {
        sim::dmx_sim_config c;
        c.head.spectrometer_tilt = tilt;
        return c;
    }
    // The spectrometer sits at `sensor_tilt` (mechanical degrees; -90 is level with the head), and
    // the head starts aimed at it, as an operator leaves it before a run.
    explicit sim_rig(const std::filesystem::path& dir, double sensor_tilt = -90)
        : dmx(with_sensor_tilt(sensor_tilt), clock) {
        glowa_options go;
        go.db_file = dir / "sim_fixtures.json";
        go.clock = clock;
        go.list_ports = [this] { return std::vector<port_info>{{"sim-dmx", dmx.vid(), dmx.pid(), "", "dmx"}}; };
        go.open_port = [this](const std::string&, int baud) {
            auto l = dmx.open_memory_link();
            l->set_baud(baud);
            return l;
        };
        g = std::make_unique<ruchoma_glowa>(go);
        EXPECT_FALSE(g->read_gdtf_mode(std::string(STATION_TEST_DATA) + "/dmx/Station@Demo_Head.gdtf").has_value());
        g->read_gdtf_channel();
        EXPECT_TRUE(g->connect_glowa());
        EXPECT_TRUE(g->set_slot(5, 255));  // the profile's dimmer default is 0
        const sim::dmx_head_config hc = dmx.head().config();
        const double pan_range = hc.profile_pan_range * (1 + hc.pan_range_error);
        const double tilt_range = hc.profile_tilt_range * (1 + hc.tilt_range_error);
        const auto aim_pan = static_cast<std::uint16_t>(std::nearbyint((hc.spectrometer_pan / pan_range + 0.5) * 65535));
        const auto aim_tilt = static_cast<std::uint16_t>(std::nearbyint((hc.spectrometer_tilt / tilt_range + 0.5) * 65535));
        EXPECT_TRUE(g->set_pan_tilt(aim_pan, aim_tilt));
        g->start_contionus_send_frame();
        sim::spectrometer_device_config cfg;
        cfg.clock = clock;
        device = std::make_unique<sim::spectrometer_device>(cfg);
        device->set_noise_sigma(0);
        device->set_illuminance(hc.i0 / (hc.reference_distance * hc.reference_distance));
        device->set_illuminance_factor([this] { return dmx.head().illuminance_factor(); });
        server = std::make_unique<sim::spectrometer_link_server>(*device, ends.b, true);
        server->start();
        spectrometr_options so;
        so.clock = clock;
        so.files_folder = std::string(STATION_SOURCE_DATA) + "/files";
        so.connect_at_start = false;
        so.start_check_loop = false;
        so.list_ports = [] {
            return std::vector<port_info>{{"/dev/sim-spectrometer", 7045, 1, "TS2D140SIM00000000000000000001", ""}};
        };
        so.make_link = [this](const std::string&) -> std::shared_ptr<link> { return ends.a; };
        driver = std::make_unique<spectrometr_new>(so);
        driver->czy_wifi_version = false;
        driver->connect();
        EXPECT_TRUE(driver->czy_connected.load());
        head = std::make_unique<glowa_head_port>(*g);
        head->set_start_position(aim_pan, aim_tilt);
        reader = std::make_unique<point_reader_port>(*driver, clock);
    }
    ~sim_rig() {
        reader.reset();
        g->stop_contionus_send_frame();
        server->stop();
    }
};

TEST_F(moving_head_panel_test, a_measurement_runs_through_the_tick_and_locks_the_controls) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    // Tilted up by 45 degrees, every gamma of the C90/C270 planes stays within the tilt range.
    sim_rig rig(tmp.path(), -45);
    ASSERT_TRUE(rig.driver->czy_connected.load());
    install_key();
    p->set_ports(*rig.head, *rig.reader, rig.clock);
    p->state().save_folder = tmp.path();
    p->on_off_custom_PAN(QStringLiteral("From GDTF"));
    p->on_off_custom_TILT(QStringLiteral("From GDTF"));
    p->R_entry->setText(QStringLiteral("5"));
    p->change_R_dmx();
    p->y_entry->setText(QStringLiteral("10"));
    p->change_y_dmx();
    p->out_of_spot->setChecked(true);
    auto* f = qobject_cast<gui::fixture_control*>(app->fixture_panel.data());
    ASSERT_NE(f, nullptr);

    QTest::mouseClick(p->measurement_button, Qt::LeftButton);
    ASSERT_TRUE(app->pomiar_dmx);
    EXPECT_EQ(app->co_robimy, "Custom");
    EXPECT_EQ(app->spectrum_area()->currentWidget(), app->spectrum_area_page(QStringLiteral("moving_head")));
    // Locked while it runs: the other start button, the entries and selectors, the fixture's controls.
    EXPECT_TRUE(p->measurement_button->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{p->calibration_button, p->R_entry, p->C_entry, p->y_entry,
                                                       p->calibration_mode, p->measurement_mode, f->connect_button,
                                                       f->mode_list, f->dmx_start_entry})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(gui::button_colour(p->measurement_button), QStringLiteral("green"));

    const double limit = rig.clock->now() + 1200;
    bool saw_points = false;
    while (app->pomiar_dmx && rig.clock->now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app->main_function();
        saw_points = saw_points || p->view()->cartesian()->graphCount() > 0;
    }
    ASSERT_FALSE(app->pomiar_dmx) << "state " << p->state().zmiana_stanu;
    ASSERT_TRUE(p->measurement().results());
    EXPECT_TRUE(saw_points);
    // Four planes, each a curve in both plots; the flux labels carry the results.
    EXPECT_EQ(p->view()->cartesian()->graphCount(), 4);
    EXPECT_EQ(p->view()->polar()->curves().size(), 4u);
    EXPECT_GT(p->view()->cartesian()->graph(0)->dataCount(), 5);
    EXPECT_FALSE(p->view()->flux_label(0)->text().contains(QStringLiteral("in progress")));
    EXPECT_GT(p->view()->info_box()->toPlainText().count('\n'), 3);
    EXPECT_FALSE(p->measurement().files().empty());
    for (const auto& file : p->measurement().files()) EXPECT_TRUE(std::filesystem::exists(file)) << file;
    // The spectra open with the installation's key.
    const auto key = files::read_file_key(paths.FILES_DIR / std::string(files::file_key_relative_path));
    ASSERT_TRUE(key.ok());
    const auto spectrum = p->measurement().folder() / "Spectral_distributions" / "C0_y_0.0.sepctr";
    ASSERT_TRUE(std::filesystem::exists(spectrum));
    EXPECT_TRUE(files::load_file(spectrum, *key).ok());
    // Released at the end.
    for (QWidget* w : std::initializer_list<QWidget*>{p->calibration_button, p->measurement_button, p->R_entry,
                                                       p->calibration_mode, f->connect_button, f->mode_list})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(gui::button_colour(p->measurement_button), QStringLiteral("grey30"));
    gui::remove_moving_head_panel(*app);  // the sequences go before the rig
}

TEST_F(moving_head_panel_test, a_spot_centring_runs_through_the_tick_and_moves_the_start_position) {
    auto* p = start();
    ASSERT_NE(p, nullptr);
    sim_rig rig(tmp.path());
    ASSERT_TRUE(rig.driver->czy_connected.load());
    p->set_ports(*rig.head, *rig.reader, rig.clock);
    p->R_entry->setText(QStringLiteral("5"));
    p->change_R_dmx();
    const auto start_before = rig.head->start_position();

    // The blank mode is refused at start.
    p->calibration_mode->setCurrentText(QStringLiteral("-choose calibration mode-"));
    p->ustawienia_kalibracji_dmx(p->calibration_mode->currentText());
    QTest::mouseClick(p->calibration_button, Qt::LeftButton);
    EXPECT_FALSE(app->kalibracja_dmx);

    p->calibration_mode->setCurrentText(QStringLiteral("Only Center"));
    p->ustawienia_kalibracji_dmx(p->calibration_mode->currentText());
    QTest::mouseClick(p->calibration_button, Qt::LeftButton);
    ASSERT_TRUE(app->kalibracja_dmx);
    EXPECT_FALSE(p->measurement_button->isEnabled());
    EXPECT_TRUE(p->calibration_button->isEnabled());
    EXPECT_FALSE(p->R_entry->isEnabled());
    EXPECT_EQ(gui::button_colour(p->calibration_button), QStringLiteral("green"));
    const double limit = rig.clock->now() + 3600;
    while (app->kalibracja_dmx && rig.clock->now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app->main_function();
    }
    ASSERT_FALSE(app->kalibracja_dmx) << "state " << p->state().zmiana_stanu;
    EXPECT_TRUE(p->calibration().aborted().empty()) << p->calibration().aborted();
    EXPECT_NE(rig.head->start_position(), start_before);
    EXPECT_TRUE(std::filesystem::exists(app->main_path / "srodek_plamy.txt"));
    EXPECT_TRUE(p->view()->info_box()->toPlainText().contains(QStringLiteral("### START THE CALIBRATION")));
    EXPECT_TRUE(p->measurement_button->isEnabled());
    EXPECT_TRUE(p->R_entry->isEnabled());
    EXPECT_EQ(gui::button_colour(p->calibration_button), QStringLiteral("grey30"));
    gui::remove_moving_head_panel(*app);  // the sequences go before the rig
}

}  // namespace
}  // namespace station::test
