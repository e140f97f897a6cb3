// The goniometer window against the simulated controller on its pseudo-terminal: real button
// presses, the simulator's command log as the oracle, a manual clock for the 15 s entry rule.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "gui/gonio/app_goniometr.h"
#include "gui/gonio/gonio_keyboard.h"
#include "sim/goniometer_sim.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace station::test {
namespace {

using namespace station::gui;

// Runs the event loop until `pred` holds or `seconds` passed.
bool spin(const std::function<bool()>& pred, double seconds) {
    // The predicate is tested before any events are handled, so a condition that already holds
    // returns at once. Each pass that finds it false handles pending events for up to 5 ms, then
    // waits 2 ms more with the loop still turning.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        if (pred()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    // One last look after the deadline, so a condition met during the final wait still counts.
    return pred();
}

// The predicate never holds, so spin runs to its deadline. A plain sleep would leave this thread's
// events and timers unserved for that time.
void spin_for(double seconds) {
    spin([] { return false; }, seconds);
}

// A window and the simulator it talks to, built afresh for each test. dir and sim are declared
// before w, so both exist when the constructor builds the window from them and both outlive it.
struct window_rig {
    // A null clock is handed on as it is; the entry test at the end is the only one to pass its
    // own.
    explicit window_rig(std::shared_ptr<station::clock> clock = nullptr) {
        sim.start_pty();
        app_goniometr_options o;
        o.full_screen = false;
        o.clock = std::move(clock);
        // The path is read anew at each call, and an empty path gives an empty port list. The
        // callback captures this, so it must not be called once the rig is gone.
        o.driver.list_ports = [this] {
            std::vector<port_info> v;
            const auto p = sim.pty_path();
            if (!p.empty()) v.push_back({p, 0x10C4, 0xEA60, "0001", "goniometer"});
            return v;
        };
        w = std::make_unique<App_goniometr>(dir.path(), o);
        w->show();
    }
    // The window has to go before the simulator stops. Without the explicit reset it would still
    // be alive during stop(), because members are destroyed only after this body has run.
    ~window_rig() {
        w.reset();
        sim.stop();
    }
    QString status() const { return w->log_label->text(); }
    long count(const char* cmd) const { return sim.device().count_commands(cmd); }
    QPushButton* button(const char* name) const { return w->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Judged by the button's text, so tests wait for what the user sees and not for the driver's
    // own state.
    bool connected() const { return w->connect_button->text() == QStringLiteral("Connected"); }
    // Waits until the driver has seen the simulator's present positions.
    bool settle() {
        // The axes must be at rest, readings 1 and 3 must equal the simulator's positions rounded
        // to hundredths, and each reading must equal its _last twin. The comparison is exact: a
        // position of 12.346 is awaited as 12.35, and without the rounding it would never match.
        // Axis 2 is checked for rest only.
        return spin(
            [&] {
                const auto s = sim.device().snapshot();
                return !s.axes[0].moving && !s.axes[1].moving && !s.axes[2].moving &&
                       w->goniometr->position_1_wzg_kran == std::round(s.axes[0].position * 100) / 100 &&
                       w->goniometr->position_3_wzg_kran == std::round(s.axes[2].position * 100) / 100 &&
                       w->goniometr->position_1_wzg_kran == w->goniometr->position_1_wzg_kran_last &&
                       w->goniometr->position_3_wzg_kran == w->goniometr->position_3_wzg_kran_last;
            },
            20);
    }
    temp_dir dir;
    // Mutable lets the const helper count() reach the device through a non-const simulator.
    mutable sim::goniometer_sim sim;
    std::unique_ptr<App_goniometr> w;
};

TEST(gonio_window, texts_and_defaults) {
    window_rig r;
    // The comparison is exact, so the trailing blank counts, as do the blanks around the texts
    // below.
    EXPECT_EQ(r.w->windowTitle(), "Control Goniometer ");
    EXPECT_EQ(r.w->size(), QSize(1024, 600));
    EXPECT_EQ(r.w->speed_1_move, 10);
    EXPECT_EQ(r.w->speed_2_move, 50);
    EXPECT_EQ(r.w->speed_3_move, 50);
    EXPECT_EQ(r.w->step_ruch, 1.0);
    EXPECT_EQ(r.w->speed_LID_custom, 0.25);
    EXPECT_EQ(r.w->speed_LID_scen_12, 0.5);
    EXPECT_EQ(r.w->licznik_zapytan_o_limit, 50);
    EXPECT_EQ(r.status(), "   LOG info: ");
    for (const char* t : {"Control", "Settings", "Service", "STOP", "Unlock", "Set New Custom 0", "Go to Custom 0",
                          "C Axis Calibration", "γ Axis Calibration", "Z Axis Calibration", "Copy Logs", " ➕ ",
                          " ➕➕ ", " – ", " –– "}) {
        bool found = false;
        // Searches the whole widget tree by text, so a button on a tab that is not shown counts
        // too. fromUtf8 is needed for γ, the plus signs and the dashes.
        for (auto* b : r.w->findChildren<QPushButton*>()) found = found || b->text() == QString::fromUtf8(t);
        EXPECT_TRUE(found) << t;
    }
    for (const char* t : {"C [°] :", "γ [°] :", "Z [mm] :", "  Custom Control", "  Global Positions", "Speed Control",
                          " C motor [°/s]", " γ motor [°/s]", " Z motor [mm/s]"}) {
        bool found = false;
        for (auto* l : r.w->findChildren<QLabel*>()) found = found || l->text() == QString::fromUtf8(t);
        EXPECT_TRUE(found) << t;
    }
    EXPECT_EQ(r.w->logs_path.filename().string().substr(0, 4), "log_");
    EXPECT_EQ(r.w->logs_path.parent_path().filename(), "LOGS");
}

TEST(gonio_window, renders_at_its_real_size_with_live_values) {
    window_rig r;
    // place() counts axes from 1 and the snapshot from 0, so place(3) sets axes[2]. The window's
    // rows differ again: row 0 is C, axis 3, and row 1 is γ, axis 1. Hence 12.5 is expected in row
    // 1 and -45 in row 0.
    r.sim.device().place(1, 12.5);
    r.sim.device().place(3, -45);
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    ASSERT_TRUE(r.settle());
    // settle() watches the driver's fields, so the entries get a little longer to take the values
    // over.
    spin_for(0.3);
    EXPECT_EQ(r.w->custom_variables[1]->text(), "12.5");
    EXPECT_EQ(r.w->global_variables[0]->text(), "-45");
    for (int tab : {0, 1}) {
        r.w->show_tab(tab);
        // grab() renders the widget itself and gives its size in device pixels, so 1024 by 600
        // holds at a device pixel ratio of 1.
        const QImage img = r.w->grab().toImage();
        EXPECT_EQ(img.size(), QSize(1024, 600));
        // A look for people: GONIO_WINDOW_PNG=/tmp/gonio saves <prefix>_<tab>.png.
        if (const char* out = std::getenv("GONIO_WINDOW_PNG")) img.save(QString("%1_%2.png").arg(out).arg(tab));
    }
}

TEST(gonio_window, polls_ten_queries_a_cycle_with_run_times_every_21st) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0)) << "Connected within 3 s";
    spin_for(0.5);
    // Clearing may fall in the middle of a cycle, so the log can begin with the tail of one.
    r.sim.device().clear_command_log();
    spin_for(10.0);
    const auto log = r.sim.device().command_log();
    const long p10 = std::count_if(log.begin(), log.end(), [](const auto& c) { return c.text == "P10"; });
    // One P10 per 100 ms cycle makes 100 in 10 s; the tolerance of 5 covers late timers and the
    // cut at either end.
    EXPECT_NEAR(p10, 100, 5);
    EXPECT_EQ(r.sim.device().snapshot().unknown_commands, 0);

    // Cut the log into cycles at each "P10" and compare each with the schedule.
    std::vector<std::vector<std::string>> cycles;
    for (const auto& c : log) {
        if (c.text == "P10") cycles.emplace_back();
        // Commands ahead of the first P10 have no cycle to join and are dropped.
        if (!cycles.empty()) cycles.back().push_back(c.text);
    }
    // At least 46 cycles leave 45 once the last is removed. With run times in one of 21, any 42 in
    // a row hold two such cycles, so the spacing check below has a pair to compare.
    ASSERT_GT(cycles.size(), 45u);
    cycles.pop_back();  // may be cut short
    const std::vector<std::string> plain = {"P10", "P20", "P30", "P1", "PE", "P2", "P3",
                                            "getSpeed1", "getSpeed2", "getSpeed3"};
    std::vector<std::string> with_times = plain;
    // The run-time queries belong between P30 and P1, which is index 3 of the plain schedule.
    with_times.insert(with_times.begin() + 3, {"runtime1", "runtime2", "runtime3"});
    std::vector<std::size_t> run_time_cycles;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        if (cycles[i] == with_times) run_time_cycles.push_back(i);
        else {
            EXPECT_EQ(cycles[i], plain) << "cycle " << i;
        }
    }
    ASSERT_GE(run_time_cycles.size(), 2u);
    // Run times in cycles 5, 26 and 47, for example, give gaps of 21 and 21. The position of the
    // first is left open because the log was cleared at an arbitrary moment.
    for (std::size_t k = 1; k < run_time_cycles.size(); ++k) EXPECT_EQ(run_time_cycles[k] - run_time_cycles[k - 1], 21u);
}

