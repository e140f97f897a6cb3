// The goniometer window's service functions (offscreen): access, the Service tab, the reminder,
// the stick copies, the LID speeds, the test buttons and the PC Wi-Fi window, with fakes for the
// stick, the system tools, the internet check and the date.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/fernet.h"
#include "gui/app/theme.h"
#include "gui/gonio/app_goniometr.h"
#include "gui/gonio/gonio_keyboard.h"
#include "gui/gonio/gonio_service.h"
#include "gui/gonio/service_app.h"
#include "gui/gonio/wifi_manager.h"
#include "support/temp_dir.h"

namespace station::test {
namespace {

using namespace station::gui;
using namespace std::chrono;

const sys_days today = sys_days{2026y / March / 10};

bool spin_until(const std::function<bool()>& pred, double seconds = 20) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return pred();
}

struct service_rig {
    explicit service_rig(const std::function<void(service_rig&)>& before = {}) {
        if (before) before(*this);
        app_goniometr_options o;
        o.full_screen = false;
        o.connect_at_start = false;
        o.driver.list_ports = [] { return std::vector<port_info>{}; };
        o.service.today = [] { return today; };
        o.service.settings = service_settings{"4321", "http://127.0.0.1:9/", {}};
        o.service.find_stick = [this] { return stick_present ? stick : std::filesystem::path(); };
        o.service.internet_check = [this](const std::string& url, double) {
            ++checks;
            EXPECT_EQ(url, "http://127.0.0.1:9/");
            return online.load();
        };
        o.service.wifi_runner = [this](const std::vector<std::string>& argv, const command_options& co) {
            std::lock_guard l(m);
            calls.push_back(argv);
            inputs.push_back(co.input);
            command_result r;
            r.started = true;
            r.exit_code = 0;
            if (argv.size() > 1 && argv[1] == "-t") r.output = scan_output;
            return r;
        };
        w = std::make_unique<App_goniometr>(dir.path(), o);
        w->show();
    }
    ~service_rig() { w.reset(); }

    gonio_service& s() const { return *w->service(); }
    template <class T>
    T* find(const char* name) const {
        return w->findChild<T*>(QString::fromLatin1(name));
    }
    QString log_box() const { return find<QPlainTextEdit>("service_log_box")->toPlainText(); }
    void grant() {
        s().open_access();
        auto* e = s().access_dialog()->findChild<QLineEdit*>(QStringLiteral("service_password"));
        e->setText(QStringLiteral("4321"));
        QTest::keyClick(e, Qt::Key_Return);
    }

    temp_dir dir{"gonio_service"};
    std::filesystem::path stick = dir / "stick";
    bool stick_present = false;
    std::atomic<bool> online{true};
    std::atomic<int> checks{0};
    std::mutex m;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> inputs;  // what each command got on its standard input
    std::string scan_output = "Office\nLab\\:5G\nOffice\n";
    std::unique_ptr<App_goniometr> w;
};

TEST(gonio_service_window, access_window_texts_and_the_code_in_no_log) {
    service_rig r;
    EXPECT_EQ(r.w->current_tab(), 0);
    QTest::mouseClick(r.find<QPushButton>("tab_service"), Qt::LeftButton);
    QDialog* d = r.s().access_dialog();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Tryb serwisowy");
    EXPECT_EQ(d->size(), QSize(400, 200));
    auto* entry = d->findChild<QLineEdit*>(QStringLiteral("service_password"));
    auto* message = d->findChild<QLabel*>(QStringLiteral("access_message"));
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    bool has_prompt = false;
    for (auto* l : d->findChildren<QLabel*>()) has_prompt = has_prompt || l->text() == "Insert service password:";
    EXPECT_TRUE(has_prompt);

    // Touching the entry opens the numeric keyboard.
    QTest::mouseClick(entry, Qt::LeftButton);
    EXPECT_TRUE(r.w->keyboard()->isVisible());
    r.w->keyboard()->close_keyboard();

    entry->clear();
    QTest::keyClicks(entry, "1111");
    EXPECT_EQ(entry->displayText(), "****");
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("sign_in_button")), Qt::LeftButton);
    EXPECT_EQ(message->text(), "❌ Błędne hasło");
    EXPECT_NE(message->styleSheet().indexOf(colour_hex("red")), -1);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(r.w->current_tab(), 0);
    r.w->show_tab(2);  // the tab stays locked without the code
    EXPECT_EQ(r.w->current_tab(), 0);

    entry->clear();
    QTest::keyClicks(entry, "4321");
    QTest::keyClick(entry, Qt::Key_Return);
    EXPECT_EQ(message->text(), "✅ Dostęp przyznany");
    EXPECT_NE(message->styleSheet().indexOf(colour_hex("green")), -1);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(r.w->current_tab(), 2);
    EXPECT_TRUE(entry->text().isEmpty());
    // A second press goes straight to the tab.
    r.w->show_tab(0);
    QTest::mouseClick(r.find<QPushButton>("tab_service"), Qt::LeftButton);
    EXPECT_EQ(r.w->current_tab(), 2);
    EXPECT_FALSE(d->isVisible());

    r.w->log_error("after sign-in");
    EXPECT_EQ(read_text(r.w->logs_path).find("4321"), std::string::npos);
    EXPECT_EQ(r.log_box().indexOf("4321"), -1);
}

