// The shared dialogs, the on-screen keyboards, the splash, safe_gui_call and the spectrum strip.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "gui/app/safe_gui_call.h"
#include "gui/app/splash.h"
#include "gui/app/spectrum_strip.h"
#include "gui/dialogs/keyboards.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/dialogs/progress_window.h"
#include "gui/dialogs/title_bar.h"
#include "support/temp_dir.h"

namespace station::test {
namespace {

using namespace station::gui;

void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
}

void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

TEST(keyboards, NumericKeysInsertAtTheCursorAndXRestores) {
    QWidget owner;
    QLineEdit entry(&owner);
    owner.show();
    OnScreenKeyboardNumber kb(&owner, &owner, &entry);
    EXPECT_FALSE(kb.isVisible());

    entry.setText("20");
    kb.set_target(&entry);
    entry.setCursorPosition(0);
    kb.open();
    EXPECT_TRUE(kb.isVisible());
    for (const char* k : {"1", ".", "5"}) click(kb.key_button(k));
    EXPECT_EQ(entry.text(), "1.520");
    EXPECT_EQ(entry.cursorPosition(), 3);

    // The title bar's X restores the value the keyboard was opened with and hides it.
    auto* bar = kb.findChild<title_bar*>();
    ASSERT_NE(bar, nullptr);
    click(bar->close_button());
    EXPECT_EQ(entry.text(), "20");
    EXPECT_FALSE(kb.isVisible());

    // The bottom X empties; the keys cover the whole layout.
    kb.open();
    click(kb.key_button("clear"));
    EXPECT_EQ(entry.text(), "");
    for (const char* k : {"7", "8", "9", "0", "-", "4", "6", "2", "3"}) click(kb.key_button(k));
    EXPECT_EQ(entry.text(), "7890-4623");
    EXPECT_EQ(kb.key_button("5")->size(), QSize(70, 37));
    EXPECT_EQ(kb.key_button("set")->text(), "Set value");
    EXPECT_EQ(kb.key_button("set")->width(), 150);
}

TEST(keyboards, SetValueGoesThroughTheEntrysOwnReturnHandler) {
    QWidget owner;
    QLineEdit entry(&owner);
    owner.show();
    OnScreenKeyboardNumber kb(&owner, &owner, &entry);
    QString applied = "100";
    // The owner's handler: accepts whole numbers, otherwise restores the applied value.
    QObject::connect(&entry, &QLineEdit::returnPressed, &entry, [&] {
        bool ok = false;
        entry.text().toInt(&ok);
        if (ok)
            applied = entry.text();
        else
            entry.setText(applied);
    });
    entry.setText(applied);
    kb.set_target(&entry);
    kb.open();
    entry.setCursorPosition(3);
    click(kb.key_button("5"));
    click(kb.key_button("set"));
    EXPECT_EQ(applied, "1005");
    EXPECT_EQ(kb.last_value, "1005");
    click(kb.key_button("."));
    click(kb.key_button("set"));
    EXPECT_EQ(entry.text(), "1005");
    EXPECT_EQ(kb.last_value, "1005");
}

TEST(keyboards, TextKeyboardTypesInTheCaseShownAndEditsAtTheCursor) {
    QWidget owner;
    QLineEdit entry(&owner);
    entry.setText("left over");
    owner.show();
    OnScreenKeyboard kb(&owner, &entry);
    EXPECT_EQ(entry.text(), "") << "the target is cleared when the keyboard is created";
    EXPECT_TRUE(kb.upper_case());
    kb.open();
    for (const char* k : {"T", "A", "R"}) click(kb.key_button(k));
    EXPECT_EQ(entry.text(), "TAR");
    click(kb.key_button("case"));
    EXPECT_FALSE(kb.upper_case());
    EXPECT_EQ(kb.key_button("Q")->text(), "q");
    for (const char* k : {"V", "I", "K", "@", "1"}) click(kb.key_button(k));
    EXPECT_EQ(entry.text(), "TARvik@1");

    // "Backpace" removes the character before the cursor; at position 0 nothing changes.
    entry.setCursorPosition(3);
    click(kb.key_button("backspace"));
    EXPECT_EQ(entry.text(), "TAvik@1");
    EXPECT_EQ(entry.cursorPosition(), 2);
    entry.setCursorPosition(0);
    click(kb.key_button("backspace"));
    EXPECT_EQ(entry.text(), "TAvik@1");
    EXPECT_EQ(entry.cursorPosition(), 0);

    EXPECT_EQ(kb.key_button("backspace")->text(), "Backpace");
    EXPECT_EQ(kb.key_button("backspace")->width(), 100);
    EXPECT_EQ(kb.key_button("M")->width(), 50);
    click(kb.key_button("clear"));
    EXPECT_EQ(entry.text(), "");
    click(kb.key_button("Z"));
    auto* bar = kb.findChild<title_bar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->label()->text(), "    Screen Keyboard");
    click(bar->close_button());
    EXPECT_FALSE(kb.isVisible());
    EXPECT_EQ(entry.text(), "z") << "closing keeps the typed text";
}

