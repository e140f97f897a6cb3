// The Wi-Fi configurator against the simulated instrument on its pseudo-terminal, with the real
// driver and its check loop sharing the port; pauses of both sides run 20 times faster.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <mutex>

#include "common/clock.h"
#include "common/log.h"
#include "gui/wifi/wifi_configurator.h"
#include "link/ports.h"
#include "shell_fixture.h"
#include "sim/spectrometer_sim.h"
#include "spectrometer/spectrometr_new.h"
#include "support/counting_link.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace station::gui {
namespace {

constexpr const char* office_password = R"(a,b"c\d)";

class wifi_window : public ::testing::Test {
protected:
    void SetUp() override { logging::setup_logging(tmp.path(), false); }
    void TearDown() override {
        window.reset();
        if (driver) driver->shutdown();
        driver.reset();
        if (sim) sim->stop();
    }

    void start(const std::function<void(sim::esp_at_config&)>& adjust = nullptr) {
        sim::spectrometer_sim_config cfg;
        cfg.device.fast = true;
        cfg.device.clock = clock;
        auto& m = cfg.device.wifi_module;
        // Listed weakest first, so that the window's order is its own.
        m.networks = {{"Guest", "", -77, 1, "02:00:5e:10:00:03", 0},
                      {"StationLab", "demo-password", -48, 6, "02:00:5e:10:00:01", 3},
                      {"Office \"2.4\"", office_password, -63, 11, "02:00:5e:10:00:02", 3}};
        if (adjust) adjust(m);
        sim = std::make_unique<sim::spectrometer_sim>(cfg);
        const std::string path = sim->start_pty();

        spectrometr_options o;
        o.clock = clock;
        o.load_calibration = false;
        o.connect_at_start = false;
        o.start_check_loop = false;
        o.list_ports = [this, path] {
            return std::vector<port_info>{{path, 7045, 1, sim->serial_number(), "spectrometer"}};
        };
        o.make_link = [this](const std::string& name) -> std::shared_ptr<link> {
            auto l = std::make_shared<test::counting_link>(make_link(name));
            std::lock_guard g(m_);
            counted = l;
            return l;
        };
        driver = std::make_unique<spectrometr_new>(o);
        driver->czy_wifi_version = true;
        driver->connect();
        ASSERT_TRUE(driver->czy_connected);
        driver->start_ping_thread();

        wifi_configurator_options w;
        w.driver = driver.get();
        w.clock = clock;
        w.stop_live = [this] { ++live_stops; };
        window = std::make_unique<WifiConfigurator>(w);
        window->ser = driver->ser();
        window->_set_connected_state(true);
        window->show();
    }

    void finish() {
        ASSERT_TRUE(test::wait_until([&] { return window->running() == 0; }, 60000));
    }
    QString log_text() const { return window->logs->toPlainText(); }
    long stray() {
        return sim->device().with_wifi_module([](sim::esp_at_module& m) { return m.stray_lines(); });
    }
    std::vector<QString> info_texts() const {
        std::vector<QString> out;
        for (auto* d : window->findChildren<QDialog*>(QStringLiteral("wifi_info")))
            out.push_back(d->findChild<QLabel*>(QStringLiteral("info_text"))->text());
        return out;
    }
    std::string app_log() {
        logging::flush();
        std::ifstream f(tmp.path() / "app.log");
        return {std::istreambuf_iterator<char>(f), {}};
    }
    int identifications() {
        std::lock_guard g(m_);
        return counted ? counted->count('I') : 0;
    }

    test::temp_dir tmp{"station_wifi"};
    std::shared_ptr<scaled_clock> clock = std::make_shared<scaled_clock>(20.0);
    std::unique_ptr<sim::spectrometer_sim> sim;
    std::unique_ptr<spectrometr_new> driver;
    std::unique_ptr<WifiConfigurator> window;
    std::mutex m_;
    std::shared_ptr<test::counting_link> counted;
    int live_stops = 0;
};