TEST(gonio_service_window, log_box_views_and_lid_speeds) {
    {
        service_rig r;
        EXPECT_EQ(r.log_box(), "No logs.");
        r.w->log_error("Y Axis Calibration");
        EXPECT_TRUE(r.log_box().endsWith("] Y Axis Calibration"));
        EXPECT_FALSE(r.log_box().contains("No logs."));
        EXPECT_TRUE(r.log_box().startsWith("["));
    }
    service_rig r([](service_rig& rig) {
        std::filesystem::create_directories(rig.dir / "LOGS");
        const auto t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char name[32];
        std::strftime(name, sizeof name, "log_%Y-%m-%d.txt", &tm);
        write_text(rig.dir / "LOGS" / name, "[2026-03-10 08:00:00] earlier today\n");
    });
    EXPECT_TRUE(r.log_box().startsWith("[2026-03-10 08:00:00] earlier today"));
    r.grant();
    auto* views = r.find<QRadioButton>("view_logs")->parentWidget()->findChild<QStackedWidget*>();
    ASSERT_TRUE(views);
    EXPECT_TRUE(r.find<QRadioButton>("view_logs")->isChecked());
    EXPECT_EQ(r.find<QRadioButton>("view_plan")->text(), "Service Plan");
    EXPECT_EQ(r.find<QRadioButton>("view_security")->text(), "Seciurity");
    QTest::mouseClick(r.find<QRadioButton>("view_security"), Qt::LeftButton);
    EXPECT_EQ(views->currentIndex(), 2);
    QTest::mouseClick(r.find<QRadioButton>("view_plan"), Qt::LeftButton);
    EXPECT_EQ(views->currentIndex(), 1);

    struct row {
        const char* entry;
        const char* typed;
        bool by_return;
        const char* text_after;
        double stored;
    };
    const row rows[] = {
        {"speed_lid_custom", "0", true, "0.25", 0.25},
        {"speed_lid_custom", "1.5", true, "1.5", 1.5},
        {"speed_lid_custom", "abc", false, "1.5", 1.5},
        {"speed_lid_custom", "0.01", true, "1.5", 1.5},
        {"speed_lid_custom", "25", false, "1.5", 1.5},
        {"speed_lid_custom", "0.05", false, "0.05", 0.05},
        {"speed_lid_scen_12", "0", true, "0.5", 0.5},
        {"speed_lid_scen_12", "-1", false, "0.5", 0.5},
        {"speed_lid_scen_12", "2", false, "2", 2.0},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(std::string(c.entry) + " " + c.typed);
        auto* e = r.find<QLineEdit>(c.entry);
        ASSERT_TRUE(e);
        e->setText(QString::fromLatin1(c.typed));
        if (c.by_return)
            QTest::keyClick(e, Qt::Key_Return);
        else
            QTest::keyRelease(e, Qt::Key_0);
        EXPECT_EQ(e->text(), c.text_after);
        const double stored = std::string(c.entry) == "speed_lid_custom" ? r.w->speed_LID_custom : r.w->speed_LID_scen_12;
        EXPECT_DOUBLE_EQ(stored, c.stored);
    }
}

