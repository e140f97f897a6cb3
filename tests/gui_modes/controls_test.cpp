// The controls around the measurements: the N selector, the range entries with the results
// header and the redraw they ask for, and the curves the live view hides when it starts.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "gui/colour/results_table.h"
#include "gui/dialogs/keyboards.h"
#include "gui/plots/spectrum_items.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/wavelength_table.h"
#include "modes_fixture.h"

namespace station::test {
namespace {

using outcome = spectral_measurement::outcome;

// Each step starts from the N the step before left, so a refused text is judged by whether both
// the stored N and the shown text fall back to that number.
TEST_F(modes_test, TheNSelectorTakesWholeNumbersAndOtherwiseShowsNMultiple) {
    auto* n = app->findChild<QComboBox*>("n_multiple_combo");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(modes->N_multiple, 2);
    struct step {
        const char* typed;
        int n;
    };
    // An accepted text changes n, a refused one repeats the last accepted number: "abc" after 37
    // has to give 37 again. Signs, zero and fractions are refused, while blanks around a number
    // are ignored, so " 150 " gives 150.
    const step steps[] = {{"5", 5},   {"--N---", 5}, {"37", 37},     {"abc", 37}, {"0", 37},
                          {"-4", 37}, {"2.5", 37},   {" 150 ", 150}, {"200", 200}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.typed);
        n->lineEdit()->setText(s.typed);
        QTest::keyClick(n->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(modes->N_multiple, s.n);
        EXPECT_EQ(n->currentText(), QString::number(s.n));
    }
    // Choosing an entry from the list.
    n->setCurrentIndex(n->findText("50"));
    // Qt sends textActivated only when the user picks an entry, not on setCurrentIndex, so the
    // test sends the signal itself.
    emit n->textActivated("50");
    EXPECT_EQ(modes->N_multiple, 50);
    // An editable QComboBox by default inserts typed text as a new entry on Return, so accepted
    // numbers would make the list grow if that were left on.
    EXPECT_EQ(n->count(), 9) << "typed numbers are not added to the entries";
}

// Refused values come first, while the range is still 380-780, so that one pair of expected limits
// fits all of them. Only then is the range narrowed and widened again.
TEST_F(modes_test, RangeEntriesRefuseOutOfRangeValuesAndRedrawTheMeasurementWithTheNewRange) {
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    // Kept as the shown text, so that the last check can ask for exactly the same number after the
    // range has been narrowed and restored.
    const std::string y_full = result_entry("Y");
    const auto enter = [&](QLineEdit* e, const char* text) {
        e->setText(text);
        QTest::keyClick(e, Qt::Key_Return);
    };

    // The entry is a pointer to member, so one table serves both entries and the loop can tell
    // from it which limit the entry must show again.
    struct step {
        QLineEdit* gui::App::*entry;
        const char* typed;
        int min_c, max_c;
    };
    // 300 and 781 lie outside 380-780. 780 as start and 380 as end are inside it but equal the
    // other limit, so start has to stay strictly below end. "4x0" is not a number.
    const step refused[] = {{&gui::App::start_wav_entry, "300", 380, 780},
                            {&gui::App::start_wav_entry, "780", 380, 780},
                            {&gui::App::end_wav_entry, "781", 380, 780},
                            {&gui::App::end_wav_entry, "380", 380, 780},
                            {&gui::App::start_wav_entry, "4x0", 380, 780}};
    for (const auto& s : refused) {
        SCOPED_TRACE(s.typed);
        enter((*app).*s.entry, s.typed);
        EXPECT_EQ(app->min_mavelenght_c, s.min_c);
        EXPECT_EQ(app->max_mavelenght_c, s.max_c);
        EXPECT_EQ(((*app).*s.entry)->text(),
                  QString::number(s.entry == &gui::App::start_wav_entry ? s.min_c : s.max_c));
        // A refused value must not ask for a redraw either, as the range has not changed.
        EXPECT_FALSE(app->czy_zmieniono_podglad);
    }
    EXPECT_TRUE(app->results_frame->styleSheet().isEmpty());

    // 500-600 nm: orange header, and the next tick redraws the current result over that range.
    enter(app->start_wav_entry, "500");
    // Each limit is checked against the other one as it stands: 500 is entered against 780, then
    // 600 against 500.
    enter(app->end_wav_entry, "600");
    EXPECT_EQ(app->results_header->text(), "Parameters in range\n500nm - 600nm");
    EXPECT_NE(app->results_header->styleSheet().indexOf("black"), -1);
    EXPECT_NE(app->results_frame->styleSheet().indexOf("border"), -1);
    EXPECT_TRUE(app->czy_zmieniono_podglad);
    // The flag falls once the redraw is done; the numbers, table and shades below belong to the
    // new range only after that.
    ASSERT_TRUE(wait_until([&] { return !app->czy_zmieniono_podglad; }));
    EXPECT_LT(result_number("Y"), std::stod(y_full) * 0.8) << "Y over 500-600 nm only";
    EXPECT_GE(result_number("Peak Wav."), 500);
    EXPECT_LE(result_number("Peak Wav."), 600);
    const auto* table = modes->displays().views.wavelengths->table_model();
    // Both ends count: 600 - 500 + 1 = 101 wavelengths, plus one leading column.
    EXPECT_EQ(table->columnCount(), 1 + 101);
    const auto* plot = modes->displays().views.plot;
    EXPECT_DOUBLE_EQ(plot->shade_below()->upper(), 500);
    EXPECT_DOUBLE_EQ(plot->shade_above()->lower(), 600);

    // Back to the whole range: the normal look and the first numbers.
    enter(app->start_wav_entry, "380");
    enter(app->end_wav_entry, "780");
    EXPECT_TRUE(app->results_header->styleSheet().isEmpty());
    EXPECT_TRUE(app->results_frame->styleSheet().isEmpty());
    ASSERT_TRUE(wait_until([&] { return !app->czy_zmieniono_podglad; }));
    // No new measurement was taken, so equal text shows that the narrow range did not cut the
    // spectrum the station holds.
    EXPECT_EQ(result_entry("Y"), y_full);
}

// Curve indexes start at 0, so curve(1) and curve(2) are curves two and three. A measurement of
// both channels fills curve two first, otherwise there would be nothing to hide.
TEST_F(modes_test, StartingTheLiveViewHidesCurvesTwoAndThree) {
    ASSERT_TRUE(app->spectrometr->set_measure_channel_AB_single());
    app->spectrometr->kanal = "Both";
    ASSERT_EQ(measure("single_measure_button"), outcome::done);
    ASSERT_GT(curve(1).second.size(), 0u);
    // A hidden curve keeps its samples at 0, so its size alone does not show that it was visible;
    // the sum has to be above 0 as well.
    double c2 = 0;
    for (double v : curve(1).second) c2 += v;
    ASSERT_GT(c2, 0.0);
    ASSERT_TRUE(app->spectrometr->set_measure_channel_B_single());
    app->spectrometr->kanal = "Channel 2";
    app->live_checkbox->click();
    ASSERT_TRUE(app->czy_live);
    for (double v : curve(1).second) EXPECT_EQ(v, 0.0);
    for (double v : curve(2).second) EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(modes->displays().views.plot->legend_visible());
    // The second click switches the live view off again, so that it does not run on into the end
    // of the test.
    app->live_checkbox->click();
}

TEST_F(modes_test, EntriesApplyOnLeavingThemOpenTheKeyboardOnATouchAndNameTheirRange) {
    app->activateWindow();
    // Qt delivers focus changes only within the active window, and the platform may not grant
    // activateWindow in a test run. Without this, leaving an entry would apply nothing.
    QApplication::setActiveWindow(app.get());
    // Leaving an entry applies it, as Return does.
    const auto leave_with = [&](QLineEdit* e, const char* text) {
        e->setFocus(Qt::OtherFocusReason);
        e->setText(text);
        app->measure_button->setFocus(Qt::OtherFocusReason);
    };
    leave_with(app->start_wav_entry, "420");
    EXPECT_EQ(app->min_mavelenght_c, 420);
    leave_with(app->end_wav_entry, "700");
    EXPECT_EQ(app->max_mavelenght_c, 700);
    leave_with(app->navg_entry, "4");
    EXPECT_EQ(app->spectrometr->N_live.load(), 4);
    auto* n = app->findChild<QComboBox*>("n_multiple_combo");
    leave_with(n->lineEdit(), "25");
    EXPECT_EQ(modes->N_multiple, 25);

    // A refused value is put back and the status line says what is accepted.
    struct refusal {
        QLineEdit* entry;
        const char* typed;
        const char* said;
    };
    // The ranges named follow from the values applied above: with 420-700 set, start may go up to
    // 700 - 1 = 699 and end down to 420 + 1 = 421.
    const refusal refusals[] = {
        {app->start_wav_entry, "300", "Start Wav. takes a whole number from 380 to 699 nm."},
        {app->end_wav_entry, "800", "End Wav. takes a whole number from 421 to 780 nm."},
        {app->navg_entry, "0", "N_avg takes a whole number of at least 1."},
        {n->lineEdit(), "abc", "N takes a whole number of at least 1."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.typed);
        const QString before = r.entry->text();
        r.entry->setText(r.typed);
        QTest::keyClick(r.entry, Qt::Key_Return);
        EXPECT_EQ(status(), r.said);
        EXPECT_TRUE(status_in("orange"));
        EXPECT_EQ(r.entry->text(), before);
    }
    EXPECT_EQ(app->min_mavelenght_c, 420);
    EXPECT_EQ(app->max_mavelenght_c, 700);

    // A touch brings up the numeric keyboard on the entry; "Set value" applies and closes it.
    for (QLineEdit* e : {app->start_wav_entry, app->end_wav_entry, app->navg_entry, n->lineEdit()}) {
        QTest::mouseClick(e, Qt::LeftButton);
        auto* k = app->number_keyboard();
        ASSERT_TRUE(k->isVisible());
        EXPECT_EQ(k->entry, e);
        // Closed after each entry, so that the visibility check in the next round proves that the
        // click itself opened the keyboard.
        k->close_keyboard();
    }
    QTest::mouseClick(app->start_wav_entry, Qt::LeftButton);
    auto* k = app->number_keyboard();
    // Clearing first makes the three keys the whole value, 450, which is accepted because it lies
    // below the end of 700.
    k->clear_value();
    for (const char* key : {"4", "5", "0"}) k->press_key(key);
    k->set_value();
    EXPECT_EQ(app->min_mavelenght_c, 450);
    EXPECT_FALSE(k->isVisible());
    EXPECT_EQ(app->start_wav_entry->text(), "450");
}

}  // namespace
}  // namespace station::test
