#include "gui/dmx/moving_head_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <ctime>

#include "common/file_io.h"
#include "common/number_text.h"
#include "dmx/ruchoma_glowa.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/dmx/fixture_control.h"
#include "gui/dmx/moving_head_view.h"
#include "sequences/dmx_ports.h"
#include "sequences/dmx_rules.h"

namespace station::gui {

namespace fs = std::filesystem;

namespace {

QString text_of(double v) { return QString::fromStdString(shortest(v)); }

std::optional<double> number_in(const QLineEdit* e) { return dmx_rules::finite_number(e->text().trimmed().toStdString()); }

bool is_integer(double v) { return std::floor(v) == v; }

dmx_wall_time local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

QComboBox* source_list(QWidget* parent, const QStringList& items, const QString& current, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    // The panel scrolls: a wheel turn over a list must not change the setting.
    c->setFocusPolicy(Qt::StrongFocus);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(6);
    c->addItems(items);
    c->setCurrentText(current);
    return c;
}

QLineEdit* entry(QWidget* parent, const QString& text, const char* name) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setFixedWidth(56);
    return e;
}

const QStringList range_sources = {QStringLiteral("From GDTF"), QStringLiteral("From Calibration"),
                                   QStringLiteral("From Custom")};

const char* help_text =
    "1. The calibration determines the real pan range, the real tilt range, the settle time of a step "
    "and the centre of the spot.\n\n"
    "2. The calibration mode chooses which of them are calibrated.\n\n"
    "3. The pan and tilt results are stored in the database of calibrated fixtures; select a record "
    "(\"Select Cal. Fix.\") before measuring.\n\n"
    "4. A calibration always starts from the ranges of the GDTF file; only its averaging is chosen.\n\n"
    "5. In the \"Custom\" measurement mode the spot is not checked before measuring.\n\n"
    "6. Pan range, tilt range, settle time and averaging can be chosen for the measurements.\n\n"
    "7. The values \"From Calibration\" need a calibration or a selected record.\n\n"
    "8. The results are saved automatically under the moving-head results folder (\"Tarvik\").";

}  // namespace

moving_head_panel::moving_head_panel(App& app) : QObject(&app), app_(app) {
    setObjectName(QStringLiteral("moving_head_panel"));
    st_.save_folder = app_.path_to_save_dmx;
    if (app_.glowa) own_head_ = std::make_unique<glowa_head_port>(*app_.glowa);
    clock_ = default_clock_ptr();
    if (app_.spectrometr) own_reader_ = std::make_unique<point_reader_port>(*app_.spectrometr, clock_);
    head_ = own_head_.get();
    reader_ = own_reader_.get();

    QWidget* page = app_.findChild<QWidget*>(QStringLiteral("dmx_panel"));
    build_frame(page);
    if (QWidget* host = app_.spectrum_area_page(QStringLiteral("moving_head"))) {
        view_ = new moving_head_view(host);
        if (auto* l = qobject_cast<QVBoxLayout*>(host->layout())) l->insertWidget(0, view_, 1);
    } else {
        view_ = new moving_head_view(nullptr);
    }
    if (auto* f = fixture()) {
        f->on_selected = [this](double p, double t, double s) { calibration_selected(p, t, s); };
        // A chosen mode builds the channel editor on the centre area's page: show it there.
        connect(f->mode_list, &QComboBox::textActivated, this, [this] {
            if (auto* fc = fixture(); fc && fc->editor) show_page();
        });
        connect(view_->channels_button(), &QPushButton::clicked, this, [this] {
            if (auto* fc = fixture()) fc->show_frame_channel_dmx();
        });
    }
    if (head_ && reader_) make_sequences();
    app_.tick.dmx_calibration = [this] {
        if (cal_) cal_->step();
        sync_flags();
    };
    app_.tick.dmx_measurement = [this] {
        if (meas_) meas_->step();
        sync_flags();
    };
    refresh_entries();
}

