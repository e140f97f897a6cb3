#include "gui/reports/viewer_startup.h"

#include "gui/app/startup.h"

namespace station::gui {

app_paths viewer_paths(const std::filesystem::path& app_dir, const std::filesystem::path& local_root) {
    app_paths p = compute_paths(app_dir, local_root);
    p.LOCAL_DIR = local_root / VIEWER_APP_NAME;
    p.FILES_DIR = p.LOCAL_DIR / "files";
    p.LOG_DIR = p.LOCAL_DIR / "logs";
    p.APP_LOG = p.LOG_DIR / "app.log";
    p.UNHANDLED_LOG = p.LOG_DIR / "errors_unhandled.log";
    p.FAULT_LOG = p.LOG_DIR / "faulthandler.log";
    return p;
}

void provision_viewer(const app_paths& paths, const print_fn& print) {
    provision_files(paths, print);
    std::filesystem::create_directories(paths.LOG_DIR);
    std::filesystem::create_directories(paths.FILES_DIR / viewer_report_folder);
    // The viewer mails through its own credential store.
    ensure_mail_credential_store(paths);
}

viewer_options viewer_options_of(const app_paths& paths) {
    viewer_options o;
    o.report_folder = paths.FILES_DIR / viewer_report_folder;
    o.key_file = paths.FILES_DIR / installation_key_file;
    o.mail_store_dir = paths.FILES_DIR;
    return o;
}

}  // namespace station::gui
