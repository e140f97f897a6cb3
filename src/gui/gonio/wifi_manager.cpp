#include "gui/gonio/wifi_manager.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/error_hooks.h"
#include "gui/app/safe_gui_call.h"
#include "gui/gonio/gonio_service.h"

namespace station::gui {

WiFiManager::WiFiManager(std::shared_ptr<pc_wifi> wifi, QWidget* frame) : QWidget(frame), wifi_(std::move(wifi)) {
    setObjectName(QStringLiteral("wifi_manager"));
    auto* col = new QVBoxLayout(this);
    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("wifi_list"));
    col->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    refresh_button = new QPushButton(QStringLiteral("🔄 Refresh"), this);
    refresh_button->setObjectName(QStringLiteral("wifi_refresh"));
    password = new QLineEdit(this);
    password->setObjectName(QStringLiteral("wifi_password"));
    password->setPlaceholderText(QStringLiteral("Wi-Fi Password"));
    mask_with_stars(password);
    connect_button = new QPushButton(QStringLiteral("Connect"), this);
    connect_button->setObjectName(QStringLiteral("wifi_connect"));
    row->addWidget(refresh_button);
    row->addWidget(password, 1);
    row->addWidget(connect_button);
    col->addLayout(row);
    connect(refresh_button, &QPushButton::clicked, this, &WiFiManager::refresh);
    connect(connect_button, &QPushButton::clicked, this, &WiFiManager::connect_selected);
    refresh();
}

WiFiManager::~WiFiManager() {
    if (worker_.joinable()) worker_.join();
}

void WiFiManager::run(std::function<void()> job) {
    if (busy_.exchange(true)) return;  // one exchange at a time
    if (worker_.joinable()) worker_.join();
    worker_ = start_thread("pc-wifi", [job = std::move(job)] { job(); });
}

void WiFiManager::refresh() {
    QPointer<WiFiManager> self(this);
    auto wifi = wifi_;
    run([self, wifi, this] {
        auto names = wifi->scan();
        busy_ = false;
        safe_gui_call(self.data(), [self, names = std::move(names)] {
            if (!self) return;
            if (names) self->show_names(*names);
            emit self->scanned();
        });
    });
}

void WiFiManager::show_names(const std::vector<std::string>& names) {
    list->clear();
    if (names.empty()) {
        list->addItem(QString::fromUtf8(wifi_no_networks.data(), static_cast<int>(wifi_no_networks.size())));
    } else {
        for (const auto& n : names) list->addItem(QString::fromStdString(n));
    }
    list->setCurrentRow(0);
}

void WiFiManager::connect_selected() {
    auto* item = list->currentItem();
    if (!item) return;
    const std::string ssid = item->text().toStdString();
    if (ssid == wifi_no_networks) return;
    const std::string pw = password->text().toStdString();
    QPointer<WiFiManager> self(this);
    auto wifi = wifi_;
    run([self, wifi, ssid, pw, this] {
        const auto outcome = wifi->connect(ssid, pw);
        busy_ = false;
        safe_gui_call(self.data(), [self, outcome] {
            if (!self) return;
            self->last_outcome_ = outcome;
            emit self->connect_done(QString::fromStdString(outcome));
        });
    });
}

}  // namespace station::gui
