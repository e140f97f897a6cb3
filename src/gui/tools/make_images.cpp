// Writes the shell's images into an installation image folder, and the goniometer window's
// picture into its folder when given:
//   station-make-images <data/files/Calibration_data/Images> [<data/files/libs/gonio>]
#include <QGuiApplication>

#include <cstdio>

#include "gui/app/icons.h"
#include "gui/gonio/gonio_picture.h"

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
    if (argc == 3 && !station::gui::draw_gonio_picture().save(QString::fromLocal8Bit(argv[2]) + "/gonio_app.png")) {
        std::fprintf(stderr, "cannot write %s/gonio_app.png\n", argv[2]);
        return 1;
    }
    return 0;
}