TEST_F(wifi_window, layout_and_texts) {
    WifiConfigurator w({});
    EXPECT_EQ(w.size(), QSize(1000, 650));
    EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("instruction_title"))->text(),
              QStringLiteral("\nINSTRUCTION:\n"));
    EXPECT_TRUE(w.findChild<QLabel*>(QStringLiteral("instruction_title"))->font().bold());
    const QString body = w.findChild<QLabel*>(QStringLiteral("instruction_text"))->text();
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("1. Check Wifi Network Name on PC.\n2. Set this Wifi as PRIVATE.\n")));
    EXPECT_TRUE(body.endsWith(
        QStringLiteral("10. At that time, Wi-Fi will be automatically \nturned off and communication "
                       "will switch \nto USB.")));
    const auto* h = w.network_list->headerItem();
    EXPECT_EQ(h->text(0), QStringLiteral("Signal"));
    EXPECT_EQ(h->text(1), QStringLiteral("WiFi Name"));
    EXPECT_EQ(h->text(4), QStringLiteral("MAC"));
    EXPECT_EQ(w.network_list->columnWidth(0), 70);
    EXPECT_EQ(w.password_entry->echoMode(), QLineEdit::Password);

    const std::vector<std::pair<int, const char*>> dots = {{-30, "●●●●"}, {-50, "●●●●"}, {-51, "●●●○"},
                                                           {-60, "●●●○"}, {-61, "●●○○"}, {-70, "●●○○"},
                                                           {-71, "●○○○"}};
    for (const auto& [rssi, d] : dots)
        EXPECT_EQ(WifiConfigurator::signal_dots(rssi), QString::fromUtf8(d)) << rssi;

    // No port: the five buttons are off and the actions do nothing.
    for (auto* b : {w.scan_button, w.connect_button, w.on_button, w.off_button, w.show_ip_button})
        EXPECT_FALSE(b->isEnabled());
    w.ssid_entry->setText(QStringLiteral("Lab"));
    w.scan();
    w.join();
    w.show_ip();
    w.wifi_on();
    w.wifi_off();
    EXPECT_EQ(w.running(), 0);
    EXPECT_TRUE(w.logs->toPlainText().isEmpty());

    // Closing only hides.
    w.show();
    w.close();
    EXPECT_FALSE(w.isVisible());
    w.log_write(QStringLiteral("line  \n\n"));
    EXPECT_EQ(w.logs->toPlainText(), QStringLiteral("line\n"));
}

TEST_F(wifi_window, scan_lists_strongest_first_and_keeps_the_check_loop_off) {
    start();
    const long losses = driver->connection_losses();
    window->scan();
    EXPECT_FALSE(window->scan_button->isEnabled());
    finish();
    EXPECT_TRUE(window->scan_button->isEnabled());
    EXPECT_EQ(live_stops, 1);
    ASSERT_EQ(window->network_list->topLevelItemCount(), 3);
    const auto* first = window->network_list->topLevelItem(0);
    EXPECT_EQ(first->text(0), QStringLiteral("●●●●"));
    EXPECT_EQ(first->text(1), QStringLiteral("StationLab"));
    EXPECT_EQ(first->text(2), QStringLiteral("-48 dBm"));
    EXPECT_EQ(first->text(3), QStringLiteral("6"));
    EXPECT_EQ(first->text(4), QStringLiteral("02:00:5e:10:00:01"));
    EXPECT_EQ(window->network_list->topLevelItem(1)->text(1), QStringLiteral("Office \"2.4\""));
    EXPECT_EQ(window->network_list->topLevelItem(2)->text(1), QStringLiteral("Guest"));
    EXPECT_TRUE(log_text().contains(
        QStringLiteral("  SSID=\"StationLab\"  RSSI=-48 dBm  CH=6  MAC=02:00:5e:10:00:01\n")));
    EXPECT_TRUE(log_text().endsWith(QStringLiteral("[OK] The End of Scan. Found: 3\n")));
    EXPECT_EQ(stray(), 0);  // no alive check went into the module
    EXPECT_FALSE(sim->device().bridge_open());

    // The check loop goes on afterwards and the instrument answers it.
    const int before = identifications();
    ASSERT_TRUE(test::wait_until([&] { return identifications() >= before + 2; }, 20000));
    EXPECT_TRUE(driver->czy_connected);
    EXPECT_EQ(driver->connection_losses(), losses);

    // Selecting a row fills the name field.
    window->network_list->topLevelItem(1)->setSelected(true);
    EXPECT_EQ(window->ssid_entry->text(), QStringLiteral("Office \"2.4\""));
}

