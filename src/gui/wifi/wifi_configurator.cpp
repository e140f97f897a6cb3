#include "gui/wifi/wifi_configurator.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "common/error_hooks.h"
#include "common/log.h"
#include "gui/app/app.h"
#include "gui/app/safe_gui_call.h"
#include "gui/app/theme.h"
#include "spectrometer/esp_at.h"
#include "spectrometer/protocol_constants.h"
#include "spectrometer/spectrometr_new.h"

namespace station::gui {

namespace sp = station::spectrometer;

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string trimmed(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

const std::vector<QString>& WifiConfigurator::instruction_lines() {
    static const std::vector<QString> lines = {
        QStringLiteral("1. Check Wifi Network Name on PC.\n"),
        QStringLiteral("2. Set this Wifi as PRIVATE.\n"),
        QStringLiteral("3. Connect the  Spectrometer to PC by USB.\n"),
        QStringLiteral("4. Scan Wifi - Press button.\n"),
        QStringLiteral("5. Select Network and enter password.\n"),
        QStringLiteral("6. Try connect device to wifi network.\n"),
        QStringLiteral("7. Turn on Wifi Mode od device.\n"),
        QStringLiteral("8. The power button  be light-blue.\n"),
        QStringLiteral("9. Disconnect the USB cable within 6 seconds.\n"),
        QStringLiteral("10. At that time, Wi-Fi will be automatically \nturned off and communication will "
                       "switch \nto USB."),
    };
    return lines;
}

QString WifiConfigurator::signal_dots(int rssi) {
    if (rssi >= -50) return QStringLiteral("●●●●");
    if (rssi >= -60) return QStringLiteral("●●●○");
    if (rssi >= -70) return QStringLiteral("●●○○");
    return QStringLiteral("●○○○");
}

WifiConfigurator::WifiConfigurator(wifi_configurator_options options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options)) {
    setObjectName(QStringLiteral("WifiConfigurator"));
    setWindowTitle(QStringLiteral("Wifi configurator via USB"));
    setFixedSize(1000, 650);

    auto* root = new QHBoxLayout(this);

    // Instruction panel.
    auto* instr_frame = new QFrame(this);
    instr_frame->setFrameShape(QFrame::StyledPanel);
    auto* instr_col = new QVBoxLayout(instr_frame);
    auto* instr_title = new QLabel(QStringLiteral("\nINSTRUCTION:\n"), instr_frame);
    instr_title->setObjectName(QStringLiteral("instruction_title"));
    QFont bold = instr_title->font();
    bold.setBold(true);
    instr_title->setFont(bold);
    QString body;
    for (const auto& l : instruction_lines()) body += l;
    auto* instr = new QLabel(body, instr_frame);
    instr->setObjectName(QStringLiteral("instruction_text"));
    instr->setTextFormat(Qt::PlainText);
    instr->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    instr_col->addWidget(instr_title);
    instr_col->addWidget(instr, 1);
    instr_frame->setFixedWidth(330);
    root->addWidget(instr_frame);

    auto* right = new QVBoxLayout;
    root->addLayout(right, 1);

    // Network list.
    network_list = new QTreeWidget(this);
    network_list->setObjectName(QStringLiteral("network_list"));
    network_list->setRootIsDecorated(false);
    network_list->setColumnCount(5);
    network_list->setHeaderLabels({QStringLiteral("Signal"), QStringLiteral("WiFi Name"),
                                   QStringLiteral("RSSI"), QStringLiteral("Channel"), QStringLiteral("MAC")});
    network_list->header()->setStretchLastSection(false);
    for (int c : {0, 2, 3}) network_list->setColumnWidth(c, 70);
    network_list->setColumnWidth(1, 150);
    network_list->setColumnWidth(4, 150);
    network_list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    network_list->headerItem()->setTextAlignment(0, Qt::AlignCenter);
    connect(network_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto sel = network_list->selectedItems();
        if (!sel.isEmpty()) ssid_entry->setText(sel.front()->text(1));
    });
    right->addWidget(network_list, 1);
    scan_button = new QPushButton(QStringLiteral("Scan"), this);
    scan_button->setObjectName(QStringLiteral("scan_button"));
    connect(scan_button, &QPushButton::clicked, this, &WifiConfigurator::scan);
    right->addWidget(scan_button);

