// The photometric report viewer `app_raprot` ("LID Visualiser and Report Generator"): a loaded
// distribution with all its views (Fixture Info, Table, Polar, Cartesian, Spot, Divergence, 3D
// LID, Spectrum, 360 LID, Settings), its corrections (symmetrisation, the 360 degree join) and
// its files (IES, CSV, the polar pictures of the report folder).
//
// With a report folder the viewer makes the Word/PDF report ("Generate REPORT", "Open REPORT")
// and the image set ("Save visualizations") itself; with a mail store it mails the output folder
// ("Send Files"). viewer_hooks replace these actions; a button without an action stays disabled.
// The figures are drawn on the window thread, one per event-loop turn; encoding, the document
// and its PDF are made on a worker.
//
// Threads: every member is for the window thread. Loads, the symmetrisation and the picture
// saving run on the viewer's workers, which compute into their own values and post them back
// (safe_gui_call); the window thread swaps the result in and draws it. While a worker runs, the
// table commands are refused. The destructor waits for the workers.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gui/plots/report_figure.h"
#include "reports/mail.h"
#include "reports/pdf_convert.h"
#include "reports/report_record.h"
#include "reports/wor_temple.h"
#include "gui/reports/viewer_data.h"

class QButtonGroup;
class QComboBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace station::gui {

class LampInfoFrame;
class mail_frame;
class SettingsTab;
class lid_table_model;
class figure_view;
class chromaticity_diagram;
class ProgressDialog;
class TM_30_18_LocalColorFidelityPlot;
class TM_30_18_LocalHueShiftPlot;
class TM_30_18_LocalChromaShiftPlot;

struct viewer_options {
    // The report folder ("libs/pliki_ies_raport" of the viewer's own folder): the polar pictures
    // go there. Empty: they are not written.
    std::filesystem::path report_folder;
    // The installation's file key for the ".sepctr" containers.
    std::filesystem::path key_file;
    // Output folder until a file is loaded.
    std::filesystem::path output_folder;
    // The folder of the mail credential store; empty: "Send Files" needs a hook.
    std::filesystem::path mail_store_dir;
};

// The actions other parts of the station provide. A button whose hook is empty stays disabled.
struct viewer_hooks {
    std::function<void()> generate_report;      // "Generate REPORT"
    std::function<void()> open_report;          // "Open REPORT" (failures ignored)
    std::function<void()> save_visualizations;  // "Save visualizations"
    // "Send Files": mails the output folder's report files (runs on the mail worker and returns
    // the result text).
    std::function<std::string(const std::string& recipient, const std::string& subject, const std::string& path,
                              bool single_file, const reports::mail_context& ctx)>
        send_files;
};

inline constexpr const char* viewer_title = "LID Visualiser and Report Generator";
inline constexpr const char* mail_subject = "IES Visualiser Results";
inline constexpr const char* mail_sent_text = "Email was sent.";

// The names of the tabs, in order ("\n  Fixture Info  \n" ...).
QStringList viewer_tab_names();

// The cubic interpolating spline (not-a-knot ends) through (x, y) at `targets`; fewer than four
// points fall back to straight lines.
std::vector<double> cubic_spline(const std::vector<double>& x, const std::vector<double>& y,
                                 const std::vector<double>& targets);

class app_raprot : public QWidget {
    Q_OBJECT
public:
    explicit app_raprot(viewer_options options, QWidget* parent = nullptr);
    ~app_raprot() override;

    // Replaces the built-in actions; an empty hook keeps the built-in one when there is one.
    void set_hooks(viewer_hooks hooks);

    // "Generate REPORT": only with a table. The images into the report folder's "images", then
    // the DOCX and its PDF into the output folder on a worker; the PDF is opened at the end.
    void generuj_raport_word();
    // "Open REPORT": opens the last PDF; nothing without one.
    void open_pdf_raport();
    // "Save visualizations" into `folder`/"images"; an empty folder writes nothing.
    void save_images(const QString& folder);
    // The last report written (empty before).
    const std::optional<reports::report_outputs>& last_report() const { return last_report_; }
    const std::vector<std::string>& last_image_errors() const { return image_errors_; }
    // How long each window-thread step of the last report or image set took (name, ms).
    const std::vector<std::pair<std::string, double>>& last_turn_times() const { return turn_times_; }
    // The section headings of the last report, in order.
    const std::vector<std::string>& last_report_headings() const { return report_headings_; }

    // Replaced by tests: the PDF opener, the PDF conversion, the folder choice of the image set.
    std::function<void(const std::filesystem::path&)> open_pdf;
    reports::pdf_options pdf;
    std::function<QString()> choose_image_folder;

