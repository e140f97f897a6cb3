// The main window `App`: owner of the spectrometer driver and of every window and sequence, the
// holder of the mode (`co_robimy`) and of the running sequence's state (`zmiana_stanu`), and the
// driver of all sequences through one periodic callback, `main_function`, every 50 ms.
//
// Threads: every member is for the window thread only. Workers reach the window through
// safe_gui_call (gui/app/safe_gui_call.h) and the driver's flags; they never touch these
// attributes.
//
// Later parts of the station plug in through three tables, so that the shell stays the one place
// that decides when things run:
//   - tick_hooks: the sequence steps the tick runs in mode "Custom", "Measure", "load" and live;
//   - shell_hooks: drawing and window actions the shell triggers (filter lines, redraws, the
//     calibration download, the Wi-Fi configurator, closing the plots);
//   - the pages and panels of the window: left_panel_* / measure_sub_panel() / custom_sub_panel(),
//     spectrum_area() pages, side_view() pages and results_slot().
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/paths.h"
#include "common/settings_files.h"
#include "gui/app/tick_steps.h"
#include "spectrometer/spectrometr_new.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QButtonGroup;
class QVBoxLayout;

namespace station {
class ruchoma_glowa;
}

namespace station::gui {

class settings_window;
class splash_screen;
class app_raprot;
class rapot_color;
class OnScreenKeyboardNumber;
struct settings_values_holder;  // app_settings.cpp

struct app_options {
    app_paths paths;                  // folder constants (compute_paths)
    std::filesystem::path documents;  // user documents folder; empty: documents_folder()
    // The driver's options; an empty files folder becomes paths.FILES_DIR.
    spectrometr_options driver;
    bool splash = true;
    int build_delay_ms = 100;  // root window created -> build_app
    int show_delay_ms = 500;   // end of construction -> window shown, splash destroyed
    bool maximise = true;
    // Called once the window is shown and the splash is gone (start-up measurement).
    std::function<void()> on_shown;
};

// The sequence steps of the tick, in the order the tick runs them (see main_function). A step
// that is not installed is skipped. Each runs guarded: an escaping exception is recorded and the
// tick goes on.
struct tick_hooks {
    std::function<void()> lid;                 // "Custom", goniometer window exists
    std::function<void()> dmx_calibration;     // "Custom", kalibracja_dmx
    std::function<void()> dmx_measurement;     // "Custom", pomiar_dmx (the step checks the type)
    std::function<void()> stability;           // "Custom", czy_stability_custom
    std::function<void()> dark;                // "Measure", czy_measure_dark
    std::function<void()> filter;              // "Measure", "-- Filter Measurements --"
    std::function<void()> measurement_redraw;  // "Measure", "-- Measurements --" and view changed
    std::function<void()> load_redraw;         // "load" and view changed
    std::function<void()> live_draw;           // live refresh: the driver has a new result (ret)
};

// Actions of other parts that the shell triggers. Missing ones do nothing.
struct shell_hooks {
    std::function<void()> hide_filter_lines;        // Measure sub-mode changed
    std::function<void()> redraw_last_measurement;  // "-- Measurements --" chosen
    std::function<void()> hide_live_curves;         // live view starting: curves 3 and 2
    std::function<void()> zero_curve_2;             // one channel selected in the settings window
    // The settings window selected one channel: true for channel 1 (the calibration panel's
    // "Measure Channel 1" enabled and "Measure Channel 2" disabled), false for channel 2.
    std::function<void(bool channel_1)> calibration_channel_buttons;
    std::function<void()> download_calibration;  // "Yes" of the calibration question
    std::function<void()> open_wifi;             // the Wi-Fi button
    std::function<void()> close_plots;           // close_app
    // A measurement worker drives the instrument (the measurement modes' poll runs).
    std::function<bool()> measurement_running;
    // The live view starts or ends: the displays it does not refresh are blanked while it runs.
    std::function<void(bool running)> live_changed;
    // The integration-time display shows the instrument's time.
    std::function<void()> refresh_time;
    // The photometric report viewer: opened on an IES file (its folder becomes the viewer's
    // folder); shown again, centred and modal, when it was opened before.
    std::function<void(const std::filesystem::path& ies_file)> open_report_viewer;
    std::function<void()> show_report_viewer;
};

// The Wi-Fi configurator as the shell sees it, filled in when window_wifi is created.
struct wifi_hooks {
    // Its confirmed new address, clearing its nowe_ip flag; nullopt when none is pending.
    std::function<std::optional<std::string>()> take_new_ip;
    std::function<bool()> has_port;
    std::function<void()> withdraw_port;  // port withdrawn, shown "disconnected"
    std::function<void()> give_port;      // given the driver's port, shown "connected"
    std::function<void(const std::string&)> set_ip;
};

class App : public QMainWindow {
    Q_OBJECT
public:
    explicit App(app_options options, QWidget* parent = nullptr);
    ~App() override;

