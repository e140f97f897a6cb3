/*
 * Paints white button glyphs on transparent squares and stores the shell's images in a folder.
 * Glyph geometry is given as fractions of the side, so a drawing scales with it. For storage, each
 * image is encoded in memory and then passed to write_file_atomic; the first failure is returned
 * at once, and files already written stay.
 */
#include "gui/app/icons.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <string_view>

#include "common/file_io.h"
#include "gui/app/logo.h"
#include "gui/app/spectrum_strip.h"

namespace station::gui {

namespace fs = std::filesystem;

namespace {

QImage blank(int side) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

status save(const QImage& img, const fs::path& file, const char* format) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Encoding finishes before the target is touched, so an image that cannot be encoded leaves
    // the existing file as it was.
    if (!img.save(&buf, format)) return error{"cannot encode " + file.filename().string()};
    return write_file_atomic(file, std::string_view(bytes.constData(), bytes.size()));
}

}  // namespace

QImage draw_wifi_icon(int side) {
    QImage img = blank(side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    const QPointF base(s / 2, s * 0.82);
    QPen pen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    for (int i = 1; i <= 3; ++i) {
        const double r = s * 0.22 * i;
        // Qt counts arc angles in sixteenths of a degree: from 45 degrees, spanning 90, each arc
        // opens upwards. At side 64 the radii are 14.08, 28.16 and 42.24.
        p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(base, s * 0.07, s * 0.07);
    return img;
}

QImage draw_left_arrow_icon(int side) {
    QImage img = blank(side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side;
    QPen pen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawLine(QPointF(s * 0.8, s / 2), QPointF(s * 0.22, s / 2));
    QPainterPath head;
    // The tip lies slightly beyond the shaft's end (0.2 against 0.22), so the shaft's round cap
    // stays inside the head's joint.
    head.moveTo(s * 0.45, s * 0.25);
    head.lineTo(s * 0.2, s / 2);
    head.lineTo(s * 0.45, s * 0.75);
    p.drawPath(head);
    return img;
}

status write_shell_images(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return error{"cannot create " + folder.string() + ": " + ec.message()};
    for (const auto& [img, name, format] :
         {std::tuple{draw_wifi_icon(64), "wi-fi.png", "PNG"}, std::tuple{draw_left_arrow_icon(64), "left-arrow.png", "PNG"},
          std::tuple{make_spectrum_strip(), "spectral_bacground.png", "PNG"},
          std::tuple{draw_app_icon(128), "exe_ico.ico", "ICO"}}) {
        if (auto st = save(img, folder / name, format); !st) return st;
    }
    return ok_status();
}

}  // namespace station::gui
