// The "Device Settings" window and the settings files as the window uses them: time rules,
// channel boxes, applying on close, sensors, and the spectrometer address.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "files/calibration_info.h"
#include "files/container.h"
#include "gui/settings/settings_window.h"
#include "link/memory_link.h"
#include "shell_fixture.h"
#include "support/scripted_peer.h"

namespace station::test {
namespace {

namespace fs = std::filesystem;
using gui::App;

void type_and_return(QLineEdit* e, const QString& text) {
    e->selectAll();
    e->clear();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
}

TEST_F(shell_test, TimeEntryTakesWholeNumbersInRangeForBothChannels) {
    make_installation(demo_add_file);
    auto app = start_app();
    app->open_settings_window();
    auto* s = app->settings();
    ASSERT_TRUE(s->isVisible());
    EXPECT_EQ(s->time_2_entry()->text(), "200");

    struct entry_case {
        const char* typed;
        const char* shown;  // both entries afterwards
    };
    const entry_case cases[] = {
        {"5", "200"},       {"40000", "40000"},  {"10", "40000"},     {"11", "11"},
        {"3000001", "11"},  {"3000000", "3000000"}, {"abc", "3000000"}, {"4e4", "3000000"},
        {"1200.5", "3000000"}, {"", "3000000"},    {" 1500 ", "1500"},  {"-40", "1500"},
    };
    for (const auto& c : cases) {
        type_and_return(s->time_2_entry(), c.typed);
        EXPECT_EQ(s->time_2_entry()->text(), c.shown) << "typed '" << c.typed << "'";
        EXPECT_EQ(s->time_1_entry()->text(), c.shown) << "typed '" << c.typed << "'";
    }
    // Typing alone changes nothing until Return.
    s->time_2_entry()->setText("777");
    EXPECT_EQ(s->current().time_2, 1500);
}

TEST_F(shell_test, ChannelBoxesLeadToOneOfTheThreeSelections) {
    make_installation(demo_add_file);
    auto app = start_app();
    struct channel_case {
        const char* before;
        std::vector<int> clicks;  // channel boxes clicked, in order
        const char* after;
    };
    const channel_case cases[] = {
        {"Channel 2", {1}, "Both"},          // the only way to "Both"
        {"Channel 2", {1, 1}, "Channel 2"},  // ticked and unticked again
        {"Channel 1", {2}, "Both"},
        {"Both", {2}, "Channel 1"},
        {"Both", {1}, "Channel 2"},
        {"Channel 2", {2}, "Channel 2"},  // nothing ticked falls back to channel 2
        {"Channel 1", {}, "Channel 1"},
    };
    for (const auto& c : cases) {
        app->spectrometr->kanal = c.before;
        app->open_settings_window();
        auto* s = app->settings();
        const std::string before = c.before;
        EXPECT_EQ(s->channel_1_box()->isChecked(), before != "Channel 2") << c.before;
        EXPECT_EQ(s->channel_2_box()->isChecked(), before != "Channel 1") << c.before;
        for (int ch : c.clicks) QTest::mouseClick(ch == 1 ? s->channel_1_box() : s->channel_2_box(), Qt::LeftButton);
        if (!c.clicks.empty() && c.clicks.back() == 1 && s->channel_1_box()->isChecked()) {
            EXPECT_FALSE(s->channel_2_box()->isChecked()) << "ticking one box unticks the other on screen";
        }
        s->close();
        EXPECT_FALSE(s->isVisible());
        EXPECT_EQ(app->spectrometr->kanal.get(), c.after) << c.before;
    }
}

TEST_F(shell_test, ClosingAppliesTimesAtOnceOrInTheLiveLoop) {
    make_installation(demo_add_file);
    auto app = start_app();
    // An instrument on an in-memory link that accepts every command (answering with its letter).
    auto ends = make_memory_link_pair(0.2);
    scripted_peer peer(ends.b);
    peer.otherwise([](std::string_view c) {
        return std::optional<std::string>(std::string(1, static_cast<char>(c[0] - 'A' + 'a')) + "\r\n");
    });
    app->spectrometr->set_ser(ends.a);
    app->spectrometr->czy_connected = true;

    app->open_settings_window();
    auto* s = app->settings();
    type_and_return(s->time_2_entry(), "40000");
    s->autotime_box()->setChecked(false);
    s->close();
    EXPECT_EQ(app->spectrometr->time_1, 40000);
    EXPECT_EQ(app->spectrometr->time_2, 40000);
    EXPECT_EQ(peer.count_prefix("T0300"), 2u);
    EXPECT_EQ(peer.count_prefix("K010002"), 1u);
    EXPECT_FALSE(app->spectrometr->czy_auto_time);
    EXPECT_FALSE(app->set_new_times);

    // While the live view runs the times wait for the live loop's next cycle.
    app->open_settings_window();
    // As a running live loop stands (its thread is not needed for the hand-over).
    app->czy_live = true;
    app->spectrometr->capture = true;
    type_and_return(s->time_2_entry(), "1000");
    s->close();
    EXPECT_TRUE(app->set_new_times);
    EXPECT_EQ(app->spectrometr->time_2, 40000);
    EXPECT_EQ(peer.count_prefix("T0300"), 2u);
    ASSERT_TRUE(wait_until([&] { return !app->set_new_times; }));
    EXPECT_EQ(app->spectrometr->time_1_to_set, 1000);
    EXPECT_EQ(app->spectrometr->time_2_to_set, 1000);
    EXPECT_TRUE(app->spectrometr->czy_set_new_time);
    app->czy_live = false;
    app->spectrometr->capture = false;
    app->spectrometr->set_ser(nullptr);
}

TEST_F(shell_test, OpeningTheSettingsWindowStopsTheLiveViewAndFillsFromTheDriver) {
    make_installation(demo_add_file);
    auto app = start_app();
    app->spectrometr->czy_connected = true;
    QTest::mouseClick(app->live_checkbox, Qt::LeftButton);
    ASSERT_TRUE(app->czy_live);
    app->spectrometr->seria_i_nazwa = "SPEKTROMETR D1";
    app->spectrometr->SERIAL_NUMBER = "TS2D140SIM00000000000000000001";
    app->spectrometr->czy_denosiing = false;
    app->open_settings_window();
    EXPECT_FALSE(app->czy_live);
    auto* s = app->settings();
    EXPECT_EQ(s->device_label()->text(), "Tarvik SPEKTROMETR D1");
    EXPECT_EQ(s->serial_label()->text(), "Serial Number: TS2D140SIM00000000000000000001");
    EXPECT_FALSE(s->denoising_box()->isChecked());
    EXPECT_TRUE(s->delete_dark_box()->isChecked());
    // A second open while shown changes nothing.
    type_and_return(s->time_2_entry(), "2500");
    app->open_settings_window();
    EXPECT_EQ(s->time_2_entry()->text(), "2500");
    s->close();
    app->spectrometr->czy_connected = false;
}

TEST_F(shell_test, ChoosingASensorRebuildsItsWavelengthsAndRewritesTheCalibrationFile) {
    make_installation(demo_add_file);
    fs::copy_file(fs::path(STATION_SOURCE_DATA) / "files" / "libs" / "measurement_file.key",
                  install / "files" / "libs" / "measurement_file.key");
    auto app = start_app();
    auto& d = *app->spectrometr;
    d.lista_czujnikow = {"SENSOR-A", "SENSOR-B"};
    d.wartosci_kalibracyjne_czujnikow = {{300, 1.7, 0, 0, 0, 0}, {350, 1.8, 0.001, 0, 0, 0}};
    d.SENSOR_1 = "SENSOR-A";
    d.wsp_a_2 = 0.25;
    d.wsp_b_2 = 1200;
    app->open_settings_window();
    auto* s = app->settings();
    EXPECT_EQ(s->sensor_1_list()->currentText(), "SENSOR-A");
    EXPECT_EQ(s->sensor_2_list()->currentText(), "--Select SENSOR 2--");
    EXPECT_EQ(s->sensor_2_list()->count(), 3);
    s->sensor_2_list()->setCurrentText("SENSOR-B");
    s->close();
    EXPECT_EQ(d.SENSOR_2, "SENSOR-B");
    ASSERT_EQ(d.tablica_dlugosci_2.size(), 288u);
    EXPECT_NEAR(d.tablica_dlugosci_2[0], 350 + 1.8 + 0.001, 1e-9);

    const auto key = files::read_file_key(paths.FILES_DIR / "libs" / "measurement_file.key");
    ASSERT_TRUE(key.ok());
    const auto info = files::read_calibration_info(
        paths.FILES_DIR / "Calibration_data" / "spectrometers_calibration_data_custom.calib", *key);
    ASSERT_TRUE(info.ok()) << info.err().what();
    EXPECT_EQ(info->sensor_1, "SENSOR-A");
    EXPECT_EQ(info->sensor_2, "SENSOR-B");
    EXPECT_DOUBLE_EQ(info->dark_a_2, 0.25);
    EXPECT_DOUBLE_EQ(info->dark_b_2, 1200);
    EXPECT_EQ(info->coefficients_1, (std::vector<double>{300, 1.7, 0, 0, 0, 0}));
    EXPECT_EQ(info->coefficients_2, (std::vector<double>{350, 1.8, 0.001, 0, 0, 0}));

    // A name that is not in the sensor table is not taken.
    app->open_settings_window();
    s->sensor_2_list()->setCurrentIndex(0);
    s->close();
    EXPECT_EQ(d.SENSOR_2, "SENSOR-B");
}

TEST_F(shell_test, ASensorChangeKeepsTheOtherChannelsCoefficientsAcrossARestart) {
    make_installation(demo_add_file);
    const fs::path source = fs::path(STATION_SOURCE_DATA) / "files";
    fs::copy_file(source / "libs" / "measurement_file.key", install / "files" / "libs" / "measurement_file.key");
    fs::copy_file(source / "Calibration_data" / "WSP_KALIB_DLUGOSC_CZUJNIKOW_SPEKTROMETRU.csv",
                  install / "files" / "Calibration_data" / "WSP_KALIB_DLUGOSC_CZUJNIKOW_SPEKTROMETRU.csv");
    const auto key = files::read_file_key(install / "files" / "libs" / "measurement_file.key");
    ASSERT_TRUE(key.ok());
    // Channel 1 carries a sensor the table no longer lists; its coefficients are only in this file.
    files::calibration_info info;
    info.sensor_1 = "RETIRED-0007";
    info.sensor_2 = "SIM-B-0001";
    info.dark_a_2 = 0.25;
    info.coefficients_1 = {301.5, 1.71, 0.0002, 0, 0, 0};
    info.coefficients_2 = {349, 1.79, 0.0001, 0, 0, 0};
    ASSERT_TRUE(files::write_calibration_info(
        install / "files" / "Calibration_data" / "spectrometers_calibration_data_custom.calib", *key, info));
    const auto with_calibration = [](gui::app_options& o) { o.driver.load_calibration = true; };

    std::vector<double> table_1;
    {
        auto app = start_app(with_calibration);
        auto& d = *app->spectrometr;
        ASSERT_EQ(d.SENSOR_1, "RETIRED-0007");
        ASSERT_EQ(d.wsp_kali_1, info.coefficients_1);
        table_1 = d.tablica_dlugosci_1;
        ASSERT_NEAR(table_1[0], 301.5 + 1.71 + 0.0002, 1e-9);
        app->open_settings_window();
        auto* s = app->settings();
        EXPECT_EQ(s->sensor_1_list()->currentIndex(), 0) << "not a name of the table";
        s->sensor_2_list()->setCurrentText("SIM-A-0001");
        s->close();
        EXPECT_EQ(d.SENSOR_2, "SIM-A-0001");
    }
    // The next start reads the rewritten file: both channels keep a wavelength table.
    auto app = start_app(with_calibration);
    auto& d = *app->spectrometr;
    EXPECT_EQ(d.SENSOR_1, "RETIRED-0007");
    EXPECT_EQ(d.SENSOR_2, "SIM-A-0001");
    EXPECT_EQ(d.wsp_kali_1, info.coefficients_1);
    EXPECT_EQ(d.tablica_dlugosci_1, table_1);
    ASSERT_EQ(d.lista_czujnikow.front(), "SIM-A-0001");
    EXPECT_EQ(d.wsp_kali_2, d.wartosci_kalibracyjne_czujnikow.front());
    EXPECT_NE(d.tablica_dlugosci_2, station::spectrometer::default_pixel_wavelengths_2());
    EXPECT_DOUBLE_EQ(d.wsp_a_2, 0.25);
}

TEST_F(shell_test, SetIpWritesBothFilesAndTheAddressSurvivesARestart) {
    make_installation("1\n127.0.0.1\n1\n0\n1\n1\n");
    const fs::path add_file = paths.FILES_DIR / "Calibration_data" / "add_file.txt";
    const fs::path ip_file = paths.FILES_DIR / "libs" / "ip_adress.txt";
    {
        auto app = start_app();
        // First start: the address file is created from add_file.txt.
        EXPECT_EQ(read_text(ip_file), "127.0.0.1");
        EXPECT_EQ(app->spectrometr->host.get(), "127.0.0.1");
        EXPECT_EQ(app->ip_entry->text(), "127.0.0.1");

        app->ip_entry->setText("10.0.0.7");
        QTest::mouseClick(app->set_ip_button, Qt::LeftButton);
        EXPECT_EQ(app->spectrometr->host.get(), "10.0.0.7");
        EXPECT_EQ(read_text(ip_file), "10.0.0.7");
        EXPECT_EQ(read_text(add_file), "1\n10.0.0.7\n1\n0\n1\n1\n");

        // Refused addresses reset the entry and leave the files alone.
        for (const char* bad : {"300.1.1.1", "10.0.0", "host.example", "", "1.2.3.4 5"}) {
            app->ip_entry->setText(bad);
            QTest::mouseClick(app->set_ip_button, Qt::LeftButton);
            EXPECT_EQ(app->ip_entry->text(), "10.0.0.7") << bad;
        }
        EXPECT_EQ(read_text(ip_file), "10.0.0.7");

        // Return in the entry works like the button; IPv6 is accepted.
        app->ip_entry->setText("fe80::1");
        QTest::keyClick(app->ip_entry, Qt::Key_Return);
        EXPECT_EQ(read_text(ip_file), "fe80::1");
        app->ip_entry->setText("10.0.0.8");
        QTest::mouseClick(app->set_ip_button, Qt::LeftButton);
    }
    // Restart: add_file.txt comes back from the installation, the address from ip_adress.txt.
    auto app = start_app();
    EXPECT_EQ(read_text(add_file), "1\n127.0.0.1\n1\n0\n1\n1\n");
    EXPECT_EQ(app->spectrometr->host.get(), "10.0.0.8");
    EXPECT_EQ(app->ip_entry->text(), "10.0.0.8");
}

TEST_F(shell_test, ResultsFoldersFallBackToDocumentsAndGetTheirTarvikFolder) {
    make_installation(demo_add_file);
    const fs::path lid = tmp / "lid_results";
    fs::create_directories(lid);
    write_text(install / "files" / "libs" / "pliki_ies_raport" / "setting_path.txt", lid.string());
    write_text(install / "files" / "libs" / "pliki_ies_raport" / "setting_path_dmx.txt", (tmp / "gone").string());
    auto app = start_app();
    EXPECT_EQ(app->path_to_save, lid);
    EXPECT_EQ(app->path_to_save_dmx, documents);
    EXPECT_TRUE(fs::is_directory(lid / "Tarvik"));
    EXPECT_TRUE(fs::is_directory(documents / "Tarvik"));
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs" / "pliki_ies_raport" / "setting_path_dmx.txt"), documents.string());
}

}  // namespace
}  // namespace station::test