    // Join panel.
    auto* join = new QGridLayout;
    join->addWidget(new QLabel(QStringLiteral("WiFi Name:"), this), 0, 0);
    ssid_entry = new QLineEdit(this);
    ssid_entry->setObjectName(QStringLiteral("ssid_entry"));
    join->addWidget(ssid_entry, 0, 1);
    join->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 0);
    password_entry = new QLineEdit(this);
    password_entry->setObjectName(QStringLiteral("password_entry"));
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));  // "•"
    join->addWidget(password_entry, 1, 1);
    connect_button = new QPushButton(QStringLiteral("Connect to Wi-Fi"), this);
    connect_button->setObjectName(QStringLiteral("connect_wifi_button"));
    connect(connect_button, &QPushButton::clicked, this, &WifiConfigurator::join);
    join->addWidget(connect_button, 2, 0, 1, 2);
    right->addLayout(join);

    // Communication mode.
    auto* mode = new QHBoxLayout;
    mode->addWidget(new QLabel(QStringLiteral("Communication Mode:"), this));
    on_button = new QPushButton(QStringLiteral("Turn ON Wi-Fi Mode"), this);
    off_button = new QPushButton(QStringLiteral("Turn OFF Wi-Fi Mode"), this);
    show_ip_button = new QPushButton(QStringLiteral("Show IP"), this);
    on_button->setObjectName(QStringLiteral("wifi_on_button"));
    off_button->setObjectName(QStringLiteral("wifi_off_button"));
    show_ip_button->setObjectName(QStringLiteral("show_ip_button"));
    connect(on_button, &QPushButton::clicked, this, &WifiConfigurator::wifi_on);
    connect(off_button, &QPushButton::clicked, this, &WifiConfigurator::wifi_off);
    connect(show_ip_button, &QPushButton::clicked, this, &WifiConfigurator::show_ip);
    mode->addWidget(on_button);
    mode->addWidget(off_button);
    mode->addWidget(show_ip_button);
    right->addLayout(mode);

    right->addWidget(new QLabel(QStringLiteral("Logs"), this));
    logs = new QPlainTextEdit(this);
    logs->setObjectName(QStringLiteral("logs"));
    logs->setReadOnly(true);
    right->addWidget(logs, 1);

    _set_connected_state(false);
}

