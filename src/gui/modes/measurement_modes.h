// The first road through the main window: single and multiple measurements of the
// "-- Measurements --" panel, the live view, the spectrum with its colour results, and the File
// panel's Load, Save and Export CSV of the current measurement.
//
// install_measurement_modes puts the display widgets into the window (modes_displays.h), connects
// the panels' controls, the "Live   " box, the N_avg entry and the range entries, and installs
// the tick and shell hooks (measurement_redraw, load_redraw, live_draw; redraw_last_measurement,
// hide_live_curves, zero_curve_2). The component is a child of the window; the window removes it
// (remove_measurement_modes) before it lets its driver go, since measurement workers use the
// driver.
//
// The current result is kept in the window's `measured_wavelenght`, `measured_values` and
// `info_to_save` (texts), and here with its typed description rows, which Save and Export write,
// so that a saved file carries 40000 and True where a text form would carry '40000' and 'True'.
//
// A spectrum the colour evaluation refuses (a negative or NaN sample) is still drawn, with every
// colour value shown absent and the reason over the side view, so that the screen always shows
// the current result. While the live view runs, the CRI, TM-30 and diagram (which it does not
// refresh) are blanked and marked.
//
// Threads: window thread only. Measurement workers (spectral_measurement) and the live loop only
// talk to the driver; the window polls them (30 ms for a measurement, 1 ms for live frames).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/container.h"
#include "gui/modes/modes_displays.h"
#include "gui/plots/spectrum_views.h"
#include "sequences/spectral_measurement.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace station::gui {

class App;

// What a file dialog is asked for.
struct file_request {
    bool save = false;
    QString caption;
    QString filter;          // "Spectrometer files (*.sepctr)"
    QString default_suffix;  // "sepctr" (save only)
};

class measurement_modes : public QObject {
    Q_OBJECT

public:
    // Asks for a file name; empty when cancelled. The default is a non-native file dialog.
    using file_chooser = std::function<std::filesystem::path(const file_request&)>;
    // The end-of-measurement tone.
    using beeper = std::function<void(int frequency_hz, int duration_ms)>;

    static constexpr int poll_interval_ms = 30;
    // The live loop delivers up to a few hundred frames a second, the tick comes every 50 ms:
    // frames are picked up by their own short poll while the live view runs.
    static constexpr int live_poll_interval_ms = 1;
    static constexpr int beep_hz = 300;
    static constexpr int beep_ms = 500;

    explicit measurement_modes(App& app);
    ~measurement_modes() override;
    measurement_modes(const measurement_modes&) = delete;
    measurement_modes& operator=(const measurement_modes&) = delete;

    void set_file_chooser(file_chooser f) { choose_file_ = std::move(f); }
    void set_beeper(beeper b) { beep_ = std::move(b); }

    // ---- Single and multiple measurement -------------------------------------------------------
    int N_multiple = 2;
    void start_single_measurement();
    void start_multiple_measurement();
    void do_stop_measure();
    // The N selector: a whole number becomes N_multiple; anything else shows N_multiple again.
    void change_n_multiple(const QString& text);
    // The first seven description rows, taken now.
    files::info_list generata_data() const;
    spectral_measurement& measurement() { return measurement_; }
    bool measurement_polling() const { return poll_timer_.isActive(); }
    // The note over the side view: why its values are absent or not refreshed (hidden: empty).
    QString side_note() const;

    // ---- The drawing operations (spectrum_views over the window's displays) --------------------
    // They leave the driver's `ret` flag alone: whoever takes a result from the driver clears it.
    draw_result rysuj_channel_1(std::span<const double> wavelengths, std::span<const double> values);
    draw_result rysuj_channel_2(std::span<const double> wavelengths, std::span<const double> values,
                                bool czy_fill = false, bool czy_all = true, bool czy_table = true);
    draw_result rysuj_channel_both(std::span<const double> wavelengths_1, std::span<const double> values_1,
                                   std::span<const double> wavelengths_2, std::span<const double> values_2);
    void hide_line_1();
    void hide_line_2();
    void hide_line_3();
    void update_treeview_wavelengh_data(std::span<const double> wavelengths, std::span<const double> values);
    // The integration-time display shows time_2.
    void update_tme();
    // The range entries (Return, or leaving the entry): an accepted value changes the colour range
    // and the results header and asks the next tick to redraw; anything else restores the entry
    // and the status line names the accepted range.
    void apply_start_wavelength();
    void apply_end_wavelength();

