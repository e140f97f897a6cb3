// The main window's use of the colour report: the current measurement is saved as
// "measurement.sepctr" in the per-user files folder and loaded into the window, which is created
// once with the main window as parent and shown centred over it.
#include <QApplication>
#include <QPushButton>

#include <filesystem>

#include "common/log.h"
#include "common/paths.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/dialogs/progress_dialog.h"
#include "gui/reports/rapot_color.h"

namespace station::gui {
namespace fs = std::filesystem;

void App::connect_colour_report_buttons() {
    auto hook = [this](QWidget* panel, const char* name) {
        if (!panel) return;
        if (auto* b = panel->findChild<QPushButton*>(QString::fromLatin1(name)))
            connect(b, &QPushButton::clicked, this, &App::open_colour_report, Qt::UniqueConnection);
    };
    hook(left_panel("File"), "generate_report_button");
    hook(measure_sub_panel(QStringLiteral("-- Measurements --")), "measure_report_button");
}

void App::open_colour_report() {
    if (measured_values.empty() || measured_wavelenght.empty()) {
        update_log_label(QStringLiteral("No measurement to make Report."), QStringLiteral("orange"));
        return;
    }
    auto* wait = new ProgressDialog(this, QStringLiteral("Report in progress.."), true);
    wait->show();
    // The small window is drawn before the work starts; user input waits.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const fs::path files_dir = options_.paths.FILES_DIR;
    const fs::path key_file = files_dir / installation_key_file;
    const fs::path file = files_dir / "measurement.sepctr";
    auto key = files::read_file_key(key_file);
    status st = key ? files::seve_file(file, *key, {}, measured_wavelenght, measured_values) : status(key.err());
    if (!st) {
        wait->close();
        logging::get()->error("colour report: {}: {}", file.string(), st.err().what());
        update_log_label(QStringLiteral("Report not made: ") + QString::fromStdString(st.err().what()),
                         QStringLiteral("orange"));
        return;
    }
    if (!colour_report) colour_report = new rapot_color(files_dir, key_file, this);
    const bool loaded = colour_report->load_file_spectrum(QString::fromStdString(file.string()));
    wait->close();
    if (!loaded) {
        logging::get()->error("colour report: {}: {}", file.string(), colour_report->status_text().toStdString());
        update_log_label(QStringLiteral("Report not made: ") + colour_report->status_text(), QStringLiteral("orange"));
        return;
    }
    set_window_on_screen(colour_report);
    colour_report->show();
    colour_report->raise();
}

}  // namespace station::gui
