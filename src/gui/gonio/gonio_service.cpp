#include "gui/gonio/gonio_service.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/file_io.h"
#include "common/log.h"
#include "common/number_text.h"
#include "common/pc_wifi.h"
#include "gui/app/safe_gui_call.h"
#include "gui/app/theme.h"
#include "gui/gonio/app_goniometr.h"
#include "gui/gonio/gonio_keyboard.h"
#include "gui/gonio/service_app.h"
#include "gui/gonio/wifi_manager.h"

namespace station::gui {

namespace {

// LID gamma speeds the driver accepts, degrees per second.
constexpr double lid_speed_min = 0.05;
constexpr double lid_speed_max = 20.0;
constexpr int test_cycle_ms = 50;
constexpr int internet_period_ms = 1000;

QPushButton* make_button(const QString& text, QWidget* parent, const char* name, const char* colour = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (colour) set_button_colour(b, colour);
    return b;
}

void centre_over(QWidget* w, const QWidget* over) {
    const QRect r = over->frameGeometry();
    w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
}

// A window that only hides when closed.
class hiding_window : public QWidget {
public:
    hiding_window(QWidget* parent, std::function<void()> on_close)
        : QWidget(parent, Qt::Window), on_close_(std::move(on_close)) {}

protected:
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        hide();
        if (on_close_) on_close_();
    }

private:
    std::function<void()> on_close_;
};

// The borderless "Copy Logs" information window; its title strip drags it.
class copy_logs_window : public QWidget {
public:
    copy_logs_window(QWidget* parent, const QString& text, const QString& detail)
        : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName(QStringLiteral("copy_logs_info"));
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedSize(600, 350);
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        auto* strip = new QFrame(this);
        strip->setObjectName(QStringLiteral("info_strip"));
        strip_ = strip;
        auto* sl = new QHBoxLayout(strip);
        auto* title = new QLabel(QStringLiteral("   Info!"), strip);
        title->setObjectName(QStringLiteral("info_title"));
        set_role(title, "title_bar_label");
        auto* x = make_button(QStringLiteral("X"), strip, "info_close", "red");
        sl->addWidget(title, 1);
        sl->addWidget(x);
        col->addWidget(strip);
        auto* panel = new QFrame(this);
        panel->setObjectName(QStringLiteral("info_panel"));
        panel->setAutoFillBackground(true);
        QPalette pal = panel->palette();
        pal.setColor(QPalette::Window, named_colour("orange"));
        panel->setPalette(pal);
        auto* pl = new QVBoxLayout(panel);
        auto* t = new QLabel(text, panel);
        t->setObjectName(QStringLiteral("info_text"));
        t->setAlignment(Qt::AlignCenter);
        t->setStyleSheet(QStringLiteral("color: black; font-size: 22px; font-weight: bold;"));
        auto* d = new QLabel(detail, panel);
        d->setObjectName(QStringLiteral("info_detail"));
        d->setAlignment(Qt::AlignCenter);
        d->setWordWrap(true);
        d->setStyleSheet(QStringLiteral("color: black;"));
        pl->addStretch(1);
        pl->addWidget(t);
        pl->addWidget(d);
        pl->addStretch(1);
        col->addWidget(panel, 1);
        connect(x, &QPushButton::clicked, this, &QWidget::close);
        strip->installEventFilter(this);
        title->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            drag_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - frameGeometry().topLeft();
            dragging_ = true;
        } else if (e->type() == QEvent::MouseMove && dragging_) {
            move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - drag_);
        } else if (e->type() == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
        return QWidget::eventFilter(o, e);
    }

private:
    QWidget* strip_ = nullptr;
    QPoint drag_;
    bool dragging_ = false;
};

// The platform style with "*" as the password character.
class star_style : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

}  // namespace

void mask_with_stars(QLineEdit* e) {
    auto* style = new star_style;
    style->setParent(e);
    e->setStyle(style);
    e->setEchoMode(QLineEdit::Password);
}

gonio_service::gonio_service(App_goniometr& window, const std::filesystem::path& files_dir,
                             gonio_service_options options)
    : QObject(&window),
      w_(window),
      files_dir_(files_dir),
      options_(std::move(options)),
      settings_(options_.settings ? *options_.settings : load_service_settings(files_dir)),
      plan_(files_dir / "service_plan.json", options_.today) {
    plan_.load_or_create_file();
    test_timer_.setInterval(test_cycle_ms);
    connect(&test_timer_, &QTimer::timeout, this, [this] {
        if (tests_) tests_->step();
        if (!tests_ || !tests_->running()) test_timer_.stop();
    });
    auto check = options_.internet_check ? options_.internet_check : internet_monitor::check_fn(http_get_ok);
    internet_ = std::make_unique<internet_monitor>(settings_.check_page, check);
    internet_timer_.setInterval(internet_period_ms);
    connect(&internet_timer_, &QTimer::timeout, this, &gonio_service::check_internet);
}

