#include "gui/app/display_scale.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <cstdlib>

namespace station::gui {

namespace {
double g_scale = 1.0;
}

void declare_dpi_awareness() {
#ifdef _WIN32
    // Qt's Windows platform plugin takes the awareness from its options: 1 is system-DPI aware.
    // An explicit choice of the user (QT_QPA_PLATFORM already set) is left alone.
    if (!std::getenv("QT_QPA_PLATFORM")) _putenv_s("QT_QPA_PLATFORM", "windows:dpiawareness=1");
#endif
}

double system_dpi() {
    if (auto* s = QGuiApplication::primaryScreen()) {
        const double dpi = s->logicalDotsPerInch() * s->devicePixelRatio();
        if (dpi > 0) return dpi;
    }
    return 96.0;
}

double SCALE() { return g_scale; }

void init_scale() {
    double s = 1.0;
    if (auto* screen = QGuiApplication::primaryScreen()) s = screen->logicalDotsPerInch() / 96.0;
    g_scale = (std::isfinite(s) && s >= 0.5 && s <= 4.0) ? s : 1.0;
}

void set_scale(double scale) { g_scale = scale > 0 ? scale : 1.0; }

int scaled(double v) { return static_cast<int>(std::lround(v * g_scale)); }

}  // namespace station::gui
