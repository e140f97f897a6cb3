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
#include "gui/settings/settings_window.h"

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

void App::open_settings_window() {
    if (!built_ || settings()->isVisible()) return;
    if (czy_live) stop_live();
    settings_window::values v;
    for (const auto& s : spectrometr->lista_czujnikow) v.sensors << QString::fromStdString(s);
    v.sensor_1 = QString::fromStdString(spectrometr->SENSOR_1);
    v.sensor_2 = QString::fromStdString(spectrometr->SENSOR_2);
    v.device_name = QString::fromStdString(spectrometr->seria_i_nazwa.get());
    v.serial_number = QString::fromStdString(spectrometr->SERIAL_NUMBER.get());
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

void App::close_setting_window() {
    if (!settings_window_) return;
    if (settings_window_->isVisible()) settings_window_->hide();
    const settings_window::values v = settings_window_->current();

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
}

void App::update_initial_file() {
    const fs::path files = options_.paths.FILES_DIR;
    auto key = files::read_file_key(files / files::file_key_relative_path);
    if (!key) {
        logging::get()->error("calibration information not written: {}", key.err().what());
        update_log_label(QStringLiteral("Calibration information not written: no file key"), QStringLiteral("orange"));
        return;
    }
    const auto coefficients = [this](const std::string& sensor) -> std::vector<double> {
        const auto& names = spectrometr->lista_czujnikow;
        const auto it = std::find(names.begin(), names.end(), sensor);
        const auto i = static_cast<std::size_t>(it - names.begin());
        if (it == names.end() || i >= spectrometr->wartosci_kalibracyjne_czujnikow.size()) return {};
        return spectrometr->wartosci_kalibracyjne_czujnikow[i];
    };
    files::calibration_info info;
    info.sensor_1 = spectrometr->SENSOR_1;
    info.sensor_2 = spectrometr->SENSOR_2;
    info.dark_a_1 = spectrometr->wsp_a_1;
    info.dark_b_1 = spectrometr->wsp_b_1;
    info.dark_a_2 = spectrometr->wsp_a_2;
    info.dark_b_2 = spectrometr->wsp_b_2;
    info.coefficients_1 = coefficients(info.sensor_1);
    info.coefficients_2 = coefficients(info.sensor_2);
    const fs::path target = files / files::calibration_folder_name / files::calibration_custom_name;
    if (auto st = files::write_calibration_info(target, *key, info); !st) {
        logging::get()->error("cannot write {}: {}", target.string(), st.err().what());
        update_log_label(QStringLiteral("Calibration information not written"), QStringLiteral("orange"));
    }
}

}  // namespace station::gui