moving_head_panel::~moving_head_panel() {
    app_.tick.dmx_calibration = nullptr;
    app_.tick.dmx_measurement = nullptr;
    if (auto* f = fixture()) f->on_selected = nullptr;
    // The sequences first: they may still cancel a reading through the reader.
    cal_.reset();
    meas_.reset();
    if (!view_->parent()) delete view_;
}

fixture_control* moving_head_panel::fixture() const {
    return qobject_cast<fixture_control*>(app_.fixture_panel.data());
}

void moving_head_panel::set_ports(dmx_head_port& head, dmx_reader_port& reader, std::shared_ptr<station::clock> clock) {
    cal_.reset();
    meas_.reset();
    head_ = &head;
    reader_ = &reader;
    clock_ = std::move(clock);
    make_sequences();
    refresh_entries();
}

void moving_head_panel::make_sequences() {
    dmx_calibration_options co;
    co.data_folder = app_.main_path;
    if (app_.glowa) {
        auto g = app_.glowa;
        co.store_record = [g](const std::string& path, const std::string& name, double pan, double tilt, double t) {
            return g->add_calibrated_fixture(path, name, std::chrono::system_clock::now(), pan, tilt, t);
        };
    }
    cal_ = std::make_unique<dmx_calibration>(st_, *head_, *reader_, hooks(calibration_button), clock_, co);
    if (calibration_mode) cal_->ustawienia_kalibracji_dmx(calibration_mode->currentText().toStdString());
    dmx_measurement_options mo;
    key_error_.clear();
    if (auto key = files::read_file_key(app_.main_path / "files" / std::string(files::file_key_relative_path)))
        mo.spectra_key = *key;
    else
        key_error_ = QString::fromStdString(key.err().what());
    mo.wall_time = local_now;
    meas_ = std::make_unique<dmx_measurement>(st_, *head_, *reader_, hooks(measurement_button), clock_, mo);
}

dmx_panel_hooks moving_head_panel::hooks(QPushButton* start) {
    dmx_panel_hooks h;
    h.message = [this](const std::string& s) { message(QString::fromStdString(s)); };
    h.info = [this](const std::string& s, int style) { view_->add_info_dmx(QString::fromStdString(s), style); };
    h.status = [this](const std::string& s, const std::string& colour) { app_.update_log_label(s, colour); };
    h.information_window = [this](const std::string& s) { information(QString::fromStdString(s)); };
    h.clear_plots = [this] { view_->clear_plots(); };
    h.new_line = [this](const std::string& label, const std::string& colour) {
        view_->new_line(QString::fromStdString(label), moving_head_view::colour_of(QString::fromStdString(colour)));
    };
    h.plot_point = [this](double g, double i) { view_->plot_point(g, i); };
    h.flux_labels = [this](const std::string& a, const std::string& b, const std::string& c) {
        view_->set_flux(QString::fromStdString(a), QString::fromStdString(b), QString::fromStdString(c));
    };
    h.lock_controls = [this](bool running) { lock(running); };
    h.start_button = [start](const std::string& colour) {
        if (start) set_button_colour(start, colour == "grey" ? "grey30" : colour);
    };
    h.refresh_entries = [this] { refresh_entries(); };
    h.show_view = [this] {
        // The channel entries are locked while a sequence runs: the plots get the room.
        if (auto* f = fixture()) f->hide_frame_channel_dmx();
        show_page();
    };
    h.open_viewer = [this](const fs::path& p) { app_.open_report_viewer(QString::fromStdString(p.string())); };
    return h;
}

