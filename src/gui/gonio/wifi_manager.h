// The PC's Wi-Fi chooser of the goniometer window: a list of the visible networks, "🔄 Refresh",
// a password entry and "Connect". Scans and joins run on a worker (the system tools may take
// seconds); their results are posted back. A failing scan leaves the list as it was. Window
// thread only (the worker touches no widget).
#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/pc_wifi.h"

class QLineEdit;
class QListWidget;
class QPushButton;

namespace station::gui {

class WiFiManager : public QWidget {
    Q_OBJECT
public:
    WiFiManager(std::shared_ptr<pc_wifi> wifi, QWidget* frame);
    ~WiFiManager() override;

    void refresh();
    void connect_selected();
    bool busy() const { return busy_; }
    // The outcome of the last connect ("" before the first).
    std::string last_outcome() const { return last_outcome_; }

    QListWidget* list = nullptr;
    QLineEdit* password = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* connect_button = nullptr;

signals:
    void scanned();
    void connect_done(QString outcome);

private:
    void show_names(const std::vector<std::string>& names);
    void run(std::function<void()> job);

    std::shared_ptr<pc_wifi> wifi_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::string last_outcome_;
};

}  // namespace station::gui
