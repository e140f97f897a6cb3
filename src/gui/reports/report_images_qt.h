// The report images drawn offscreen with the viewer's renderers: the plane pictures (isolines,
// spots, CCT surface), the photometric solid, the divergence view, the polar preview, the CRI
// bars and the stitched TM-30 graphic. Needs a running QApplication (the offscreen platform
// does); one thread at a time.
#pragma once

#include <QImage>

class QCustomPlot;

#include <array>
#include <memory>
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
    // The image at its dpi and crop, not yet encoded: crop(which, draw(which)).
    result<QImage> render(reports::report_image which) const;
    struct drawing {
        QImage image;
        QRgb background = 0xffffffff;
    };
    // The drawing alone (window thread); its crop and encoding can then run on a worker.
    result<drawing> draw(reports::report_image which) const;
    // The crop of a drawing of `which` (removing the blank margins, keeping its band). Any thread.
    static QImage crop(reports::report_image which, const drawing& drawn);

    // A large drawing painted in horizontal bands, one band per call, so that no single
    // window-thread step holds the window long. Window thread.
    class banded_drawing {
    public:
        virtual ~banded_drawing() = default;
        int bands() const { return bands_; }
        virtual void paint_band(int k) = 0;  // k in 0 ... bands() - 1, each once
        drawing take() { return std::move(d_); }

    protected:
        drawing d_;
        int bands_ = 1;
    };
    // Whether `which` is drawn in bands (polar_2, the two cartesian diagrams).
    static bool banded(reports::report_image which);
    // Its drawing, prepared (the figure laid out, the image allocated) but not yet painted.
    result<std::unique_ptr<banded_drawing>> begin_banded(reports::report_image which, int bands) const;

private:
    report_images_input in_;
};

// The cartesian diagram of planes C0-C180 (red) and C90-C270 (blue), laid out at 500 x 500 px (5 in
// at 100 dpi): in cd to 1.1 I_max of the table, or on the compressive axis to `top_cd`; in lx
// scaled to the distance of 500 lx on the axis. Window thread.
result<std::unique_ptr<QCustomPlot>> cartesian_diagram(const report::lid_table& t, bool lux, double field_angle,
                                                       std::optional<double> top_cd);

// Encodes `img` as PNG beside `file` and renames it into place. Any thread.
status save_png(const QImage& img, const std::filesystem::path& file);

// Crops to the bounding box of the pixels that differ from `background`; the image itself when
// every pixel is background.
QImage tight_box(const QImage& img, QRgb background);
// Keeps rows from `top` to `bottom` (fractions of the height).
QImage keep_rows(const QImage& img, double top, double bottom);

}  // namespace station::gui