void moving_head_panel::build_frame(QWidget* page) {
    auto* col = page ? qobject_cast<QVBoxLayout*>(page->layout()) : nullptr;
    QWidget* parent = page;
    if (page) {
        calibration_mode = page->findChild<QComboBox*>(QStringLiteral("dmx_calibration_mode"));
        calibration_button = page->findChild<QPushButton*>(QStringLiteral("dmx_calibration_button"));
        measurement_button = page->findChild<QPushButton*>(QStringLiteral("dmx_measurement_button"));
        check_stability = page->findChild<QCheckBox*>(QStringLiteral("dmx_check_stability"));
    }
    // Without the page (a window without the DMX panel) the controls still exist, unshown.
    if (!calibration_mode) {
        calibration_mode = new QComboBox(parent);
        calibration_mode->setObjectName(QStringLiteral("dmx_calibration_mode"));
    }
    calibration_mode->clear();
    for (const auto& m : dmx_rules::calibration_modes)
        calibration_mode->addItem(QString::fromUtf8(m.text.data(), qsizetype(m.text.size())));
    calibration_mode->setCurrentText(QStringLiteral("Only Center"));
    if (!calibration_button) calibration_button = new QPushButton(QStringLiteral("START Calibration"), parent);
    if (!measurement_button) measurement_button = new QPushButton(QStringLiteral("START Measurement"), parent);
    if (!check_stability) check_stability = new QCheckBox(QStringLiteral("Check stability"), parent);

    frame_ = new QFrame(parent);
    frame_->setObjectName(QStringLiteral("dmx_measurements_frame"));
    auto* grid = new QGridLayout(frame_);
    grid->setContentsMargins(0, 4, 0, 4);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Measurements"), frame_), row++, 0, 1, 3);
    // A setting with a source list: its label above the list and the value, to fit the column.
    auto add_row = [&](const QString& label, QComboBox* source, QLineEdit* e) {
        if (source) {
            grid->addWidget(new QLabel(label, frame_), row++, 0, 1, 3);
            grid->addWidget(source, row, 0, 1, 2);
        } else {
            grid->addWidget(new QLabel(label, frame_), row, 0, 1, 2);
        }
        grid->addWidget(e, row, 2);
        ++row;
    };
    pan_source = source_list(frame_, range_sources, QString::fromStdString(st_.pan_source), "dmx_pan_source");
    pan_entry = entry(frame_, text_of(st_.custom_PAN), "dmx_pan_entry");
    add_row(QStringLiteral("Pan range"), pan_source, pan_entry);
    tilt_source = source_list(frame_, range_sources, QString::fromStdString(st_.tilt_source), "dmx_tilt_source");
    tilt_entry = entry(frame_, text_of(st_.custom_TILT), "dmx_tilt_entry");
    add_row(QStringLiteral("Tilt range"), tilt_source, tilt_entry);
    step_source = source_list(
        frame_, {QStringLiteral("Standard"), QStringLiteral("From Calibration"), QStringLiteral("From Custom")},
        QString::fromStdString(st_.step_source), "dmx_step_source");
    step_entry = entry(frame_, text_of(st_.step_t_custom), "dmx_step_entry");
    add_row(QStringLiteral("Step t [s]"), step_source, step_entry);
    average_source = source_list(frame_, {QStringLiteral("From Stability"), QStringLiteral("From Custom")},
                                 QString::fromStdString(st_.average_source), "dmx_average_source");
    average_entry = entry(frame_, QString::number(st_.average_custom), "dmx_average_entry");
    add_row(QStringLiteral("Averaging"), average_source, average_entry);
    R_entry = entry(frame_, QString::fromStdString(st_.R_text), "dmx_R_entry");
    add_row(QStringLiteral("Distance [m]"), nullptr, R_entry);
    C_entry = entry(frame_, QString::fromStdString(st_.C_text), "dmx_C_entry");
    add_row(QStringLiteral("Step C [°]"), nullptr, C_entry);
    y_entry = entry(frame_, QString::fromStdString(st_.y_text), "dmx_y_entry");
    add_row(QStringLiteral("Step y [°]"), nullptr, y_entry);
    out_of_spot = new QCheckBox(QStringLiteral("Meas.out off spot"), frame_);
    out_of_spot->setObjectName(QStringLiteral("dmx_out_of_spot"));
    grid->addWidget(out_of_spot, row++, 0, 1, 3);
    measurement_mode = source_list(frame_, {QStringLiteral("-choose measurement mode-"), QStringLiteral("Custom")},
                                   QStringLiteral("Custom"), "dmx_measurement_mode");
    grid->addWidget(measurement_mode, row++, 0, 1, 3);
    folder_button = new QPushButton(frame_->style()->standardIcon(QStyle::SP_DirOpenIcon), QString(), frame_);
    folder_button->setToolTip(QStringLiteral("Folder of the results"));
    folder_button->setObjectName(QStringLiteral("dmx_folder_button"));
    info_button = new QPushButton(frame_->style()->standardIcon(QStyle::SP_MessageBoxInformation), QString(), frame_);
    info_button->setObjectName(QStringLiteral("dmx_info_button"));
    grid->addWidget(folder_button, row, 0);
    grid->addWidget(info_button, row++, 2);
    folder_label = new QLabel(QStringLiteral("Path to Save: \n") + QString::fromStdString(st_.save_folder.string()),
                              frame_);
    folder_label->setObjectName(QStringLiteral("dmx_folder_label"));
    folder_label->setWordWrap(true);
    grid->addWidget(folder_label, row++, 0, 1, 3);

    load_ies_button = new QPushButton(QStringLiteral("Load IES"), parent);
    load_ies_button->setObjectName(QStringLiteral("dmx_load_ies"));
    show_data_button = new QPushButton(QStringLiteral("Show Data"), parent);
    show_data_button->setObjectName(QStringLiteral("dmx_show_data"));
    if (col) {
        const int at = app_.fixture_panel ? col->indexOf(app_.fixture_panel.data()) + 1 : 0;
        col->insertWidget(at, frame_);
        col->addWidget(load_ies_button);
        col->addWidget(show_data_button);
    }

    connect(calibration_mode, &QComboBox::textActivated, this, &moving_head_panel::ustawienia_kalibracji_dmx);
    connect(calibration_button, &QPushButton::clicked, this, &moving_head_panel::do_kalibracja_dmx);
    connect(measurement_button, &QPushButton::clicked, this, &moving_head_panel::do_pomiar_dmx);
    connect(check_stability, &QCheckBox::toggled, this, &moving_head_panel::on_off_LID_fliker_dmx);
    connect(out_of_spot, &QCheckBox::toggled, this, &moving_head_panel::on_off_LID_dmx_measure_out_spot);
    connect(pan_source, &QComboBox::textActivated, this, &moving_head_panel::on_off_custom_PAN);
    connect(tilt_source, &QComboBox::textActivated, this, &moving_head_panel::on_off_custom_TILT);
    connect(step_source, &QComboBox::textActivated, this, &moving_head_panel::on_off_step_t_dmx);
    connect(average_source, &QComboBox::textActivated, this, &moving_head_panel::on_off_average_dmx);
    connect(measurement_mode, &QComboBox::textActivated, this, &moving_head_panel::ustawienia_pomiarow_dmx);
    connect(pan_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_PAN_DMX);
    connect(tilt_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_TILT_DMX);
    connect(step_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_step_t_dmx);
    connect(average_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_average_dmx);
    connect(R_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_R_dmx);
    connect(y_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_y_dmx);
    connect(C_entry, &QLineEdit::returnPressed, this, &moving_head_panel::change_C_dmx_release);
    for (QLineEdit* e : {pan_entry, tilt_entry, step_entry, average_entry, R_entry, C_entry, y_entry})
        e->installEventFilter(this);
    for (QComboBox* c : {calibration_mode, pan_source, tilt_source, step_source, average_source, measurement_mode})
        c->installEventFilter(this);
    connect(folder_button, &QPushButton::clicked, this, &moving_head_panel::choose_dir_LID_dmx_to_save);
    connect(info_button, &QPushButton::clicked, this, &moving_head_panel::show_info_lid_dmx);
    connect(load_ies_button, &QPushButton::clicked, this, &moving_head_panel::load_ies);
    connect(show_data_button, &QPushButton::clicked, this, &moving_head_panel::show_data);
}

