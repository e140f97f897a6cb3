/*
 * Gives a plot touch and mouse navigation in place of QCustomPlot's own: zooming and panning along
 * x, and a fit of both axes. The range arithmetic and tap detection stand apart from the widget,
 * as functions and small classes working on plain numbers. A press reaches the event filter first,
 * which records it as a tap; the plot's signal then starts a pan or, on a double tap, a fit. Zoom
 * and pan limit their new range to the data's bounds before applying it, and set_mode then updates
 * the button highlight and reports a changed mode.
 */
#include "gui/plots/touch_nav.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>

#include <qcustomplot.h>

#include "gui/app/theme.h"

namespace station::gui {

// ---- rules --------------------------------------------------------------------------------------
std::string_view zoom_mode_text(zoom_mode m) {
    return m == zoom_mode::fit_all ? "fit all" : "zoom";
}

bool axis_span::finite() const {
    return std::isfinite(lower) && std::isfinite(upper);
}

// The first finite value sets both ends, so no artificial starting value such as 0 can widen the
// result.
void bounds_collector::add_x(double x) {
    if (!std::isfinite(x)) return;
    if (!x_) x_ = axis_span{x, x};
    x_->lower = std::min(x_->lower, x);
    x_->upper = std::max(x_->upper, x);
}

void bounds_collector::add_y(double y) {
    if (!std::isfinite(y)) return;
    if (!y_) y_ = axis_span{y, y};
    y_->lower = std::min(y_->lower, y);
    y_->upper = std::max(y_->upper, y);
}

void bounds_collector::add_point(double x, double y) {
    // A point counts only with both coordinates finite: a gap (NaN value) must not widen x.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    add_x(x);
    add_y(y);
}

// Taken whole or not at all. Both ends go through add_x and add_y, so their order does not matter.
void bounds_collector::add_extent(axis_span x, axis_span y) {
    if (!x.finite() || !y.finite()) return;
    add_x(x.lower);
    add_x(x.upper);
    add_y(y.lower);
    add_y(y.upper);
}

std::optional<plot_view> bounds_collector::bounds() const {
    if (!x_ || !y_) return std::nullopt;
    return plot_view{*x_, *y_};
}

// Falls back in order: points collected directly, then the ranges the library reports, then the
// present view, which leaves an empty plot where it is.
plot_view resolve_bounds(const std::optional<plot_view>& collected, const std::optional<plot_view>& library,
                         const plot_view& current) {
    if (collected) return *collected;
    if (library && library->finite()) return *library;
    return current;
}

// Widens to min_span first, then shifts the range inside the bounds at unchanged width, so panning
// against an edge does not alter the zoom. With bounds 0 to 100, 90 to 120 becomes 70 to 100. A
// range at least as wide as the bounds becomes the bounds themselves, even if those are narrower
// than min_span.
axis_span clamp_span(axis_span r, axis_span b, double min_span) {
    if (!b.finite()) return r;
    if (r.width() < min_span) {
        const double m = r.middle();
        r = {m - 0.5 * min_span, m + 0.5 * min_span};
    }
    const double span = r.width();
    if (r.lower < b.lower)
        r = {b.lower, b.lower + span};
    else if (r.upper > b.upper)
        r = {b.upper - span, b.upper};
    if (b.width() <= span) r = b;
    return r;
}

// Keeps c at the same relative place on the axis while the width is divided by f: 0 to 10 about 2
// with f = 2 gives 1 to 6. The negated test rejects NaN along with zero and negative factors.
axis_span zoom_about(axis_span x, double c, double f) {
    if (!(f > 0) || !std::isfinite(f)) return x;
    return {c - (c - x.lower) / f, c + (x.upper - c) / f};
}

// A power makes steps multiply: two steps give 1.44, and a step back cancels a step forward.
double wheel_factor(double steps) {
    return std::pow(1.2, steps);
}

// Works from the range at the press and the total distance, so rounding does not add up over many
// moves. Dragging 100 px to the right on a 400 px axis showing 0 to 8 gives -2 to 6, and the
// content follows the finger.
axis_span pan_span(axis_span at_press, double delta_px, double axis_px) {
    if (!(axis_px > 0)) return at_press;
    const double shift = -delta_px / axis_px * at_press.width();
    return {at_press.lower + shift, at_press.upper + shift};
}

namespace {

// A zero-width fit gets a span that still shows the point: a tenth of its size, at least 1.
axis_span widen_fit(axis_span s, double min_span) {
    if (s.width() > 0 && s.width() >= min_span) return s;
    const double m = s.middle();
    // A lone point at 50 with a min_span of 1 gets max(1, 5) = 5, that is 47.5 to 52.5.
    double span = std::max(min_span, s.width());
    if (s.width() <= 0) span = std::max(span, std::max(1.0, 0.1 * std::abs(m)));
    return {m - 0.5 * span, m + 0.5 * span};
}

}  // namespace

// For moving_head, x covers at least -90 to 90 and the lower y end stays as it is. For the other
// kinds the lower end is scaled too: y from 100 to 200 becomes 95 to 210.
plot_view fit_all_view(const plot_view& b, touch_nav_kind kind, double min_span_x, double min_span_y) {
    axis_span x = b.x;
    double y_min = b.y.lower;
    if (kind == touch_nav_kind::moving_head) {
        x.lower = std::min(x.lower, -90.0);
        x.upper = std::max(x.upper, 90.0);
    } else {
        y_min *= 0.95;
    }
    const axis_span y{y_min, 1.05 * b.y.upper};
    return {widen_fit(x, min_span_x), widen_fit(y, min_span_y)};
}

// A press close enough to an armed one completes a double tap and disarms, so a third press begins
// a new pair. A press that is too late or too far away becomes the new first tap. The distance is
// compared squared, which saves the root.
void double_tap_detector::press(QPointF pos, double now_ms) {
    if (armed(now_ms)) {
        const QPointF d = pos - armed_pos_;
        if (d.x() * d.x() + d.y() * d.y() <= max_distance_sq) {
            armed_ = false;
            consume_next_ = true;
            return;
        }
    }
    armed_ = true;
    armed_at_ = now_ms;
    armed_pos_ = pos;
}

// Reading clears the flag, so one double tap causes one fit.
bool double_tap_detector::take_consumed() {
    const bool c = consume_next_;
    consume_next_ = false;
    return c;
}

// ---- the attached navigation --------------------------------------------------------------------
namespace {

// The index order is minus, plus, all; drawn_image and the button loop in touch_nav follow it, so
// a file and its drawn substitute show the same symbol.
const char* image_names[3] = {"zoom_minus.png", "zoom_plus.png", "zoom_all.png"};

QImage drawn_image(int index, int side) {
    switch (index) {
        case 0:
            return draw_zoom_minus_icon(side);
        case 1:
            return draw_zoom_plus_icon(side);
        default:
            return draw_zoom_all_icon(side);
    }
}

// The path is relative to the working directory. A missing or unreadable file leads to the drawn
// icon, and the error_code overload keeps a failed lookup from throwing.
QIcon overlay_icon(int index) {
    const auto p = std::filesystem::path("files") / "Calibration_data" / "Images" / image_names[index];
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) {
        QImage img(QString::fromStdString(p.string()));
        if (!img.isNull()) return QIcon(QPixmap::fromImage(img));
    }
    return QIcon(QPixmap::fromImage(drawn_image(index, 64)));
}

// Counts from its own first call, so only the difference between two readings means anything.
double steady_now_ms() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

// The plot is the QObject parent and deletes this object with itself. A caller can pass its own
// clock through now_ms; an empty function selects steady_now_ms.
touch_nav::touch_nav(QCustomPlot* plot, touch_nav_kind kind, double min_span_x, double min_span_y,
                     std::function<double()> now_ms)
    : QObject(plot),
      plot_(plot),
      kind_(kind),
      min_span_x_(min_span_x),
      min_span_y_(min_span_y),
      now_ms_(now_ms ? std::move(now_ms) : std::function<double()>(steady_now_ms)) {
    // With the built-in drag and zoom left on, a single gesture would move the axes twice.
    plot_->setInteraction(QCP::iRangeDrag, false);
    plot_->setInteraction(QCP::iRangeZoom, false);

    auto* bar = new QFrame(plot_);
    bar->setObjectName(QStringLiteral("touch_nav_bar"));
    bar->setStyleSheet(QStringLiteral("QFrame#touch_nav_bar { background: #101010; }"));
    bar->setFixedSize(button_width, 3 * button_height);
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(bar);
        b->setFixedSize(button_width, button_height);
        b->setGeometry(0, i * button_height, button_width, button_height);
        b->setIcon(overlay_icon(i));
        b->setIconSize(QSize(image_side, image_side));
        // Keyboard focus stays where it was when a button is tapped.
        b->setFocusPolicy(Qt::NoFocus);
        buttons_[static_cast<std::size_t>(i)] = b;
    }
    connect(buttons_[zoom_out_button], &QPushButton::clicked, this, &touch_nav::zoom_out);
    connect(buttons_[zoom_in_button], &QPushButton::clicked, this, &touch_nav::zoom_in);
    connect(buttons_[fit_all_button], &QPushButton::clicked, this, &touch_nav::fit_all);
    set_mode(zoom_mode::fit_all, fit_all_button);
    place_buttons();

