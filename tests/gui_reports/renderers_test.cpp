// The report viewer's renderers drawn offscreen: figure sizes at any dpi, the plane pictures of a
// street light and of a dim plane, and the framed polar picture's labels. With
// STATION_GUI_SNAPSHOTS naming a folder the figures are written there to be looked at.
#include <QApplication>
#include <QDir>
#include <QImageReader>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "photometry/ies.h"
#include "photometry/polar_curve.h"
#include "photometry/report_calc.h"
#include "gui/plots/divergence_plot.h"
#include "gui/plots/lid_3d.h"
#include "gui/plots/plane_3d.h"
#include "gui/plots/plane_renderers.h"
#include "gui/plots/polar_frame.h"
#include "gui/plots/xyz_curves.h"
#include "gui/plots/report_figure.h"
#include "support/temp_dir.h"

namespace {

using namespace station;
using namespace station::gui;

void snapshot(const report_figure& f, const QString& name, double dpi = 100) {
    const QString dir = qEnvironmentVariable("STATION_GUI_SNAPSHOTS");
    if (!dir.isEmpty()) f.save_png(QDir(dir).filePath(name + ".png"), dpi);
}

struct plane_values {
    std::vector<double> x, y, E;
};

plane_values street_plane(double scale = 1) {
    auto f = ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    if (!f) throw std::runtime_error(f.err().what());
    auto r = report::load_raport(*f, 12, 8, 6);
    if (!r) throw std::runtime_error(r.err().what());
    plane_values v;
    for (const auto& p : r->plane.points) {
        v.x.push_back(p.x);
        v.y.push_back(p.y);
        v.E.push_back(p.E * scale);
    }
    return v;
}

// Distinct colours of an image, counted on a coarse sample.
int colours_in(const QImage& img) {
    std::vector<QRgb> seen;
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7) {
            const QRgb c = img.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            if (seen.size() > 200) return 200;
        }
    return static_cast<int>(seen.size());
}

TEST(report_figure, size_follows_the_dpi) {
    report_figure f;
    f.width_in = 5;
    f.height_in = 5;
    f.paint = [](QPainter& p) { p.drawLine(QPointF(0, 0), QPointF(360, 360)); };
    EXPECT_EQ(f.render(300).size(), QSize(1500, 1500));
    EXPECT_EQ(f.render(100).size(), QSize(500, 500));
    test::temp_dir dir;
    const QString path = QString::fromStdString((dir / "f.png").string());
    ASSERT_TRUE(f.save_png(path, 300));
    QImageReader reader(path);
    EXPECT_EQ(reader.size(), QSize(1500, 1500));
    // The diagonal drawn in points lands on the same pixels relative to the size.
    const QImage img = f.render(300);
    EXPECT_NE(img.pixelColor(750, 750), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(1400, 100), QColor(Qt::white));
}

TEST(plane_renderers, fifteen_isolines_and_their_label_format) {
    const plane_values v = street_plane();
    const plane_plot_data d = prepare_plane(v.x, v.y, v.E, report::grid_method::linear);
    ASSERT_EQ(d.levels.size(), 15u);
    ASSERT_EQ(d.level_labels.size(), 15u);
    EXPECT_GT(d.z_max, 10);
    for (const QString& s : d.level_labels) EXPECT_EQ(s.section('.', 1).size(), 1) << s.toStdString();
    int lines = 0;
    for (const auto& l : d.lines) lines += static_cast<int>(l.lines.size());
    EXPECT_GE(lines, 15);

    // A dim plane never passes 10 lx: three decimals on the lines and the colour bar.
    const plane_values dim = street_plane(0.05);
    const plane_plot_data dd = prepare_plane(dim.x, dim.y, dim.E, report::grid_method::linear);
    ASSERT_LT(dd.z_max, 10);
    for (const QString& s : dd.level_labels) EXPECT_EQ(s.section('.', 1).size(), 3) << s.toStdString();
    ASSERT_FALSE(dd.colour_bar_labels.empty());
    for (const QString& s : dd.colour_bar_labels) EXPECT_EQ(s.section('.', 1).size(), 3) << s.toStdString();
}

