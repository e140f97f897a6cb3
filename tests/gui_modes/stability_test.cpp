// The stability view in the main window against the simulated instrument: a run through the tick,
// the plot, band and statistics, the quantity list, navigation while it grows, and the saves.
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <qcustomplot.h>

#include "common/file_io.h"
#include "common/number_text.h"
#include "gui/app/theme.h"
#include "gui/modes/stability_panel.h"
#include "gui/modes/stability_plot.h"
#include "gui/plots/touch_nav.h"
#include "modes_fixture.h"
#include "spectrometer/spectrometr_new.h"

namespace station::test {
namespace {

struct stability_view : modes_test {
    gui::stability_panel* panel = nullptr;

    void SetUp() override {
        modes_test::SetUp();
        if (HasFatalFailure()) return;
        device->set_illuminance(400.0);
        panel = gui::find_stability_panel(*app);
        ASSERT_NE(panel, nullptr);
        panel->set_file_chooser([this](const gui::file_request& r) {
            asked.push_back(r);
            return next_file;
        });
        click(QStringLiteral("custom_button"));
        app->change_custom_type(QStringLiteral("Stability in Time"));
    }
    // Types `text` into an entry and releases a key, as a user does.
    static void type(QLineEdit* e, const QString& text) {
        e->setText(text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_0, Qt::NoModifier, QStringLiteral("0"));
        QApplication::sendEvent(e, &release);
    }
    QPushButton* start_button() const {
        return app->findChild<QPushButton*>(QStringLiteral("stability_start_button"));
    }
    std::size_t rows() const { return panel->sequence().tablica_stability().size(); }
};

TEST_F(stability_view, RunThroughTheTickDrawsSeriesBandAndStatistics) {
    type(panel->duration_entry(), QStringLiteral("abc"));  // refused: the current value comes back
    EXPECT_EQ(panel->duration_entry()->text(), QStringLiteral("10"));
    type(panel->duration_entry(), QStringLiteral("0.5"));
    type(panel->step_entry(), QStringLiteral("0.2"));
    type(panel->averaging_entry(), QStringLiteral("0"));
    EXPECT_EQ(panel->averaging_entry()->text(), QStringLiteral("1"));
    EXPECT_DOUBLE_EQ(panel->sequence().duration_t_stability, 0.5);
    EXPECT_DOUBLE_EQ(panel->sequence().step_t_stability, 0.2);

    start_button()->click();
    EXPECT_TRUE(app->czy_stability_custom);
    EXPECT_EQ(start_button()->text(), QStringLiteral("STOP"));
    EXPECT_EQ(gui::button_colour(start_button()), "darkgreen");
    ASSERT_TRUE(wait_until([&] { return app->czy_stability_custom == false; }, 60000));
    EXPECT_EQ(start_button()->text(), QStringLiteral("START"));
    EXPECT_EQ(app->spectrum_area()->currentWidget()->objectName(), QStringLiteral("stability"));

    // Readings every 0.2 min after the last one ends, until one has started at or after 0.5 min:
    // four with a quick instrument (0, 0.2, 0.4, 0.6), two with a slow one (a loaded machine),
    // never two closer than the step.
    const auto& r = panel->sequence().tablica_stability();
    ASSERT_GE(r.size(), 2u);
    ASSERT_LE(r.size(), 4u);
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_GE(r[i].t_min - r[i - 1].t_min, 0.2 - 1e-3);
    EXPECT_NEAR(r.back().E, 400.0, 20.0);
    QCPGraph* series = panel->graph(0);
    ASSERT_EQ(series->dataCount(), static_cast<int>(r.size()));
    EXPECT_DOUBLE_EQ((series->data()->constEnd() - 1)->value, r.back().E);
    EXPECT_EQ(series->pen().width(), 3);
    EXPECT_EQ(series->pen().style(), Qt::DashLine);
    EXPECT_EQ(series->scatterStyle().size(), 8);
    // The band: +-0.5 % of the latest value, from 0 to its time.
    const double v = r.back().E;
    EXPECT_DOUBLE_EQ(panel->graph(1)->data()->begin()->value, v * 1.005);
    EXPECT_DOUBLE_EQ(panel->graph(2)->data()->begin()->value, v * 0.995);
    EXPECT_DOUBLE_EQ(panel->graph(3)->data()->begin()->value, v);
    EXPECT_DOUBLE_EQ(panel->graph(3)->data()->begin()->key, 0.0);
    EXPECT_DOUBLE_EQ((panel->graph(3)->data()->constEnd() - 1)->key, r.back().t_min);
    // Fit all: x to 1.1 x the last time.
    EXPECT_NEAR(panel->plot()->xAxis->range().upper, 1.1 * r.back().t_min, 1e-9);

    const auto s = stability_statistics(r, stability_quantity::E);
    EXPECT_EQ(panel->stat_label(0)->text().toStdString(), "➤  E_max = " + literal_real(s.max) + " lx");
    EXPECT_TRUE(panel->stat_label(3)->text().startsWith(QStringLiteral("➤ from last N=5 : E_avg = ")));
    const QString info = panel->info_box()->toPlainText();
    EXPECT_TRUE(info.startsWith(QStringLiteral("INFORMATION:")));
    EXPECT_NE(info.indexOf(QStringLiteral("### Start Stability Measurement")), -1);
    EXPECT_NE(info.indexOf(QStringLiteral("\n### END Stability Measurement")), -1);

    // The quantity list: CCT in green with its axis label; "-Data to draw-" changes nothing.
    panel->ustawienia_data_view_stability(QStringLiteral("CCT"));
    EXPECT_EQ(panel->quantity(), stability_quantity::CCT);
    EXPECT_EQ(panel->plot()->yAxis->label(), QStringLiteral("Color Temperature CCT [K]"));
    EXPECT_EQ(series->pen().color(), gui::named_colour("green"));
    EXPECT_DOUBLE_EQ((series->data()->constEnd() - 1)->value, static_cast<double>(r.back().CCT));
    EXPECT_DOUBLE_EQ(panel->graph(3)->data()->begin()->value, static_cast<double>(r.back().CCT));
    EXPECT_NEAR(panel->plot()->xAxis->range().upper, 1.05 * r.back().t_min, 1e-9);
    EXPECT_TRUE(panel->stat_label(0)->text().startsWith(QStringLiteral("➤  CCT_max = ")));
    EXPECT_TRUE(panel->stat_label(0)->text().endsWith(QStringLiteral(" K")));
    panel->ustawienia_data_view_stability(QStringLiteral("-Data to draw-"));
    EXPECT_EQ(panel->quantity(), stability_quantity::CCT);

    // The saves.
    next_file = tmp / "stability.csv";
    click(QStringLiteral("stability_csv_button"));
    const auto text = read_file(next_file);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, stability_csv_text(r));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().filter, QStringLiteral("CSV files (*.csv)"));
    next_file = tmp / "stability.png";
    click(QStringLiteral("stability_png_button"));
    QImage png(QString::fromStdString(next_file.string()));
    EXPECT_FALSE(png.isNull());
    EXPECT_EQ(asked.back().filter, QStringLiteral("PNG files (*.png)"));