TEST(gonio_window, first_cycle_asks_for_the_run_times) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    // getSpeed3 closes a cycle, so its first appearance means that the first cycle is complete: 10
    // plain queries and 3 for the run times make the 13 required below. The log is not cleared
    // here, so index 3 is the place right after P10, P20 and P30.
    ASSERT_TRUE(spin([&] { return r.count("getSpeed3") >= 1; }, 3.0));
    const auto log = r.sim.device().command_log();
    ASSERT_GE(log.size(), 13u);
    EXPECT_EQ(log[3].text, "runtime1");
    // The bars show what the driver holds when the next run-time queries go out (21 cycles on).
    EXPECT_TRUE(spin([&] { return r.w->run_time_labels[1]->text() == QString::fromUtf8("γ [h]: 1234"); }, 5.0));
}

TEST(gonio_window, unplug_and_replug) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    // Nothing is clicked in this test: the window has to notice the loss, and later the return,
    // while only the event loop runs.
    r.sim.unplug();
    EXPECT_TRUE(spin([&] { return r.w->connect_button->text() == "Not Connected"; }, 2.5));
    r.sim.plug();
    EXPECT_TRUE(spin([&] { return r.connected(); }, 3.5));
}

TEST(gonio_window, homing_gamma_c_and_an_abort) {
    // Each pass gets a new rig, so the command counts start from zero, and the outcome must be the
    // same with the fault off and on.
    for (bool text_after_codes : {false, true}) {
        window_rig r;
        r.sim.faults().update([&](sim::goniometer_faults& f) { f.text_after_codes = text_after_codes; });
        r.sim.device().place(1, 30);
        r.sim.device().place(3, 20);
        ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
        ASSERT_TRUE(r.settle());
        r.w->show_tab(1);
        QTest::mouseClick(r.button("homing_gamma"), Qt::LeftButton);
        // No event loop turn lies between the click and this check, so the click handler itself
        // has to set the status.
        EXPECT_EQ(r.status(), "Started y axis calibration...");
        // The C homing stays locked while the γ homing runs and is released with its end.
        EXPECT_FALSE(r.button("homing_c")->isEnabled());
        ASSERT_TRUE(spin([&] { return r.status() == "Finished y calibration."; }, 30)) << r.status().toStdString();
        EXPECT_TRUE(r.button("homing_c")->isEnabled());
        spin_for(0.3);
        EXPECT_EQ(r.count("Odblokuj"), 1);

        QTest::mouseClick(r.button("homing_c"), Qt::LeftButton);
        EXPECT_EQ(r.status(), "Started C axis calibration...");
        ASSERT_TRUE(spin([&] { return r.status() == "Finished C calibration."; }, 30)) << r.status().toStdString();
        EXPECT_EQ(r.count("L -4.1"), 1) << text_after_codes;
        EXPECT_EQ(r.sim.device().snapshot().axes[2].position, 0.0);
        // The count runs on from the γ homing: one Odblokuj from there and one from here make 2.
        EXPECT_TRUE(spin([&] { return r.count("Odblokuj") == 2; }, 1.0));
        EXPECT_FALSE(r.w->czy_na_krancowce);  // nothing left over for the next γ homing
    }

    window_rig r;
    r.sim.device().place(1, 40);
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    ASSERT_TRUE(r.settle());
    r.w->show_tab(1);
    QTest::mouseClick(r.button("homing_gamma"), Qt::LeftButton);
    // The homing gets half a second under way before the jog disturbs it.
    spin_for(0.5);
    r.w->show_tab(0);
    QTest::mouseClick(r.button("jog_0_plus"), Qt::LeftButton);  // a C jog during the γ homing
    EXPECT_TRUE(spin([&] { return r.status() == "Stopped y calibration!!! Try again."; }, 5)) << r.status().toStdString();
    // An abort has to take down both the window's flag and the driver's.
    EXPECT_FALSE(r.w->czy_rozpoczeto_kalibracje);
    EXPECT_FALSE(r.w->goniometr->czy_kalibracja);
}

