#include "gui/app/startup.h"

#include <QApplication>

#include <system_error>

#include "common/error_hooks.h"
#include "common/log.h"
#include "files/credentials.h"
#include "gui/app/display_scale.h"
#include "gui/app/spectrum_strip.h"
#include "gui/app/theme.h"

namespace station::gui {

namespace fs = std::filesystem;

void prepare_appearance(QApplication& app) {
    init_scale();
    apply_dark_theme(app, SCALE());
}

void ensure_mail_credential_store(const app_paths& paths) {
    // The account comes from the installation's copy of the mail settings.
    fs::path settings = paths.SOURCE_FILES / files::mail_settings_relative_path;
    std::error_code ec;
    if (!fs::exists(settings, ec)) settings = paths.FILES_DIR / files::mail_settings_relative_path;
    if (auto st = files::ensure_mail_store(paths.FILES_DIR, settings); !st)
        logging::get()->error("mail settings store not created: {}", st.err().what());
}

app_paths prepare_station(const startup_options& options) {
    // 3. Folder constants and the per-user copy of the installation tree.
    app_paths paths = compute_paths(options.app_dir, options.local_root);
    provision_files(paths, options.print);

    // 4-6. Logs and error hooks (the fault dump and its start lines included).
    fs::create_directories(paths.LOG_DIR);
    setup_error_handlers(paths.LOG_DIR, options.log_to_stderr);

    // 7. The mail-credential store.
    ensure_mail_credential_store(paths);

    // 8. The serial-number length of a genuine spectrometer is SERIAL_NUMBER_LENGTH (30), used
    // by the port matching of the link library.
    static_assert(SERIAL_NUMBER_LENGTH == 30);

    // 9. The visible-spectrum strip in the working directory.
    if (auto st = write_spectrum_strip(fs::current_path()); !st)
        logging::get()->error("cannot write {}: {}", strip_file_name, st.err().what());
    return paths;
}

}  // namespace station::gui
