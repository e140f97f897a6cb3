#include "gui/plots/chromaticity_diagram.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <qcustomplot.h>

#include "colorimetry/constants.h"
#include "colorimetry/functions.h"
#include "colorimetry/locus.h"
#include "gui/plots/plot_style.h"

namespace station::gui {

namespace {

// Point sizes of the figure at the plots' 100 dpi.
double pt(double points) { return points * plot_style::figure_dpi / 72.0; }

const QColor label_colour{0x77, 0x77, 0x77};

}  // namespace

const std::array<isotherm_segment, 13>& isotherm_segments() {
    static const std::array<isotherm_segment, 13> s{{{0.55, 0.44, 0.5, 0.38},
                                                     {0.5, 0.45, 0.45, 0.37},
                                                     {0.45, 0.44, 0.42, 0.36},
                                                     {0.41, 0.4, 0.4, 0.38},
                                                     {0.39, 0.43, 0.37, 0.32},
                                                     {0.363, 0.373, 0.36, 0.354},
                                                     {0.346, 0.365, 0.345, 0.34},
                                                     {0.331, 0.35, 0.331, 0.331},
                                                     {0.32, 0.39, 0.33, 0.28},
                                                     {0.3, 0.33, 0.31, 0.3},
                                                     {0.288, 0.32, 0.3, 0.29},
                                                     {0.28, 0.31, 0.295, 0.28},
                                                     {0.25, 0.34, 0.31, 0.24}}};
    return s;
}

const std::array<temperature_label, 6>& temperature_labels() {
    static const std::array<temperature_label, 6> l{{{"2000", 0.55, 0.44},
                                                     {"2500", 0.5, 0.45},
                                                     {"3000", 0.45, 0.44},
                                                     {"4000", 0.39, 0.43},
                                                     {"6000", 0.32, 0.39},
                                                     {"10000", 0.25, 0.34}}};
    return l;
}

std::vector<colorimetry::xy_values> create_planckian_locus() {
    std::vector<colorimetry::xy_values> points;
    for (const auto& row : colorimetry::TESSIVO_EQUIDISTANT_ISOTERMS) {
        const double T = static_cast<int>(colorimetry::mired_to_kelvin(row[0]));
        if (const auto p = colorimetry::planck_xy_kim(T)) points.push_back(*p);
    }
    return points;
}

chromaticity_diagram::chromaticity_diagram(QWidget* parent, diagram_look look)
    : QWidget(parent), plot_(new QCustomPlot(this)), look_(look) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    plot_->setAutoAddPlottableToLegend(false);
    plot_->setMinimumSize(150, 150);