    click(QStringLiteral("stability_hide_plot_button"));
    EXPECT_EQ(app->spectrum_area()->currentWidget()->objectName(), QStringLiteral("spectrum"));
    click(QStringLiteral("stability_show_plot_button"));
    EXPECT_EQ(app->spectrum_area()->currentWidget()->objectName(), QStringLiteral("stability"));
}

TEST_F(stability_view, AfterAZoomNewReadingsKeepXAfterFitAllTheyRescale) {
    type(panel->step_entry(), QStringLiteral("0"));
    start_button()->click();
    ASSERT_TRUE(wait_until([&] { return rows() >= 4; }, 60000));
    panel->navigation()->zoom_in();
    ASSERT_EQ(panel->navigation()->mode(), gui::zoom_mode::zoom);
    const QCPRange kept = panel->plot()->xAxis->range();
    const std::size_t n = rows();
    ASSERT_TRUE(wait_until([&] { return rows() >= n + 2; }, 60000));
    EXPECT_EQ(panel->plot()->xAxis->range(), kept);
    panel->navigation()->fit_all();
    const std::size_t m = rows();
    ASSERT_TRUE(wait_until([&] { return rows() >= m + 1; }, 60000));
    EXPECT_NEAR(panel->plot()->xAxis->range().upper, 1.1 * panel->sequence().tablica_stability().back().t_min, 1e-9);
    start_button()->click();
    EXPECT_FALSE(app->czy_stability_custom);
}

