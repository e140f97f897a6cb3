// The widgets rendered offscreen as the main window shows them, checked at a few telling pixels.
// With STATION_GUI_SNAPSHOTS set to a folder the renderings are also written there for people
// to look at.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cmath>

#include <qcustomplot.h>

#include "colorimetry/colorimetry.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/cri_bars.h"
#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/spectrum_views.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"
#include "gui_test_support.h"

namespace station::gui {
namespace {

// coordToPixel counts from the corner of the plot widget, so the image must show that plot from
// its own top left corner. The plot must have been laid out at its present size first; render()
// sees to both.
QColor pixel_at(const QImage& img, const QCustomPlot* p, double x, double y) {
    return img.pixelColor(static_cast<int>(p->xAxis->coordToPixel(x)), static_cast<int>(p->yAxis->coordToPixel(y)));
}

// The order matters: showing and processing the events gives the widgets their final sizes, the
// replots draw for those sizes, and then the picture is taken.
QImage render(QWidget& w) {
    w.show();
    QApplication::processEvents();
    for (auto* p : w.findChildren<QCustomPlot*>()) p->replot();
    // findChildren does not return the widget itself, so a bare QCustomPlot passed in needs its
    // own replot.
    if (auto* p = qobject_cast<QCustomPlot*>(&w)) p->replot();
    return w.grab().toImage();
}

class Snapshots : public ::testing::Test {
protected:
    const std::vector<double> grid = test::grid_350_849();
};

TEST_F(Snapshots, SpectrumPlotFilledShowsColoursOnlyUnderTheCurve) {
    spectrum_plot plot;
    plot.resize(880, 480);
    // The views keep working on the plot through its pointer, so the plot is declared first and
    // destroyed last.
    spectrum_views views({&plot});
    views.rysuj_channel_2(grid, test::white_led_on_grid(1.0), true);
    const QImage img = render(plot);
    test::snapshot(plot, QStringLiteral("spectrum_filled"));
    const QCustomPlot* p = plot.customplot();
    // A pixel in the corner, outside the axes, shows the plain background.
    EXPECT_EQ(img.pixelColor(2, 2), QColor("#111111"));
    EXPECT_EQ(pixel_at(img, p, 620, 1.05), QColor("#111111"));  // above the curve
    // The curve is at about 0.47 at 540 nm, so a height of 0.05 is well inside the filled area and
    // should show a clear green.
    const QColor under = pixel_at(img, p, 540, 0.05);
    EXPECT_GT(under.green(), 150);
    EXPECT_GT(under.green(), 2 * under.blue());
    // The blue line reaches 1.0 at 450 nm, so half that height lies under the curve too.
    const QColor blue = pixel_at(img, p, 450, 0.5);
    EXPECT_GT(blue.blue(), 150);
    EXPECT_LT(blue.red(), 120);
}

TEST_F(Snapshots, SpectrumPlotUnfilledWithALimitedRangeShadesOutside) {
    spectrum_plot plot;
    plot.resize(880, 480);
    spectrum_views views({&plot});
    // The range is set before drawing, so the curve is drawn with the shading for 400 to 700 nm
    // already known.
    views.set_parameter_window({400, 700, 1});
    views.rysuj_channel_2(grid, test::white_led_on_grid(1.0));
    const QImage img = render(plot);
    test::snapshot(plot, QStringLiteral("spectrum_live_look_range_400_700"));
    const QCustomPlot* p = plot.customplot();
    const QColor above = pixel_at(img, p, 550, 1.05);  // the strip shows over the whole height
    EXPECT_GT(above.green(), 150);
    // The two samples lie on either side of the 700 nm limit, both far above the curve, so its
    // line cannot cover them. The red outside must be less than a third of that inside.
    const QColor inside = pixel_at(img, p, 690, 1.0);
    const QColor outside = pixel_at(img, p, 720, 1.0);
    EXPECT_GT(inside.red(), 3 * outside.red());
    EXPECT_GT(outside.red(), 0);
}

TEST_F(Snapshots, ChromaticityDiagramMarksTheSourceOnTheLocusPicture) {
    chromaticity_diagram d;
    d.resize(300, 300);
    d.set_source(0.3127, 0.3290);
    const QImage img = render(d);
    test::snapshot(d, QStringLiteral("chromaticity_dark"));
    const QCustomPlot* p = d.customplot();
    const QColor centre = pixel_at(img, p, 0.3127, 0.3290);
    EXPECT_LT(centre.lightness(), 80);  // the black "+"
    // Six pixels to the right and six up lies between the arms of the "+", where the picture must
    // show through. Pixel y runs downwards, so up is minus.
    const double px = p->xAxis->coordToPixel(0.3127) + 6, py = p->yAxis->coordToPixel(0.3290) - 6;
    EXPECT_GT(img.pixelColor(static_cast<int>(px), static_cast<int>(py)).lightness(), 180);  // white around it
    // This point lies outside the locus, where the dark look is black.
    EXPECT_EQ(pixel_at(img, p, 0.7, 0.85), QColor(Qt::black));

    chromaticity_diagram light(nullptr, diagram_look::light);
    light.resize(600, 600);
    light.set_source(0.45, 0.41);
    light.set_source_circle(true);
    const QImage limg = render(light);
    test::snapshot(light, QStringLiteral("chromaticity_light"));
    EXPECT_EQ(pixel_at(limg, light.customplot(), 0.73, 0.87), QColor(Qt::white));  // between grid lines
}

TEST_F(Snapshots, CriBarsChartShowsTheBarsInTheirColours) {
    QCustomPlot plot;
    std::vector<double> values{85.0, 91.2, 95.1, 83.3, 84.0, 88.8, 86.5, 70.2, -20.0, 50.0, 82.1, 66.6, 87.0, 97.9};
    ASSERT_TRUE(build_cri_bars(plot, values));
    // The figure is built without a size; resizing before render() lets the replot there lay it
    // out as the written PNG would be.
    plot.resize(cri_bars_width_px, cri_bars_height_px);
    const QImage img = render(plot);
    test::snapshot(plot, QStringLiteral("cri_bars"));
    // The bars stand at x = 1 to 14, so x = 10 is R10 with 50 and a height of 25 lies in the
    // middle of its bar.
    EXPECT_EQ(pixel_at(img, &plot, 10, 25), QColor("#FFFF00"));  // R10 at 50
    EXPECT_EQ(pixel_at(img, &plot, 10, 70), QColor(Qt::white));  // above it, between grid lines
    // R12 is 66.6, so a height of 30 is inside its bar as well.
    EXPECT_EQ(pixel_at(img, &plot, 12, 30), QColor("#003C95"));
}

TEST_F(Snapshots, Tm30GraphicsOnTheDarkPanel) {
    // The TM-30 calculation gets the spectrum cut to 380 to 780 nm, not the wider measuring grid.
    // Both steps can fail, and each result is checked before it is dereferenced.
    const auto spd = colorimetry::cut_380_780(grid, test::white_led_on_grid(1.0));
    ASSERT_TRUE(spd);
    const auto tm = colorimetry::calculate_TM(*spd);
    ASSERT_TRUE(tm);
    TM_30_18_HuePlot hue(nullptr);
    TM_30_18_LocalColorFidelityPlot fidelity(nullptr);
    TM_30_18_LocalHueShiftPlot hue_shift(nullptr);
    TM_30_18_LocalChromaShiftPlot chroma(nullptr);
    spectrum_plot plot;
    // The views are passed by position, so the slots between the plot and the hue graphic are
    // filled with null for the widgets this test does not have.
    spectrum_views views({&plot, nullptr, nullptr, nullptr, nullptr, nullptr, &hue, &fidelity, &hue_shift, &chroma});
    views.show_tm30(*tm);
    const QColor panel(0x26, 0x26, 0x26);
    for (tm30_graphic* g : std::initializer_list<tm30_graphic*>{&hue, &fidelity, &hue_shift, &chroma}) {
        g->resize(300, 300);
        const QImage img = render(*g->fig());
        // The bottom left corner is clear of the drawing, so it shows the panel colour that the
        // graphic must blend into.
        EXPECT_EQ(img.pixelColor(3, img.height() - 3), panel);
    }
    test::snapshot(hue, QStringLiteral("tm30_1_hue"));
    test::snapshot(fidelity, QStringLiteral("tm30_2_fidelity"));
    test::snapshot(hue_shift, QStringLiteral("tm30_3_hue_shift"));
    test::snapshot(chroma, QStringLiteral("tm30_4_chroma_shift"));
    // The wheel shows each bin's colour towards its rim.
    const QImage img = render(*hue.fig());
    // TM-30 divides the hue circle into 16 bins of 22.5°, so the middle of the first is at 11.25°.
    // At a radius of 1.42 that is the point (1.39, 0.28).
    const double a = 11.25 * 3.14159265358979 / 180.0;
    const QColor rim = pixel_at(img, hue.fig(), 1.42 * std::cos(a), 1.42 * std::sin(a));
    const QColor bin1("#A35C60");
    // The tolerance of 40 per channel asks for the hue of the bin near the rim, not for its exact
    // colour.
    EXPECT_NEAR(rim.red(), bin1.red(), 40);
    EXPECT_NEAR(rim.green(), bin1.green(), 40);
    EXPECT_NEAR(rim.blue(), bin1.blue(), 40);
}

TEST_F(Snapshots, MainWindowArrangement) {
    // The widgets as the main window arranges them, for people to judge the whole.
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget { background: #1c1c1c; color: #dce4ee; }"));
    auto* grid_layout = new QGridLayout(&window);
    // The widgets are created without a parent. Adding them to the window's layout makes the
    // window, or the stack for its pages, their owner, so nothing is deleted by hand.
    auto* entries = new wavelength_range_entries;
    grid_layout->addWidget(entries, 0, 0, 1, 2);
    auto* plot = new spectrum_plot;
    grid_layout->addWidget(plot, 1, 0, 2, 1);
    auto* panel = new results_panel;
    grid_layout->addWidget(panel, 1, 1);
    // The stack shows one page at a time, starting with the first one added, the CRI table. The
    // other pages are brought to the front before their snapshots.
    auto* side = new QStackedWidget;
    auto* cri = new cri_table;
    auto* diagram = new chromaticity_diagram;
    auto* hue = new TM_30_18_HuePlot(nullptr);
    side->addWidget(cri);
    side->addWidget(diagram);
    side->addWidget(hue);
    grid_layout->addWidget(side, 2, 1);
    auto* table = new wavelength_table;
    grid_layout->addWidget(table, 3, 0, 1, 2);
    grid_layout->setColumnStretch(0, 1);
    grid_layout->setRowStretch(1, 1);
    grid_layout->setRowStretch(2, 1);
    auto* parameters = new parameter_table;
    spectrum_views views({plot, table, panel->table(), parameters, cri, diagram, hue});
    // Links the range entries and the panel to the views, so that a range set on the panel further
    // down takes effect on what is drawn.
    views.attach_range_entries(entries, panel);
    window.resize(1280, 720);
    // A 500 lx source: about 0.008-0.016 W·m⁻²·nm⁻¹.
    const auto r = views.rysuj_channel_2(grid, test::white_led_on_grid(0.0145), true);
    EXPECT_GT(r.Y, 0);
    render(window);
    test::snapshot(window, QStringLiteral("main_window_cri"));
    side->setCurrentWidget(diagram);
    render(window);
    test::snapshot(window, QStringLiteral("main_window_gamut"));
    side->setCurrentWidget(hue);
    panel->set_range(400, 700);
    render(window);
    test::snapshot(window, QStringLiteral("main_window_tm30_range"));
    // The blue line at 450 nm lies within 400 to 700 nm, so limiting the range must not change the
    // peak.
    EXPECT_EQ(panel->table()->entry_text("Peak Wav."), QStringLiteral("450"));
    views.rysuj_channel_1(grid, test::planck_on_grid(2856, 0.0145));
    render(window);
    test::snapshot(window, QStringLiteral("main_window_channel_1"));
    // The share of the axis height that the curve fills. It is taken now because drawing both
    // channels next may change y_top().
    const double fill_1 = 0.0145 / plot->y_top();
    views.rysuj_channel_both(grid, test::planck_on_grid(2856, 0.0145), grid, test::white_led_on_grid(0.011));
    render(window);
    test::snapshot(window, QStringLiteral("main_window_both"));
    EXPECT_GT(fill_1, 0.7);
    // With both channels drawn, the taller curve, at 0.0145 against 0.011, is the one that must
    // still fill more than 70 % of the height.
    EXPECT_GT(0.0145 / plot->y_top(), 0.7);
    views.hide_line_2();
    views.hide_line_3();
    parameters->resize(300, 420);
    render(*parameters);
    test::snapshot(*parameters, QStringLiteral("parameter_table"));
    // Row 10 is the CCT, so after the last drawing the table must hold a number there and not the
    // dash for a missing value.
    EXPECT_NE(parameters->value_text(10), QStringLiteral("-"));
}

}  // namespace
}  // namespace station::gui
