// The "Device Settings" window: integration time, processing options, channel choice and (in a
// service installation) the sensors of the two channels. It only edits its own fields; the main
// window fills it from the driver when it opens it and applies the fields when it closes
// (App::open_settings_window, App::close_setting_window). Created once, then shown and hidden;
// modal while shown. Window thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace station::gui {

class OnScreenKeyboardNumber;

class settings_window : public QDialog {
    Q_OBJECT
public:
    settings_window(QWidget* parent, bool service);

    // What the window shows and edits.
    struct values {
        QStringList sensors;  // names of the sensor table
        QString sensor_1, sensor_2;
        QString device_name;    // identification text of the instrument
        QString serial_number;  // serial number of the instrument
        long time_1 = 200, time_2 = 200;
        long min_time = 11, max_time = 3000000;
        bool auto_time = true, denoising = true, delete_dark = true, calibration = true;
        bool channel_1 = false, channel_2 = true;
    };

    // Fills every field (the main window calls it on opening).
    void fill(const values& v);
    // The fields as they stand (times and channel flags as accepted, not as typed).
    values current() const;

    // Applies a time typed into an entry as if Return was pressed there: a whole number within
    // the range is taken for both channels (one integration time serves the instrument);
    // anything else restores the entry. Returns whether it was taken.
    bool apply_time_entry(int channel);

    bool service() const { return service_; }
    QLineEdit* time_1_entry() const { return time_1_entry_; }
    QLineEdit* time_2_entry() const { return time_2_entry_; }
    QCheckBox* channel_1_box() const { return channel_1_box_; }
    QCheckBox* channel_2_box() const { return channel_2_box_; }
    QCheckBox* autotime_box() const { return autotime_box_; }
    QCheckBox* denoising_box() const { return denoising_box_; }
    QCheckBox* delete_dark_box() const { return delete_dark_box_; }
    QCheckBox* calibration_box() const { return calibration_box_; }
    QComboBox* sensor_1_list() const { return sensor_1_list_; }
    QComboBox* sensor_2_list() const { return sensor_2_list_; }
    QLabel* device_label() const { return device_label_; }
    QLabel* serial_label() const { return serial_label_; }
    OnScreenKeyboardNumber* keyboard() const { return keyboard_; }

signals:
    // The user closed the window (it is hidden already).
    void closed();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;  // Escape closes the window the same way
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void channel_box_clicked(int channel);
    void fill_sensor_list(QComboBox* list, const QString& first, const QStringList& names, const QString& chosen);

    bool service_;
    long time_1_ = 200, time_2_ = 200;
    long min_time_ = 11, max_time_ = 3000000;
    bool channel_1_ = false, channel_2_ = true;

    QComboBox* sensor_1_list_ = nullptr;
    QComboBox* sensor_2_list_ = nullptr;
    QLabel* device_label_;
    QLabel* serial_label_;
    QCheckBox* autotime_box_;
    QCheckBox* denoising_box_;
    QCheckBox* delete_dark_box_;
    QCheckBox* calibration_box_;
    QCheckBox* channel_1_box_;
    QCheckBox* channel_2_box_;
    QLineEdit* time_1_entry_;
    QLineEdit* time_2_entry_;
    OnScreenKeyboardNumber* keyboard_;
};

}  // namespace station::gui
