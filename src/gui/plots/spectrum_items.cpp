/*
 * Paints wavelength bands as filled rectangles limited to the visible axis area. Both items pass
 * their span in data units to data_rect_in_pixels, which returns the pixel rectangle to fill, or
 * an empty one when nothing is in view. The strip keeps its gradient stops between repaints and
 * rebuilds them only for a new span. The setters do not repaint; the owner has to replot.
 */
#include "gui/plots/spectrum_items.h"

#include <algorithm>
#include <cmath>

#include "colorimetry/colorimetry.h"

namespace station::gui {

namespace {

QRectF data_rect_in_pixels(const QCPAbstractItem* item, double x0, double x1, double y0, double y1) {
    QCPAxisRect* rect = item->clipAxisRect();
    if (!rect) return {};
    const QCPAxis* xa = rect->axis(QCPAxis::atBottom);
    const QCPAxis* ya = rect->axis(QCPAxis::atLeft);
    const QRectF area = rect->rect();
    // Clamp in data units first: pixel coordinates of far-away data overflow the painter.
    const QCPRange xr = xa->range(), yr = ya->range();
    const double lx = std::max(x0, xr.lower), ux = std::min(x1, xr.upper);
    const double ly = std::max(y0, yr.lower), uy = std::min(y1, yr.upper);
    if (lx >= ux || ly >= uy) return {};
    // Pixel y grows downwards, so the upper value gives the top edge; normalized also covers
    // reversed axes.
    QRectF r(QPointF(xa->coordToPixel(lx), ya->coordToPixel(uy)), QPointF(xa->coordToPixel(ux), ya->coordToPixel(ly)));
    return r.normalized().intersected(area);
}

}  // namespace

spectrum_strip_item::spectrum_strip_item(QCustomPlot* plot) : QCPAbstractItem(plot) {
    setSelectable(false);
    set_extent(lower_, upper_, top_);
}

void spectrum_strip_item::set_extent(double lower_nm, double upper_nm, double top) {
    if (upper_nm <= lower_nm) return;
    top_ = top;
    // A new top alone needs no new colours. The stops_ test lets the constructor's call through,
    // whose span equals the defaults.
    if (lower_nm == lower_ && upper_nm == upper_ && !stops_.isEmpty()) return;
    lower_ = lower_nm;
    upper_ = upper_nm;
    // One stop at the centre of every nanometre cell; the gradient blends between them.
    stops_.clear();
    const double span = upper_ - lower_;
    const int first = static_cast<int>(std::ceil(lower_));
    const int last = static_cast<int>(std::floor(upper_));
    for (int nm = first; nm <= last; ++nm) {
        const auto c = colorimetry::nm_to_RGB(nm);
        // Stop positions are fractions of the span: 580 nm in 380 to 780 sits at 0.5.
        stops_.append({(nm - lower_) / span, QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g),
                                                              static_cast<float>(c.b))});
    }
    if (stops_.isEmpty()) stops_.append({0.0, Qt::black});
}

void spectrum_strip_item::draw(QCPPainter* painter) {
    const QRectF target = data_rect_in_pixels(this, lower_, upper_, 0, top_);
    if (target.isEmpty()) return;
    const QCPAxis* xa = clipAxisRect()->axis(QCPAxis::atBottom);
    // The gradient runs between the strip's own ends, not those of the clipped target; otherwise
    // zooming in would squeeze all the colours into the visible part.
    QLinearGradient g(QPointF(xa->coordToPixel(lower_), 0), QPointF(xa->coordToPixel(upper_), 0));
    g.setStops(stops_);
    painter->setAntialiasing(false);
    painter->fillRect(target, g);
}

shade_item::shade_item(QCustomPlot* plot, QColor colour) : QCPAbstractItem(plot), colour_(colour) {
    setSelectable(false);
}

void shade_item::set_span(double lower_nm, double upper_nm) {
    lower_ = lower_nm;
    upper_ = upper_nm;
}

void shade_item::draw(QCPPainter* painter) {
    QCPAxisRect* rect = clipAxisRect();
    if (!rect || upper_ <= lower_) return;
    // The current y range serves as the band's height, so it fills the axis rect at any scale.
    const QCPRange yr = rect->axis(QCPAxis::atLeft)->range();
    const QRectF target = data_rect_in_pixels(this, lower_, upper_, yr.lower, yr.upper);
    if (target.isEmpty()) return;
    painter->setAntialiasing(false);
    painter->fillRect(target, colour_);
}

}  // namespace station::gui
