// The goniometer window's service functions: the access window "Tryb serwisowy", the Service tab
// (log box, plan list, the safety and motion tests, stick copies of the logs, the LID speeds),
// the due-service reminder in place of the Control tab, the "Copy Logs" information window, and
// the PC's Wi-Fi ("Wifi Manager" window, internet check shown as the Wi-Fi button's border).
//
// The access code, the internet check page and the stick roots are installation settings
// (libs/service_settings.json); the code is never shown or logged.
//
// Threads: window thread only; the internet check and the Wi-Fi exchanges run on workers and
// post their results here.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/command_runner.h"
#include "common/internet_check.h"
#include "goniometer/gonio_log.h"
#include "goniometer/service_plan.h"
#include "sequences/service_tests.h"

class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace station::gui {

class App_goniometr;
class ServiceApp;
class WiFiManager;

struct gonio_service_options {
    // The stick's mount point, or empty (null: the mount table under the settings' roots).
    std::function<std::filesystem::path()> find_stick;
    command_runner wifi_runner;                 // null: the system's tools
    internet_monitor::check_fn internet_check;  // null: an HTTP GET of the settings' page
    ServicePlan::today_fn today;                // null: the local date
    service_tests::random_fn random;            // null: a random device
    std::optional<service_settings> settings;   // null: read from the files folder
};

// Shows each character of a password entry as "*".
void mask_with_stars(QLineEdit* e);

class gonio_service : public QObject {
    Q_OBJECT
public:
    gonio_service(App_goniometr& window, const std::filesystem::path& files_dir, gonio_service_options options);
    ~gonio_service() override;

    // ---- Pages the window places in its tab stack -----------------------------------------------
    QWidget* build_tab(QWidget* parent);
    // The reminder page when some service is due within 7 days, else nullptr.
    QWidget* build_reminder(QWidget* parent);

    // ---- Access ---------------------------------------------------------------------------------
    // "Service": the access window unless the Service tab is open already.
    void open_access();
    QDialog* access_dialog() const { return access_; }
    void sign_in();
    bool granted() const { return granted_; }

    // ---- Logs -------------------------------------------------------------------------------------
    // A new entry of the log file (already written), appended to the box.
    void append_log(const std::string& entry);
    void refresh_pendrive();
    void download_logs();
    // "Copy Logs" of the Settings tab.
    void copy_logs();
    QWidget* info_window() const { return info_; }

    // ---- Plan, tests, speeds ------------------------------------------------------------------------
    ServicePlan& plan() { return plan_; }
    ServiceApp* service_app() const { return service_app_; }
    service_tests* tests() const { return tests_.get(); }
    void toggle_test(service_test t);
    void lid_speed_edited(QLineEdit* e, bool on_return);

    // ---- PC Wi-Fi ---------------------------------------------------------------------------------------
    void open_wifi_manager();
    QWidget* wifi_window() const { return wifi_window_; }
    WiFiManager* wifi_manager() const { return wifi_manager_; }
    void check_internet();
    // Last result shown on the button (nullopt before the first).
    std::optional<bool> online() const { return online_; }
    const service_settings& settings() const { return settings_; }

signals:
    void internet_checked(bool online);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void show_view(int index);
    void set_test_buttons(std::optional<service_test> running);
    std::filesystem::path stick() const;
    void log(const std::string& message);

    App_goniometr& w_;
    std::filesystem::path files_dir_;
    gonio_service_options options_;
    service_settings settings_;
    ServicePlan plan_;
    bool granted_ = false;
    QPointer<QDialog> access_;
    QLineEdit* access_entry_ = nullptr;
    QLabel* access_message_ = nullptr;
    QPlainTextEdit* log_box_ = nullptr;
    QStackedWidget* views_ = nullptr;
    ServiceApp* service_app_ = nullptr;
    std::array<QPushButton*, 5> test_buttons_{};
    QLineEdit* speed_custom_ = nullptr;
    QLineEdit* speed_scen_ = nullptr;
    std::unique_ptr<service_tests> tests_;
    QTimer test_timer_;
    QPointer<QWidget> info_;
    QPointer<QWidget> wifi_window_;
    WiFiManager* wifi_manager_ = nullptr;
    QTimer internet_timer_;
    std::optional<bool> online_;
    std::unique_ptr<internet_monitor> internet_;
};

}  // namespace station::gui
