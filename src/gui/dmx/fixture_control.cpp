#include "gui/dmx/fixture_control.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "common/number_text.h"
#include "gui/dmx/calibration_browser.h"

namespace station::gui {

namespace {

bool to_int(const QString& s, int lo, int hi, int& out) {
    bool ok = false;
    const int v = s.trimmed().toInt(&ok);
    if (!ok || v < lo || v > hi) return false;
    out = v;
    return true;
}

QString number(double v) { return QString::fromStdString(shortest(v)); }

const QStringList baud_choices = {QStringLiteral("--choose--"), QStringLiteral("250000"), QStringLiteral("241500"),
                                  QStringLiteral("230400"),     QStringLiteral("9600"),   QStringLiteral("115200")};

}  // namespace

fixture_control::fixture_control(ruchoma_glowa& glowa, QWidget* parent, QWidget* editor_parent,
                                 std::function<QString()> choose_file)
    : QFrame(parent), glowa_(glowa), editor_parent_(editor_parent), choose_file_(std::move(choose_file)) {
    setObjectName(QStringLiteral("fixture_control"));
    auto* col = new QVBoxLayout(this);
    col->addWidget(new QLabel(QStringLiteral("Fixture Control"), this));
    load_button = new QPushButton(QStringLiteral("Load GDTF"), this);
    load_button->setObjectName(QStringLiteral("dmx_load_gdtf"));
    col->addWidget(load_button);
    name_label = new QLabel(this);
    name_label->setObjectName(QStringLiteral("dmx_head_name"));
    col->addWidget(name_label);
    mode_list = new QComboBox(this);
    mode_list->setObjectName(QStringLiteral("dmx_mode_list"));
    mode_list->addItem(QStringLiteral("--choose--"));
    col->addWidget(mode_list);
    dmx_start_entry = new QLineEdit(QString::number(glowa_.dmx_start), this);
    dmx_start_entry->setObjectName(QStringLiteral("dmx_start_entry"));
    dmx_start_entry->setEnabled(false);
    col->addWidget(dmx_start_entry);
    baud_list = new QComboBox(this);
    baud_list->setObjectName(QStringLiteral("dmx_baud_list"));
    baud_list->addItems(baud_choices);
    col->addWidget(baud_list);
    connect_button = new QPushButton(QStringLiteral("Connect"), this);
    connect_button->setObjectName(QStringLiteral("dmx_connect"));
    connect_button->setEnabled(false);
    col->addWidget(connect_button);
    select_calibration_button = new QPushButton(QStringLiteral("Select Cal. Fix."), this);
    select_calibration_button->setObjectName(QStringLiteral("dmx_select_calibration"));
    col->addWidget(select_calibration_button);
    for (QLabel** l : {&info_channels, &info_pan, &info_tilt, &info_preferred}) {
        *l = new QLabel(this);
        col->addWidget(*l);
    }
    info_preferred->setStyleSheet(QStringLiteral("color: orange; font-weight: bold;"));
    messages = new QPlainTextEdit(this);
    messages->setObjectName(QStringLiteral("dmx_messages"));
    messages->setReadOnly(true);
    messages->setPlainText(QStringLiteral("Information:"));
    col->addWidget(messages, 1);
    poll = new QTimer(this);
    poll->setInterval(1000);

    connect(load_button, &QPushButton::clicked, this, &fixture_control::load_file_gdtf);
    connect(mode_list, &QComboBox::textActivated, this, &fixture_control::change_mode);
    connect(dmx_start_entry, &QLineEdit::returnPressed, this, &fixture_control::change_dmx_channel);
    dmx_start_entry->installEventFilter(this);
    connect(baud_list, &QComboBox::textActivated, this, &fixture_control::change_speed_dmx);
    connect(connect_button, &QPushButton::clicked, this, &fixture_control::connect_glowa);
    connect(poll, &QTimer::timeout, this, &fixture_control::check_connect_glowa);
    connect(select_calibration_button, &QPushButton::clicked, this, &fixture_control::open_calibration_browser);
    update_info_glowa_in_treeview();
}

fixture_control::~fixture_control() = default;

bool fixture_control::eventFilter(QObject* o, QEvent* e) {
    if (o == dmx_start_entry && e->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) change_dmx_channel();
    }
    for (int i = 0; i < entries.size(); ++i)
        if (o == entries[i] && e->type() == QEvent::FocusIn) on_focus_in_dmx(i);
    return QFrame::eventFilter(o, e);
}

void fixture_control::message(const QString& text) { messages->appendPlainText(text); }

void fixture_control::load_file_gdtf() {
    const QString path = choose_file_ ? choose_file_()
                                      : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                     QStringLiteral("GDTF files (*.gdtf)"));
    if (!path.isEmpty()) load_file(path);
}

