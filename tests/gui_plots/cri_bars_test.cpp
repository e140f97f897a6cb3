// The CRI bar chart.
#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

#include <qcustomplot.h>

#include "gui/colour/cri_table.h"
#include "gui/plots/cri_bars.h"
#include "support/temp_dir.h"

namespace station::gui {
namespace {

// R9, at index 8, is negative on purpose, since its label is placed by a different rule from the
// others. R1 is a plain 85.0 for the normal case.
std::vector<double> fourteen() {
    std::vector<double> v{85.0, 91.2, 95.1, 83.3, 84.0, 88.8, 86.5, 70.2, -20.0, 50.0, 82.1, 66.6, 87.0, 97.9};
    return v;
}

TEST(CriBars, OnlyFourteenValuesAreAccepted) {
    test::temp_dir dir;
    // Tries an empty list and the counts just below and just above fourteen.
    for (std::size_t n : {0u, 13u, 15u}) {
        const auto path = dir / ("CRI_" + std::to_string(n) + ".png");
        const std::vector<double> values(n, 80.0);
        const status s = plot_cri_bars(values, path);
        EXPECT_FALSE(s) << n;
        EXPECT_FALSE(std::filesystem::exists(path)) << n;
        QCustomPlot plot;
        EXPECT_FALSE(build_cri_bars(plot, values)) << n;
        // The count has to be checked before anything is added, so a refused call leaves the plot
        // without bars.
        EXPECT_EQ(plot.plottableCount(), 0) << n;
    }
    EXPECT_NE(plot_cri_bars(std::vector<double>(15, 80.0), dir / "x.png").err().message.find("14"), std::string::npos);
}

TEST(CriBars, LabelsSitAboveTheBarsAndANegativeOneAtHeight1) {
    QCustomPlot plot;
    ASSERT_TRUE(build_cri_bars(plot, fourteen()));
    // The labels are added in the order R1 to R14, so item 0 belongs to R1 and item 8 to R9.
    ASSERT_EQ(plot.itemCount(), 14);
    auto* r1 = qobject_cast<QCPItemText*>(plot.item(0));
    auto* r9 = qobject_cast<QCPItemText*>(plot.item(8));
    ASSERT_TRUE(r1 && r9);
    EXPECT_EQ(r1->text(), QStringLiteral("85.0"));
    EXPECT_DOUBLE_EQ(r1->position->coords().x(), 1);
    // A label sits one unit above its bar: 85.0 + 1 = 86. For R9 the same rule would give -19,
    // below the visible range, so it is placed at 1, as if the bar had no height.
    EXPECT_DOUBLE_EQ(r1->position->coords().y(), 86);
    EXPECT_EQ(r9->text(), QStringLiteral("-20.0"));
    EXPECT_DOUBLE_EQ(r9->position->coords().x(), 9);
    EXPECT_DOUBLE_EQ(r9->position->coords().y(), 1);

    ASSERT_EQ(plot.plottableCount(), 14);
    for (int i = 0; i < 14; ++i) {
        // There is one QCPBars per index rather than one for the whole chart, because a QCPBars
        // has a single brush and each bar needs its own colour.
        auto* bar = qobject_cast<QCPBars*>(plot.plottable(i));
        ASSERT_TRUE(bar);
        // The colours come from the CRI table, so chart and table must stay in step; entry 0
        // belongs to R1.
        EXPECT_EQ(bar->brush().color(), cri_table::row_colours()[static_cast<std::size_t>(i)]) << i;
        EXPECT_DOUBLE_EQ(bar->width(), 0.8);
        EXPECT_DOUBLE_EQ(bar->data()->begin()->key, i + 1.0);
    }
    EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, 0);
    // The axis ends above 100, which leaves room for the label of a bar at the top of the scale.
    EXPECT_DOUBLE_EQ(plot.yAxis->range().upper, 105);
    EXPECT_EQ(plot.yAxis->label(), QStringLiteral("CRI"));
    auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(plot.xAxis->ticker());
    ASSERT_TRUE(ticker);
    EXPECT_EQ(ticker->ticks().value(14), QStringLiteral("R14"));
}

TEST(CriBars, WritesAPngOfTheFigureSize) {
    test::temp_dir dir;
    const auto path = dir / "CRI.png";
    ASSERT_TRUE(plot_cri_bars(fourteen(), path));
    // Reads the file back, which proves that it is a complete image and not merely that a file was
    // created.
    QImage img(QString::fromStdString(path.string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), cri_bars_width_px);
    EXPECT_EQ(img.height(), cri_bars_height_px);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
    // A folder that does not exist is an error, not a crash.
    EXPECT_FALSE(plot_cri_bars(fourteen(), dir / "missing" / "CRI.png"));
}

}  // namespace
}  // namespace station::gui
