#include "gui/app/spectrum_strip.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string_view>

#include "colorimetry/colorimetry.h"
#include "common/file_io.h"

namespace station::gui {

namespace {

int to_byte(double c) {
    const long v = std::lround(c * 255.0);
    return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

std::array<double, 3> wavelength_rgb(double nm) {
    const colorimetry::rgb_values c = colorimetry::nm_to_RGB(nm);
    return {c.r, c.g, c.b};
}

QColor wavelength_colour(double nm) {
    const auto c = wavelength_rgb(nm);
    return QColor(to_byte(c[0]), to_byte(c[1]), to_byte(c[2]));
}

QImage make_spectrum_strip() {
    QImage img(strip_width, strip_height, QImage::Format_RGB32);
    auto* first = reinterpret_cast<QRgb*>(img.scanLine(0));
    for (int i = 0; i < strip_width; ++i) first[i] = wavelength_colour(380 + i).rgb();
    for (int y = 1; y < strip_height; ++y)
        std::memcpy(img.scanLine(y), first, static_cast<std::size_t>(strip_width) * sizeof(QRgb));
    return img;
}

status write_spectrum_strip(const std::filesystem::path& folder) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Light compression: the strip's rows are all alike, so it stays small and encodes fast.
    if (!make_spectrum_strip().save(&buf, "PNG", 80)) return error{"cannot encode the spectrum strip"};
    // The strip is made again at every start, so it needs no flush to disk: a temporary file
    // renamed over the old one is enough to never leave a half-written image.
    const std::filesystem::path target = folder / strip_file_name;
    const std::filesystem::path tmp = temporary_sibling(target);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.constData(), bytes.size());
        if (!out) return error{"cannot write " + tmp.string()};
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return error{"cannot replace " + target.string()};
    }
    return ok_status();
}

}  // namespace station::gui