TEST(gonio_service_window, reminder_and_plan_list) {
    service_rig r([](service_rig& rig) {
        nlohmann::json plan = {{"fan_cleaning", {{"last_date", date_text(today - days{85})}}},
                               {"visual_inspection", {{"last_date", date_text(today - days{360})}}}};
        write_text(rig.dir / "service_plan.json", plan.dump());
    });
    ASSERT_EQ(r.w->current_tab(), 3);
    auto* page = r.find<QWidget>("service_reminder");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->palette().color(QPalette::Window), named_colour("grey10"));
    EXPECT_EQ(r.find<QLabel>("reminder_heading")->text(), "Required service for:");
    QStringList lines;
    for (auto* l : page->findChildren<QLabel*>(QStringLiteral("reminder_line"))) lines << l->text();
    EXPECT_EQ(lines, (QStringList{"1. fan_cleaning in 5 days", "2. visual_inspection in 5 days"}));
    EXPECT_EQ(r.find<QPushButton>("reminder_close")->text(), " X ");

    // The plan list: fewest days first, red below 8 days.
    auto* app = r.s().service_app();
    EXPECT_EQ(app->findChildren<QPushButton*>(QStringLiteral("task_done")).size(), 22);
    auto* fan = app->findChild<QFrame*>(QStringLiteral("task_fan_cleaning"));
    ASSERT_TRUE(fan);
    EXPECT_EQ(fan->findChild<QLabel*>(QStringLiteral("task_name"))->text(), "Fan cleaning");
    auto* line = fan->findChild<QLabel*>(QStringLiteral("task_line"));
    EXPECT_EQ(line->text(), QString::fromStdString("Last: " + date_text(today - days{85}) +
                                                   " | Next: 2026-03-15 | In 5 days"));
    EXPECT_EQ(line->property("colour_name").toString(), "red");
    EXPECT_EQ(fan->findChild<QProgressBar*>(QStringLiteral("task_bar"))->value(), 944);  // 1 - 5/90
    EXPECT_EQ(app->get_required_services(),
              (std::vector<std::pair<std::string, int>>{{"fan_cleaning", 5}, {"visual_inspection", 5}}));

    QTest::mouseClick(r.find<QPushButton>("reminder_fan_done"), Qt::LeftButton);
    EXPECT_EQ(r.w->current_tab(), 0);
    auto on_disk = nlohmann::json::parse(read_text(r.dir / "service_plan.json"));
    EXPECT_EQ(on_disk["fan_cleaning"]["last_date"], "2026-03-10");
    EXPECT_EQ(on_disk["fan_cleaning"]["days_remaining"], 90);

    // "✔ Done" in the list rewrites the task and rebuilds the list.
    spin_until([&] { return app->findChild<QFrame*>(QStringLiteral("task_visual_inspection")) != nullptr; });
    auto* vis = app->findChild<QFrame*>(QStringLiteral("task_visual_inspection"));
    QTest::mouseClick(vis->findChild<QPushButton*>(QStringLiteral("task_done")), Qt::LeftButton);
    on_disk = nlohmann::json::parse(read_text(r.dir / "service_plan.json"));
    EXPECT_EQ(on_disk["visual_inspection"]["last_date"], "2026-03-10");
    EXPECT_TRUE(app->get_required_services().empty());
    ASSERT_TRUE(spin_until([&] {
        auto* v = app->findChild<QFrame*>(QStringLiteral("task_visual_inspection"));
        return v && v->findChild<QLabel*>(QStringLiteral("task_line"))->text().endsWith("In 365 days");
    }));

    // Without a due service the Control tab comes first.
    service_rig fresh;
    EXPECT_EQ(fresh.w->current_tab(), 0);
    EXPECT_FALSE(fresh.find<QWidget>("service_reminder"));
}