    plot_->addLayer(QStringLiteral("picture"), plot_->layer(QStringLiteral("background")), QCustomPlot::limAbove);
    picture_ = new QCPItemPixmap(plot_);
    picture_->setLayer(QStringLiteral("picture"));
    picture_->setScaled(true, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture_->topLeft->setCoords(0, chromaticity_picture_y_max);
    picture_->bottomRight->setCoords(chromaticity_picture_x_max, 0);
    picture_->setSelectable(false);

    const QPen thin(Qt::black, pt(0.4));
    locus_ = new QCPCurve(plot_->xAxis, plot_->yAxis);
    locus_->setPen(thin);
    QVector<double> lx, ly;
    for (const auto& p : create_planckian_locus()) {
        lx.append(p.x);
        ly.append(p.y);
    }
    locus_->setData(lx, ly);

    for (const auto& s : isotherm_segments()) {
        auto* line = new QCPItemLine(plot_);
        line->start->setCoords(s.x1, s.y1);
        line->end->setCoords(s.x2, s.y2);
        line->setPen(thin);
        line->setSelectable(false);
        isotherms_.push_back(line);
    }
    for (const auto& l : temperature_labels()) {
        auto* t = new QCPItemText(plot_);
        t->setText(QString::fromLatin1(l.text));
        t->position->setCoords(l.x, l.y);
        t->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        t->setColor(label_colour);
        t->setSelectable(false);
        labels_.push_back(t);
    }
    connect(plot_, &QCustomPlot::beforeReplot, this, [this] {
        const double scale = std::clamp(plot_->width() / 500.0, 0.75, 1.0);
        const QFont f = plot_style::plot_font(label_points_ * scale);
        for (QCPItemText* t : labels_) t->setFont(f);
        // A short figure (the side view at the window's minimum size) gives the axis names' room to
        // the diagram; the ticks say which axis is which.
        const bool names = plot_->height() >= 250;
        plot_->xAxis->setLabel(names ? QStringLiteral("x") : QString());
        plot_->yAxis->setLabel(names ? QStringLiteral("y") : QString());
    });
    connect(plot_, &QCustomPlot::afterLayout, this, [this] {
        keep_equal_units();
        fit_ticks();
        place_labels();
    });

    marker_ = plot_->addGraph();
    marker_->setLineStyle(QCPGraph::lsNone);
    marker_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssPlus, QPen(Qt::black, 1.5), Qt::NoBrush, pt(8)));
    circle_ = new QCPItemEllipse(plot_);
    circle_->setPen(QPen(QColor(Qt::yellow), 1));
    circle_->setBrush(Qt::NoBrush);
    circle_->setVisible(false);
    circle_->setSelectable(false);

    plot_->xAxis->setLabel(QStringLiteral("x"));
    plot_->yAxis->setLabel(QStringLiteral("y"));
    for (QCPAxis* a : {plot_->xAxis, plot_->yAxis}) {
        auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
        ticker->setTickStep(0.1);
        a->setTicker(ticker);
        a->setNumberFormat(QStringLiteral("f"));
        a->setNumberPrecision(1);
    }
    plot_->xAxis->setRange(0, 0.75);
    plot_->yAxis->setRange(0, 0.9);
    apply_look();
    set_source(0.3127, 0.3290);
}

QSize chromaticity_diagram::sizeHint() const { return {300, 300}; }

void chromaticity_diagram::set_look(diagram_look look) {
    look_ = look;
    apply_look();
}

void chromaticity_diagram::apply_look() {
    const bool dark = look_ == diagram_look::dark;
    const QColor axes = dark ? plot_style::diagram_axes : QColor(Qt::black);
    // Near-black rather than a translucent black: a translucent figure let the stacked page
    // below it show through.
    const QColor bg = dark ? QColor(3, 3, 3) : QColor(Qt::white);
    plot_style::style_frame(plot_, bg, dark ? QColor(Qt::black) : QColor(Qt::white), axes);
    for (QCPAxis* a : {plot_->xAxis, plot_->yAxis}) {
        a->grid()->setVisible(true);
        a->grid()->setPen(QPen(QColor(0x80, 0x80, 0x80, dark ? 150 : 200), 1, Qt::DashLine));
        a->grid()->setSubGridVisible(!dark);
        a->grid()->setSubGridPen(QPen(QColor(0x80, 0x80, 0x80, 110), 1, Qt::DotLine));
        a->grid()->setLayer(QStringLiteral("picture"));
    }
    picture_->setPixmap(QPixmap::fromImage(chromaticity_picture(dark ? diagram_look::dark : diagram_look::light)));
    request_replot();
}

void chromaticity_diagram::set_source_circle(bool shown) {
    circle_wanted_ = shown;
    circle_->setVisible(shown && source_shown_);
    request_replot();
}

void chromaticity_diagram::clear_source() {
    source_shown_ = false;
    marker_->data()->clear();
    circle_->setVisible(false);
    request_replot();
}

