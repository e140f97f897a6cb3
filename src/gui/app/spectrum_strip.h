// The visible-spectrum strip "new_bg.png": 401 x 200 pixels, column i the display colour of
// 380 + i nm over its whole height. Written into the working directory at start-up.
#pragma once

#include <QColor>
#include <QImage>

#include <array>
#include <filesystem>

#include "common/result.h"

namespace station::gui {

inline constexpr int strip_width = 401;
inline constexpr int strip_height = 200;
inline constexpr const char* strip_file_name = "new_bg.png";

// The display colour of a wavelength: the colorimetry's nm_to_RGB (components 0 ... 1), and as
// a colour with the components scaled to 0 ... 255.
std::array<double, 3> wavelength_rgb(double nm);
QColor wavelength_colour(double nm);

QImage make_spectrum_strip();
// Writes the strip as `folder`/"new_bg.png", replacing an older one.
status write_spectrum_strip(const std::filesystem::path& folder);

}  // namespace station::gui
