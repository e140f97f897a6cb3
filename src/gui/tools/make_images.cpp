// Writes the shell's images into an installation image folder:
//   station-make-images <data/files/Calibration_data/Images>
#include <QGuiApplication>

#include <cstdio>

#include "gui/app/icons.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: station-make-images <image folder>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (auto st = station::gui::write_shell_images(argv[1]); !st) {
        std::fprintf(stderr, "%s\n", st.err().what().c_str());
        return 1;
    }
    return 0;
}
