// The picture of the goniometer shown at the right of its window (334 x 400): the bench, the
// gamma arm and the C head, drawn with QPainter. The image tool writes it to
// files/libs/gonio/gonio_app.png; the window draws it itself when the file is missing.
#pragma once

#include <QImage>

namespace station::gui {

QImage draw_gonio_picture();

}  // namespace station::gui
