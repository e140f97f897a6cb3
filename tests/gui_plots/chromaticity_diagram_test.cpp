// The chromaticity diagram: placement of the source among the isotherm labels, the Planckian
// locus and the locus pictures.
#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

#include <qcustomplot.h>

#include "gui/plots/chromaticity_background.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui_test_support.h"

namespace station::gui {
namespace {

// Which side of the line through a and b the point p lies on.
double side(double ax, double ay, double bx, double by, double px, double py) {
    // This is the cross product of a→b and a→p: positive when p lies to the left of the direction
    // from a to b, negative to the right, zero on the line. With a (0, 0), b (1, 0) and p (0, 1)
    // it gives 1. Swapping a and b flips the sign, so results for two lines compare only when both
    // run the same way.
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Takes the smallest distance from the point to any segment between neighbouring points. A line
// with fewer than two points has no segment and returns 1e9, so a "close enough" check fails on an
// empty locus.
double distance_to_polyline(const std::vector<colorimetry::xy_values>& line, double x, double y) {
    double best = 1e9;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const double ax = line[i - 1].x, ay = line[i - 1].y, bx = line[i].x, by = line[i].y;
        const double l2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        // t is the foot of the perpendicular as a fraction of the segment, clamped so that a point
        // beyond an end is measured to that end. Two equal neighbouring points give l2 = 0; t = 0
        // then avoids 0/0 and measures to the point itself.
        const double t = l2 > 0 ? std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / l2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))));
    }
    return best;
}

// Compares the whole text and returns the first match, hidden labels included, or null when no
// label has that text. Callers that need the label on screen check visible() themselves.
QCPItemText* label(const chromaticity_diagram& d, const QString& text) {
    for (QCPItemText* t : d.label_items())
        if (t->text() == text) return t;
    return nullptr;
}

