#include "gui/modes/stability_plot.h"

#include <qcustomplot.h>

#include <algorithm>

#include "gui/app/theme.h"
#include "gui/plots/plot_style.h"
#include "gui/plots/touch_nav.h"

namespace station::gui {

namespace {

QColor quantity_colour(stability_quantity q) {
    return named_colour(stability_quantity_colour(q));
}

void set_axis_label(QCustomPlot* p, stability_quantity q) {
    p->yAxis->setLabel(QString::fromUtf8(stability_axis_label(q).data()));
    p->yAxis->setLabelColor(QColor(QStringLiteral("#1f538d")));
}

}  // namespace

stability_plot::stability_plot(QWidget* parent) : plot_(new QCustomPlot(parent)) {
    plot_->setObjectName(QStringLiteral("stability_plot"));
    plot_->setMinimumHeight(200);
    plot_style::style_frame(plot_, plot_style::figure_bg, plot_style::plot_bg, plot_style::axes);
    plot_->plotLayout()->insertRow(0);
    auto* title = new QCPTextElement(plot_, QStringLiteral("Lighting stability in relation to time"),
                                     plot_style::plot_font(12, true));
    title->setTextColor(plot_style::text);
    plot_->plotLayout()->addElement(0, 0, title);
    plot_->xAxis->setLabel(QStringLiteral("Time [min]"));
    set_axis_label(plot_, q_);
    auto* series = plot_->addGraph();
    series->setPen(QPen(quantity_colour(q_), 3, Qt::DashLine));
    series->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 8));
    for (int i = 0; i < 2; ++i) plot_->addGraph()->setPen(QPen(named_colour("green"), 1));
    plot_->addGraph()->setPen(QPen(named_colour("grey"), 1));
    nav_ = enable_touch_nav(plot_, touch_nav_kind::stability);
    QObject::connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot_,
                     [this](const QCPRange&) { update_detail(); });
}

void stability_plot::update_detail() {
    QCPGraph* series = graph(0);
    if (!series) return;
    const QCPRange r = plot_->xAxis->range();
    const auto data = series->data();
    const double in_view =
        data->isEmpty() ? 0.0 : static_cast<double>(data->findEnd(r.upper, true) - data->findBegin(r.lower, true));
    const double px = std::max(1, plot_->axisRect()->width());
    const bool markers = in_view * 8.0 <= px;
    const int width = in_view <= px ? 3 : 1;
    if ((series->scatterStyle().shape() == QCPScatterStyle::ssDisc) != markers)
        series->setScatterStyle(markers ? QCPScatterStyle(QCPScatterStyle::ssDisc, 8) : QCPScatterStyle());
    if (series->pen().width() != width) {
        QPen pen = series->pen();
        pen.setWidth(width);
        series->setPen(pen);
    }
}

QCPGraph* stability_plot::graph(int i) const {
    return i >= 0 && i < plot_->graphCount() ? plot_->graph(i) : nullptr;
}

void stability_plot::clear() {
    for (int i = 0; i < plot_->graphCount(); ++i) plot_->graph(i)->data()->clear();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void stability_plot::set_series(const std::vector<stability_row>& rows) {
    QVector<double> t, y;
    t.reserve(static_cast<int>(rows.size()));
    y.reserve(static_cast<int>(rows.size()));
    for (const auto& r : rows) {
        t.push_back(r.t_min);
        y.push_back(r.value(q_));
    }
    QCPGraph* series = graph(0);
    series->setData(t, y, true);
    QPen pen = series->pen();
    pen.setColor(quantity_colour(q_));
    series->setPen(pen);
}

void stability_plot::set_band(double v, double t_end) {
    const QVector<double> x{0.0, t_end};
    graph(1)->setData(x, {v * 1.005, v * 1.005}, true);
    graph(2)->setData(x, {v * 0.995, v * 0.995}, true);
    graph(3)->setData(x, {v, v}, true);
}

void stability_plot::fit(const std::vector<stability_row>& rows, double x_factor) {
    if (rows.empty()) return;
    double t_max = rows.front().t_min, lo = rows.front().value(q_), hi = lo;
    for (const auto& r : rows) {
        t_max = std::max(t_max, r.t_min);
        lo = std::min(lo, r.value(q_));
        hi = std::max(hi, r.value(q_));
    }
    // fit_all_view lowers y to 95 %, raises it to 105 % and widens zero-width fits.
    const plot_view v = fit_all_view({{0.0, x_factor * t_max}, {lo, hi}}, touch_nav_kind::stability, 1e-9, 1e-9);
    plot_->xAxis->setRange(v.x.lower, v.x.upper);
    plot_->yAxis->setRange(v.y.lower, v.y.upper);
}

void stability_plot::row_added(const std::vector<stability_row>& rows) {
    if (rows.empty()) return;
    const stability_row& last = rows.back();
    QCPGraph* series = graph(0);
    // Appending keeps the update independent of the length of the run.
    if (rows.size() > 1 && series->dataCount() + 1 == static_cast<int>(rows.size()))
        series->addData(last.t_min, last.value(q_));
    else
        set_series(rows);
    set_band(last.value(q_), last.t_min);
    // Only "fit all" rescales; after a pan or zoom the view stays where the user put it.
    if (nav_->mode() == zoom_mode::fit_all) fit(rows, 1.1);
    update_detail();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void stability_plot::set_quantity(const std::vector<stability_row>& rows, stability_quantity q) {
    q_ = q;
    set_axis_label(plot_, q_);
    if (rows.size() > 1) {
        set_series(rows);
        fit(rows, 1.05);
        set_band(rows.back().value(q_), rows.back().t_min);
    }
    update_detail();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace station::gui