    // A filter sees an event before the plot handles it, so taps_ already knows about a press when
    // on_plot_press asks.
    plot_->installEventFilter(this);
    connect(plot_, &QCustomPlot::mousePress, this, &touch_nav::on_plot_press);
    // Qt sends the second press of a quick pair as a double click instead of a press, so both
    // signals lead to the same slot.
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, &touch_nav::on_plot_press);
    connect(plot_, &QCustomPlot::mouseMove, this, &touch_nav::on_move);
    connect(plot_, &QCustomPlot::mouseRelease, this, &touch_nav::on_release);
    connect(plot_, &QCustomPlot::mouseWheel, this, &touch_nav::on_wheel);
}

// The buttons share the bar as parent, so moving it moves them all. It floats over the plot
// outside any layout and must be placed again at each resize.
void touch_nav::place_buttons() {
    auto* bar = buttons_[0]->parentWidget();
    bar->move(plot_->width() - right_margin - button_width, top_margin);
    bar->raise();
}

plot_view touch_nav::current_view() const {
    return {{plot_->xAxis->range().lower, plot_->xAxis->range().upper},
            {plot_->yAxis->range().lower, plot_->yAxis->range().upper}};
}

// Reads graphs, curves and colour maps directly, leaving out points with a non-finite coordinate.
// Other plottables contribute the union of their reported ranges, which counts only when the
// direct reading found nothing.
plot_view touch_nav::data_bounds() const {
    bounds_collector c;
    std::optional<plot_view> library;
    for (int i = 0; i < plot_->plottableCount(); ++i) {
        QCPAbstractPlottable* p = plot_->plottable(i);
        if (auto* g = qobject_cast<QCPGraph*>(p)) {
            for (const auto& d : *g->data()) c.add_point(d.key, d.value);
        } else if (auto* cu = qobject_cast<QCPCurve*>(p)) {
            for (const auto& d : *cu->data()) c.add_point(d.key, d.value);
        } else if (auto* m = qobject_cast<QCPColorMap*>(p)) {
            const QCPRange kr = m->data()->keyRange();
            const QCPRange vr = m->data()->valueRange();
            c.add_extent({kr.lower, kr.upper}, {vr.lower, vr.upper});
        } else {
            bool fk = false, fv = false;
            const QCPRange kr = p->getKeyRange(fk);
            const QCPRange vr = p->getValueRange(fv);
            // Both flags must be set, so a plottable without data adds no range.
            if (fk && fv) {
                const plot_view v{{kr.lower, kr.upper}, {vr.lower, vr.upper}};
                if (!library)
                    library = v;
                else
                    library = plot_view{
                        {std::min(library->x.lower, v.x.lower), std::max(library->x.upper, v.x.upper)},
                        {std::min(library->y.lower, v.y.lower), std::max(library->y.upper, v.y.upper)}};
            }
        }
    }
    return resolve_bounds(c.bounds(), library, current_view());
}