    // ---- Live view -------------------------------------------------------------------------------
    // The N_avg entry (Return, or leaving the entry); a refused value names the accepted range.
    void change_n_live_spectr();
    // Draws the driver's newest live result; the caller has taken the driver's `ret` flag.
    void draw_live_frame();
    long live_frames_drawn() const { return live_frames_drawn_; }

    // ---- Files -----------------------------------------------------------------------------------
    void load_file();
    void save_file();
    void save_export_scv();
    // The same without a dialog. Load accepts only names ending in ".sepctr" or ".spectr"; an
    // empty name does nothing. False when nothing was loaded or written.
    bool load_file_nazwa(const std::filesystem::path& name);
    bool save_file_nazwa(const std::filesystem::path& name);
    bool save_export_scv_nazwa(const std::filesystem::path& name);

    // ---- The current result ----------------------------------------------------------------------
    const files::info_list& current_info() const { return info_; }

    spectrum_views& views() { return views_; }
    const main_displays& displays() const { return displays_; }

signals:
    // A measurement ended (done, interrupted or error).
    void measurement_ended(spectral_measurement::outcome outcome);
    void live_frame_drawn();
    // Load, Save or Export finished; `ok` false when it failed and the status line says why.
    void file_action_done(bool ok);

private:
    void connect_controls();
    void install_hooks();
    void begin_measurement(spectral_measurement::kind k);
    void poll_measurement();
    void finish_measurement();
    void set_current(const files::info_list& info, std::vector<double> wavelengths,
                     std::vector<double> values);
    void redraw_current();
    void redraw_last_measurement();
    void show_range_header();
    void prepare_views();
    void show_results_table(bool results);
    void on_mode_changed(const QString& mode);
    void live_poll();
    void on_live_changed(bool running);
    // A spectrum the colour evaluation refused: the curve as it is, every colour value absent,
    // and the reason on the status line and over the side view.
    void show_without_colour(std::span<const double> wavelengths, std::span<const double> values,
                             bool white, const QString& reason);
    void blank_colour_values();
    void set_side_note(const QString& text);
    // The reason a spectrum could not be evaluated, in words.
    QString evaluation_problem(const std::vector<double>& wavelengths, const std::vector<double>& values) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    std::filesystem::path files_dir() const;
    result<fernet::key> file_key() const;
    std::filesystem::path ask(const file_request& r);
    void report_file_failure(const QString& what, const std::string& why);
    // "No measurement to save." when there is no current result; true when it refused.
    bool refuse_without_measurement();

    App& app_;
    main_displays displays_;
    spectrum_views views_;
    spectral_measurement measurement_;
    QTimer poll_timer_;
    QTimer live_timer_;
    QTimer reap_timer_;  // joins a worker that ended after its measurement was given up
    QLabel* side_note_ = nullptr;
    QPushButton* single_button_ = nullptr;
    QPushButton* multiple_button_ = nullptr;
    QComboBox* n_combo_ = nullptr;
    files::info_list info_;
    long live_frames_drawn_ = 0;
    file_chooser choose_file_;
    beeper beep_;
};

// Creates the component as a child of `app` (once; a second call returns the first).
measurement_modes* install_measurement_modes(App& app);
// The installed component, or null.
measurement_modes* find_measurement_modes(const App& app);
// Ends the component: its measurement workers are waited for and its hooks removed.
void remove_measurement_modes(App& app);

}  // namespace station::gui
