// The figure of the stability view: the series of the chosen quantity (dashed, markers), the
// +-0.5 % band about the latest value and its middle line, from 0 to the latest time, and the
// touch navigation; in "fit all" each new row rescales, otherwise the view stays.
//
// A long run shows far more rows than pixels: where the markers (8 px) would overlap they are
// left off, and where there is more than one row per pixel the series is stroked 1 px wide (the
// 3 px antialiased stroke of thousands of segments costs most of a repaint).
//
// Threads: window thread only.
#pragma once

#include <vector>

#include "sequences/stability.h"

class QCPGraph;
class QCustomPlot;
class QWidget;

namespace station::gui {

class touch_nav;

class stability_plot {
public:
    explicit stability_plot(QWidget* parent);

    QCustomPlot* widget() const { return plot_; }
    touch_nav* navigation() const { return nav_; }
    // Graphs: 0 the series, 1 and 2 the band (+0.5 %, -0.5 %), 3 the middle line.
    QCPGraph* graph(int i) const;
    stability_quantity quantity() const { return q_; }

    void clear();
    // The last of `rows` was appended.
    void row_added(const std::vector<stability_row>& rows);
    // Another quantity: redrawn with more than one row, x fitted to 1.05 x the last time.
    void set_quantity(const std::vector<stability_row>& rows, stability_quantity q);

private:
    void set_series(const std::vector<stability_row>& rows);
    void set_band(double v, double t_end);
    void fit(const std::vector<stability_row>& rows, double x_factor);
    // Markers and line width for the rows in view.
    void update_detail();

    QCustomPlot* plot_;
    touch_nav* nav_;
    stability_quantity q_ = stability_quantity::E;
};

}  // namespace station::gui
