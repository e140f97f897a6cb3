// Widgets of the goniometer window: top row, bottom bar, picture, Control and Settings tabs.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "gui/app/theme.h"
#include "gui/gonio/app_goniometr.h"
#include "gui/gonio/gonio_keyboard.h"
#include "gui/gonio/gonio_picture.h"

namespace station::gui {

namespace {

constexpr std::array<const char*, 3> row_labels = {"C [°] :", "γ [°] :", "Z [mm] :"};

QPushButton* button(const QString& text, QWidget* parent, const char* name, const char* colour = nullptr) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (colour) set_button_colour(b, colour);
    return b;
}

QLineEdit* entry(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setFixedWidth(110);
    return e;
}

}  // namespace

void App_goniometr::build() {
    setWindowTitle(QStringLiteral("Control Goniometer "));
    setFixedSize(1024, 600);
    setObjectName(QStringLiteral("app_goniometr"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x21, 0x21, 0x21));  // grey13
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    const std::array<const char*, 3> tabs = {"Control", "Settings", "Service"};
    for (int i = 0; i < 3; ++i) {
        tab_buttons_[i] = button(QString::fromUtf8(tabs[i]), this, i == 0 ? "tab_control" : i == 1 ? "tab_settings" : "tab_service");
        top->addWidget(tab_buttons_[i]);
    }
    top->addStretch(1);
    outer->addLayout(top);
    connect(tab_buttons_[0], &QPushButton::clicked, this, [this] { show_tab(0); });
    connect(tab_buttons_[1], &QPushButton::clicked, this, [this] { show_tab(1); });
    service_ = new gonio_service(*this, options_.driver.files_folder, options_.service);
    connect(tab_buttons_[2], &QPushButton::clicked, service_, &gonio_service::open_access);

    auto* middle = new QHBoxLayout;
    tabs_ = new QStackedWidget(this);
    tabs_->addWidget(build_control_tab());
    tabs_->addWidget(build_settings_tab());
    tabs_->addWidget(service_->build_tab(this));
    reminder_ = service_->build_reminder(this);
    if (reminder_) tabs_->addWidget(reminder_);
    middle->addWidget(tabs_, 1);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("gonio_picture"));
    picture->setFixedSize(334, 400);
    const auto file = options_.driver.files_folder / "libs/gonio/gonio_app.png";
    QPixmap pm(QString::fromStdString(file.string()));
    if (pm.isNull()) pm = QPixmap::fromImage(draw_gonio_picture());
    picture->setPixmap(pm.scaled(334, 400, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    middle->addWidget(picture, 0, Qt::AlignTop);
    outer->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    connect_button = button(QStringLiteral("Connect"), this, "connect_button");
    log_label = new QLabel(QStringLiteral("   LOG info: "), this);
    log_label->setObjectName(QStringLiteral("log_label"));
    log_label->setStyleSheet(QStringLiteral("color: %1;").arg(colour_hex("orange")));
    auto* stop = button(QStringLiteral("STOP"), this, "stop_button", "orange");
    auto* unlock_b = button(QStringLiteral("Unlock"), this, "unlock_button");
    auto* wifi = button(QStringLiteral("PC Wi-Fi"), this, "wifi_button");
    bottom->addWidget(connect_button);
    bottom->addWidget(log_label, 1);
    bottom->addWidget(stop);
    bottom->addWidget(unlock_b);
    bottom->addWidget(wifi);
    outer->addLayout(bottom);
    connect(stop, &QPushButton::clicked, this, &App_goniometr::stop_all);
    connect(unlock_b, &QPushButton::clicked, this, &App_goniometr::unlock);
    connect(wifi, &QPushButton::clicked, service_, &gonio_service::open_wifi_manager);

    keyboard_ = new OnScreenKeyboardNumber_gonio(this);
    // A due service greets the operator in place of the Control tab.
    show_tab(reminder_ ? 3 : 0);
}

QWidget* App_goniometr::build_control_tab() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("control_tab"));
    auto* col = new QVBoxLayout(page);

    auto* custom = new QFrame(page);
    custom->setObjectName(QStringLiteral("custom_frame"));
    auto* cg = new QGridLayout(custom);
    cg->addWidget(new QLabel(QStringLiteral("  Custom Control"), custom), 0, 0, 1, 6);
    struct jog {
        const char* text;
        int direction;
        double factor;
        const char* name;
    };
    const std::array<jog, 4> jogs = {{{" ➕ ", 1, 0.1, "plus"}, {" ➕➕ ", 1, 1.0, "plusplus"},
                                      {" – ", -1, 0.1, "minus"}, {" –– ", -1, 1.0, "minusminus"}}};
    for (int r = 0; r < 3; ++r) {
        cg->addWidget(new QLabel(QString::fromUtf8(row_labels[r]), custom), r + 1, 0);
        custom_variables[r] = entry(custom, QStringLiteral("custom_entry_%1").arg(r));
        cg->addWidget(custom_variables[r], r + 1, 1);
        for (int k = 0; k < 4; ++k) {
            auto* b = new QPushButton(QString::fromUtf8(jogs[k].text), custom);
            b->setObjectName(QStringLiteral("jog_%1_%2").arg(r).arg(QString::fromLatin1(jogs[k].name)));
            cg->addWidget(b, r + 1, 2 + k);
            connect(b, &QPushButton::pressed, this, [this, r, j = jogs[k]] { jog_press(r, j.direction, j.factor); });
            connect(b, &QPushButton::released, this, &App_goniometr::jog_release);
        }
        connect(custom_variables[r], &QLineEdit::returnPressed, this, [this, r] { move_positions(r); });
    }
    auto* set0 = button(QStringLiteral("Set New Custom 0"), custom, "set_custom_zero_button");
    auto* go0 = button(QStringLiteral("Go to Custom 0"), custom, "go_custom_zero_button");
    cg->addWidget(set0, 4, 0, 1, 3);
    cg->addWidget(go0, 4, 3, 1, 3);
    connect(set0, &QPushButton::clicked, this, [this] { ask_custom_zero(); });
    connect(go0, &QPushButton::clicked, this, &App_goniometr::move_to_custom_zero);
    col->addWidget(custom);

    auto* global = new QFrame(page);
    global->setObjectName(QStringLiteral("global_frame"));
    auto* gg = new QGridLayout(global);
    gg->addWidget(new QLabel(QStringLiteral("  Global Positions"), global), 0, 0, 1, 2);
    for (int r = 0; r < 3; ++r) {
        gg->addWidget(new QLabel(QString::fromUtf8(row_labels[r]), global), r + 1, 0);
        global_variables[r] = entry(global, QStringLiteral("global_entry_%1").arg(r));
        gg->addWidget(global_variables[r], r + 1, 1);
        connect(global_variables[r], &QLineEdit::returnPressed, this, [this, r] { update_position_entry_global(r); });
    }
    col->addWidget(global);
    col->addStretch(1);
    return page;
}

