// The spectral-distribution plot in the centre of the main window: three curves over the
// visible-spectrum strip, the dark cover above curve 1 that lets the colours show only under the
// curve, the shading outside the colour-evaluation range, the y-range rules, its own pan, zoom and
// double-click navigation, and draw-when-idle repaints.
//
// Every change only edits the plot; `request_replot()` then schedules one repaint on a single-shot
// timer that is started only when idle and never runs faster than 25 Hz, so several updates within
// one tick give one repaint. Window thread only.
#pragma once

#include <QColor>
#include <QSize>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include <qcustomplot.h>

class QMouseEvent;
class QWheelEvent;

namespace station::gui {

class spectrum_strip_item;
class shade_item;

// ---- rules, kept free so that they can be checked on their own --------------------------------

// Round half away from zero to one decimal (0.55 -> 0.6).
double round_to_1_decimal(double v);
// Round half away from zero to two significant digits (0.01316 -> 0.013, 1.452e5 -> 1.5e5); 0 and
// non-finite values as they are. The result is the double nearest to the decimal number.
double round_to_2_significant(double v);

// The largest value whose wavelength lies within 380-780 nm; 0 when there is none.
double maximum_380_780(std::span<const double> wavelengths, std::span<const double> values);

// Fill of the plot height by the largest value that every y-range rule keeps to.
inline constexpr double y_fill_low = 0.70;
inline constexpr double y_fill_high = 0.95;

// The y top for the largest value M, in M's own decade: M × 1.1 rounded to two significant digits
// (for M of order 1 that is the one decimal of the figure's "6.1f" rule), one step of the second
// digit higher when the rounding would let the curve fill more than 95 % of the height. The curve
// then fills 86-95 % for every magnitude. Darkness (M <= 0) gets 0 ... 1.
double y_top_for(double maximum);

// Single-curve and two-curve views: y_top_for(M).
double single_view_y_top(double maximum);

// Channel-2 view (the live view's): the current top is kept while 0.8 × top <= M <= 0.95 × top,
// so a noisy live curve does not rescale every frame; otherwise y_top_for(M).
double channel_2_y_top(double current_top, double maximum);

// The y tick labels for ticks `step` apart: six characters wide with the decimals the step
// needs (0.002 -> "0.004"), whole numbers from a step of 1; steps below 1e-4 in exponent form
// ("2.0e-07"), with as many mantissa digits as the ticks need to differ.
QString y_tick_label(double tick, double step, double top);

struct wavelength_span {
    double lower = 380;
    double upper = 800;
    double width() const { return upper - lower; }
    bool operator==(const wavelength_span&) const = default;
};

// Navigation limits of the spectrum plot and its reset view.
inline constexpr double pan_lower_limit_nm = 380;
inline constexpr double pan_upper_limit_nm = 780;
inline constexpr wavelength_span reset_view{380, 800};

// Panning by a drag of `drag_px` pixels (positive: to the right) on a canvas `canvas_px` wide from
// the view at the press: the shift is the drag as a fraction of the canvas times the span; dragging
// right shows shorter wavelengths, never below 380 nm at the left edge, dragging left longer ones,
// never above 780 nm at the right edge. The span is kept.
wavelength_span pan_view(wavelength_span at_press, double drag_px, double canvas_px);

// round(500 / span × 100).
int zoom_percent(double span);

// One wheel step about `pointer_nm`, keeping its relative position: forward multiplies the span by
// 0.9 (rounded to whole nanometres) while the zoom is below 1000 %, back by 1.1 while it is above
// 120 %. Nothing when the limit stops the step.
std::optional<wavelength_span> wheel_zoom(wavelength_span view, double pointer_nm, bool forward, int zoom_now);

// ---- the widget --------------------------------------------------------------------------------

class spectrum_plot : public QWidget {
    Q_OBJECT

public:
    static constexpr int curve_count = 3;
    // The strip reaches this high when the background is not filled (the figure's own extent).
    static constexpr double full_strip_top = 70000;
    // Longest wait before a requested repaint (25 Hz).
    static constexpr int replot_interval_ms = 40;

    explicit spectrum_plot(QWidget* parent = nullptr);
    ~spectrum_plot() override;

