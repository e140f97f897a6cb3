#include "gui/plots/xyz_curves.h"

#include <qcustomplot.h>

#include <algorithm>

#include "photometry/polar_curve.h"

namespace station::gui {

bool draw_xyz_cartesian(QCustomPlot* plot, const report::lid_table& t, double c) {
    if (!t.has_colour() || t.gamma_angles.empty()) return false;
    const auto x = report::joined_planes(t, c, t.x);
    const auto y = report::joined_planes(t, c, t.y);
    const auto z = report::joined_planes(t, c, t.z);
    if (!x || !y || !z) return false;
    plot->clearGraphs();
    const struct {
        const report::joined_curve* curve;
        QColor colour;
        const char* name;
    } series[] = {{&*x, Qt::red, "X"}, {&*y, Qt::green, "Y"}, {&*z, Qt::blue, "Z"}};
    double top = 0;
    for (const auto& s : series) {
        QCPGraph* g = plot->addGraph();
        g->setName(QString::fromLatin1(s.name));
        g->setPen(QPen(s.colour, 1));
        g->setData(QVector<double>(s.curve->angle.begin(), s.curve->angle.end()),
                   QVector<double>(s.curve->value.begin(), s.curve->value.end()), true);
        for (double v : s.curve->value) top = std::max(top, v);
    }
    const double span = 1.2 * t.gamma_angles.back();
    plot->xAxis->setRange(-span, span);
    plot->yAxis->setRange(0, top > 0 ? 1.05 * top : 1);
    plot->replot();
    return true;
}

}  // namespace station::gui