bool moving_head_panel::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Wheel) {
        if (auto* c = qobject_cast<QComboBox*>(o); c && !c->hasFocus()) {
            // Scroll the panel instead of changing the list.
            if (QWidget* up = c->parentWidget()) QCoreApplication::sendEvent(up, e);
            return true;
        }
    }
    if (e->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter) {
            if (o == pan_entry) change_PAN_DMX_release();
            else if (o == tilt_entry) change_TILT_DMX_release();
            else if (o == step_entry) change_step_t_dmx_release();
            else if (o == average_entry) change_average_dmx();
            else if (o == R_entry) change_R_dmx_release();
            else if (o == y_entry) change_y_dmx_release();
            else if (o == C_entry) change_C_dmx_release();
        }
    }
    return QObject::eventFilter(o, e);
}

void moving_head_panel::show_page() {
    if (auto* stack = app_.spectrum_area())
        if (QWidget* page = app_.spectrum_area_page(QStringLiteral("moving_head"))) stack->setCurrentWidget(page);
}

void moving_head_panel::message(const QString& text) {
    if (auto* f = fixture()) f->message(text);
}

void moving_head_panel::information(const QString& text) { app_.show__info(text); }

void moving_head_panel::sync_flags() {
    app_.kalibracja_dmx = cal_ && cal_->running();
    app_.pomiar_dmx = meas_ && meas_->running();
    if (app_.kalibracja_dmx || app_.pomiar_dmx) app_.zmiana_stanu = st_.zmiana_stanu;
}