TEST(plane_renderers, pictures_draw_offscreen) {
    const plane_values v = street_plane();
    const report_figure iso = same_izolinie("Illuminance [lx]", v.x, v.y, v.E, "black", 10);
    const report_figure dark = same_izolinie("Illuminance [lx]", v.x, v.y, v.E, "white", 10);
    const report_figure filled = izoline_malowane("Illuminance [lx]", v.x, v.y, v.E, 10);
    const report_figure spot = visualize_spot("Spot", "E [lx]", v.x, v.y, v.E, 10, "black", "jet");
    const report_figure grey = visualize_spot("Spot", "E [lx]", v.x, v.y, v.E, 10, "black", "gray");
    EXPECT_EQ(spot.render(100).size(), QSize(600, 500));
    const QImage iso_img = iso.render(100), dark_img = dark.render(100);
    EXPECT_EQ(iso_img.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(dark_img.pixelColor(2, 2), QColor(0x20, 0x20, 0x20));
    EXPECT_GT(colours_in(iso_img), 10);
    EXPECT_GT(colours_in(filled.render(100)), 15);  // the bands in their jet colours
    // The grey map has no coloured pixel inside its plot.
    const QImage g = grey.render(100);
    const QColor centre = g.pixelColor(g.width() * 2 / 5, g.height() / 2);
    EXPECT_EQ(centre.red(), centre.green());
    EXPECT_EQ(centre.green(), centre.blue());
    snapshot(iso, "plane_isolines");
    snapshot(dark, "plane_isolines_dark");
    snapshot(filled, "plane_filled");
    snapshot(spot, "plane_spot_jet");
    snapshot(grey, "plane_spot_gray");
}

TEST(polar_frame, eighteen_labelled_angles_outside_the_square) {
    const double a = 288, m = 0.15 * a;
    for (const double y_c : {0.75, 0.5}) {
        const auto labels = polar_frame_labels(a, y_c);
        ASSERT_EQ(labels.size(), 18u);
        for (int bare : {135, 150, 165, 195, 210, 225})
            for (const auto& l : labels) EXPECT_NE(l.angle, bare);
        for (const auto& l : labels) {
            const bool outside = l.anchor.x() < m || l.anchor.x() > m + a || l.anchor.y() < m || l.anchor.y() > m + a;
            EXPECT_TRUE(outside) << l.angle;
        }
        // 0 points down, 90 to the right, 180 up, 270 to the left.
        const auto at = [&](int angle) {
            for (const auto& l : labels)
                if (l.angle == angle) return l.anchor;
            return QPointF();
        };
        EXPECT_NEAR(at(0).x(), m + a / 2, 1e-9);
        EXPECT_GT(at(0).y(), m + a);
        EXPECT_GT(at(90).x(), m + a);
        EXPECT_LT(at(180).y(), m);
        EXPECT_LT(at(270).x(), m);
        EXPECT_EQ(labels.front().text, QString::fromUtf8("0°"));
    }
    QImage polar(400, 400, QImage::Format_ARGB32);
    polar.fill(Qt::yellow);
    const report_figure f = draw_square_with_angle_labels(polar, 0.75, {"C0"});
    const QImage img = f.render(100);
    EXPECT_EQ(img.pixelColor(static_cast<int>(img.height() / 2), img.height() / 2), QColor(Qt::yellow));
    snapshot(f, "polar_frame");
}

TEST(polar_frame, polar_view_of_the_street_light) {
    auto f = ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    ASSERT_TRUE(f);
    auto r = report::load_raport(*f);
    ASSERT_TRUE(r);
    auto joined = report::joined_planes(r->completed, 90, r->completed.candela);
    ASSERT_TRUE(joined);
    const report::joined_curve s = report::smooth_polar(*joined);
    const double top = *std::max_element(s.value.begin(), s.value.end());
    const std::vector<polar_series> series{{s.angle, s.value, Qt::red, Qt::transparent, 1.0}};
    const report_figure fig = draw_square_with_angle_labels(
        [&](QPainter& p, const QRectF& inner) { paint_polar(p, inner, 0.75, 1.5 * top, series); }, 0.75, {"C90"});
    const QImage img = fig.render(100);
    // Red curve pixels exist, and all of them lie below the pole row (the light goes down).
    const double a = 4 * 72 * 100.0 / 72, m = 0.15 * a;
    const double pole_y = m + a - 0.75 * a;
    int red = 0, above = 0;
    for (int y = static_cast<int>(m); y < static_cast<int>(m + a); ++y)
        for (int x = static_cast<int>(m); x < static_cast<int>(m + a); ++x) {  // the legend's line is outside
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                ++red;
                if (y < pole_y - 3) ++above;
            }
        }
    EXPECT_GT(red, 200);
    EXPECT_EQ(above, 0);
    snapshot(fig, "polar_view_c90");
}

