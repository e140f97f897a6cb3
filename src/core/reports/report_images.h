// The images of the photometric report and of the image set: their names, the interface that
// draws them (the window library implements it offscreen), the order the report writes them in,
// and the stitching of the six TM-30 graphics into "spectrum.png".
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "reports/picture.h"
#include "reports/report_record.h"

namespace station::reports {

enum class report_image {
    CCT_3D,
    spot_jet,
    spot_gray,
    TM_image,
    Rf_image,
    Spectrum_image,
    gammut,
    gammut_zoom,
    LID_3D,
    divergence,
    surface,
    HueShift_image,
    ColorSample_image,
    ChromaShift_image,
    spectrum,
    CRI,
    polar_2,
    cartesian_plot_field,
    cartesian_plot_lx,
};

// "CCT_3D.png", "spot_jet.png", ... "3D_LID.png", ...
const char* report_image_file(report_image which);

class report_images {
public:
    virtual ~report_images() = default;
    // Whether this run has the data for the image (colour rows, a spectrum, Ra > 0, ...).
    virtual bool available(report_image which) const = 0;
    // Draws the image at its dpi and crop and writes it at `file`. An error when it cannot.
    virtual status write(report_image which, const std::filesystem::path& file) = 0;
};

// The report's images in the order of the report: CCT_3D (when available), the spots, TM-30,
// chromaticity, 3D_LID, divergence, surface, then the polar and cartesian diagrams; into
// `folder`/"images". The record's image paths are cleared first and set only for the images
// written now, so a failed image never leaves an older file in the report. Returns the errors
// ("{file}: {message}") of the images that failed.
std::vector<std::string> write_report_images(report_images& images, const std::filesystem::path& folder,
                                             report_record& record);

// The six TM-30 graphics in the order spectrum, chroma shift, hue graphic, hue shift, sample
// fidelity, local fidelity, stitched on white with `spacing` px between them.
result<rgba_image> stitch_images_grid(const std::array<rgba_image, 6>& parts, int spacing = 10);

// Reads the six graphics from `folder` and writes "spectrum.png" there.
status stitch_images_grid_files(const std::filesystem::path& folder);

}  // namespace station::reports