    // ---- Attributes shared with the other parts ------------------------------------------------
    QMainWindow* root;                             // this window
    std::filesystem::path main_path;               // LOCAL_DIR
    std::unique_ptr<spectrometr_new> spectrometr;  // created in build_app, never replaced
    QPointer<QWidget> window_goniometr;            // App_goniometr once opened
    bool goniometer_window_open = false;           // shown and not closed since
    // The moving-head driver, made with the widgets; declared after the spectrometer driver so
    // that its sender stops before that driver goes. Its steps are tick_hooks.
    std::shared_ptr<ruchoma_glowa> glowa;
    QPointer<QWidget> fixture_panel;  // the "Fixture Control" frame (gui/dmx)
    QPointer<QWidget> window_wifi;                 // WifiConfigurator once opened
    std::string co_robimy;                         // "", "File", "Measure", "Custom", "live", "load"
    std::string wybrany_typ_pomiaru = "-- Select --";
    std::string wybrany_typ_pomiaru_custom = "-- Select --";
    double zmiana_stanu = 0;
    bool czy_pomiar_bryly = false;
    bool kalibracja_dmx = false;
    bool pomiar_dmx = false;
    bool czy_stability_custom = false;
    bool czy_measure_dark = false;
    bool czy_measure_base = false;
    bool czy_measure_filter = false;
    bool czy_live = false;
    bool czy_zmieniono_podglad = false;
    bool set_new_times = false;
    bool czy_try_connect = true;
    double time_spect_conn = 0;  // clock seconds of the last connection check
    bool czy_otoworzono_okno_info = false;
    bool czy_wifi_window_created = false;
    bool czy_service_version = false;
    bool czy_wifi_version = false;
    bool czy_dark_old_method = false;
    std::vector<double> measured_wavelenght;
    std::vector<double> measured_values;
    std::vector<std::vector<std::string>> info_to_save;
    std::vector<std::vector<double>> krzywe_do_rysowania;
    QLabel* log_label = nullptr;

    // Wavelength ranges (plot and colour evaluation) and the live refresh time.
    int min_mavelenght = 380, max_mavelenght = 780;
    int min_mavelenght_c = 380, max_mavelenght_c = 780;
    int step_wavelenght = 1;
    double to_live = 0;

    // Installation settings as read from add_file.txt, and the results folders.
    add_file_settings installation;
    std::filesystem::path path_to_save;      // LID results (setting_path.txt)
    std::filesystem::path path_to_save_dmx;  // moving-head results (setting_path_dmx.txt)
    // Times left by the settings window for the live loop (set_new_times).
    long new_time_1 = 0, new_time_2 = 0;

    tick_hooks tick;
    shell_hooks shell;
    wifi_hooks wifi;

    // ---- Construction and the tick --------------------------------------------------------------
    void build_app();
    bool built() const { return built_; }
    // The construction that is not seen until the window is shown (the display widgets of the
    // measurement modes, the native window). build_app runs it during the show delay, or at its
    // end when the caller shows the window itself; showing runs it if it has not run yet.
    void finish_construction();
    bool finished() const { return finished_; }
    void main_function();
    // Every step the last tick ran or skipped, by name; and the count of ticks run.
    const tick_step_runner& tick_runner() const { return steps_; }
    long tick_count() const { return tick_count_; }
    // The clock of the window's sequences and of the driver.
    std::shared_ptr<station::clock> sequence_clock() const { return clock_; }

