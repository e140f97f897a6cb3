#include "gui/reports/report_images_qt.h"

#include <QImage>
#include <QString>

#include <qcustomplot.h>

#include <vector>

#include "gui/plots/cri_bars.h"
#include "gui/plots/divergence_plot.h"
#include "gui/plots/lid_3d.h"
#include "gui/plots/plane_renderers.h"
#include "gui/plots/plot_style.h"
#include "gui/plots/polar_frame.h"
#include "common/file_io.h"
#include "photometry/curve_tools.h"

namespace station::gui {
namespace fs = std::filesystem;
using reports::report_image;

QImage tight_box(const QImage& src, QRgb background) {
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (row[x] == background) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return img;
    return img.copy(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

QImage keep_rows(const QImage& img, double top, double bottom) {
    const int a = int(img.height() * top), b = int(img.height() * bottom);
    return img.copy(0, a, img.width(), std::max(1, b - a));
}

status save_png(const QImage& img, const fs::path& file) {
    if (img.isNull()) return error{"the drawing is empty"};
    // Written beside the target and renamed, like every other file.
    const fs::path tmp = temporary_sibling(file);
    if (!img.save(QString::fromStdString(tmp.string()), "PNG")) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return error{"cannot write " + file.string()};
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return error{"cannot write " + file.string() + ": " + ec.message()};
    }
    return ok_status();
}

namespace {

struct plane_columns {
    std::vector<double> x, y, E, cct;
};

plane_columns columns_of(const report::plane_grid& g) {
    plane_columns c;
    for (const auto& p : g.points) {
        c.x.push_back(p.x);
        c.y.push_back(p.y);
        c.E.push_back(p.E);
        c.cct.push_back(p.CCT);
    }
    return c;
}

using plot_style::plot_font;

const std::vector<double>* plane_row(const report::lid_table& t, double c) {
    for (std::size_t i = 0; i < t.c_angles.size(); ++i)
        if (std::abs(t.c_angles[i] - c) < 1e-6) return &t.candela[i];
    return nullptr;
}

// The cartesian diagram of planes C0-C180 (red) and C90-C270 (blue) with yellow fills, in cd or
// scaled to the illuminance at the distance where the axial value is 500 lx. 5 x 5 in, saved at
// 1200 dpi.
// `top`: the viewer's "Imax  for saving plot:" value; the cd diagram then uses the compressive
// intensity axis with that maximum.
result<QImage> cartesian(const report::lid_table& t, bool lux, double field_angle, std::optional<double> top_cd) {
    const bool compressed = !lux && top_cd && std::isfinite(*top_cd) && *top_cd > 0;
    const auto* c0 = plane_row(t, 0);
    const auto* c180 = plane_row(t, 180);
    if (!c0 || !c180) return error{"the table has no planes C0 and C180"};
    const auto* c90 = plane_row(t, 90);
    const auto* c270 = plane_row(t, 270);
    const auto& g = t.gamma_angles;
    double scale = 1;
    const double axial = (*c0)[0];
    if (lux) {
        if (!(axial > 0)) return error{"no intensity at gamma 0"};
        scale = 500.0 / axial;
    }
    QCustomPlot plot;
    plot.resize(500, 500);
    plot.setBackground(Qt::white);
    double top = 0;
    auto add = [&](const std::vector<double>& right, const std::vector<double>& left, const QColor& pen) {
        QVector<double> x, y;
        for (std::size_t i = g.size(); i-- > 0;) {
            x.push_back(-g[i]);
            y.push_back(left[i] * scale);
        }
        for (std::size_t i = 0; i < g.size(); ++i) {
            x.push_back(g[i]);
            y.push_back(right[i] * scale);
        }
        for (double v : y) top = std::max(top, v);
        if (compressed)
            for (double& v : y) v = forward(v, *top_cd);
        auto* graph = plot.addGraph();
        graph->setData(x, y, true);
        graph->setPen(QPen(pen, 1.5));
        graph->setBrush(QColor(255, 255, 0, 128));
    };
    add(*c0, *c180, Qt::red);
    if (c90 && c270) add(*c90, *c270, Qt::blue);
    const double span = lux ? (field_angle < 30 ? 60.0 : 90.0) : g.back();
    plot.xAxis->setRange(-span, span);
    if (compressed) plot.yAxis->setRange(0, *top_cd);
    else plot.yAxis->setRange(0, top > 0 ? 1.1 * top : 1);
    QSharedPointer<QCPAxisTickerText> xt(new QCPAxisTickerText);
    const double step = span > 60 ? 30 : 15;
    for (double a = -span; a <= span + 1e-9; a += step) xt->addTick(a, QString::number(std::lround(a)) + QStringLiteral("°"));
    plot.xAxis->setTicker(xt);
    plot.yAxis->setTickLabels(false);
    for (QCPAxis* a : {plot.xAxis, plot.yAxis}) {
        a->grid()->setPen(QPen(QColor(150, 150, 150), 0.5, Qt::DotLine));
        a->setTickLabelFont(plot_font(7));
    }
    plot.replot();
    // The y values written inside the plot at x = 0, the first tick left out.
    const QString unit = lux ? QStringLiteral(" lx") : QStringLiteral(" cd");
    const auto ticks = plot.yAxis->tickVector();
    for (int i = 1; i < ticks.size(); ++i) {
        auto* tx = new QCPItemText(&plot);
        tx->position->setCoords(0, ticks[i]);
        tx->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        tx->setText(QString::number(std::lround(compressed ? inverse(ticks[i], *top_cd) : ticks[i])) + unit);
        tx->setFont(plot_font(6));
    }
    if (lux) {
        auto* d = new QCPItemText(&plot);
        d->position->setType(QCPItemPosition::ptAxisRectRatio);
        d->position->setCoords(0.03, 0.03);
        d->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        d->setText(QStringLiteral("Distance: ") + QString::number(std::sqrt(axial / 500.0), 'f', 2) + QStringLiteral(" m"));
        d->setBrush(Qt::white);
        d->setPen(QPen(Qt::black));
        d->setPadding(QMargins(4, 2, 4, 2));
        d->setFont(plot_font(7));
        auto* e = new QCPItemText(&plot);
        e->position->setCoords(0, top);
        e->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        e->setText(QStringLiteral("500 lx"));
        e->setFont(plot_font(7));
    }
    plot.replot();
    // 5 in at 100 dpi layout, drawn at 1200 dpi.
    QImage img = plot.toPixmap(500, 500, 12.0).toImage();
    if (img.isNull()) return error{"the cartesian diagram could not be drawn"};
    return img;
}

}  // namespace

bool report_images_qt::available(report_image w) const {
    if (!in_.gen) return false;
    switch (w) {
        case report_image::CCT_3D: return in_.gen->as_read.has_colour();
        case report_image::spot_jet:
        case report_image::spot_gray:
        case report_image::surface: return !in_.gen->plane.points.empty();
        case report_image::LID_3D: return !in_.gen->dense.intensity.empty();
        case report_image::divergence:
        case report_image::polar_2:
        case report_image::cartesian_plot_field:
        case report_image::cartesian_plot_lx: return !in_.gen->completed.c_angles.empty();
        case report_image::CRI: return in_.cri.has_value() && in_.Ra > 0;
        default: return false;  // the TM-30 and chromaticity pictures come from the spectrum (rapot_color_plots)
    }
}

result<QImage> report_images_qt::render(report_image w) const {
    if (!available(w)) return error{"no data for this image"};
    const auto& g = *in_.gen;
    auto image = [](QImage img) -> result<QImage> {
        if (img.isNull()) return error{"the drawing is empty"};
        return img;
    };
    switch (w) {
        case report_image::spot_jet:
        case report_image::spot_gray: {
            const auto c = columns_of(g.plane);
            const auto fig = visualize_spot("", "E [lx]", c.x, c.y, c.E, 10, "black",
                                            w == report_image::spot_jet ? "jet" : "gray");
            return image(keep_rows(tight_box(fig.render(200), fig.background.rgba()), 0, 0.95));
        }
        case report_image::surface: {
            const auto c = columns_of(g.plane);
            const auto fig = same_izolinie("", c.x, c.y, c.E, "black", 8);
            return image(tight_box(fig.render(200), fig.background.rgba()));
        }
        case report_image::CCT_3D: {
            const auto c = columns_of(g.plane);
            const auto fig = izoline_malowane("CCT [K]", c.x, c.y, c.cct, 10);
            return image(keep_rows(fig.render(200), 0.15, 0.85));
        }
        case report_image::LID_3D: {
            const auto fig = plot_3d_lid(g.dense);
            return image(keep_rows(tight_box(fig.render(300), fig.background.rgba()), 0.25, 0.75));
        }
        case report_image::polar_2: {
            const auto fig = update_polar_plot_fig_ax_canvas(g.completed, 0);
            return image(fig.render(in_.polar_dpi));
        }
        case report_image::divergence: {
            const auto d = report::updat_divegence_plot(g.completed, in_.max_distance);
            QCustomPlot plot;
            plot.resize(1000, 500);
            double limit = 0;
            for (double v : d.diameters) limit = std::max(limit, v / 2);
            draw_divergence(&plot, d, in_.max_distance, std::max(1.0, limit * 1.2));
            return image(plot.toPixmap(1000, 500, 2.0).toImage());
        }
        case report_image::CRI: {
            QCustomPlot plot;
            if (status st = build_cri_bars(plot, *in_.cri); !st) return st.err();
            return image(plot.toPixmap(cri_bars_width_px, cri_bars_height_px, 1.0).toImage());
        }
        case report_image::cartesian_plot_field:
        case report_image::cartesian_plot_lx: {
            const auto d = report::updat_divegence_plot(g.completed, in_.max_distance);
            return cartesian(g.completed, w == report_image::cartesian_plot_lx, d.field_angle, in_.cartesian_top);
        }
        default: return error{"not drawn here"};
    }
}

status report_images_qt::write(report_image w, const fs::path& file) {
    auto img = render(w);
    if (!img) return img.err();
    return save_png(*img, file);
}

}  // namespace station::gui
