#include "gui/reports/rapot_color_plots.h"

#include <QVBoxLayout>

#include <qcustomplot.h>

#include <cmath>

#include "colorimetry/constants.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/plot_style.h"
#include "reports/report_images.h"

namespace station::gui {
namespace fs = std::filesystem;

TM_30_18_SPD_Plot::TM_30_18_SPD_Plot(QWidget* master, QColor fg, QColor bg, int radius, double w, double h)
    : tm30_graphic(master, fg, bg, radius, w, h) {
    configure_plot(false);
}

void TM_30_18_SPD_Plot::configure_plot(bool draw) {
    fig_->clearGraphs();
    fig_->xAxis->setRange(380, 780);
    fig_->yAxis->setRange(0, 1.1);
    fig_->xAxis->setLabel(QStringLiteral("Wavelength [nm]"));
    fig_->yAxis->setLabel(QStringLiteral("Radiant power"));
    set_title(QStringLiteral("Spectral power distribution"));
    if (draw) fig_->replot();
}

void TM_30_18_SPD_Plot::update_plot(std::span<const double> wl, std::span<const double> test, std::span<const double> ref) {
    configure_plot(false);
    const std::size_t n = std::min({wl.size(), test.size(), ref.size()});
    double top = 0;
    for (std::size_t i = 0; i < n; ++i) top = std::max({top, test[i], ref[i]});
    if (!(top > 0)) top = 1;
    QVector<double> x, yt, yr;
    for (std::size_t i = 0; i < n; ++i) {
        x.push_back(wl[i]);
        yt.push_back(test[i] / top);
        yr.push_back(ref[i] / top);
    }
    auto* r = fig_->addGraph();
    r->setData(x, yr, true);
    r->setPen(QPen(QColor(text_colour_), 1.2, Qt::DashLine));
    auto* t = fig_->addGraph();
    t->setData(x, yt, true);
    t->setPen(QPen(QColor(0xE0, 0x30, 0x30), 1.5));
    fig_->replot();
}

TM_30_18_ColorSampleFidelityPlot::TM_30_18_ColorSampleFidelityPlot(QWidget* master, QColor fg, QColor bg, int radius,
                                                                   double w, double h)
    : tm30_graphic(master, fg, bg, radius, w, h) {
    configure_plot(false);
}

void TM_30_18_ColorSampleFidelityPlot::configure_plot(bool draw) {
    fig_->clearPlottables();
    fig_->xAxis->setRange(0, 100);
    fig_->yAxis->setRange(0, 100);
    fig_->xAxis->setLabel(QStringLiteral("Colour sample"));
    fig_->yAxis->setLabel(QStringLiteral("Rf,i"));
    set_title(QStringLiteral("Colour sample fidelity"));
    if (draw) fig_->replot();
}

void TM_30_18_ColorSampleFidelityPlot::update_plot(std::span<const double> fidelity, std::span<const int> bins) {
    configure_plot(false);
    const std::size_t n = std::min(fidelity.size(), bins.size());
    // One bar set per bin, so each carries its bin colour.
    for (int b = 1; b <= 16; ++b) {
        QVector<double> x, y;
        for (std::size_t i = 0; i < n; ++i)
            if (bins[i] == b && std::isfinite(fidelity[i])) {
                x.push_back(double(i + 1));
                y.push_back(fidelity[i]);
            }
        if (x.isEmpty()) continue;
        auto* bars = new QCPBars(fig_->xAxis, fig_->yAxis);
        bars->setWidth(0.8);
        const QColor c(QString::fromLatin1(colorimetry::TM_30_18_BIN_COLORS[std::size_t(b - 1)]));
        bars->setBrush(c);
        bars->setPen(QPen(c.darker(120)));
        bars->setData(x, y, true);
    }
    fig_->replot();
}

namespace {

// A graphic of `w` x `h` inches drawn at 200 dpi (its figure is laid out at 100 dpi).
result<QImage> draw_graphic(tm30_graphic& g, double w_in, double h_in) {
    const int w = int(std::lround(w_in * plot_style::figure_dpi));
    const int h = int(std::lround(h_in * plot_style::figure_dpi));
    g.fig()->resize(w, h);
    g.fig()->replot();
    QImage img = g.fig()->toPixmap(w, h, 200.0 / plot_style::figure_dpi).toImage();
    if (img.isNull()) return error{"the graphic could not be drawn"};
    return img;
}

status write_image(const result<QImage>& img, const fs::path& file) {
    if (!img) return img.err();
    if (!img->save(QString::fromStdString(file.string()), "PNG")) return error{"cannot write " + file.string()};
    return ok_status();
}

}  // namespace

const char* tm30_image_file(tm30_image which) {
    switch (which) {
        case tm30_image::TM: return "TM_image.png";
        case tm30_image::Rf: return "Rf_image.png";
        case tm30_image::HueShift: return "HueShift_image.png";
        case tm30_image::ChromaShift: return "ChromaShift_image.png";
        case tm30_image::ColorSample: return "ColorSample_image.png";
        case tm30_image::Spectrum: return "Spectrum_image.png";
    }
    return "";
}

result<QImage> render_tm30_image(const colorimetry::tm30_result& tm, tm30_image which) {
    const QColor white(Qt::white);
    switch (which) {
        case tm30_image::TM: {
            TM_30_18_HuePlot p(nullptr, white, white, 0, 3, 3);
            p.update_plot(tm.Rf, tm.Rg, tm.CCT, tm.Duv, tm.path_x_test, tm.path_y_test, tm.path_x_ref, tm.path_y_ref);
            return draw_graphic(p, 3, 3);
        }
        case tm30_image::Rf: {
            TM_30_18_LocalColorFidelityPlot p(nullptr, white, white, 0, 3, 1.5);
            p.update_plot(tm.Rf_hj);
            return draw_graphic(p, 3, 1.5);
        }
        case tm30_image::HueShift: {
            TM_30_18_LocalHueShiftPlot p(nullptr, white, white, 0, 3, 1.5);
            p.update_plot(tm.Rhs_hj);
            return draw_graphic(p, 3, 1.5);
        }
        case tm30_image::ChromaShift: {
            TM_30_18_LocalChromaShiftPlot p(nullptr, white, white, 0, 3, 1.5);
            p.update_plot(tm.Rcs_hj);
            return draw_graphic(p, 3, 1.5);
        }
        case tm30_image::ColorSample: {
            TM_30_18_ColorSampleFidelityPlot p(nullptr, white, white, 0, 6, 1.5);
            p.update_plot(tm.Rf_i, tm.bin);
            return draw_graphic(p, 6, 1.5);
        }
        case tm30_image::Spectrum: {
            TM_30_18_SPD_Plot p(nullptr, white, white, 0, 3, 1.5);
            const std::size_t n = std::size_t(std::clamp(tm.spd_count, 0, 401));
            p.update_plot(std::span(tm.wv_base).first(n), std::span(tm.test_spd).first(n),
                          std::span(tm.ref_spd).first(n));
            return draw_graphic(p, 3, 1.5);
        }
    }
    return error{"unknown graphic"};
}

result<QImage> render_chromaticity_image(double x, double y, diagram_look look, bool zoom) {
    chromaticity_diagram d(nullptr, look);
    d.set_source_circle(true);
    d.set_source(x, y);
    const QSize size = d.sizeHint();
    d.resize(size);
    // The report windows size the labels at twice their setting.
    d.set_label_size(2 * (zoom ? 6 : 3));
    if (zoom) d.zoom_in();
    d.customplot()->replot();
    QImage img = d.customplot()->toPixmap(size.width(), size.height(), 200.0 / plot_style::figure_dpi).toImage();
    if (img.isNull()) return error{"the diagram could not be drawn"};
    return img;
}

std::vector<std::string> write_tm30_images(const colorimetry::tm30_result& tm, const fs::path& folder) {
    std::vector<std::string> errors;
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (tm30_image w : all_tm30_images) fs::remove(folder / tm30_image_file(w), ec);
    fs::remove(folder / "spectrum.png", ec);
    for (tm30_image w : all_tm30_images)
        if (auto st = write_image(render_tm30_image(tm, w), folder / tm30_image_file(w)); !st)
            errors.push_back(std::string(tm30_image_file(w)) + ": " + st.err().what());
    if (errors.empty())
        if (auto st = reports::stitch_images_grid_files(folder); !st)
            errors.push_back(std::string("spectrum.png: ") + st.err().what());
    return errors;
}

std::vector<std::string> write_chromaticity_images(double x, double y, const fs::path& folder, diagram_look look) {
    std::vector<std::string> errors;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::remove(folder / "gammut.png", ec);
    fs::remove(folder / "gammut_zoom.png", ec);
    for (const auto& [name, zoom] : {std::pair{"gammut.png", false}, std::pair{"gammut_zoom.png", true}})
        if (auto st = write_image(render_chromaticity_image(x, y, look, zoom), folder / name); !st)
            errors.push_back(std::string(name) + ": " + st.err().what());
    return errors;
}

}  // namespace station::gui
