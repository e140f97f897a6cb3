// The two TM-30-18 graphics the colour report adds to the four of the main window: the test and
// reference spectra, and the fidelity of each of the 99 colour samples in its hue-bin colour.
// Also the writer of the six graphics and their stitched "spectrum.png". Window thread only.
#pragma once

#include <QImage>

#include <filesystem>
#include <span>
#include <vector>

#include "colorimetry/tm30.h"
#include "common/result.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/tm30_views.h"

namespace station::gui {

class TM_30_18_SPD_Plot : public tm30_graphic {
    Q_OBJECT
public:
    explicit TM_30_18_SPD_Plot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                               QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10,
                               double fig_width = 3, double fig_height = 1.5);
    // Wavelengths with the test and reference spectra (normalised as TM-30 does).
    void update_plot(std::span<const double> wavelengths, std::span<const double> test, std::span<const double> ref);
    void configure_plot(bool draw = true);
};

class TM_30_18_ColorSampleFidelityPlot : public tm30_graphic {
    Q_OBJECT
public:
    explicit TM_30_18_ColorSampleFidelityPlot(QWidget* master, QColor fg_color = QColor(0x26, 0x26, 0x26),
                                              QColor bg_color = QColor(0x26, 0x26, 0x26), int corner_radius = 10,
                                              double fig_width = 6, double fig_height = 1.5);
    // Rf,i of the 99 samples and the hue bin (1-16) of each.
    void update_plot(std::span<const double> fidelity, std::span<const int> bins);
    void configure_plot(bool draw = true);
};

// The six TM-30 graphics of the reports, each drawn on its own (one per event-loop turn).
enum class tm30_image { TM, Rf, HueShift, ChromaShift, ColorSample, Spectrum };
inline constexpr tm30_image all_tm30_images[] = {tm30_image::TM,          tm30_image::Rf,
                                                 tm30_image::HueShift,    tm30_image::ChromaShift,
                                                 tm30_image::ColorSample, tm30_image::Spectrum};
// "TM_image.png", "Rf_image.png", ...
const char* tm30_image_file(tm30_image which);
// One graphic at 200 dpi on white, not yet encoded.
result<QImage> render_tm30_image(const colorimetry::tm30_result& tm, tm30_image which);
// "gammut.png" (`zoom` false: label size 3) or "gammut_zoom.png" (label size 6, zoomed on the
// source) of (x, y) with its circle, at 200 dpi, not yet encoded.
result<QImage> render_chromaticity_image(double x, double y, diagram_look look, bool zoom);

// The six graphics at 200 dpi on white into `folder` ("TM_image.png", "Rf_image.png",
// "HueShift_image.png", "ColorSample_image.png", "ChromaShift_image.png", "Spectrum_image.png";
// 600 x 600 for the hue graphic, 1200 x 300 for the sample fidelity, 600 x 300 for the others),
// then "spectrum.png" stitched from them. Earlier files of these names are removed first, so a
// failure never leaves an older measurement's picture. Returns the errors.
std::vector<std::string> write_tm30_images(const colorimetry::tm30_result& tm, const std::filesystem::path& folder);

// "gammut.png" (label size 3) and "gammut_zoom.png" (label size 6, zoomed on the source) of the
// chromaticity (x, y) marked with its circle, at 200 dpi, into `folder`, in the light look unless
// told (the photometric report prints the dark look of the screen); older files of these names
// are removed first. Returns the errors.
std::vector<std::string> write_chromaticity_images(double x, double y, const std::filesystem::path& folder,
                                                   diagram_look look = diagram_look::light);

}  // namespace station::gui
