#include "gui/dmx/moving_head_view.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <qcustomplot.h>

#include "gui/app/theme.h"
#include "gui/plots/plot_style.h"
#include "gui/plots/touch_nav.h"

namespace station::gui {

namespace {

QLabel* title_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

// ---- polar plot -----------------------------------------------------------------------------------

dmx_polar_plot::dmx_polar_plot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dmx_polar_plot"));
    setMinimumSize(200, 140);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void dmx_polar_plot::clear() {
    curves_.clear();
    update();
}

void dmx_polar_plot::new_curve(const QColor& colour) {
    curves_.push_back({colour, {}, {}});
    update();
}

void dmx_polar_plot::add_point(double gamma, double value) {
    if (!std::isfinite(gamma) || !std::isfinite(value)) return;
    if (curves_.empty()) curves_.push_back({Qt::yellow, {}, {}});
    curves_.back().gamma.push_back(gamma);
    curves_.back().value.push_back(value);
    update();
}

std::vector<int> dmx_polar_plot::tick_angles() {
    std::vector<int> t;
    for (int a = -90; a <= 90; a += 15) t.push_back(a);
    return t;
}

QPointF dmx_polar_plot::position(QPointF c, double radius, double gamma, double r) {
    // Zero points down; positive angles to the right.
    const double g = gamma * std::numbers::pi / 180.0;
    return {c.x() + radius * r * std::sin(g), c.y() + radius * r * std::cos(g)};
}

void dmx_polar_plot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), plot_style::plot_bg);
    const QFontMetrics fm(font());
    const double margin = fm.horizontalAdvance(QStringLiteral("-90°")) + 6;
    const double radius =
        std::max(10.0, std::min((width() - 2 * margin) / 2.0, height() - margin - fm.height() - 4.0));
    const QPointF c(width() / 2.0, fm.height() + 4.0);

    double vmax = 0;
    for (const auto& cu : curves_)
        for (double v : cu.value) vmax = std::max(vmax, v);

    // Rings at quarters of the radius, rays and labels every 15 degrees.
    p.setPen(QPen(plot_style::grid_colour, 1, Qt::DotLine));
    for (int k = 1; k <= 4; ++k) {
        const double r = radius * k / 4.0;
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 180 * 16, 180 * 16);
    }
    for (int a : tick_angles()) {
        p.setPen(QPen(plot_style::grid_colour, 1, Qt::DotLine));
        p.drawLine(c, position(c, radius, a, 1.0));
        const QPointF at = position(c, radius + fm.height() * 0.9, a, 1.0);
        const QString text = QString::number(a) + QStringLiteral("°");
        const QRectF box(at.x() - margin / 2, at.y() - fm.height() / 2.0, margin, fm.height());
        p.setPen(plot_style::axes);
        p.drawText(box, Qt::AlignCenter, text);
    }
    if (vmax > 0) {
        // Ring values between the -30 and -45 degree rays: clear of the beam and of the angles.
        QFont small = font();
        small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
        p.setFont(small);
        const QFontMetrics sm(small);
        p.setPen(plot_style::axes);
        for (int k = 1; k <= 4; ++k) {
            const QPointF at = position(c, radius, -37.5, k / 4.0 - 0.06);
            const QString t = QString::number(vmax * k / 4.0, 'f', 0);
            const double w = sm.horizontalAdvance(t);
            p.drawText(QRectF(at.x() - w / 2, at.y() - sm.height() / 2.0, w, sm.height()), Qt::AlignCenter, t);
        }
        p.setFont(font());
    }
    for (const auto& cu : curves_) {
        if (cu.gamma.empty() || vmax <= 0) continue;
        // A pair of planes arrives as C (gamma >= 0) and then C + 180 (gamma <= 0): drawn by angle.
        std::vector<std::size_t> order(cu.gamma.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cu.gamma[a] < cu.gamma[b]; });
        QPainterPath path;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t i = order[k];
            const QPointF q = position(c, radius, cu.gamma[i], std::max(0.0, cu.value[i]) / vmax);
            if (k == 0) path.moveTo(q);
            else path.lineTo(q);
        }
        p.setPen(QPen(cu.colour, 2));
        p.drawPath(path);
    }
}

// ---- the view ---------------------------------------------------------------------------------------

