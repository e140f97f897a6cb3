// Finger-friendly navigation of the plots that grow while a measurement runs (the stability plot
// and the moving head's Cartesian intensity plot): horizontal pan by dragging, horizontal zoom by
// the wheel or by three overlay buttons, "fit all" by a double tap or a button, and the zoom mode
// the measurement code reads to decide whether new points rescale the plot.
//
// The rules (bounds, clamping, zoom, pan, fit all, double tap) are free functions and a small
// detector so that they can be checked without a widget. QCustomPlot's own range drag and zoom are
// left off: they do not clamp. Window thread only.
#pragma once

#include <QObject>
#include <QPointF>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

class QCustomPlot;
class QImage;
class QMouseEvent;
class QPushButton;
class QWheelEvent;

namespace station::gui {

// ---- rules --------------------------------------------------------------------------------------
enum class touch_nav_kind { stability, moving_head };
enum class zoom_mode { fit_all, zoom };
// "fit all" / "zoom", as the measurement code keeps them.
std::string_view zoom_mode_text(zoom_mode m);

struct axis_span {
    double lower = 0;
    double upper = 1;
    double width() const { return upper - lower; }
    double middle() const { return 0.5 * (lower + upper); }
    bool finite() const;
    bool operator==(const axis_span&) const = default;
};

struct plot_view {
    axis_span x, y;
    bool finite() const { return x.finite() && y.finite(); }
    bool operator==(const plot_view&) const = default;
};

// Smallest and largest finite x and y of points and image extents; nothing when none was finite.
class bounds_collector {
public:
    void add_point(double x, double y);
    void add_extent(axis_span x, axis_span y);
    std::optional<plot_view> bounds() const;

private:
    void add_x(double x);
    void add_y(double y);
    std::optional<axis_span> x_, y_;
};

// The data bounds: the collected ones, else the library's data limits when finite, else the
// current axis ranges.
plot_view resolve_bounds(const std::optional<plot_view>& collected, const std::optional<plot_view>& library,
                         const plot_view& current);

// One axis of a requested range against the bounds: widened about its middle to the minimum span,
// moved inside the bounds with its span kept, and the bounds themselves when they are not wider
// than the span. Non-finite bounds leave the request as it is.
axis_span clamp_span(axis_span requested, axis_span bounds, double min_span);

// Zoom about c by f (f > 1 zooms in).
axis_span zoom_about(axis_span x, double c, double f);
// 1.2 to the power of the wheel steps (+1 per notch forward).
double wheel_factor(double steps);
// The x range at the press shifted against a drag of `delta_px` on an axis `axis_px` wide, so
// that the content follows the finger.
axis_span pan_span(axis_span at_press, double delta_px, double axis_px);

// The view of "fit all" for the data bounds: the moving-head x range covers at least -90 ... 90,
// the stability y minimum is lowered to 95 %; y runs up to 105 % of the maximum. Spans below the
// minimum, and zero-width fits (one row, a constant curve), widen to a small visible span.
plot_view fit_all_view(const plot_view& bounds, touch_nav_kind kind, double min_span_x, double min_span_y);

// Sees every left-button press before the plot: a second press within 600 ms of the first and
// within 14 pixels (squared distance <= 196) is a double tap and consumes the next plot press; a
// second press farther away re-arms at the new position. Times in milliseconds from any origin.
class double_tap_detector {
public:
    static constexpr double disarm_ms = 600;
    static constexpr double max_distance_sq = 196;

    void press(QPointF pos, double now_ms);
    // The windowing system reported a double click: the next plot press is consumed too.
    void system_double_click() { consume_next_ = true; }
    // True once for a plot press that a double tap has consumed.
    bool take_consumed();
    bool armed(double now_ms) const { return armed_ && now_ms - armed_at_ < disarm_ms; }

private:
    bool armed_ = false;
    double armed_at_ = 0;
    QPointF armed_pos_;
    bool consume_next_ = false;
};

// ---- the attached navigation --------------------------------------------------------------------
class touch_nav : public QObject {
    Q_OBJECT

public:
    static constexpr double button_factor = 1.2;
    static constexpr int button_width = 80;
    static constexpr int button_height = 35;
    static constexpr int image_side = 30;
    static constexpr int right_margin = 6;
    static constexpr int top_margin = 3;
    enum button { zoom_out_button, zoom_in_button, fit_all_button };

    // `now_ms` replaces the steady clock of the double tap (tests).
    touch_nav(QCustomPlot* plot, touch_nav_kind kind, double min_span_x, double min_span_y,
              std::function<double()> now_ms = {});

    zoom_mode mode() const { return mode_; }
    touch_nav_kind kind() const { return kind_; }
    plot_view data_bounds() const;
    plot_view current_view() const;

    void fit_all();
    void zoom_in() { zoom_buttons(button_factor); }
    void zoom_out() { zoom_buttons(1.0 / button_factor); }
    // Zoom the x range about c by f (clamped); the y range stays.
    void zoom_x(double c, double f);

    QPushButton* overlay_button(button b) const { return buttons_.at(static_cast<std::size_t>(b)); }
    // The button of the last action (shown "grey30").
    button active_button() const { return active_; }
    bool panning() const { return panning_; }

signals:
    void zoom_mode_changed(station::gui::zoom_mode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void zoom_buttons(double f);
    void on_plot_press(QMouseEvent* e);
    void on_move(QMouseEvent* e);
    void on_release(QMouseEvent* e);
    void on_wheel(QWheelEvent* e);
    void set_mode(zoom_mode m, button active);
    void apply_x(axis_span x);
    void place_buttons();
    bool in_plot_area(QPointF pos) const;

    QCustomPlot* plot_;
    touch_nav_kind kind_;
    double min_span_x_, min_span_y_;
    std::function<double()> now_ms_;
    zoom_mode mode_ = zoom_mode::fit_all;
    button active_ = fit_all_button;
    std::array<QPushButton*, 3> buttons_{};
    double_tap_detector taps_;
    bool panning_ = false;
    double press_px_ = 0;
    plot_view press_view_{};
};

// Attaches the navigation to `plot` (owned by the plot) and returns it.
touch_nav* enable_touch_nav(QCustomPlot* plot, touch_nav_kind kind, double min_span_x = 1e-9,
                            double min_span_y = 1e-9);

// The overlay images, 30 × 30 drawn at `side`: "zoom_minus.png", "zoom_plus.png", "zoom_all.png".
QImage draw_zoom_minus_icon(int side);
QImage draw_zoom_plus_icon(int side);
QImage draw_zoom_all_icon(int side);

}  // namespace station::gui
