// The TM-30 graphics: bins, empty bins, labels and the vector graphic's paths.
#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <qcustomplot.h>

#include "gui/plots/tm30_views.h"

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

TEST(Tm30Bars, ShiftsAreLabelledBelowNegativeBars) {
    TM_30_18_LocalChromaShiftPlot chroma(nullptr);
    auto rcs = sixteen(-8, 1);
    chroma.update_plot(rcs);
    EXPECT_EQ(chroma.value_labels()[0]->text(), QStringLiteral("-8%"));
    EXPECT_TRUE(chroma.value_labels()[0]->positionAlignment() & Qt::AlignTop);
    EXPECT_TRUE(chroma.value_labels()[15]->positionAlignment() & Qt::AlignBottom);
    EXPECT_LT(chroma.value_labels()[0]->position->coords().y(), -8);

    TM_30_18_LocalHueShiftPlot hue(nullptr);
    hue.update_plot(sixteen(-0.08, 0.01));
    EXPECT_EQ(hue.value_labels()[0]->text(), QStringLiteral("-0.08"));
    // A shift beyond the axis keeps its label inside the plot.
    auto big = sixteen(0, 0);
    big[3] = 0.9;
    hue.update_plot(big);
    EXPECT_LT(hue.value_labels()[3]->position->coords().y(), 0.5);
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
