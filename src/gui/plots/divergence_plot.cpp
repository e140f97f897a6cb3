/*
 * Draws how a light spot widens with distance, as a gold band symmetric about zero. The drawing
 * function wipes the plot, styles the axes, builds the band from two graphs and then adds a dashed
 * line with its texts for each distance. Distances, diameters and labels are parallel lists read
 * by the same index, and points beyond the shorter of the first two are ignored. The plot owns the
 * graphs and items created here, so a repeated call replaces the drawing.
 */
#include "gui/plots/divergence_plot.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace station::gui {

QString field_angle_text(double angle) {
    return QStringLiteral("Field Angle: %1 ").arg(angle, 0, 'f', 1) + QChar(0x00B0);
}

QString diameter_text(double h) { return QStringLiteral("%1 m").arg(h, 0, 'f', 2); }

void draw_divergence(QCustomPlot* plot, const report::divergence_data& d, double max_distance, double limit) {
    plot->clearGraphs();
    plot->clearItems();
    plot->clearPlottables();
    plot->setBackground(Qt::white);
    plot->axisRect()->setBackground(Qt::white);
    const QFont font(QStringLiteral("Times New Roman"), 11);
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setBasePen(QPen(Qt::black));
        axis->setTickPen(QPen(Qt::black));
        axis->setSubTickPen(QPen(Qt::black));
        axis->setTickLabelColor(Qt::black);
        axis->setLabelColor(Qt::black);
        axis->setLabelFont(font);
        axis->setTickLabelFont(font);
        axis->grid()->setPen(QPen(QColor(160, 160, 160), 0.8, Qt::DashLine));
        axis->grid()->setVisible(true);
    }
    plot->xAxis->setLabel(QStringLiteral("Distance (m)"));
    plot->yAxis->setLabel(QStringLiteral("Spot diameter (m)"));
    plot->xAxis->setRange(0, max_distance);
    plot->yAxis->setRange(-limit, limit);
    auto ticks = QSharedPointer<QCPAxisTickerFixed>::create();
    // Ten equal intervals: a maximum of 20 m gives a tick every 2 m. The maximum must be positive,
    // since a fixed ticker needs a step above zero.
    ticks->setTickStep(max_distance / 10);
    ticks->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    plot->xAxis->setTicker(ticks);

    // The band: upper and lower edge, filled between them.
    QVector<double> xs, up, down;
    for (std::size_t k = 0; k < d.distances.size() && k < d.diameters.size(); ++k) {
        xs << d.distances[k];
        // The edges are half the diameter either side of zero, cut off at the limit. With a limit
        // of 2, a diameter of 3 gives edges at 1.5 and -1.5, and a diameter of 6 gives 2 and -2.
        up << std::min(d.diameters[k] / 2, limit);
        down << -std::min(d.diameters[k] / 2, limit);
    }
    QColor gold(0xFF, 0xD7, 0x00);
    gold.setAlphaF(0.9f);
    QCPGraph* top = plot->addGraph();
    QCPGraph* bottom = plot->addGraph();
    // The last argument tells QCustomPlot that the keys are already sorted, so the distances must
    // arrive in ascending order.
    top->setData(xs, up, true);
    bottom->setData(xs, down, true);
    top->setPen(QPen(gold.darker(120), 1));
    bottom->setPen(QPen(gold.darker(120), 1));
    top->setBrush(gold);
    // Makes the brush fill the space down to the lower graph; without it the fill would stop at
    // the zero line.
    top->setChannelFillGraph(bottom);

    const QFont label_font(QStringLiteral("Times New Roman"), 10);
    for (std::size_t k = 0; k < d.distances.size() && k < d.diameters.size(); ++k) {
        const double D = d.distances[k];
        // This item extends without end through its two points, so they only set a vertical
        // direction. They must differ, which needs a limit other than zero.
        auto* line = new QCPItemStraightLine(plot);
        line->point1->setCoords(D, -limit);
        line->point2->setCoords(D, limit);
        line->setPen(QPen(Qt::black, 0.8, Qt::DashLine));
        const double half = d.diameters[k] / 2;
        auto* text = new QCPItemText(plot);
        text->setText(diameter_text(d.diameters[k]));
        text->setFont(label_font);
        text->setColor(Qt::black);
        // Above the band's edge; at the limit the text hangs below it so it stays in sight.
        const Qt::Alignment h_align = k == 0 ? Qt::AlignLeft : k + 1 == d.distances.size() ? Qt::AlignRight : Qt::AlignHCenter;
        // The first text starts at its line and the last one ends there, which keeps both inside
        // the plot when the lines lie at its edges. A single distance counts as the first.
        text->setPositionAlignment(h_align | (half >= limit ? Qt::AlignTop : Qt::AlignBottom));
        text->position->setCoords(D, std::min(half, limit));
        // The first distance carries no illuminance text, and a short label list just leaves the
        // later lines without one.
        if (k > 0 && k < d.labels.size()) {
            auto* lux = new QCPItemText(plot);
            lux->setText(QString::fromStdString(d.labels[k]));
            lux->setFont(label_font);
            lux->setColor(Qt::black);
            // Turned this way the text reads upwards from its anchor near the bottom and lies to
            // the left of its line.
            lux->setRotation(-90);
            lux->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
            lux->position->setCoords(D, -0.95 * limit);
        }
    }
    auto* field = new QCPItemText(plot);
    field->setText(field_angle_text(d.field_angle));
    field->setFont(QFont(QStringLiteral("Times New Roman"), 15));
    field->setColor(Qt::black);
    field->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Plot coordinates: 1 m along the distance axis, not one pixel.
    field->position->setCoords(1, 0.87 * limit);
    plot->replot();
}

}  // namespace station::gui