TEST(gonio_window, safety_stops_every_cycle_until_release_and_unlock) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    spin_for(0.3);
    r.sim.device().set_safety_button(0, true);
    ASSERT_TRUE(spin([&] { return r.status() == "Safety!! Lets Unlock!!!"; }, 3.0));
    const long stops = r.count("STOP");
    spin_for(1.0);
    const long per_second = r.count("STOP") - stops;
    // One second holds about 10 cycles of two STOPs, so about 20; the limit of 16 leaves room for
    // two lost cycles.
    EXPECT_GE(per_second, 2 * 8);  // a pair every 100 ms cycle
    // An odd count would mean that a STOP went out without its partner.
    EXPECT_EQ(per_second % 2, 0);
    // The button is released first and the unlock clicked after it; neither step is tried alone
    // here.
    r.sim.device().set_safety_button(0, false);
    QTest::mouseClick(r.button("unlock_button"), Qt::LeftButton);
    EXPECT_EQ(r.status(), "Safety OK!");
    // The label changes with the click, while the driver's state may follow later.
    ASSERT_TRUE(spin([&] { return !r.w->goniometr->get_grzyb(); }, 3.0));
    // STOPs still on their way get time to arrive before the baseline is taken.
    spin_for(0.3);
    const long after = r.count("STOP");
    spin_for(1.0);
    EXPECT_EQ(r.count("STOP"), after);
}

