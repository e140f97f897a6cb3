// The moving-head sequences in the window: the "Measurements" frame of the "Moving Head LID
// Measurements" page (sources, entries, switches, save folder, help), the calibration selector and
// both start buttons, "Load IES" / "Show Data", the view on the centre area's "moving_head" page,
// and the calibration and measurement sequences stepped by the tick (tick.dmx_calibration,
// tick.dmx_measurement). The sequences see the panel through dmx_panel_hooks.
//
// Threads: window thread only; readings run on the point reader's worker.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "sequences/dmx_calibration.h"
#include "sequences/dmx_measurement.h"
#include "sequences/dmx_sequence_io.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace station::gui {

class App;
class fixture_control;
class moving_head_view;

class moving_head_panel : public QObject {
    Q_OBJECT
public:
    using path_chooser = std::function<QString()>;

    explicit moving_head_panel(App& app);
    ~moving_head_panel() override;

    // Other ports (tests, simulators): the sequences are made anew on them.
    void set_ports(dmx_head_port& head, dmx_reader_port& reader, std::shared_ptr<station::clock> clock);
    void set_folder_chooser(path_chooser f) { choose_folder_ = std::move(f); }
    void set_ies_chooser(path_chooser f) { choose_ies_ = std::move(f); }

    // Buttons and selectors.
    void do_kalibracja_dmx();
    void do_pomiar_dmx();
    void do_stop_dmx();
    void ustawienia_kalibracji_dmx(const QString& text);
    void ustawienia_pomiarow_dmx(const QString& text);
    void on_off_custom_PAN(const QString& source);
    void on_off_custom_TILT(const QString& source);
    void on_off_step_t_dmx(const QString& source);
    void on_off_average_dmx(const QString& source);
    void on_off_LID_fliker_dmx(bool on);
    void on_off_LID_dmx_measure_out_spot(bool on);
    void choose_dir_LID_dmx_to_save();
    void show_info_lid_dmx();
    void load_ies();
    void show_data();

    // Field checks: the plain forms on Return, the _release forms on each key release. A refused
    // value restores the last accepted text.
    void change_PAN_DMX();
    void change_PAN_DMX_release();
    void change_TILT_DMX();
    void change_TILT_DMX_release();
    void change_step_t_dmx();
    void change_step_t_dmx_release();
    void change_average_dmx();
    void change_R_dmx();
    void change_R_dmx_release();
    void change_y_dmx();
    void change_y_dmx_release();
    void change_C_dmx_release();

    // A record chosen in the calibration browser.
    void calibration_selected(double pan, double tilt, double step_t);
    // Shows in every field the value the next start will use.
    void refresh_entries();

    dmx_shared_state& state() { return st_; }
    dmx_calibration& calibration() { return *cal_; }
    dmx_measurement& measurement() { return *meas_; }
    moving_head_view* view() const { return view_; }
    QWidget* frame() const { return frame_; }
    QDialog* info_window() const { return info_window_; }

    QComboBox* calibration_mode = nullptr;
    QPushButton* calibration_button = nullptr;
    QPushButton* measurement_button = nullptr;
    QCheckBox* check_stability = nullptr;
    QCheckBox* out_of_spot = nullptr;
    QComboBox* pan_source = nullptr;
    QComboBox* tilt_source = nullptr;
    QComboBox* step_source = nullptr;
    QComboBox* average_source = nullptr;
    QLineEdit* pan_entry = nullptr;
    QLineEdit* tilt_entry = nullptr;
    QLineEdit* step_entry = nullptr;
    QLineEdit* average_entry = nullptr;
    QLineEdit* R_entry = nullptr;
    QLineEdit* C_entry = nullptr;
    QLineEdit* y_entry = nullptr;
    QComboBox* measurement_mode = nullptr;
    QPushButton* folder_button = nullptr;
    QLabel* folder_label = nullptr;
    QPushButton* info_button = nullptr;
    QPushButton* load_ies_button = nullptr;
    QPushButton* show_data_button = nullptr;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void build_frame(QWidget* page);
    void make_sequences();
    dmx_panel_hooks hooks(QPushButton* start);
    void lock(bool running);
    void sync_flags();
    void show_page();
    void message(const QString& text);
    void information(const QString& text);
    fixture_control* fixture() const;
    std::filesystem::path path_file() const;

    App& app_;
    dmx_shared_state st_;
    std::unique_ptr<dmx_head_port> own_head_;
    std::unique_ptr<dmx_reader_port> own_reader_;
    dmx_head_port* head_ = nullptr;
    dmx_reader_port* reader_ = nullptr;
    std::shared_ptr<station::clock> clock_;
    std::unique_ptr<dmx_calibration> cal_;
    std::unique_ptr<dmx_measurement> meas_;
    moving_head_view* view_ = nullptr;
    QWidget* frame_ = nullptr;
    QPointer<QDialog> info_window_;
    QString key_error_;  // why the spectra's file key could not be read
    path_chooser choose_folder_, choose_ies_;
    // Last accepted texts of the checked fields.
    QString last_R_ = QStringLiteral("2.5"), last_y_ = QStringLiteral("1"), last_C_ = QStringLiteral("90");
};

// Installs the panel on the DMX page (after the "Fixture Control" frame) and the view on the
// centre area; once. Needs the window's moving-head and spectrometer drivers.
moving_head_panel* install_moving_head_panel(App& app);
moving_head_panel* find_moving_head_panel(const App& app);
// Before the drivers go: the sequences end and the reader joins its worker.
void remove_moving_head_panel(App& app);

}  // namespace station::gui