// The highlight is refreshed at each call, but the signal goes out only when the mode really
// changes; a pan calls this for each move and would otherwise flood the receivers.
void touch_nav::set_mode(zoom_mode m, button active) {
    active_ = active;
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = buttons_[static_cast<std::size_t>(i)];
        if (i == active) {
            set_button_colour(b, "grey30");
        } else if (!button_colour(b).isEmpty()) {
            b->setProperty("colour", QString());
            b->setStyleSheet(QString());
            repolish(b);
        }
    }
    if (m == mode_) return;
    mode_ = m;
    emit zoom_mode_changed(m);
}

void touch_nav::apply_x(axis_span x) {
    plot_->xAxis->setRange(x.lower, x.upper);
    // Queued, so several moves before the next paint cost one repaint.
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// Bounds are read afresh each time because the data may have changed since the last gesture. A
// factor below 1 widens the range and lights the zoom-out button.
void touch_nav::zoom_x(double c, double f) {
    const plot_view b = data_bounds();
    apply_x(clamp_span(zoom_about(current_view().x, c, f), b.x, min_span_x_));
    set_mode(zoom_mode::zoom, f < 1 ? zoom_out_button : zoom_in_button);
}

void touch_nav::zoom_buttons(double f) {
    zoom_x(current_view().x.middle(), f);
}

void touch_nav::fit_all() {
    const plot_view v = fit_all_view(data_bounds(), kind_, min_span_x_, min_span_y_);
    plot_->xAxis->setRange(v.x.lower, v.x.upper);
    plot_->yAxis->setRange(v.y.lower, v.y.upper);
    plot_->replot(QCustomPlot::rpQueuedReplot);
    // Ends a running pan; otherwise the next move would bring back a range derived from the view
    // at the press.
    panning_ = false;
    set_mode(zoom_mode::fit_all, fit_all_button);
}

bool touch_nav::in_plot_area(QPointF pos) const {
    return plot_->axisRect()->rect().contains(pos.toPoint());
}

bool touch_nav::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot_) {
        if (event->type() == QEvent::Resize) {
            place_buttons();
        } else if (event->type() == QEvent::MouseButtonPress ||
                   event->type() == QEvent::MouseButtonDblClick) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton) {
                taps_.press(e->position(), now_ms_());
                if (event->type() == QEvent::MouseButtonDblClick) taps_.system_double_click();
            }
        }
    }
    // The base class returns false, so the plot still receives the event.
    return QObject::eventFilter(watched, event);
}