void fixture_control::load_file(const QString& path) {
    if (auto err = glowa_.read_gdtf_mode(path.toStdString())) {
        message(QString::fromStdString(*err));
        return;
    }
    name_label->setText(QString::fromStdString(glowa_.head_name));
    mode_list->clear();
    mode_list->addItem(QStringLiteral("--choose--"));
    for (const auto& m : glowa_.csv_modes) mode_list->addItem(QString::fromStdString(m));
    mode_list->setCurrentIndex(0);
    dmx_start_entry->setEnabled(true);
    dmx_start_entry->setText(QString::number(glowa_.dmx_start));
    message(QStringLiteral("Properly read GDTF file!"));
    message(QStringLiteral("Moving Head: ") + QString::fromStdString(glowa_.head_name));
    message(QStringLiteral("Choose MODE and set DMX Channel! "));
    update_info_glowa_in_treeview();
    if (editor) {
        editor->deleteLater();
        editor = nullptr;
        entries.clear();
        slider = nullptr;
        active_entry = -1;
    }
}

void fixture_control::change_mode(const QString& name) {
    // By position, so that two modes of one name stay choosable; "--choose--" changes nothing.
    const int pos = mode_list->currentIndex() - 1;
    if (pos < 0 || pos >= int(glowa_.csv_modes.size()) || QString::fromStdString(glowa_.csv_modes[std::size_t(pos)]) != name)
        return;
    int start = 0;
    if (to_int(dmx_start_entry->text(), 1, 500, start)) glowa_.dmx_start = start;
    glowa_.nr_mode = pos + 1;
    glowa_.read_gdtf_channel();
    build_editor();
    connect_button->setEnabled(true);
    update_info_glowa_in_treeview();
    for (const auto& u : glowa_.unsent_channels)
        message(QString::fromStdString(u) + QStringLiteral(": not sent (only the first DMX break is sent)"));
}

void fixture_control::change_dmx_channel() {
    int start = 0;
    if (!to_int(dmx_start_entry->text(), 1, 500, start)) {
        dmx_start_entry->setText(QString::number(glowa_.dmx_start));
        message(QStringLiteral("Incorrect DMX Channel! Set 1-500."));
        return;
    }
    if (!glowa_.profile()) {
        glowa_.dmx_start = start;
        return;
    }
    glowa_.dmx_start = start;
    glowa_.read_gdtf_channel();
    aktualizacja_dmx_entries();
    update_info_glowa_in_treeview();
}

void fixture_control::change_speed_dmx(const QString& choice) {
    int v = 0;
    if (glowa_.czy_connected || glowa_.sender_running()) return;
    if (to_int(choice, 1, 10'000'000, v)) glowa_.speed = v;
}

void fixture_control::connect_glowa() {
    // One sender only: a press while the sender runs (connected or retrying) disconnects.
    if (!glowa_.czy_connected && !glowa_.sender_running()) {
        const bool ok = glowa_.connect_glowa();
        glowa_.start_contionus_send_frame();
        check_connect_glowa();
        poll->start();
        load_button->setEnabled(false);
        baud_list->setEnabled(false);
        message(ok ? QStringLiteral("Properly connected with moving head!") : QStringLiteral("Not connected!!"));
        return;
    }
    glowa_.stop_contionus_send_frame();
    poll->stop();
    connect_button->setText(QStringLiteral("Connect"));
    connect_button->setStyleSheet(QString());
    load_button->setEnabled(true);
    baud_list->setEnabled(true);
    message(QStringLiteral("Properly disconnected with moving head!"));
}

void fixture_control::check_connect_glowa() {
    if (glowa_.czy_connected) {
        connect_button->setText(QStringLiteral("Connected"));
        connect_button->setStyleSheet(QStringLiteral("background-color: darkgreen;"));
    } else {
        connect_button->setText(QStringLiteral("Disconnected"));
        connect_button->setStyleSheet(QStringLiteral("background-color: darkred;"));
    }
}

