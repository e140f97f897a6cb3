#include "gui/reports/report_images_qt.h"

#include <QImage>
#include <QString>

#include <qcustomplot.h>

#include <cstring>
#include <vector>

#include "gui/plots/cri_bars.h"
#include "gui/plots/divergence_plot.h"
#include "gui/plots/lid_3d.h"
#include "gui/plots/plane_3d.h"
#include "gui/plots/plane_renderers.h"
#include "gui/plots/plot_style.h"
#include "gui/plots/polar_frame.h"
#include "common/file_io.h"
#include "photometry/curve_tools.h"
#include "photometry/polar_curve.h"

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
}  // namespace

result<std::unique_ptr<QCustomPlot>> cartesian_diagram(const report::lid_table& t, bool lux, double field_angle,
                                                       std::optional<double> top_cd) {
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
    // The linear axis reaches 1.1 I_max of the whole table: a street light's peak lies outside
    // these four planes, and the diagram must not suggest the curves reach it.
    double i_max = 0;
    for (const auto& plane : t.candela)
        for (double v : plane)
            if (std::isfinite(v)) i_max = std::max(i_max, v);
    auto owned = std::make_unique<QCustomPlot>();
    QCustomPlot& plot = *owned;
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
    else {
        const double reach = lux ? top : std::max(top, i_max);
        plot.yAxis->setRange(0, reach > 0 ? 1.1 * reach : 1);
    }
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
    // Curves that stay below the second tick would carry no value at all: their maximum is
    // written just above them.
    const double top_y = compressed ? forward(top, *top_cd) : top;
    if (!lux && top > 0 && (ticks.size() < 2 || top_y < ticks[1])) {
        auto* tx = new QCPItemText(&plot);
        tx->position->setCoords(0, top_y);
        tx->setPositionAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        tx->setText(QString::number(std::lround(top)) + unit);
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
    return owned;
}

namespace {

// 5 in at 100 dpi layout, drawn at 1200 dpi.
constexpr int cartesian_layout_px = 500;
constexpr double cartesian_scale = 12.0;

result<QImage> cartesian(const report::lid_table& t, bool lux, double field_angle, std::optional<double> top_cd) {
    auto plot = cartesian_diagram(t, lux, field_angle, top_cd);
    if (!plot) return plot.err();
    QImage img = (*plot)->toPixmap(cartesian_layout_px, cartesian_layout_px, cartesian_scale).toImage();
    if (img.isNull()) return error{"the cartesian diagram could not be drawn"};
    return img;
}

// The band k of n of an image of `height` rows.
QRect band_rect(int width, int height, int k, int n) {
    const int a = int(std::int64_t(height) * k / n), b = int(std::int64_t(height) * (k + 1) / n);
    return QRect(0, a, width, b - a);
}

// Paints one band into a picture of its own, shifted so the band's rows start at 0, then copies
// its rows into `whole`. A clip rectangle would not do: the plots set clips of their own, which
// replace it, so every band would paint the whole figure.
template <class Paint>
void paint_band_into(QImage& whole, const QRect& band, const QColor& background, Paint paint, double part_dpi = 0) {
    QImage part(band.width(), band.height(), whole.format());
    if (part_dpi > 0) {
        part.setDotsPerMeterX(int(std::lround(part_dpi / 0.0254)));
        part.setDotsPerMeterY(int(std::lround(part_dpi / 0.0254)));
    }
    part.fill(background);
    {
        Paint p = paint;
        p(part, -band.top());
    }
    for (int y = 0; y < band.height(); ++y)
        std::memcpy(whole.scanLine(band.top() + y), part.constScanLine(y), std::size_t(part.bytesPerLine()));
}

class figure_bands : public report_images_qt::banded_drawing {
public:
    figure_bands(report_figure fig, double dpi, int bands) : fig_(std::move(fig)), dpi_(dpi) {
        bands_ = std::max(1, bands);
        const int w = std::max(1, int(std::lround(fig_.width_in * dpi)));
        const int h = std::max(1, int(std::lround(fig_.height_in * dpi)));
        d_.image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        d_.image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        d_.image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        d_.background = fig_.background.rgba();
    }
    void paint_band(int k) override {
        if (d_.image.isNull()) return;
        // Each band clears its own rows: filling the whole picture at once is a long step itself.
        paint_band_into(d_.image, band_rect(d_.image.width(), d_.image.height(), k, bands_), fig_.background,
                        [this](QImage& part, int dy) {
                            if (!fig_.paint) return;
                            QPainter p(&part);
                            p.setRenderHint(QPainter::Antialiasing);
                            p.setRenderHint(QPainter::TextAntialiasing);
                            p.translate(0, dy);
                            p.scale(dpi_ / 72.0, dpi_ / 72.0);
                            fig_.paint(p);
                        },
                        // Painted in points: fonts in points must not grow with the picture's dpi.
                        72.0);
    }

private:
    report_figure fig_;
    double dpi_;
};

class plot_bands : public report_images_qt::banded_drawing {
public:
    plot_bands(std::unique_ptr<QCustomPlot> plot, int layout_px, double scale, int bands)
        : plot_(std::move(plot)), layout_(layout_px), scale_(scale) {
        bands_ = std::max(1, bands);
        const int side = int(std::lround(layout_px * scale));
        d_.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    }
    void paint_band(int k) override {
        if (d_.image.isNull()) return;
        paint_band_into(d_.image, band_rect(d_.image.width(), d_.image.height(), k, bands_), Qt::white,
                        [this](QImage& part, int dy) {
                            QCPPainter p(&part);
                            // As QCustomPlot's own toPixmap: lines scale with the picture.
                            p.setMode(QCPPainter::pmNonCosmetic);
                            p.translate(0, dy);
                            p.scale(scale_, scale_);
                            plot_->toPainter(&p, layout_, layout_);
                        });
    }

private:
    std::unique_ptr<QCustomPlot> plot_;
    int layout_;
    double scale_;
};

}  // namespace

namespace {

// The polar diagram of the image set and the report: planes C0 (positive angles) and C180 red,
// C90 and C270 blue, each filled yellow at half opacity, on white, the angles framed round it.
// The radial limit is 2.2 x the planes' largest value when the table's peak lies beyond gamma 45
// or the gammas reach 180, else 1.5 x.
report_figure polar_diagram(const report::lid_table& t) {
    QColor fill(Qt::yellow);
    fill.setAlphaF(0.5f);
    std::vector<polar_series> series;
    double planes_max = 0;
    for (const auto& [c, pen] : {std::pair{0.0, QColor(Qt::red)}, std::pair{90.0, QColor(Qt::blue)}}) {
        auto joined = report::joined_planes(t, c, t.candela);
        if (!joined) continue;
        for (double v : joined->value) planes_max = std::max(planes_max, v);
        series.push_back({joined->angle, joined->value, pen, fill, 1.0});
    }
    double peak = -1, peak_gamma = 0;
    for (const auto& plane : t.candela)
        for (std::size_t g = 0; g < plane.size() && g < t.gamma_angles.size(); ++g)
            if (plane[g] > peak) {
                peak = plane[g];
                peak_gamma = t.gamma_angles[g];
            }
    const bool wide = peak_gamma > 45 || (!t.gamma_angles.empty() && t.gamma_angles.back() >= 180);
    const double limit = planes_max > 0 ? (wide ? 2.2 : 1.5) * planes_max : 1.0;
    return draw_square_with_angle_labels(
        [series, limit](QPainter& p, const QRectF& inner) {
            p.fillRect(inner, Qt::white);
            paint_polar(p, inner, 0.5, limit, series, Qt::white);
        },
        0.5, {}, false, 4.0, 7.0);
}

// A figure at `dpi` with its fonts at their point sizes (report_figure::render lets them grow
// with the picture's dpi, so labels overlap their plots).
QImage render_in_points(const report_figure& fig, double dpi) {
    figure_bands one(fig, dpi, 1);
    one.paint_band(0);
    return one.take().image;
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
    auto img = draw(w);
    if (!img) return img.err();
    QImage out = crop(w, *img);
    if (out.isNull()) return error{"the drawing is empty"};
    return out;
}

QImage report_images_qt::crop(report_image w, const drawing& d) {
    const QImage& img = d.image;
    if (img.isNull()) return img;
    switch (w) {
        case report_image::spot_jet:
        case report_image::spot_gray: return keep_rows(tight_box(img, d.background), 0, 0.95);
        case report_image::surface: return tight_box(img, d.background);
        case report_image::CCT_3D: return keep_rows(img, 0.15, 0.85);
        case report_image::LID_3D: return keep_rows(tight_box(img, d.background), 0.25, 0.75);
        default: return img;
    }
}

result<report_images_qt::drawing> report_images_qt::draw(report_image w) const {
    if (!available(w)) return error{"no data for this image"};
    const auto& g = *in_.gen;
    auto image = [](QImage img, QRgb background = 0xffffffff) -> result<drawing> {
        if (img.isNull()) return error{"the drawing is empty"};
        return drawing{std::move(img), background};
    };
    switch (w) {
        case report_image::spot_jet:
        case report_image::spot_gray: {
            const auto c = columns_of(g.plane);
            const auto fig = visualize_spot("", "E [lx]", c.x, c.y, c.E, 10, "black",
                                            w == report_image::spot_jet ? "jet" : "gray");
            return image(render_in_points(fig, 200), fig.background.rgba());
        }
        case report_image::surface: {
            const auto c = columns_of(g.plane);
            const auto fig = same_izolinie("", c.x, c.y, c.E, "black", 8);
            return image(render_in_points(fig, 200), fig.background.rgba());
        }
        case report_image::CCT_3D: {
            const auto c = columns_of(g.plane);
            const auto fig = plot_3d_surface("", "CCT [K]", c.x, c.y, c.cct, 10, "white");
            return image(render_in_points(fig, 200), fig.background.rgba());
        }
        case report_image::LID_3D: {
            const auto fig = plot_3d_lid(g.dense);
            return image(render_in_points(fig, 300), fig.background.rgba());
        }
        case report_image::polar_2: {
            auto d = begin_banded(w, 1);
            if (!d) return d.err();
            (*d)->paint_band(0);
            return (*d)->take();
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
            auto img = cartesian(g.completed, w == report_image::cartesian_plot_lx, d.field_angle, in_.cartesian_top);
            if (!img) return img.err();
            return image(std::move(*img));
        }
        default: return error{"not drawn here"};
    }
}

bool report_images_qt::banded(report_image w) {
    return w == report_image::polar_2 || w == report_image::cartesian_plot_field ||
           w == report_image::cartesian_plot_lx;
}

result<std::unique_ptr<report_images_qt::banded_drawing>> report_images_qt::begin_banded(report_image w,
                                                                                        int bands) const {
    if (!available(w)) return error{"no data for this image"};
    if (!banded(w)) return error{"not drawn in bands"};
    const auto& g = *in_.gen;
    if (w == report_image::polar_2) {
        std::unique_ptr<banded_drawing> out =
            std::make_unique<figure_bands>(polar_diagram(g.completed), in_.polar_dpi, bands);
        return out;
    }
    const auto d = report::updat_divegence_plot(g.completed, in_.max_distance);
    auto plot = cartesian_diagram(g.completed, w == report_image::cartesian_plot_lx, d.field_angle, in_.cartesian_top);
    if (!plot) return plot.err();
    std::unique_ptr<banded_drawing> out =
        std::make_unique<plot_bands>(std::move(*plot), cartesian_layout_px, cartesian_scale, bands);
    return out;
}

status report_images_qt::write(report_image w, const fs::path& file) {
    auto img = render(w);
    if (!img) return img.err();
    return save_png(*img, file);
}

}  // namespace station::gui
