// The spectrum plot on its own: y-range rules, navigation, draw-when-idle, hiding curves, the
// range entries, the wavelength table and the integration-time text.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <qcustomplot.h>

#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_items.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/time_text.h"
#include "gui/plots/wavelength_table.h"
#include "gui_test_support.h"

namespace station::gui {
namespace {

// Checks the pure rule functions of the spectrum plot with tables of numbers, then drives the real
// widgets with synthetic mouse, wheel and key events. The rule tests need no window; the widget
// tests share a fixture that shows a 1000 by 600 plot and paints it once, because pixel positions
// depend on a finished layout. Curves and axis ranges change at once while painting waits for a
// timer, so tests that count repaints or zoom repeatedly let pending repaints finish first. The
// remaining tests cover entry validation, the number formats of the wavelength table and the time
// text.
TEST(SpectrumPlotRules, YRangeOfTheSingleCurveView) {
    struct row {
        double maximum, top;
    };
    // M × 1.1 to two significant digits in M's own decade; no floor that flattens weak spectra.
    for (const row r : {row{1.0, 1.1}, row{2.27, 2.5}, row{0.6, 0.66}, row{0.1, 0.11}, row{0.0145, 0.016},
                        row{0.0118, 0.013}, row{1000.0, 1100.0}, row{3.3e-6, 3.6e-6},
                        // 9.54 × 1.1 = 10.49 rounds to 10 (95.4 %): one step more.
                        row{9.54, 11}, row{0.0954, 0.11},
                        row{0.0, 1.0}})  // darkness
        EXPECT_DOUBLE_EQ(single_view_y_top(r.maximum), r.top) << r.maximum;
    // Rounding goes to the second significant digit at either end of the scale: 0.013159 becomes
    // 0.013, and 145200, which is 1.452e5, becomes 1.5e5.
    EXPECT_DOUBLE_EQ(round_to_2_significant(0.013159), 0.013);
    EXPECT_DOUBLE_EQ(round_to_2_significant(145200), 150000);
    EXPECT_DOUBLE_EQ(round_to_2_significant(0.55), 0.55);
    // Zero has no decade, since its logarithm is not finite, so it must come back as exactly zero.
    EXPECT_EQ(round_to_2_significant(0.0), 0.0);
}

// The live axis would flicker if each frame set its own top, so the old top stays while the
// maximum fills 80 to 95 % of it, both limits included. Outside that band the single-curve rule
// applies.
TEST(SpectrumPlotRules, YRangeOfTheChannel2ViewKeepsWithin80To95Percent) {
    struct row {
        double top, maximum, next;
    };
    // Each row gives the current top, the new maximum and the expected top. With a top of 0.016, a
    // maximum of 0.0129 fills 80.6 % and keeps it, while 0.0125 fills 78.1 % and rescales to
    // 0.01375, rounded to 0.014. A maximum of zero gives 1.0, as in the single-curve view.
    for (const row r : {row{1.0, 0.9, 1.0}, row{1.0, 0.8, 1.0}, row{1.0, 0.95, 1.0},       // kept
                        row{1.0, 0.96, 1.1}, row{1.0, 0.79, 0.87}, row{1.1, 2.0, 2.2},    // rescaled
                        row{70000, 0.012, 0.013},                                        // the start range
                        row{0.016, 0.0129, 0.016}, row{0.016, 0.0125, 0.014},            // 500 lx
                        row{1.0, 0.02, 0.022}, row{0.1, 0.0, 1.0}})
        EXPECT_DOUBLE_EQ(channel_2_y_top(r.top, r.maximum), r.next) << r.top << " " << r.maximum;
}

TEST(SpectrumPlotRules, YTickLabelsCarryTheDecimalsOfTheirDecade) {
    struct row {
        double tick, step, top;
        const char* text;
    };
    // Plain numbers are padded on the left to six characters, so the label width stays the same
    // when the decade changes. A top of 0.0011 still uses four decimals, while 1.1e-5 switches to
    // exponent form, where zero is a bare 0. The tick of -1e-20 stands for the rounding residue an
    // axis can produce at zero; it must not show a minus sign.
    for (const row r : {row{0.4, 0.2, 1.1, "   0.4"}, row{0.004, 0.002, 0.016, " 0.004"},
                        row{0.012, 0.002, 0.016, " 0.012"}, row{200, 200, 1100, "   200"},
                        row{400000, 200000, 1.1e6, "400000"}, row{0.0004, 0.0002, 0.0011, "0.0004"},
                        row{4e-6, 2e-6, 1.1e-5, "4.0e-06"}, row{1.2e-6, 2e-7, 1.3e-6, "1.2e-06"},
                        row{0, 2e-7, 1.3e-6, "0"}, row{-1e-20, 0.002, 0.016, " 0.000"}})
        EXPECT_EQ(y_tick_label(r.tick, r.step, r.top), QString::fromLatin1(r.text)) << r.tick;
}

TEST(SpectrumPlotRules, MaximumLooksOnlyAt380To780) {
    // The samples at 379 and 781 nm hold 9, far above the 0.7 at 600 nm, so a window one nanometre
    // too wide on either side would change the result.
    const std::vector<double> wl{350, 379, 380, 600, 780, 781, 849};
    const std::vector<double> v{9, 9, 0.2, 0.7, 0.3, 9, 9};
    EXPECT_DOUBLE_EQ(maximum_380_780(wl, v), 0.7);
    // With no sample inside the window the maximum is 0, the same as for darkness, and not the 5
    // found outside.
    EXPECT_DOUBLE_EQ(maximum_380_780(std::vector<double>{350, 800}, std::vector<double>{5, 5}), 0.0);
}

TEST(SpectrumPlotRules, PanClampsAtTheLimitsAndKeepsTheSpan) {
    struct row {
        wavelength_span from;
        double drag_px;
        wavelength_span to;
    };
    // The shift is the dragged share of the width times the span: -250 px of 1000 over 200 nm
    // moves the view up by 50 nm. Clamping moves both edges together, so the span survives. From
    // 380 to 800 nm a drag of -10 px would end at 804.2, and pulling the right edge back to 780
    // puts the left edge at 360, below the usual lower limit.
    for (const row r : {row{{400, 600}, -250, {450, 650}},    // drag left: longer wavelengths
                        row{{400, 600}, 250, {380, 580}},     // drag right: stops at 380
                        row{{400, 600}, -2000, {580, 780}},   // far left: 780 at the right edge
                        row{{380, 800}, -10, {360, 780}},     // the start view already ends above 780
                        row{{380, 800}, 10, {380, 800}},      // and starts at 380
                        row{{500, 600}, 0, {500, 600}}}) {
        const auto got = pan_view(r.from, r.drag_px, 1000);
        EXPECT_DOUBLE_EQ(got.lower, r.to.lower) << r.from.lower << " " << r.drag_px;
        EXPECT_DOUBLE_EQ(got.upper, r.to.upper) << r.from.lower << " " << r.drag_px;
    }
}

TEST(SpectrumPlotRules, WheelZoomKeepsThePointerAndStopsAtItsLimits) {
    // Forward about the middle of the start view: span 420 -> 378, the middle stays.
    auto v = wheel_zoom({380, 800}, 590, true, 100);
    // The result is empty when a step is refused, so the test must stop here before the values are
    // read.
    ASSERT_TRUE(v);
    EXPECT_DOUBLE_EQ(v->lower, 401);
    EXPECT_DOUBLE_EQ(v->upper, 779);
    // The percentage fits 500 nm divided by the span: 500 / 378 gives 132, and 50 nm gives the
    // limit of 1000.
    EXPECT_EQ(zoom_percent(v->width()), 132);
    // The pointer's relative position is kept: at the left edge the left edge stays.
    v = wheel_zoom({400, 600}, 400, true, 250);
    ASSERT_TRUE(v);
    // The span shrinks from 200 to 180 nm, and since the pointer sits at the left edge the whole
    // 20 nm come off the right.
    EXPECT_DOUBLE_EQ(v->lower, 400);
    EXPECT_DOUBLE_EQ(v->upper, 580);
    // Back is refused at the start (100 %) and at 120 %, forward at 1000 %.
    EXPECT_FALSE(wheel_zoom({380, 800}, 590, false, 100));
    // A span of 416 nm corresponds to 120 %, the last zoom from which stepping back is refused.
    EXPECT_FALSE(wheel_zoom({380, 796}, 590, false, 120));
    EXPECT_FALSE(wheel_zoom({500, 550}, 520, true, 1000));
    // Zooming in step by step ends at a span of 50 nm (1000 %).
    wavelength_span w{380, 800};
    int zoom = 100;
    // A tenth less per step takes about twenty steps from 420 to 50 nm, so forty rounds run well
    // into the refusals.
    for (int i = 0; i < 40; ++i)
        if (const auto n = wheel_zoom(w, 550, true, zoom)) {
            // The span and its zoom must advance together, because the refusal goes by the zoom
            // passed in. A refused step leaves both as they were.
            w = *n;
            zoom = zoom_percent(w.width());
        }
    EXPECT_EQ(zoom, 1000);
    EXPECT_DOUBLE_EQ(w.width(), 50);
}

// Holds a shown plot and sends events straight to the QCustomPlot inside it, which is the widget
// that receives the pointer in real use.
class SpectrumPlotWidget : public ::testing::Test {
protected:
    // Showing the plot and processing events gives the axis its final pixel size. Without that and
    // the first repaint, conversions between pixels and wavelengths would rest on an unfinished
    // layout.
    void SetUp() override {
        plot.resize(1000, 600);
        plot.show();
        QApplication::processEvents();
        plot.replot_now();
    }
    QCustomPlot* cp() { return plot.customplot(); }
    // The height is fixed at 300, the middle of the plot. The button argument is the one that
    // caused the event, the buttons argument those held down; a move therefore passes NoButton as
    // the first and shows a drag through the second.
    void mouse(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, 300), cp()->mapToGlobal(QPointF(x, 300)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(cp(), &e);
    }
    // Qt counts wheel angles in eighths of a degree, so a delta of 120 is one notch of a common
    // mouse, and a positive value means forward.
    void wheel(double x, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent e(QPointF(x, 300), cp()->mapToGlobal(QPointF(x, 300)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(cp(), &e);
    }
    // Waits a little longer than the repaint interval so that the timer has fired. A failed
    // assertion here leaves this helper but not the calling test.
    void settle() {
        QTest::qWait(spectrum_plot::replot_interval_ms + 20);
        ASSERT_FALSE(plot.replot_pending());
    }
    spectrum_plot plot;
};

TEST_F(SpectrumPlotWidget, StartsLikeTheEmptyInstrument) {
    EXPECT_DOUBLE_EQ(cp()->xAxis->range().lower, 380);
    EXPECT_DOUBLE_EQ(cp()->xAxis->range().upper, 800);
    EXPECT_DOUBLE_EQ(plot.y_top(), 70000);
    EXPECT_FALSE(plot.background_filled());
    EXPECT_DOUBLE_EQ(plot.strip()->top(), 70000);
    // Each curve starts with 500 zero points rather than empty, the same grid size that hiding a
    // curve leaves behind.
    for (int i = 0; i < spectrum_plot::curve_count; ++i) {
        EXPECT_EQ(plot.curve(i)->data()->size(), 500) << i;
        EXPECT_EQ(test::curve_maximum(plot.curve(i)), 0) << i;
    }
    // x ticks at 12 evenly spaced positions from 360 to 800 nm.
    auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(cp()->xAxis->ticker());
    // The cast gives null if the axis uses another kind of ticker, so the test must stop before
    // using it.
    ASSERT_TRUE(ticker);
    const auto ticks = ticker->ticks();
    // Twelve ticks from 360 to 800 leave eleven gaps of 40 nm. The one at 360 lies outside the
    // start view but comes into sight when a drag shifts that view to 360 to 780 nm.
    ASSERT_EQ(ticks.size(), 12);
    EXPECT_EQ(ticks.firstKey(), 360);
    EXPECT_EQ(ticks.lastKey(), 800);
    EXPECT_EQ(ticks.value(560), QStringLiteral("560"));
}

TEST_F(SpectrumPlotWidget, SeveralUpdatesWithinOneTickGiveOneRepaint) {
    // Repaints still pending from the setup must finish first, or they would be counted with the
    // ones under test.
    settle();
    const auto before = plot.replot_count();
    const auto grid = test::grid_350_849();
    for (int i = 0; i < 10; ++i) {
        plot.set_curve(0, grid, test::planck_on_grid(3000 + 100 * i, 1.0), Qt::white);
        plot.set_y_top(1.1);
        plot.request_replot();
    }
    EXPECT_EQ(plot.replot_count(), before);  // nothing painted synchronously
    EXPECT_TRUE(plot.replot_pending());
    settle();
    // Ten rounds with three changes each end in a single repaint, because a request made while one
    // is pending adds nothing.
    EXPECT_EQ(plot.replot_count(), before + 1);
    // The next update is painted again: the timer is not left stuck.
    plot.request_replot();
    settle();
    EXPECT_EQ(plot.replot_count(), before + 2);
}

TEST_F(SpectrumPlotWidget, DraggingLeftStopsWith780AtTheRightEdge) {
    settle();
    plot.set_visible_range({400, 600});
    QSignalSpy changed(&plot, &spectrum_plot::visible_range_changed);
    mouse(QEvent::MouseButtonPress, 900, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, 700, Qt::NoButton, Qt::LeftButton);  // 200 px of 1000: +40 nm
    EXPECT_NEAR(plot.visible_range().lower, 440, 1e-9);
    // From the press at 900 this makes 900 px, or 180 nm at 0.2 nm per pixel, which lands just on
    // the limit of 580 to 780 nm. The next move, far outside the widget, must not go past it.
    mouse(QEvent::MouseMove, 0, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, -5000, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, -5000, Qt::LeftButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(plot.visible_range().upper, 780);
    EXPECT_DOUBLE_EQ(plot.visible_range().lower, 580);
    // The axis already holds the new range although no repaint has run since the drag; only the
    // painting is deferred.
    EXPECT_DOUBLE_EQ(cp()->xAxis->range().upper, 780);
    EXPECT_GE(changed.count(), 2);
    // A move without the button pressed only follows the pointer.
    mouse(QEvent::MouseMove, 500, Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(plot.visible_range().upper, 780);
    EXPECT_NEAR(plot.position_x_mouse(), cp()->xAxis->pixelToCoord(500), 1e-9);
}

TEST_F(SpectrumPlotWidget, WheelZoomsOncePerRepaintAndDoubleClickResets) {
    settle();
    plot.set_visible_range({380, 800});
    // Zooming keeps the wavelength under the pointer, so this one pixel position stays at 590 nm
    // through the following steps.
    const double x = cp()->xAxis->coordToPixel(590);
    wheel(x, 120);
    EXPECT_NEAR(plot.visible_range().lower, 401, 1e-6);
    EXPECT_NEAR(plot.visible_range().upper, 779, 1e-6);
    EXPECT_EQ(plot.zoom(), 132);
    wheel(x, 120);  // the repaint of the first step is still pending
    // A wheel step is dropped while a repaint is pending, so a fast wheel cannot run ahead of what
    // the user sees.
    EXPECT_NEAR(plot.visible_range().width(), 378, 1e-9);
    settle();
    wheel(x, 120, Qt::ShiftModifier);  // horizontal scrolling of a touch pad
    EXPECT_NEAR(plot.visible_range().width(), 378, 1e-9);
    wheel(x, 120);
    // A tenth less than 378 would be 340.2; the span is brought to whole nanometres.
    EXPECT_NEAR(plot.visible_range().width(), 340, 1e-9);

    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(x, 300), cp()->mapToGlobal(QPointF(x, 300)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cp(), &dbl);
    EXPECT_EQ(plot.visible_range(), reset_view);
    EXPECT_EQ(plot.zoom(), 100);
}

TEST_F(SpectrumPlotWidget, HidingCurvesZeroesThemOverChannel2GridAndDropsTheLegend) {
    const auto grid = test::grid_350_849();
    plot.set_curve(0, grid, test::planck_on_grid(3000, 1), Qt::white, QStringLiteral("Channel 1"));
    plot.set_curve(1, grid, test::planck_on_grid(5000, 1), Qt::gray, QStringLiteral("Channel 2"));
    plot.set_legend_visible(true);
    EXPECT_EQ(cp()->legend->itemCount(), 2);

    plot.hide_line_2();
    // Hiding one curve removes its legend entry and its name, but the legend stays while the other
    // curve is still named.
    EXPECT_EQ(cp()->legend->itemCount(), 1);
    EXPECT_TRUE(plot.legend_visible());
    EXPECT_EQ(test::curve_maximum(plot.curve(1)), 0);
    EXPECT_EQ(plot.curve(1)->name(), QString());

    plot.hide_line_1();
    plot.hide_line_3();
    EXPECT_FALSE(plot.legend_visible());
    EXPECT_EQ(cp()->legend->itemCount(), 0);
    for (int i = 0; i < 3; ++i) {
        // A hidden curve keeps its 500 points from 350 to 849 nm, all at zero, so it is flattened
        // and not emptied.
        EXPECT_EQ(plot.curve(i)->data()->size(), 500);
        EXPECT_DOUBLE_EQ(plot.curve(i)->data()->begin()->key, 350);
        EXPECT_DOUBLE_EQ((plot.curve(i)->data()->end() - 1)->key, 849);
        EXPECT_EQ(test::curve_maximum(plot.curve(i)), 0);
    }
    EXPECT_EQ(plot.curve(0)->pen().color(), QColor(Qt::white));
}

TEST_F(SpectrumPlotWidget, FilledBackgroundCoversEverythingAboveCurve1) {
    const auto grid = test::grid_350_849();
    plot.set_curve(0, grid, test::planck_on_grid(3000, 1.0), Qt::white);
    plot.set_y_top(1.1);
    // The coloured strip spans the given wavelengths and reaches the current top of the axis.
    plot.show_filled_background(350, 849);
    EXPECT_TRUE(plot.background_filled());
    EXPECT_DOUBLE_EQ(plot.strip()->top(), 1.1);
    EXPECT_DOUBLE_EQ(plot.strip()->lower(), 350);
    EXPECT_DOUBLE_EQ(plot.strip()->upper(), 849);
    plot.set_y_top(2.0);  // the cover follows the axis
    EXPECT_DOUBLE_EQ(plot.strip()->top(), 2.0);

    plot.show_full_background();
    EXPECT_FALSE(plot.background_filled());
    // The strip returns to the start height of 70000, whatever top the axis was given before.
    EXPECT_DOUBLE_EQ(plot.strip()->top(), 70000);
}

TEST(RangeEntries, AcceptOnlyWholeNumbersInsideTheLimits) {
    struct row {
        const char* text;
        int other;  // the current end for a start, the current start for an end
        std::optional<int> accepted;
    };
    // The start must be at least 380 and strictly below the end: 699 is accepted against 700, 700
    // is not. Surrounding spaces are ignored, but decimals and exponents are refused even where
    // their value is whole, and the last row is too large for an int.
    for (const row r : {row{"300", 780, {}}, row{"379", 780, {}}, row{"380", 780, 380}, row{"699", 700, 699},
                        row{"700", 700, {}}, row{" 400 ", 780, 400}, row{"400.0", 780, {}}, row{"4e2", 780, {}},
                        row{"", 780, {}}, row{"abc", 780, {}}, row{"-400", 780, {}}, row{"99999999999", 780, {}}})
        EXPECT_EQ(parse_start_wavelength(QString::fromLatin1(r.text), r.other), r.accepted) << r.text;
    // The end must be strictly above the start and at most 780. A leading plus sign is accepted, a
    // unit after the number is not.
    for (const row r : {row{"780", 380, 780}, row{"781", 380, {}}, row{"400", 400, {}}, row{"401", 400, 401},
                        row{"381", 380, 381}, row{"700 nm", 380, {}}, row{"+700", 380, 700}})
        EXPECT_EQ(parse_end_wavelength(QString::fromLatin1(r.text), r.other), r.accepted) << r.text;
    EXPECT_EQ(range_header_text(400, 700), QStringLiteral("Parameters in range\n400nm - 700nm"));
}

TEST(RangeEntries, RefusedStartRestoresTheEntryAndReturnAppliesAValue) {
    wavelength_range_entries entries;
    QSignalSpy changed(&entries, &wavelength_range_entries::range_changed);
    entries.start_entry()->setText(QStringLiteral("300"));
    // Return commits the text. A refused value puts the last accepted one back and sends no
    // signal, so listeners do not redraw for nothing.
    QTest::keyClick(entries.start_entry(), Qt::Key_Return);
    EXPECT_EQ(entries.start_entry()->text(), QStringLiteral("380"));
    EXPECT_EQ(entries.min_mavelenght_c(), 380);
    EXPECT_EQ(changed.count(), 0);

    entries.start_entry()->setText(QStringLiteral("420"));
    QTest::keyClick(entries.start_entry(), Qt::Key_Return);
    entries.end_entry()->setText(QStringLiteral("420"));  // not above the start
    QTest::keyClick(entries.end_entry(), Qt::Key_Return);
    EXPECT_EQ(entries.end_entry()->text(), QStringLiteral("780"));
    entries.end_entry()->setText(QStringLiteral("700"));
    QTest::keyClick(entries.end_entry(), Qt::Key_Return);
    // Two of the four commits were accepted, the start of 420 and the end of 700. Each signal
    // carries both limits, so a receiver need not ask for the other one.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 420);
    EXPECT_EQ(changed.at(1).at(1).toInt(), 700);
    // The step is fixed at 1 nm, so its selector is shown but cannot be changed.
    EXPECT_FALSE(entries.step_selector()->isEnabled());
    EXPECT_EQ(entries.step_wavelenght(), 1);
}

TEST(WavelengthTable, StartsWith350To850AndShowsSignificantDigits) {
    wavelength_table table;
    auto* m = table.table_model();
    // One label column plus 501 wavelengths from 350 to 850 nm.
    ASSERT_EQ(m->columnCount(), 502);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("  Wavelength [nm]"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("350"));
    EXPECT_EQ(m->headerData(501, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("850"));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("Value [ ] :"));
    EXPECT_EQ(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QString());
    EXPECT_EQ(table.columnWidth(0), 140);
    EXPECT_EQ(table.columnWidth(1), 80);

    // New data replaces the columns instead of adding to them: two values and the label make
    // three. The largest value, 2, needs three decimals for four significant digits, which also
    // turns 0.12345 into 0.123.
    table.update_treeview_wavelengh_data(std::vector<double>{400, 401}, std::vector<double>{0.12345, 2});
    ASSERT_EQ(m->columnCount(), 3);
    EXPECT_EQ(m->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("401"));
    EXPECT_EQ(m->data(m->index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("0.123"));
    EXPECT_EQ(m->data(m->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("2.000"));
    // Rebuilding the columns must not lose the width of the label column.
    EXPECT_EQ(table.columnWidth(0), 140);

    // Four significant digits for the largest value of the row, its decimals for the others.
    struct row {
        std::vector<double> values;
        std::vector<const char*> texts;
    };
    // In the first row 0.0163 needs five decimals for four significant digits, so 0.00712 is shown
    // with five as well. Above 1000 no decimals remain, and in the microscopic row each value gets
    // its own exponent with four digits.
    for (const row& r : {row{{0.0163, 0.00712, 0.00705}, {"0.01630", "0.00712", "0.00705"}},  // a 500 lx source
                         row{{123456.7, 98.4, 0}, {"123457", "98", "0"}},
                         row{{4.2e-6, 1.234e-6, 3e-7}, {"4.200e-06", "1.234e-06", "3.000e-07"}},
                         row{{0.0012346, 0.0009}, {"0.001235", "0.000900"}}}) {
        // The wavelengths affect only the headers, so the same dummy value serves for all columns.
        table.update_treeview_wavelengh_data(std::vector<double>(r.values.size(), 500.0), r.values);
        for (std::size_t i = 0; i < r.values.size(); ++i)
            EXPECT_EQ(m->data(m->index(0, static_cast<int>(i) + 1), Qt::DisplayRole).toString(),
                      QString::fromLatin1(r.texts[i]))
                << r.values[i];
    }
}

TEST(IntegrationTimeText, MicrosecondsMillisecondsSeconds) {
    struct row {
        long long us;
        const char* text;
    };
    // The unit is chosen before rounding: 999999 µs is below one second, so it stays in
    // milliseconds and reads 1000.00 ms. The texts are decoded as UTF-8 because the micro sign
    // takes two bytes.
    for (const row r : {row{11, "11 µs"}, row{999, "999 µs"}, row{1000, "1.00 ms"}, row{123456, "123.46 ms"},
                        row{999999, "1000.00 ms"}, row{1000000, "1.000 s"}, row{3000000, "3.000 s"}})
        EXPECT_EQ(format_time(r.us), QString::fromUtf8(r.text)) << r.us;
}

}  // namespace
}  // namespace station::gui
