// The window's side of the settings files and of the "Device Settings" window: reading the
// installation settings at construction, the spectrometer address ("SET  IP"), and applying the
// settings window to the driver.
#include <QLineEdit>

#include <algorithm>
#include <stdexcept>

#include "common/log.h"
#include "files/calibration_info.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/app/app_internal.h"
#include "gui/settings/settings_window.h"
#include "spectrometer/calibration_data.h"

namespace station::gui {

namespace fs = std::filesystem;

fs::path App::add_file_path() const { return options_.paths.FILES_DIR / "Calibration_data" / "add_file.txt"; }
fs::path App::ip_file_path() const { return options_.paths.FILES_DIR / "libs" / "ip_adress.txt"; }

void App::read_installation_settings() {
    auto settings = read_add_file(add_file_path());
    if (!settings) throw std::runtime_error(settings.err().what());
    installation = *settings;
    czy_service_version = installation.service != 0;
    czy_wifi_version = installation.wifi;
    czy_dark_old_method = installation.dark_old_method;

    // The results folders; the path files are rewritten only where the installation has their
    // folder.
    const fs::path report_dir = options_.paths.FILES_DIR / "libs" / "pliki_ies_raport";
    std::error_code ec;
    const bool may_write = fs::is_directory(report_dir, ec);
    path_to_save = resolve_results_folder(report_dir / "setting_path.txt", options_.documents, may_write);
    path_to_save_dmx = resolve_results_folder(report_dir / "setting_path_dmx.txt", options_.documents, may_write);
}

void App::apply_stored_address() {
    // The address file wins over row 2 of add_file.txt, which is replaced from the installation
    // at every start.
    if (auto ip = read_ip_file(ip_file_path())) {
        spectrometr->host = *ip;
    } else if (installation.ip) {
        if (auto st = write_ip_file(ip_file_path(), *installation.ip); !st)
            logging::get()->warn("cannot write {}: {}", ip_file_path().string(), st.err().message);
        spectrometr->host = *installation.ip;
    }
}

void App::update_add_file() {
    const std::string host = spectrometr->host.get();
    if (auto st = write_add_file(add_file_path(), installation, host); !st)
        logging::get()->error("cannot write {}: {}", add_file_path().string(), st.err().message);
    if (auto st = write_ip_file(ip_file_path(), host); !st)
        logging::get()->error("cannot write {}: {}", ip_file_path().string(), st.err().message);
}

void App::set_ip() {
    if (!ip_entry) return;
    const std::string ip = ip_entry->text().trimmed().toStdString();
    if (!is_valid_ip(ip)) {
        ip_entry->setText(QString::fromStdString(spectrometr->host.get()));
        return;
    }
    spectrometr->host = ip;
    ip_entry->setText(QString::fromStdString(ip));
    update_add_file();
    if (window_wifi && wifi.set_ip) wifi.set_ip(ip);
}

settings_window* App::settings() {
    if (!settings_window_) {
        settings_window_ = new settings_window(this, czy_service_version);
        connect(settings_window_, &settings_window::closed, this, &App::close_setting_window);
    }
    return settings_window_;
}

QString App::settings_locked_reason() const {
    if (shell.measurement_running && shell.measurement_running())
        return QStringLiteral("Settings wait for the end of the measurement.");
    // Any acquisition the driver runs (opening the settings stops the live view itself).
    if (spectrometr && spectrometr->measuring() && !czy_live)
        return QStringLiteral("Settings wait for the end of the measurement.");
    if (czy_measure_dark || czy_measure_base || czy_measure_filter || czy_pomiar_bryly || czy_stability_custom ||
        kalibracja_dmx || pomiar_dmx)
        return QStringLiteral("Settings wait for the end of the running sequence.");
    return {};
}

void App::open_settings_window() {
    if (!built_ || settings()->isVisible()) return;
    // A worker reads the time, channel and tables while it measures: nothing of them may change
    // under it.
    if (const QString locked = settings_locked_reason(); !locked.isEmpty()) {
        update_log_label(locked, QStringLiteral("orange"));
        return;
    }
    if (czy_live) stop_live();
    remember_device();
    settings_window::values v;
    for (const auto& s : spectrometr->lista_czujnikow) v.sensors << QString::fromStdString(s);
    v.sensor_1 = QString::fromStdString(spectrometr->SENSOR_1);
    v.sensor_2 = QString::fromStdString(spectrometr->SENSOR_2);
    v.device_name = QString::fromStdString(device_name_);
    v.serial_number = QString::fromStdString(device_serial_);
    v.time_1 = spectrometr->time_1;
    v.time_2 = spectrometr->time_2;
    v.min_time = spectrometr->min_exprosure;
    v.max_time = spectrometr->max_exporsure;
    v.auto_time = spectrometr->czy_auto_time;
    v.denoising = spectrometr->czy_denosiing;
    v.delete_dark = spectrometr->czy_delete_dark;
    v.calibration = spectrometr->czy_kalibracja;
    const std::string kanal = spectrometr->kanal.get();
    v.channel_1 = kanal == "Channel 1" || kanal == "Both";
    v.channel_2 = kanal == "Channel 2" || kanal == "Both";
    settings_window_->fill(v);
    settings_window_->adjustSize();
    set_window_on_screen(settings_window_);
    settings_window_->show();
    settings_window_->raise();
    settings_window_->activateWindow();
}

void App::remember_device() {
    // A reconnection that could not read the identification leaves the driver's texts empty; the
    // window keeps the instrument's name from its last good answer.
    if (std::string name = spectrometr->seria_i_nazwa.get(); !name.empty()) device_name_ = std::move(name);
    if (std::string sn = spectrometr->SERIAL_NUMBER.get(); !sn.empty()) device_serial_ = std::move(sn);
}

void App::close_setting_window() {
    if (!settings_window_) return;
    if (settings_window_->isVisible()) settings_window_->hide();
    auto v = std::make_unique<settings_values_holder>(settings_values_holder{settings_window_->current()});
    if (const QString locked = settings_locked_reason(); !locked.isEmpty()) {
        // Applied by the tick once the worker has let the instrument go.
        pending_settings_ = std::move(v);
        update_log_label(QStringLiteral("Settings will be applied when the measurement ends."),
                         QStringLiteral("orange"));
        return;
    }
    pending_settings_.reset();
    apply_settings(*v);
}

void App::settings_step() {
    if (!pending_settings_ || !settings_locked_reason().isEmpty()) return;
    const auto v = std::move(pending_settings_);
    apply_settings(*v);
    logging::get()->info("settings applied after the measurement");
}

void App::apply_settings(const settings_values_holder& holder) {
    const settings_window::values& v = holder.v;

    // The live loop may take a new time between its cycles, but not another channel or pixel
    // table: for those it is stopped first.
    const std::string kanal = v.channel_1 && v.channel_2 ? "Both" : v.channel_1 ? "Channel 1" : "Channel 2";
    const bool sensor_change = (!v.sensor_1.isEmpty() && v.sensor_1.toStdString() != spectrometr->SENSOR_1) ||
                               (!v.sensor_2.isEmpty() && v.sensor_2.toStdString() != spectrometr->SENSOR_2);
    if (czy_live && (kanal != spectrometr->kanal.get() || sensor_change)) stop_live();

    // Times: at once, or in the live loop's next cycle.
    if (!czy_live) {
        spectrometr->change_TIME_1(v.time_1);
        spectrometr->change_TIME_2(v.time_2);
    } else {
        new_time_1 = v.time_1;
        new_time_2 = v.time_2;
        set_new_times = true;
    }

    // Channel. A channel command that fails (no instrument, link error) is ignored; the choice
    // stays recorded.
    const auto command = [this](bool (spectrometr_new::*select)()) {
        try {
            (spectrometr.get()->*select)();
        } catch (const std::exception& e) {
            logging::get()->warn("channel command failed: {}", e.what());
        }
    };
    if (v.channel_1 && v.channel_2) {
        spectrometr->kanal = "Both";
        command(&spectrometr_new::set_measure_channel_AB_single);
    } else if (v.channel_1) {
        spectrometr->kanal = "Channel 1";
        command(&spectrometr_new::set_measure_channel_A_single);
        if (shell.calibration_channel_buttons) shell.calibration_channel_buttons(true);
        if (shell.zero_curve_2) shell.zero_curve_2();
    } else {
        spectrometr->kanal = "Channel 2";
        command(&spectrometr_new::set_measure_channel_B_single);
        if (shell.calibration_channel_buttons) shell.calibration_channel_buttons(false);
        if (shell.zero_curve_2) shell.zero_curve_2();
    }

    // Processing options.
    spectrometr->czy_auto_time = v.auto_time;
    spectrometr->czy_denosiing = v.denoising;
    spectrometr->czy_delete_dark = v.delete_dark;
    spectrometr->czy_kalibracja = v.calibration;

    // Sensors: a new name from the sensor table rebuilds that channel's pixel wavelengths and
    // rewrites the calibration-information file.
    const auto& names = spectrometr->lista_czujnikow;
    const auto index_of = [&names](const QString& name) -> long {
        const auto it = std::find(names.begin(), names.end(), name.toStdString());
        return it == names.end() ? -1 : static_cast<long>(it - names.begin());
    };
    bool changed = false;
    if (const long i = index_of(v.sensor_1); i >= 0 && v.sensor_1.toStdString() != spectrometr->SENSOR_1) {
        spectrometr->SENSOR_1 = v.sensor_1.toStdString();
        if (static_cast<std::size_t>(i) < spectrometr->wartosci_kalibracyjne_czujnikow.size())
            spectrometr->recalculate_tablica_dlugosci_1(spectrometr->wartosci_kalibracyjne_czujnikow[i]);
        changed = true;
    }
    if (const long i = index_of(v.sensor_2); i >= 0 && v.sensor_2.toStdString() != spectrometr->SENSOR_2) {
        spectrometr->SENSOR_2 = v.sensor_2.toStdString();
        if (static_cast<std::size_t>(i) < spectrometr->wartosci_kalibracyjne_czujnikow.size())
            spectrometr->recalculate_tablica_dlugosci_2(spectrometr->wartosci_kalibracyjne_czujnikow[i]);
        changed = true;
    }
    if (changed) update_initial_file();
    // The display shows the time the instrument now has (the live loop's, at its next cycle).
    if (shell.refresh_time) shell.refresh_time();
}

void App::update_initial_file() {
    const fs::path files = options_.paths.FILES_DIR;
    auto key = files::read_file_key(files / files::file_key_relative_path);
    if (!key) {
        logging::get()->error("calibration information not written: {}", key.err().what());
        update_log_label(QStringLiteral("Calibration information not written: no file key"), QStringLiteral("orange"));
        return;
    }
    // A channel whose sensor is not in the sensor table keeps the coefficients it works with, so
    // that the next start still finds both wavelength tables.
    spectrometer::sensor_table table;
    table.names = spectrometr->lista_czujnikow;
    table.coefficients = spectrometr->wartosci_kalibracyjne_czujnikow;
    const files::calibration_info info = spectrometer::initial_file_info(
        spectrometr->SENSOR_1, spectrometr->SENSOR_2, spectrometr->wsp_a_1, spectrometr->wsp_b_1,
        spectrometr->wsp_a_2, spectrometr->wsp_b_2, table, spectrometr->wsp_kali_1, spectrometr->wsp_kali_2);
    const fs::path dir = files / files::calibration_folder_name;
    if (auto st = spectrometer::update_initial_file(dir, *key, info); !st) {
        logging::get()->error("cannot write {}: {}", (dir / files::calibration_custom_name).string(),
                              st.err().what());
        update_log_label(QStringLiteral("Calibration information not written"), QStringLiteral("orange"));
    }
}

}  // namespace station::gui