TEST(ChromaticityDiagram, D65LiesBetweenThe6000And10000LabelsCloseToTheLocus) {
    chromaticity_diagram d;
    d.resize(600, 600);
    d.show();
    d.set_source(0.3127, 0.3290);
    d.customplot()->replot();

    // The source marker is the diagram's first graph; the cleared-source test reads it by the same
    // index.
    QCPGraph* marker = d.customplot()->graph(0);
    // Stops the test here if the marker is empty, because the next lines dereference begin().
    ASSERT_EQ(marker->data()->size(), 1);
    EXPECT_DOUBLE_EQ(marker->data()->begin()->key, 0.3127);
    EXPECT_DOUBLE_EQ(marker->data()->begin()->value, 0.3290);
    EXPECT_EQ(marker->scatterStyle().shape(), QCPScatterStyle::ssPlus);

    QCPItemText* t6000 = label(d, QStringLiteral("6000"));
    QCPItemText* t10000 = label(d, QStringLiteral("10000"));
    ASSERT_TRUE(t6000 && t10000);
    // Chromaticity x falls as the colour temperature rises, so the 10000 label belongs to the left
    // of the roughly 6500 K source and the 6000 label to its right.
    const double mx = d.customplot()->xAxis->coordToPixel(0.3127);
    EXPECT_LT(t10000->position->pixelPosition().x(), mx);
    EXPECT_GT(t6000->position->pixelPosition().x(), mx);
    EXPECT_EQ(t6000->positionAlignment(), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_EQ(t6000->color(), QColor(0x77, 0x77, 0x77));

    // Between the isotherm lines that start at the two labels...
    const auto& seg = isotherm_segments();
    // The segments are picked by position in the table. The asserts on x1 below confirm that 8 and
    // 12 are still the two wanted isotherms before their geometry is used.
    const auto& i6000 = seg[8];
    const auto& i10000 = seg[12];
    ASSERT_DOUBLE_EQ(i6000.x1, 0.32);
    ASSERT_DOUBLE_EQ(i10000.x1, 0.25);
    // Both isotherms are taken from point 1 to point 2. If the source lies between them, it is to
    // the left of one and to the right of the other, so the two signs differ and the product is
    // negative.
    const double s6000 = side(i6000.x1, i6000.y1, i6000.x2, i6000.y2, 0.3127, 0.3290);
    const double s10000 = side(i10000.x1, i10000.y1, i10000.x2, i10000.y2, 0.3127, 0.3290);
    EXPECT_LT(s6000 * s10000, 0);
    // ...and close to the Planckian locus as drawn.
    EXPECT_LT(distance_to_polyline(create_planckian_locus(), 0.3127, 0.3290), 0.01);
}

TEST(ChromaticityDiagram, PlanckianLocusRunsFromWarmToCoolWithinKimsRange) {
    const auto locus = create_planckian_locus();
    // Besides asking for a reasonably fine curve, this guards front() and back(), which are
    // undefined on an empty vector.
    ASSERT_GT(locus.size(), 40u);
    EXPECT_GT(locus.front().x, 0.55);  // about 1667 K
    EXPECT_LT(locus.back().x, 0.26);   // about 25000 K
    // Strictly falling x means the points run from warm to cool without a repeat or a step back.
    for (std::size_t i = 1; i < locus.size(); ++i) EXPECT_LT(locus[i].x, locus[i - 1].x) << i;
}

TEST(ChromaticityDiagram, ZoomOntoTheSourceAndBack) {
    chromaticity_diagram d;
    d.set_source(0.45, 0.41);
    d.zoom_in();
    // The zoom window is placed around the source: the lower x limit is 0.45 - 0.07 = 0.38 and the
    // upper y limit 0.41 + 0.10 = 0.51. The limits come from a subtraction and a sum, hence the
    // small tolerance.
    EXPECT_NEAR(d.customplot()->xAxis->range().lower, 0.38, 1e-12);
    EXPECT_NEAR(d.customplot()->yAxis->range().upper, 0.51, 1e-12);
    d.zoom_out();
    EXPECT_DOUBLE_EQ(d.customplot()->xAxis->range().upper, 0.75);
    EXPECT_DOUBLE_EQ(d.customplot()->yAxis->range().upper, 0.85);
}

// At the side view's size at the window's minimum size (about 300 × 150 pixels), at a middle one
// and at the report's: equal units on both axes, temperature labels that never touch, and tick
// labels that stand clear of each other.
TEST(ChromaticityDiagram, EqualUnitsAndLabelsThatNeverOverlapAtAnySize) {
    struct size_case {
        int w, h;
        std::size_t at_least;  // temperature labels shown
    };
    for (const size_case sc : {size_case{302, 148, 1}, size_case{460, 300, 2}, size_case{600, 600, 4}}) {
        chromaticity_diagram d;
        d.resize(sc.w, sc.h);
        d.set_source(0.4476, 0.4074);  // illuminant A
        d.show();
        // Lets the pending show and resize events reach the plot, so that the replot below lays
        // out the axes and labels for the size under test.
        QApplication::processEvents();
        d.customplot()->replot();
        test::snapshot(d, QStringLiteral("chromaticity_%1x%2").arg(sc.w).arg(sc.h));
        const QCustomPlot* p = d.customplot();
        const std::string what = std::to_string(sc.w) + "x" + std::to_string(sc.h);
        // Measures how many pixels half a unit takes on each axis. Pixel y runs downwards, so the
        // difference is negative there and abs makes the two comparable.
        const double px_x = std::abs(p->xAxis->coordToPixel(0.5) - p->xAxis->coordToPixel(0));
        const double px_y = std::abs(p->yAxis->coordToPixel(0.5) - p->yAxis->coordToPixel(0));
        EXPECT_NEAR(px_x / px_y, 1.0, 0.03) << what;
        // The whole diagram stays in view.
        EXPECT_LE(p->xAxis->range().lower, 0.0) << what;
        EXPECT_GE(p->xAxis->range().upper, 0.75) << what;
        EXPECT_GE(p->yAxis->range().upper, 0.9) << what;
        std::size_t shown = 0;
        const auto& rects = d.label_rects();
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // Rectangles and label items run in parallel, and a null rectangle stands for a hidden
            // label. The two must agree, or the overlap check below would skip a label that is on
            // screen.
            EXPECT_EQ(d.label_items()[i]->visible(), !rects[i].isNull()) << what;
            if (rects[i].isNull()) continue;
            ++shown;
            // Starting at i + 1 compares each pair once. A hidden label further on needs no check
            // of its own, since a null rectangle intersects nothing.
            for (std::size_t k = i + 1; k < rects.size(); ++k)
                EXPECT_FALSE(rects[i].intersects(rects[k])) << what << " " << i << " " << k;
        }
        EXPECT_GE(shown, sc.at_least) << what;
        // Illuminant A is at about 2856 K, so 3000 is a label close to the source. It has to
        // survive even at the smallest size, where a single label is enough.
        EXPECT_TRUE(label(d, QStringLiteral("3000"))->visible()) << what;
        for (const QCPAxis* a : {p->xAxis, p->yAxis}) {
            const QVector<double> ticks = a->tickVector();
            const QVector<QString> texts = a->tickVectorLabels();
            // The spacing below reads the first two ticks and the second label, so a shorter
            // vector must stop the test.
            ASSERT_GE(ticks.size(), 3) << what;
            const QFontMetricsF fm(a->tickLabelFont());
            const double gap = std::abs(a->coordToPixel(ticks[1]) - a->coordToPixel(ticks[0]));
            // Labels on the x axis stand side by side and need the width of a label plus 4 pixels
            // of air; those on the y axis are stacked and need one line height.
            const double need = a == p->xAxis ? fm.horizontalAdvance(texts[1]) + 4 : fm.height();
            EXPECT_GE(gap, need) << what;
        }
    }
}