TEST(gonio_service_window, stick_copies_and_the_copy_logs_window) {
    service_rig r;
    r.w->log_error("first entry");
    r.s().refresh_pendrive();
    EXPECT_TRUE(r.log_box().endsWith("] Pendrive not connected!!"));
    QTest::mouseClick(r.find<QPushButton>("copy_logs_button"), Qt::LeftButton);
    auto* info = r.s().info_window();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->size(), QSize(600, 350));
    EXPECT_TRUE(info->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(info->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("info_title"))->text(), "   Info!");
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("info_text"))->text(), "ERROR TO COPIED LOGS!");
    QTest::mouseClick(info->findChild<QPushButton*>(QStringLiteral("info_close")), Qt::LeftButton);
    EXPECT_TRUE(spin_until([&] { return r.s().info_window() == nullptr; }));

    r.grant();
    QTest::mouseClick(r.find<QPushButton>("download_logs_button"), Qt::LeftButton);
    EXPECT_TRUE(r.log_box().endsWith("] Copy error: Pendrive not found!"));

    std::filesystem::create_directories(r.stick);
    r.stick_present = true;
    QTest::mouseClick(r.find<QPushButton>("refresh_pendrive_button"), Qt::LeftButton);
    EXPECT_TRUE(r.log_box().endsWith("] Pendrive connected!"));
    QTest::mouseClick(r.find<QPushButton>("download_logs_button"), Qt::LeftButton);
    EXPECT_TRUE(r.log_box().endsWith(QString::fromStdString("] Success: Logs written to " + (r.stick / "LOGS").string())));
    const auto key = *fernet::parse_key(read_text(r.stick / "LOGS" / "log.log"));

    QTest::mouseClick(r.find<QPushButton>("copy_logs_button"), Qt::LeftButton);
    info = r.s().info_window();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("info_text"))->text(), "LOGS WAS COPIED TO USB!");
    const auto copy = r.stick / "LOGS" / r.w->logs_path.filename();
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("info_detail"))->text(), QString::fromStdString(copy.string()));
    // The copy opens with the key stored on the stick at the first copy and holds the log as it was.
    const auto plain = fernet::decrypt(key, read_text(copy));
    ASSERT_TRUE(plain.ok());
    EXPECT_NE(plain->find("] first entry\n"), std::string::npos);
    EXPECT_NE(plain->find("] Pendrive connected!\n"), std::string::npos);

    // A key file that is no key: the copy fails, the window says so.
    write_text(r.stick / "LOGS" / "log.log", "broken");
    QTest::mouseClick(r.find<QPushButton>("copy_logs_button"), Qt::LeftButton);
    EXPECT_EQ(r.s().info_window()->findChild<QLabel*>(QStringLiteral("info_text"))->text(), "ERROR TO COPIED LOGS!");
    EXPECT_TRUE(r.log_box().contains("] Copy error: "));
}