TEST_F(stability_view, StartRefusedWhileAnotherSequenceRunsAndOneRowIsNotSaved) {
    app->czy_measure_dark = true;
    start_button()->click();
    EXPECT_FALSE(app->czy_stability_custom);
    EXPECT_EQ(start_button()->text(), QStringLiteral("START"));
    app->czy_measure_dark = false;

    type(panel->duration_entry(), QStringLiteral("0"));
    start_button()->click();
    ASSERT_TRUE(wait_until([&] { return app->czy_stability_custom == false; }, 60000));
    ASSERT_EQ(rows(), 1u);
    next_file = tmp / "one.csv";
    click(QStringLiteral("stability_csv_button"));
    click(QStringLiteral("stability_png_button"));
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(std::filesystem::exists(next_file));
    EXPECT_FALSE(panel->save_png_nazwa(tmp / "one.png"));
    // One row: statistics all 0.0.
    EXPECT_EQ(panel->stat_label(2)->text(), QStringLiteral("➤  ΔE = 0.0 lx"));
}

TEST(StabilityPlot, DenseRowsDropMarkersAndThinTheLineUntilZoomedIn) {
    QWidget window;
    window.resize(900, 500);
    gui::stability_plot figure(&window);
    figure.widget()->resize(900, 500);
    window.show();
    std::vector<stability_row> rows;
    for (int i = 0; i < 30000; ++i) rows.push_back({0.5 * i, 500.0 + i % 7, 0.45, 0.41, 2856});
    figure.set_quantity(rows, stability_quantity::E);
    figure.row_added(rows);
    figure.widget()->replot();
    QCPGraph* series = figure.graph(0);
    EXPECT_EQ(series->scatterStyle().shape(), QCPScatterStyle::ssNone);
    EXPECT_EQ(series->pen().width(), 1);
    EXPECT_EQ(series->pen().style(), Qt::DashLine);
    // Zoomed in to a few rows: the markers and the 3 px line are back.
    figure.navigation()->zoom_x(7500, 1000);
    EXPECT_EQ(series->scatterStyle().shape(), QCPScatterStyle::ssDisc);
    EXPECT_EQ(series->scatterStyle().size(), 8);
    EXPECT_EQ(series->pen().width(), 3);
    EXPECT_EQ(figure.navigation()->mode(), gui::zoom_mode::zoom);
    // A pan by dragging, then a new row: the view stays where the finger left it.
    QCustomPlot* p = figure.widget();
    const QRect area = p->axisRect()->rect();
    const QCPRange before_pan = p->xAxis->range();
    const auto mouse = [p](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
        QMouseEvent e(type, pos, p->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(p, &e);
    };
    const QPointF from(area.left() + 0.7 * area.width(), area.center().y());
    const QPointF to(area.left() + 0.3 * area.width(), area.center().y());
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    EXPECT_GT(p->xAxis->range().lower, before_pan.lower);
    const QCPRange kept = figure.widget()->xAxis->range();
    rows.push_back({15000, 505, 0.45, 0.41, 2856});
    figure.row_added(rows);
    EXPECT_EQ(figure.widget()->xAxis->range(), kept);
    EXPECT_EQ(series->dataCount(), 30001);
}

}  // namespace
}  // namespace station::test
