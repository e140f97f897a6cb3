/*
 * Draws spectra over a coloured wavelength strip and lets the mouse pan and zoom the wavelength
 * axis. The free functions at the top compute axis limits, tick labels and new views without
 * touching the widget. Setters such as set_curve and set_y_top change the graphs and items but do
 * not repaint; request_replot merges requests and replot_now decides whether the curves layer
 * alone is enough. filled_ selects between a strip seen only below curve 1 and a full strip with
 * dark halos behind the curves. The mouse handlers change the view through navigate_to.
 */
#include "gui/plots/spectrum_plot.h"

#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include <qcustomplot.h>

#include "gui/plots/plot_style.h"
#include "gui/plots/spectrum_items.h"
#include "spectrometer/processing.h"

namespace station::gui {

// ---- rules -------------------------------------------------------------------------------------

double round_to_1_decimal(double v) { return std::round(v * 10.0) / 10.0; }

// Both limits are included, and values that are not finite are skipped. The flag lets the first
// usable value replace the starting 0, so an all-negative spectrum returns its negative maximum; 0
// comes back when nothing qualifies.
double maximum_380_780(std::span<const double> wavelengths, std::span<const double> values) {
    const std::size_t n = std::min(wavelengths.size(), values.size());
    double m = 0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (wavelengths[i] < 380 || wavelengths[i] > 780 || !std::isfinite(values[i])) continue;
        if (!any || values[i] > m) m = values[i];
        any = true;
    }
    return any ? m : 0;
}

double round_to_2_significant(double v) {
    if (v == 0 || !std::isfinite(v)) return v;
    // Exponent of the second significant digit: 1234 gives 2, so 12.34 rounds to 12 and returns
    // 1200; 0.0134 gives -3, so 13.4 rounds to 13 and returns 13 / 1000.
    const int e = static_cast<int>(std::floor(std::log10(std::abs(v)))) - 1;
    // Scale by an exact power of ten, so that 0.013 comes out as the double nearest to 0.013.
    const double scale = std::pow(10.0, std::abs(e));
    const double n = std::round(e < 0 ? v * scale : v / scale);
    return e < 0 ? n / scale : n * scale;
}

// Ten percent of headroom, rounded to two digits. The rounding can eat much of it: 1.04 becomes
// 1.144 and then 1.1, which the curve fills to 0.945. If that is above y_fill_high, the top moves
// on to 1.2. A maximum that is zero, negative or not finite gives 1.0.
double y_top_for(double maximum) {
    if (!(maximum > 0) || !std::isfinite(maximum)) return 1.0;
    double top = round_to_2_significant(maximum * 1.1);
    if (maximum / top > y_fill_high) {
        // One unit of the second significant digit more.
        const int e = static_cast<int>(std::floor(std::log10(top))) - 1;
        const double scale = std::pow(10.0, std::abs(e));
        top = e < 0 ? (std::round(top * scale) + 1) / scale : (std::round(top / scale) + 1) * scale;
    }
    return top;
}

double single_view_y_top(double maximum) { return y_top_for(maximum); }

// Keeps the axis as long as the maximum fills between 80 percent of it and y_fill_high, so small
// changes in the signal do not rescale the plot.
double channel_2_y_top(double current_top, double maximum) {
    if (0.8 * current_top <= maximum && maximum <= y_fill_high * current_top) return current_top;
    return y_top_for(maximum);
}

