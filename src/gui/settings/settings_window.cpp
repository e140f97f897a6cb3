#include "gui/settings/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <optional>

#include "gui/app/theme.h"
#include "gui/dialogs/keyboards.h"

namespace station::gui {

namespace {

// A whole number in its plain decimal form ("40000"; not "4e4", "40000.0" or "")
std::optional<long> whole_number(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 12) return std::nullopt;
    for (int i = 0; i < t.size(); ++i)
        if (!(t[i].isDigit() || (i == 0 && t[i] == QLatin1Char('-')))) return std::nullopt;
    bool ok = false;
    const long v = t.toLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

QFrame* group(QWidget* parent, const QString& title, QVBoxLayout*& col) {
    auto* f = new QFrame(parent);
    f->setProperty("result", true);
    col = new QVBoxLayout(f);
    col->setContentsMargins(12, 10, 12, 12);
    col->setSpacing(8);
    auto* t = new QLabel(title, f);
    set_role(t, "group_title");
    col->addWidget(t);
    return f;
}

}  // namespace

settings_window::settings_window(QWidget* parent, bool service) : QDialog(parent), service_(service) {
    setWindowTitle(QStringLiteral("Device Settings"));
    setMinimumSize(600, 300);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);

    // The instrument.
    QVBoxLayout* dev_col = nullptr;
    auto* dev = group(this, QStringLiteral("Device"), dev_col);
    device_label_ = new QLabel(QStringLiteral("Tarvik "), dev);
    device_label_->setObjectName(QStringLiteral("device_label"));
    set_role(device_label_, "device_name");
    serial_label_ = new QLabel(QStringLiteral("Serial Number: "), dev);
    serial_label_->setObjectName(QStringLiteral("serial_label"));
    auto* legal = new QLabel(QStringLiteral("Legalization:"), dev);
    dev_col->addWidget(device_label_);
    dev_col->addWidget(serial_label_);
    dev_col->addWidget(legal);
    outer->addWidget(dev);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Measurement options and the integration time.
    QVBoxLayout* opt_col = nullptr;
    auto* opt = group(this, QStringLiteral("Measurement"), opt_col);
    autotime_box_ = new QCheckBox(QStringLiteral("Autotime"), opt);
    denoising_box_ = new QCheckBox(QStringLiteral("Denoising"), opt);
    delete_dark_box_ = new QCheckBox(QStringLiteral("Delete Dark"), opt);
    calibration_box_ = new QCheckBox(QStringLiteral("Calibration"), opt);
    autotime_box_->setObjectName(QStringLiteral("autotime_box"));
    denoising_box_->setObjectName(QStringLiteral("denoising_box"));
    delete_dark_box_->setObjectName(QStringLiteral("delete_dark_box"));
    calibration_box_->setObjectName(QStringLiteral("calibration_box"));
    for (auto* b : {autotime_box_, denoising_box_, delete_dark_box_, calibration_box_}) opt_col->addWidget(b);
    auto* time_row = new QGridLayout;
    time_1_entry_ = new QLineEdit(opt);
    time_2_entry_ = new QLineEdit(opt);
    time_1_entry_->setObjectName(QStringLiteral("time_1_entry"));
    time_2_entry_->setObjectName(QStringLiteral("time_2_entry"));
    auto* t1_label = new QLabel(QStringLiteral("Time 1 [us]: "), opt);
    auto* t2_label = new QLabel(QStringLiteral("Time 2 [us]: "), opt);
    time_row->addWidget(t1_label, 0, 0);
    time_row->addWidget(time_1_entry_, 0, 1);
    time_row->addWidget(t2_label, 1, 0);
    time_row->addWidget(time_2_entry_, 1, 1);
    // One integration time serves the instrument: the channel-1 entry is kept but not shown.
    t1_label->hide();
    time_1_entry_->hide();
    opt_col->addLayout(time_row);
    opt_col->addStretch(1);
    row->addWidget(opt, 1);
    connect(time_1_entry_, &QLineEdit::returnPressed, this, [this] { apply_time_entry(1); });
    connect(time_2_entry_, &QLineEdit::returnPressed, this, [this] { apply_time_entry(2); });
    time_2_entry_->installEventFilter(this);

    // Channels and sensors (service installation).
    QVBoxLayout* ch_col = nullptr;
    auto* ch = group(this, QStringLiteral("Channels"), ch_col);
    channel_1_box_ = new QCheckBox(QStringLiteral("Measure Channel 1"), ch);
    channel_2_box_ = new QCheckBox(QStringLiteral("Measure Channel 2"), ch);
    channel_1_box_->setObjectName(QStringLiteral("channel_1_box"));
    channel_2_box_->setObjectName(QStringLiteral("channel_2_box"));
    sensor_1_list_ = new QComboBox(ch);
    sensor_2_list_ = new QComboBox(ch);
    sensor_1_list_->setObjectName(QStringLiteral("sensor_1_list"));
    sensor_2_list_->setObjectName(QStringLiteral("sensor_2_list"));
    ch_col->addWidget(sensor_1_list_);
    ch_col->addWidget(sensor_2_list_);
    ch_col->addWidget(channel_1_box_);
    ch_col->addWidget(channel_2_box_);
    ch_col->addStretch(1);
    row->addWidget(ch, 1);
    connect(channel_1_box_, &QCheckBox::clicked, this, [this] { channel_box_clicked(1); });
    connect(channel_2_box_, &QCheckBox::clicked, this, [this] { channel_box_clicked(2); });
    outer->addLayout(row, 1);

