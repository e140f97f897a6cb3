// Writes the shell's images into an installation image folder, and the goniometer window's
// picture into its folder when given:
//   station-make-images <data/files/Calibration_data/Images> [<data/files/libs/gonio>]
#include <QGuiApplication>

#include <cstdio>
#include <utility>

#include "gui/app/icons.h"
#include "gui/gonio/gonio_picture.h"
#include "gui/plots/touch_nav.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: station-make-images <image folder> [<goniometer folder>]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (auto st = station::gui::write_shell_images(argv[1]); !st) {
        std::fprintf(stderr, "%s\n", st.err().what().c_str());
        return 1;
    }
    // The overlay buttons of the touch navigation.
    for (const auto& [img, name] : {std::pair{station::gui::draw_zoom_minus_icon(30), "zoom_minus.png"},
                                    std::pair{station::gui::draw_zoom_plus_icon(30), "zoom_plus.png"},
                                    std::pair{station::gui::draw_zoom_all_icon(30), "zoom_all.png"}}) {
        if (!img.save(QString::fromLocal8Bit(argv[1]) + "/" + name)) {
            std::fprintf(stderr, "cannot write %s/%s\n", argv[1], name);
            return 1;
        }
    }
    if (argc == 3 && !station::gui::draw_gonio_picture().save(QString::fromLocal8Bit(argv[2]) + "/gonio_app.png")) {
        std::fprintf(stderr, "cannot write %s/gonio_app.png\n", argv[2]);
        return 1;
    }
    return 0;
}
