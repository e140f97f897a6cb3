// The main window's use of the report viewer: created once with the main window as parent,
// shown modal and centred over it.
#include <filesystem>

#include "common/log.h"
#include "gui/app/app.h"
#include "gui/reports/app_raprot.h"
#include "gui/reports/viewer_startup.h"

namespace station::gui {

void App::open_report_viewer(const QString& path) {
    const std::filesystem::path p(path.toStdString());
    if (!is_viewer_file(p)) return;
    if (!report_viewer) {
        const app_paths vp = viewer_paths(options_.paths.APP_DIR, options_.paths.LOCAL_DIR.parent_path());
        try {
            provision_viewer(vp, print_to_stdout);
        } catch (const std::exception& e) {
            // The viewer works without its copied data tree; only the report folder is missed.
            logging::get()->error("report viewer folder {}: {}", vp.LOCAL_DIR.string(), e.what());
        }
        viewer_options o = viewer_options_of(vp);
        o.key_file = options_.paths.FILES_DIR / installation_key_file;
        o.output_folder = p.parent_path();
        auto* v = new app_raprot(o, this);
        v->setWindowModality(Qt::ApplicationModal);
        report_viewer = v;
    }
    show_report_viewer();
    report_viewer->load_ies(path);
}

void App::show_report_viewer() {
    if (!report_viewer) return;
    set_window_on_screen(report_viewer);
    report_viewer->show();
    report_viewer->raise();
}

}  // namespace station::gui