TEST(xyz_curves, three_colours_and_nothing_without_colour_rows) {
    report::lid_table t;
    t.gamma_angles = {0, 30, 60, 90};
    t.c_angles = {0, 90, 180, 270, 360};
    for (double c : t.c_angles) {
        t.candela.push_back({100 + c, 80, 40, 0});
        t.x.push_back({30 + c, 20, 10, 0});
        t.y.push_back({32 + c, 22, 11, 0});
        t.z.push_back({38 + c, 28, 14, 0});
    }
    QCustomPlot plot;
    ASSERT_TRUE(draw_xyz_cartesian(&plot, t, 0));
    ASSERT_EQ(plot.graphCount(), 3);
    EXPECT_EQ(plot.graph(0)->pen().color(), QColor(Qt::red));
    EXPECT_EQ(plot.graph(1)->pen().color(), QColor(Qt::green));
    EXPECT_EQ(plot.graph(2)->pen().color(), QColor(Qt::blue));
    EXPECT_EQ(plot.graph(0)->dataCount(), 7);  // -90 ... 90, gamma 0 once
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 108);
    EXPECT_DOUBLE_EQ(plot.graph(2)->data()->at(3)->value, 38);       // plane 0 on axis
    EXPECT_DOUBLE_EQ(plot.graph(2)->data()->at(0)->value, 0);        // plane 180 at 90
    // A table without colour rows leaves the plot as it was.
    report::lid_table plain = t;
    plain.x.clear();
    plain.y.clear();
    plain.z.clear();
    EXPECT_FALSE(draw_xyz_cartesian(&plot, plain, 0));
    EXPECT_EQ(plot.graphCount(), 3);
    EXPECT_FALSE(draw_xyz_cartesian(&plot, t, 45));  // no such plane
    EXPECT_EQ(plot.graph(0)->dataCount(), 7);
}

TEST(lid_3d, street_light_solid_fills_the_figure) {
    auto f = ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    ASSERT_TRUE(f);
    auto r = report::load_raport(*f);
    ASSERT_TRUE(r);
    EXPECT_LT(solid_point(0, 0, 100).z(), -99.9f);  // gamma 0 points down
    EXPECT_NEAR(solid_point(90, 90, 100).y(), 100.0f, 1e-4);
    const report_figure fig = plot_3d_lid(r->dense);
    const QImage img = fig.render(100);
    ASSERT_EQ(img.size(), QSize(600, 600));
    // The solid fills the figure: lines reach near every edge.
    int lines = 0, top = 600, bottom = 0, left = 600, right = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white)) {
                ++lines;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GT(lines, 2000);
    EXPECT_GT(std::max(bottom - top, right - left), 500);
    snapshot(fig, "lid_3d");
}

TEST(polar_frame, preview_of_a_plane_with_its_maximum) {
    auto f = ies::read_file(std::filesystem::path(STATION_TEST_DATA) / "photometry" / "luxcore_ASA_15M_R2.ies");
    ASSERT_TRUE(f);
    auto r = report::load_raport(*f);
    ASSERT_TRUE(r);
    const report_figure fig = update_polar_plot_fig_ax_canvas(r->completed, 65);
    ASSERT_TRUE(fig.paint);
    const QImage img = fig.render(100);
    int yellowish = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 100 && c.green() > 100 && c.blue() < 60) ++yellowish;
        }
    EXPECT_GT(yellowish, 1000);  // the filled curve on the dark area
    EXPECT_FALSE(update_polar_plot_fig_ax_canvas(r->completed, 1).paint);  // no plane C1
    snapshot(fig, "preview_c65");
}

TEST(divergence_plot, band_texts_and_axes) {
    report::divergence_data d;
    d.field_angle = 62.0;
    for (int k = 0; k <= 10; ++k) {
        d.distances.push_back(k);
        d.diameters.push_back(std::round(100 * 2 * k * std::tan(31 * 3.14159265358979 / 180)) / 100);
        d.labels.push_back(k ? std::to_string(1000 / (k * k)) + ".0 lx" : "0.0 lx");
    }
    QCustomPlot plot;
    plot.resize(1000, 500);
    draw_divergence(&plot, d, 10, 5);
    EXPECT_EQ(plot.xAxis->label(), "Distance (m)");
    EXPECT_EQ(plot.yAxis->label(), "Spot diameter (m)");
    EXPECT_DOUBLE_EQ(plot.yAxis->range().lower, -5);
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 10);
    QStringList texts;
    QCPItemText* diameter_10 = nullptr;
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto* t = qobject_cast<QCPItemText*>(plot.item(i))) {
            texts << t->text();
            if (t->text() == "12.02 m") diameter_10 = t;
        }
    EXPECT_TRUE(texts.contains(QString::fromUtf8("Field Angle: 62.0 °")));
    EXPECT_TRUE(texts.contains("1.20 m"));
    EXPECT_TRUE(texts.contains("10.0 lx"));   // at 10 m
    EXPECT_FALSE(texts.contains("0.0 lx"));  // the first distance carries none
    ASSERT_NE(diameter_10, nullptr);
    EXPECT_DOUBLE_EQ(diameter_10->position->coords().y(), 5.0);  // beyond the limit: written at it
    EXPECT_EQ(plot.graphCount(), 2);
    const QString dir = qEnvironmentVariable("STATION_GUI_SNAPSHOTS");
    if (!dir.isEmpty()) plot.savePng(QDir(dir).filePath("divergence.png"), 1000, 500);
}

}  // namespace

