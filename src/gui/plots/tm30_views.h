// The TM-30-18 graphics of the main window's side view (and of the report windows): the colour
// vector graphic with the test and reference paths over the 16 hue bins, and the bar charts of
// local fidelity Rf,hj, local hue shift Rhs,hj and local chroma shift Rcs,hj. Each is a framed
// widget holding one figure; `update_plot` takes the data of the TM-30 evaluation (NaN for an
// empty bin, which is then left out), `configure_plot` clears it to its empty state, `fig` is the
// figure the reports save. Repaints are queued, so feeding all four costs one repaint each.
// Window thread only.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>
#include <span>
#include <vector>

class QCustomPlot;
class QCPBars;
class QCPCurve;
class QCPItemLine;
class QCPItemText;
class QCPTextElement;

namespace station::gui {

// The frame and figure the four graphics share: `fg_color` fills the frame and the figure,
// `bg_color` is the colour round the rounded corners, the figure is fig_width × fig_height inches
// at 100 dpi (the main window uses 3 × 3 on grey15).
class tm30_graphic : public QFrame {
    Q_OBJECT

public:
    tm30_graphic(QWidget* master, QColor fg_color, QColor bg_color, int corner_radius, double fig_width,
                 double fig_height);

    QCustomPlot* fig() const { return fig_; }
    QSize sizeHint() const override { return size_hint_; }

protected:
    QColor fg_color_;
    QColor text_colour_;
    QColor axes_colour_;
    QCustomPlot* fig_;
    QCPTextElement* title_ = nullptr;

    void set_title(const QString& text);

private:
    QSize size_hint_;
};

// Shared by the three bar charts: 16 bars in the bin colours with their values above or below.
// The figure fits itself to its size at every layout: y ticks at least a label and a half apart
// (steps of the setup's step, doubled or multiplied by 2.5 or 5), every bin number when they fit
// and every other one otherwise, and the value labels turned upright when they are wider than a
// bar's pitch, the y range then growing to hold them.
class tm30_bin_bars : public tm30_graphic {
    Q_OBJECT

public:
    struct axis_setup {
        QString title;
        QString y_label;
        double y_min, y_max, y_step;
        int label_decimals;
        QString label_suffix;
    };

    tm30_bin_bars(QWidget* master, QColor fg_color, QColor bg_color, int corner_radius, double fig_width,
                  double fig_height, axis_setup setup);

    void configure_plot(bool draw = true);
    // The values drawn last (NaN for an empty bin), 16 or none.
    const std::vector<double>& values() const { return values_; }
    const std::vector<QCPItemText*>& value_labels() const { return labels_; }
    // The y tick step and whether the value labels stand upright, as the last layout chose.
    double y_tick_step() const { return y_step_; }
    bool labels_upright() const { return upright_; }

protected:
    void show_values(std::span<const double> values);

private:
    void fit_to_size();

    axis_setup setup_;
    double y_step_ = 0;
    bool upright_ = false;
    bool every_bin_ = true;
    std::vector<QCPBars*> bars_;
    std::vector<QCPItemText*> labels_;
    std::vector<double> values_;
};

class TM_30_18_LocalColorFidelityPlot : public tm30_bin_bars {
    Q_OBJECT

public:
    explicit TM_30_18_LocalColorFidelityPlot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                                             QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10,
                                             double fig_width = 3, double fig_height = 3);
    // Rf,hj of the 16 bins.
    void update_plot(std::span<const double> fidelity_values);
};

class TM_30_18_LocalHueShiftPlot : public tm30_bin_bars {
    Q_OBJECT

public:
    explicit TM_30_18_LocalHueShiftPlot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                                        QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10,
                                        double fig_width = 3, double fig_height = 3);
    // Rhs,hj of the 16 bins (radians).
    void update_plot(std::span<const double> shift_values);
};

class TM_30_18_LocalChromaShiftPlot : public tm30_bin_bars {
    Q_OBJECT

public:
    explicit TM_30_18_LocalChromaShiftPlot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                                           QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10,
                                           double fig_width = 3, double fig_height = 3);
    // Rcs,hj of the 16 bins (whole per cent).
    void update_plot(std::span<const double> shift_values);
};

// The colour vector graphic: the hue-bin colour wheel, the reference path (the unit circle through
// the bin centres), the test path, an arrow per bin from reference to test, and Rf, Rg, CCT, Duv.
class TM_30_18_HuePlot : public tm30_graphic {
    Q_OBJECT

public:
    explicit TM_30_18_HuePlot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                              QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10, double fig_width = 3,
                              double fig_height = 3);

    void update_plot(double Rf, double Rg, double CCT, std::optional<double> Duv, std::span<const double> path_x_test,
                     std::span<const double> path_y_test, std::span<const double> path_x_ref,
                     std::span<const double> path_y_ref);
    void configure_plot(bool draw = true);

    QCPCurve* test_path() const { return test_; }
    QCPCurve* reference_path() const { return ref_; }
    const std::vector<QCPItemLine*>& arrows() const { return arrows_; }
    // "Rf", "Rg", "CCT", "Duv" texts, in that order.
    const std::vector<QCPItemText*>& index_texts() const { return texts_; }

private:
    QCPCurve* test_;
    QCPCurve* ref_;
    std::vector<QCPItemLine*> arrows_;
    std::vector<QCPItemText*> texts_;
};

}  // namespace station::gui
