// "Wifi configurator via USB": scans for networks through the instrument's Wi-Fi module, joins one,
// reads the module's address and switches the instrument's Wi-Fi mode. Every exchange runs on a
// worker that holds the driver's busy flag and `_lock` for the whole session (the check loop stays
// off the port) and posts its results to the window thread. The password goes to the module only.
// Threads: the window thread; the workers touch no widget.
#pragma once

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "link/link.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QDialog;

namespace station {
class spectrometr_new;
}

namespace station::gui {

class App;

struct wifi_configurator_options {
    spectrometr_new* driver = nullptr;      // its busy flag and _lock guard each session; may be null
    std::function<void()> stop_live;        // an exchange ends the live view first
    std::shared_ptr<station::clock> clock;  // pauses of the exchanges (the default clock when null)
    double scan_wait_s = 20.0;
    double join_timeout_s = 35.0;
};

class WifiConfigurator : public QWidget {
    Q_OBJECT
public:
    explicit WifiConfigurator(wifi_configurator_options options, QWidget* parent = nullptr);
    ~WifiConfigurator() override;  // waits for the workers

    // ---- state the main window reads and sets ----
    std::shared_ptr<station::link> ser;  // the driver's USB port, or none
    std::string ip;
    bool nowe_ip = false;
    bool czy_wifi_turn_on = false;

    void _set_connected_state(bool connected);
    void log_write(const QString& text);
    QDialog* show__info(const QString& text);

    // ---- the actions of the buttons ----
    void scan();
    void join();
    void show_ip();
    void wifi_on();
    void wifi_off();

    // The ten lines of the instruction panel.
    static const std::vector<QString>& instruction_lines();
    // "●●●●" ... "●○○○" for an RSSI.
    static QString signal_dots(int rssi);

    // Exchanges still running (tests wait for none).
    int running() const { return running_.load(); }

    QPushButton* scan_button = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* on_button = nullptr;
    QPushButton* off_button = nullptr;
    QPushButton* show_ip_button = nullptr;
    QTreeWidget* network_list = nullptr;
    QLineEdit* ssid_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QPlainTextEdit* logs = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // Runs `body` on a worker inside a session (busy flag, _lock, the configurator's own lock);
    // `done` runs on the window thread afterwards.
    void run_session(const char* name, std::function<void(station::link&)> body, std::function<void()> done);
    void post(std::function<void()> fn);
    void error_box(const QString& text);
    station::clock* clk() const;

    wifi_configurator_options options_;
    std::mutex session_mutex_;
    std::atomic<int> running_{0};
    struct worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<worker> workers_;
    QDialog* wait_box_ = nullptr;
};

// Makes the main window's Wi-Fi button open the configurator (created once) and fills its
// wifi hooks.
void install_wifi_configurator(App& app);

}  // namespace station::gui