TEST(ChromaticityDiagram, ClearedSourceHidesTheMarkerUntilTheNextOne) {
    chromaticity_diagram d;
    d.set_source_circle(true);
    d.set_source(0.45, 0.41);
    EXPECT_TRUE(d.source_shown());
    d.clear_source();
    EXPECT_FALSE(d.source_shown());
    // The pointer is kept across the next set_source, so clearing must empty the graph's data and
    // leave the graph itself in place.
    const auto* marker = d.customplot()->graph(0);
    EXPECT_TRUE(marker->data()->isEmpty());
    d.set_source(0.31, 0.32);
    EXPECT_TRUE(d.source_shown());
    EXPECT_EQ(marker->data()->size(), 1);
}

TEST(ChromaticityPicture, ColoursInsideTheLocusOnBlackOrWhite) {
    const QSize size(735, 834);
    const QImage& dark = chromaticity_picture(diagram_look::dark, size);
    const QImage& light = chromaticity_picture(diagram_look::light, size);
    ASSERT_EQ(dark.size(), size);
    // Converts chromaticity coordinates to a pixel. Image rows run downwards, so y is flipped; y =
    // 0 would give the row just past the last one, so the samples stay above zero.
    const auto at = [&](const QImage& img, double x, double y) {
        return img.pixelColor(static_cast<int>(x / chromaticity_picture_x_max * size.width()),
                              static_cast<int>((1 - y / chromaticity_picture_y_max) * size.height()));
    };
    // The white point shows white, a green near 520 nm green, a point outside the locus the
    // background.
    const QColor white = at(dark, 0.3127, 0.3290);
    EXPECT_GT(white.red(), 235);
    EXPECT_GT(white.green(), 235);
    EXPECT_GT(white.blue(), 235);
    const QColor green = at(dark, 0.10, 0.75);
    EXPECT_GT(green.green(), 200);
    EXPECT_LT(green.red(), 100);
    // These are the coordinates of the sRGB red primary, so a strong red with little green is
    // expected.
    const QColor red = at(dark, 0.64, 0.33);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    EXPECT_EQ(at(dark, 0.70, 0.80), QColor(Qt::black));
    EXPECT_EQ(at(light, 0.70, 0.80), QColor(Qt::white));
    EXPECT_EQ(at(light, 0.05, 0.05), QColor(Qt::white));
    // Inside the locus the look makes no difference: the light picture has exactly the colour of
    // the dark one there.
    EXPECT_EQ(at(light, 0.3127, 0.3290), white);
}

}  // namespace
}  // namespace station::gui