    // Shows the window and loads `path` on a worker ("Reading…", "Step {k}/10", then "Success!" or
    // "Failed!"). A name that is not an .ies or .ldt file is ignored, and so is a call while a
    // worker runs. A failed load keeps the previous table.
    void load_ies(const QString& path);
    // "Load SPECTRUM" without the dialog; only names ending in ".sepctr". False when refused.
    bool load_spectrum(const QString& path);
    // The symmetrise button without the dialog's cancel: runs on a worker.
    void symmetrize();
    // Save IES and the joined save, without the file dialog (".ies" appended when missing).
    bool save_ies(const QString& path);
    bool save_joined(const QString& path);
    // "Export to CSV" without the dialog.
    bool export_csv(const QString& path);
    // "Load Fixture Image" without the dialog.
    bool load_fixture_image(const QString& path);
    // The 360 LID tab's loads (run on a worker) and commands.
    void load_half_space_file(const QString& path, bool upper);
    void join_360();
    void toggle_scale();
    void rotate(double delta);

    // True while a worker runs.
    bool busy() const { return busy_; }
    // Runs the event loop until no worker runs (false after `timeout_ms`).
    bool wait_idle(int timeout_ms = 60000);
    // Waits for the workers writing the polar pictures of the report folder.
    void wait_pictures();

    // State, for the station and its tests.
    const std::optional<loaded_lid>& loaded() const { return loaded_; }
    const report_values& values() const { return values_; }
    const std::optional<spectrum_colour>& spectrum() const { return spectrum_; }
    const std::optional<report::lid_table>& joined() const { return joined_; }
    double rotation() const { return rotation_; }
    bool scale_on() const { return scale_; }
    QString last_status() const { return last_status_; }
    QString last_message() const { return last_message_; }
    std::filesystem::path output_folder() const { return output_folder_; }
    QString fixture_text() const;
    QString measurement_text() const;
    QImage fixture_image() const { return fixture_image_; }
    // The report engine's record, filled from the loaded table, the spectrum, the texts and the
    // fixture picture (image paths are left to the image set).
    reports::report_record report_record() const;

    QTabWidget* tabs() const { return tabs_; }
    LampInfoFrame* lamp_info() const { return lamp_info_; }
    QComboBox* polar_plane() const { return polar_plane_; }
    QComboBox* polar_kind() const { return polar_kind_; }
    QComboBox* cartesian_plane() const { return cart_plane_; }
    QComboBox* cartesian_kind() const { return cart_kind_; }
    QComboBox* plot_kind() const { return plot_kind_; }
    QComboBox* plot_data() const { return plot_data_; }
    QComboBox* lid_3d_kind() const { return lid3d_kind_; }
    QComboBox* join_plane() const { return join_plane_; }
    QLineEdit* imax_entry() const { return imax_entry_; }  // "Imax  for saving plot:"
    QLineEdit* w_entry() const { return w_entry_; }
    QLineEdit* h_entry() const { return h_entry_; }
    QLineEdit* z_entry() const { return z_entry_; }
    QLineEdit* max_diameter_entry() const { return max_diam_entry_; }
    QLineEdit* max_distance_entry() const { return max_dist_entry_; }
    QLineEdit* rotation_field() const { return rotation_field_; }
    QTableView* table_view() const { return table_view_; }
    lid_table_model* table_model() const { return table_model_; }
    figure_view* polar_view() const { return polar_view_; }
    figure_view* spot_view() const { return spot_view_; }
    figure_view* lid_3d_view() const { return lid3d_view_; }
    figure_view* join_preview(int i) const { return join_views_.at(std::size_t(i)); }
    QCustomPlot* cartesian_plot() const { return cart_plot_; }
    QCustomPlot* divergence_plot() const { return div_plot_; }
    chromaticity_diagram* diagram() const { return diagram_; }
    QTableWidget* colour_table() const { return colour_table_; }
    QLabel* flux_label() const { return flux_label_; }
    QLabel* half_angle_label(int i) const { return half_labels_.at(std::size_t(i)); }
    QPushButton* button(const QString& text) const;
    QWidget* settings_tab() const { return settings_tab_; }
    SettingsTab* settings() const { return settings_; }
    mail_frame* mail() const { return mail_; }

    // The Spot entries' Return key: an accepted value recomputes the plane, anything else
    // restores the previous value.
    void apply_plane_entries();
    void apply_divergence_entries();

signals:
    void loaded_changed();
    // Closing the window: the owner saves the report settings.
    void closing();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void build();
    QWidget* build_left_panel();
    QWidget* build_polar_tab();
    QWidget* build_cartesian_tab();
    QWidget* build_spot_tab();
    QWidget* build_divergence_tab();
    QWidget* build_3d_tab();
    QWidget* build_spectrum_tab();
    QWidget* build_join_tab();

