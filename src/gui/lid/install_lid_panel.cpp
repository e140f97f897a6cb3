#include "gui/lid/install_lid_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/file_io.h"
#include "common/log.h"
#include "files/container.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/dialogs/progress_window.h"
#include "gui/gonio/app_goniometr.h"
#include "gui/lid/lid_panel.h"
#include "gui/modes/measurement_modes.h"

namespace station::gui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString joined(const std::vector<std::string>& lines) {
    QStringList l;
    for (const auto& s : lines) l << q(s);
    return l.join(QLatin1Char('\n'));
}

int index_of(lid_dialog which) {
    return which == lid_dialog::custom_zero ? 0 : 1;
}

}  // namespace

lid_panel_ui::lid_panel_ui(App& app, lid_panel& panel) : QObject(&panel), app_(app), panel_(panel) {
    spectrometer_ = std::make_unique<lid_spectrometer_on_driver>(*app_.spectrometr, app_.sequence_clock());
    spectrometer_->wavelength_step = [this] { return std::max(1, app_.step_wavelenght); };
    spectrometer_->show_spectrum = [this](const std::vector<double>& nm, const std::vector<double>& v) {
        draw_spectrum(nm, v);
    };
    sequence_ = std::make_unique<lid_sequence>(*spectrometer_, *this, app_.sequence_clock());
    panel_.set_save_path(app_.path_to_save);

    connect(&panel_, &lid_panel::start_pressed, this, &lid_panel_ui::do_measure_bryla);
    connect(&panel_, &lid_panel::folder_pressed, this, &lid_panel_ui::choose_folder);
    connect(&panel_, &lid_panel::load_ies_pressed, this, &lid_panel_ui::load_ies);
    connect(&panel_, &lid_panel::show_data_pressed, this, &lid_panel_ui::show_data);
}

lid_panel_ui::~lid_panel_ui() {
    // The sequence holds the window side and the point worker: it goes first.
    if (sequence_ && sequence_->czy_pomiar_bryly()) sequence_->stop();
    sequence_.reset();
    spectrometer_.reset();
    delete progress_.data();
    app_.czy_pomiar_bryly = false;
}

void lid_panel_ui::follow_goniometer_window() {
    sequence_->set_goniometer_window(qobject_cast<App_goniometr*>(app_.window_goniometr.data()));
}

void lid_panel_ui::mirror_running() {
    const bool was_running = app_.czy_pomiar_bryly;
    app_.czy_pomiar_bryly = sequence_->czy_pomiar_bryly();
    // The state number is shared with the other sequences of "Custom": written only by a run.
    if (app_.czy_pomiar_bryly || was_running) app_.zmiana_stanu = sequence_->state();
    if (app_.czy_pomiar_bryly) return;
    // A run that ended leaves no lock and no question behind: an answer would reach the next run.
    if (locked_) lock_controls(false);
    for (auto& slot : dialogs_) {
        if (QDialog* d = slot) {
            slot = nullptr;
            d->close();
        }
    }
}

void lid_panel_ui::tick() {
    follow_goniometer_window();
    if (sequence_->czy_pomiar_bryly()) sequence_->tick();
    mirror_running();
}

void lid_panel_ui::do_measure_bryla() {
    follow_goniometer_window();
    if (!sequence_->czy_pomiar_bryly()) {
        // The point spectra are measurement files: they take the installation's key of today.
        const auto key_file = app_.main_path / "files" / files::file_key_relative_path;
        if (auto key = files::read_file_key(key_file))
            sequence_->set_file_key(*key);
        else
            logging::get()->warn("LID point spectra will not be written: {}", key.err().what());
    }
    sequence_->do_measure_bryla(panel_.settings());
    mirror_running();
}

void lid_panel_ui::choose_folder() {
    QString folder;
    if (choose_folder_dialog)
        folder = choose_folder_dialog();
    else
        folder = QFileDialog::getExistingDirectory(&app_, QString(), q(app_.path_to_save.string()));
    if (folder.isEmpty()) return;
    const std::filesystem::path chosen = folder.toStdString();
    app_.path_to_save = chosen;
    panel_.set_save_path(chosen);
    const auto file = app_.main_path / "files" / "libs" / "pliki_ies_raport" / "setting_path.txt";
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return;
    if (auto st = write_file_atomic(file, chosen.string()); !st)
        logging::get()->warn("cannot write {}: {}", file.string(), st.err().message);
}

void lid_panel_ui::load_ies() {
    QString file;
    if (choose_ies_dialog)
        file = choose_ies_dialog();
    else
        file = QFileDialog::getOpenFileName(&app_, QString(), q(app_.path_to_save.string()),
                                            QStringLiteral("IES (*.ies);;All (*)"));
    if (!file.endsWith(QStringLiteral(".ies"))) return;
    if (app_.shell.open_report_viewer) app_.shell.open_report_viewer(file.toStdString());
}

void lid_panel_ui::show_data() {
    if (app_.shell.show_report_viewer) app_.shell.show_report_viewer();
}

QDialog* lid_panel_ui::dialog(lid_dialog which) const {
    return dialogs_[index_of(which)].data();
}

void lid_panel_ui::answer(lid_dialog which, bool go_on) {
    QPointer<QDialog>& d = dialogs_[index_of(which)];
    if (d) {
        QDialog* w = d;
        d = nullptr;
        w->close();
    }
    sequence_->answer_dialog(which, go_on);
    mirror_running();
}

// ---- lid_ui --------------------------------------------------------------------------------

void lid_panel_ui::status(const std::string& text, const std::string& colour) {
    app_.update_log_label(text, colour.empty() ? std::string("white") : colour);
}

