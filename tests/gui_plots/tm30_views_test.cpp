// The TM-30 graphics: bins, empty bins, labels and the vector graphic's paths.
#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <qcustomplot.h>

#include "gui/plots/tm30_views.h"
#include "gui_test_support.h"

namespace station::gui {
namespace {

std::vector<double> sixteen(double first, double step) {
    std::vector<double> v;
    for (int j = 0; j < 16; ++j) v.push_back(first + step * j);
    return v;
}

TEST(Tm30Bars, EmptyBinsAreLeftOutAndTheOthersLabelled) {
    TM_30_18_LocalColorFidelityPlot fidelity(nullptr);
    auto values = sixteen(70, 1.5);
    values[4] = std::nan("");
    fidelity.update_plot(values);
    ASSERT_EQ(fidelity.fig()->plottableCount(), 16);
    EXPECT_TRUE(qobject_cast<QCPBars*>(fidelity.fig()->plottable(4))->data()->isEmpty());
    EXPECT_EQ(qobject_cast<QCPBars*>(fidelity.fig()->plottable(0))->data()->begin()->value, 70);
    EXPECT_FALSE(fidelity.value_labels()[4]->visible());
    EXPECT_TRUE(fidelity.value_labels()[0]->visible());
    EXPECT_EQ(fidelity.value_labels()[0]->text(), QStringLiteral("70"));
    EXPECT_EQ(fidelity.value_labels()[1]->text(), QStringLiteral("72"));  // 71.5 shown whole

    fidelity.configure_plot();
    EXPECT_TRUE(fidelity.values().empty());
    EXPECT_TRUE(qobject_cast<QCPBars*>(fidelity.fig()->plottable(0))->data()->isEmpty());
    EXPECT_FALSE(fidelity.value_labels()[0]->visible());

    // Anything but 16 values draws nothing.
    const auto all = sixteen(1, 1);
    fidelity.update_plot(std::span<const double>(all).first(15));
    EXPECT_TRUE(fidelity.values().empty());
}

// Lays the figure out at a size, as the window shows it.
void lay_out(tm30_graphic& g, int w, int h) {
    // As in the window: the event loop alone lays it out and paints it (no extra replot that
    // would hide labels and ticks left from an earlier size).
    g.resize(w, h);
    g.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(Tm30Bars, ShiftsAreLabelledBelowNegativeBars) {
    TM_30_18_LocalChromaShiftPlot chroma(nullptr);
    auto rcs = sixteen(-8, 1);
    chroma.update_plot(rcs);
    lay_out(chroma, 600, 300);
    EXPECT_EQ(chroma.value_labels()[0]->text(), QStringLiteral("-8%"));
    EXPECT_TRUE(chroma.value_labels()[0]->positionAlignment() & Qt::AlignTop);
    EXPECT_TRUE(chroma.value_labels()[15]->positionAlignment() & Qt::AlignBottom);
    EXPECT_LT(chroma.value_labels()[0]->position->coords().y(), -8);

    TM_30_18_LocalHueShiftPlot hue(nullptr);
    hue.update_plot(sixteen(-0.08, 0.01));
    lay_out(hue, 600, 300);
    EXPECT_EQ(hue.value_labels()[0]->text(), QStringLiteral("-0.08"));
    // A shift beyond the axis widens it so that the bar and its label show whole.
    auto big = sixteen(0, 0);
    big[3] = 0.9;
    hue.update_plot(big);
    hue.fig()->replot();
    EXPECT_GT(hue.fig()->yAxis->range().upper, 0.9);
    EXPECT_GT(hue.value_labels()[3]->position->coords().y(), 0.9);
}

// The value labels, ticks and bin numbers of the three bar charts at the size the side view has at
// the window's minimum size (about 300 × 150 pixels) and at a roomy size: no two value labels touch,
// each lies inside the plot, and the y tick labels stand clear of each other.
TEST(Tm30Bars, LabelsAndTicksFitTheSpaceTheyHave) {
    TM_30_18_LocalColorFidelityPlot fidelity(nullptr);
    TM_30_18_LocalHueShiftPlot hue_shift(nullptr);
    TM_30_18_LocalChromaShiftPlot chroma(nullptr);
    // A phosphor-converted LED's bins.
    const std::vector<double> rf{88, 91, 94, 96, 93, 90, 86, 84, 82, 85, 89, 92, 95, 97, 92, 100};
    const std::vector<double> rhs{-0.08, -0.02, 0.03, 0.06, 0.04, 0.01, -0.03, -0.05,
                                  -0.06, -0.01, 0.02, 0.05, 0.07, 0.03, -0.02, -0.1};
    const std::vector<double> rcs{-12, -7, -1, 4, 9, 12, 6, 1, -4, -9, -14, -8, -2, 3, 8, -15};
    fidelity.update_plot(rf);
    hue_shift.update_plot(rhs);
    chroma.update_plot(rcs);
    struct size_case {
        int w, h;
        bool upright;
    };
    for (const size_case sc : {size_case{302, 148, true}, size_case{700, 400, false}}) {
        for (tm30_bin_bars* g : std::initializer_list<tm30_bin_bars*>{&fidelity, &hue_shift, &chroma}) {
            lay_out(*g, sc.w, sc.h);
            const std::string what = g->metaObject()->className() + std::string(" ") + std::to_string(sc.w);
            test::snapshot(*g, QString::fromLatin1(g->metaObject()->className()).mid(23) +
                                   QStringLiteral("_%1x%2").arg(sc.w).arg(sc.h));
            EXPECT_EQ(g->labels_upright(), sc.upright) << what;
            const QRectF area = g->fig()->axisRect()->rect();
            std::vector<QRectF> rects;
            for (std::size_t j = 0; j < 16; ++j) {
                const QCPItemText* l = g->value_labels()[j];
                ASSERT_TRUE(l->visible()) << what << " " << j;
                const QFontMetricsF fm(l->font());
                const double tw = fm.horizontalAdvance(l->text()), th = fm.height();
                const QPointF p = l->position->pixelPosition();
                const bool up = g->values()[j] >= 0;
                QRectF r;
                if (g->labels_upright())
                    r = up ? QRectF(p.x() - th / 2, p.y() - tw, th, tw) : QRectF(p.x() - th / 2, p.y(), th, tw);
                else
                    r = up ? QRectF(p.x() - tw / 2, p.y() - th, tw, th) : QRectF(p.x() - tw / 2, p.y(), tw, th);
                EXPECT_TRUE(area.adjusted(-1, -1, 1, 1).contains(r)) << what << " label " << j;
                for (const QRectF& o : rects) EXPECT_FALSE(o.intersects(r)) << what << " label " << j;
                rects.push_back(r);
            }
            const QCPAxis* y = g->fig()->yAxis;
            const double step_px = std::abs(y->coordToPixel(g->y_tick_step()) - y->coordToPixel(0));
            EXPECT_GE(step_px, 1.5 * QFontMetricsF(y->tickLabelFont()).height()) << what;
            // The room grown above for the labels carries no ticks: Rf,hj ends at 100.
            if (g == &fidelity) {
                EXPECT_DOUBLE_EQ(y->tickVector().back(), 100) << what;
            }
            // Bin numbers: never closer than their width.
            const QVector<double> bins = g->fig()->xAxis->tickVector();
            ASSERT_GE(bins.size(), 8) << what;
            const double bin_px = g->fig()->xAxis->coordToPixel(bins[1]) - g->fig()->xAxis->coordToPixel(bins[0]);
            EXPECT_GE(bin_px, QFontMetricsF(g->fig()->xAxis->tickLabelFont()).horizontalAdvance(QStringLiteral("16")) + 4)
                << what;
        }
    }
}

TEST(Tm30HuePlot, PathsAreClosedAndEachFilledBinHasAnArrow) {
    TM_30_18_HuePlot cvg(nullptr);
    std::vector<double> rx, ry, tx, ty;
    for (int j = 1; j <= 16; ++j) {
        const double t = -std::numbers::pi / 16 + j * std::numbers::pi / 8;
        rx.push_back(std::cos(t));
        ry.push_back(std::sin(t));
        tx.push_back(1.1 * std::cos(t));
        ty.push_back(0.9 * std::sin(t));
    }
    tx[2] = ty[2] = rx[2] = ry[2] = std::nan("");  // an empty bin
    cvg.update_plot(81.4, 103.2, 3012.6, 0.00123, tx, ty, rx, ry);
    ASSERT_EQ(cvg.test_path()->data()->size(), 17);
    const auto first = cvg.test_path()->data()->at(0);
    const auto last = cvg.test_path()->data()->at(16);
    EXPECT_DOUBLE_EQ(first->key, last->key);
    EXPECT_DOUBLE_EQ(first->value, last->value);
    int shown = 0;
    for (QCPItemLine* a : cvg.arrows()) shown += a->visible() ? 1 : 0;
    EXPECT_EQ(shown, 15);
    EXPECT_FALSE(cvg.arrows()[2]->visible());
    EXPECT_DOUBLE_EQ(cvg.arrows()[0]->end->coords().x(), tx[0]);
    EXPECT_EQ(cvg.index_texts()[0]->text(), QStringLiteral("Rf  81"));
    EXPECT_EQ(cvg.index_texts()[1]->text(), QStringLiteral("Rg  103"));
    EXPECT_EQ(cvg.index_texts()[2]->text(), QStringLiteral("CCT  3013 K"));
    EXPECT_EQ(cvg.index_texts()[3]->text(), QStringLiteral("Duv  0.0012"));

    cvg.configure_plot();
    EXPECT_TRUE(cvg.test_path()->data()->isEmpty());
    EXPECT_EQ(cvg.reference_path()->data()->size(), 17);
    EXPECT_EQ(cvg.index_texts()[0]->text(), QStringLiteral("Rf  -"));
    for (QCPItemLine* a : cvg.arrows()) EXPECT_FALSE(a->visible());
}

}  // namespace
}  // namespace station::gui
