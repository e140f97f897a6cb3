// The File panel's part of the measurement modes: Load, Save and Export CSV of the current
// measurement. Files are measurement containers sealed with the installation's file key (in the
// per-user files folder), and the CSV export. A file that cannot be read leaves the current
// measurement and the display as they were; the status line says why.
#include <QFile>
#include <QFileDialog>

#include "common/log.h"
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
    // The user reads what happened in plain words; the technical reason (paths, database and
    // token errors) goes to the log.
    logging::get()->warn("{}: {}", what.toStdString(), why);
    app_.update_log_label(what + QStringLiteral(": ") + QString::fromStdString(plain_file_failure(why)),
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
    const QString failed = QStringLiteral("File not loaded: ") + path_text(name.filename());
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
    // What is on screen is what the station now holds: a spectrum the colour evaluation refuses
    // is drawn as it is, with its colour values absent.
    set_current(m->info, std::move(m->wavelengths), std::move(m->values));
    const draw_result r = rysuj_channel_2(app_.measured_wavelenght, app_.measured_values, true, true, true);
    const QString summary = loaded_file_summary(path_text(name.filename()).toStdString(), info_);
    logging::get()->info("loaded {}", name.string());
    if (r.Y < 0)
        app_.update_log_label(summary + QStringLiteral(". Colour values absent: ") +
                                  evaluation_problem(app_.measured_wavelenght, app_.measured_values),
                              QStringLiteral("orange"));
    else
        app_.update_log_label(summary, QStringLiteral("darkgreen"));
    emit file_action_done(true);
    return true;
}

// ---- Save and Export CSV --------------------------------------------------------------------------

void measurement_modes::save_file() {
    if (refuse_without_measurement()) return;
    save_file_nazwa(ask({true, QStringLiteral("Save measurement"),
                         QStringLiteral("Spectrometer files (*.sepctr)"), QStringLiteral("sepctr")}));
}

bool measurement_modes::save_file_nazwa(const std::filesystem::path& name) {
    if (name.empty()) return false;
    if (refuse_without_measurement()) return false;
    const QString failed = QStringLiteral("File not saved: ") + path_text(name.filename());
    const auto key = file_key();
    if (!key) {
        report_file_failure(failed, key.err().what());
        return false;
    }
    if (auto st = files::seve_file(name, *key, info_, app_.measured_wavelenght, app_.measured_values); !st) {
        report_file_failure(failed, st.err().what());
        return false;
    }
    logging::get()->info("saved {}", name.string());
    app_.update_log_label(QStringLiteral("Saved ") + path_text(name.filename()), QStringLiteral("darkgreen"));
    emit file_action_done(true);
    return true;
}

void measurement_modes::save_export_scv() {
    if (refuse_without_measurement()) return;
    save_export_scv_nazwa(ask(
        {true, QStringLiteral("Export CSV"), QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv")}));
}

bool measurement_modes::save_export_scv_nazwa(const std::filesystem::path& name) {
    if (name.empty()) return false;
    if (refuse_without_measurement()) return false;
    if (auto st = files::write_measurement_csv(name, info_, app_.measured_wavelenght, app_.measured_values);
        !st) {
        report_file_failure(QStringLiteral("CSV not written: ") + path_text(name.filename()), st.err().what());
        return false;
    }
    logging::get()->info("exported {}", name.string());
    app_.update_log_label(QStringLiteral("Exported ") + path_text(name.filename()), QStringLiteral("darkgreen"));
    emit file_action_done(true);
    return true;
}

bool measurement_modes::refuse_without_measurement() {
    // An empty container or a header-only CSV would look like a saved measurement.
    if (!app_.measured_values.empty() && !app_.measured_wavelenght.empty()) return false;
    app_.update_log_label(QStringLiteral("No measurement to save."), QStringLiteral("orange"));
    emit file_action_done(false);
    return true;
}

}  // namespace station::gui