namespace {

// Pixels within a small distance of `c`.
int pixels_near(const QImage& img, const QColor& c, int tolerance = 24) {
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < tolerance) ++n;
        }
    return n;
}

TEST(plane_3d, surface_and_lifted_isolines_span_the_colour_map) {
    // A bowl over a 4 x 3 m plane: its lowest values are dark violet, its highest yellow.
    std::vector<double> x, y, z;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 30; ++j) {
            x.push_back(0.05 + 0.1 * i);
            y.push_back(0.05 + 0.1 * j);
            z.push_back((x.back() - 2) * (x.back() - 2) + (y.back() - 1.5) * (y.back() - 1.5));
        }
    // What the surface shows of the map: 60 % of the colour over the white figure.
    auto on_white = [](QColor c) {
        const double a = surface_3d_opacity;
        return QColor(int(c.red() * a + 255 * (1 - a)), int(c.green() * a + 255 * (1 - a)),
                      int(c.blue() * a + 255 * (1 - a)));
    };
    struct kind_case {
        const char* name;
        report_figure fig;
        int width;     // px at 100 dpi
        QRect plot;    // the drawing, left of the colour bar
        std::function<QColor(double)> seen;
        double low, high;  // the colour-map shares of the lowest and highest things drawn
    };
    // The isolines lie at min + k (max - min) / 16, k = 1 ... 15.
    const kind_case cases[] = {
        {"surface", plot_3d_surface("\nIlluminance spot Distribution E [lx]", "E [lx]", x, y, z), 600,
         QRect(0, 0, 480, 620), [&](double t) { return on_white(jet(t)); }, 0.02, 0.98},
        {"contour", plot_3d_contour("\nIlluminance spot Distribution E [lx]", "E [lx]", x, y, z), 800,
         QRect(0, 0, 640, 600), [](double t) { return viridis(t); }, 1 / 16.0, 15 / 16.0}};
    for (const auto& c : cases) {
        const QImage img = c.fig.render(100);
        snapshot(c.fig, QString("plane_3d_") + c.name);
        EXPECT_EQ(img.width(), c.width) << c.name;
        // Both ends of the map appear outside the colour bar too: the bar alone is 1/50 of the area.
        EXPECT_GT(pixels_near(img.copy(c.plot), c.seen(c.low), 40), 0) << c.name;
        EXPECT_GT(pixels_near(img.copy(c.plot), c.seen(c.high), 40), 0) << c.name;
    }
    // The surface figure is 6.0 x 6.2 in; on "black" it is dark, with the title.
    EXPECT_EQ(cases[0].fig.render(100).height(), 620);
    const QImage dark = plot_3d_surface("Title", "E [lx]", x, y, z, 10, "black").render(100);
    EXPECT_EQ(dark.pixelColor(5, 5), QColor(0x26, 0x26, 0x26));
    EXPECT_GT(pixels_near(dark.copy(0, 0, 600, 60), Qt::white, 30), 0);
    EXPECT_EQ(pixels_near(cases[0].fig.render(100).copy(0, 0, 600, 40), Qt::black, 60), 0);
    // The surface covers far more of the picture than the lines.
    EXPECT_GT(colours_in(cases[0].fig.render(100)), 20);

    // Points inside a triangle only: the quads outside the hull stay out, and a flat plane is one colour.
    std::vector<double> tx, ty, tz, flat;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j <= i; ++j) {
            tx.push_back(0.1 * i);
            ty.push_back(0.1 * j);
            tz.push_back(tx.back() + ty.back());
            flat.push_back(5);
        }
    const QImage tri = plot_3d_surface("t", "E [lx]", tx, ty, tz).render(100);
    const QImage full = cases[0].fig.render(100);
    EXPECT_LT(pixels_near(tri, Qt::white, 3), pixels_near(full, Qt::white, 3) * 2);
    EXPECT_GT(pixels_near(tri, Qt::white, 3), pixels_near(full, Qt::white, 3));
    const QImage one = plot_3d_surface("flat", "E [lx]", tx, ty, flat).render(100);
    EXPECT_GT(pixels_near(one.copy(0, 0, 480, 620), on_white(jet(0.5))), 100);
}

}  // namespace
