// The two painted layers of the spectrum plot that QCustomPlot has no item for: the
// visible-spectrum strip behind the curves and the shading outside the colour-evaluation range.
// Both paint only what lies inside the axis rect, so a strip that reaches up to 70000 on an axis
// of 0.6 costs no more than one that ends at the axis top (a stretched pixmap would be scaled to
// the full, enormous pixel size). Window thread only.
#pragma once

#include <QColor>
#include <QLinearGradient>

#include <qcustomplot.h>

namespace station::gui {

// Each wavelength of [lower, upper] painted in its display colour (nm_to_RGB) from 0 up to
// `top` in data units; the colour of every nanometre sits at that nanometre, whatever span the
// strip covers.
class spectrum_strip_item : public QCPAbstractItem {
public:
    explicit spectrum_strip_item(QCustomPlot* plot);

    void set_extent(double lower_nm, double upper_nm, double top);
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    double top() const { return top_; }

    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }

protected:
    void draw(QCPPainter* painter) override;

private:
    double lower_ = 380, upper_ = 780, top_ = 70000;
    QGradientStops stops_;  // relative to [lower_, upper_]
};

// A semi-transparent band over the whole height of the axis rect between two wavelengths.
class shade_item : public QCPAbstractItem {
public:
    shade_item(QCustomPlot* plot, QColor colour);

    void set_span(double lower_nm, double upper_nm);
    double lower() const { return lower_; }
    double upper() const { return upper_; }

    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }

protected:
    void draw(QCPPainter* painter) override;

private:
    QColor colour_;
    double lower_ = 0, upper_ = 0;
};

}  // namespace station::gui
