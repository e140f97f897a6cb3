// The File panel's part of the measurement modes: Load, Save and Export CSV of the current
// measurement. Files are measurement containers sealed with the installation's file key (in the
// per-user files folder), and the CSV export. A file that cannot be read leaves the current
// measurement and the display as they were; the status line says why.
#include <QFile>
#include <QFileDialog>

#include "common/paths.h"
#include "files/measurement_csv.h"
#include "gui/app/app.h"
#include "gui/modes/measurement_modes.h"
#include "gui/modes/modes_rules.h"

namespace station::gui {

namespace {

QString path_text(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}

}  // namespace

std::filesystem::path measurement_modes::files_dir() const {
    return app_.main_path / "files";
}

result<fernet::key> measurement_modes::file_key() const {
    return files::read_file_key(files_dir() / files::file_key_relative_path);
}

std::filesystem::path measurement_modes::ask(const file_request& r) {
    if (choose_file_) return choose_file_(r);
    // The toolkit's own dialog: the same look on every platform, and scriptable in tests.
    static QString last_folder;
    if (last_folder.isEmpty()) last_folder = path_text(documents_folder());
    QFileDialog dialog(&app_, r.caption, last_folder, r.filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (r.save) dialog.setDefaultSuffix(r.default_suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().front();
    last_folder = dialog.directory().absolutePath();
    return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

void measurement_modes::report_file_failure(const QString& what, const std::string& why) {
    app_.update_log_label(what + QStringLiteral(": ") + QString::fromStdString(why),
                          QStringLiteral("orange"));
    emit file_action_done(false);
}

// ---- Load ---------------------------------------------------------------------------------------

void measurement_modes::load_file() {
    load_file_nazwa(ask({false,
                         QStringLiteral("Load measurement"),
                         QStringLiteral("Spectrometer files (*.sepctr *.spectr)"),
                         {}}));
}

bool measurement_modes::load_file_nazwa(const std::filesystem::path& name) {
    if (name.empty() || !files::is_measurement_name(name)) return false;
    const QString failed = QStringLiteral("File not loaded");
    const auto key = file_key();
    if (!key) {
        report_file_failure(failed, key.err().what());
        return false;
    }
    auto m = files::load_file(name, *key);
    if (!m) {
        report_file_failure(failed, m.err().what());
        return false;
    }
    if (const auto problem = spectrum_problem(m->wavelengths, m->values)) {
        report_file_failure(failed, name.string() + ": " + *problem);
        return false;
    }
    if (app_.czy_live) app_.measure_live_spectrometr_thread();
    app_.set_mode("load");
    set_current(m->info, std::move(m->wavelengths), std::move(m->values));
    const draw_result r = rysuj_channel_2(app_.measured_wavelenght, app_.measured_values, true, true, true);
    if (r.Y < 0)
        app_.update_log_label(QStringLiteral("File loaded, but its spectrum cannot be evaluated."),
                              QStringLiteral("orange"));
    emit file_action_done(true);
    return true;
}

// ---- Save and Export CSV --------------------------------------------------------------------------

void measurement_modes::save_file() {
    save_file_nazwa(ask({true, QStringLiteral("Save measurement"),
                         QStringLiteral("Spectrometer files (*.sepctr)"), QStringLiteral("sepctr")}));
}

bool measurement_modes::save_file_nazwa(const std::filesystem::path& name) {
    if (name.empty()) return false;
    const QString failed = QStringLiteral("File not saved");
    const auto key = file_key();
    if (!key) {
        report_file_failure(failed, key.err().what());
        return false;
    }
    if (auto st = files::seve_file(name, *key, info_, app_.measured_wavelenght, app_.measured_values); !st) {
        report_file_failure(failed, st.err().what());
        return false;
    }
    emit file_action_done(true);
    return true;
}

void measurement_modes::save_export_scv() {
    save_export_scv_nazwa(ask(
        {true, QStringLiteral("Export CSV"), QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv")}));
}

bool measurement_modes::save_export_scv_nazwa(const std::filesystem::path& name) {
    if (name.empty()) return false;
    if (auto st = files::write_measurement_csv(name, info_, app_.measured_wavelenght, app_.measured_values);
        !st) {
        report_file_failure(QStringLiteral("CSV not written"), st.err().what());
        return false;
    }
    emit file_action_done(true);
    return true;
}

}  // namespace station::gui