// ---- start and stop ---------------------------------------------------------------------------------

void moving_head_panel::do_kalibracja_dmx() {
    if (!cal_) return;
    if (!cal_->running() && (app_.czy_stability_custom || app_.czy_pomiar_bryly || (meas_ && meas_->running()))) {
        app_.update_log_label(QStringLiteral("Another measurement drives the spectrometer."), QStringLiteral("orange"));
        return;
    }
    if (app_.co_robimy != "Custom") app_.set_mode("Custom");
    cal_->do_kalibracja_dmx();
    sync_flags();
}

void moving_head_panel::do_pomiar_dmx() {
    if (!meas_) return;
    if (!meas_->running() && (app_.czy_stability_custom || app_.czy_pomiar_bryly || (cal_ && cal_->running()))) {
        app_.update_log_label(QStringLiteral("Another measurement drives the spectrometer."), QStringLiteral("orange"));
        return;
    }
    if (!meas_->running() && !key_error_.isEmpty()) {
        // Spectra written without the installation's key could never be read again.
        app_.update_log_label(QStringLiteral("Measurement not started: no file key (") + key_error_ + QStringLiteral(")"),
                              QStringLiteral("orange"));
        return;
    }
    if (app_.co_robimy != "Custom") app_.set_mode("Custom");
    meas_->do_pomiar_dmx();
    sync_flags();
}

void moving_head_panel::do_stop_dmx() {
    if (cal_ && cal_->running()) cal_->do_stop_dmx();
    else if (meas_) meas_->do_stop_dmx();
    sync_flags();
}

void moving_head_panel::lock(bool running) {
    const bool on = !running;
    QPushButton* other = nullptr;
    if (cal_ && cal_->running()) other = measurement_button;
    else if (meas_ && meas_->running()) other = calibration_button;
    if (running) {
        if (other) other->setEnabled(false);
    } else {
        calibration_button->setEnabled(true);
        measurement_button->setEnabled(true);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{R_entry, C_entry, y_entry, calibration_mode, measurement_mode})
        w->setEnabled(on);
    if (auto* f = fixture()) {
        f->connect_button->setEnabled(on);
        f->mode_list->setEnabled(on);
        f->dmx_start_entry->setEnabled(on);
        for (auto* e : f->entries) e->setEnabled(on);
    }
}

// ---- selectors --------------------------------------------------------------------------------------

void moving_head_panel::ustawienia_kalibracji_dmx(const QString& text) {
    if (cal_) cal_->ustawienia_kalibracji_dmx(text.toStdString());
}

void moving_head_panel::ustawienia_pomiarow_dmx(const QString& text) {
    // Both choices measure in the custom mode; the first only resets the list.
    if (text == QStringLiteral("Custom")) st_.custom_picked_by_hand = true;
    measurement_mode->setCurrentText(QStringLiteral("Custom"));
    st_.mode_list_text = "Custom";
    st_.tryb_pomiaru = "custom";
}

void moving_head_panel::on_off_custom_PAN(const QString& source) {
    st_.pan_source = source.toStdString();
    refresh_entries();
}

