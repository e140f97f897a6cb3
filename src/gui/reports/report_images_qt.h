// The report images drawn offscreen with the viewer's renderers: the plane pictures (isolines,
// spots, CCT surface), the photometric solid, the divergence view, the polar preview, the CRI
// bars and the stitched TM-30 graphic. Needs a running QApplication (the offscreen platform
// does); one thread at a time.
#pragma once

#include <QImage>

#include <array>
#include <optional>

#include "photometry/report_calc.h"
#include "reports/report_images.h"

namespace station::gui {

struct report_images_input {
    const report::raport_generator* gen = nullptr;  // the viewer's calculation record
    double max_distance = 10;                       // of the divergence view, m
    std::optional<std::array<double, 14>> cri;      // R1 ... R14 of the spectrum
    double Ra = 0;
    // The maximum of the cd cartesian diagram's compressive axis; none: a linear axis to 1.1 I_max.
    std::optional<double> cartesian_top;
    double polar_dpi = 300;  // the image set draws its polar diagram at 1200
};

class report_images_qt : public reports::report_images {
public:
    explicit report_images_qt(report_images_input in) : in_(in) {}
    bool available(reports::report_image which) const override;
    status write(reports::report_image which, const std::filesystem::path& file) override;
    // The image at its dpi and crop, not yet encoded (the window thread draws, a worker encodes).
    result<QImage> render(reports::report_image which) const;

private:
    report_images_input in_;
};

// Encodes `img` as PNG beside `file` and renames it into place. Any thread.
status save_png(const QImage& img, const std::filesystem::path& file);

// Crops to the bounding box of the pixels that differ from `background`; the image itself when
// every pixel is background.
QImage tight_box(const QImage& img, QRgb background);
// Keeps rows from `top` to `bottom` (fractions of the height).
QImage keep_rows(const QImage& img, double top, double bottom);

}  // namespace station::gui