TEST(dialogs, ProgressDialogClampsAndIgnoresProgressWhileIndeterminate) {
    QWidget master;
    master.resize(800, 600);
    master.show();
    QPointer<ProgressDialog> d = new ProgressDialog(&master);
    d->show();
    EXPECT_EQ(d->windowTitle(), "Przetwarzanie...");
    EXPECT_EQ(d->text(), "Startuję…");
    EXPECT_EQ(d->size(), QSize(420, 170));
    EXPECT_TRUE(d->isModal());

    const std::pair<double, double> values[] = {{0.25, 0.25}, {1.7, 1.0}, {-0.5, 0.0}, {NAN, 0.0}, {0.5, 0.5}};
    for (auto [in, shown] : values) {
        d->set_progress(in);
        EXPECT_DOUBLE_EQ(d->progress(), shown) << in;
    }
    auto* bar = d->findChild<QProgressBar*>();
    EXPECT_EQ(bar->value(), 500);
    d->set_indeterminate(true);
    d->set_progress(0.8);
    EXPECT_EQ(bar->maximum(), 0) << "moving bar";
    d->set_indeterminate(false);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), ProgressDialog::bar_steps);

    d->set_text("Step 1/3");
    EXPECT_EQ(d->text(), "Step 1/3");
    // Closing the window is a request only.
    auto token = d->cancel_token();
    EXPECT_FALSE(d->cancelled());
    d->QWidget::close();
    EXPECT_TRUE(d->cancelled());
    EXPECT_TRUE(token->load());
    EXPECT_TRUE(d->isVisible());
    d->close();
    flush_deletes();
    EXPECT_TRUE(d.isNull());
    EXPECT_TRUE(token->load());

    QPointer<ProgressDialog> busy = new ProgressDialog(&master, "Loading", true);
    EXPECT_TRUE(busy->indeterminate());
    busy->set_progress(0.4);
    EXPECT_DOUBLE_EQ(busy->progress(), 0.0);
    busy->close();
}

TEST(dialogs, ProgressWindowStopRequestAndClose) {
    QPointer<progress_window> w = new progress_window("Measuring", "yellow", "Point 3/10", "green", true);
    w->show();
    EXPECT_EQ(w->size(), QSize(400, 250));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w->bar()->label()->text(), "  Info");
    EXPECT_EQ(w->bar()->height(), 35);
    ASSERT_NE(w->bar()->close_button(), nullptr);
    EXPECT_EQ(w->bar()->close_button()->size(), QSize(50, 26));
    w->update_info("Done", "10/10");
    EXPECT_EQ(w->info1(), "Done");
    EXPECT_EQ(w->info2(), "10/10");

    click(w->bar()->close_button());
    EXPECT_TRUE(w->czy_stop);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->czy_wybrano);
    w->close_x();
    EXPECT_TRUE(w->czy_wybrano);
    flush_deletes();
    EXPECT_TRUE(w.isNull());

    progress_window plain("Info only");
    EXPECT_EQ(plain.bar()->close_button(), nullptr);
}

TEST(dialogs, SplashShowsProgressAndText) {
    splash_screen s;
    s.show();
    EXPECT_EQ(s.status_text(), "Please Wait...");
    EXPECT_TRUE(s.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(s.width(), s.height());
    const int quarter = std::max(240, s.screen()->geometry().width() / 4);
    EXPECT_EQ(s.width(), quarter);
    s.set_progress(0.3, QStringLiteral("GUI Generating..."));
    EXPECT_DOUBLE_EQ(s.progress(), 0.3);
    EXPECT_EQ(s.status_text(), "GUI Generating...");
    s.set_progress(0.6);
    EXPECT_EQ(s.status_text(), "GUI Generating...");
    EXPECT_EQ(s.findChild<QProgressBar*>()->width(), 300);
}

TEST(dialogs, SafeGuiCallRunsOnTheWindowThreadAndIsDroppedForAGoneTarget) {
    auto* target = new QObject;
    std::thread::id ran_on;
    int value = 0;
    std::thread worker([&] { safe_gui_call(target, [&](int v) { ran_on = std::this_thread::get_id(), value = v; }, 42); });
    worker.join();
    EXPECT_EQ(value, 0) << "runs only when the window thread is idle";
    QCoreApplication::processEvents();
    EXPECT_EQ(value, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());

    std::thread late([&] { safe_gui_call(target, [&] { value = -1; }); });
    late.join();
    delete target;
    QCoreApplication::processEvents();
    EXPECT_EQ(value, 42);
}

TEST(startup, SpectrumStripHasTheColourOfEachWavelength) {
    temp_dir dir("station_strip");
    ASSERT_TRUE(write_spectrum_strip(dir.path()).ok());
    QImage img(QString::fromStdString((dir.path() / "new_bg.png").string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(401, 200));
    // Column i is 380 + i nm, the same over the whole height. Expected bytes by hand from the
    // wavelength-to-colour rule: 380 nm (0.3, 0, 0.3)^0.99, 500 nm (0, 1, 0.5^0.99), 600 nm
    // (1, (45/65)^0.99, 0), 700 nm (1 - 55/135)^0.99 red at full factor, 780 nm (0.3 * 0.0)^0.99.
    struct px {
        int column, r, g, b;
    };
    const px expected[] = {{0, 77, 0, 77}, {120, 0, 255, 128}, {220, 255, 177, 0}, {320, 152, 0, 0}, {400, 0, 0, 0}};
    for (const auto& e : expected) {
        for (int y : {0, 199}) {
            const QColor c = img.pixelColor(e.column, y);
            EXPECT_NEAR(c.red(), e.r, 1) << e.column;
            EXPECT_NEAR(c.green(), e.g, 1) << e.column;
            EXPECT_NEAR(c.blue(), e.b, 1) << e.column;
        }
    }
}

}  // namespace
}  // namespace station::test