    // ---- Modes ----------------------------------------------------------------------------------
    void click_file();
    void click_measure();
    void click_custom();
    void change_measure_type(const QString& choice);
    void change_custom_type(const QString& choice);
    // Sets co_robimy and tells the panels (mode_changed).
    void set_mode(const std::string& mode);
    // The "Live   " box: starts or stops the live view.
    void measure_live_spectrometr_thread();
    // Raises the spectrum plot in the centre area again (hides the stability, goniometer and
    // moving-head views).
    void show_spectrum_view();
    // "Control \nGoniometer": creates the goniometer window on first use, shows it afterwards;
    // refused while a LID measurement runs (gui/gonio/app_open_goniometr.cpp).
    void open_goniometr_window();
    // The photometric report viewer, created once (gui/reports/app_open_report_viewer.cpp):
    // open_report_viewer loads an .ies or .ldt file (other names are ignored) with the file's
    // folder as output folder; show_report_viewer shows it again when it was opened before.
    QPointer<app_raprot> report_viewer;
    void open_report_viewer(const QString& path);
    void show_report_viewer();
    // The colour report of the current measurement ("Generate Report" of the File and Measure
    // panels; gui/reports/app_open_colour_report.cpp): saved as "measurement.sepctr" in the
    // per-user files folder, loaded into the window (created once) and shown centred.
    QPointer<rapot_color> colour_report;
    void open_colour_report();
    void connect_colour_report_buttons();

    // ---- Connection -----------------------------------------------------------------------------
    void connect_spectrometr();
    void try_connect_spectrometr();
    void reconect_spectrometr();

    // ---- Status line, information windows, placement --------------------------------------------
    void update_log_label(const QString& text, const QString& color = QStringLiteral("white"));
    void update_log_label(const std::string& text, const std::string& color = "white");
    // A modal 400 x 200 "  Information" window; with `buttony` it carries "Yes" and "Quite" and
    // sets czy_otoworzono_okno_info. Returns the window (shown, not blocking).
    QDialog* show__info(const QString& info, bool buttony = false, bool transient = true);
    void set_window_on_screen(QWidget* window);
    void close_app();

    // ---- Settings (files and the "Device Settings" window) --------------------------------------
    void update_add_file();
    void set_ip();
    void open_settings_window();
    void close_setting_window();
    void update_initial_file();
    // Why the instrument's settings may not change now (a worker or a sequence drives it); empty
    // when they may. The live view does not count: opening the settings window stops it.
    QString settings_locked_reason() const;
    // Settings closed while the instrument was held wait here for the end of the measurement.
    bool settings_pending() const { return pending_settings_ != nullptr; }
    // The "Device Settings" window, created on first use.
    settings_window* settings();
    std::filesystem::path add_file_path() const;
    std::filesystem::path ip_file_path() const;

    // ---- Widgets other parts use -----------------------------------------------------------------
    QPushButton* file_button = nullptr;
    QPushButton* measure_button = nullptr;
    QPushButton* settings_button = nullptr;
    QPushButton* custom_button = nullptr;
    QPushButton* connect_button = nullptr;
    QLineEdit* start_wav_entry = nullptr;
    QLineEdit* end_wav_entry = nullptr;
    QComboBox* step_combo = nullptr;
    QLineEdit* time_display = nullptr;
    QCheckBox* live_checkbox = nullptr;
    QLineEdit* navg_entry = nullptr;
    QLineEdit* ip_entry = nullptr;        // Wi-Fi variant only
    QPushButton* set_ip_button = nullptr;  // Wi-Fi variant only
    QPushButton* wifi_button = nullptr;
    QComboBox* measure_combo = nullptr;
    QComboBox* custom_combo = nullptr;
    QLabel* results_header = nullptr;
    QFrame* results_frame = nullptr;
    QCustomPlot* spectrum_plot = nullptr;
    QTableView* wavelength_table = nullptr;  // the one-row "Results" table (a wavelength_table)