gonio_service::~gonio_service() {
    test_timer_.stop();
    internet_timer_.stop();
    internet_.reset();  // waits for a check in flight; its result posts to nobody
}

void gonio_service::log(const std::string& message) { w_.log_error(message); }

// ---- Pages ----------------------------------------------------------------------------------------

QWidget* gonio_service::build_tab(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("service_tab"));
    auto* col = new QVBoxLayout(page);

    auto* radios = new QHBoxLayout;
    auto* group = new QButtonGroup(page);
    const std::array<const char*, 3> names = {"Logs", "Service Plan", "Seciurity"};
    const std::array<const char*, 3> ids = {"view_logs", "view_plan", "view_security"};
    for (int i = 0; i < 3; ++i) {
        auto* r = new QRadioButton(QString::fromUtf8(names[i]), page);
        r->setObjectName(QString::fromLatin1(ids[i]));
        group->addButton(r, i);
        radios->addWidget(r);
        if (i == 0) r->setChecked(true);
    }
    radios->addStretch(1);
    col->addLayout(radios);
    connect(group, &QButtonGroup::idClicked, this, &gonio_service::show_view);

    views_ = new QStackedWidget(page);
    log_box_ = new QPlainTextEdit(views_);
    log_box_->setObjectName(QStringLiteral("service_log_box"));
    log_box_->setReadOnly(true);
    const auto day = read_file(w_.logs_path);
    log_box_->setPlainText(day.ok() ? QString::fromStdString(*day) : QStringLiteral("No logs."));
    views_->addWidget(log_box_);

    auto* plan_page = new QWidget(views_);
    auto* pl = new QVBoxLayout(plan_page);
    auto* heading = new QLabel(QStringLiteral("Service Plan"), plan_page);
    set_role(heading, "title");
    pl->addWidget(heading);
    service_app_ = new ServiceApp(plan_, plan_page);
    pl->addWidget(service_app_, 1);
    views_->addWidget(plan_page);

    auto* tests_page = new QWidget(views_);
    tests_page->setObjectName(QStringLiteral("security_view"));
    auto* tg = new QGridLayout(tests_page);
    const std::array<const char*, 5> test_ids = {"test_stop", "test_calibration", "test_motor_time",
                                                 "test_rotation_sensor", "test_motion_control"};
    for (int i = 0; i < 5; ++i) {
        const auto& t = service_test_texts[i];
        test_buttons_[i] = make_button(QString::fromUtf8(t.button.data(), static_cast<int>(t.button.size())),
                                       tests_page, test_ids[i], "grey30");
        auto* d = new QLabel(QString::fromUtf8(t.description.data(), static_cast<int>(t.description.size())),
                             tests_page);
        tg->addWidget(test_buttons_[i], i, 0);
        tg->addWidget(d, i, 1);
        connect(test_buttons_[i], &QPushButton::clicked, this,
                [this, i] { toggle_test(static_cast<service_test>(i)); });
    }
    tg->setRowStretch(5, 1);
    views_->addWidget(tests_page);
    col->addWidget(views_, 1);

    auto* bottom = new QHBoxLayout;
    auto* download = make_button(QStringLiteral("Download logs"), page, "download_logs_button");
    auto* refresh = make_button(QStringLiteral("Refresh pendrive"), page, "refresh_pendrive_button");
    bottom->addWidget(download);
    bottom->addWidget(refresh);
    bottom->addStretch(1);
    col->addLayout(bottom);
    auto* speeds = new QHBoxLayout;
    connect(download, &QPushButton::clicked, this, &gonio_service::download_logs);
    connect(refresh, &QPushButton::clicked, this, &gonio_service::refresh_pendrive);
    auto add_speed = [&](const char* label, const char* name, double v) {
        speeds->addWidget(new QLabel(QString::fromUtf8(label), page));
        auto* e = new QLineEdit(QString::fromStdString(shortest(v)), page);
        e->setObjectName(QString::fromLatin1(name));
        e->setFixedWidth(90);
        e->installEventFilter(this);
        e->installEventFilter(&w_);  // touching it opens the numeric keyboard
        connect(e, &QLineEdit::returnPressed, this, [this, e] { lid_speed_edited(e, true); });
        speeds->addWidget(e);
        return e;
    };
    speed_custom_ = add_speed("LID Custom Speed:", "speed_lid_custom", w_.speed_LID_custom);
    speed_scen_ = add_speed("LID 2 & 3 Speed:", "speed_lid_scen_12", w_.speed_LID_scen_12);
    speeds->addStretch(1);
    col->addLayout(speeds);
    return page;
}

