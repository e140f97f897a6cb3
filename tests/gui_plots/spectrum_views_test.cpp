// The drawing operations over the whole set of display widgets, with the colorimetry engine.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include <qcustomplot.h>

#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_items.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/spectrum_views.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"
#include "gui_test_support.h"
#include "spectrometer/processing.h"

namespace station::gui {
namespace {

// Feeds synthetic spectra through the drawing operations and checks what reaches the plot, the
// tables, the chromaticity diagram and the TM-30 graphics. One spectrum_views object holds
// pointers to all these widgets, and each drawing call evaluates a spectrum, updates the displays
// and returns the main values. Live mode, a running lid measurement and the range entries change
// which displays are refreshed. Several tests draw a good spectrum first, so that a value left
// over from it would be noticed. The y range also depends on earlier calls in the channel 2 view,
// which makes the order of calls matter.
class SpectrumViews : public ::testing::Test {
protected:
    // The results table lives inside the panel, so tests reach it through there.
    results_table& results() { return *panel.table(); }
    int table_columns() { return wavelengths.table_model()->columnCount(); }

    const std::vector<double> grid = test::grid_350_849();
    spectrum_plot plot;
    wavelength_table wavelengths;
    results_panel panel;
    parameter_table parameters;
    cri_table cri;
    chromaticity_diagram diagram;
    // The widgets get no parent because they are members of the fixture; a parent would also try
    // to delete them.
    TM_30_18_HuePlot hue{nullptr};
    TM_30_18_LocalColorFidelityPlot fidelity{nullptr};
    TM_30_18_LocalHueShiftPlot hue_shift{nullptr};
    TM_30_18_LocalChromaShiftPlot chroma_shift{nullptr};
    // This must stay the last member. It takes the addresses of the widgets above, so they have to
    // be constructed before it and outlive it.
    spectrum_views views{{&plot, &wavelengths, panel.table(), &parameters, &cri, &diagram, &hue, &fidelity,
                          &hue_shift, &chroma_shift}};
};

TEST_F(SpectrumViews, SingleCurveViewOfA500LuxSourceFillsThePlot) {
    // Illuminant A at 500 lx peaks at about 0.0145 W·m⁻²·nm⁻¹ within 380-780 nm.
    const auto r = views.rysuj_channel_1(grid, test::planck_on_grid(2856, 0.0145));
    EXPECT_GT(r.Y, 0);
    EXPECT_DOUBLE_EQ(plot.customplot()->yAxis->range().lower, 0);
    // 0.0145 × 1.1 is 0.01595, rounded to 0.016. Radiation at 2856 K keeps rising beyond 780 nm,
    // so the grid holds larger values up to 849 nm, and these must not raise the top.
    EXPECT_DOUBLE_EQ(plot.y_top(), 0.016);
    EXPECT_TRUE(plot.background_filled());
    EXPECT_EQ(plot.curve(0)->pen().color(), QColor(Qt::white));
    EXPECT_NE(parameters.value_text(0), QStringLiteral("-"));  // X
    EXPECT_EQ(parameters.value_text(3), QString::number(r.x, 'f', 4));
    EXPECT_NE(cri.value_text(0), QStringLiteral("-"));  // Ra of a Planckian source
}

TEST_F(SpectrumViews, Channel2KeepsTheYRangeWithin80To95PercentOfItsTop) {
    struct row {
        double peak, top;
    };
    // 1.0 sets 1.1; 0.95 and 0.9 lie within 0.88 ... 1.045 and keep it; 0.85 rescales, as does 1.6.
    for (const row r : {row{1.0, 1.1}, row{0.95, 1.1}, row{0.9, 1.1}, row{0.85, 0.94}, row{1.6, 1.8}}) {
        views.rysuj_channel_2(grid, test::white_led_on_grid(r.peak));
        EXPECT_DOUBLE_EQ(plot.y_top(), r.top) << r.peak;
    }
    EXPECT_EQ(plot.curve(0)->pen().color(), QColor(0x80, 0x80, 0x80));
    EXPECT_FALSE(plot.background_filled());
    // The third argument asks for the filled background. The spectrum is the same as in the last
    // row and fills 89 % of 1.8, so the top is kept.
    views.rysuj_channel_2(grid, test::white_led_on_grid(1.6), true);
    EXPECT_TRUE(plot.background_filled());
    EXPECT_DOUBLE_EQ(plot.strip()->top(), plot.y_top());
}

// The y range over the magnitudes a station meets (a dim filter behind the sensor to a lamp at a
// short distance) in every view and in the live view: the largest curve fills 70-95 % of the
// height and the tick labels read as distinct numbers of that decade.
TEST_F(SpectrumViews, YRangeFitsEveryMagnitudeInEveryView) {
    plot.resize(760, 430);  // about the plot's area at the window's minimum size
    plot.show();
    enum class view { channel_1, channel_2, both, live_channel_2 };
    // Takes the largest value drawn and checks both the share of the height it fills and the tick
    // labels beside it.
    const auto check_axis = [&](const std::string& what, double maximum) {
        const double fill = maximum / plot.y_top();
        EXPECT_GE(fill, y_fill_low) << what;
        EXPECT_LE(fill, y_fill_high) << what;
        // QCustomPlot works out ticks and labels during a replot, so without this direct call they
        // would still belong to the previous range.
        plot.customplot()->replot();
        const QVector<double> ticks = plot.customplot()->yAxis->tickVector();
        const QVector<QString> labels = plot.customplot()->yAxis->tickVectorLabels();
        // At least three labels are needed for a readable axis, and the step below reads the first
        // two ticks.
        ASSERT_GE(labels.size(), 3) << what;
        ASSERT_EQ(labels.size(), ticks.size()) << what;
        const double step = ticks[1] - ticks[0];
        for (int i = 0; i < labels.size(); ++i) {
            const QString l = labels[i].trimmed();
            EXPECT_LE(l.size(), 8) << what << " " << l.toStdString();
            bool ok = false;
            const double v = l.toDouble(&ok);
            EXPECT_TRUE(ok) << what << " " << l.toStdString();
            // Reading the label back must give the tick to a thousandth of a step, so a label with
            // too few decimals fails even if it looks plausible.
            EXPECT_NEAR(v, ticks[i], step * 1e-3) << what << " " << l.toStdString();
            if (i > 0) {
                // Neighbouring ticks must not round to the same text.
                EXPECT_NE(l, labels[i - 1].trimmed()) << what;
            }
        }
    };
    for (int exponent = -6; exponent <= 6; ++exponent) {
        // 9.54 is the awkward case: 1.1 times it rounds down to a top that the curve would fill by
        // more than 95 %.
        for (const double mantissa : {1.0, 1.45, 4.7, 9.54}) {
            const double m = mantissa * std::pow(10.0, exponent);
            for (const view v : {view::channel_1, view::channel_2, view::both, view::live_channel_2}) {
                const std::string what = std::to_string(m) + " view " + std::to_string(static_cast<int>(v));
                // The mode has to be set before drawing, as it decides what the drawing call does.
                // It also ends the live mode left by the previous round.
                views.set_live(v == view::live_channel_2);
                switch (v) {
                    case view::channel_1:
                        views.rysuj_channel_1(grid, test::planck_on_grid(2856, m));
                        break;
                    case view::channel_2:
                        views.rysuj_channel_2(grid, test::white_led_on_grid(m), true);
                        break;
                    case view::both:
                        // The larger curve sets the range, whichever channel it is.
                        views.rysuj_channel_both(grid, test::planck_on_grid(2856, m), grid,
                                                 test::white_led_on_grid(0.4 * m));
                        break;
                    case view::live_channel_2:
                        // Frames a few per cent apart: each one stays within the band, kept or
                        // rescaled.
                        for (const double f : {1.0, 1.03, 0.97, 1.06, 0.92, 1.0}) {
                            views.rysuj_channel_2(grid, test::white_led_on_grid(f * m));
                            const double fill = f * m / plot.y_top();
                            EXPECT_GE(fill, y_fill_low) << what << " frame " << f;
                            EXPECT_LE(fill, y_fill_high) << what << " frame " << f;
                        }
                        break;
                }
                check_axis(what, m);
                // Pictures are taken at three magnitudes, 0.0145 and the two extremes, in each of
                // the four views.
                if ((exponent == -2 && mantissa == 1.45) || (std::abs(exponent) == 6 && mantissa == 1.0))
                    test::snapshot(plot, QStringLiteral("spectrum_view%1_%2").arg(static_cast<int>(v)).arg(m));
            }
        }
    }
    views.set_live(false);
}

TEST_F(SpectrumViews, Channel2FullEvaluationFeedsEveryDisplay) {
    const auto r = views.rysuj_channel_2(grid, test::planck_on_grid(3000, 1.0));
    // A Planckian spectrum must give back its own temperature; the 5 K leave room for the 1 nm
    // grid and its limited range.
    EXPECT_NEAR(r.CCT, 3000, 5);
    // The table must show the returned values rather than a separate evaluation: four decimals for
    // x, a whole number for the CCT.
    EXPECT_EQ(results().entry_text("x"), QString::number(r.x, 'f', 4));
    EXPECT_EQ(results().entry_text("CCT"), QString::number(std::llround(r.CCT)));
    EXPECT_EQ(results().entry_text("Y"), QString::number(r.Y, 'f', 3));
    EXPECT_NE(results().entry_text("Ra"), QString());
    EXPECT_NE(results().entry_text("R14"), QString());
    // Row 0 holds Ra, so the row number matches the index of the single colour rendering value.
    EXPECT_NE(cri.value_text(9), QStringLiteral("-"));  // R9
    EXPECT_DOUBLE_EQ(diagram.source().x, r.x);
    EXPECT_DOUBLE_EQ(diagram.source().y, r.y);
    EXPECT_EQ(table_columns(), 402);  // 380 ... 780 and the label column
    // A Planckian source is its own TM-30 reference.
    EXPECT_EQ(hue.index_texts()[0]->text(), QStringLiteral("Rf  100"));
    // TM-30 sorts its colour samples into 16 hue bins, and the graphic has one value for each.
    EXPECT_EQ(fidelity.values().size(), 16u);
    // Measured against itself, the source shifts no chroma, so the values stay near zero.
    for (double v : chroma_shift.values()) EXPECT_NEAR(v, 0, 0.5);
}

TEST_F(SpectrumViews, LiveViewSkipsTheHeavyEvaluationsButDraws) {
    views.set_live(true);
    const auto r = views.rysuj_channel_2(grid, test::white_led_on_grid(2.0));
    EXPECT_GT(r.Y, 0);
    // The chromaticity is still evaluated for each live frame, while the costly indices show a
    // dash.
    EXPECT_EQ(results().entry_text("x"), QString::number(r.x, 'f', 4));
    EXPECT_EQ(results().entry_text("Ra"), QStringLiteral("-"));
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
    EXPECT_EQ(table_columns(), 502);  // the start table
    // The diagram still holds the x it started with, that of D65, because the live view does not
    // pass its result on.
    EXPECT_DOUBLE_EQ(diagram.source().x, 0.3127);
    EXPECT_TRUE(fidelity.values().empty());
    EXPECT_DOUBLE_EQ(plot.y_top(), 2.2);
    // The colours under the curve only, so that the live curve stands out.
    EXPECT_TRUE(plot.background_filled());

    // The single-curve view obeys the live mode as well and leaves the wavelength table and the
    // CRI alone.
    views.rysuj_channel_1(grid, test::white_led_on_grid(2.0));
    EXPECT_EQ(table_columns(), 502);
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
}

TEST_F(SpectrumViews, ALidMeasurementEvaluatesWithoutDrawing) {
    // While the lid measurement runs, intermediate spectra are evaluated but must not appear on
    // the plot.
    views.set_lid_running(true);
    const auto r = views.rysuj_channel_2(grid, test::white_led_on_grid(2.0), false, true, true);
    EXPECT_GT(r.Y, 0);
    EXPECT_EQ(results().entry_text("x"), QString::number(r.x, 'f', 4));
    EXPECT_EQ(test::curve_maximum(plot.curve(0)), 0);
    // The untouched start range shows that drawing was skipped as a whole, not just the curve.
    EXPECT_DOUBLE_EQ(plot.y_top(), 70000);
    // A pass that does not want the results table leaves it alone.
    views.rysuj_channel_2(grid, test::planck_on_grid(2500, 2.0), false, true, false);
    EXPECT_EQ(results().entry_text("x"), QString::number(r.x, 'f', 4));
}

TEST_F(SpectrumViews, EmptyAndBrokenSpectraReturnTheirMarkersAndKeepTheTables) {
    // Four zeros mean that there was nothing to evaluate, while -1 in the first field marks a
    // spectrum that cannot be used. The extra parentheses keep the macro from splitting the braces
    // at their commas.
    EXPECT_EQ(views.rysuj_channel_2({}, {}), (draw_result{0, 0, 0, 0}));
    EXPECT_EQ(views.rysuj_channel_1({}, {}), (draw_result{0, 0, 0, 0}));
    const auto good = views.rysuj_channel_2(grid, test::planck_on_grid(4000, 1.0));
    const QString x_before = results().entry_text("x");
    const QString ra_before = cri.value_text(0);

    auto broken = test::planck_on_grid(6500, 1.0);
    // Index 200 is 550 nm, in the middle of the visible range. One value that is not a number
    // would spread through every integral, so the whole spectrum is refused.
    broken[200] = std::nan("");
    EXPECT_EQ(views.rysuj_channel_2(grid, broken), (draw_result{-1, 0, 0, 0}));
    EXPECT_EQ(views.rysuj_channel_1(grid, broken), (draw_result{-1, 0, 0, 0}));
    // A refused spectrum must leave the 4000 K values in place in the table, the CRI and the
    // diagram.
    EXPECT_EQ(results().entry_text("x"), x_before);
    EXPECT_EQ(cri.value_text(0), ra_before);
    EXPECT_DOUBLE_EQ(diagram.source().x, good.x);
}

TEST_F(SpectrumViews, ARawFrameIsResampledOntoTheGrid) {
    std::vector<double> pixel_nm, raw;
    for (std::size_t i = 0; i < spectrometer::pixel_count; ++i) {
        // The 288 pixels are about 1.78 nm apart and reach 5 to 6 nm beyond the grid on both
        // sides, so each grid point lies between two pixels.
        pixel_nm.push_back(345.0 + static_cast<double>(i) * (510.0 / 287.0));  // 345 ... 855 nm
        raw.push_back(std::exp(-0.5 * std::pow((pixel_nm.back() - 560.0) / 60.0, 2)));
    }
    const auto r = views.rysuj_channel_2(pixel_nm, raw);
    EXPECT_GT(r.Y, 0);
    ASSERT_EQ(plot.curve(0)->data()->size(), 500);
    EXPECT_DOUBLE_EQ(plot.curve(0)->data()->begin()->key, 350);
    // With its default arguments findBegin returns the point just before the key, here 559 nm. The
    // bell curve is 0.99986 there, within the tolerance.
    EXPECT_NEAR(plot.curve(0)->data()->findBegin(560)->value, 1.0, 1e-3);
    // A pixel table that does not reach 849 nm cannot be resampled.
    std::vector<double> short_table;
    // At 1 nm per pixel this table ends at 637 nm, so the upper part of the grid has no data and
    // the call reports -1.
    for (std::size_t i = 0; i < spectrometer::pixel_count; ++i) short_table.push_back(350.0 + static_cast<double>(i));
    EXPECT_EQ(views.rysuj_channel_2(short_table, raw), (draw_result{-1, 0, 0, 0}));
}

TEST_F(SpectrumViews, RangeEntriesLimitTheEvaluationShadeThePlotAndColourTheHeader) {
    wavelength_range_entries entries;
    // From here on an accepted entry changes the evaluation window, the shading of the plot and
    // the header of the panel together.
    views.attach_range_entries(&entries, &panel);
    QSignalSpy changed(&views, &spectrum_views::view_changed);
    entries.start_entry()->setText(QStringLiteral("400"));
    QTest::keyClick(entries.start_entry(), Qt::Key_Return);
    entries.end_entry()->setText(QStringLiteral("700"));
    QTest::keyClick(entries.end_entry(), Qt::Key_Return);
    // One signal per accepted entry lets the owner redraw once for each change.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(views.parameter_window().min_mavelenght_c, 400);
    EXPECT_EQ(views.parameter_window().max_mavelenght_c, 700);
    // The shades cover what lies outside the range, so their inner edges sit on its limits.
    EXPECT_DOUBLE_EQ(plot.shade_below()->upper(), 400);
    EXPECT_DOUBLE_EQ(plot.shade_above()->lower(), 700);
    EXPECT_EQ(panel.header()->text(), QStringLiteral("Parameters in range\n400nm - 700nm"));
    EXPECT_TRUE(panel.range_highlighted());

    views.rysuj_channel_2(grid, test::white_led_on_grid(1.0));
    // 400 to 700 nm makes 301 wavelengths, plus the label column.
    EXPECT_EQ(table_columns(), 302);
    // The peak is searched only inside the range.
    views.rysuj_channel_2(grid, test::planck_on_grid(2000, 1.0));
    // Radiation at 2000 K peaks in the infrared and rises throughout the visible, so the largest
    // value inside the range is at its upper end.
    EXPECT_EQ(results().entry_text("Peak Wav."), QStringLiteral("700"));

    entries.start_entry()->setText(QStringLiteral("380"));
    QTest::keyClick(entries.start_entry(), Qt::Key_Return);
    entries.end_entry()->setText(QStringLiteral("780"));
    QTest::keyClick(entries.end_entry(), Qt::Key_Return);
    // Back at the full 380 to 780 nm nothing is restricted, and the highlight has to go.
    EXPECT_FALSE(panel.range_highlighted());
}

// A warm white followed by a green LED, which has no CCT and so no CIE 13.3 indices: no table
// keeps the warm white's Ra, R1 ... R14 beside the LED's values, in any view.
TEST_F(SpectrumViews, AbsentValuesAreShownAsAbsentInEveryTable) {
    std::vector<double> green;
    // A narrow bell curve around 525 nm is strongly coloured and lies far from the Planckian
    // locus.
    for (double nm : grid) green.push_back(0.02 * std::exp(-0.5 * std::pow((nm - 525.0) / 13.0, 2)));
    // Checks Ra and R1 to R14 in both tables, because the results table and the CRI table are
    // filled separately.
    const auto expect_no_cri = [&](const char* view) {
        EXPECT_EQ(results().entry_text("Ra"), QStringLiteral("-")) << view;
        for (int i = 1; i <= 14; ++i)
            EXPECT_EQ(results().entry_text("R" + std::to_string(i)), QStringLiteral("-")) << view << " R" << i;
        for (int row = 0; row < 15; ++row) EXPECT_EQ(cri.value_text(row), QStringLiteral("-")) << view << " " << row;
    };
    for (const char* view : {"channel 2", "channel 1", "both"}) {
        // Each round starts from a full warm white evaluation, so that the displays hold real
        // values which the green spectrum has to remove.
        views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
        // Without these values in place the later checks for dashes would pass for the wrong
        // reason, so the test stops if they are not there.
        ASSERT_EQ(results().entry_text("Ra"), QStringLiteral("100.0"));
        ASSERT_EQ(cri.value_text(9), QStringLiteral("100.0"));
        ASSERT_EQ(fidelity.values().size(), 16u);
        // Copied into a string because comparing two char pointers would compare addresses and not
        // the text.
        const std::string v = view;
        draw_result r;
        if (v == "channel 2")
            r = views.rysuj_channel_2(grid, green, true);
        else if (v == "channel 1")
            r = views.rysuj_channel_1(grid, green);
        else
            r = views.rysuj_channel_both(grid, green, grid, green);
        EXPECT_GT(r.Y, 0) << view;
        EXPECT_EQ(results().entry_text("x"), QString::number(r.x, 'f', 4)) << view;
        // The single-curve view's CCT has no Duv limit and exists; the CRI still does not.
        if (v != "channel 1") {
            // A CCT of 0 means that there is none. The results table shows that 0, while the
            // parameter table shows a dash.
            EXPECT_EQ(r.CCT, 0) << view;
            EXPECT_EQ(results().entry_text("CCT"), QStringLiteral("0")) << view;
        }
        if (v == "both") {
            EXPECT_EQ(parameters.value_text(10), QStringLiteral("-")) << view;  // CCT
        }
        expect_no_cri(view);
        EXPECT_DOUBLE_EQ(diagram.source().x, r.x) << view;
        if (v != "channel 2") {
            // Neither view evaluates TM-30: the graphics do not keep the warm white's.
            EXPECT_TRUE(fidelity.values().empty()) << view;
            EXPECT_TRUE(chroma_shift.values().empty()) << view;
            EXPECT_EQ(hue.index_texts()[0]->text(), QStringLiteral("Rf  -")) << view;
        }
    }
    // The two-channel view with another side view raised does not compute the CRI: blank, too.
    views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
    // With the CRI view not raised the computation is skipped, although both spectra here are
    // Planckian and would have valid indices.
    views.set_cri_view_raised(false);
    views.rysuj_channel_both(grid, test::planck_on_grid(3000, 0.015), grid, test::planck_on_grid(4000, 0.015));
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
    EXPECT_EQ(results().entry_text("Ra"), QStringLiteral("-"));
}

TEST_F(SpectrumViews, DarknessIsDrawnWithItsIlluminanceAndNoColour) {
    views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
    // The marker must be visible first, or its disappearance below would prove nothing.
    ASSERT_TRUE(diagram.source_shown());
    const std::vector<double> dark(grid.size(), 0.0);
    // Darkness returns the same four zeros as an empty spectrum, but here the displays are
    // updated: an illuminance of zero is a measured value, whereas a colour cannot be derived from
    // it.
    EXPECT_EQ(views.rysuj_channel_2(grid, dark, true), (draw_result{0, 0, 0, 0}));
    EXPECT_EQ(results().entry_text("Y"), QStringLiteral("0.000"));
    for (const char* key : {"x", "y", "u", "v", "CCT", "Duv", "L", "a", "b", "Peak Wav.", "Ra", "R9"})
        EXPECT_EQ(results().entry_text(key), QStringLiteral("-")) << key;
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
    EXPECT_FALSE(diagram.source_shown());
    EXPECT_TRUE(fidelity.values().empty());
    EXPECT_EQ(test::curve_maximum(plot.curve(0)), 0);
    // A maximum of zero cannot scale the axis, so the top becomes 1.0 instead of staying at the
    // warm white's.
    EXPECT_DOUBLE_EQ(plot.y_top(), 1.0);
    EXPECT_EQ(table_columns(), 402);

    EXPECT_EQ(views.rysuj_channel_1(grid, dark), (draw_result{0, 0, 0, 0}));
    // The single-curve view follows the same rule in its own table, with a number for Y and dashes
    // for x and the peak.
    EXPECT_EQ(parameters.value_text(1), QStringLiteral("0.00"));  // Y
    EXPECT_EQ(parameters.value_text(3), QStringLiteral("-"));     // x
    EXPECT_EQ(parameters.value_text(12), QStringLiteral("-"));    // peak
    // Light again: the marker comes back.
    views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
    EXPECT_TRUE(diagram.source_shown());
}

// What the live view does not refresh is blanked, not left from the last measurement.
TEST_F(SpectrumViews, LiveViewBlanksTheColourViewsItDoesNotRefresh) {
    // A complete measurement fills the colour views, and the assertions below confirm that there
    // is something to blank.
    views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
    ASSERT_NE(cri.value_text(0), QStringLiteral("-"));
    ASSERT_TRUE(diagram.source_shown());
    ASSERT_FALSE(fidelity.values().empty());
    views.set_live(true);
    views.rysuj_channel_2(grid, test::white_led_on_grid(0.015));
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
    // The marker is hidden rather than moved, since the live view computes no position for the
    // diagram.
    EXPECT_FALSE(diagram.source_shown());
    EXPECT_TRUE(fidelity.values().empty());
    EXPECT_TRUE(hue_shift.values().empty());
    EXPECT_TRUE(chroma_shift.values().empty());
    EXPECT_EQ(hue.index_texts()[0]->text(), QStringLiteral("Rf  -"));
    EXPECT_EQ(results().entry_text("Ra"), QStringLiteral("-"));
    // Leaving the live mode restores nothing by itself; it takes the next full evaluation to fill
    // the views again.
    views.set_live(false);
    views.rysuj_channel_2(grid, test::planck_on_grid(3000, 0.015), true);
    EXPECT_NE(cri.value_text(0), QStringLiteral("-"));
    EXPECT_TRUE(diagram.source_shown());
    // A caller may blank them itself.
    views.blank_colour_views();
    EXPECT_EQ(cri.value_text(0), QStringLiteral("-"));
    EXPECT_FALSE(diagram.source_shown());
    EXPECT_TRUE(fidelity.values().empty());
}

TEST_F(SpectrumViews, BothChannelsShareThePlotWithALegend) {
    views.rysuj_channel_2(grid, test::white_led_on_grid(1.0), true);
    // Channel 1 peaks at 3.0 and channel 2 at 1.0, so a range taken from channel 2 alone would cut
    // the first curve off.
    const auto r = views.rysuj_channel_both(grid, test::planck_on_grid(3000, 3.0), grid, test::white_led_on_grid(1.0));
    EXPECT_GT(r.Y, 0);
    EXPECT_TRUE(plot.legend_visible());
    ASSERT_EQ(plot.customplot()->legend->itemCount(), 2);
    EXPECT_EQ(plot.curve(0)->name(), QStringLiteral("Channel 1"));
    EXPECT_EQ(plot.curve(1)->name(), QStringLiteral("Channel 2"));
    EXPECT_DOUBLE_EQ(plot.y_top(), 3.3);  // from the larger curve, channel 1 here
    EXPECT_FALSE(plot.background_filled());
    EXPECT_NE(parameters.value_text(10), QStringLiteral("-"));  // CCT
    EXPECT_NE(cri.value_text(0), QStringLiteral("-"));

    // Nothing is drawn unless both spectra hold values.
    EXPECT_EQ(views.rysuj_channel_both(grid, {}, grid, test::white_led_on_grid(1.0)), (draw_result{}));
    EXPECT_EQ(plot.curve(0)->name(), QStringLiteral("Channel 1"));
    views.hide_line_3();
    // The legend as a whole goes away here, not just one entry.
    EXPECT_FALSE(plot.legend_visible());
}

}  // namespace
}  // namespace station::gui