TEST(gonio_window, holding_the_c_double_minus_jogs_every_30_ms) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    auto* b = r.button("jog_0_minusminus");
    ASSERT_NE(b, nullptr);
    QElapsedTimer held;
    // Started before the press and read after the release, so held_ms is never shorter than the
    // real hold and the upper limit below stays fair.
    held.start();
    QTest::mousePress(b, Qt::LeftButton);
    spin_for(1.0);
    QTest::mouseRelease(b, Qt::LeftButton);
    const double held_ms = static_cast<double>(held.elapsed());
    spin_for(0.5);  // the queue drains
    // One move on the press, then one every 30 ms at once (no 300 ms auto-repeat delay): 34 in a
    // second. A loaded machine fires timers late and never early, so the count may fall short
    // of the hold time's but never pass it; the button's auto-repeat (300 ms, then 30 ms) or a
    // 100 ms period would fall far below.
    const double expected = 1 + held_ms / 30.0;
    // For 1005 ms held, expected is 1 + 33.5 = 34.5, so counts from 28 to 36 pass.
    EXPECT_LE(r.count("L -1"), expected + 2) << held_ms << " ms held";
    EXPECT_GE(r.count("L -1"), 0.8 * expected) << held_ms << " ms held";
    const long n = r.count("L -1");
    spin_for(0.3);
    EXPECT_EQ(r.count("L -1"), n);  // the release ended the repetition
    // The speed goes out once for the whole hold and not with each move.
    EXPECT_EQ(r.count("speed3 50"), 1);

    // A click is a press and a release in one, so the repetition must not add a second move.
    QTest::mouseClick(r.button("jog_1_plus"), Qt::LeftButton);  // factor 0.1: one move
    spin_for(0.4);
    EXPECT_EQ(r.count("M 0.1"), 1);
}

TEST(gonio_window, custom_zero_ranges) {
    // One case: the two positions, whether confirming sends A, and the status expected when it
    // does not. The text is not looked at for rows that are sent.
    struct row {
        double gamma, c;
        bool sent;
        const char* text;
    };
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    // The rows sit on the edges. γ passes at 3.0 and fails at 3.1; C passes at -110 and fails at
    // 10.0, so its range includes the lower end and not the upper. In the third row both axes are
    // out, and the γ message is the one expected.
    for (const auto& t : std::initializer_list<row>{
             {3.0, 0, true, ""},
             {3.1, 0, false, "Not possible due to exceeding the adjustment range for the y-axis."},
             {-3.1, 50, false, "Not possible due to exceeding the adjustment range for the y-axis."},
             {0, 10.0, false, "Not possible due to exceeding the adjustment range for the C-axis."},
             {0, -110.0, true, ""},
         }) {
        r.sim.device().place(1, t.gamma);
        r.sim.device().place(3, t.c);
        ASSERT_TRUE(r.settle());
        spin_for(0.15);
        const bool c_warns = r.w->custom_variables[0]->property("warning").toBool();
        EXPECT_EQ(c_warns, !(t.c >= -110 && t.c < 10)) << t.c;
        EXPECT_EQ(r.w->custom_variables[1]->property("warning").toBool(), std::abs(t.gamma) > 3) << t.gamma;
        const long before = r.count("A");
        // Two neighbouring rows expect the same message, so the label is overwritten first;
        // otherwise the text of the row before could satisfy the check.
        r.w->update_status("-");
        QTest::mouseClick(r.button("set_custom_zero_button"), Qt::LeftButton);
        // Looked up right after the click, so the dialog has to open without blocking the caller.
        auto* dlg = r.w->findChild<QDialog*>("custom_zero_confirm");
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(r.w->ask_custom_zero(), dlg);  // one at a time
        QTest::mouseClick(dlg->findChild<QPushButton*>("yes_button"), Qt::LeftButton);
        spin_for(0.3);
        EXPECT_EQ(r.count("A") - before, t.sent ? 1 : 0) << t.gamma << " " << t.c;
        if (!t.sent) {
            EXPECT_EQ(r.status().toStdString(), t.text);
        }
    }
}