    // The left column: one page per mode ("" shows the empty page).
    QStackedWidget* left_panels() const { return left_stack_; }
    QWidget* left_panel(const std::string& mode) const;  // "File", "Measure", "Custom", ""
    // The sub-panels under the Measure and Custom selectors, by their selector text.
    QWidget* measure_sub_panel(const QString& choice) const;
    QWidget* custom_sub_panel(const QString& choice) const;
    // The centre area: page "spectrum" plus the views of the goniometer, moving-head and
    // stability parts ("goniometer", "moving_head", "stability").
    QStackedWidget* spectrum_area() const { return spectrum_stack_; }
    QWidget* spectrum_area_page(const QString& name) const;
    // The side view: pages "CRI", "Gamut", "TM30 1" ... "TM30 4" for the colour parts.
    QStackedWidget* side_view() const { return side_stack_; }
    QWidget* side_view_page(const QString& name) const;
    void select_side_view(const QString& name);
    // The container of the colour results table (Part of the colorimetry display).
    QVBoxLayout* results_slot() const { return results_slot_; }

    // The mode the live view returns to when it ends.
    const std::string& mode_before_live() const { return mode_before_live_; }
    // The numeric on-screen keyboard of the main window's entries.
    OnScreenKeyboardNumber* number_keyboard();
    // Makes a touch on `entry` open the numeric keyboard on it.
    void attach_number_keyboard(QLineEdit* entry);
    // Closes the numeric keyboard when it edits `entry`, keeping the entry's text.
    void close_number_keyboard(QLineEdit* entry);
    // The last device name and serial number the instrument gave (kept over a reconnect).
    const std::string& device_name() const { return device_name_; }
    const std::string& device_serial() const { return device_serial_; }

signals:
    void mode_changed(const QString& mode);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Construction pieces (app_layout.cpp).
    void build_widgets();
    QWidget* build_mode_bar();
    QWidget* build_options_bar();
    QWidget* build_left_column();
    QWidget* build_spectrum_area();
    QWidget* build_results_area();
    QWidget* build_side_view();
    QWidget* build_wavelength_table();
    QWidget* build_status_line();
    void fill_contents();

    // Settings reading of build_app (app_settings.cpp).
    void read_installation_settings();
    void apply_stored_address();

    // Tick internals (app_tick.cpp).
    void connection_step();
    void live_refresh_step();
    void live_watch_step();
    void settings_step();
    void schedule_tick();
    void apply_settings(const settings_values_holder& v);
    void remember_device();

    void mode_button(const std::string& mode);
    void stop_live();
    void show_when_built();
    double now() const;

    app_options options_;
    std::shared_ptr<station::clock> clock_;
    QPointer<splash_screen> splash_;
    settings_window* settings_window_ = nullptr;
    std::unique_ptr<settings_values_holder> pending_settings_;
    OnScreenKeyboardNumber* number_keyboard_ = nullptr;
    std::string mode_before_live_;
    std::string device_name_, device_serial_;
    QString last_logged_status_;
    // Connection as the last check saw it: a loss is said once, the calibration question is
    // asked once per connection.
    bool seen_connected_ = false;
    bool calibration_asked_ = false;
    QTimer tick_timer_;
    tick_step_runner steps_;
    long tick_count_ = 0;
    bool built_ = false;
    bool finished_ = false;
    bool closing_ = false;

    QStackedWidget* left_stack_ = nullptr;
    QWidget* empty_panel_ = nullptr;
    QWidget* file_panel_ = nullptr;
    QWidget* measure_panel_ = nullptr;
    QWidget* custom_panel_ = nullptr;
    QStackedWidget* measure_stack_ = nullptr;
    QStackedWidget* custom_stack_ = nullptr;
    QStackedWidget* spectrum_stack_ = nullptr;
    QStackedWidget* side_stack_ = nullptr;
    QButtonGroup* side_buttons_ = nullptr;
    QVBoxLayout* results_slot_ = nullptr;
    QVBoxLayout* wavelength_slot_ = nullptr;
    bool filled_ = false;
};

}  // namespace station::gui