void gonio_service::show_view(int index) {
    if (views_) views_->setCurrentIndex(index);
}

QWidget* gonio_service::build_reminder(QWidget* parent) {
    const auto due = required_services(plan_);
    if (due.empty()) return nullptr;
    auto* page = new QFrame(parent);
    page->setObjectName(QStringLiteral("service_reminder"));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, named_colour("grey10"));
    page->setPalette(pal);
    auto* col = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* x = make_button(QStringLiteral(" X "), page, "reminder_close", "darkred");
    top->addWidget(x);
    col->addLayout(top);
    auto* heading = new QLabel(QStringLiteral("Required service for:"), page);
    heading->setObjectName(QStringLiteral("reminder_heading"));
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 22px; font-weight: bold;").arg(colour_hex("orange")));
    col->addWidget(heading);
    bool fan = false;
    int n = 1;
    for (const auto& [task, days] : due) {
        auto* l = new QLabel(QString::fromStdString(std::to_string(n++) + ". " + task + " in " + std::to_string(days) +
                                                    " days"),
                             page);
        l->setObjectName(QStringLiteral("reminder_line"));
        col->addWidget(l);
        fan = fan || task == "fan_cleaning";
    }
    if (fan) {
        auto* done = make_button(QStringLiteral("Done Fan Cleaning"), page, "reminder_fan_done");
        col->addWidget(done, 0, Qt::AlignLeft);
        connect(done, &QPushButton::clicked, this, [this] {
            if (service_app_)
                service_app_->mark_done("fan_cleaning");
            else
                plan_.update_service("fan_cleaning");
            w_.show_tab(0);
        });
    }
    col->addStretch(1);
    connect(x, &QPushButton::clicked, this, [this] { w_.show_tab(0); });
    return page;
}

// ---- Access ---------------------------------------------------------------------------------------

void gonio_service::open_access() {
    if (granted_) {
        w_.show_tab(2);
        return;
    }
    if (!access_) {
        auto* d = new QDialog(&w_);
        d->setObjectName(QStringLiteral("service_access"));
        d->setWindowTitle(QStringLiteral("Tryb serwisowy"));
        d->setFixedSize(400, 200);
        auto* col = new QVBoxLayout(d);
        col->addWidget(new QLabel(QStringLiteral("Insert service password:"), d));
        access_entry_ = new QLineEdit(d);
        access_entry_->setObjectName(QStringLiteral("service_password"));
        mask_with_stars(access_entry_);
        access_entry_->installEventFilter(&w_);  // the numeric keyboard
        col->addWidget(access_entry_);
        auto* sign = make_button(QStringLiteral("Sign In"), d, "sign_in_button");
        sign->setAutoDefault(false);
        col->addWidget(sign);
        access_message_ = new QLabel(d);
        access_message_->setObjectName(QStringLiteral("access_message"));
        col->addWidget(access_message_);
        connect(sign, &QPushButton::clicked, this, &gonio_service::sign_in);
        connect(access_entry_, &QLineEdit::returnPressed, this, &gonio_service::sign_in);
        access_ = d;
    }
    access_entry_->clear();
    access_message_->clear();
    access_->show();
    centre_over(access_, &w_);
    access_->raise();
}

void gonio_service::sign_in() {
    if (!access_) return;
    if (settings_.access_granted(access_entry_->text().toStdString())) {
        access_message_->setText(QStringLiteral("✅ Dostęp przyznany"));
        access_message_->setStyleSheet(QStringLiteral("color: %1;").arg(colour_hex("green")));
        granted_ = true;
        access_entry_->clear();
        if (w_.keyboard()) w_.keyboard()->hide();
        w_.show_tab(2);
        access_->hide();
    } else {
        access_message_->setText(QStringLiteral("❌ Błędne hasło"));
        access_message_->setStyleSheet(QStringLiteral("color: %1;").arg(colour_hex("red")));
    }
}

// ---- Logs and the stick -------------------------------------------------------------------------------

void gonio_service::append_log(const std::string& entry) {
    if (!log_box_) return;
    if (log_box_->toPlainText() == QStringLiteral("No logs.")) log_box_->clear();
    log_box_->appendPlainText(QString::fromStdString(entry));
    log_box_->verticalScrollBar()->setValue(log_box_->verticalScrollBar()->maximum());
}

std::filesystem::path gonio_service::stick() const {
    return options_.find_stick ? options_.find_stick() : find_stick(settings_.stick_roots);
}