// The step decides the decimals, so neighbouring ticks stay distinct: step 0.05 has exponent -2
// and prints two decimals, step 20 prints none. Labels are padded to six characters. Below 1e-4
// the label turns scientific, with digits for the decades between top and step but at least one:
// tick 1e-5 prints as 1.0e-05.
QString y_tick_label(double tick, double step, double top) {
    // Ticks a rounding step away from zero print as "-0.0" otherwise.
    if (std::abs(tick) < step * 1e-6) tick = 0;
    if (!(step > 0) || !std::isfinite(step)) return QString::asprintf("%6.1f", tick);
    // The small addition keeps a power of ten whose logarithm lands just under the whole number
    // from dropping to the next decade and gaining a decimal.
    const int step_exp = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    if (step_exp >= -4) {
        const int decimals = std::max(0, -step_exp);
        return QString::asprintf("%6.*f", decimals, tick);
    }
    if (tick == 0) return QStringLiteral("0");
    const int top_exp = static_cast<int>(std::floor(std::log10(std::max(std::abs(top), step)) + 1e-9));
    return QString::asprintf("%.*e", std::max(1, top_exp - step_exp), tick);
}

// Dragging right brings lower wavelengths into view: 88 px on a 440 px canvas with a 100 nm span
// shifts the view by -20 nm. The span is kept, also at the limits.
wavelength_span pan_view(wavelength_span at_press, double drag_px, double canvas_px) {
    if (canvas_px <= 0) return at_press;
    const double span = at_press.width();
    const double shift = -drag_px / canvas_px * span;
    wavelength_span v{at_press.lower + shift, at_press.upper + shift};
    // Each limit is tested only when moving towards it, so a view already beyond one can be
    // dragged back gradually instead of jumping.
    if (shift < 0 && v.lower < pan_lower_limit_nm) v = {pan_lower_limit_nm, pan_lower_limit_nm + span};
    if (shift > 0 && v.upper > pan_upper_limit_nm) v = {pan_upper_limit_nm - span, pan_upper_limit_nm};
    return v;
}

// 100 percent stands for a span of 500 nm, so 250 nm gives 200. An empty or negative span gives 0.
int zoom_percent(double span) { return span > 0 ? static_cast<int>(std::lround(500.0 / span * 100.0)) : 0; }

// Shrinks or widens the span by about a tenth and keeps the pointer's wavelength at the same
// relative place: in 300 to 800 nm with the pointer at 400, a forward step gives 450 nm from 310
// to 760. Nothing is returned when the zoom limit in that direction is reached. From 500 nm, two
// forward steps give 111 and 123 percent, and only the second is above the 120 needed to zoom out.
std::optional<wavelength_span> wheel_zoom(wavelength_span view, double pointer_nm, bool forward, int zoom_now) {
    const double span = view.width();
    if (span <= 0) return std::nullopt;
    double new_span = 0;
    if (forward && zoom_now < 1000)
        new_span = std::round(span * 0.9);
    else if (!forward && zoom_now > 120)
        new_span = std::round(span * 1.1);
    else
        return std::nullopt;
    if (new_span < 1) return std::nullopt;
    const double rel = (pointer_nm - view.lower) / span;
    const double lower = pointer_nm - rel * new_span;
    return wavelength_span{lower, lower + new_span};
}

// ---- the widget --------------------------------------------------------------------------------