moving_head_view::moving_head_view(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("moving_head_view"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(title_label(QStringLiteral("POLAR LID PLOT"), this), 0, 0);
    grid->addWidget(title_label(QStringLiteral("CARTESIAN LID PLOT"), this), 0, 1);
    polar_ = new dmx_polar_plot(this);
    grid->addWidget(polar_, 1, 0);

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("dmx_cartesian_plot"));
    plot_->setMinimumSize(200, 140);
    plot_style::style_frame(plot_, plot_style::figure_bg, plot_style::plot_bg, plot_style::axes);
    plot_->xAxis->setLabel(QStringLiteral("Gamma [°]"));
    plot_->yAxis->setLabel(QStringLiteral("I [cd]"));
    plot_->xAxis->setRange(-90, 90);
    plot_->yAxis->setRange(0, 1);
    plot_->legend->setVisible(false);
    // See-through: the curves stay visible below it.
    QColor legend_bg = plot_style::panel_bg;
    legend_bg.setAlpha(150);
    plot_->legend->setBrush(legend_bg);
    plot_->legend->setTextColor(plot_style::text);
    plot_->legend->setBorderPen(QPen(plot_style::grid_colour));
    plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    nav_ = enable_touch_nav(plot_, touch_nav_kind::moving_head);
    grid->addWidget(plot_, 1, 1);

    auto* fluxes = new QFrame(this);
    fluxes->setObjectName(QStringLiteral("dmx_flux_panel"));
    auto* fcol = new QVBoxLayout(fluxes);
    for (const char* t : {"ᐅ   Luminous flux [lm]: in progress ", "ᐅ   BEAM [lm]:  in progress ",
                          "ᐅ   FILED [lm]: in progress "}) {
        auto* l = new QLabel(QString::fromUtf8(t), fluxes);
        l->setObjectName(QStringLiteral("dmx_flux_%1").arg(flux_.size()));
        fcol->addWidget(l);
        flux_.push_back(l);
    }
    fcol->addStretch(1);
    channels_ = new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight), QStringLiteral("DMX channels"), fluxes);
    channels_->setObjectName(QStringLiteral("dmx_show_channels"));
    fcol->addWidget(channels_, 0, Qt::AlignLeft);
    grid->addWidget(fluxes, 2, 0);

    info_ = new QPlainTextEdit(this);
    info_->setObjectName(QStringLiteral("dmx_side_log"));
    info_->setReadOnly(true);
    info_->appendHtml(QStringLiteral("<span style=\"color:white;\">INFORMATION:</span>"));
    grid->addWidget(info_, 2, 1);
    grid->setRowStretch(1, 3);
    grid->setRowStretch(2, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
}

QColor moving_head_view::colour_of(const QString& name) {
    QColor c = QColor::fromString(name);
    if (!c.isValid()) c = named_colour(name.toStdString());
    return c.isValid() ? c : QColor(Qt::yellow);
}

void moving_head_view::clear_plots() {
    polar_->clear();
    plot_->clearGraphs();
    plot_->legend->setVisible(false);
    plot_->xAxis->setRange(-90, 90);
    plot_->yAxis->setRange(0, 1);
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void moving_head_view::new_line(const QString& label, const QColor& colour) {
    polar_->new_curve(colour);
    auto* g = plot_->addGraph();
    g->setPen(QPen(colour, 2));
    g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 4));
    if (label.isEmpty()) {
        g->removeFromLegend();
    } else {
        g->setName(label);
        plot_->legend->setVisible(true);
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void moving_head_view::plot_point(double gamma, double intensity) {
    if (!std::isfinite(gamma) || !std::isfinite(intensity)) return;
    if (plot_->graphCount() == 0) new_line(QString(), Qt::yellow);
    plot_->graph(plot_->graphCount() - 1)->addData(gamma, intensity);
    polar_->add_point(gamma, intensity);
    if (nav_->mode() == zoom_mode::fit_all) fit();
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void moving_head_view::fit() {
    bounds_collector b;
    for (int i = 0; i < plot_->graphCount(); ++i)
        for (auto it = plot_->graph(i)->data()->constBegin(); it != plot_->graph(i)->data()->constEnd(); ++it)
            b.add_point(it->key, it->value);
    const auto bounds = b.bounds();
    if (!bounds) return;
    plot_view v = *bounds;
    v.y.lower = std::min(0.0, v.y.lower);
    const plot_view f = fit_all_view(v, touch_nav_kind::moving_head, 1e-9, 1e-9);
    plot_->xAxis->setRange(f.x.lower, f.x.upper);
    plot_->yAxis->setRange(f.y.lower, f.y.upper);
}

void moving_head_view::set_flux(const QString& flux, const QString& beam, const QString& field) {
    flux_[0]->setText(flux);
    flux_[1]->setText(beam);
    flux_[2]->setText(field);
}

void moving_head_view::add_info_dmx(const QString& text, int style) {
    const char* prefix = style == 2 ? "/// " : style == 3 ? "*** " : "### ";
    const char* colour = style == 2 ? "yellow" : style == 3 ? "green" : "white";
    info_->appendHtml(QStringLiteral("<span style=\"color:%1;\">%2</span>")
                          .arg(QString::fromLatin1(colour), (QString::fromLatin1(prefix) + text).toHtmlEscaped()));
}

}  // namespace station::gui