TEST(gonio_service_window, test_buttons_toggle_one_test) {
    service_rig r;
    r.grant();
    QTest::mouseClick(r.find<QRadioButton>("view_security"), Qt::LeftButton);
    const char* names[] = {"test_stop", "test_calibration", "test_motor_time", "test_rotation_sensor",
                           "test_motion_control"};
    const char* texts[] = {"STOP test", "Calibration test", "Motor time test", "Rotation sensor test",
                           "Motion control test"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.find<QPushButton>(names[i])->text(), texts[i]);
        EXPECT_EQ(button_colour(r.find<QPushButton>(names[i])), "grey30");
    }
    // Not connected: the test starts, then stops itself at its first cycle.
    QTest::mouseClick(r.find<QPushButton>("test_motor_time"), Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !r.s().tests()->running(); }));
    EXPECT_EQ(r.w->log_label->text(), "Stopped test by  error comunication.");
    for (const char* n : names) EXPECT_TRUE(r.find<QPushButton>(n)->isEnabled()) << n;

    // Started and stopped by hand (no cycle runs in between here).
    r.s().toggle_test(service_test::motion_control);
    EXPECT_EQ(button_colour(r.find<QPushButton>("test_motion_control")), "darkgreen");
    EXPECT_FALSE(r.find<QPushButton>("test_stop")->isEnabled());
    EXPECT_TRUE(r.find<QPushButton>("test_motion_control")->isEnabled());
    r.s().toggle_test(service_test::motion_control);
    EXPECT_EQ(r.w->log_label->text(), "Test stopped");
    EXPECT_EQ(button_colour(r.find<QPushButton>("test_motion_control")), "grey30");
    EXPECT_TRUE(r.find<QPushButton>("test_stop")->isEnabled());
}

TEST(gonio_service_window, pc_wifi_window_and_internet_border) {
    service_rig r;
    auto* wifi_button = r.find<QPushButton>("wifi_button");
    ASSERT_TRUE(spin_until([&] { return r.s().online().has_value(); }));
    EXPECT_EQ(wifi_button->property("border_colour").toString(), "darkgreen");

    r.online = false;
    QTest::mouseClick(wifi_button, Qt::LeftButton);
    auto* win = r.s().wifi_window();
    ASSERT_TRUE(win);
    EXPECT_EQ(win->windowTitle(), "Wifi Manager");
    EXPECT_EQ(win->size(), QSize(400, 200));
    auto* mgr = r.s().wifi_manager();
    ASSERT_TRUE(spin_until([&] { return mgr->list->count() == 2; }));
    EXPECT_EQ(mgr->list->item(0)->text(), "Office");
    EXPECT_EQ(mgr->list->item(1)->text(), "Lab:5G");
    EXPECT_EQ(mgr->list->currentRow(), 0);
    EXPECT_EQ(mgr->password->placeholderText(), "Wi-Fi Password");
    EXPECT_EQ(mgr->password->echoMode(), QLineEdit::Password);
    mgr->password->setText(QStringLiteral("abc"));
    EXPECT_EQ(mgr->password->displayText(), "***");
    EXPECT_EQ(mgr->refresh_button->text(), "🔄 Refresh");
    // Checked every second once the manager was opened.
    ASSERT_TRUE(spin_until([&] { return wifi_button->property("border_colour").toString() == "red"; }));

    mgr->list->setCurrentRow(1);
    mgr->password->setText(QStringLiteral("a,b\"c\\d"));
    QTest::mouseClick(mgr->connect_button, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return !mgr->last_outcome().empty(); }));
    EXPECT_EQ(mgr->last_outcome(), "Connected");
    {
        std::lock_guard l(r.m);
        ASSERT_EQ(r.calls.size(), 2u);
        // The password goes to nmcli's standard input, never into its argument vector.
        EXPECT_EQ(r.calls[1], (std::vector<std::string>{"nmcli", "--ask", "device", "wifi", "connect", "Lab:5G"}));
        ASSERT_EQ(r.inputs.size(), 2u);
        EXPECT_EQ(r.inputs[1], "a,b\"c\\d\n");
    }

    r.scan_output = "\n";
    QTest::mouseClick(mgr->refresh_button, Qt::LeftButton);
    ASSERT_TRUE(spin_until([&] { return mgr->list->count() == 1; }));
    EXPECT_EQ(mgr->list->item(0)->text(), "(no networks)");
    const auto before = r.calls.size();
    QTest::mouseClick(mgr->connect_button, Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(r.calls.size(), before);

    win->close();
    EXPECT_FALSE(win->isVisible());
    QTest::mouseClick(wifi_button, Qt::LeftButton);
    EXPECT_EQ(r.s().wifi_window(), win);  // created once
    EXPECT_TRUE(win->isVisible());
}

}  // namespace
}  // namespace station::test