namespace {

const QColor white_curve{Qt::white};
const QColor grey_curve{0x80, 0x80, 0x80};
const QColor shade_colour{0, 0, 0, 153};  // black, opacity 0.6

QVector<QCPGraphData> graph_data(std::span<const double> keys, std::span<const double> values) {
    const std::size_t n = std::min(keys.size(), values.size());
    QVector<QCPGraphData> d;
    d.reserve(static_cast<qsizetype>(n));
    for (std::size_t i = 0; i < n; ++i) d.append(QCPGraphData(keys[i], values[i]));
    return d;
}

// Tells the data container whether it may skip sorting; claiming order for unsorted keys would
// break its lookups by key.
bool ascending(std::span<const double> keys) { return std::is_sorted(keys.begin(), keys.end()); }

// Ticks at 1, 2 or 5 times a power of ten, labelled with the decimals their decade needs.
class y_ticker : public QCPAxisTicker {
protected:
    // QCustomPlot asks for the step before it makes the labels, so step_ and top_ stored here are
    // current when getTickLabel reads them. A base step of 25 has r 2.5 and becomes 20.
    double getTickStep(const QCPRange& range) override {
        const double raw = QCPAxisTicker::getTickStep(range);
        if (!(raw > 0)) return 1;
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        const double r = raw / magnitude;
        step_ = (r < 1.5 ? 1.0 : r < 3.5 ? 2.0 : r < 7.5 ? 5.0 : 10.0) * magnitude;
        top_ = range.upper;
        return step_;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override { return y_tick_label(tick, step_, top_); }

private:
    double step_ = 1;
    double top_ = 1;
};

}  // namespace

std::span<const double> spectrum_plot::channel_2_grid() {
    // Built once and kept for the life of the program, so the returned span stays valid for
    // callers.
    static const std::vector<double> grid = spectrometer::wavelength_grid();
    return grid;
}

spectrum_plot::spectrum_plot(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    // Otherwise the cover and the halos would get legend entries too; set_curve adds only curves
    // that have a label.
    plot_->setAutoAddPlottableToLegend(false);
    plot_->setMinimumSize(200, 150);
    // Thick antialiased curves drawn as one path cost most of a repaint; with 500 points 1-2
    // pixels apart the simpler joins of the fast method cannot be seen.
    plot_->setPlottingHint(QCP::phFastPolylines, true);

    plot_style::style_frame(plot_, plot_style::figure_bg, plot_style::plot_bg, plot_style::axes);
    // x ticks at 12 evenly spaced positions from 360 to 800 nm.
    auto xt = QSharedPointer<QCPAxisTickerText>::create();
    for (int i = 0; i < 12; ++i) {
        const double nm = 360.0 + 40.0 * i;
        xt->addTick(nm, QString::number(nm, 'f', 0));
    }
    plot_->xAxis->setTicker(xt);
    plot_->xAxis->setSubTicks(false);
    plot_->yAxis->setTicker(QSharedPointer<y_ticker>::create());
    plot_->xAxis->setTickLabelFont(plot_style::plot_font(9));
    plot_->yAxis->setTickLabelFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));

    // Layers, bottom to top: strip, the cover and the curves ("main"), the shading.
    plot_->addLayer(QStringLiteral("strip"), plot_->layer(QStringLiteral("background")), QCustomPlot::limAbove);
    // The curves and the cover have a buffer of their own: while axes, strip and shading stay as
    // they are (the live view keeps its y range), a repaint redraws only this layer.
    plot_->addLayer(QStringLiteral("curves"), plot_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    plot_->layer(QStringLiteral("curves"))->setMode(QCPLayer::lmBuffered);
    plot_->addLayer(QStringLiteral("shade"), plot_->layer(QStringLiteral("curves")), QCustomPlot::limAbove);

    strip_ = new spectrum_strip_item(plot_);
    strip_->setLayer(QStringLiteral("strip"));

    cover_ = plot_->addGraph();
    cover_->setPen(Qt::NoPen);
    cover_->setBrush(plot_style::figure_bg);
    cover_->setVisible(false);
    halo_ = plot_->addGraph();
    halo_->setPen(QPen(QColor(0, 0, 0, 170), 5.0));
    halo_->setAntialiased(false);  // hidden under the antialiased curve; a third of the cost
    halo_->setVisible(false);
    halo_2_ = plot_->addGraph();
    halo_2_->setPen(QPen(QColor(0, 0, 0, 170), 4.0));
    halo_2_->setAntialiased(false);
    halo_2_->setVisible(false);
    for (int i = 0; i < curve_count; ++i) {
        QCPGraph* g = plot_->addGraph();
        g->setPen(QPen(i == 0 ? white_curve : grey_curve, i == 0 ? 3.0 : 1.5));
        curves_[static_cast<std::size_t>(i)] = g;
    }
    // Within a layer, drawing follows the order in which graphs are put there: the cover first,
    // then the halos, then the curves on top of their own dark edges.
    for (QCPGraph* g : {cover_, halo_, halo_2_, curves_[0], curves_[1], curves_[2]}) g->setLayer(QStringLiteral("curves"));
    // The cover's brush fills the area between its line and curve 1, which hides the strip above
    // the curve.
    cover_->setChannelFillGraph(curves_[0]);
    // The halos share the data containers of curves 1 and 2 and follow them without copying. This
    // holds only while set_curve changes the container in place; giving a curve a new container
    // would leave its halo on the old data.
    halo_->setData(curves_[0]->data());
    halo_2_->setData(curves_[1]->data());

    shade_low_ = new shade_item(plot_, shade_colour);
    shade_high_ = new shade_item(plot_, shade_colour);
    shade_low_->setLayer(QStringLiteral("shade"));
    shade_high_->setLayer(QStringLiteral("shade"));

    QCPLegend* legend = plot_->legend;
    legend->setBrush(QColor(0x11, 0x11, 0x11, 220));
    legend->setBorderPen(QPen(plot_style::axes));
    legend->setTextColor(plot_style::axes);
    legend->setFont(plot_style::plot_font(9));
    plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    legend->setVisible(false);

    // Start: curves at zero, the strip over 380-780 up to 70000, shading at the default range.
    for (int i = 0; i < curve_count; ++i)
        zero_curve(i, channel_2_grid(), i == 0 ? white_curve : grey_curve);
    strip_->set_extent(380, 780, full_strip_top);
    set_colour_range(380, 780);
    plot_->xAxis->setRange(reset_view.lower, reset_view.upper);
    plot_->yAxis->setRange(0, full_strip_top);

    // Single shot, because an active timer stands for one pending repaint. The elapsed clock has
    // to be running before the first request reads it.
    replot_timer_.setSingleShot(true);
    connect(&replot_timer_, &QTimer::timeout, this, &spectrum_plot::replot_now);
    since_replot_.start();

    connect(plot_, &QCustomPlot::mousePress, this, &spectrum_plot::on_press);
    connect(plot_, &QCustomPlot::mouseMove, this, &spectrum_plot::on_move);
    connect(plot_, &QCustomPlot::mouseRelease, this, &spectrum_plot::on_release);
    connect(plot_, &QCustomPlot::mouseWheel, this, &spectrum_plot::on_wheel);
    connect(plot_, &QCustomPlot::mouseDoubleClick, this, &spectrum_plot::on_double_click);
}

