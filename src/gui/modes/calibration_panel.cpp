#include "gui/modes/calibration_panel.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "common/error_hooks.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/paths.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/app/safe_gui_call.h"
#include "gui/app/theme.h"
#include "gui/modes/measurement_modes.h"
#include "spectrometer/calibration_data.h"
#include "spectrometer/processing.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/spectrometr_new.h"

namespace station::gui {

namespace fs = std::filesystem;
namespace sp = station::spectrometer;

// ---- progress window ----------------------------------------------------------------------------
calibration_progress::calibration_progress(QWidget* parent, const QString& title) {
    dialog_ = new QDialog(parent);
    dialog_->setWindowTitle(title);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    auto* col = new QVBoxLayout(dialog_);
    label_ = new QLabel(dialog_);
    label_->setObjectName(QStringLiteral("calibration_progress_text"));
    bar_ = new QProgressBar(dialog_);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    col->addWidget(label_);
    col->addWidget(bar_);
    dialog_->resize(400, 150);
    dialog_->show();
}

calibration_progress::~calibration_progress() {
    if (dialog_) dialog_->close();
}

void calibration_progress::set(const QString& text, int percent) {
    if (!dialog_) return;
    label_->setText(text);
    if (percent >= 0) bar_->setValue(percent);
}

QString calibration_progress::text() const {
    return dialog_ ? label_->text() : QString();
}
int calibration_progress::percent() const {
    return dialog_ ? bar_->value() : -1;
}
QString calibration_progress::title() const {
    return dialog_ ? dialog_->windowTitle() : QString();
}
bool calibration_progress::open() const {
    return dialog_ && dialog_->isVisible();
}

void calibration_progress::close_after(int ms) {
    if (!dialog_) return;
    QPointer<QDialog> d = dialog_;
    QTimer::singleShot(ms, d, [d] {
        if (d) d->close();
    });
}

// ---- the panel ----------------------------------------------------------------------------------
calibration_panel::calibration_panel(App& app) : QObject(&app), app_(app) {
    dark_current::hooks h;
    h.log = [this](const std::string& s) { log_info(QString::fromStdString(s)); };
    h.status = [this](const std::string& s, const std::string& colour) { app_.update_log_label(s, colour); };
    h.draw = [this](const std::vector<double>& nm, const std::vector<double>& counts) {
        if (auto* m = find_measurement_modes(app_)) {
            if (dark_->channel() == 1)
                m->rysuj_channel_1(nm, counts);
            else
                m->rysuj_channel_2(nm, counts);
        }
        // The window thread is held by the sequence: let the frame show.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    h.buttons = [this](bool running) { set_dark_buttons(running); };
    h.write_calibration_info = [this] { app_.update_initial_file(); };
    dark_ = std::make_unique<dark_current>(*app_.spectrometr, std::move(h));

    app_.tick.dark = [this] {
        dark_->step();
        if (!dark_->running()) app_.czy_measure_dark = false;
    };

    auto wire = [this](QWidget* panel, const char* name, void (calibration_panel::*slot)()) {
        if (!panel) return;
        if (auto* b = panel->findChild<QPushButton*>(QString::fromLatin1(name))) {
            connect(b, &QPushButton::clicked, this, slot);
            if (slot == &calibration_panel::measure_dark) dark_buttons_.push_back(b);
        }
    };
    QWidget* dark_panel = app_.measure_sub_panel(QStringLiteral("-- Dark Measurement --"));
    QWidget* calib_panel = app_.measure_sub_panel(QStringLiteral("-- Calibration --"));
    wire(dark_panel, "measure_dark_button", &calibration_panel::measure_dark);
    wire(calib_panel, "calib_measure_dark_button", &calibration_panel::measure_dark);
    wire(calib_panel, "load_reference_button", &calibration_panel::load_spectis_reference_spectrum);
    wire(calib_panel, "calibrate_button", &calibration_panel::do_calibration_spectrometr);
    wire(calib_panel, "write_calibrate_button", &calibration_panel::do_calibration_spectrometr_file);
    wire(calib_panel, "write_dark_button", &calibration_panel::do_calibration_spectrometr_file_dark);
    if (calib_panel) {
        info_ = calib_panel->findChild<QPlainTextEdit*>(QStringLiteral("calibration_info"));
        if (auto* b = calib_panel->findChild<QPushButton*>(QStringLiteral("calib_channel_1_button")))
            connect(b, &QPushButton::clicked, this, [this] { measure_channel_1_to_calibrate(); });
        if (auto* b = calib_panel->findChild<QPushButton*>(QStringLiteral("calib_channel_2_button")))
            connect(b, &QPushButton::clicked, this, [this] { measure_channel_2_to_calibrate(); });
    }
    app_.shell.download_calibration = [this] { download_calibration_data(); };
    app_.shell.calibration_channel_buttons = [calib_panel](bool channel_1) {
        if (!calib_panel) return;
        if (auto* b = calib_panel->findChild<QPushButton*>(QStringLiteral("calib_channel_1_button")))
            b->setEnabled(channel_1);
        if (auto* b = calib_panel->findChild<QPushButton*>(QStringLiteral("calib_channel_2_button")))
            b->setEnabled(!channel_1);
    };
}

calibration_panel::~calibration_panel() {
    join_worker();
    app_.tick.dark = nullptr;
    app_.shell.calibration_channel_buttons = nullptr;
    app_.shell.download_calibration = nullptr;
}

void calibration_panel::join_worker() {
    if (worker_.joinable()) worker_.join();
}

void calibration_panel::log_info(const QString& text) {
    if (!info_) return;
    // Texts start with their own line breaks, as the log of the sequence has them.
    info_->moveCursor(QTextCursor::End);
    info_->insertPlainText(text);
    info_->moveCursor(QTextCursor::End);
}

void calibration_panel::set_dark_buttons(bool running) {
    for (QPushButton* b : dark_buttons_) {
        if (running) {
            set_button_colour(b, "grey30");
        } else {
            b->setProperty("colour", QString());
            b->setStyleSheet(QString());
            repolish(b);
        }
    }
    if (app_.connect_button) app_.connect_button->setEnabled(!running);
    if (!running) app_.czy_measure_dark = false;
}

fs::path calibration_panel::calibration_dir() const {
    return app_.main_path / "files" / "Calibration_data";
}

bool calibration_panel::instrument_busy() const {
    if (worker_running_.load()) return true;
    if (app_.czy_measure_base || app_.czy_measure_filter || app_.czy_stability_custom ||
        app_.czy_pomiar_bryly)
        return true;
    if (app_.shell.measurement_running && app_.shell.measurement_running()) return true;
    return app_.spectrometr->measuring() && !app_.czy_live;
}

fs::path calibration_panel::ask(const file_request& r) {
    if (choose_file_) return choose_file_(r);
    // The toolkit's own dialog, as the other panels use it.
    QFileDialog dialog(&app_, r.caption, QString::fromStdString(documents_folder().string()), r.filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return fs::path(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

// ---- dark current -------------------------------------------------------------------------------
void calibration_panel::measure_dark() {
    if (!app_.spectrometr->czy_connected.load()) return;
    if (dark_->running()) {
        dark_->stop();
        app_.czy_measure_dark = false;
        return;
    }
    if (instrument_busy()) {
        app_.update_log_label(QStringLiteral("Dark current not started: a measurement is running."),
                              QStringLiteral("orange"));
        return;
    }
    if (app_.czy_live) app_.measure_live_spectrometr_thread();  // ends the live view
    if (dark_->start()) app_.czy_measure_dark = true;
}

// ---- calibration measurement --------------------------------------------------------------------
bool calibration_panel::measure_channel_1_to_calibrate() {
    return measure_channel_to_calibrate(1);
}
bool calibration_panel::measure_channel_2_to_calibrate() {
    return measure_channel_to_calibrate(2);
}

bool calibration_panel::measure_channel_to_calibrate(int channel) {
    spectrometr_new& d = *app_.spectrometr;
    if (!d.czy_connected.load()) {
        log_info(QStringLiteral("\nCalibration measurement: the spectrometer is not connected."));
        return false;
    }
    if (instrument_busy() || dark_->running()) {
        log_info(QStringLiteral("\nCalibration measurement not started: a measurement is running."));
        return false;
    }
    // The peak into the channel's window without calibration (channel 1 C1R, channel 2 C2R).
    if (channel == 1)
        (void)d.measure_1_auto_short_bez_kalibracji();
    else
        (void)d.measure_2_auto_short_bez_kalibracji();
    // Ten fresh frames: a refused (saturated) or missing frame must not count as the last one again.
    std::vector<std::vector<double>> frames;
    for (int attempt = 0; attempt < max_frame_attempts && frames.size() < calibration_frames; ++attempt) {
        {
            std::lock_guard g(d.results_mutex);
            (channel == 1 ? d.pomiar_1 : d.pomiar_2).clear();
        }
        if (channel == 1)
            d.measure_1_short_bez_kalibracji();
        else
            d.measure_2_short_bez_kalibracji();
        std::lock_guard g(d.results_mutex);
        const auto& f = channel == 1 ? d.pomiar_1 : d.pomiar_2;
        if (f.size() == sp::sample_count) frames.push_back(f);
        if (!d.czy_connected.load()) break;
    }
    if (frames.size() < calibration_frames) {
        log_info(QStringLiteral("\nCalibration measurement of channel %1 stopped: %2 of %3 frames came.")
                     .arg(channel)
                     .arg(frames.size())
                     .arg(calibration_frames));
        app_.update_log_label(QStringLiteral("Calibration measurement failed"), QStringLiteral("orange"));
        return false;
    }
    std::vector<double> mean = sp::mean_of_frames(frames);
    for (double& v : mean) v = std::round(v);
    const int k = channel == 1 ? 0 : 1;
    counts_[k] = std::move(mean);
    t_cal_[k] = static_cast<double>(channel == 1 ? d.time_1.load() : d.time_2.load());
    if (auto* m = find_measurement_modes(app_)) {
        if (channel == 1)
            m->rysuj_channel_1(d.tablica_dlugosci_1, counts_[k]);
        else
            m->rysuj_channel_2(d.tablica_dlugosci_2, counts_[k]);
    }
    log_info(QStringLiteral("\nChannel %1 measured for calibration at %2 us.")
                 .arg(channel)
                 .arg(t_cal_[k], 0, 'f', 0));
    return true;
}

// ---- reference ----------------------------------------------------------------------------------
void calibration_panel::load_spectis_reference_spectrum() {
    file_request r;
    r.caption = QStringLiteral("Load Refeerence Source");
    r.filter = QStringLiteral("Text files (*.txt);;All files (*)");
    const fs::path f = ask(r);
    if (!f.empty()) load_reference_file(f);
}

bool calibration_panel::load_reference_file(const fs::path& file) {
    auto r = sp::read_reference_spectrum(file);
    if (!r) {
        // The reference loaded before stays.
        log_info(QStringLiteral("\nReference not loaded: %1").arg(QString::fromStdString(r.err().what())));
        app_.update_log_label(QStringLiteral("Reference not loaded"), QStringLiteral("orange"));
        return false;
    }
    if (!r->skipped_lines.empty()) {
        QStringList lines;
        for (auto n : r->skipped_lines) lines << QString::number(n);
        log_info(QStringLiteral("\nReference: lines %1 skipped (no numbers).")
                     .arg(lines.join(QStringLiteral(", "))));
    }
    if (r->wavelengths.front() > 350 || r->wavelengths.back() < 849)
        log_info(QStringLiteral("\nReference covers %1-%2 nm: its end values hold outside it.")
                     .arg(r->wavelengths.front())
                     .arg(r->wavelengths.back()));
    reference_ = std::move(r).value();
    if (auto* m = find_measurement_modes(app_))
        m->rysuj_channel_1(reference_->wavelengths, reference_->values);
    log_info(QStringLiteral("\nReference loaded: %1 rows.").arg(reference_->wavelengths.size()));
    return true;
}

// ---- Calibrate ----------------------------------------------------------------------------------
void calibration_panel::do_calibration_spectrometr() {
    spectrometr_new& d = *app_.spectrometr;
    const int ch = d.kanal.get() == "Channel 1" ? 1 : 2;  // "Both": channel 2
    const int k = ch - 1;
    if (reference_ && !counts_[k].empty()) {
        const auto& pixels = ch == 1 ? d.tablica_dlugosci_1 : d.tablica_dlugosci_2;
        const double a = ch == 1 ? d.wsp_a_1 : d.wsp_a_2;
        const double b = ch == 1 ? d.wsp_b_1 : d.wsp_b_2;
        auto f = sp::calibration_factors(*reference_, counts_[k], pixels, a, b, t_cal_[k], ch);
        if (!f) {
            log_info(
                QStringLiteral("\nCalibration not computed: %1").arg(QString::fromStdString(f.err().what())));
            app_.update_log_label(QStringLiteral("Calibration not computed"), QStringLiteral("orange"));
            return;
        }
        if (ch == 1) {
            d.tablica_kalibracyjna_1 = f->factors;
            d.t_probkowania_kalibracyjny_1 = t_cal_[k];
        } else {
            d.tablica_kalibracyjna_2 = f->factors;
            d.t_probkowania_kalibracyjny_2 = t_cal_[k];
        }
        d.apply_calibration();
        const fs::path table = calibration_dir() / std::string(ch == 1 ? sp::calibration_table_1_name
                                                                       : sp::calibration_table_2_name);
        if (auto st = sp::write_calibration_table(table, t_cal_[k], f->factors); !st) {
            log_info(QStringLiteral("\nCalibration table not written: %1")
                         .arg(QString::fromStdString(st.err().what())));
            app_.update_log_label(QStringLiteral("Calibration table not written"), QStringLiteral("orange"));
        }
        if (!f->below_dark.empty())
            log_info(
                QStringLiteral("\n%1 wavelengths at or below the dark level.").arg(f->below_dark.size()));
    }
    progress_ = std::make_unique<calibration_progress>(&app_, QStringLiteral("Calibration"));
    const QString steps[3] = {QStringLiteral("Calibration in progess:\nStep 1  of 3."),
                              QStringLiteral("Calibration in progess:\n Step 2  of 3."),
                              QStringLiteral("Calibration in progess:\n Step 3  of 3.")};
    // Dark factors, wavelength coefficients, calibration record of the channel.
    auto write = [&d, ch](int step) {
        if (step == 0) {
            if (ch == 1)
                d.zapis_dark_1_do_eproom();
            else
                d.zapis_dark_2_do_eproom();
        } else if (step == 1) {
            if (ch == 1)
                d.zapis_wsp_1_do_eproom();
            else
                d.zapis_wsp_2_do_eproom();
        } else {
            if (ch == 1)
                d.zapis_wsp_wzorcowanie_1_do_eproom();
            else
                d.zapis_wsp_wzorcowanie_2_do_eproom();
        }
    };
    for (int i = 0; i < 3; ++i) {
        progress_->set(steps[i], (i + 1) * 30);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        try {
            write(i);
        } catch (const std::exception& e) {
            // The remaining writes are skipped; a half-written record is said, not hidden.
            logging::get()->error("calibration write {} of 3 failed: {}", i + 1, e.what());
            progress_->set(QStringLiteral("Writing Error!"));
            progress_->close_after(1500);
            log_info(QStringLiteral("\nWriting Error!"));
            app_.update_log_label(QStringLiteral("Writing Error!"), QStringLiteral("orange"));
            return;
        }
    }
    progress_->close_after(0);
    app_.update_log_label(QStringLiteral("Calibration written to the spectrometer."),
                          QStringLiteral("darkgreen"));
}

// ---- Write Calibrate from file ------------------------------------------------------------------
void calibration_panel::do_calibration_spectrometr_file() {
    file_request r;
    r.caption = QStringLiteral("Write Calibrate from file");
    r.filter = QStringLiteral("CSV files (*.csv)");
    const fs::path f = ask(r);
    if (!f.empty()) do_calibration_spectrometr_file_nazwa(f);
}

namespace {

// The factors of a calibration-table file: exactly 500 finite ones after t_cal and an empty row.
std::optional<sp::calibration_table> read_exact_table(const fs::path& file) {
    auto text = read_file(file, std::size_t(16) << 20);
    if (!text) return std::nullopt;
    auto t = sp::parse_calibration_table(*text);
    if (!t || !(t->t_cal > 0) || !std::isfinite(t->t_cal)) return std::nullopt;
    // The parser keeps the first 500 of a longer table; a written table must hold exactly 500.
    std::size_t records = 0, line = 0, pos = 0;
    const std::string& s = *text;
    while (pos < s.size()) {
        auto end = s.find('\n', pos);
        if (end == std::string::npos) end = s.size();
        std::string_view l(s.data() + pos, end - pos);
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == ';')) l.remove_suffix(1);
        if (++line >= 3 && !l.empty()) ++records;
        pos = end + 1;
    }
    if (records != sp::calibration_table_factors) return std::nullopt;
    for (double v : t->factors)
        if (!std::isfinite(v)) return std::nullopt;
    return std::move(t).value();
}

}  // namespace

void calibration_panel::do_calibration_spectrometr_file_nazwa(const fs::path& file) {
    progress_ = std::make_unique<calibration_progress>(&app_, QStringLiteral("Writing calibration data …"));
    if (file.filename().string().find(sp::calibration_table_2_name) == std::string::npos) {
        progress_->set(QStringLiteral("Inocrrect data!"));
        progress_->close_after(1000);
        emit file_write_done(false);
        return;
    }
    if (worker_running_.load()) return;
    join_worker();
    progress_->set(QStringLiteral("This process may take 1-15 seconds.\n"), 10);
    worker_running_ = true;
    calibration_progress* progress = progress_.get();
    const fs::path station_table = calibration_dir() / std::string(sp::calibration_table_2_name);
    spectrometr_new* d = app_.spectrometr.get();
    worker_ = start_thread("calibration_file", [this, file, station_table, d, progress] {
        auto finish = [this, progress](const QString& text, int close_ms, bool ok) {
            safe_gui_call(this, [this, progress, text, close_ms, ok] {
                if (progress == progress_.get()) {
                    progress_->set(text);
                    progress_->close_after(close_ms);
                }
                worker_running_ = false;
                emit file_write_done(ok);
            });
        };
        const auto table = read_exact_table(file);
        if (!table || !d->czy_connected.load()) {
            finish(QStringLiteral("Inocrrect data!"), 1500, false);
            return;
        }
        try {
            d->zapis_wsp_wzorcowanie_2_do_eproom_dane(table->t_cal, table->factors);
        } catch (const std::exception& e) {
            logging::get()->error("calibration table not written to the device: {}", e.what());
            finish(QStringLiteral("Writing Error!"), 1500, false);
            return;
        }
        d->clk().sleep(1.0);
        std::error_code ec;
        if (!fs::equivalent(file, station_table, ec)) {
            // The station's copy goes through the same whole-file writer as every table.
            if (auto st = sp::write_calibration_table(station_table, table->t_cal, table->factors); !st)
                logging::get()->error("{} not replaced: {}", station_table.string(), st.err().what());
        }
        finish(QStringLiteral("Success!"), 1500, true);
    });
}

// ---- Write Dark from file -----------------------------------------------------------------------

void calibration_panel::do_calibration_spectrometr_file_dark() {
    file_request r;
    r.caption = QStringLiteral("Write Dark from file");
    r.filter = QStringLiteral("Calibration files (*.calib)");
    const fs::path f = ask(r);
    if (!f.empty()) do_calibration_spectrometr_file_dark_nazwa(f);
}

void calibration_panel::do_calibration_spectrometr_file_dark_nazwa(const fs::path& file) {
    if (worker_running_.load()) return;
    join_worker();
    progress_ = std::make_unique<calibration_progress>(&app_, QStringLiteral("Writing calibration data …"));
    spectrometr_new& d = *app_.spectrometr;
    const fs::path files = app_.main_path / "files";
    bool taken = false, failed = false;
    auto key = files::read_file_key(files / files::file_key_relative_path);
    std::optional<files::calibration_info> info;
    if (key) {
        if (auto read = files::read_calibration_info(file, *key)) info = std::move(read).value();
    }
    if (!info) {
        failed = true;
    } else {
        const auto finite = [](const std::vector<double>& v) {
            return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
        };
        const bool darks_finite = std::isfinite(info->dark_a_1) && std::isfinite(info->dark_b_1) &&
                                  std::isfinite(info->dark_a_2) && std::isfinite(info->dark_b_2);
        if (info->coefficients_1.size() == 6 && info->coefficients_2.size() == 6) {
            if (finite(info->coefficients_1) && finite(info->coefficients_2)) {
                d.wsp_kali_1 = info->coefficients_1;
                d.wsp_kali_2 = info->coefficients_2;
                d.recalculate_tablica_dlugosci_1(d.wsp_kali_1);
                d.recalculate_tablica_dlugosci_2(d.wsp_kali_2);
                taken = true;
            } else {
                failed = true;
            }
        }
        if (!info->description.empty() && !failed) {
            if (!darks_finite) {
                failed = true;
            } else {
                d.SENSOR_1 = info->sensor_1;
                d.SENSOR_2 = info->sensor_2;
                d.wsp_a_1 = info->dark_a_1;
                d.wsp_b_1 = info->dark_b_1;
                d.wsp_a_2 = info->dark_a_2;
                d.wsp_b_2 = info->dark_b_2;
                taken = true;
            }
        }
        if (taken) {
            d.apply_calibration();
            // What the driver now holds, not the sensor table's coefficients for those names.
            const auto held =
                sp::initial_file_info(d.SENSOR_1, d.SENSOR_2, d.wsp_a_1, d.wsp_b_1, d.wsp_a_2, d.wsp_b_2,
                                      sp::sensor_table{}, d.wsp_kali_1, d.wsp_kali_2);
            if (auto st = sp::update_initial_file(calibration_dir(), *key, held); !st) {
                logging::get()->error("calibration information not written: {}", st.err().what());
                failed = true;
            }
        }
    }
    if (!taken || failed) {
        calibration_progress* progress = progress_.get();
        QTimer::singleShot(1000, this, [this, progress] {
            if (progress != progress_.get()) return;
            progress_->set(QStringLiteral("Inocrrect data!"));
            progress_->close_after(1500);
            emit file_write_done(false);
        });
        return;
    }
    progress_->set(QStringLiteral("This process may take 1-5 seconds.\n"), 10);
    worker_running_ = true;
    calibration_progress* progress = progress_.get();
    spectrometr_new* dp = &d;
    worker_ = start_thread("calibration_dark_file", [this, dp, progress] {
        auto post = [this, progress](const QString& text, int percent, int close_ms, bool end, bool ok) {
            safe_gui_call(this, [this, progress, text, percent, close_ms, end, ok] {
                if (progress == progress_.get()) {
                    progress_->set(text, percent);
                    if (close_ms >= 0) progress_->close_after(close_ms);
                }
                if (end) {
                    worker_running_ = false;
                    emit file_write_done(ok);
                }
            });
        };
        try {
            dp->zapis_dark_2_do_eproom();
            post(QStringLiteral("Writing in progress...\n"), 50, -1, false, false);
            dp->zapis_wsp_2_do_eproom();
        } catch (const std::exception& e) {
            logging::get()->error("dark factors not written to the device: {}", e.what());
            post(QStringLiteral("Writing Error!!"), -1, 1500, true, false);
            return;
        }
        dp->clk().sleep(1.0);
        post(QStringLiteral("Success!"), 100, 1500, true, true);
    });
}

// ---- download from the device -------------------------------------------------------------------

struct calibration_panel::downloaded {
    double a = 0, b = 0, t_cal = 0;
    std::vector<double> coefficients, factors;
};

namespace {

bool all_finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

}  // namespace

void calibration_panel::close_app_due_to_calibration() {
    if (exit_)
        exit_();
    else
        app_.close_app();
}

void calibration_panel::download_calibration_data() {
    if (!app_.spectrometr->czy_connected.load() || worker_running_.load()) return;
    join_worker();
    progress_ = std::make_unique<calibration_progress>(&app_, QStringLiteral("Reading calibration data …"));
    worker_running_ = true;
    calibration_progress* progress = progress_.get();
    spectrometr_new* d = app_.spectrometr.get();
    worker_ = start_thread("calibration_download", [this, d, progress] {
        const QString head = QStringLiteral("This process may take 1-15 seconds.\n");
        auto show = [this, progress](const QString& text, int percent) {
            safe_gui_call(this, [this, progress, text, percent] {
                if (progress == progress_.get()) progress_->set(text, percent);
            });
        };
        downloaded got;
        bool complete = false;
        try {
            const auto [a, b] = d->odczyt_dark_2_do_eproom();
            show(head + QStringLiteral("Step 1/3"), 10);
            const auto coefficients = d->odczyt_wsp_2_do_eproom();
            show(head + QStringLiteral("Step 2/3"), 50);
            // Values that are not numbers count as absent, as an unwritten record does.
            if (a && b && std::isfinite(*a) && std::isfinite(*b) && !coefficients.empty() &&
                all_finite(coefficients)) {
                const auto [t, table] = d->odczyt_wsp_wzorcowanie_2_do_eproom();
                if (t && *t > 0 && std::isfinite(*t) && table &&
                    table->size() == sp::calibration_table_factors && all_finite(*table)) {
                    got = {*a, *b, *t, coefficients, *table};
                    complete = true;
                }
            }
        } catch (const std::exception& e) {
            logging::get()->error("calibration download failed: {}", e.what());
        }
        if (complete) {
            safe_gui_call(this, [this, got] { adopt_download(got); });
            show(QStringLiteral("Step 3/3"), 85);
            d->clk().sleep(1.0);
            safe_gui_call(this, [this, progress] {
                if (progress == progress_.get()) {
                    progress_->set(QStringLiteral("Success!"));
                    progress_->close_after(0);
                }
                app_.spectrometr->czy_zgodnosc_wsp_kalibracyjnych = true;
                worker_running_ = false;
            });
            return;
        }
        safe_gui_call(this, [this, progress] {
            if (progress == progress_.get()) progress_->set(QStringLiteral("Stoped! Downloding Error!"));
        });
        d->clk().sleep(3.0);
        safe_gui_call(this, [this, progress] {
            if (progress == progress_.get()) progress_->close_after(0);
            worker_running_ = false;
            close_app_due_to_calibration();
        });
    });
}

void calibration_panel::adopt_download(const downloaded& got) {
    spectrometr_new& d = *app_.spectrometr;
    d.wsp_a_2 = got.a;
    d.wsp_b_2 = got.b;
    d.t_probkowania_kalibracyjny_2 = got.t_cal;
    d.tablica_kalibracyjna_2 = got.factors;
    d.wsp_kali_2 = got.coefficients;
    d.recalculate_tablica_dlugosci_2(got.coefficients);
    // The fitted sensor: the one whose first coefficient is nearest; an empty table keeps SENSOR_2.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < d.lista_czujnikow.size() && i < d.wartosci_kalibracyjne_czujnikow.size();
         ++i) {
        const auto& c = d.wartosci_kalibracyjne_czujnikow[i];
        if (c.empty()) continue;
        const double dist = std::abs(c.front() - got.coefficients.front());
        if (dist < best) {
            best = dist;
            d.SENSOR_2 = d.lista_czujnikow[i];
        }
    }
    d.apply_calibration();
    // Channel 1's coefficients as they are, channel 2's as read (not the sensor table's).
    const fs::path files = app_.main_path / "files";
    if (auto key = files::read_file_key(files / files::file_key_relative_path)) {
        const auto info = sp::initial_file_info(d.SENSOR_1, d.SENSOR_2, d.wsp_a_1, d.wsp_b_1, d.wsp_a_2,
                                                d.wsp_b_2, sp::sensor_table{}, d.wsp_kali_1, d.wsp_kali_2);
        if (auto st = sp::update_initial_file(calibration_dir(), *key, info); !st)
            logging::get()->error("calibration information not written: {}", st.err().what());
    } else {
        logging::get()->error("calibration information not written: {}", key.err().what());
    }
    if (auto st = sp::write_calibration_table(calibration_dir() / std::string(sp::calibration_table_2_name),
                                              got.t_cal, got.factors);
        !st)
        logging::get()->error("calibration table not written: {}", st.err().what());
}

// ---- installation -------------------------------------------------------------------------------
calibration_panel* find_calibration_panel(const App& app) {
    return app.findChild<calibration_panel*>(QString(), Qt::FindDirectChildrenOnly);
}

calibration_panel* install_calibration_panel(App& app) {
    if (auto* p = find_calibration_panel(app)) return p;
    return new calibration_panel(app);
}

void remove_calibration_panel(App& app) {
    delete find_calibration_panel(app);
}

}  // namespace station::gui
