// The background pictures of the CIE 1931 chromaticity diagram: the area inside the spectral locus
// (CIE 1931 2°, 360-830 nm, closed by the purple line) filled with the display colour of each
// chromaticity, on black (screen) or on white (report images). Computed at run time from the
// observer, once per look and size. Window thread only (the cache is not locked).
#pragma once

#include <QImage>
#include <QSize>

namespace station::gui {

// The picture spans exactly x 0 ... 0.73469 and y 0 ... 0.8338 of the diagram.
inline constexpr double chromaticity_picture_x_max = 0.73469;
inline constexpr double chromaticity_picture_y_max = 0.8338;

enum class diagram_look { dark, light };

// The display colour (sRGB, D65 white at full brightness) of the chromaticity (x, y) at the
// largest luminance the display can show for it; colours outside the display gamut are clipped.
QRgb chromaticity_display_colour(double x, double y);

// The picture, `size` pixels for the extent above (row 0 is y = 0.8338). Cached.
const QImage& chromaticity_picture(diagram_look look, QSize size = {735, 834});

}  // namespace station::gui