spectrum_plot::~spectrum_plot() = default;

QSize spectrum_plot::sizeHint() const {
    // 5.0 × 3.89 in at 100 dpi.
    return {500, 389};
}

// Replaces the points, colour and legend entry of one curve; the pen's width stays as the
// constructor set it. If the two spans differ in length, the surplus is ignored. An empty label
// takes the curve out of the legend, and a label already listed is not added twice. The caller
// requests the repaint.
void spectrum_plot::set_curve(int index, std::span<const double> wavelengths, std::span<const double> values,
                              const QColor& colour, const QString& legend_label) {
    QCPGraph* g = curve(index);
    g->data()->set(graph_data(wavelengths, values), ascending(wavelengths));
    QPen pen = g->pen();
    pen.setColor(colour);
    g->setPen(pen);
    g->setName(legend_label);
    // A curve at zero lies on the axis and would only cost drawing time.
    const auto shown = values.first(std::min(values.size(), wavelengths.size()));
    g->setVisible(std::any_of(shown.begin(), shown.end(), [](double v) { return v != 0; }));
    if (legend_label.isEmpty())
        g->removeFromLegend();
    else if (!plot_->legend->hasItemWithPlottable(g))
        g->addToLegend();
    // The cover copies the keys of curve 1, and the halos depend on the values of curves 1 and 2,
    // so both must be refreshed after the new data is in.
    if (index == 0) update_cover();
    if (index <= 1) update_halo();
}

