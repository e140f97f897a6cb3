#include "gui/app/startup.h"

#include <QApplication>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "common/error_hooks.h"
#include "common/log.h"
#include "files/credentials.h"
#include "gui/app/display_scale.h"
#include "gui/app/spectrum_strip.h"
#include "gui/app/theme.h"

namespace station::gui {

namespace fs = std::filesystem;

bool standard_error_available() {
#ifdef _WIN32
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
#else
    return ::fcntl(STDERR_FILENO, F_GETFD) != -1;
#endif
}

namespace {

std::mutex g_seen_mutex;
std::set<std::string> g_seen;

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg) return;
    const std::string text = message.toStdString();
    const std::string origin = std::string(context.file ? context.file : "?") + ":" + std::to_string(context.line) +
                               " " + text;
    {
        std::lock_guard lock(g_seen_mutex);
        if (type != QtFatalMsg && !g_seen.insert(origin).second) return;
    }
    auto log = logging::get("qt");
    switch (type) {
        case QtInfoMsg: log->info("{}", text); break;
        case QtWarningMsg: log->warn("{}", text); break;
        case QtCriticalMsg: log->error("{}", text); break;
        case QtFatalMsg:
            log->critical("{}", text);
            logging::flush();
            std::abort();
        default: break;
    }
}

}  // namespace

void route_qt_messages_to_log() { qInstallMessageHandler(qt_message); }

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
    setup_error_handlers(paths.LOG_DIR, options.log_to_stderr && standard_error_available());
    route_qt_messages_to_log();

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
