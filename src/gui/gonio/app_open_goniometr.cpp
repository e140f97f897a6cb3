// The main window's way into the goniometer window: created once on the per-user files folder,
// afterwards only shown; closing it hides it and clears goniometer_window_open. The window is a
// child of the main window, so it and its driver's thread end with the main window.
#include "gui/app/app.h"
#include "gui/gonio/app_goniometr.h"

namespace station::gui {

void App::open_goniometr_window() {
    if (czy_pomiar_bryly) return;
    if (!window_goniometr) {
        app_goniometr_options o;
        o.driver.files_folder = options_.paths.FILES_DIR;
        auto* w = new App_goniometr(options_.paths.FILES_DIR, o, this);
        connect(w, &App_goniometr::window_hidden, this, [this] { goniometer_window_open = false; });
        window_goniometr = w;
    }
    window_goniometr->show();
    window_goniometr->raise();
    goniometer_window_open = true;
}

}  // namespace station::gui