void spectrum_plot::zero_curve(int index, std::span<const double> grid, const QColor& colour) {
    const std::vector<double> zeros(grid.size(), 0.0);
    set_curve(index, grid, zeros, colour, {});
}

void spectrum_plot::set_legend_visible(bool visible) { plot_->legend->setVisible(visible); }
bool spectrum_plot::legend_visible() const { return plot_->legend->visible(); }

void spectrum_plot::hide_line_1() {
    zero_curve(0, channel_2_grid(), white_curve);
    request_replot();
}

void spectrum_plot::hide_line_2() {
    zero_curve(1, channel_2_grid(), grey_curve);
    request_replot();
}

void spectrum_plot::hide_line_3() {
    zero_curve(2, channel_2_grid(), grey_curve);
    set_legend_visible(false);
    request_replot();
}

void spectrum_plot::set_y_top(double top) {
    // Written as a negation so that NaN is refused along with zero and negative tops.
    if (!(top > 0)) return;
    // The axis range comes first, because update_cover reads the top back from the axis. In filled
    // mode the strip ends at the axis top; otherwise it keeps its fixed height.
    plot_->yAxis->setRange(0, top);
    if (filled_) strip_->set_extent(strip_->lower(), strip_->upper(), top);
    update_cover();
}

double spectrum_plot::y_top() const { return plot_->yAxis->range().upper; }

void spectrum_plot::show_filled_background(double lower_nm, double upper_nm) {
    // Set before the update calls: update_cover returns at once while filled_ is false, and
    // update_halo uses it to switch the halos off.
    filled_ = true;
    strip_->set_extent(lower_nm, upper_nm, y_top());
    cover_->setVisible(true);
    update_cover();
    update_halo();
}

void spectrum_plot::show_full_background(double lower_nm, double upper_nm) {
    filled_ = false;
    strip_->set_extent(lower_nm, upper_nm, full_strip_top);
    cover_->setVisible(false);
    cover_->data()->clear();
    update_halo();
}

// A halo is shown only over the full strip and only for a curve that rises above zero. found is
// overwritten by the second valueRange call, so the first halo has to be decided before it.
void spectrum_plot::update_halo() {
    bool found = false;
    const QCPRange values = curves_[0]->data()->valueRange(found);
    halo_->setVisible(!filled_ && found && values.upper > 0);
    // The two-channel view's grey curve over the bright strip needs the same dark edge.
    const QCPRange values_2 = curves_[1]->data()->valueRange(found);
    halo_2_->setVisible(!filled_ && curves_[1]->visible() && found && values_2.upper > 0);
}

void spectrum_plot::update_cover() {
    if (!filled_) return;
    // The cover runs along curve 1 at the top of the axis; its fill reaches down to the curve.
    const double top = y_top();
    QVector<QCPGraphData> d;
    d.reserve(curves_[0]->data()->size());
    for (const QCPGraphData& p : *curves_[0]->data()) d.append(QCPGraphData(p.key, top));
    // The keys come from curve 1's container, which is kept in key order, so the points can be
    // passed as sorted.
    cover_->data()->set(d, true);
}

// The outer ends lie far beyond any spectrum, and drawing cuts them at the axis edge. With 400 and
// 700, everything below 400 nm and above 700 nm in view is darkened.
void spectrum_plot::set_colour_range(double min_nm, double max_nm) {
    shade_low_->set_span(-1e6, min_nm);
    shade_high_->set_span(max_nm, 1e6);
}

// An empty, reversed or NaN range is ignored. Neither a repaint nor visible_range_changed follows
// from here, so code that sets the view does not get its own change reported back; navigate_to
// adds both.
void spectrum_plot::set_visible_range(wavelength_span view) {
    if (!(view.upper > view.lower)) return;
    view_ = view;
    apply_visible_range();
}

void spectrum_plot::apply_visible_range() { plot_->xAxis->setRange(view_.lower, view_.upper); }