void moving_head_panel::on_off_custom_TILT(const QString& source) {
    st_.tilt_source = source.toStdString();
    refresh_entries();
}

void moving_head_panel::on_off_step_t_dmx(const QString& source) {
    st_.step_source = source.toStdString();
    refresh_entries();
}

void moving_head_panel::on_off_average_dmx(const QString& source) {
    st_.average_source = source.toStdString();
    refresh_entries();
}

void moving_head_panel::on_off_LID_fliker_dmx(bool on) { st_.check_stability = on; }

void moving_head_panel::on_off_LID_dmx_measure_out_spot(bool on) { st_.measure_out_spot = on; }

void moving_head_panel::refresh_entries() {
    auto show = [](QLineEdit* e, bool custom, const QString& text) {
        e->setEnabled(custom);
        if (e->text() != text) e->setText(text);
    };
    const double gdtf_pan = head_ ? head_->profile_pan_range() : 0, gdtf_tilt = head_ ? head_->profile_tilt_range() : 0;
    auto range = [](const std::string& source, double gdtf, double cal, double custom) {
        return source == "From GDTF" ? gdtf : source == "From Calibration" ? cal : custom;
    };
    show(pan_entry, st_.pan_source == "From Custom",
         text_of(range(st_.pan_source, gdtf_pan, st_.calibrated_PAN, st_.custom_PAN)));
    show(tilt_entry, st_.tilt_source == "From Custom",
         text_of(range(st_.tilt_source, gdtf_tilt, st_.calibrated_TILT, st_.custom_TILT)));
    show(step_entry, st_.step_source == "From Custom",
         text_of(st_.step_source == "Standard" ? st_.step_t
                 : st_.step_source == "From Calibration" ? st_.step_t_cal
                                                         : st_.step_t_custom));
    const bool custom_average = st_.average_source == "From Custom";
    show(average_entry, custom_average,
         QString::number(custom_average ? st_.average_custom : (meas_ ? meas_->average() : 1)));
    check_stability->setEnabled(!custom_average);
}

// ---- field checks -----------------------------------------------------------------------------------

void moving_head_panel::change_PAN_DMX() {
    const auto v = number_in(pan_entry);
    if (v && *v > 0) st_.custom_PAN = *v;
    else pan_entry->setText(text_of(st_.custom_PAN));
}

void moving_head_panel::change_PAN_DMX_release() {
    const auto v = number_in(pan_entry);
    if (v && *v > 1) st_.custom_PAN = *v;
    else pan_entry->setText(text_of(st_.custom_PAN));
}

void moving_head_panel::change_TILT_DMX() {
    const auto v = number_in(tilt_entry);
    if (v && *v > 0) st_.custom_TILT = *v;
    else tilt_entry->setText(text_of(st_.custom_TILT));
}

void moving_head_panel::change_TILT_DMX_release() {
    const auto v = number_in(tilt_entry);
    if (v && *v > 1) st_.custom_TILT = *v;
    else tilt_entry->setText(text_of(st_.custom_TILT));
}

void moving_head_panel::change_step_t_dmx() {
    const auto v = number_in(step_entry);
    if (v && *v > 0 && *v <= 5) st_.step_t_custom = *v;
    else step_entry->setText(text_of(st_.step_t_custom));
}

void moving_head_panel::change_step_t_dmx_release() { change_step_t_dmx(); }

void moving_head_panel::change_average_dmx() {
    const auto v = number_in(average_entry);
    if (v && *v > 0 && is_integer(*v) && *v <= 1e6) st_.average_custom = int(*v);
    else average_entry->setText(QString::number(st_.average_custom));
}

void moving_head_panel::change_R_dmx() {
    if (number_in(R_entry)) {
        last_R_ = R_entry->text();
        st_.R_text = last_R_.toStdString();
        return;
    }
    R_entry->setText(last_R_);
    message(QStringLiteral("Incorrect measurement distance!"));
}