void touch_nav::on_plot_press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Asked before the area check: a double tap outside the axes fits as well, and its flag cannot
    // linger until a later press.
    if (taps_.take_consumed()) {
        fit_all();
        return;
    }
    if (!in_plot_area(e->position())) return;
    panning_ = true;
    press_px_ = e->position().x();
    press_view_ = current_view();
}

void touch_nav::on_move(QMouseEvent* e) {
    // A move outside the axes is ignored but does not end the pan, which resumes when the pointer
    // returns. The button test covers a release that never arrived.
    if (!panning_ || !(e->buttons() & Qt::LeftButton) || !in_plot_area(e->position())) return;
    const axis_span x = pan_span(press_view_.x, e->position().x() - press_px_, plot_->axisRect()->width());
    apply_x(clamp_span(x, data_bounds().x, min_span_x_));
    set_mode(zoom_mode::zoom, zoom_in_button);
}

void touch_nav::on_release(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) panning_ = false;
}

void touch_nav::on_wheel(QWheelEvent* e) {
    if (!in_plot_area(e->position())) return;
    const QPoint d = e->angleDelta();
    // Some platforms turn Shift+wheel into a horizontal wheel.
    const double steps = (d.y() != 0 ? d.y() : d.x()) / 120.0;
    if (steps == 0) return;
    double c = plot_->xAxis->pixelToCoord(e->position().x());
    // A position with no finite coordinate falls back to zooming about the middle.
    if (!std::isfinite(c)) c = current_view().x.middle();
    // Shift asks for the same factor on y, but only the x range is applied.
    zoom_x(c, wheel_factor(steps));
}

// The plot owns the result, so callers need not keep or delete it.
touch_nav* enable_touch_nav(QCustomPlot* plot, touch_nav_kind kind, double min_span_x, double min_span_y) {
    return new touch_nav(plot, kind, min_span_x, min_span_y);
}

// ---- images -------------------------------------------------------------------------------------
namespace {

QImage blank(int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels until it is filled.
    img.fill(Qt::transparent);
    return img;
}

// A magnifier with a bar (and a second, upright one for "plus") in its lens.
QImage magnifier(int side, bool plus) {
    QImage img = blank(side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Measures are fractions of the side, so the drawing scales. The handle starts at 0.63, just
    // beyond the lens circle, which reaches 0.42 + 0.28 × 0.707 = 0.62 on the diagonal.
    const double s = side;
    QPen pen(QColor(0xdc, 0xe4, 0xee), s * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QPointF c(s * 0.42, s * 0.42);
    const double r = s * 0.28;
    p.drawEllipse(c, r, r);
    pen.setWidthF(s * 0.13);
    // The painter keeps its own copy of the pen, so a new width takes effect only after setting it
    // again.
    p.setPen(pen);
    p.drawLine(QPointF(s * 0.63, s * 0.63), QPointF(s * 0.88, s * 0.88));
    pen.setWidthF(s * 0.08);
    p.setPen(pen);
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
    if (plus) p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.55));
    return img;
}

}  // namespace

QImage draw_zoom_minus_icon(int side) {
    return magnifier(side, false);
}
QImage draw_zoom_plus_icon(int side) {
    return magnifier(side, true);
}

QImage draw_zoom_all_icon(int side) {
    QImage img = blank(side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    p.setPen(QPen(QColor(0xdc, 0xe4, 0xee), s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Four corner brackets pointing outwards: everything in view.
    const double a = s * 0.12, b = s * 0.88, l = s * 0.28;
    // Each entry is a corner and the directions of its two arms: (a, a, 1, 1) is the top left one,
    // running right and down.
    for (const auto& [x, y, dx, dy] : {std::tuple{a, a, 1.0, 1.0}, std::tuple{b, a, -1.0, 1.0},
                                       std::tuple{a, b, 1.0, -1.0}, std::tuple{b, b, -1.0, -1.0}}) {
        QPainterPath path;
        path.moveTo(x + dx * l, y);
        path.lineTo(x, y);
        path.lineTo(x, y + dy * l);
        p.drawPath(path);
    }
    p.drawRect(QRectF(s * 0.36, s * 0.36, s * 0.28, s * 0.28));
    return img;
}

}  // namespace station::gui