TEST_F(wifi_window, firmware_variants_of_the_list) {
    struct variant {
        int fields;
        bool escape, garbled, hidden;
        int rows;
    };
    for (const auto& v : std::vector<variant>{
             {7, true, false, false, 3}, {11, false, true, false, 3}, {5, true, true, true, 4}}) {
        start([&](sim::esp_at_config& m) {
            m.cwlap_fields = v.fields;
            m.escape_ssids = v.escape;
            m.garbled_lines = v.garbled;
            m.hidden_network = v.hidden;
        });
        window->scan();
        finish();
        EXPECT_EQ(window->network_list->topLevelItemCount(), v.rows) << v.fields;
        EXPECT_TRUE(log_text().contains(QStringLiteral("Found: %1").arg(v.rows))) << v.fields;
        EXPECT_EQ(window->network_list->topLevelItem(1)->text(1), QStringLiteral("Office \"2.4\""))
            << v.fields;
        TearDown();
    }
}

TEST_F(wifi_window, join_with_quotes_and_escapes_hands_over_the_address) {
    start();
    window->ssid_entry->setText(QStringLiteral("  Office \"2.4\"  "));
    window->password_entry->setText(QString::fromUtf8(office_password));
    window->join();
    EXPECT_FALSE(window->connect_button->isEnabled());
    finish();
    EXPECT_TRUE(window->connect_button->isEnabled());
    EXPECT_TRUE(log_text().contains(QStringLiteral("[i] Try to Connect with SSID=\"Office \"2.4\"\" ...")));
    EXPECT_TRUE(log_text().contains(QStringLiteral("[OK] Connected. Device IP: 127.0.0.1")));
    EXPECT_EQ(info_texts(), std::vector<QString>{QStringLiteral("Connected!\n\nDevice IP: 127.0.0.1")});
    EXPECT_EQ(window->ip, "127.0.0.1");
    EXPECT_TRUE(window->nowe_ip);
    EXPECT_EQ(stray(), 0);
    EXPECT_FALSE(sim->device().bridge_open());
}

TEST_F(wifi_window, refused_join_keeps_the_password_secret) {
    // The reset turns the echo back on and the module is deaf through the echo-off command.
    start([](sim::esp_at_config& m) { m.reset_deaf_seconds = 2.5; });
    window->ssid_entry->setText(QStringLiteral("StationLab"));
    window->password_entry->setText(QStringLiteral("Wr0ng-Secret"));
    window->join();
    finish();
    EXPECT_TRUE(log_text().contains(QStringLiteral("[ERR] Comuniaction Error:\n\n")));
    EXPECT_TRUE(log_text().contains(QStringLiteral("+CWJAP:2")));
    const auto infos = info_texts();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].startsWith(QStringLiteral("Comuniaction Error:!\n\n")));
    EXPECT_FALSE(window->nowe_ip);
    EXPECT_FALSE(log_text().contains(QStringLiteral("Wr0ng-Secret")));
    EXPECT_FALSE(infos[0].contains(QStringLiteral("Wr0ng-Secret")));
    EXPECT_EQ(app_log().find("Wr0ng-Secret"), std::string::npos);
}

