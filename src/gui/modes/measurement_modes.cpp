// Construction and wiring of the measurement modes, the single and multiple measurement with its
// 30 ms poll, the drawing operations and the range entries. The live view is in live_view.cpp,
// the files in measurement_files.cpp.
#include "gui/modes/measurement_modes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>
#include <chrono>

#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/modes/beep.h"
#include "gui/modes/modes_rules.h"
#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/time_text.h"
#include "gui/plots/wavelength_table.h"

namespace station::gui {

namespace {

using outcome = spectral_measurement::outcome;

// The driver's clock without owning it: the driver outlives the component (the window removes
// the component first).
std::shared_ptr<station::clock> driver_clock(App& app) {
    return std::shared_ptr<station::clock>(std::shared_ptr<station::clock>(), &app.spectrometr->clk());
}

}  // namespace

measurement_modes::measurement_modes(App& app)
    : QObject(&app),
      app_(app),
      displays_(install_main_displays(app)),
      views_(displays_.views, this),
      measurement_(*app.spectrometr, driver_clock(app)),
      beep_(&beep) {
    setObjectName(QStringLiteral("measurement_modes"));
    poll_timer_.setInterval(poll_interval_ms);
    connect(&poll_timer_, &QTimer::timeout, this, &measurement_modes::poll_measurement);
    live_timer_.setInterval(live_poll_interval_ms);
    live_timer_.setTimerType(Qt::PreciseTimer);
    connect(&live_timer_, &QTimer::timeout, this, &measurement_modes::live_poll);

    views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
    // The plot's own navigation moves the visible range the window keeps.
    connect(displays_.views.plot, &spectrum_plot::visible_range_changed, this,
            [this](double lower, double upper) {
                app_.min_mavelenght = static_cast<int>(lower);
                app_.max_mavelenght = static_cast<int>(upper);
            });
    if (QStackedWidget* side = app_.side_view()) {
        const auto follow = [this, side] {
            views_.set_cri_view_raised(side->currentWidget() == app_.side_view_page(QStringLiteral("CRI")));
        };
        connect(side, &QStackedWidget::currentChanged, this, follow);
        follow();
    }
    connect(&app_, &App::mode_changed, this, &measurement_modes::on_mode_changed);
    connect_controls();
    install_hooks();
    update_tme();
}

measurement_modes::~measurement_modes() {
    poll_timer_.stop();
    live_timer_.stop();
    app_.tick.measurement_redraw = nullptr;
    app_.tick.load_redraw = nullptr;
    app_.tick.live_draw = nullptr;
    app_.shell.redraw_last_measurement = nullptr;
    app_.shell.hide_live_curves = nullptr;
    app_.shell.zero_curve_2 = nullptr;
    // measurement_ waits for its workers here, while the driver still exists.
}

void measurement_modes::connect_controls() {
    if (QWidget* panel = app_.measure_sub_panel(QStringLiteral("-- Measurements --"))) {
        single_button_ = panel->findChild<QPushButton*>(QStringLiteral("single_measure_button"));
        multiple_button_ = panel->findChild<QPushButton*>(QStringLiteral("multiple_measure_button"));
        n_combo_ = panel->findChild<QComboBox*>(QStringLiteral("n_multiple_combo"));
        if (single_button_)
            connect(single_button_, &QPushButton::clicked, this,
                    &measurement_modes::start_single_measurement);
        if (multiple_button_)
            connect(multiple_button_, &QPushButton::clicked, this,
                    &measurement_modes::start_multiple_measurement);
        if (auto* stop = panel->findChild<QPushButton*>(QStringLiteral("stop_measure_button")))
            connect(stop, &QPushButton::clicked, this, &measurement_modes::do_stop_measure);
        if (n_combo_) {
            // A typed number is judged, not added to the entries.
            n_combo_->setInsertPolicy(QComboBox::NoInsert);
            connect(n_combo_, &QComboBox::textActivated, this, &measurement_modes::change_n_multiple);
            if (QLineEdit* edit = n_combo_->lineEdit())
                connect(edit, &QLineEdit::editingFinished, this,
                        [this] { change_n_multiple(n_combo_->currentText()); });
        }
        // "Generate Report" belongs to the colour report, which is not part of this road.
    }
    if (QWidget* file = app_.left_panel("File")) {
        if (auto* b = file->findChild<QPushButton*>(QStringLiteral("load_button")))
            connect(b, &QPushButton::clicked, this, &measurement_modes::load_file);
        if (auto* b = file->findChild<QPushButton*>(QStringLiteral("save_button")))
            connect(b, &QPushButton::clicked, this, &measurement_modes::save_file);
        if (auto* b = file->findChild<QPushButton*>(QStringLiteral("export_csv_button")))
            connect(b, &QPushButton::clicked, this, &measurement_modes::save_export_scv);
    }
    if (app_.navg_entry)
        connect(app_.navg_entry, &QLineEdit::returnPressed, this, &measurement_modes::change_n_live_spectr);
    if (app_.start_wav_entry)
        connect(app_.start_wav_entry, &QLineEdit::returnPressed, this,
                &measurement_modes::apply_start_wavelength);
    if (app_.end_wav_entry)
        connect(app_.end_wav_entry, &QLineEdit::returnPressed, this,
                &measurement_modes::apply_end_wavelength);
}

void measurement_modes::install_hooks() {
    app_.tick.measurement_redraw = [this] {
        redraw_current();
        app_.czy_zmieniono_podglad = false;
    };
    // The loaded spectrum after a view change: the single-curve view (the window clears the flag).
    app_.tick.load_redraw = [this] { rysuj_channel_1(app_.measured_wavelenght, app_.measured_values); };
    app_.tick.live_draw = [this] { draw_live_frame(); };
    app_.shell.redraw_last_measurement = [this] { redraw_last_measurement(); };
    app_.shell.hide_live_curves = [this] {
        hide_line_3();
        hide_line_2();
    };
    app_.shell.zero_curve_2 = [this] { hide_line_2(); };
}

// ---- single and multiple measurement ---------------------------------------------------------

void measurement_modes::start_single_measurement() {
    begin_measurement(spectral_measurement::kind::single);
}
void measurement_modes::start_multiple_measurement() {
    begin_measurement(spectral_measurement::kind::multiple);
}

void measurement_modes::begin_measurement(spectral_measurement::kind k) {
    if (poll_timer_.isActive() || !app_.spectrometr->czy_connected) return;
    // The live loop and a measurement worker must never drive the instrument together.
    if (app_.czy_live) {
        app_.measure_live_spectrometr_thread();
        if (QWidget* panel = app_.left_panel("Measure")) app_.left_panels()->setCurrentWidget(panel);
    }
    // In the both-channel mode the worker takes ten frames per channel whatever N says; a time-out
    // of 5 x N seconds for a smaller N would report a sound measurement as an error.
    const int n = app_.spectrometr->kanal.get() == "Both" ? std::max(N_multiple, 10) : N_multiple;
    if (!measurement_.start(k, n)) return;
    app_.set_mode("Measure");
    const bool single = k == spectral_measurement::kind::single;
    if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(false);
    // The live loop would drive the instrument beside the worker.
    if (app_.live_checkbox) app_.live_checkbox->setEnabled(false);
    app_.update_log_label(single ? QStringLiteral("Measurement in progess....")
                                 : QStringLiteral("Measurement for N=%1 in progess....").arg(N_multiple),
                          QStringLiteral("yellow"));
    poll_measurement();
    if (measurement_.state() == outcome::running) poll_timer_.start();
}

void measurement_modes::poll_measurement() {
    const bool single = measurement_.current_kind() == spectral_measurement::kind::single;
    const int seconds = static_cast<int>(measurement_.elapsed());
    app_.update_log_label((single ? QStringLiteral("Measurement in progess.... Time= %1 s")
                                  : QStringLiteral("Multiple measurement in progess.... Time= %1 s"))
                              .arg(seconds),
                          QStringLiteral("yellow"));
    const outcome o = measurement_.poll();
    if (o == outcome::running) return;
    poll_timer_.stop();
    if (app_.live_checkbox) app_.live_checkbox->setEnabled(true);
    if (o == outcome::done) {
        finish_measurement();
    } else {
        if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(true);
        app_.update_log_label(o == outcome::interrupted ? QStringLiteral("Measurement interrupted.")
                                                        : QStringLiteral("Measurement  error."),
                              QStringLiteral("orange"));
    }
    emit measurement_ended(o);
}

void measurement_modes::finish_measurement() {
    const auto& r = measurement_.last_result();
    if (r.kanal == "Channel 1") {
        rysuj_channel_1(r.wavelengths, r.values);
        set_current(r.info, r.wavelengths, r.values);
    } else if (r.kanal == "Both") {
        // The two-channel result is shown; the current result (what Save writes) stays.
        rysuj_channel_both(r.wavelengths_1, r.values_1, r.wavelengths, r.values);
    } else {
        rysuj_channel_2(r.wavelengths, r.values, true, true, true);
        set_current(r.info, r.wavelengths, r.values);
        update_tme();
    }
    if (beep_) beep_(beep_hz, beep_ms);
    const bool single = measurement_.current_kind() == spectral_measurement::kind::single;
    if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(true);
    app_.update_log_label(QStringLiteral("Measurement  done correctly."), QStringLiteral("darkgreen"));
}

void measurement_modes::do_stop_measure() {
    measurement_.stop();
}

void measurement_modes::change_n_multiple(const QString& text) {
    if (const auto n = parse_n_multiple(text)) N_multiple = *n;
    if (n_combo_) n_combo_->setCurrentText(QString::number(N_multiple));
}

files::info_list measurement_modes::generata_data() const {
    const spectrometr_new& d = *app_.spectrometr;
    const std::string kanal = d.kanal.get();
    return measurement_description(kanal, kanal == "Channel 1" ? d.time_1.load() : d.time_2.load(),
                                   d.czy_delete_dark, d.czy_kalibracja, d.czy_denosiing,
                                   std::chrono::system_clock::now());
}

void measurement_modes::set_current(const files::info_list& info, std::vector<double> wavelengths,
                                    std::vector<double> values) {
    info_ = info;
    app_.info_to_save = info_rows_text(info);
    app_.measured_wavelenght = std::move(wavelengths);
    app_.measured_values = std::move(values);
}

void measurement_modes::redraw_current() {
    const std::string kanal = app_.spectrometr->kanal.get();
    if (kanal == "Channel 1")
        rysuj_channel_1(app_.measured_wavelenght, app_.measured_values);
    else if (kanal != "Both")
        rysuj_channel_2(app_.measured_wavelenght, app_.measured_values, true);
}

void measurement_modes::redraw_last_measurement() {
    if (app_.spectrometr->kanal.get() != "Both") {
        redraw_current();
        return;
    }
    std::vector<double> wl1, v1, wl2, v2;
    {
        const spectrometr_new& d = *app_.spectrometr;
        std::lock_guard lock(d.results_mutex);
        v1 = d.pomiar_1;
        v2 = d.pomiar_2;
        // A raw frame (288 counts) goes with its pixel table.
        wl1 = v1.size() == d.tablica_dlugosci_1.size() ? d.tablica_dlugosci_1 : d.tablica_dlugosci_1_co_1nm;
        wl2 = v2.size() == d.tablica_dlugosci_2.size() ? d.tablica_dlugosci_2 : d.tablica_dlugosci_2_co_1nm;
    }
    rysuj_channel_both(wl1, v1, wl2, v2);
}

// ---- drawing ----------------------------------------------------------------------------------

void measurement_modes::prepare_views() {
    views_.set_live(app_.czy_live);
    views_.set_lid_running(app_.czy_pomiar_bryly);
}

void measurement_modes::show_results_table(bool results) {
    if (!displays_.results_stack) return;
    QWidget* page = results ? static_cast<QWidget*>(displays_.views.results)
                            : static_cast<QWidget*>(displays_.views.parameters);
    if (page && displays_.results_stack->currentWidget() != page)
        displays_.results_stack->setCurrentWidget(page);
}

draw_result measurement_modes::rysuj_channel_1(std::span<const double> wavelengths,
                                               std::span<const double> values) {
    prepare_views();
    show_results_table(false);
    return views_.rysuj_channel_1(wavelengths, values);
}

draw_result measurement_modes::rysuj_channel_2(std::span<const double> wavelengths,
                                               std::span<const double> values, bool czy_fill, bool czy_all,
                                               bool czy_table) {
    prepare_views();
    show_results_table(true);
    return views_.rysuj_channel_2(wavelengths, values, czy_fill, czy_all, czy_table);
}

draw_result measurement_modes::rysuj_channel_both(std::span<const double> wavelengths_1,
                                                  std::span<const double> values_1,
                                                  std::span<const double> wavelengths_2,
                                                  std::span<const double> values_2) {
    prepare_views();
    show_results_table(false);
    return views_.rysuj_channel_both(wavelengths_1, values_1, wavelengths_2, values_2);
}

void measurement_modes::hide_line_1() {
    views_.hide_line_1();
}
void measurement_modes::hide_line_2() {
    views_.hide_line_2();
}
void measurement_modes::hide_line_3() {
    views_.hide_line_3();
}

void measurement_modes::update_treeview_wavelengh_data(std::span<const double> wavelengths,
                                                       std::span<const double> values) {
    if (displays_.views.wavelengths)
        displays_.views.wavelengths->update_treeview_wavelengh_data(wavelengths, values);
}

void measurement_modes::update_tme() {
    if (app_.time_display) app_.time_display->setText(format_time(app_.spectrometr->time_2.load()));
}

// ---- range entries ----------------------------------------------------------------------------

void measurement_modes::apply_start_wavelength() {
    QLineEdit* e = app_.start_wav_entry;
    if (const auto n = parse_start_wavelength(e->text(), app_.max_mavelenght_c)) {
        app_.min_mavelenght_c = *n;
        views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
        show_range_header();
        app_.czy_zmieniono_podglad = true;
    }
    e->setText(QString::number(app_.min_mavelenght_c));
}

void measurement_modes::apply_end_wavelength() {
    QLineEdit* e = app_.end_wav_entry;
    if (const auto n = parse_end_wavelength(e->text(), app_.min_mavelenght_c)) {
        app_.max_mavelenght_c = *n;
        views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
        show_range_header();
        app_.czy_zmieniono_podglad = true;
    }
    e->setText(QString::number(app_.max_mavelenght_c));
}

void measurement_modes::show_range_header() {
    const bool limited = range_is_limited(app_.min_mavelenght_c, app_.max_mavelenght_c);
    if (app_.results_header) {
        app_.results_header->setText(range_header_text(app_.min_mavelenght_c, app_.max_mavelenght_c));
        // Without a style sheet of its own the header takes the theme's grey with white text.
        app_.results_header->setStyleSheet(
            limited ? QStringLiteral("QLabel { background: %1; color: black; }").arg(colour_hex("orange"))
                    : QString());
    }
    if (app_.results_frame)
        app_.results_frame->setStyleSheet(
            limited
                ? QStringLiteral("QFrame#results_frame { border: 1px solid %1; }").arg(colour_hex("orange"))
                : QString());
}

// ---- installation -------------------------------------------------------------------------------

measurement_modes* find_measurement_modes(const App& app) {
    return app.findChild<measurement_modes*>(QString(), Qt::FindDirectChildrenOnly);
}

measurement_modes* install_measurement_modes(App& app) {
    if (auto* m = find_measurement_modes(app)) return m;
    return new measurement_modes(app);
}

void remove_measurement_modes(App& app) {
    delete find_measurement_modes(app);
}

}  // namespace station::gui