void fixture_control::build_editor() {
    if (editor) editor->deleteLater();
    entries.clear();
    active_entry = -1;
    QWidget* host = editor_parent_ ? editor_parent_.data() : this;
    editor = new QScrollArea(host);
    editor->setObjectName(QStringLiteral("dmx_channel_editor"));
    editor->setWidgetResizable(true);
    auto* inner = new QWidget(editor);
    auto* grid = new QGridLayout(inner);
    auto* back = new QPushButton(QStringLiteral("⬅"), inner);
    back->setObjectName(QStringLiteral("dmx_editor_back"));
    connect(back, &QPushButton::clicked, this, &fixture_control::hide_frame_channel_dmx);
    grid->addWidget(back, 0, 0);
    const int n = int(glowa_.csv_kanaly.size());
    const int m = n / 3 + 1;
    for (int i = 0; i < n; ++i) {
        auto* label = new QLabel(QString::fromStdString(glowa_.csv_kanaly[std::size_t(i)]), inner);
        auto* e = new QLineEdit(QString::number(glowa_.slot(slot_index(i))), inner);
        e->setObjectName(QStringLiteral("dmx_entry_%1").arg(i));
        e->setStyleSheet(QStringLiteral("border: 1px solid grey;"));
        e->installEventFilter(this);
        connect(e, &QLineEdit::returnPressed, this, &fixture_control::set_dmx_channels);
        grid->addWidget(label, i % m + 1, 2 * (i / m));
        grid->addWidget(e, i % m + 1, 2 * (i / m) + 1);
        entries.push_back(e);
    }
    slider = new QSlider(Qt::Vertical, inner);
    slider->setObjectName(QStringLiteral("dmx_slider"));
    slider->setRange(0, 255);
    const int last_col = n > 0 ? 2 * ((n - 1) / m) + 2 : 2;
    grid->addWidget(slider, 1, last_col, std::min(m, 10), 1);
    connect(slider, &QSlider::valueChanged, this, &fixture_control::set_dmx_channels_slidrr);
    editor->setWidget(inner);
    if (auto* l = host->layout()) l->addWidget(editor);
    editor->show();
}

void fixture_control::set_dmx_channels() {
    for (int i = 0; i < entries.size(); ++i) {
        int v = 0;
        if (to_int(entries[i]->text(), 0, 255, v) && glowa_.set_slot(slot_index(i), v)) continue;
        entries[i]->setText(QString::number(glowa_.slot(slot_index(i))));
    }
    if (active_entry >= 0 && slider) {
        const QSignalBlocker b(slider);
        slider->setValue(glowa_.slot(slot_index(active_entry)));
    }
    message(QStringLiteral("New FRAME was sent."));
}

void fixture_control::set_dmx_channels_slidrr(int value) {
    if (active_entry < 0 || active_entry >= entries.size()) return;
    if (glowa_.set_slot(slot_index(active_entry), value)) entries[active_entry]->setText(QString::number(value));
}

void fixture_control::on_focus_in_dmx(int slot) {
    if (slot < 0 || slot >= entries.size()) return;
    active_entry = slot;
    for (int i = 0; i < entries.size(); ++i)
        entries[i]->setStyleSheet(i == slot ? QStringLiteral("border: 2px solid yellow;")
                                            : QStringLiteral("border: 1px solid grey;"));
    if (slider) {
        const QSignalBlocker b(slider);
        slider->setValue(glowa_.slot(slot_index(slot)));
    }
}

void fixture_control::aktualizacja_dmx_entries() {
    for (int i = 0; i < entries.size(); ++i) {
        const QString v = QString::number(glowa_.slot(slot_index(i)));
        if (entries[i]->text() == v) continue;
        const bool was = entries[i]->isEnabled();
        entries[i]->setEnabled(true);
        entries[i]->setText(v);
        entries[i]->setEnabled(was);
    }
}

void fixture_control::set_normal_dmx_entries() {
    for (auto* e : entries) e->setEnabled(true);
}

void fixture_control::update_info_glowa_in_treeview() {
    info_channels->setText(QStringLiteral("ᐅ Number of channels: ") + QString::number(glowa_.csv_kanaly.size()));
    info_pan->setText(QStringLiteral("ᐅ Pan range: ") + number(glowa_.zakres_Pan));
    info_tilt->setText(QStringLiteral("ᐅ Tilt range: ") + number(glowa_.zakres_Tilt));
    info_preferred->setText(QStringLiteral("ᐅ Preffered Pan: ") + QString::number(glowa_.pan_kalmin) +
                            QStringLiteral(" - ") + QString::number(glowa_.pan_kalmax));
}

void fixture_control::show_frame_channel_dmx() {
    if (!editor) return;
    editor->show();
    editor->raise();
}

void fixture_control::hide_frame_channel_dmx() {
    if (editor) editor->hide();
}

void fixture_control::open_calibration_browser() {
    if (!browser_) {
        browser_ = new CalibrationBrowser(window(), glowa_.db,
                                          [this](const CalibrationDB::record& r) { on_calibration_selected(r); });
    } else {
        browser_->_load_data();
    }
    browser_->show();
    browser_->raise();
}

void fixture_control::on_calibration_selected(const CalibrationDB::record& r) {
    // Only numbers: a record with text or lists where the ranges belong is refused, with the reason.
    for (const char* key : {"pan_range", "tilt_range", "step_t"}) {
        const auto it = r.find(key);
        if (it == r.end() || !it->is_number()) {
            message(QStringLiteral("Calibration record not used: \"%1\" is not a number.").arg(QString::fromUtf8(key)));
            return;
        }
    }
    calibrated_PAN = r["pan_range"].get<double>();
    calibrated_TILT = r["tilt_range"].get<double>();
    step_t_cal = r["step_t"].get<double>();
    if (on_selected) on_selected(calibrated_PAN, calibrated_TILT, step_t_cal);
}

}  // namespace station::gui