TEST_F(wifi_window, failed_joins_say_so_and_store_nothing) {
    struct failure {
        const char* what;
        std::function<void(sim::esp_at_config&)> adjust;
        const char* in_raw;
    };
    const std::vector<failure> failures = {
        {"no such network", [](sim::esp_at_config& m) { m.join_code = 3; }, "+CWJAP:3"},
        {"join failed", [](sim::esp_at_config& m) { m.join_code = 4; }, "FAIL"},
        // Its late answer may land in the address query: still no address.
        {"a join that outlasts the limit", [](sim::esp_at_config& m) { m.join_seconds = 40; }, ""},
    };
    for (const auto& f : failures) {
        start(f.adjust);
        window->ssid_entry->setText(QStringLiteral("StationLab"));
        window->password_entry->setText(QStringLiteral("demo-password"));
        window->join();
        finish();
        EXPECT_TRUE(log_text().contains(QStringLiteral("[ERR] Comuniaction Error:\n\n"))) << f.what;
        if (*f.in_raw) {
            EXPECT_TRUE(log_text().contains(QLatin1String(f.in_raw))) << f.what << "\n"
                                                                      << log_text().toStdString();
        }
        EXPECT_FALSE(log_text().contains(QStringLiteral("[OK] Connected"))) << f.what;
        EXPECT_FALSE(window->nowe_ip) << f.what;
        EXPECT_TRUE(window->ip.empty()) << f.what;
        EXPECT_FALSE(sim->device().bridge_open()) << f.what;
        TearDown();
    }
}

TEST_F(wifi_window, address_unjoined_and_mode_switches) {
    start();
    window->show_ip();
    finish();
    EXPECT_TRUE(log_text().contains(QStringLiteral("AT+CIPSTA?\n+CIPSTA:ip:\"0.0.0.0\"")));
    EXPECT_TRUE(info_texts().empty());
    EXPECT_FALSE(window->nowe_ip);

    window->wifi_on();
    EXPECT_EQ(
        info_texts(),
        std::vector<QString>{QStringLiteral("Turning on Wi-Fi in progress.\n\n Please wait 5-10 seconds.")});
    finish();
    QApplication::processEvents();
    EXPECT_TRUE(log_text().contains(QStringLiteral("[i] Turn ON Wi-Fi -> |")));
    EXPECT_TRUE(window->czy_wifi_turn_on);
    ASSERT_TRUE(test::wait_until([&] { return info_texts().size() == 1; }));
    EXPECT_EQ(info_texts().front(), QStringLiteral("Check the color of the button on the device. \n\nIf it "
                                                   "is light blue, you can disconnect the USB. "));

    window->wifi_off();
    finish();
    EXPECT_TRUE(log_text().contains(QStringLiteral("[i] Wyłącz Wi-Fi -> |")));
    EXPECT_TRUE(log_text().contains(QStringLiteral("I >> i")));
    EXPECT_FALSE(window->czy_wifi_turn_on);
    EXPECT_FALSE(sim->device().snapshot().wifi_mode);
}

TEST_F(wifi_window, a_dead_module_or_a_pulled_cable_ends_the_scan) {
    start([](sim::esp_at_config& m) { m.dead = true; });
    window->scan();
    finish();
    EXPECT_TRUE(log_text().endsWith(QStringLiteral("[OK] The End of Scan. Found: 0\n")));
    EXPECT_FALSE(sim->device().bridge_open());

    window->scan();
    sim->pull_usb_cable();
    finish();
    EXPECT_TRUE(log_text().contains(QStringLiteral("[ERR] Scan: "))) << log_text().toStdString();
    EXPECT_TRUE(window->scan_button->isEnabled());
}

}  // namespace
}  // namespace station::gui

namespace station::test {
namespace {

TEST_F(shell_test, TheWifiButtonOpensOneConfiguratorWiredToTheWindow) {
    make_installation(demo_add_file);
    auto clock = std::make_shared<manual_clock>();
    auto app = start_app([&](gui::app_options& o) { o.driver.clock = clock; });
    ASSERT_TRUE(app->shell.open_wifi);
    app->shell.open_wifi();
    auto* w = qobject_cast<gui::WifiConfigurator*>(app->window_wifi.data());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(app->czy_wifi_window_created);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->ip, app->spectrometr->host.get());
    // Not connected over USB: no port, every action off.
    EXPECT_EQ(w->ser, nullptr);
    for (auto* b : {w->scan_button, w->connect_button, w->on_button, w->off_button, w->show_ip_button})
        EXPECT_FALSE(b->isEnabled());

