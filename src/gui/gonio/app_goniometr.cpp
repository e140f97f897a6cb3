#include "gui/gonio/app_goniometr.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

#include "common/error_hooks.h"
#include "common/number_text.h"
#include "goniometer/poll_cycle.h"
#include "goniometer/protocol.h"
#include "gui/app/safe_gui_call.h"
#include "gui/app/theme.h"
#include "gui/gonio/gonio_keyboard.h"

namespace station::gui {

namespace gp = station::goniometer;

namespace {

constexpr double entry_rule_s = 15.0;
constexpr double homing_settle_s = 1.5;
constexpr int homing_pause_ms = 500;
constexpr int watch_ms = 2000;
constexpr double full_run_hours = 30000.0;
constexpr double gamma_entry_limit = 93.0;

}  // namespace

App_goniometr::App_goniometr(std::filesystem::path main_path, app_goniometr_options options, QWidget* parent)
    : QWidget(parent, Qt::Window),
      clock_(options.clock ? options.clock : default_clock_ptr()),
      options_(std::move(options)),
      log_(main_path) {
    if (options_.driver.files_folder.empty()) options_.driver.files_folder = main_path;
    logs_path = log_.path();
    build();
    for (auto* e : custom_variables) e->installEventFilter(this);
    for (auto* e : global_variables) e->installEventFilter(this);
    for (auto* e : speed_entries) e->installEventFilter(this);

    poll_timer_.setSingleShot(true);
    poll_timer_.setTimerType(Qt::PreciseTimer);
    connect(&poll_timer_, &QTimer::timeout, this, &App_goniometr::read_goniometr_positions);
    watch_timer_.setSingleShot(true);
    connect(&watch_timer_, &QTimer::timeout, this, &App_goniometr::after_plug_in);
    jog_timer_.setTimerType(Qt::PreciseTimer);
    connect(&jog_timer_, &QTimer::timeout, this, [this] {
        if (jog_step_) jog_step_();
    });

    goniometr = std::make_unique<new_goniometr>(options_.driver);
    QPointer<App_goniometr> self(this);
    goniometr->set_status_sink([self](const std::string& text, const std::string& colour) {
        if (!self) return;
        if (QThread::currentThread() == self->thread())
            self->update_status(text, colour);
        else
            safe_gui_call(self.data(), [self, text, colour] {
                if (self) self->update_status(text, colour);
            });
    });
    goniometr->set_log_sink([self](const std::string& text) {
        if (!self) return;
        if (QThread::currentThread() == self->thread())
            self->log_error(text);
        else
            safe_gui_call(self.data(), [self, text] {
                if (self) self->log_error(text);
            });
    });
    if (options_.connect_at_start) goniometr->connect();
    after_plug_in();
    service_->check_internet();
    if (options_.full_screen) setWindowState(windowState() | Qt::WindowFullScreen);
}

App_goniometr::~App_goniometr() {
    poll_timer_.stop();
    watch_timer_.stop();
    jog_timer_.stop();
    // The sinks point at this window: silence them before the thread's last cycle.
    goniometr->set_status_sink({});
    goniometr->set_log_sink({});
    goniometr->close();
}

// ---- Texts --------------------------------------------------------------------------------------

void App_goniometr::update_status(const std::string& text, const std::string& colour) {
    log_label->setText(QString::fromStdString(text));
    log_label->setStyleSheet(QStringLiteral("color: %1;").arg(colour_hex(colour)));
}

void App_goniometr::log_error(const std::string& message) {
    const auto entry = log_.log_error(message);
    if (service_) service_->append_log(entry);
}

void App_goniometr::set_gamma_custom_text(const std::string& text) {
    custom_variables[1]->setText(QString::fromStdString(text));
}

double App_goniometr::move_speed(int axis) const {
    return axis == 1 ? speed_1_move : axis == 2 ? speed_2_move : speed_3_move;
}

// ---- Axes by row (C, γ, Z) ----------------------------------------------------------------------

double App_goniometr::global_of(int row) const {
    const auto& d = *goniometr;
    return row == 0 ? d.position_3_wzg_kran.load() : row == 1 ? d.position_1_wzg_kran.load() : d.position_2_wzg_kran.load();
}

double App_goniometr::global_last_of(int row) const {
    const auto& d = *goniometr;
    return row == 0 ? d.position_3_wzg_kran_last.load()
           : row == 1 ? d.position_1_wzg_kran_last.load()
                      : d.position_2_wzg_kran_last.load();
}

double App_goniometr::custom_of(int row) const {
    const auto& d = *goniometr;
    return row == 0 ? d.position_3_custom.load() : row == 1 ? d.position_1_custom.load() : d.position_2_custom.load();
}

void App_goniometr::axis_move(int row, double d) {
    if (row == 0) goniometr->obrot_w_pion(d);
    else if (row == 1) goniometr->obrot_w_poziom(d);
    else goniometr->przesuniecie_w_poziom(d);
}

void App_goniometr::axis_speed(int row, double v) {
    if (row == 0) goniometr->set_speed_3(v);
    else if (row == 1) goniometr->set_speed_1(v);
    else goniometr->set_speed_2(v);
}

// ---- Connection watch and the poll cycle ---------------------------------------------------------

void App_goniometr::after_plug_in() {
    watch_timer_.stop();
    if (goniometr->czy_connected) {
        connect_button->setText(QStringLiteral("Connected"));
        connect_button->setStyleSheet(QStringLiteral("background: %1; border: 2px solid %2;")
                                          .arg(colour_hex("grey20"), colour_hex("darkgreen")));
        next_cycle_ms_ = 0;
        poll_timer_.start(0);
    } else {
        connect_button->setText(QStringLiteral("Not Connected"));
        connect_button->setStyleSheet(QStringLiteral("background: %1; border: 2px solid %2;")
                                          .arg(colour_hex("grey20"), colour_hex("darkred")));
        watch_timer_.start(watch_ms);
    }
}

bool App_goniometr::may_overwrite(QLineEdit* e) const {
    return !(e->hasFocus() && now() - t_fokus_entry < entry_rule_s);
}

void App_goniometr::set_entry(QLineEdit* e, double v, bool speed) {
    if (!may_overwrite(e) || (speed && slider_press)) return;
    const QString t = QString::fromStdString(shortest(v));
    if (e->text() != t) e->setText(t);
}

void App_goniometr::refresh_custom() {
    for (int r = 0; r < 3; ++r) set_entry(custom_variables[r], custom_of(r));
}

void App_goniometr::refresh_global() {
    for (int r = 0; r < 3; ++r) set_entry(global_variables[r], global_of(r));
}

void App_goniometr::refresh_speeds() {
    const std::array<double, 3> v = {goniometr->speed_3.load(), goniometr->speed_1.load(), goniometr->speed_2.load()};
    for (int r = 0; r < 3; ++r) {
        set_entry(speed_entries[r], v[r], true);
        if (!slider_press && may_overwrite(speed_entries[r])) {
            const QSignalBlocker block(speed_sliders[r]);
            speed_sliders[r]->setValue(int(std::lround(v[r] * 100)));
        }
    }
}

void App_goniometr::refresh_run_times() {
    const std::array<double, 3> h = {goniometr->time_ax_3.load(), goniometr->time_ax_1.load(), goniometr->time_ax_2.load()};
    const std::array<const char*, 3> labels = {"C [h]: ", "γ [h]: ", "Z [h]: "};
    for (int r = 0; r < 3; ++r) {
        run_time_bars[r]->setValue(int(std::clamp(h[r] / full_run_hours, 0.0, 1.0) * 1000));
        run_time_labels[r]->setText(QString::fromUtf8(labels[r]) + QString::number(std::floor(h[r]), 'f', 0));
    }
}

namespace {

bool gamma_zero_allowed(double g) { return g >= -3.0 && g <= 3.0; }
bool c_zero_allowed(double c) { return c >= -110.0 && c < 10.0; }

}  // namespace

void App_goniometr::refresh_warnings() {
    // The entries warn where set_custom_zero would refuse a new zero.
    const std::array<int, 2> state = {c_zero_allowed(goniometr->position_3_wzg_kran) ? 0 : 1,
                                      gamma_zero_allowed(goniometr->position_1_wzg_kran) ? 0 : 1};
    for (int r = 0; r < 2; ++r) {
        if (warn_state_[r] == state[r]) continue;
        warn_state_[r] = state[r];
        custom_variables[r]->setProperty("warning", state[r] == 1);
        custom_variables[r]->setStyleSheet(
            state[r] ? QStringLiteral("background: %1; color: black; border: 2px solid %2;")
                           .arg(colour_hex("yellow"), colour_hex("orange"))
                     : QStringLiteral("background: %1; color: black; border: 2px solid %2;")
                           .arg(colour_hex("white"), colour_hex("grey30")));
    }
}

void App_goniometr::read_goniometr_positions() {
    poll_timer_.stop();  // one schedule: a call from elsewhere replaces the pending one
    QElapsedTimer spent;
    spent.start();
    const double t0 = now();
    next_cycle_ms_ = 100;
    try {
        if (!goniometr->czy_connected) {
            after_plug_in();
            return;
        }
        if (record_cycles) cycle_starts.push_back(t0);
        // 1. The homing flag cleared (a homing-finished event): the sub-state begins.
        if (czy_rozpoczeto_kalibracje && !goniometr->czy_kalibracja && !czy_na_krancowce) {
            t_start_y_calib = t0;
            czy_na_krancowce = true;
        }
        gp::queue_poll_part(*goniometr, gp::poll_part::custom);
        refresh_custom();
        if (licznik_zapytan_o_limit > gp::poll_runtime_after) {
            gp::queue_poll_part(*goniometr, gp::poll_part::run_times);
            licznik_zapytan_o_limit = 0;
            refresh_run_times();
        }
        gp::queue_poll_part(*goniometr, gp::poll_part::global);
        refresh_global();
        refresh_warnings();
        supervise();
        gp::queue_poll_part(*goniometr, gp::poll_part::speeds);
        refresh_speeds();
        ++licznik_zapytan_o_limit;
    } catch (...) {
        report_gui_exception(std::current_exception());
        after_plug_in();
        return;
    }
    if (record_cycles) cycle_durations.push_back(double(spent.nsecsElapsed()) * 1e-9);
    poll_timer_.start(next_cycle_ms_);
}

// ---- Homing supervision ---------------------------------------------------------------------------

void App_goniometr::enable_homing_buttons() {
    for (auto* b : homing_buttons) {
        b->setEnabled(true);
        set_button_colour(b, "blue");
    }
}

void App_goniometr::end_homing(bool clear_driver) {
    enable_homing_buttons();
    czy_rozpoczeto_kalibracje = false;
    czy_na_krancowce = false;  // a left-over sub-state would end the next γ homing at once
    if (clear_driver) goniometr->czy_kalibracja = false;
}

void App_goniometr::finish_homing(const std::string& text, const char* colour) {
    end_homing(false);
    update_status(text, colour);
    goniometr->odblokuj();
    next_cycle_ms_ = 100 + homing_pause_ms;  // the pause, scheduled instead of blocking
}

void App_goniometr::supervise() {
    auto& d = *goniometr;
    const double t = now();
    if (d.position_1_enkoder > 98 || d.position_1_enkoder < -98) {
        d.stop_motor();
        end_homing(true);
        update_status("Stopped y axis!!!", "orange");
    }
    if (czy_rozpoczeto_kalibracje) {
        const bool c_runs = homing_buttons[0]->isEnabled();
        const bool y_runs = homing_buttons[1]->isEnabled();
        const bool z_runs = homing_buttons[2]->isEnabled();
        const double p1 = d.position_1_wzg_kran, p1l = d.position_1_wzg_kran_last;
        const double p2 = d.position_2_wzg_kran, p2l = d.position_2_wzg_kran_last;
        const double p3 = d.position_3_wzg_kran, p3l = d.position_3_wzg_kran_last;
        if (y_runs && !c_runs && !z_runs) {
            if (std::abs(d.position_1_enkoder) > 95 || p2 != p2l || p3 != p3l) {
                d.stop_motor();
                end_homing(true);
                update_status("Stopped y calibration!!! Try again.", "orange");
            } else if (!czy_na_krancowce) {
                if (t - t_start_y_calib > homing_settle_s && p1 == 0 && p1l == 0) {
                    czy_na_krancowce = true;
                    t_start_y_calib = t;
                }
            } else {
                d.stop_motor();
                if (t - t_start_y_calib > homing_settle_s) finish_homing("Finished y calibration.", "white");
            }
        } else if (z_runs && !c_runs && !y_runs) {
            if (p2 < -130 || p1 != p1l || p3 != p3l) {
                d.stop_motor();
                end_homing(true);
                update_status("Stopped Z calibration!!! Try again.", "orange");
            } else if (t - t_start_y_calib > homing_settle_s && p2 == 0 && p2l == 0) {
                end_homing(true);
                update_status("Finished Z calibration.", "white");
                d.odblokuj();
                next_cycle_ms_ = 100 + homing_pause_ms;
            }
        } else if (c_runs && !y_runs && !z_runs) {
            if (p1 != p1l || p2 != p2l) {
                d.stop_motor();
                end_homing(true);
                update_status("Stopped C calibration!!! Try again.", "orange");
            } else if (t - t_start_y_calib > homing_settle_s && p3 == 0 && p3l == 0) {
                finish_homing("Finished C calibration.", "darkgreen");
            }
        }
    }
    if (d.get_grzyb()) {
        d.stop_motor();
        end_homing(true);
    }
}

void App_goniometr::start_homing(int row) {
    auto& d = *goniometr;
    if (!d.czy_connected || d.get_grzyb() || d.czy_kalibracja) return;
    t_start_y_calib = now();
    czy_rozpoczeto_kalibracje = true;
    czy_na_krancowce = false;
    static constexpr std::array<const char*, 3> log_texts = {"C Axis Calibration", "Y Axis Calibration",
                                                             "Bench Axis Calibration"};
    static constexpr std::array<const char*, 3> started = {"Started C axis calibration...",
                                                           "Started y axis calibration...",
                                                           "Started Z axis calibration..."};
    if (row == 0) d.go_to_bazowanie_3();
    else if (row == 1) d.go_to_bazowanie_1();
    else d.go_to_bazowanie_2();
    log_error(log_texts[row]);
    for (int r = 0; r < 3; ++r) {
        homing_buttons[r]->setEnabled(r == row);
        if (r == row) set_button_colour(homing_buttons[r], "darkgreen");
    }
    update_status(started[row], "white");
}

void App_goniometr::do_bazowanie_1_goniometr() { start_homing(1); }
void App_goniometr::do_bazowanie_2_goniometr() { start_homing(2); }
void App_goniometr::do_bazowanie_3_goniometr() { start_homing(0); }

// ---- Bottom bar ----------------------------------------------------------------------------------

void App_goniometr::stop_all() {
    jog_release();
    goniometr->stop_motor();
    update_status("STOPED all motors!!", "orange");
    end_homing(true);
}

void App_goniometr::unlock() {
    if (!goniometr->czy_connected) return;
    goniometr->odblokuj();
    update_status("Safety OK!", "white");
    end_homing(true);
}

// ---- Jogging, typed targets, speeds --------------------------------------------------------------

void App_goniometr::jog_press(int row, int direction, double factor) {
    touch();
    goniometr->set_speed_1(speed_1_move);
    goniometr->set_speed_2(speed_2_move);
    goniometr->set_speed_3(speed_3_move);
    const double d = step_ruch * factor * direction;
    axis_move(row, d);
    jog_timer_.stop();
    if (factor == 1.0) {
        jog_step_ = [this, row, d] { axis_move(row, d); };
        jog_timer_.start(row == 0 ? 30 : 100);
    }
}

void App_goniometr::jog_release() {
    jog_timer_.stop();
    jog_step_ = {};
}

namespace {

std::optional<double> entry_number(const QLineEdit* e) { return gp::parse_finite(e->text().toStdString()); }

}  // namespace

void App_goniometr::move_positions(int row) {
    const auto t = entry_number(custom_variables[row]);
    const double d = global_of(row) - custom_of(row);
    bool ok = false;
    if (t) {
        const double g = *t + d;  // where the axis would stand, globally
        if (row == 0) ok = g >= goniometr->min_C && g <= goniometr->max_C;
        else if (row == 1) ok = g >= -gamma_entry_limit && g <= gamma_entry_limit;
        else ok = g >= goniometr->min_bench && g <= goniometr->max_bench;
    }
    touch();
    if (!ok) {
        // Refused: the entry shows the last value again and nothing moves.
        custom_variables[row]->setText(keyboard_->last_value);
        return;
    }
    axis_move(row, *t - custom_of(row));
    keyboard_->last_value = QString::fromStdString(shortest(*t));
    keyboard_->hide();
}

void App_goniometr::update_position_entry_global(int row) {
    const auto t = entry_number(global_variables[row]);
    bool ok = false;
    if (t) {
        if (row == 0) ok = *t >= goniometr->min_C && *t <= goniometr->max_C;
        else if (row == 1) ok = *t >= goniometr->min_y && *t <= goniometr->max_y;
        else ok = *t >= goniometr->min_bench && *t <= goniometr->max_bench;
    }
    touch();
    if (!ok) {
        global_variables[row]->setText(keyboard_->last_value);
        return;
    }
    axis_move(row, *t - global_of(row));
    keyboard_->last_value = QString::fromStdString(shortest(*t));
    keyboard_->hide();
}

void App_goniometr::update_speed_entry(int row) {
    const auto v = entry_number(speed_entries[row]);
    touch();
    if (!v || !(*v > 0.1 && *v < 100)) {
        speed_entries[row]->setText(keyboard_->last_value);
        return;
    }
    axis_speed(row, *v);
    keyboard_->last_value = QString::fromStdString(shortest(*v));
    keyboard_->hide();
}

// ---- Custom zero -----------------------------------------------------------------------------------

void App_goniometr::set_custom_zero() {
    auto& d = *goniometr;
    if (!d.czy_connected) return;
    if (!gamma_zero_allowed(d.position_1_wzg_kran)) {
        const std::string m = "Not possible due to exceeding the adjustment range for the y-axis.";
        log_error(m);
        update_status(m, "orange");
        return;
    }
    if (!c_zero_allowed(d.position_3_wzg_kran)) {
        const std::string m = "Not possible due to exceeding the adjustment range for the C-axis.";
        log_error(m);
        update_status(m, "orange");
        return;
    }
    d.set_new_custom_0_1();
    d.set_new_custom_0_2();
    d.set_new_custom_0_3();
    log_error("Set Custom New 0");
}

QDialog* App_goniometr::ask_custom_zero() {
    if (confirm_) return confirm_;
    auto* dlg = new QDialog(this);
    dlg->setObjectName(QStringLiteral("custom_zero_confirm"));
    dlg->setWindowTitle(QStringLiteral("Information"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setModal(true);
    auto* col = new QVBoxLayout(dlg);
    col->addWidget(new QLabel(QStringLiteral("Are you sure you want to set a new custom 0?"), dlg));
    auto* row = new QHBoxLayout;
    auto* yes = new QPushButton(QStringLiteral("Yes"), dlg);
    yes->setObjectName(QStringLiteral("yes_button"));
    auto* no = new QPushButton(QStringLiteral("No"), dlg);
    no->setObjectName(QStringLiteral("no_button"));
    row->addWidget(yes);
    row->addWidget(no);
    col->addLayout(row);
    connect(yes, &QPushButton::clicked, this, [this, dlg] {
        set_custom_zero();
        dlg->close();
    });
    connect(no, &QPushButton::clicked, dlg, &QDialog::close);
    confirm_ = dlg;
    dlg->show();
    return dlg;
}

void App_goniometr::move_to_custom_zero() {
    auto& d = *goniometr;
    if (!d.czy_connected) return;
    d.set_speed_1(speed_1_move);
    d.set_speed_2(speed_2_move);
    d.set_speed_3(speed_3_move);
    d.go_to_zero_custom_all();
    log_error("Movment do Custom 0");
}

// ---- Keyboard, focus, window -----------------------------------------------------------------------

void App_goniometr::open_keyboard(QLineEdit* e) {
    touch();
    keyboard_->open_for(e);
}

bool App_goniometr::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress) {
        if (auto* le = qobject_cast<QLineEdit*>(o)) open_keyboard(le);
    }
    return QWidget::eventFilter(o, e);
}

void App_goniometr::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F11) {
        setWindowState(windowState() ^ Qt::WindowFullScreen);
        return;
    }
    QWidget::keyPressEvent(e);
}

void App_goniometr::closeEvent(QCloseEvent* e) {
    // Closing only hides: the window, its driver and the thread live on.
    e->ignore();
    jog_release();
    hide();
    emit window_hidden();
}

}  // namespace station::gui