TEST(gonio_window, refused_entries_restore_and_send_nothing) {
    window_rig r;
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    ASSERT_TRUE(r.settle());
    auto* e = r.w->custom_variables[1];
    QTest::mouseClick(e, Qt::LeftButton);  // opens the keyboard with the entry's value
    EXPECT_TRUE(r.w->keyboard()->isVisible());
    EXPECT_EQ(r.w->keyboard()->last_value, "0");
    // Out of range on either side, empty, not a number, malformed, and too large for a double.
    // Each refusal has to bring back the 0 that the keyboard took when it opened.
    for (const char* bad : {"95", "", "abc", "1-2", "1e999", "-93.5"}) {
        e->setText(bad);
        QTest::mouseClick(r.w->keyboard()->key_button("set"), Qt::LeftButton);
        EXPECT_EQ(e->text(), "0") << bad;
    }
    e->setText("");
    // The keys build the text one character at a time, from the emptied entry to 12.5.
    for (const char* k : {"1", "2", ".", "5"}) QTest::mouseClick(r.w->keyboard()->key_button(k), Qt::LeftButton);
    QTest::mouseClick(r.w->keyboard()->key_button("set"), Qt::LeftButton);
    EXPECT_FALSE(r.w->keyboard()->isVisible());
    spin_for(0.4);
    const auto log = r.sim.device().command_log();
    long moves = 0;
    // rfind with position 0 matches only at the start of the text, and each match adds 1. A single
    // move in the whole log shows that the six refused entries sent none.
    for (const auto& c : log) moves += c.text.rfind("M ", 0) == 0;
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(r.count("M 12.5"), 1);

    // Speeds: refused outside 0.1 < v < 100; the γ slider released at 0.4 sends it.
    r.w->show_tab(1);
    auto* se = r.w->speed_entries[2];
    QTest::mouseClick(se, Qt::LeftButton);
    const QString kept = r.w->keyboard()->last_value;
    // The limit itself is refused, as the range is strict. This entry is confirmed with Return and
    // not with the keyboard's set key.
    se->setText("100");
    QTest::keyClick(se, Qt::Key_Return);
    EXPECT_EQ(se->text(), kept);
    auto* s = r.w->speed_sliders[1];
    // Imitates a drag: held, moved, released. Position 40 stands for 0.4, so the slider counts in
    // hundredths.
    s->setSliderDown(true);
    s->setSliderPosition(40);
    s->setSliderDown(false);
    spin_for(0.3);
    EXPECT_EQ(r.count("speed1 0.4"), 2);  // the move and the release
    EXPECT_EQ(r.w->speed_entries[1]->text(), "0.4");
}

TEST(gonio_window, a_focused_entry_touched_recently_is_not_overwritten) {
    // The test keeps its own share of the clock, so it can still advance it after the window has
    // taken it.
    auto clock = std::make_shared<manual_clock>();
    window_rig r(clock);
    ASSERT_TRUE(spin([&] { return r.connected(); }, 3.0));
    auto* e = r.w->global_variables[0];
    QTest::mouseClick(e, Qt::LeftButton);
    r.w->keyboard()->hide();
    // An entry can hold the focus only in an active window, and the check below depends on that
    // focus.
    r.w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(r.w.get()));
    e->setFocus();
    e->setText("7");
    // 10 s is inside the 15 s rule. The 0.4 s of real time that follow span about four polling
    // cycles, each a chance for the 7 to be overwritten.
    clock->advance(10);
    spin_for(0.4);
    ASSERT_TRUE(e->hasFocus());
    EXPECT_EQ(e->text(), "7");
    // 10 + 6 = 16 s since the entry was touched, past the rule, so the device's 0 may replace the
    // 7 although the entry still has the focus.
    clock->advance(6);
    EXPECT_TRUE(spin([&] { return e->text() == "0"; }, 2.0));
}

}  // namespace
}  // namespace station::test