    void run_worker(std::function<void()> work);
    // Runs the queued window-thread steps one per event-loop turn.
    void next_turn();
    void schedule_turn();
    void update_action_buttons();
    void worker_done();
    void show_info(const QString& text);
    void set_status(const QString& text);

    void apply_loaded(loaded_lid l, std::optional<spectrum_colour> spectrum, bool spectrum_folder,
                      report_figure plane, report_figure solid);
    void apply_spectrum(const spectrum_colour& c);
    void clear_spectrum();
    void fill_plane_selectors();
    void draw_polar();
    void draw_cartesian();
    void draw_spot();
    void draw_divergence_view();
    void draw_3d();
    void draw_join_previews();
    void save_polar_pictures();
    std::optional<double> selected_plane(const QComboBox* box) const;

    viewer_options options_;
    viewer_hooks hooks_;
    std::filesystem::path output_folder_;

    std::optional<loaded_lid> loaded_;
    report_values values_;
    std::optional<spectrum_colour> spectrum_;
    std::optional<half_space> lower_, upper_;
    std::optional<report::lid_table> joined_;
    std::vector<std::vector<std::string>> joined_rows_;
    double rotation_ = 0.0;
    bool scale_ = false;
    double max_distance_ = 10, max_diameter_ = 20;
    QImage fixture_image_;
    QString fixture_image_path_;
    QString last_status_, last_message_;

    std::vector<std::thread> workers_;
    struct picture_worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<picture_worker> picture_workers_;
    bool busy_ = false;
    QPointer<ProgressDialog> progress_;

    QTabWidget* tabs_ = nullptr;
    LampInfoFrame* lamp_info_ = nullptr;
    QTableView* table_view_ = nullptr;
    lid_table_model* table_model_ = nullptr;
    QComboBox* table_kind_ = nullptr;
    QComboBox* polar_plane_ = nullptr;
    QComboBox* polar_kind_ = nullptr;
    figure_view* polar_view_ = nullptr;
    QLabel* flux_label_ = nullptr;
    QLabel* max_label_ = nullptr;
    QLabel* position_label_ = nullptr;
    QComboBox* cart_plane_ = nullptr;
    QComboBox* cart_kind_ = nullptr;
    QLineEdit* imax_entry_ = nullptr;
    QCustomPlot* cart_plot_ = nullptr;
    std::vector<QLabel*> half_labels_;
    QLineEdit* w_entry_ = nullptr;
    QLineEdit* h_entry_ = nullptr;
    QLineEdit* z_entry_ = nullptr;
    QComboBox* plot_kind_ = nullptr;
    QComboBox* plot_data_ = nullptr;
    figure_view* spot_view_ = nullptr;
    QLineEdit* max_diam_entry_ = nullptr;
    QLineEdit* max_dist_entry_ = nullptr;
    QCustomPlot* div_plot_ = nullptr;
    QComboBox* lid3d_kind_ = nullptr;
    figure_view* lid3d_view_ = nullptr;
    chromaticity_diagram* diagram_ = nullptr;
    TM_30_18_LocalColorFidelityPlot* tm_fidelity_ = nullptr;
    TM_30_18_LocalHueShiftPlot* tm_hue_ = nullptr;
    TM_30_18_LocalChromaShiftPlot* tm_chroma_ = nullptr;
    QTableWidget* colour_table_ = nullptr;
    QComboBox* join_plane_ = nullptr;
    std::vector<QLineEdit*> join_paths_;
    std::vector<figure_view*> join_views_;
    QLineEdit* rotation_field_ = nullptr;
    QPushButton* scale_button_ = nullptr;
    QWidget* settings_tab_ = nullptr;
    QLabel* picture_label_ = nullptr;
    QPlainTextEdit* fixture_text_ = nullptr;
    QPlainTextEdit* measurement_text_ = nullptr;
    mail_frame* mail_ = nullptr;
    SettingsTab* settings_ = nullptr;

    struct window_turn {
        std::string name;  // the figure it draws, for the step timings
        std::function<void()> run;
    };
    std::deque<window_turn> turns_;
    QTimer* turn_timer_ = nullptr;
    std::vector<std::pair<std::string, double>> turn_times_;
    std::optional<reports::report_outputs> last_report_;
    std::vector<std::string> image_errors_;
    std::vector<std::string> report_headings_;
};

}  // namespace station::gui