void lid_panel_ui::info_window(const std::vector<std::string>& lines, const std::string& colour) {
    QDialog* w = app_.show__info(joined(lines));
    w->setObjectName(QStringLiteral("lid_info_window"));
    w->setStyleSheet(QStringLiteral("QDialog { background-color: %1; } QLabel { color: black; }")
                         .arg(colour_hex(colour.empty() ? "orange" : colour)));
    QTimer::singleShot(3000, w, &QDialog::close);
}

void lid_panel_ui::open_dialog(lid_dialog which, const std::vector<std::string>& lines) {
    QPointer<QDialog>& slot = dialogs_[index_of(which)];
    if (slot) return;  // one at a time
    auto* w = new QDialog(&app_);
    w->setObjectName(which == lid_dialog::custom_zero ? QStringLiteral("lid_custom_zero_dialog")
                                                      : QStringLiteral("lid_direction_dialog"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("Information"));
    w->setModal(true);
    w->setMinimumSize(480, 200);
    auto* col = new QVBoxLayout(w);
    auto* text = new QLabel(joined(lines), w);
    text->setObjectName(QStringLiteral("dialog_text"));
    text->setAlignment(Qt::AlignCenter);
    set_role(text, "dialog_text");
    col->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    auto* go_on = new QPushButton(QStringLiteral("Continue"), w);
    go_on->setObjectName(QStringLiteral("continue_button"));
    auto* stop = new QPushButton(QStringLiteral("Stop Measurement"), w);
    stop->setObjectName(QStringLiteral("stop_measurement_button"));
    set_button_colour(go_on, "darkgreen");
    set_button_colour(stop, "red");
    row->addWidget(go_on);
    row->addWidget(stop);
    col->addLayout(row);
    slot = w;
    connect(go_on, &QPushButton::clicked, this, [this, which] { answer(which, true); });
    connect(stop, &QPushButton::clicked, this, [this, which] { answer(which, false); });
    // Closed without an answer: the sequence must not wait for ever.
    connect(w, &QDialog::finished, this, [this, which, w] {
        if (dialogs_[index_of(which)] == w) answer(which, false);
    });
    app_.set_window_on_screen(w);
    w->show();
}

void lid_panel_ui::table_clear() {
    panel_.table_clear();
}

void lid_panel_ui::table_add(const std::string& C, const std::string& gamma, const std::string& I,
                             const std::string& colour) {
    panel_.table_add(q(C), q(gamma), q(I), q(colour));
}

void lid_panel_ui::button_running(bool running) {
    panel_.button_running(running);
}

void lid_panel_ui::lock_controls(bool locked) {
    locked_ = locked;
    panel_.lock(locked);
    for (QWidget* w :
         std::initializer_list<QWidget*>{app_.file_button, app_.measure_button, app_.custom_button,
                                         app_.custom_combo, app_.live_checkbox})
        if (w) w->setEnabled(!locked);
    lock_goniometer(locked);
}

void lid_panel_ui::lock_goniometer(bool locked) {
    auto* g = qobject_cast<App_goniometr*>(app_.window_goniometr.data());
    if (!g) return;
    // Jogs, typed targets, custom zero and homing: the sequence alone moves the axes during a run.
    for (const char* name : {"custom_frame", "global_frame"})
        if (auto* f = g->findChild<QWidget*>(QString::fromLatin1(name))) f->setEnabled(!locked);
    for (auto* b : g->homing_buttons)
        if (b) b->setEnabled(!locked);
}

void lid_panel_ui::progress(const std::string& text) {
    if (text.empty()) {
        if (auto* p = qobject_cast<progress_window*>(progress_.data())) p->close_x();
        progress_ = nullptr;
        return;
    }
    if (auto* p = qobject_cast<progress_window*>(progress_.data())) {
        p->update_info(q(text), QString());
        return;
    }
    auto* p = new progress_window(q(text));
    p->setObjectName(QStringLiteral("lid_progress"));
    progress_ = p;
    p->show();
}

void lid_panel_ui::show_point(const lid_point& p) {
    draw_spectrum(p.wavelengths, p.values);
}

void lid_panel_ui::draw_spectrum(const std::vector<double>& nm, const std::vector<double>& values) {
    // The channel view of the measurement modes, when they are installed.
    measurement_modes* modes = find_measurement_modes(app_);
    if (!modes || nm.empty() || nm.size() != values.size()) return;
    if (spectrometer_->channel() == 1)
        modes->rysuj_channel_1(nm, values);
    else
        modes->rysuj_channel_2(nm, values, false, true, false);
}

void lid_panel_ui::open_viewer(const std::filesystem::path& ixyz_file) {
    if (app_.shell.open_report_viewer) app_.shell.open_report_viewer(ixyz_file);
}

// ---- installation ----------------------------------------------------------------------------

lid_panel_ui* install_lid_panel(App& app) {
    QWidget* page = app.custom_sub_panel(QStringLiteral("LID Measurements"));
    if (!page || !app.spectrometr || page->findChild<lid_panel*>()) return nullptr;
    auto* col = qobject_cast<QVBoxLayout*>(page->layout());
    if (!col) return nullptr;
    auto* panel = new lid_panel(page);
    // Below "Control \nGoniometer", above the page's stretch.
    col->insertWidget(1, panel);
    auto* ui = new lid_panel_ui(app, *panel);
    app.tick.lid = [ui] { ui->tick(); };
    return ui;
}

lid_panel_ui* find_lid_panel(App& app) {
    return app.findChild<lid_panel_ui*>();
}

void remove_lid_panel(App& app) {
    app.tick.lid = nullptr;
    delete find_lid_panel(app);
}

}  // namespace station::gui