    // Curve `index` (0 = curve 1) shows the values at the wavelengths, in `colour`; a non-empty
    // label puts it in the legend, an empty one takes it out.
    void set_curve(int index, std::span<const double> wavelengths, std::span<const double> values,
                   const QColor& colour, const QString& legend_label = {});
    // The curve at zero over `grid` (channel 2's 1-nm grid), without legend label.
    void zero_curve(int index, std::span<const double> grid, const QColor& colour);
    void set_legend_visible(bool visible);
    bool legend_visible() const;

    // Curves 1, 2, 3 to zero over channel 2's grid (white, grey, grey) with their legend labels
    // cleared; hiding curve 3 also removes the legend.
    void hide_line_1();
    void hide_line_2();
    void hide_line_3();

    // The y axis is always 0 ... top.
    void set_y_top(double top);
    double y_top() const;

    // Strip over [lower, upper] up to the y top, with everything above curve 1 covered in the
    // figure colour, so the colours show only under the curve.
    void show_filled_background(double lower_nm, double upper_nm);
    // Strip over [lower, upper] up to 70000, no cover.
    void show_full_background(double lower_nm = 380, double upper_nm = 780);
    bool background_filled() const { return filled_; }

    // Shading below `min_nm` and above `max_nm`.
    void set_colour_range(double min_nm, double max_nm);

    // The visible range (`min_mavelenght` ... `max_mavelenght`): the state the drawing
    // operations apply and the navigation changes. 380 ... 780 until changed, although the
    // plot starts showing 380 ... 800.
    wavelength_span visible_range() const { return view_; }
    void set_visible_range(wavelength_span view);
    void apply_visible_range();

    double position_x_mouse() const { return position_x_mouse_; }
    int zoom() const { return zoom_percent_; }

    // Draw when idle.
    void request_replot();
    bool replot_pending() const { return replot_timer_.isActive(); }
    // Repaints the plot made on request, for tests and benchmarks.
    long long replot_count() const { return replot_count_; }
    // Repaints at once: only the curves when nothing else changed since the last repaint,
    // otherwise the whole plot.
    void replot_now();

    QCustomPlot* customplot() const { return plot_; }
    QCPGraph* curve(int index) const { return curves_.at(static_cast<std::size_t>(index)); }
    const spectrum_strip_item* strip() const { return strip_; }
    const shade_item* shade_below() const { return shade_low_; }
    const shade_item* shade_above() const { return shade_high_; }

    QSize sizeHint() const override;

    // Channel 2's 1-nm grid, 350 ... 849 nm.
    static std::span<const double> channel_2_grid();

signals:
    // The user panned, zoomed or reset the view.
    void visible_range_changed(double lower_nm, double upper_nm);

private:
    void on_press(QMouseEvent* e);
    void on_move(QMouseEvent* e);
    void on_release(QMouseEvent* e);
    void on_wheel(QWheelEvent* e);
    void on_double_click(QMouseEvent* e);
    void navigate_to(wavelength_span view);
    void update_cover();
    void update_halo();

    // Everything but the curves that a repaint shows; equal keys let a repaint skip all but the
    // curve layer.
    struct frame_key {
        QSize size;
        QCPRange x, y;
        std::array<double, 3> strip{};
        std::array<double, 2> shade{};
        bool legend_visible = false;
        QString legend;
        bool operator==(const frame_key& o) const {
            return size == o.size && x == o.x && y == o.y && strip == o.strip && shade == o.shade &&
                   legend_visible == o.legend_visible && legend == o.legend;
        }
    };
    frame_key current_frame() const;
    std::optional<frame_key> last_frame_;

    QCustomPlot* plot_ = nullptr;
    std::array<QCPGraph*, curve_count> curves_{};
    QCPGraph* cover_ = nullptr;
    // A dark edge under curve 1 while the full strip is behind it, where a grey curve would
    // vanish in the bright colours; it shares curve 1's data.
    QCPGraph* halo_ = nullptr;
    QCPGraph* halo_2_ = nullptr;  // the same under curve 2
    spectrum_strip_item* strip_ = nullptr;
    shade_item* shade_low_ = nullptr;
    shade_item* shade_high_ = nullptr;
    bool filled_ = false;

    wavelength_span view_{380, 780};
    double position_x_mouse_ = 550;
    int zoom_percent_ = 100;
    bool panning_ = false;
    double press_x_ = 0;
    wavelength_span press_view_{};

    QTimer replot_timer_;
    QElapsedTimer since_replot_;
    long long replot_count_ = 0;
};

}  // namespace station::gui