    w->close();
    EXPECT_FALSE(w->isVisible());
    app->shell.open_wifi();
    EXPECT_EQ(app->window_wifi.data(), w) << "created once";
    EXPECT_TRUE(w->isVisible());

    // An address learnt in the configurator reaches the driver and both files at the next check.
    w->ip = "192.168.10.21";
    w->nowe_ip = true;
    clock->advance(1.05);
    ASSERT_TRUE(wait_until([&] { return app->spectrometr->host.get() == "192.168.10.21"; }));
    EXPECT_FALSE(w->nowe_ip);
    EXPECT_EQ(read_text(paths.FILES_DIR / "libs" / "ip_adress.txt"), "192.168.10.21");
    EXPECT_EQ(read_text(paths.FILES_DIR / "Calibration_data" / "add_file.txt"),
              "1\n192.168.10.21\n1\n0\n0\n0\n");

    // "SET  IP" in the main window gives the configurator the new address.
    app->ip_entry->setText("10.0.0.9");
    QTest::mouseClick(app->set_ip_button, Qt::LeftButton);
    EXPECT_EQ(w->ip, "10.0.0.9");
}

}  // namespace
}  // namespace station::test

namespace station::test {
namespace {

TEST_F(shell_test, WifiModeOnThenUnplugMovesTheDriverToTcpAndTheConfiguratorLosesItsPort) {
    make_installation(demo_add_file);
    auto clock = std::make_shared<scaled_clock>(10.0);
    sim::spectrometer_sim_config cfg;
    cfg.device.fast = true;
    cfg.device.clock = clock;
    cfg.device.wifi_mode = false;
    cfg.device.wifi_usb_grace = 600;  // the cable goes when the test says so
    sim::spectrometer_sim sim(cfg);
    std::mutex m;
    std::vector<port_info> ports;
    sim.on_pty_change([&](const std::string& path) {
        std::lock_guard l(m);
        ports.clear();
        if (!path.empty()) ports.push_back({path, 7045, 1, sim.serial_number(), "spectrometer"});
    });
    const std::string pty = sim.start_pty();
    {
        std::lock_guard l(m);
        ports = {{pty, 7045, 1, sim.serial_number(), "spectrometer"}};
    }
    const int tcp_port = sim.start_tcp();

    auto app = start_app([&](gui::app_options& o) {
        o.driver.clock = clock;
        o.driver.list_ports = [&] {
            std::lock_guard l(m);
            return ports;
        };
        o.driver.make_link = [](const std::string& name) { return make_link(name); };
        o.driver.start_check_loop = true;
    });
    app->spectrometr->port = tcp_port;
    ASSERT_TRUE(wait_until(
        [&] { return app->spectrometr->czy_connected && !app->spectrometr->czy_cnnected_by_wifi; }, 30000));

    app->shell.open_wifi();
    auto* w = qobject_cast<gui::WifiConfigurator*>(app->window_wifi.data());
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->ser, nullptr);
    EXPECT_TRUE(w->on_button->isEnabled());
    w->wifi_on();
    ASSERT_TRUE(wait_until([&] { return w->running() == 0; }, 30000));
    EXPECT_TRUE(w->czy_wifi_turn_on);
    EXPECT_TRUE(sim.device().snapshot().wifi_mode);

    sim.pull_usb_cable();
    ASSERT_TRUE(wait_until(
        [&] { return app->spectrometr->czy_connected && app->spectrometr->czy_cnnected_by_wifi; }, 60000));
    ASSERT_TRUE(wait_until([&] { return w->ser == nullptr; }, 10000));
    for (auto* b : {w->scan_button, w->connect_button, w->on_button, w->off_button, w->show_ip_button})
        EXPECT_FALSE(b->isEnabled());
    app.reset();
    sim.stop();
}

}  // namespace
}  // namespace station::test