WifiConfigurator::~WifiConfigurator() {
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

station::clock* WifiConfigurator::clk() const {
    return options_.clock ? options_.clock.get() : &default_clock();
}

void WifiConfigurator::_set_connected_state(bool connected) {
    for (QPushButton* b : {scan_button, connect_button, on_button, off_button, show_ip_button})
        if (b) b->setEnabled(connected);
}

void WifiConfigurator::log_write(const QString& text) {
    QString t = text;
    while (!t.isEmpty() && t.back().isSpace()) t.chop(1);
    logs->moveCursor(QTextCursor::End);
    logs->insertPlainText(t + QStringLiteral("\n"));
    logs->verticalScrollBar()->setValue(logs->verticalScrollBar()->maximum());
}

QDialog* WifiConfigurator::show__info(const QString& text) {
    auto* w = new QDialog(this);
    w->setObjectName(QStringLiteral("wifi_info"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("  Information"));
    w->setFixedSize(400, 200);
    w->setModal(true);
    auto* col = new QVBoxLayout(w);
    auto* label = new QLabel(text, w);
    label->setObjectName(QStringLiteral("info_text"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    col->addWidget(label, 1);
    w->move(geometry().center() - QPoint(200, 100));
    w->show();
    return w;
}

void WifiConfigurator::error_box(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Błąd"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("wifi_error"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void WifiConfigurator::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

void WifiConfigurator::post(std::function<void()> fn) {
    safe_gui_call(this, std::move(fn));
}

void WifiConfigurator::run_session(const char* name, std::function<void(station::link&)> body,
                                   std::function<void()> done) {
    auto l = ser;
    if (!l) return;
    if (options_.stop_live) options_.stop_live();
    // Finished workers are joined here, so the list does not grow.
    std::erase_if(workers_, [](worker& w) {
        if (!w.finished->load()) return false;
        w.thread.join();
        return true;
    });
    ++running_;
    spectrometr_new* driver = options_.driver;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto t = start_thread(name, [this, l, driver, finished, body = std::move(body), done = std::move(done)] {
        struct finish {
            WifiConfigurator* self;
            std::function<void()> done;
            std::shared_ptr<std::atomic<bool>> finished;
            ~finish() {
                finished->store(true);
                self->post([s = self, d = done] {
                    if (d) d();
                    --s->running_;
                });
            }
        } fin{this, done, finished};
        std::lock_guard own(session_mutex_);
        std::optional<spectrometr_new::busy_scope> busy;
        std::unique_lock<std::mutex> lock;
        if (driver) {
            busy.emplace(*driver);
            lock = std::unique_lock(driver->_lock);
        }
        body(*l);
        try {
            l->reset_input_buffer();
        } catch (const std::exception&) {
        }
    });
    workers_.push_back({std::move(t), std::move(finished)});
}

void WifiConfigurator::scan() {
    if (!ser) return;
    scan_button->setEnabled(false);
    network_list->clear();
    const double wait = options_.scan_wait_s;
    station::clock* c = clk();
    run_session(
        "wifi_scan",
        [this, wait, c](station::link& l) {
            try {
                std::vector<sp::wifi_network> nets;
                {
                    sp::pass_through pt(l, c);
                    l.write("AT\n");
                    l.write("AT\n");
                    // Their answers are read here, so that no later read ends on them.
                    for (int i = 0; i < 2; ++i) (void)sp::read_until_final(l, sp::at_default_wait, c);
                    sp::wifi_diagnostics(l, c);
                    nets = sp::wifi_list_networks(l, wait, c);
                }
                std::stable_sort(nets.begin(), nets.end(),
                                 [](const auto& a, const auto& b) { return a.rssi > b.rssi; });
                post([this, nets] {
                    for (const auto& n : nets) {
                        auto* item = new QTreeWidgetItem(network_list);
                        item->setText(0, signal_dots(n.rssi));
                        item->setTextAlignment(0, Qt::AlignCenter);
                        item->setText(1, q(n.ssid));
                        item->setText(2, QString::number(n.rssi) + QStringLiteral(" dBm"));
                        item->setText(3, QString::number(n.channel));
                        item->setText(4, q(n.mac));
                        log_write(QStringLiteral("  SSID=\"%1\"  RSSI=%2 dBm  CH=%3  MAC=%4")
                                      .arg(q(n.ssid))
                                      .arg(n.rssi)
                                      .arg(n.channel)
                                      .arg(q(n.mac)));
                    }
                    log_write(QStringLiteral("[OK] The End of Scan. Found: ") + QString::number(nets.size()));
                });
            } catch (const std::exception& e) {
                post([this, m = q(e.what())] { log_write(QStringLiteral("[ERR] Scan: ") + m); });
            }
        },
        [this] { scan_button->setEnabled(ser != nullptr); });
}

void WifiConfigurator::join() {
    if (!ser) return;
    const std::string ssid = ssid_entry->text().trimmed().toStdString();
    if (ssid.empty()) {
        show__info(QStringLiteral("Insert SSID (or select from list)."));
        return;
    }
    // The password lives only in this call and the worker; the field keeps it for another try.
    std::string password = password_entry->text().toStdString();
    connect_button->setEnabled(false);
    const double timeout = options_.join_timeout_s;
    station::clock* c = clk();
    run_session(
        "wifi_join",
        [this, ssid, password = std::move(password), timeout, c](station::link& l) mutable {
            try {
                sp::join_result r;
                {
                    sp::pass_through pt(l, c);
                    l.write("AT\n");
                    (void)sp::read_until_final(l, sp::at_default_wait, c);
                    (void)sp::at(l, "AT", sp::at_default_wait, c);
                    (void)sp::at(l, "AT+RST", sp::at_default_wait, c);
                    // A restart turns the echo on again, which would repeat the password.
                    (void)sp::at(l, "ATE0", sp::at_default_wait, c);
                    (void)sp::at(l, "AT+CWMODE=1", sp::at_default_wait, c);
                    post([this, ssid] {
                        log_write(QStringLiteral("[i] Try to Connect with SSID=\"") + q(ssid) +
                                  QStringLiteral("\" ..."));
                    });
                    r = sp::wifi_join(l, ssid, password, timeout, c);
                    std::fill(password.begin(), password.end(), '\0');
                }
                post([this, r] {
                    if (r.ok) {
                        log_write(QStringLiteral("[OK] Connected. Device IP: ") + q(r.ip));
                        show__info(QStringLiteral("Connected!\n\nDevice IP: ") + q(r.ip));
                        ip = r.ip;
                        nowe_ip = true;
                    } else {
                        log_write(QStringLiteral("[ERR] Comuniaction Error:\n\n") + q(r.raw));
                        show__info(QStringLiteral("Comuniaction Error:!\n\n") + q(r.raw).left(800));
                    }
                });
            } catch (const std::exception& e) {
                post([this, m = q(e.what())] {
                    log_write(QStringLiteral("[ERR] Join: ") + m);
                    error_box(m);
                });
            }
        },
        [this] { connect_button->setEnabled(ser != nullptr); });
}

void WifiConfigurator::show_ip() {
    if (!ser) return;
    station::clock* c = clk();
    run_session(
        "wifi_show_ip",
        [this, c](station::link& l) {
            try {
                std::string reply;
                {
                    sp::pass_through pt(l, c);
                    (void)sp::at(l, "AT", sp::at_default_wait, c);
                    reply = sp::at(l, "AT+CIPSTA?", sp::cipsta_wait, c);
                }
                const auto found = sp::parse_station_ip(reply);
                post([this, reply, found] {
                    log_write(QStringLiteral("AT+CIPSTA?\n") + q(reply));
                    if (found) {
                        show__info(QStringLiteral("IP  Address:\n\n") + q(*found));
                        ip = *found;
                        nowe_ip = true;
                    }
                });
            } catch (const std::exception& e) {
                post([this, m = q(e.what())] { log_write(QStringLiteral("[ERR] CIPSTA: ") + m); });
            }
        },
        nullptr);
}

void WifiConfigurator::wifi_on() {
    if (!ser) return;
    if (wait_box_) wait_box_->close();
    wait_box_ = show__info(QStringLiteral("Turning on Wi-Fi in progress.\n\n Please wait 5-10 seconds."));
    connect(wait_box_, &QObject::destroyed, this, [this] { wait_box_ = nullptr; });
    station::clock* c = clk();
    run_session(
        "wifi_on",
        [this, c](station::link& l) {
            try {
                l.reset_input_buffer();
                l.write(sp::cmd_wifi_mode_on);
                c->sleep(sp::wifi_on_answer_wait);
                const std::string reply = l.readline();
                post([this, reply] {
                    log_write(QStringLiteral("[i] Turn ON Wi-Fi -> ") + q(reply));
                    czy_wifi_turn_on = true;
                    if (wait_box_) wait_box_->close();
                    show__info(
                        QStringLiteral("Check the color of the button on the device. \n\nIf it is light "
                                       "blue, you can disconnect the USB. "));
                });
            } catch (const std::exception& e) {
                post([this, m = q(e.what())] {
                    if (wait_box_) wait_box_->close();
                    log_write(QStringLiteral("[ERR] Wi-Fi ON: ") + m);
                });
            }
        },
        nullptr);
}

void WifiConfigurator::wifi_off() {
    if (!ser) return;
    station::clock* c = clk();
    run_session(
        "wifi_off",
        [this, c](station::link& l) {
            try {
                l.reset_input_buffer();
                l.write(sp::cmd_wifi_mode_off);
                c->sleep(0.3);
                const std::string reply = l.readline();
                post([this, reply] { log_write(QStringLiteral("[i] Wyłącz Wi-Fi -> ") + q(reply)); });
                l.write(sp::cmd_identify);
                c->sleep(0.2);
                const std::string id = trimmed(l.readline());
                post([this, id] {
                    log_write(QStringLiteral("I >> ") + q(id));
                    czy_wifi_turn_on = false;
                });
            } catch (const std::exception& e) {
                post([this, m = q(e.what())] { log_write(QStringLiteral("[ERR] Wi-Fi OFF: ") + m); });
            }
        },
        nullptr);
}

// ---- the main window's side ------------------------------------------------------------------

void install_wifi_configurator(App& app) {
    app.shell.open_wifi = [&app] {
        auto* w = qobject_cast<WifiConfigurator*>(app.window_wifi.data());
        spectrometr_new& d = *app.spectrometr;
        const bool usb = d.czy_connected && !d.czy_cnnected_by_wifi;
        if (!w) {
            wifi_configurator_options o;
            o.driver = &d;
            o.stop_live = [&app] {
                if (app.czy_live) app.measure_live_spectrometr_thread();
            };
            o.clock = default_clock_ptr();
            w = new WifiConfigurator(std::move(o), &app);
            w->ip = d.host.get();
            app.window_wifi = w;
            app.czy_wifi_window_created = true;
            app.wifi.take_new_ip = [w]() -> std::optional<std::string> {
                if (!w->nowe_ip) return std::nullopt;
                w->nowe_ip = false;
                return w->ip;
            };
            app.wifi.has_port = [w] { return w->ser != nullptr; };
            app.wifi.withdraw_port = [w] {
                w->ser = nullptr;
                w->_set_connected_state(false);
            };
            app.wifi.give_port = [w, &d] {
                w->ser = d.ser();
                w->_set_connected_state(w->ser != nullptr);
            };
            app.wifi.set_ip = [w](const std::string& ip) { w->ip = ip; };
        }
        if (usb)
            app.wifi.give_port();
        else
            app.wifi.withdraw_port();
        w->show();
        w->raise();
    };
}

}  // namespace station::gui
