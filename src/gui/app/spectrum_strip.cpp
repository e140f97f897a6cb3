#include "gui/app/spectrum_strip.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

#include <cmath>
#include <string_view>

#include "common/file_io.h"

namespace station::gui {

namespace {

// The colorimetry's wavelength-to-display-colour rule (intensity factor, piecewise components,
// exponent 0.99), kept here until the colorimetry library publishes nm_to_RGB.
std::array<double, 3> nm_to_rgb_local(double w) {
    double f = 1.0;
    if (w >= 700 && w <= 780)
        f = 0.3 + 0.7 * (780 - w) / 80;
    else if (w >= 420 && w < 700)
        f = 1.0;
    else if (w >= 380 && w < 420)
        f = 0.3 + 0.7 * (w - 380) / 40;
    double r = 0, g = 0, b = 0;
    if (w >= 380 && w < 440) {
        r = -(w - 440) / 60;
        b = 1;
    } else if (w >= 440 && w < 490) {
        g = (w - 440) / 50;
        b = 1;
    } else if (w >= 490 && w < 510) {
        g = 1;
        b = -(w - 510) / 20;
    } else if (w >= 510 && w < 580) {
        r = (w - 510) / 70;
        g = 1;
    } else if (w >= 580 && w < 645) {
        r = 1;
        g = -(w - 645) / 65;
    } else if (w >= 645 && w <= 780) {
        r = 1 - (w - 645) / 135;
    }
    const auto adjust = [f](double c) { return c * f > 0 ? std::pow(c * f, 0.99) : 0.0; };
    return {adjust(r), adjust(g), adjust(b)};
}

int to_byte(double c) {
    const long v = std::lround(c * 255.0);
    return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

std::array<double, 3> wavelength_rgb(double nm) { return nm_to_rgb_local(nm); }

QColor wavelength_colour(double nm) {
    const auto c = wavelength_rgb(nm);
    return QColor(to_byte(c[0]), to_byte(c[1]), to_byte(c[2]));
}

QImage make_spectrum_strip() {
    QImage img(strip_width, strip_height, QImage::Format_RGB32);
    for (int i = 0; i < strip_width; ++i) {
        const QRgb px = wavelength_colour(380 + i).rgb();
        for (int y = 0; y < strip_height; ++y) img.setPixel(i, y, px);
    }
    return img;
}

status write_spectrum_strip(const std::filesystem::path& folder) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!make_spectrum_strip().save(&buf, "PNG")) return error{"cannot encode the spectrum strip"};
    return write_file_atomic(folder / strip_file_name, std::string_view(bytes.constData(), bytes.size()));
}

}  // namespace station::gui
