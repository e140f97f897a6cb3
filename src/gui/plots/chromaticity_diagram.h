// The CIE 1931 (x, y) chromaticity diagram: the locus picture, a dashed major grid, the Planckian
// locus with its isotherm lines and temperature labels, and the source marker. The main window
// shows it in the dark look; the report windows switch between the dark look on screen and the
// light look for report images, and may zoom onto the source. Window thread only.
//
// The diagram keeps equal units on both axes whatever the shape of its area: the plot box shrinks
// to the view's proportions and sits in the middle (an unequal scale bends the locus and moves the
// source against the grid). Temperature labels that would touch a label already placed are left
// out, so at small sizes fewer of them show, and never on top of each other.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

#include "colorimetry/spectrum.h"
#include "gui/plots/chromaticity_background.h"

class QCustomPlot;
class QCPCurve;
class QCPGraph;
class QCPItemEllipse;
class QCPItemPixmap;
class QCPItemText;
class QCPItemLine;

namespace station::gui {

struct isotherm_segment {
    double x1, y1, x2, y2;
};

// The 13 isotherm segments and the six temperature labels ("2000" ... "10000", bottom-centred at
// their points) of the diagram.
const std::array<isotherm_segment, 13>& isotherm_segments();
struct temperature_label {
    const char* text;
    double x, y;
};
const std::array<temperature_label, 6>& temperature_labels();

// The Planckian locus as drawn: for every row of the equidistant isotherm table, T = int(10^6 /
// mired) and the point of Kim et al.'s approximation; temperatures outside 1667-25000 K give none.
std::vector<colorimetry::xy_values> create_planckian_locus();

class chromaticity_diagram : public QWidget {
    Q_OBJECT

public:
    explicit chromaticity_diagram(QWidget* parent = nullptr, diagram_look look = diagram_look::dark);

    void set_look(diagram_look look);
    diagram_look look() const { return look_; }
    // The yellow circle of radius 0.006 round the marker (report windows).
    void set_source_circle(bool shown);

    // Moves the "+" marker to (x, y) and shows it.
    void set_source(double x, double y);
    colorimetry::xy_values source() const { return source_; }
    // Hides the marker (and its circle) until the next set_source: no colour to show, or the shown
    // one belongs to an earlier spectrum.
    void clear_source();
    bool source_shown() const { return source_shown_; }

    // Zoom onto the source (x ± 0.07, y ± 0.1) and back to the whole diagram (x 0 ... 0.75,
    // y 0 ... 0.85).
    void zoom_in();
    void zoom_out();

    // Label size in points: 12 in the main window; the report windows use 2 × their size setting.
    // The size holds for a figure 500 pixels or more wide; a smaller figure scales its labels down
    // with its width (to half at most), so that neighbouring labels stay apart.
    void set_label_size(double points);
    double label_size() const { return label_points_; }

    void request_replot();

    QCustomPlot* customplot() const { return plot_; }
    const std::vector<QCPItemText*>& label_items() const { return labels_; }
    // The pixel rectangles of the temperature labels as the last layout placed them (empty for a
    // label left out).
    const std::vector<QRectF>& label_rects() const { return label_rects_; }
    QSize sizeHint() const override;

private:
    void apply_look();
    void keep_equal_units();
    void fit_ticks();
    void place_labels();

    QCustomPlot* plot_;
    diagram_look look_;
    QCPItemPixmap* picture_ = nullptr;
    QCPCurve* locus_ = nullptr;
    std::vector<QCPItemLine*> isotherms_;
    std::vector<QCPItemText*> labels_;
    QCPGraph* marker_ = nullptr;
    QCPItemEllipse* circle_ = nullptr;
    colorimetry::xy_values source_{};
    bool source_shown_ = true;
    bool circle_wanted_ = false;
    double label_points_ = 12;
    std::vector<QRectF> label_rects_;
};

}  // namespace station::gui
