// The start-up steps that run before the main window exists, in their order: the theme, the
// display scale, the folder constants and the provisioning of the per-user folder, the log folder
// and the error hooks, the mail-credential store and the visible-spectrum strip. main() runs them
// and then creates the App behind its splash. Main thread only, once per process.
#pragma once

#include <filesystem>

#include "common/paths.h"

class QApplication;

namespace station::gui {

struct startup_options {
    std::filesystem::path app_dir;     // installation folder (the working directory)
    std::filesystem::path local_root;  // the folder holding APP_NAME (user_local_data_root())
    bool log_to_stderr = true;
    print_fn print = print_to_stdout;  // provisioning messages
};

// Steps 1-2: dark Fusion theme and stylesheet, SCALE. (DPI awareness is declared by main before
// the QApplication exists: declare_dpi_awareness.)
void prepare_appearance(QApplication& app);

// Steps 3-9: folder constants and provisioning, LOG_DIR and setup_error_handlers, the mail
// store, the strip "new_bg.png" in the working directory. Returns the folder constants. A copy
// error of the provisioning propagates (the start fails).
app_paths prepare_station(const startup_options& options);

// The mail store is created when missing (separate so that tests can run it alone).
void ensure_mail_credential_store(const app_paths& paths);

// Whether the process has a standard error stream (a windowed build on Windows has none; the log
// then writes to its file alone, so that no write to the stream can fail).
bool standard_error_available();

// Routes Qt's own warnings into the application log (logger "qt"), each distinct message once per
// place of origin; debug messages are dropped (the log's minimum level is INFO).
void route_qt_messages_to_log();

}  // namespace station::gui