void chromaticity_diagram::keep_equal_units() {
    QCPLayoutGrid* layout = plot_->plotLayout();
    const QMargins m = layout->margins();
    const QRect inner = plot_->axisRect()->rect();
    // The box as it would be without the centring margins.
    const double w = inner.width() + m.left() + m.right();
    const double h = inner.height() + m.top() + m.bottom();
    const double dx = plot_->xAxis->range().size(), dy = plot_->yAxis->range().size();
    if (!(w > 0 && h > 0 && dx > 0 && dy > 0)) return;
    const double ratio = dx / dy;
    QMargins want;
    if (w / h > ratio) {
        const int extra = static_cast<int>(std::lround(w - h * ratio));
        want = QMargins(extra / 2, 0, extra - extra / 2, 0);
    } else {
        const int extra = static_cast<int>(std::lround(h - w / ratio));
        want = QMargins(0, extra / 2, 0, extra - extra / 2);
    }
    if (want == m) return;
    layout->setMargins(want);
    layout->update(QCPLayoutElement::upPreparation);
    layout->update(QCPLayoutElement::upMargins);
    layout->update(QCPLayoutElement::upLayout);
}

void chromaticity_diagram::fit_ticks() {
    // The finest step whose labels stand clear of each other: 0.1 for the whole diagram as long as
    // there is room, coarser in a small figure, finer when zoomed onto the source.
    const QFontMetricsF fm(plot_->xAxis->tickLabelFont());
    for (QCPAxis* a : {plot_->xAxis, plot_->yAxis}) {
        const bool horizontal = a == plot_->xAxis;
        const double need = horizontal ? fm.horizontalAdvance(QStringLiteral("0.00")) + 8 : 1.6 * fm.height();
        const double span = a->range().size();
        const double px_per_unit = std::abs(a->coordToPixel(1) - a->coordToPixel(0));
        if (!(px_per_unit > 0)) continue;
        double step = 0.5;
        for (const double s : {0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5}) {
            if (span > 0.3 && s < 0.1) continue;
            if (s * px_per_unit >= need) {
                step = s;
                break;
            }
        }
        auto ticker = a->ticker().dynamicCast<QCPAxisTickerFixed>();
        if (ticker && ticker->tickStep() != step) ticker->setTickStep(step);
        a->setNumberPrecision(step < 0.1 ? 2 : 1);
    }
}

void chromaticity_diagram::place_labels() {
    // Highest priority first: the warm white most sources sit near, then outwards.
    static constexpr std::array<std::size_t, 6> order{2, 4, 0, 3, 5, 1};  // 3000 6000 2000 4000 10000 2500
    constexpr double gap = 3;  // pixels kept free between two labels
    label_rects_.assign(labels_.size(), QRectF());
    std::vector<QRectF> placed;
    for (std::size_t i : order) {
        QCPItemText* t = labels_[i];
        const QFontMetricsF fm(t->font());
        const QPointF p = t->position->pixelPosition();
        const double tw = fm.horizontalAdvance(t->text()), th = fm.height();
        const QRectF r(p.x() - tw / 2, p.y() - th, tw, th);
        const QRectF grown = r.adjusted(-gap, 0, gap, 0);
        const bool inside = plot_->axisRect()->rect().contains(r.toAlignedRect());
        const bool free = std::none_of(placed.begin(), placed.end(), [&](const QRectF& o) { return o.intersects(grown); });
        t->setVisible(inside && free);
        if (inside && free) {
            placed.push_back(r);
            label_rects_[i] = r;
        }
    }
}

void chromaticity_diagram::set_source(double x, double y) {
    source_ = {x, y};
    source_shown_ = true;
    circle_->setVisible(circle_wanted_);
    marker_->setData(QVector<double>{x}, QVector<double>{y});
    constexpr double r = 0.006;
    circle_->topLeft->setCoords(x - r, y + r);
    circle_->bottomRight->setCoords(x + r, y - r);
    request_replot();
}

void chromaticity_diagram::zoom_in() {
    plot_->xAxis->setRange(source_.x - 0.07, source_.x + 0.07);
    plot_->yAxis->setRange(source_.y - 0.1, source_.y + 0.1);
    request_replot();
}

void chromaticity_diagram::zoom_out() {
    plot_->xAxis->setRange(0, 0.75);
    plot_->yAxis->setRange(0, 0.85);
    request_replot();
}

void chromaticity_diagram::set_label_size(double points) {
    label_points_ = points;
    request_replot();
}

void chromaticity_diagram::request_replot() { plot_->replot(QCustomPlot::rpQueuedReplot); }

}  // namespace station::gui
