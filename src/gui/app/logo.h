// The product logo, drawn by the program itself (no image file): a ring of the visible colours
// around a stylised light source, and the word mark. Also the source of the window icon.
#pragma once

#include <QImage>

namespace station::gui {

// The logo on a transparent background, `side` x `side` pixels.
QImage draw_logo(int side);

// A square icon (`side` pixels) for the window and the installation's "exe_ico.ico".
QImage draw_app_icon(int side);

}  // namespace station::gui