void moving_head_panel::change_R_dmx_release() {
    const auto v = number_in(R_entry);
    if (v && *v >= 0 && *v <= 100) {
        last_R_ = R_entry->text();
        st_.R_text = last_R_.toStdString();
    } else {
        R_entry->setText(last_R_);
    }
}

void moving_head_panel::change_y_dmx() {
    if (number_in(y_entry)) {
        last_y_ = y_entry->text();
        st_.y_text = last_y_.toStdString();
        return;
    }
    y_entry->setText(last_y_);
    message(QStringLiteral("Incorrect y step!"));
}

void moving_head_panel::change_y_dmx_release() {
    const auto v = number_in(y_entry);
    if (v && *v >= 0 && *v <= 10) {
        last_y_ = y_entry->text();
        st_.y_text = last_y_.toStdString();
    } else {
        y_entry->setText(last_y_);
    }
}

void moving_head_panel::change_C_dmx_release() {
    const auto v = number_in(C_entry);
    if (v && is_integer(*v) && *v >= 0 && *v <= 180) {
        last_C_ = C_entry->text();
        st_.C_text = last_C_.toStdString();
    } else {
        C_entry->setText(last_C_);
    }
}

// ---- folder, help, viewer -----------------------------------------------------------------------------

fs::path moving_head_panel::path_file() const {
    return app_.main_path / "files" / "libs" / "pliki_ies_raport" / "setting_path_dmx.txt";
}

void moving_head_panel::choose_dir_LID_dmx_to_save() {
    const QString chosen =
        choose_folder_ ? choose_folder_()
                       : QFileDialog::getExistingDirectory(app_.root, QString(),
                                                           QString::fromStdString(st_.save_folder.string()));
    if (chosen.isEmpty()) return;
    const fs::path folder = fs::path(chosen.toStdString());
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    st_.save_folder = folder;
    app_.path_to_save_dmx = folder;
    fs::create_directories(folder / "Tarvik", ec);
    if (ec) app_.update_log_label(QStringLiteral("Folder \"Tarvik\" not created: ") + QString::fromStdString(ec.message()),
                                  QStringLiteral("orange"));
    folder_label->setText(QStringLiteral("Path to Save: \n") + chosen);
    if (fs::is_directory(path_file().parent_path(), ec))
        if (auto s = write_file_atomic(path_file(), folder.string() + "\n"); !s)
            app_.update_log_label("setting_path_dmx.txt not written: " + s.err().what(), "orange");
}

void moving_head_panel::show_info_lid_dmx() {
    if (info_window_) {
        info_window_->show();
        info_window_->raise();
        return;
    }
    auto* w = new QDialog(app_.root);
    w->setObjectName(QStringLiteral("dmx_help"));
    w->setWindowTitle(QStringLiteral("  Information"));
    w->setFixedSize(600, 500);
    auto* col = new QVBoxLayout(w);
    auto* text = new QPlainTextEdit(QString::fromUtf8(help_text), w);
    text->setReadOnly(true);
    col->addWidget(text);
    info_window_ = w;
    w->show();
}

void moving_head_panel::load_ies() {
    const QString chosen = choose_ies_ ? choose_ies_()
                                       : QFileDialog::getOpenFileName(app_.root, QString(), QString(),
                                                                      QStringLiteral("IES files (*.ies)"));
    if (chosen.endsWith(QStringLiteral(".ies"))) app_.open_report_viewer(chosen);
}

void moving_head_panel::show_data() { app_.show_report_viewer(); }

void moving_head_panel::calibration_selected(double pan, double tilt, double step_t) {
    st_.calibrated_PAN = pan;
    st_.calibrated_TILT = tilt;
    st_.step_t_cal = step_t;
    refresh_entries();
}

// ---- installation -----------------------------------------------------------------------------------

moving_head_panel* find_moving_head_panel(const App& app) {
    return app.findChild<moving_head_panel*>(QString(), Qt::FindDirectChildrenOnly);
}

moving_head_panel* install_moving_head_panel(App& app) {
    if (auto* p = find_moving_head_panel(app)) return p;
    return new moving_head_panel(app);
}

void remove_moving_head_panel(App& app) { delete find_moving_head_panel(app); }

}  // namespace station::gui
