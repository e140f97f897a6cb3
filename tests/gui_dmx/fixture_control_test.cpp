// The "Fixture Control" frame: profile, mode, address and channel editor, connecting to the
// simulated interface; the calibration browser; the frame's place in the main window.
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "dmx/ruchoma_glowa.h"
#include "gui/app/app.h"
#include "gui/dmx/calibration_browser.h"
#include "gui/dmx/fixture_control.h"
#include "shell_fixture.h"
#include "sim/dmx_sim.h"
#include "support/temp_dir.h"

namespace station::test {
namespace {

const QString demo = QStringLiteral(STATION_TEST_DATA "/dmx/Station@Demo_Head.gdtf");

QStringList lines(const gui::fixture_control& f) { return f.messages->toPlainText().split('\n'); }

struct panel_rig {
    temp_dir dir{"guidmx"};
    sim::dmx_sim sim;
    ruchoma_glowa g{[this] {
        glowa_options o;
        o.db_file = dir / "calibrated_fixtures.json";
        o.list_ports = [this] { return std::vector<port_info>{{"mem", 1027, sim.pid(), "", "dmx"}}; };
        o.open_port = [this](const std::string&, int) { return sim.open_memory_link(); };
        return o;
    }()};
    QWidget host;
    QWidget editor_host;
    gui::fixture_control f{g, &host, &editor_host, [] { return demo; }};
    panel_rig() { new QVBoxLayout(&editor_host); }
    ~panel_rig() { g.stop_contionus_send_frame(); }
};

TEST(fixture_control, loading_a_profile_and_choosing_a_mode_builds_the_editor) {
    panel_rig r;
    auto& f = r.f;
    EXPECT_EQ(lines(f).front(), QStringLiteral("Information:"));
    QTest::mouseClick(f.load_button, Qt::LeftButton);
    EXPECT_EQ(f.name_label->text(), QStringLiteral("Station Demo Head"));
    EXPECT_EQ(f.mode_list->currentText(), QStringLiteral("--choose--"));
    EXPECT_EQ(f.mode_list->count(), 3);
    EXPECT_TRUE(f.dmx_start_entry->isEnabled());
    EXPECT_EQ(lines(f).mid(1), (QStringList{QStringLiteral("Properly read GDTF file!"),
                                            QStringLiteral("Moving Head: Station Demo Head"),
                                            QStringLiteral("Choose MODE and set DMX Channel! ")}));
    EXPECT_FALSE(f.connect_button->isEnabled());
    f.mode_list->setCurrentIndex(1);
    f.change_mode(f.mode_list->currentText());
    EXPECT_TRUE(f.connect_button->isEnabled());
    ASSERT_NE(f.editor, nullptr);
    ASSERT_EQ(f.entries.size(), 7);
    // m = 7 div 3 + 1 = 3 rows per column.
    auto* grid = qobject_cast<QGridLayout*>(f.editor->widget()->layout());
    ASSERT_NE(grid, nullptr);
    int row = 0, col = 0, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(f.entries[4]), &row, &col, &rs, &cs);
    EXPECT_EQ(row, 4 % 3 + 1);
    EXPECT_EQ(col, 2 * (4 / 3) + 1);
    grid->getItemPosition(grid->indexOf(f.slider), &row, &col, &rs, &cs);
    EXPECT_EQ(rs, 3);
    EXPECT_EQ(f.slider->maximum(), 255);
    EXPECT_EQ(f.entries[0]->text(), QStringLiteral("128"));
    EXPECT_EQ(f.info_channels->text(), QStringLiteral("ᐅ Number of channels: 7"));
    EXPECT_EQ(f.info_pan->text(), QStringLiteral("ᐅ Pan range: 540"));
    EXPECT_EQ(f.info_tilt->text(), QStringLiteral("ᐅ Tilt range: 270"));
    EXPECT_EQ(f.info_preferred->text(), QStringLiteral("ᐅ Preffered Pan: 80 - 85"));
    // "--choose--" changes nothing.
    r.g.set_slot(5, 9);
    f.mode_list->setCurrentIndex(0);
    f.change_mode(f.mode_list->currentText());
    EXPECT_EQ(r.g.slot(5), 9);
}

TEST(fixture_control, address_entries_and_slider) {
    panel_rig r;
    auto& f = r.f;
    f.load_file(demo);
    f.mode_list->setCurrentIndex(1);
    f.change_mode(f.mode_list->currentText());
    f.dmx_start_entry->setText(QStringLiteral("501"));
    f.change_dmx_channel();
    EXPECT_EQ(f.dmx_start_entry->text(), QStringLiteral("1"));
    EXPECT_EQ(lines(f).back(), QStringLiteral("Incorrect DMX Channel! Set 1-500."));
    // A key release applies the address at once and rebuilds the slots from the defaults.
    r.g.set_slot(5, 77);
    f.dmx_start_entry->setText(QStringLiteral("4"));
    QTest::keyRelease(f.dmx_start_entry, Qt::Key_4);
    EXPECT_EQ(r.g.dmx_start, 4);
    EXPECT_EQ(r.g.slot(4), 128);
    EXPECT_EQ(r.g.slot(5), 0);
    // Good entries are written, a bad one is reset to its slot.
    f.entries[4]->setText(QStringLiteral("200"));
    f.entries[5]->setText(QStringLiteral("x"));
    f.set_dmx_channels();
    EXPECT_EQ(r.g.slot(4 + 4), 200);
    EXPECT_EQ(f.entries[5]->text(), QStringLiteral("255"));
    EXPECT_EQ(lines(f).back(), QStringLiteral("New FRAME was sent."));
    // No entry active: the slider writes nothing; focus makes one active.
    f.slider->setValue(10);
    EXPECT_EQ(r.g.slot(4), 128);
    f.on_focus_in_dmx(0);
    EXPECT_EQ(f.active_entry, 0);
    EXPECT_TRUE(f.entries[0]->styleSheet().contains(QStringLiteral("yellow")));
    EXPECT_EQ(f.slider->value(), 128);
    f.slider->setValue(33);
    EXPECT_EQ(r.g.slot(4), 33);
    EXPECT_EQ(f.entries[0]->text(), QStringLiteral("33"));
    // A move by a sequence shows in the entries.
    ASSERT_TRUE(r.g.set_pan(0x1234));
    f.aktualizacja_dmx_entries();
    EXPECT_EQ(f.entries[1]->text(), QStringLiteral("52"));
}

TEST(fixture_control, connect_poll_and_disconnect) {
    panel_rig r;
    auto& f = r.f;
    f.load_file(demo);
    f.mode_list->setCurrentIndex(1);
    f.change_mode(f.mode_list->currentText());
    f.connect_glowa();
    EXPECT_EQ(lines(f).back(), QStringLiteral("Properly connected with moving head!"));
    EXPECT_EQ(f.connect_button->text(), QStringLiteral("Connected"));
    EXPECT_TRUE(f.connect_button->styleSheet().contains(QStringLiteral("darkgreen")));
    EXPECT_TRUE(f.poll->isActive());
    EXPECT_EQ(f.poll->interval(), 1000);
    f.change_speed_dmx(QStringLiteral("9600"));
    EXPECT_EQ(r.g.speed, 250000);
    r.sim.unplug();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.g.czy_connected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    f.check_connect_glowa();
    EXPECT_EQ(f.connect_button->text(), QStringLiteral("Disconnected"));
    EXPECT_TRUE(f.connect_button->styleSheet().contains(QStringLiteral("darkred")));
    // Pressed while the sender retries: the disconnect branch, no second sender.
    f.connect_glowa();
    EXPECT_FALSE(r.g.sender_running());
    EXPECT_EQ(lines(f).back(), QStringLiteral("Properly disconnected with moving head!"));
    EXPECT_EQ(f.connect_button->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(f.poll->isActive());
    f.change_speed_dmx(QStringLiteral("9600"));
    EXPECT_EQ(r.g.speed, 9600);
    f.change_speed_dmx(QStringLiteral("--choose--"));
    EXPECT_EQ(r.g.speed, 9600);
}

// The frame against the simulator's pseudo-terminal through the station's serial transport, in
// real time: the button follows the interface through unplug, a new path, a stall and the
// disconnect press.
struct pty_panel_rig {
    temp_dir dir{"guidmxpty"};
    sim::dmx_sim sim;
    std::mutex m;
    std::string path = sim.start_pty();
    ruchoma_glowa g{[this] {
        sim.on_pty_change([this](const std::string& p) {
            std::lock_guard l(m);
            path = p;
        });
        glowa_options o;
        o.db_file = dir / "calibrated_fixtures.json";
        o.list_ports = [this] {
            std::lock_guard l(m);
            std::vector<port_info> ports;
            if (!path.empty()) ports.push_back({path, 1027, sim.pid(), "", "dmx"});
            return ports;
        };
        return o;
    }()};
    QWidget host;
    QWidget editor_host;
    gui::fixture_control f{g, &host, &editor_host, [] { return demo; }};
    pty_panel_rig() { new QVBoxLayout(&editor_host); }
    ~pty_panel_rig() { g.stop_contionus_send_frame(); }

    // Lets the window's poll run until the button reads `text`.
    bool button_reads(const QString& text, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (f.connect_button->text() != text) {
            if (std::chrono::steady_clock::now() > end) return false;
            QTest::qWait(5);
        }
        return true;
    }
    std::uint64_t frames() { return sim.receiver().counts().frames; }
};

TEST(fixture_control, follows_the_interface_on_the_pseudo_terminal) {
    pty_panel_rig r;
    auto& f = r.f;
    f.load_file(demo);
    f.mode_list->setCurrentIndex(1);
    f.change_mode(f.mode_list->currentText());
    f.connect_glowa();
    EXPECT_EQ(lines(f).back(), QStringLiteral("Properly connected with moving head!"));
    EXPECT_EQ(f.connect_button->text(), QStringLiteral("Connected"));
    const auto frames_grow = [&r](std::uint64_t by) {
        const auto from = r.frames();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (r.frames() < from + by && std::chrono::steady_clock::now() < end) QTest::qWait(5);
        return r.frames() >= from + by;
    };
    ASSERT_TRUE(frames_grow(2));

    r.sim.unplug();
    ASSERT_TRUE(r.button_reads(QStringLiteral("Disconnected")));
    r.sim.plug();  // a new path, found by the sender's retry
    ASSERT_TRUE(r.button_reads(QStringLiteral("Connected")));
    ASSERT_TRUE(frames_grow(2));

    // A stalled interface: "Disconnected", and it stays so while the stall lasts.
    r.sim.stall(true);
    ASSERT_TRUE(r.button_reads(QStringLiteral("Disconnected"), 60000));
    for (int i = 0; i < 300; ++i) {
        QTest::qWait(10);
        ASSERT_EQ(f.connect_button->text(), QStringLiteral("Disconnected")) << i;
    }
    r.sim.stall(false);
    ASSERT_TRUE(r.button_reads(QStringLiteral("Connected"), 60000));
    ASSERT_TRUE(frames_grow(1));

    // The press while connected: the sender is joined, at most one more frame goes out.
    const auto at_press = r.frames();
    f.connect_glowa();
    EXPECT_FALSE(r.g.sender_running());
    EXPECT_FALSE(r.g.czy_connected);
    EXPECT_EQ(lines(f).back(), QStringLiteral("Properly disconnected with moving head!"));
    EXPECT_EQ(f.connect_button->text(), QStringLiteral("Connect"));
    QTest::qWait(200);
    EXPECT_LE(r.frames(), at_press + 1);
}

TEST(calibration_browser, table_select_delete_and_close) {
    temp_dir dir("guicaldb");
    CalibrationDB db(dir / "db.json");
    db.add_record("a.gdtf", "Head A", std::string("2025-03-07 14:05:09"), 540.5, 230, 1);
    db.add_record("b.gdtf", "Head B", std::string("2025-03-08 10:00:00"), 300, 200, 2);
    db.get_all()[1]["pan_range"] = nlohmann::ordered_json::array({10, 20});
    std::vector<CalibrationDB::record> picked;
    QWidget parent;
    gui::CalibrationBrowser b(&parent, db, [&](const CalibrationDB::record& r) { picked.push_back(r); });
    EXPECT_EQ(b.windowTitle(), QStringLiteral("Head Calibration Base"));
    EXPECT_EQ(b.size(), QSize(900, 530));
    auto* t = b.table();
    EXPECT_EQ(t->headerItem()->text(5), QStringLiteral("Step t [s]"));
    EXPECT_EQ(t->columnWidth(0), 150);
    EXPECT_EQ(t->columnWidth(5), 80);
    ASSERT_EQ(t->topLevelItemCount(), 2);
    EXPECT_EQ(t->topLevelItem(0)->text(3), QStringLiteral("540.5"));
    EXPECT_EQ(t->topLevelItem(1)->text(3), QString::fromUtf8("10–20"));
    EXPECT_EQ(t->topLevelItem(0)->textAlignment(0) & Qt::AlignHorizontal_Mask, int(Qt::AlignLeft));
    EXPECT_EQ(t->topLevelItem(0)->textAlignment(2) & Qt::AlignHorizontal_Mask, int(Qt::AlignHCenter));
    // Without a selection nothing happens.
    b.show();
    QTest::mouseClick(b.select_button(), Qt::LeftButton);
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(b.isVisible());
    t->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(b.select_button(), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0]["fixture_name"], "Head A");
    EXPECT_FALSE(b.isVisible());
    b.show();
    b._load_data();
    t->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(b.delete_button(), Qt::LeftButton);
    ASSERT_EQ(t->topLevelItemCount(), 1);
    EXPECT_EQ(db.get_all().size(), 1u);
    EXPECT_EQ(t->topLevelItem(0)->text(1), QStringLiteral("Head B"));
    b.close();  // by the frame: hidden, not destroyed
    EXPECT_FALSE(b.isVisible());
}

TEST(fixture_control, a_record_with_text_ranges_is_refused) {
    panel_rig r;
    CalibrationDB::record bad;
    bad["pan_range"] = "wide";
    bad["tilt_range"] = 200.0;
    bad["step_t"] = 1.0;
    r.f.on_calibration_selected(bad);
    EXPECT_EQ(r.f.calibrated_PAN, 0);
    EXPECT_TRUE(lines(r.f).back().contains(QStringLiteral("pan_range")));
    CalibrationDB::record good = bad;
    good["pan_range"] = 545.0;
    r.f.on_calibration_selected(good);
    EXPECT_EQ(r.f.calibrated_PAN, 545.0);
    EXPECT_EQ(r.f.calibrated_TILT, 200.0);
    EXPECT_EQ(r.f.step_t_cal, 1.0);
}

class fixture_plug_in : public shell_test {};

TEST_F(fixture_plug_in, the_moving_head_page_holds_the_fixture_control) {
    make_installation(demo_add_file);
    auto app = start_app();
    ASSERT_NE(app->glowa, nullptr);
    QWidget* page = app->custom_sub_panel(QStringLiteral("Moving Head LID Measurements"));
    ASSERT_NE(page, nullptr);
    auto* f = page->findChild<gui::fixture_control*>();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(page->layout()->indexOf(f), 0);
    EXPECT_EQ(app->glowa->db.path(), paths.FILES_DIR / "calibrated_fixtures.json");
    EXPECT_TRUE(std::filesystem::exists(paths.FILES_DIR / "calibrated_fixtures.json"));
}

}  // namespace
}  // namespace station::test