    if (!service_) {
        for (QWidget* w : {static_cast<QWidget*>(denoising_box_), static_cast<QWidget*>(delete_dark_box_),
                           static_cast<QWidget*>(calibration_box_)})
            w->hide();
        ch->hide();
    }
    keyboard_ = new OnScreenKeyboardNumber(this, this, time_2_entry_);
}

void settings_window::fill_sensor_list(QComboBox* list, const QString& first, const QStringList& names,
                                       const QString& chosen) {
    list->clear();
    list->addItem(first);
    list->addItems(names);
    const int i = chosen.isEmpty() ? -1 : list->findText(chosen);
    list->setCurrentIndex(i > 0 ? i : 0);
}

void settings_window::fill(const values& v) {
    if (!v.sensors.isEmpty()) {
        fill_sensor_list(sensor_1_list_, QStringLiteral("--Select SENSOR 1--"), v.sensors, v.sensor_1);
        fill_sensor_list(sensor_2_list_, QStringLiteral("--Select SENSOR 2--"), v.sensors, v.sensor_2);
    } else if (sensor_1_list_->count() == 0) {
        sensor_1_list_->addItem(QStringLiteral("--Select SENSOR 1--"));
        sensor_2_list_->addItem(QStringLiteral("--Select SENSOR 2--"));
    }
    device_label_->setText(QStringLiteral("Tarvik ") + v.device_name);
    serial_label_->setText(QStringLiteral("Serial Number: ") + v.serial_number);
    min_time_ = v.min_time;
    max_time_ = v.max_time;
    time_1_ = v.time_1;
    time_2_ = v.time_2;
    time_1_entry_->setText(QString::number(time_1_));
    time_2_entry_->setText(QString::number(time_2_));
    autotime_box_->setChecked(v.auto_time);
    denoising_box_->setChecked(v.denoising);
    delete_dark_box_->setChecked(v.delete_dark);
    calibration_box_->setChecked(v.calibration);
    channel_1_ = v.channel_1;
    channel_2_ = v.channel_2;
    channel_1_box_->setChecked(channel_1_);
    channel_2_box_->setChecked(channel_2_);
}

settings_window::values settings_window::current() const {
    values v;
    for (int i = 1; i < sensor_1_list_->count(); ++i) v.sensors << sensor_1_list_->itemText(i);
    v.sensor_1 = sensor_1_list_->currentIndex() > 0 ? sensor_1_list_->currentText() : QString();
    v.sensor_2 = sensor_2_list_->currentIndex() > 0 ? sensor_2_list_->currentText() : QString();
    v.device_name = device_label_->text().mid(7);
    v.serial_number = serial_label_->text().mid(15);
    v.time_1 = time_1_;
    v.time_2 = time_2_;
    v.min_time = min_time_;
    v.max_time = max_time_;
    v.auto_time = autotime_box_->isChecked();
    v.denoising = denoising_box_->isChecked();
    v.delete_dark = delete_dark_box_->isChecked();
    v.calibration = calibration_box_->isChecked();
    v.channel_1 = channel_1_;
    v.channel_2 = channel_2_;
    return v;
}

bool settings_window::apply_time_entry(int channel) {
    QLineEdit* entry = channel == 1 ? time_1_entry_ : time_2_entry_;
    const auto t = whole_number(entry->text());
    const bool ok = t && *t >= min_time_ && *t <= max_time_;
    if (ok) {
        time_1_ = time_2_ = *t;
        time_1_entry_->setText(QString::number(time_1_));
        time_2_entry_->setText(QString::number(time_2_));
    } else {
        entry->setText(QString::number(channel == 1 ? time_1_ : time_2_));
    }
    // The numeric keyboard (when it was used) closes on the applied or restored value.
    if (keyboard_->isVisible() && keyboard_->entry == entry) {
        keyboard_->last_value = entry->text();
        keyboard_->close_keyboard();
    }
    return ok;
}

void settings_window::channel_box_clicked(int channel) {
    // Each box sets its own flag; ticking one unticks the other on screen only, so ticking
    // channel 1 while channel 2 is selected keeps both flags and closing selects "Both".
    QCheckBox* own = channel == 1 ? channel_1_box_ : channel_2_box_;
    QCheckBox* other = channel == 1 ? channel_2_box_ : channel_1_box_;
    (channel == 1 ? channel_1_ : channel_2_) = own->isChecked();
    if (own->isChecked()) other->setChecked(false);
}

void settings_window::closeEvent(QCloseEvent* e) {
    if (keyboard_->isVisible()) keyboard_->close_keyboard();
    e->accept();
    hide();
    emit closed();
}

void settings_window::reject() { close(); }

bool settings_window::eventFilter(QObject* watched, QEvent* event) {
    // Touching the time entry brings up the numeric keyboard.
    if (watched == time_2_entry_ && event->type() == QEvent::MouseButtonRelease && !keyboard_->isVisible()) {
        keyboard_->set_target(time_2_entry_);
        keyboard_->open();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace station::gui