// Requests made while the timer runs are covered by the repaint already pending. The delay is what
// remains of the interval: if that were 40 ms, a request 10 ms after the last repaint would wait
// 30 ms, and one after 100 ms would run as soon as the event loop is reached.
void spectrum_plot::request_replot() {
    if (replot_timer_.isActive()) return;
    const qint64 since = since_replot_.elapsed();
    replot_timer_.start(static_cast<int>(std::clamp<qint64>(replot_interval_ms - since, 0, replot_interval_ms)));
}

// Collects state drawn outside the curves layer, for comparison with the last repaint. Anything
// new that is painted on another layer and can change must be added here, or replot_now would
// redraw only the curves and leave the old picture of it on screen.
spectrum_plot::frame_key spectrum_plot::current_frame() const {
    frame_key k;
    k.size = plot_->size();
    k.x = plot_->xAxis->range();
    k.y = plot_->yAxis->range();
    k.strip = {strip_->lower(), strip_->upper(), strip_->top()};
    k.shade = {shade_low_->upper(), shade_high_->lower()};
    k.legend_visible = plot_->legend->visible();
    for (int i = 0; i < plot_->legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot_->legend->item(i)))
            k.legend += item->plottable()->name() + QLatin1Char('\n');
    return k;
}

void spectrum_plot::replot_now() {
    // A direct call also cancels the pending repaint, since it does that work now.
    replot_timer_.stop();
    const frame_key k = current_frame();
    if (k == last_frame_)
        plot_->layer(QStringLiteral("curves"))->replot();
    else
        plot_->replot();
    last_frame_ = k;
    ++replot_count_;
    // Restarted after drawing, so the interval counts from the end of a repaint and slow drawing
    // still leaves time for other events.
    since_replot_.restart();
}

// ---- navigation --------------------------------------------------------------------------------

void spectrum_plot::navigate_to(wavelength_span view) {
    // An unchanged view, such as a drag held against a pan limit, causes neither a repaint nor a
    // signal.
    if (view == view_) return;
    set_visible_range(view);
    request_replot();
    emit visible_range_changed(view_.lower, view_.upper);
}

void spectrum_plot::on_press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    panning_ = true;
    press_x_ = e->position().x();
    // Each move is computed from the view and position at the press, not from the previous move,
    // so rounding does not add up and the view follows the pointer back after hitting a limit.
    press_view_ = view_;
}

void spectrum_plot::on_move(QMouseEvent* e) {
    position_x_mouse_ = plot_->xAxis->pixelToCoord(e->position().x());
    // The button state is checked as well, so a release that never arrived does not leave the view
    // stuck to the pointer.
    if (!panning_ || !(e->buttons() & Qt::LeftButton)) return;
    navigate_to(pan_view(press_view_, e->position().x() - press_x_, plot_->width()));
}

void spectrum_plot::on_release(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) panning_ = false;
}

void spectrum_plot::on_wheel(QWheelEvent* e) {
    // A pending repaint throttles the wheel. Shift+wheel and horizontal-only wheel events are the
    // horizontal scrolling of touch pads, not a zoom request.
    if (replot_pending() || (e->modifiers() & Qt::ShiftModifier) || e->angleDelta().y() == 0) return;
    position_x_mouse_ = plot_->xAxis->pixelToCoord(e->position().x());
    const auto next = wheel_zoom(view_, position_x_mouse_, e->angleDelta().y() > 0, zoom_percent_);
    if (!next) return;
    // Stored for the next wheel step, where wheel_zoom compares it with its limits; 450 nm gives
    // 111.
    zoom_percent_ = zoom_percent(next->width());
    navigate_to(*next);
}

void spectrum_plot::on_double_click(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    panning_ = false;
    // The zoom must be reset together with the view, because navigate_to does not touch it and the
    // next wheel step would be judged by the old percentage.
    zoom_percent_ = 100;
    navigate_to(reset_view);
}

}  // namespace station::gui
