// A figure of the report viewer: a size in inches and a painting made in points (1/72 in), so the
// same figure is shown on screen or written as PNG at any dpi (5 in at 300 dpi is 1500 px).
// Window thread, or any one thread at a time for offscreen rendering (QImage only, no widgets).
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <functional>

namespace station::gui {

struct report_figure {
    double width_in = 6, height_in = 5;
    QColor background = Qt::white;
    // Paints into a canvas of width_in * 72 by height_in * 72 points.
    std::function<void(QPainter&)> paint;

    double width_pt() const { return width_in * 72; }
    double height_pt() const { return height_in * 72; }

    QImage render(double dpi) const;
    bool save_png(const QString& path, double dpi) const;
};

// The "jet" and "gray" colour maps at t in 0 ... 1, and "viridis" (own gradient through its
// published anchor colours).
QColor jet(double t);
QColor gray_map(double t);
QColor viridis(double t);

}  // namespace station::gui
