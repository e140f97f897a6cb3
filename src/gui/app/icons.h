// The shell's images, drawn by the program: the Wi-Fi and arrow button icons and the window
// icon. The installation tree carries them as files (written by station-make-images); the window
// falls back to drawing them when a file is missing.
#pragma once

#include <QImage>
#include <QString>

#include <filesystem>

#include "common/result.h"

namespace station::gui {

QImage draw_wifi_icon(int side);
QImage draw_left_arrow_icon(int side);

// Writes "wi-fi.png", "left-arrow.png", "spectral_bacground.png" and "exe_ico.ico" into `folder`.
status write_shell_images(const std::filesystem::path& folder);

}  // namespace station::gui
