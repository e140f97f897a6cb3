/*
 * Draws colour-rendition results as QCustomPlot figures: three bar charts over 16 hue bins and a
 * vector graphic of test against reference paths. The constructors create the bars, labels, curves
 * and arrows once; updates first return to the empty state, then fill in data and queue a repaint.
 * Work that depends on pixel sizes waits for the afterLayout signal, when the axis rect has its
 * new size and nothing is painted yet. For the charts that handler reads the stored values to set
 * the y range, label places and ticks, and asks for another repaint if the ticks changed.
 */
#include "gui/plots/tm30_views.h"

#include <QFontMetricsF>
#include <QVBoxLayout>

#include <algorithm>

#include <cmath>
#include <numbers>

#include <qcustomplot.h>

#include "colorimetry/constants.h"
#include "gui/plots/plot_style.h"

namespace station::gui {

namespace {

// Bins count from 0 here and from 1 on the chart axis: bin 0 is the bar at x = 1.
QColor bin_colour(std::size_t bin) { return QColor(QString::fromLatin1(colorimetry::TM_30_18_BIN_COLORS[bin])); }
QColor arrow_colour(std::size_t bin) {
    return QColor(QString::fromLatin1(colorimetry::TM_30_18_BIN_ARROW_COLORS[bin]));
}

// The hue-bin wheel behind the vector graphic: 16 sectors in the bin colours, fading towards the
// centre so that the paths read clearly, drawn in pixels from the axes so that it stays round.
class hue_wheel_item : public QCPAbstractItem {
public:
    hue_wheel_item(QCustomPlot* plot, QColor fade) : QCPAbstractItem(plot), fade_(fade) { setSelectable(false); }
    // A negative distance tells QCustomPlot that the item was not hit, so the wheel takes no
    // clicks.
    double selectTest(const QPointF&, bool, QVariant* = nullptr) const override { return -1; }

protected:
    // Centre and radius come from the axes' current mapping at each paint, so the wheel follows a
    // resize by itself. The radius is measured along x alone; the paths match the wheel because
    // TM_30_18_HuePlot gives both axes the same scale.
    void draw(QCPPainter* painter) override {
        QCPAxisRect* rect = clipAxisRect();
        if (!rect) return;
        const QCPAxis* xa = rect->axis(QCPAxis::atBottom);
        const QCPAxis* ya = rect->axis(QCPAxis::atLeft);
        const QPointF c(xa->coordToPixel(0), ya->coordToPixel(0));
        // With 100 px per unit the wheel's radius is 150 px.
        const double r = std::abs(xa->coordToPixel(radius) - c.x());
        const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
        painter->setAntialiasing(true);
        painter->setPen(Qt::NoPen);
        // Sector j starts at j × 22.5°, with bin 0 beginning on the positive x axis. One sector is
        // 22.5 × 16 = 360 of Qt's angle units, a whole number, so the casts lose nothing.
        for (std::size_t j = 0; j < 16; ++j) {
            QColor outer = bin_colour(j);
            QRadialGradient g(c, r);
            QColor inner = fade_;
            g.setColorAt(0.0, inner);
            // The second stop keeps the fade colour solid out to 45 % of the radius. The unit
            // circle lies at 1 / 1.5 = 67 %, about two fifths of the way into the blend towards
            // the bin colour.
            g.setColorAt(0.45, inner);
            g.setColorAt(1.0, outer);
            painter->setBrush(g);
            // Qt angles run counter-clockwise on screen in 1/16 degree, as the hue angle does.
            painter->drawPie(box, static_cast<int>(j * 22.5 * 16), static_cast<int>(22.5 * 16));
        }
        // Bin borders.
        painter->setPen(QPen(QColor(0, 0, 0, 90), 1));
        for (int j = 0; j < 16; ++j) {
            const double a = j * 22.5 * std::numbers::pi / 180.0;
            // Pixel y grows downwards, so the sine is subtracted to turn the borders the same way
            // as the sectors.
            painter->drawLine(c, QPointF(c.x() + r * std::cos(a), c.y() - r * std::sin(a)));
        }
    }

public:
    // In plot units. TM_30_18_HuePlot uses it as half its axis range too, so the wheel just
    // touches the edges of the shorter side.
    static constexpr double radius = 1.5;

private:
    QColor fade_;
};

// Picks light text below half lightness and black from there on: the default 0x26 grey has
// lightness 38 / 255 = 0.15 and gets light text.
QColor contrast_text(const QColor& bg) { return bg.lightnessF() < 0.5 ? QColor(0xDC, 0xE4, 0xEE) : QColor(Qt::black); }

}  // namespace

// ---- shared frame ------------------------------------------------------------------------------

tm30_graphic::tm30_graphic(QWidget* master, QColor fg_color, QColor bg_color, int corner_radius, double fig_width,
                           double fig_height)
    : QFrame(master),
      fg_color_(fg_color),
      text_colour_(contrast_text(fg_color)),
      axes_colour_(fg_color.lightnessF() < 0.5 ? plot_style::diagram_axes : QColor(Qt::black)),
      fig_(new QCustomPlot(this)),
      size_hint_(static_cast<int>(fig_width * plot_style::figure_dpi),
                 static_cast<int>(fig_height * plot_style::figure_dpi)) {
    // The style sheet selects by this name, which keeps the background and rounding off the child
    // widgets.
    setObjectName(QStringLiteral("tm30_graphic"));
    setStyleSheet(QStringLiteral("QFrame#tm30_graphic { background: %1; border-radius: %2px; }")
                      .arg(fg_color.name())
                      .arg(corner_radius));
    // The corners show the parent's colour through the rounded frame.
    QPalette p = palette();
    p.setColor(QPalette::Window, bg_color);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    // A radius of 10 insets the figure by 5 px. The arc cuts about 3 px into the corner (10 × (1 −
    // 1/√2)), so the rectangular figure does not cover the rounding.
    const int m = corner_radius / 2;
    layout->setContentsMargins(m, m, m, m);
    layout->addWidget(fig_);
    fig_->setAutoAddPlottableToLegend(false);
    fig_->setMinimumSize(120, 120);
    plot_style::style_frame(fig_, fg_color, fg_color, axes_colour_);
    for (QCPAxis* a : {fig_->xAxis, fig_->yAxis}) a->setTickLabelFont(plot_style::plot_font(8));
    fig_->yAxis->setLabelFont(plot_style::plot_font(8));
    fig_->xAxis->setLabelFont(plot_style::plot_font(8));
}

// The first call makes room for the title and later ones change only its text. The axis rect
// occupies cell (0, 0) until the inserted row moves it down, so the row has to come before the
// element.
void tm30_graphic::set_title(const QString& text) {
    if (!title_) {
        fig_->plotLayout()->insertRow(0);
        title_ = new QCPTextElement(fig_, text, plot_style::plot_font(10, true));
        title_->setTextColor(text_colour_);
        fig_->plotLayout()->addElement(0, 0, title_);
    }
    title_->setText(text);
}

// ---- bar charts --------------------------------------------------------------------------------

tm30_bin_bars::tm30_bin_bars(QWidget* master, QColor fg_color, QColor bg_color, int corner_radius, double fig_width,
                             double fig_height, axis_setup setup)
    : tm30_graphic(master, fg_color, bg_color, corner_radius, fig_width, fig_height), setup_(std::move(setup)) {
    set_title(setup_.title);
    auto xt = QSharedPointer<QCPAxisTickerText>::create();
    for (int j = 1; j <= 16; ++j) xt->addTick(j, QString::number(j));
    fig_->xAxis->setTicker(xt);
    fig_->xAxis->setSubTicks(false);
    fig_->xAxis->setLabel(QStringLiteral("Hue-Angle Bin"));
    // Bars are 0.8 wide and centred on whole numbers, so the first covers 0.6 to 1.4 and leaves
    // 0.2 of air at the axis end; the last one mirrors it.
    fig_->xAxis->setRange(0.4, 16.6);
    auto yt = QSharedPointer<QCPAxisTickerFixed>::create();
    yt->setTickStep(setup_.y_step);
    // ssNone keeps the step exactly as given. This ticker serves until fit_to_size first sees a
    // non-empty area and installs its own.
    yt->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    fig_->yAxis->setTicker(yt);
    fig_->yAxis->setSubTicks(false);
    connect(fig_, &QCustomPlot::afterLayout, this, &tm30_bin_bars::fit_to_size);
    // A short figure (the side view at the window's minimum size) gives the x axis name's room to
    // the bars; the bin numbers and the title say enough.
    connect(fig_, &QCustomPlot::beforeReplot, this, [this] {
        // Done before the replot because the axis label takes part in the margin calculation: an
        // empty label frees its height in the same pass.
        fig_->xAxis->setLabel(fig_->height() >= 200 ? QStringLiteral("Hue-Angle Bin") : QString());
    });
    fig_->yAxis->setLabel(setup_.y_label);
    fig_->yAxis->setRange(setup_.y_min, setup_.y_max);
    fig_->yAxis->grid()->setVisible(true);
    fig_->yAxis->grid()->setPen(QPen(QColor(0x80, 0x80, 0x80, 70), 1, Qt::DashLine));
    fig_->yAxis->grid()->setZeroLinePen(QPen(axes_colour_, 1));
    // Entry j of bars_ and of labels_ belongs to the same bin, and both vectors keep 16 entries
    // from here on. The plot owns the objects; the vectors only point to them.
    for (std::size_t j = 0; j < 16; ++j) {
        auto* bar = new QCPBars(fig_->xAxis, fig_->yAxis);
        bar->setWidth(0.8);
        bar->setPen(QPen(fg_color.darker(160), 0.5));
        bar->setBrush(bin_colour(j));
        bars_.push_back(bar);
        auto* label = new QCPItemText(fig_);
        label->setFont(plot_style::plot_font(7));
        label->setColor(text_colour_);
        label->setVisible(false);
        label->setSelectable(false);
        labels_.push_back(label);
    }
    configure_plot(false);
}

// Empties the chart without touching the y range: with values_ empty, fit_to_size puts the setup's
// own range back at the next layout. Callers that replot themselves pass false.
void tm30_bin_bars::configure_plot(bool draw) {
    values_.clear();
    for (QCPBars* b : bars_) b->data()->clear();
    for (QCPItemText* l : labels_) l->setVisible(false);
    if (draw) fig_->replot(QCustomPlot::rpQueuedReplot);
}

// Clearing first matters for bins that are skipped below, which would otherwise keep the bar and
// label of the previous data. A span of another length than 16 leaves the chart empty.
void tm30_bin_bars::show_values(std::span<const double> values) {
    configure_plot(false);
    if (values.size() != 16) {
        fig_->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    // Stored with the NaN entries in place, so that the index stays the bin number for
    // fit_to_size.
    values_.assign(values.begin(), values.end());
    for (std::size_t j = 0; j < 16; ++j) {
        const double v = values[j];
        if (!std::isfinite(v)) continue;  // an empty bin
        bars_[j]->setData(QVector<double>{j + 1.0}, QVector<double>{v});
        labels_[j]->setText(QString::number(v, 'f', setup_.label_decimals) + setup_.label_suffix);
        labels_[j]->setVisible(true);
    }
    // The labels' places depend on the figure's size: fit_to_size sets them at the layout.
    fig_->replot(QCustomPlot::rpQueuedReplot);
}

// Runs between layout and painting of each replot, so new ranges and label places show at once.
// The order matters: the label direction fixes the room needed, that room fixes the y range, and
// the range fixes the pixel scale for label places and tick spacing. An empty area returns early,
// as width and height are divisors.
void tm30_bin_bars::fit_to_size() {
    const QRect area = fig_->axisRect()->rect();
    if (area.width() <= 0 || area.height() <= 0) return;
    const QFontMetricsF tick_fm(fig_->xAxis->tickLabelFont());
    // The labels share one font, so the first one's metrics serve for them all.
    const QFontMetricsF label_fm(labels_.front()->font());
    // Pixels per bin: an area 324 px wide gives 324 / 16.2 = 20.
    const double pitch = area.width() / (16.6 - 0.4);

    // Bin numbers: all of them when "16" fits its pitch with a little air, else the odd ones.
    const bool every = tick_fm.horizontalAdvance(QStringLiteral("16")) + 4 <= pitch;
    // Tick positions are laid out before this runs, so a changed ticker shows at the next replot.
    bool tickers_changed = false;
    // every_bin_ starts true to match the constructor's ticker, so a new one is built only when
    // the choice flips.
    if (every != every_bin_) {
        tickers_changed = true;
        every_bin_ = every;
        auto xt = QSharedPointer<QCPAxisTickerText>::create();
        for (int j = 1; j <= 16; ++j)
            if (every || j % 2 == 1) xt->addTick(j, QString::number(j));
        fig_->xAxis->setTicker(xt);
    }

    // Value labels: across when the widest fits a bar's pitch, upright otherwise.
    double widest = 0;
    for (std::size_t j = 0; j < labels_.size(); ++j)
        if (labels_[j]->visible()) widest = std::max(widest, label_fm.horizontalAdvance(labels_[j]->text()));
    // At a pitch of 20 px a 14 px label still lies across, while a 15 px one turns all labels
    // upright.
    upright_ = widest + 6 > pitch;  // a little air between neighbours
    // The room a label needs beyond its bar, in pixels, and the y range that holds it.
    const double gap_px = 2;
    // An upright label takes its text width along y, a level one the font height.
    const double extent_px = (upright_ ? widest : label_fm.height()) + gap_px;
    // Starts from the setup's range, not the axis's current one, so that room grown for earlier
    // data or sizes is given back.
    double lo = setup_.y_min, hi = setup_.y_max;
    // The range grows with the room the labels take in it; a few rounds settle it to a pixel.
    for (int pass = 0; pass < 6; ++pass) {
        // Widening the range makes each pixel worth more units, so the room is worked out anew in
        // each pass. For a value of 100 on 0 to 100, 200 px high with extent_px 19, hi goes 110,
        // 111, 111.1 and settles near 111.11. The fixed number of passes also bounds the growth
        // when a label is taller than the area.
        const double per_px = (hi - lo) / area.height();
        for (std::size_t j = 0; j < values_.size(); ++j) {
            const double v = values_[j];
            if (!std::isfinite(v)) continue;
            if (v >= 0) hi = std::max(hi, v + (extent_px + 1) * per_px);
            if (v < 0) lo = std::min(lo, v - (extent_px + 1) * per_px);
        }
    }
    fig_->yAxis->setRange(lo, hi);
    // The scale of the final range; the one inside the passes lags a step behind.
    const double per_px = (hi - lo) / area.height();
    for (std::size_t j = 0; j < values_.size(); ++j) {
        const double v = values_[j];
        QCPItemText* l = labels_[j];
        if (!std::isfinite(v)) continue;
        const double y = v >= 0 ? v + gap_px * per_px : v - gap_px * per_px;
        l->position->setCoords(j + 1.0, y);
        if (upright_) {
            // Turned a quarter to the left, the text runs up from the bar's end (down below a
            // negative bar).
            l->setRotation(-90);
            // Alignment applies to the text before it is turned about its position. Left-aligned
            // text therefore starts at the bar's end and runs up, and right-aligned text ends
            // there and hangs down.
            l->setPositionAlignment((v >= 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        } else {
            l->setRotation(0);
            l->setPositionAlignment(Qt::AlignHCenter | (v >= 0 ? Qt::AlignBottom : Qt::AlignTop));
        }
    }

    // y ticks at least one and a half label heights apart.
    const double min_px = 1.5 * tick_fm.height();
    // Steps that put ticks on both ends of the quantity's range and on 0.
    const auto divides = [](double v, double step) {
        // The tolerance absorbs binary rounding of steps such as 0.1. Since both ends must be
        // whole multiples of the step, 0 falls on a tick as well.
        const double q = v / step;
        return std::abs(q - std::round(q)) < 1e-6;
    };
    // Used when no candidate below is both even and wide enough. On 0 to 100 it leaves ticks at 0
    // and 100; on -40 to 40 the step of 80 leaves only 0.
    double step = setup_.y_max - setup_.y_min;
    // The factors ascend, so the first match is the finest step whose labels have enough room.
    for (const double f : {1.0, 2.0, 2.5, 4.0, 5.0, 10.0}) {
        const double s = setup_.y_step * f;
        if (!divides(setup_.y_max, s) || !divides(setup_.y_min, s)) continue;
        if (s / per_px >= min_px) {
            step = s;
            break;
        }
    }
    // y_step_ starts at 0, so the first layout with a real area replaces the constructor's ticker.
    if (step != y_step_) {
        tickers_changed = true;
        y_step_ = step;
        // Ticks only over the quantity's own range: the room grown for the labels gets none.
        auto yt = QSharedPointer<QCPAxisTickerText>::create();
        // The small offsets keep end ticks that rounding would drop: a quotient of -4.9999999999
        // still gives -5, where a plain ceil would give -4.
        const int first = static_cast<int>(std::ceil(setup_.y_min / step - 1e-9));
        const int last = static_cast<int>(std::floor(setup_.y_max / step + 1e-9));
        for (int k = first; k <= last; ++k) {
            const double t = k * step;
            // Six significant digits hide binary noise: 3 × 0.1 prints as "0.3".
            yt->addTick(t, QString::number(std::abs(t) < step * 1e-6 ? 0.0 : t, 'g', 6));
        }
        fig_->yAxis->setTicker(yt);
    }
    // Asked for only after a change, because the new replot runs this method again; an
    // unconditional request would repaint without end.
    if (tickers_changed) fig_->replot(QCustomPlot::rpQueuedReplot);
}

// Whole numbers on 0 to 100 in steps of 20. When space is short fit_to_size goes on to 50 and then
// 100, passing over 40 because 100 / 40 is not whole.
TM_30_18_LocalColorFidelityPlot::TM_30_18_LocalColorFidelityPlot(QWidget* master, QColor fg_color, QColor bg_color,
                                                                 int corner_radius, double fig_width,
                                                                 double fig_height)
    : tm30_bin_bars(master, fg_color, bg_color, corner_radius, fig_width, fig_height,
                    {QStringLiteral("Local Color Fidelity"), QStringLiteral("Rf,hj"), 0, 100, 20, 0, {}}) {}

void TM_30_18_LocalColorFidelityPlot::update_plot(std::span<const double> fidelity_values) {
    show_values(fidelity_values);
}

// Signed values, labelled with two decimals. The coarser steps are 0.25 and 0.5; 0.2 would miss
// both ends of the range.
TM_30_18_LocalHueShiftPlot::TM_30_18_LocalHueShiftPlot(QWidget* master, QColor fg_color, QColor bg_color,
                                                       int corner_radius, double fig_width, double fig_height)
    : tm30_bin_bars(master, fg_color, bg_color, corner_radius, fig_width, fig_height,
                    {QStringLiteral("Local Hue Shift"), QStringLiteral("Rhs,hj [rad]"), -0.5, 0.5, 0.1, 2, {}}) {}

void TM_30_18_LocalHueShiftPlot::update_plot(std::span<const double> shift_values) { show_values(shift_values); }

// The coarser steps here are 20 and 40, as 25 does not divide 40. The suffix goes on the value
// labels only, so 12.4 reads "12%" while the ticks stay plain numbers.
TM_30_18_LocalChromaShiftPlot::TM_30_18_LocalChromaShiftPlot(QWidget* master, QColor fg_color, QColor bg_color,
                                                             int corner_radius, double fig_width, double fig_height)
    : tm30_bin_bars(master, fg_color, bg_color, corner_radius, fig_width, fig_height,
                    {QStringLiteral("Local Chroma Shift"), QStringLiteral("Rcs,hj [%]"), -40, 40, 10, 0,
                     QStringLiteral("%")}) {}

void TM_30_18_LocalChromaShiftPlot::update_plot(std::span<const double> shift_values) { show_values(shift_values); }

// ---- colour vector graphic ---------------------------------------------------------------------

TM_30_18_HuePlot::TM_30_18_HuePlot(QWidget* master, QColor fg_color, QColor bg_color, int corner_radius,
                                   double fig_width, double fig_height)
    : tm30_graphic(master, fg_color, bg_color, corner_radius, fig_width, fig_height) {
    set_title(QStringLiteral("Color Vector Graphic"));
    // A layer directly above the background keeps the wheel beneath the curves, arrows and texts,
    // which stay on the plot's default layer.
    fig_->addLayer(QStringLiteral("wheel"), fig_->layer(QStringLiteral("background")), QCustomPlot::limAbove);
    auto* wheel = new hue_wheel_item(fig_, fg_color);
    wheel->setLayer(QStringLiteral("wheel"));
    for (QCPAxis* a : {fig_->xAxis, fig_->yAxis, fig_->xAxis2, fig_->yAxis2}) {
        // Hidden axes still convert coordinates to pixels, which the wheel, curves and arrows rely
        // on.
        a->setRange(-hue_wheel_item::radius, hue_wheel_item::radius);
        a->setVisible(false);
    }
    fig_->axisRect()->setAutoMargins(QCP::msNone);
    fig_->axisRect()->setMargins(QMargins(4, 4, 4, 4));
    // Keep the wheel round whatever the frame's shape: after the layout, when the axis rect has
    // its new size (before the replot it still has the old one, and the wheel comes out oval).
    connect(fig_, &QCustomPlot::afterLayout, this, [this] {
        // setScaleRatio changes one axis only, so both start again from the base range; otherwise
        // an axis widened for an earlier shape would stay wide. For a 400 × 300 px area y keeps
        // ±1.5 and x becomes ±2.
        fig_->xAxis->setRange(-hue_wheel_item::radius, hue_wheel_item::radius);
        fig_->yAxis->setRange(-hue_wheel_item::radius, hue_wheel_item::radius);
        const QRect r = fig_->axisRect()->rect();
        if (r.width() > r.height())
            fig_->xAxis->setScaleRatio(fig_->yAxis, 1.0);
        else
            fig_->yAxis->setScaleRatio(fig_->xAxis, 1.0);
    });

    // Curves, unlike graphs, keep their points in the order given, which a closed path needs. The
    // test path is created second and so is painted over the reference.
    ref_ = new QCPCurve(fig_->xAxis, fig_->yAxis);
    ref_->setPen(QPen(Qt::black, 2, Qt::SolidLine));
    test_ = new QCPCurve(fig_->xAxis, fig_->yAxis);
    test_->setPen(QPen(QColor(0xE0, 0x10, 0x10), 2.5));
    for (std::size_t j = 0; j < 16; ++j) {
        auto* a = new QCPItemLine(fig_);
        a->setPen(QPen(arrow_colour(j).darker(115), 2));
        a->setHead(QCPLineEnding(QCPLineEnding::esSpikeArrow, 8, 10));
        a->setVisible(false);
        a->setSelectable(false);
        arrows_.push_back(a);
    }
    // This order fixes the meaning of texts_: configure_plot and update_plot write Rf, Rg, CCT and
    // Duv to indices 0 to 3.
    const std::array<Qt::Alignment, 4> corners{Qt::AlignLeft | Qt::AlignTop, Qt::AlignRight | Qt::AlignTop,
                                               Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
    for (std::size_t i = 0; i < 4; ++i) {
        auto* t = new QCPItemText(fig_);
        // Ratios of the axis rect, with (0, 0) at the top left and (1, 1) at the bottom right,
        // hold the texts in the corners whatever range the axes get.
        t->position->setType(QCPItemPosition::ptAxisRectRatio);
        t->position->setCoords(corners[i] & Qt::AlignLeft ? 0.0 : 1.0, corners[i] & Qt::AlignTop ? 0.0 : 1.0);
        t->setPositionAlignment(corners[i]);
        t->setColor(text_colour_);
        t->setFont(plot_style::plot_font(i < 2 ? 11 : 8, i < 2));
        t->setSelectable(false);
        texts_.push_back(t);
    }
    configure_plot(false);
}

void TM_30_18_HuePlot::configure_plot(bool draw) {
    test_->data()->clear();
    // The reference stays: it is the unit circle whatever the source.
    QVector<double> rx, ry;
    // The points sit at the bin centres: j = 0 gives 11.25°, j = 15 gives 348.75°, and j = 16
    // wraps to the first point to close the path.
    for (int j = 0; j <= 16; ++j) {
        const double t = -std::numbers::pi / 16 + (j % 16 + 1) * std::numbers::pi / 8;
        rx.append(std::cos(t));
        ry.append(std::sin(t));
    }
    ref_->setData(rx, ry);
    for (QCPItemLine* a : arrows_) a->setVisible(false);
    texts_[0]->setText(QStringLiteral("Rf  -"));
    texts_[1]->setText(QStringLiteral("Rg  -"));
    texts_[2]->setText(QStringLiteral("CCT  -"));
    texts_[3]->setText(QStringLiteral("Duv  -"));
    if (draw) fig_->replot(QCustomPlot::rpQueuedReplot);
}

// Starts from the empty state, so whatever the new data lacks shows as a dash, a hidden arrow or
// the default circle.
void TM_30_18_HuePlot::update_plot(double Rf, double Rg, double CCT, std::optional<double> Duv,
                                   std::span<const double> path_x_test, std::span<const double> path_y_test,
                                   std::span<const double> path_x_ref, std::span<const double> path_y_ref) {
    configure_plot(false);
    // The shortest of the four spans limits the indices, so unequal lengths are cut, not overrun.
    const std::size_t n = std::min({path_x_test.size(), path_y_test.size(), path_x_ref.size(), path_y_ref.size()});
    QVector<double> tx, ty, rx, ry;
    // Sixteen bins give 17 points, the last repeating the first. The test on n keeps j % n from
    // dividing by zero when a path is empty.
    for (std::size_t j = 0; j <= n && n > 0; ++j) {
        const std::size_t k = j % n;  // closes both paths
        tx.append(path_x_test[k]);
        ty.append(path_y_test[k]);
        rx.append(path_x_ref[k]);
        ry.append(path_y_ref[k]);
    }
    test_->setData(tx, ty);
    // Without path data the unit circle from configure_plot remains.
    if (n > 0) ref_->setData(rx, ry);
    for (std::size_t j = 0; j < std::min<std::size_t>(n, arrows_.size()); ++j) {
        // An arrow needs both its ends, so one non-finite coordinate of the four hides it.
        const bool finite = std::isfinite(path_x_test[j]) && std::isfinite(path_y_test[j]) &&
                            std::isfinite(path_x_ref[j]) && std::isfinite(path_y_ref[j]);
        arrows_[j]->setVisible(finite);
        if (!finite) continue;
        arrows_[j]->start->setCoords(path_x_ref[j], path_y_ref[j]);
        arrows_[j]->end->setCoords(path_x_test[j], path_y_test[j]);
    }
    // Rounds to the nearest whole number, 99.6 to "100". The finite test comes first because
    // lround has no defined result for NaN.
    const auto whole = [](double v) { return std::isfinite(v) ? QString::number(std::lround(v)) : QStringLiteral("-"); };
    texts_[0]->setText(QStringLiteral("Rf  ") + whole(Rf));
    texts_[1]->setText(QStringLiteral("Rg  ") + whole(Rg));
    texts_[2]->setText(QStringLiteral("CCT  ") + whole(CCT) + QStringLiteral(" K"));
    // An absent value and a non-finite one both show a dash; 0.00312 shows as "0.0031".
    texts_[3]->setText(QStringLiteral("Duv  ") +
                       (Duv && std::isfinite(*Duv) ? QString::number(*Duv, 'f', 4) : QStringLiteral("-")));
    fig_->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace station::gui