void gonio_service::refresh_pendrive() {
    log(stick().empty() ? "Pendrive not connected!!" : "Pendrive connected!");
}

void gonio_service::download_logs() {
    const auto s = stick();
    if (s.empty()) {
        log("Copy error: Pendrive not found!");
        return;
    }
    log(copy_logs_to_stick(w_.logs_path.parent_path(), s).message);
}

void gonio_service::copy_logs() {
    const auto s = stick();
    log(s.empty() ? "Pendrive not connected!!" : "Pendrive connected!");
    QString text = QStringLiteral("ERROR TO COPIED LOGS!");
    QString detail;
    if (!s.empty()) {
        const auto r = copy_logs_to_stick(w_.logs_path.parent_path(), s);
        log(r.message);
        if (r.ok) {
            text = QStringLiteral("LOGS WAS COPIED TO USB!");
            detail = QString::fromStdString(r.last_file.string());
        }
    }
    if (info_) info_->close();
    auto* info = new copy_logs_window(&w_, text, detail);
    info_ = info;
    info->show();
    centre_over(info, &w_);
    info->raise();
}

// ---- Tests and speeds -------------------------------------------------------------------------------

void gonio_service::toggle_test(service_test t) {
    if (!tests_) {
        service_tests::hooks h;
        h.status = [this](const std::string& text, const std::string& colour) { w_.update_status(text, colour); };
        h.buttons = [this](std::optional<service_test> r) { set_test_buttons(r); };
        tests_ = std::make_unique<service_tests>(*w_.goniometr, w_.goniometr->clk(), h, options_.random);
    }
    tests_->toggle(t);
    if (tests_->running())
        test_timer_.start();
    else
        test_timer_.stop();
}

void gonio_service::set_test_buttons(std::optional<service_test> running) {
    for (int i = 0; i < 5; ++i) {
        const bool own = running && static_cast<int>(*running) == i;
        test_buttons_[i]->setEnabled(!running || own);
        set_button_colour(test_buttons_[i], own ? "darkgreen" : "grey30");
    }
}

void gonio_service::lid_speed_edited(QLineEdit* e, bool on_return) {
    double& stored = e == speed_custom_ ? w_.speed_LID_custom : w_.speed_LID_scen_12;
    bool ok = false;
    const double v = e->text().trimmed().toDouble(&ok);
    if (ok && std::isfinite(v) && v >= lid_speed_min && v <= lid_speed_max) {
        stored = v;
        return;
    }
    // While typing, the beginning of an accepted number ("0", "0.") is left alone.
    static const QRegularExpression partial(QStringLiteral("^\\d*\\.?\\d*$"));
    const QString t = e->text().trimmed();
    if (!on_return && partial.match(t).hasMatch() && (t.isEmpty() || t == "." || t.toDouble() <= lid_speed_max))
        return;
    e->setText(QString::fromStdString(shortest(stored)));
}

bool gonio_service::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::KeyRelease && (o == speed_custom_ || o == speed_scen_)) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) lid_speed_edited(static_cast<QLineEdit*>(o), false);
    }
    return QObject::eventFilter(o, e);
}

// ---- PC Wi-Fi -----------------------------------------------------------------------------------------

void gonio_service::open_wifi_manager() {
    if (!wifi_window_) {
        auto* win = new hiding_window(&w_, [this] { check_internet(); });
        win->setObjectName(QStringLiteral("wifi_window"));
        win->setWindowTitle(QStringLiteral("Wifi Manager"));
        win->setFixedSize(400, 200);
        auto* col = new QVBoxLayout(win);
        auto wifi = std::make_shared<pc_wifi>(pc_wifi::host_platform(), options_.wifi_runner);
        wifi_manager_ = new WiFiManager(wifi, win);
        col->addWidget(wifi_manager_);
        wifi_window_ = win;
        internet_timer_.start();
    }
    wifi_window_->show();
    centre_over(wifi_window_, &w_);
    wifi_window_->raise();
}

void gonio_service::check_internet() {
    QPointer<gonio_service> self(this);
    internet_->request([self](bool online) {
        safe_gui_call(self.data(), [self, online] {
            if (!self) return;
            self->online_ = online;
            if (auto* b = self->w_.findChild<QPushButton*>(QStringLiteral("wifi_button"))) {
                b->setProperty("border_colour", online ? QStringLiteral("darkgreen") : QStringLiteral("red"));
                b->setStyleSheet(QStringLiteral("QPushButton { border: 3px solid %1; }")
                                     .arg(colour_hex(online ? "darkgreen" : "red")));
            }
            emit self->internet_checked(online);
        });
    });
}

}  // namespace station::gui