QWidget* App_goniometr::build_settings_tab() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("settings_tab"));
    auto* col = new QVBoxLayout(page);

    auto* times = new QHBoxLayout;
    const std::array<const char*, 3> time_labels = {"C [h]: ", "γ [h]: ", "Z [h]: "};
    for (int r = 0; r < 3; ++r) {
        run_time_labels[r] = new QLabel(QString::fromUtf8(time_labels[r]), page);
        run_time_labels[r]->setObjectName(QStringLiteral("run_time_label_%1").arg(r));
        run_time_bars[r] = new QProgressBar(page);
        run_time_bars[r]->setRange(0, 1000);
        run_time_bars[r]->setTextVisible(false);
        times->addWidget(run_time_labels[r]);
        times->addWidget(run_time_bars[r]);
    }
    auto* copy_logs = button(QStringLiteral("Copy Logs"), page, "copy_logs_button");
    times->addWidget(copy_logs);
    connect(copy_logs, &QPushButton::clicked, this, [this] { service_->copy_logs(); });
    col->addLayout(times);

    auto* speed = new QFrame(page);
    speed->setObjectName(QStringLiteral("speed_frame"));
    auto* sg = new QGridLayout(speed);
    sg->addWidget(new QLabel(QStringLiteral("Speed Control"), speed), 0, 0, 1, 3);
    const std::array<const char*, 3> speed_labels = {" C motor [°/s]", " γ motor [°/s]", " Z motor [mm/s]"};
    // Slider steps of 0.01: γ 0.05 .. 20, the others 0.1 .. 50.
    const std::array<std::pair<int, int>, 3> ranges = {{{10, 5000}, {5, 2000}, {10, 5000}}};
    for (int r = 0; r < 3; ++r) {
        sg->addWidget(new QLabel(QString::fromUtf8(speed_labels[r]), speed), r + 1, 0);
        speed_entries[r] = entry(speed, QStringLiteral("speed_entry_%1").arg(r));
        sg->addWidget(speed_entries[r], r + 1, 1);
        auto* s = new QSlider(Qt::Horizontal, speed);
        s->setObjectName(QStringLiteral("speed_slider_%1").arg(r));
        s->setRange(ranges[r].first, ranges[r].second);
        speed_sliders[r] = s;
        sg->addWidget(s, r + 1, 2);
        connect(speed_entries[r], &QLineEdit::returnPressed, this, [this, r] { update_speed_entry(r); });
        connect(s, &QSlider::sliderPressed, this, [this] {
            slider_press = true;
            touch();
        });
        connect(s, &QSlider::sliderMoved, this, [this, r](int pos) {
            const double v = pos / 100.0;
            axis_speed(r, v);
            speed_entries[r]->setText(QString::number(v, 'f', 2));
            touch();
        });
        connect(s, &QSlider::sliderReleased, this, [this, r, s] {
            const double v = s->value() / 100.0;
            axis_speed(r, v);
            speed_entries[r]->setText(QString::fromStdString(station::shortest(v)));
            slider_press = false;
            touch();
        });
    }
    col->addWidget(speed);

    auto* homing = new QHBoxLayout;
    const std::array<const char*, 3> homing_texts = {"C Axis Calibration", "γ Axis Calibration", "Z Axis Calibration"};
    for (int r = 0; r < 3; ++r) {
        homing_buttons[r] = button(QString::fromUtf8(homing_texts[r]), page, r == 0 ? "homing_c" : r == 1 ? "homing_gamma" : "homing_z");
        homing->addWidget(homing_buttons[r]);
    }
    connect(homing_buttons[0], &QPushButton::clicked, this, &App_goniometr::do_bazowanie_3_goniometr);
    connect(homing_buttons[1], &QPushButton::clicked, this, &App_goniometr::do_bazowanie_1_goniometr);
    connect(homing_buttons[2], &QPushButton::clicked, this, &App_goniometr::do_bazowanie_2_goniometr);
    col->addLayout(homing);
    col->addStretch(1);
    return page;
}

void App_goniometr::show_tab(int index) {
    if (index < 0 || index > 3) return;
    if (index == 2 && !service_->granted()) return;
    if (index == 3 && !reminder_) return;
    tabs_->setCurrentIndex(tabs_->indexOf(index == 3 ? reminder_ : tabs_->widget(index)));
    for (int i = 0; i < 3; ++i) set_button_colour(tab_buttons_[i], i == index ? "grey30" : "blue");
}

int App_goniometr::current_tab() const {
    if (reminder_ && tabs_->currentWidget() == reminder_) return 3;
    return tabs_->currentIndex();
}

}  // namespace station::gui
