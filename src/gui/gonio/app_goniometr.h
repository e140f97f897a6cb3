// The goniometer's control window `App_goniometr`: it owns the driver, polls the controller
// every 100 ms, shows the three axes' custom and global positions, jogs the axes, takes typed
// targets and speeds, homes each axis and supervises the homing from the positions it reads,
// and sets or returns to the custom zero. The LID sequence reaches it through
// goniometer_window_access.
//
// Rows are C, γ, Z (index 0, 1, 2), that is axes 3, 1, 2 of the driver.
//
// Threads: window thread only. The driver's texts from its communication thread are posted here
// (safe_gui_call); those of calls made on this thread show at once.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "goniometer/gonio_log.h"
#include "goniometer/new_goniometr.h"
#include "gui/gonio/gonio_service.h"
#include "sequences/goniometer_window_access.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace station::gui {

class OnScreenKeyboardNumber_gonio;

struct app_goniometr_options {
    goniometr_options driver;
    // Time of the 15 s entry rule and the homing supervision (steady when null).
    std::shared_ptr<station::clock> clock;
    // Full screen at start (off on Windows, on elsewhere); F11 toggles it.
    bool full_screen =
#ifdef _WIN32
        false;
#else
        true;
#endif
    // The window calls the driver's connect at creation, as the station does.
    bool connect_at_start = true;
    // Seams of the service functions (stick, system tools, internet check, date, randomness).
    gonio_service_options service;
};

class App_goniometr : public QWidget, public goniometer_window_access {
    Q_OBJECT
public:
    App_goniometr(std::filesystem::path main_path, app_goniometr_options options = {}, QWidget* parent = nullptr);
    ~App_goniometr() override;

    // ---- Fields other parts rely on -------------------------------------------------------------
    std::unique_ptr<new_goniometr> goniometr;
    double speed_1_move = 10, speed_2_move = 50, speed_3_move = 50;
    double step_ruch = 1.0;
    double speed_LID_custom = 0.25;
    double speed_LID_scen_12 = 0.5;
    double t_fokus_entry = -1e9;
    bool slider_press = false;
    bool czy_rozpoczeto_kalibracje = false;
    bool czy_na_krancowce = false;
    double t_start_y_calib = 0;
    int licznik_zapytan_o_limit = 50;
    std::filesystem::path logs_path;
    QLabel* log_label = nullptr;
    // The custom-position entries (C, γ, Z).
    std::array<QLineEdit*, 3> custom_variables{};
    std::array<QLineEdit*, 3> global_variables{};
    std::array<QLineEdit*, 3> speed_entries{};
    std::array<QSlider*, 3> speed_sliders{};
    std::array<QProgressBar*, 3> run_time_bars{};
    std::array<QLabel*, 3> run_time_labels{};
    // Homing buttons of C, γ, Z.
    std::array<QPushButton*, 3> homing_buttons{};
    QPushButton* connect_button = nullptr;

    // ---- Operations -------------------------------------------------------------------------
    void after_plug_in();
    void read_goniometr_positions();
    void do_bazowanie_1_goniometr();  // γ
    void do_bazowanie_2_goniometr();  // Z
    void do_bazowanie_3_goniometr();  // C
    void move_positions(int row);
    void update_position_entry_global(int row);
    void update_speed_entry(int row);
    void set_custom_zero() override;
    void move_to_custom_zero() override;
    void stop_all();
    void unlock();
    // Confirmation of "Set New Custom 0" (one at a time); "Yes" runs set_custom_zero.
    QDialog* ask_custom_zero();
    // Appends to the goniometer log of the day.
    void log_error(const std::string& message);
    void update_status(const std::string& text, const std::string& colour = "white");
    // Jogging: the row's button of direction ±1 and factor 1 or 0.1 pressed / released.
    void jog_press(int row, int direction, double factor);
    void jog_release();
    void open_keyboard(QLineEdit* entry);
    // 0 Control, 1 Settings, 2 Service (once the access code was given), 3 the service reminder.
    void show_tab(int index);

    OnScreenKeyboardNumber_gonio* keyboard() const { return keyboard_; }
    gonio_service* service() const { return service_; }
    int current_tab() const;
    QTimer& poll_timer() { return poll_timer_; }
    bool polling() const { return poll_timer_.isActive(); }
    // Start times (clock seconds) and durations of the poll cycles, for the benchmarks.
    std::vector<double> cycle_starts;
    std::vector<double> cycle_durations;
    bool record_cycles = false;

    // ---- goniometer_window_access -----------------------------------------------------------
    new_goniometr& driver() override { return *goniometr; }
    void poll() override { read_goniometr_positions(); }
    void set_gamma_custom_text(const std::string& text) override;
    double lid_speed_custom() const override { return speed_LID_custom; }
    double lid_speed_scenarios() const override { return speed_LID_scen_12; }
    double move_speed(int axis) const override;

signals:
    void window_hidden();

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void build();
    QWidget* build_control_tab();
    QWidget* build_settings_tab();
    void refresh_custom();
    void refresh_global();
    void refresh_speeds();
    void refresh_run_times();
    void refresh_warnings();
    void supervise();
    void enable_homing_buttons();
    void end_homing(bool clear_driver);
    void finish_homing(const std::string& text, const char* colour);
    bool may_overwrite(QLineEdit* e) const;
    void set_entry(QLineEdit* e, double v, bool speed = false);
    void start_homing(int row);
    void axis_move(int row, double d);
    void axis_speed(int row, double v);
    double global_of(int row) const;
    double global_last_of(int row) const;
    double custom_of(int row) const;
    double now() const { return clock_->now(); }
    void touch() { t_fokus_entry = now(); }

    std::shared_ptr<station::clock> clock_;
    app_goniometr_options options_;
    gonio_log log_;
    gonio_service* service_ = nullptr;
    QWidget* reminder_ = nullptr;
    QStackedWidget* tabs_ = nullptr;
    std::array<QPushButton*, 3> tab_buttons_{};
    OnScreenKeyboardNumber_gonio* keyboard_ = nullptr;
    QPointer<QDialog> confirm_;
    QTimer poll_timer_;
    QTimer watch_timer_;
    QTimer jog_timer_;
    std::function<void()> jog_step_;
    int next_cycle_ms_ = 100;
    std::array<int, 3> warn_state_{-1, -1, -1};
};

}  // namespace station::gui
