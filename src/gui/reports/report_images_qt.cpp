#include "gui/reports/report_images_qt.h"

#include <QImage>
#include <QString>

#include <qcustomplot.h>

#include <vector>

#include "gui/plots/cri_bars.h"
#include "gui/plots/divergence_plot.h"
#include "gui/plots/lid_3d.h"
#include "gui/plots/plane_renderers.h"
#include "gui/plots/polar_frame.h"
#include "common/file_io.h"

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

namespace {

status save(const QImage& img, const fs::path& file) {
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
        case report_image::polar_2: return !in_.gen->completed.c_angles.empty();
        case report_image::CRI: return in_.cri.has_value() && in_.Ra > 0;
        default: return false;  // the TM-30, chromaticity and cartesian pictures are drawn by the windows
    }
}

status report_images_qt::write(report_image w, const fs::path& file) {
    if (!available(w)) return error{"no data for this image"};
    const auto& g = *in_.gen;
    switch (w) {
        case report_image::spot_jet:
        case report_image::spot_gray: {
            const auto c = columns_of(g.plane);
            const auto fig = visualize_spot("", "E [lx]", c.x, c.y, c.E, 10, "black",
                                            w == report_image::spot_jet ? "jet" : "gray");
            return save(keep_rows(tight_box(fig.render(200), fig.background.rgba()), 0, 0.95), file);
        }
        case report_image::surface: {
            const auto c = columns_of(g.plane);
            const auto fig = same_izolinie("", c.x, c.y, c.E, "black", 8);
            return save(tight_box(fig.render(200), fig.background.rgba()), file);
        }
        case report_image::CCT_3D: {
            const auto c = columns_of(g.plane);
            const auto fig = izoline_malowane("CCT [K]", c.x, c.y, c.cct, 10);
            return save(keep_rows(fig.render(200), 0.15, 0.85), file);
        }
        case report_image::LID_3D: {
            const auto fig = plot_3d_lid(g.dense);
            return save(keep_rows(tight_box(fig.render(300), fig.background.rgba()), 0.25, 0.75), file);
        }
        case report_image::polar_2: {
            const auto fig = update_polar_plot_fig_ax_canvas(g.completed, 0);
            return save(fig.render(300), file);
        }
        case report_image::divergence: {
            const auto d = report::updat_divegence_plot(g.completed, in_.max_distance);
            QCustomPlot plot;
            plot.resize(1000, 500);
            double limit = 0;
            for (double v : d.diameters) limit = std::max(limit, v / 2);
            draw_divergence(&plot, d, in_.max_distance, std::max(1.0, limit * 1.2));
            if (!plot.savePng(QString::fromStdString(file.string()), 1000, 500, 2.0))
                return error{"cannot write " + file.string()};
            return ok_status();
        }
        case report_image::CRI: return plot_cri_bars(*in_.cri, file);
        default: return error{"not drawn here"};
    }
}

}  // namespace station::gui
