/*
 * Applies one look to QCustomPlot axes and frames and chooses tick steps and label texts.
 * style_frame sets the backgrounds and runs style_axis over all four axes, while printf_ticker is
 * a separate ticker that replaces the step and label rules of QCPAxisTicker.
 */
#include "gui/plots/plot_style.h"

#include <algorithm>
#include <cmath>

namespace station::gui::plot_style {

void style_axis(QCPAxis* axis, const QColor& colour, bool show_grid, const QColor& grid) {
    const QPen pen(colour, 1);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setTickLabelColor(colour);
    axis->setLabelColor(colour);
    axis->grid()->setVisible(show_grid);
    axis->grid()->setPen(QPen(grid, 1, Qt::DashLine));
    axis->grid()->setZeroLinePen(Qt::NoPen);
}

void style_frame(QCustomPlot* plot, const QColor& figure, const QColor& area, const QColor& axis_colour) {
    plot->setBackground(figure);
    plot->axisRect()->setBackground(area);
    for (QCPAxis* a : {plot->xAxis, plot->yAxis, plot->xAxis2, plot->yAxis2}) {
        style_axis(a, axis_colour);
        a->setTickLabelFont(plot_font(9));
        a->setLabelFont(plot_font(10));
    }
    // The top and right axes only close the frame.
    for (QCPAxis* a : {plot->xAxis2, plot->yAxis2}) {
        a->setVisible(true);
        a->setTicks(false);
        a->setTickLabels(false);
    }
    // The top and right axes follow the ranges of the main ones. The unique connection type keeps
    // repeated styling of a plot from stacking up duplicate connections.
    QObject::connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot->xAxis2,
                     qOverload<const QCPRange&>(&QCPAxis::setRange), Qt::UniqueConnection);
    QObject::connect(plot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), plot->yAxis2,
                     qOverload<const QCPRange&>(&QCPAxis::setRange), Qt::UniqueConnection);
}

QFont plot_font(double point_size, bool bold) {
    QFont f(QStringLiteral("Roboto"));
    f.setPointSizeF(point_size);
    f.setBold(bold);
    return f;
}

// Rounds the base class's step to a nearby round one: 0.3 has magnitude 0.1 and ratio 3, so it
// becomes 0.2. A step that is zero, negative or NaN falls back to min_step_.
double printf_ticker::getTickStep(const QCPRange& range) {
    // Steps of 1, 2 or 5 times a power of ten, so that one decimal shows every tick exactly.
    const double raw = QCPAxisTicker::getTickStep(range);
    if (!(raw > 0)) return min_step_;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / magnitude;
    const double nice = (r < 1.5 ? 1.0 : r < 3.5 ? 2.0 : r < 7.5 ? 5.0 : 10.0) * magnitude;
    return std::max(nice, min_step_);
}

// format_ goes straight to printf, so it must hold exactly one conversion for a double.
QString printf_ticker::getTickLabel(double tick, const QLocale&, QChar, int) {
    // Ticks a rounding step away from zero print as "-0.0" otherwise.
    if (std::abs(tick) < min_step_ * 1e-6) tick = 0;
    return QString::asprintf(format_.toLatin1().constData(), tick);
}

}  // namespace station::gui::plot_style
