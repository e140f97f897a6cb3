// The "Fixture Control" frame of the moving-head page: load a GDTF profile, choose mode, DMX start
// address and baud rate, connect (the button polls the connection every second), the info rows
// and the "Information:" message box, "Select Cal. Fix."; and the channel editor (one entry per
// slot and a 0-255 slider) shown in the centre area. Window thread only; the driver's sender runs
// on its own thread and is reached through the driver only.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QVector>
#include <functional>

#include "dmx/ruchoma_glowa.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;

namespace station::gui {

class CalibrationBrowser;

class fixture_control : public QFrame {
    Q_OBJECT
public:
    // `editor_parent` hosts the channel editor (the centre area's page); `choose_file` replaces
    // the file dialog (tests).
    fixture_control(ruchoma_glowa& glowa, QWidget* parent, QWidget* editor_parent,
                    std::function<QString()> choose_file = {});
    ~fixture_control() override;

    void load_file_gdtf();
    void load_file(const QString& path);
    void change_mode(const QString& name);
    void change_dmx_channel();
    void change_speed_dmx(const QString& choice);
    void connect_glowa();
    void check_connect_glowa();
    void set_dmx_channels();
    void set_dmx_channels_slidrr(int value);
    void on_focus_in_dmx(int slot);
    void aktualizacja_dmx_entries();
    void set_normal_dmx_entries();
    void update_info_glowa_in_treeview();
    void show_frame_channel_dmx();
    void hide_frame_channel_dmx();
    void open_calibration_browser();
    void on_calibration_selected(const CalibrationDB::record& r);
    void message(const QString& text);

    // Set by on_calibration_selected.
    double calibrated_PAN = 0, calibrated_TILT = 0, step_t_cal = 0;
    // Told of an accepted record (pan range, tilt range, settle time).
    std::function<void(double, double, double)> on_selected;

    QPushButton* load_button = nullptr;
    QLabel* name_label = nullptr;
    QComboBox* mode_list = nullptr;
    QLineEdit* dmx_start_entry = nullptr;
    QComboBox* baud_list = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* select_calibration_button = nullptr;
    QLabel* info_channels = nullptr;
    QLabel* info_pan = nullptr;
    QLabel* info_tilt = nullptr;
    QLabel* info_preferred = nullptr;
    QPlainTextEdit* messages = nullptr;
    QScrollArea* editor = nullptr;
    QSlider* slider = nullptr;
    QVector<QLineEdit*> entries;
    int active_entry = -1;
    QTimer* poll = nullptr;
    CalibrationBrowser* browser() const { return browser_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void build_editor();
    int slot_index(int i) const { return glowa_.dmx_start + i; }

    ruchoma_glowa& glowa_;
    QPointer<QWidget> editor_parent_;
    std::function<QString()> choose_file_;
    CalibrationBrowser* browser_ = nullptr;
};

}  // namespace station::gui
