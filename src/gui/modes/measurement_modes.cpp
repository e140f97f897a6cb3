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

#include <QEvent>
#include <QTreeWidgetItem>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/log.h"
#include "gui/app/app.h"
#include "gui/app/theme.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/results_layout.h"
#include "gui/colour/results_table.h"
#include "gui/modes/beep.h"
#include "gui/modes/modes_rules.h"
#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/time_text.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"

namespace station::gui {

namespace {

using outcome = spectral_measurement::outcome;

// The curve colour of channel 2 when no colour values exist. show_without_colour draws channel 1
// white and other curves in this grey, and rysuj_channel_both uses it for the second curve.
const QColor grey_curve{0x80, 0x80, 0x80};
// This text also works as a marker: on_live_changed compares the shown note with it, so that
// ending the live view removes this note and no other.
const QString live_note = QStringLiteral("Not refreshed during the live view");

// The driver's clock without owning it: the driver outlives the component (the window removes
// the component first).
std::shared_ptr<station::clock> driver_clock(App& app) {
    // The aliasing constructor joins an empty owner to a raw pointer. The result points at the
    // driver's clock but has no control block, so dropping the last copy deletes nothing.
    return std::shared_ptr<station::clock>(std::shared_ptr<station::clock>(), &app.spectrometr->clk());
}

}  // namespace

// The base class is given the window as parent, which is how find_measurement_modes finds the
// component later. Members are built in the order the class declares them: displays_ has to come
// before views_, which takes its views.
measurement_modes::measurement_modes(App& app)
    : QObject(&app),
      app_(app),
      displays_(install_main_displays(app)),
      views_(displays_.views, this),
      measurement_(*app.spectrometr, driver_clock(app)),
      beep_(&beep) {
    setObjectName(QStringLiteral("measurement_modes"));
    // The three timers are only set up here. The measurement poll starts in begin_measurement and
    // the reap timer in poll_measurement, so an idle component causes no wake-ups from either.
    poll_timer_.setInterval(poll_interval_ms);
    connect(&poll_timer_, &QTimer::timeout, this, &measurement_modes::poll_measurement);
    live_timer_.setInterval(live_poll_interval_ms);
    // Qt's default coarse timer may drift by a few percent to save wake-ups. A precise one asks
    // for millisecond accuracy, which an interval of 1 ms needs.
    live_timer_.setTimerType(Qt::PreciseTimer);
    connect(&live_timer_, &QTimer::timeout, this, &measurement_modes::live_poll);
    reap_timer_.setInterval(1000);
    // Tries once a second to join workers that were given up on, and stops itself when reap()
    // returns 0. poll_measurement starts it again when workers are held.
    connect(&reap_timer_, &QTimer::timeout, this, [this] {
        if (measurement_.reap() == 0) reap_timer_.stop();
    });

    // The views hold their own window of lower bound, upper bound and step. apply_start_wavelength
    // and apply_end_wavelength send the same triple again whenever a bound changes.
    views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
    // The plot's own navigation moves the visible range the window keeps.
    connect(displays_.views.plot, &spectrum_plot::visible_range_changed, this,
            [this](double lower, double upper) {
                // The cast cuts off the fraction, so 399.8 is kept as 399. This is the visible
                // range of the plot, held apart from the pair ending in _c that the range entries
                // change.
                app_.min_mavelenght = static_cast<int>(lower);
                app_.max_mavelenght = static_cast<int>(upper);
            });
    if (QStackedWidget* side = app_.side_view()) {
        // Tells the views whether the CRI page is the one in front. It is also called once
        // directly below, because currentChanged reports later changes only and the page already
        // showing would be missed.
        const auto follow = [this, side] {
            views_.set_cri_view_raised(side->currentWidget() == app_.side_view_page(QStringLiteral("CRI")));
        };
        connect(side, &QStackedWidget::currentChanged, this, follow);
        follow();
        // A note over the CRI, diagram and TM-30 pages when their values are absent or stale.
        side_note_ = new QLabel(side);
        // The label is a plain child of the stack, not one of its pages, so it can lie over
        // whichever page is in front. The stack owns it; without a side view the pointer stays
        // null and set_side_note does nothing.
        side_note_->setObjectName(QStringLiteral("side_note"));
        side_note_->setAlignment(Qt::AlignCenter);
        side_note_->setWordWrap(true);
        // A single arg() fills both places marked %1, so the text and the border get the same
        // orange.
        side_note_->setStyleSheet(QStringLiteral("QLabel { background: rgba(17, 17, 17, 215); color: %1; "
                                                 "border: 1px solid %1; border-radius: 6px; padding: 6px; }")
                                      .arg(colour_hex("orange")));
        side_note_->hide();
        // No layout manages the label, so the stack's resize events are watched to keep the note
        // centred.
        side->installEventFilter(this);
    }
    connect(&app_, &App::mode_changed, this, &measurement_modes::on_mode_changed);
    connect_controls();
    install_hooks();
    update_tme();
}

// The hooks hold lambdas that captured this, so each one set in install_hooks must be emptied
// here, or the window would call into a destroyed object. A hook added there needs its line here.
// The body runs before the members are destroyed, so the timers are quiet and the hooks gone while
// measurement_ shuts down.
measurement_modes::~measurement_modes() {
    poll_timer_.stop();
    live_timer_.stop();
    app_.tick.measurement_redraw = nullptr;
    app_.tick.load_redraw = nullptr;
    app_.tick.live_draw = nullptr;
    app_.shell.redraw_last_measurement = nullptr;
    app_.shell.hide_live_curves = nullptr;
    app_.shell.zero_curve_2 = nullptr;
    app_.shell.measurement_running = nullptr;
    app_.shell.live_changed = nullptr;
    app_.shell.refresh_time = nullptr;
    // measurement_ waits for its workers here, while the driver still exists.
}

// Controls are looked up by object name and a missing one is skipped. A renamed widget therefore
// causes no error: its button does nothing, and pointers such as single_button_ stay null, which
// is why later code tests them.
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
            // textActivated is sent only when the user picks an entry. change_n_multiple writes
            // the text back with setCurrentText, which does not send it, so the handler does not
            // call itself.
            connect(n_combo_, &QComboBox::textActivated, this, &measurement_modes::change_n_multiple);
            if (QLineEdit* edit = n_combo_->lineEdit()) {
                connect(edit, &QLineEdit::editingFinished, this,
                        [this] { change_n_multiple(n_combo_->currentText()); });
                app_.attach_number_keyboard(edit);
            }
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
    // Return and leaving the entry both apply (a touch screen has no Return key; the numeric
    // keyboard's "Set value" sends one).
    if (app_.navg_entry)
        connect(app_.navg_entry, &QLineEdit::editingFinished, this, &measurement_modes::change_n_live_spectr);
    if (app_.start_wav_entry)
        connect(app_.start_wav_entry, &QLineEdit::editingFinished, this,
                &measurement_modes::apply_start_wavelength);
    if (app_.end_wav_entry)
        connect(app_.end_wav_entry, &QLineEdit::editingFinished, this,
                &measurement_modes::apply_end_wavelength);
}

void measurement_modes::install_hooks() {
    // The flag is cleared after the redraw. The range entries set it to ask for this hook, and
    // clearing it keeps one change from being redrawn again and again.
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
    // Running here means being polled. A worker that was given up on and only waits to be joined
    // does not count, since the poll timer has stopped by then.
    app_.shell.measurement_running = [this] { return poll_timer_.isActive(); };
    app_.shell.live_changed = [this](bool running) { on_live_changed(running); };
    app_.shell.refresh_time = [this] { update_tme(); };
}

// ---- single and multiple measurement ---------------------------------------------------------

void measurement_modes::start_single_measurement() {
    begin_measurement(spectral_measurement::kind::single);
}
void measurement_modes::start_multiple_measurement() {
    begin_measurement(spectral_measurement::kind::multiple);
}

// Common start of both kinds: refuse when busy or not connected, end the live view, start the
// worker, lock the controls, then poll. From there poll_measurement carries the measurement to its
// end and undoes the locks.
void measurement_modes::begin_measurement(spectral_measurement::kind k) {
    // Only the pressed button is disabled below, so this test is what turns away the other button
    // while a measurement runs.
    if (poll_timer_.isActive()) return;
    if (!app_.spectrometr->czy_connected) {
        app_.update_log_label(QStringLiteral("No measurement: the spectrometer is not connected."),
                              QStringLiteral("orange"));
        return;
    }
    // The live loop and a measurement worker must never drive the instrument together.
    if (app_.czy_live) {
        app_.measure_live_spectrometr_thread();
        if (QWidget* panel = app_.left_panel("Measure")) app_.left_panels()->setCurrentWidget(panel);
    }
    // In the both-channel mode the worker takes ten frames per channel whatever N says; a time-out
    // of 5 x N seconds for a smaller N would report a sound measurement as an error.
    const int n = app_.spectrometr->kanal.get() == "Both" ? std::max(N_multiple, 10) : N_multiple;
    // With N_multiple = 2 and both channels, n is 10, so by the rule above the limit is 50 s and
    // not 10 s. N_multiple itself stays 2. If start() refuses, the buttons, the settings and the
    // timers are left as they were.
    if (!measurement_.start(k, n)) return;
    // Joining old workers pauses while the new measurement is polled. poll_measurement takes it up
    // again at the end if any are still held.
    reap_timer_.stop();
    app_.set_mode("Measure");
    const bool single = k == spectral_measurement::kind::single;
    // The same button is found again at the end through current_kind(), in finish_measurement on
    // success and in poll_measurement otherwise.
    if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(false);
    // The live loop would drive the instrument beside the worker, and the settings would change
    // the time, channel or tables under it.
    if (app_.live_checkbox) app_.live_checkbox->setEnabled(false);
    if (app_.settings_button) {
        app_.settings_button->setEnabled(false);
        app_.settings_button->setToolTip(app_.settings_locked_reason());
    }
    app_.update_log_label(single ? QStringLiteral("Measurement in progess....")
                                 : QStringLiteral("Measurement for N=%1 in progess....").arg(N_multiple),
                          QStringLiteral("yellow"));
    // The first poll comes at once, so the elapsed time shows without a 30 ms wait. If the
    // measurement has already ended, this call finishes it completely. The timer must then stay
    // off, or the next tick would handle the same end twice and emit measurement_ended again.
    poll_measurement();
    if (measurement_.state() == outcome::running) poll_timer_.start();
}

// One step of the wait: show the time, ask for the outcome, and return while it is running. Any
// other outcome stops the timer, unlocks the controls, shows the result or the failure, and is
// announced once.
void measurement_modes::poll_measurement() {
    const bool single = measurement_.current_kind() == spectral_measurement::kind::single;
    // Whole seconds only: 2.9 s shows as 2. The text is written before the outcome is asked for,
    // so that a closing message further down replaces it and not the other way round.
    const int seconds = static_cast<int>(measurement_.elapsed());
    app_.update_log_label((single ? QStringLiteral("Measurement in progess.... Time= %1 s")
                                  : QStringLiteral("Multiple measurement in progess.... Time= %1 s"))
                              .arg(seconds),
                          QStringLiteral("yellow"));
    const outcome o = measurement_.poll();
    if (o == outcome::running) return;
    // Stopped before anything else is done about the end. begin_measurement refuses while this
    // timer is active, so a slot on measurement_ended can start the next measurement straight
    // away.
    poll_timer_.stop();
    if (app_.live_checkbox) app_.live_checkbox->setEnabled(true);
    // The settings button is unlocked only when no other reason holds it. Otherwise it stays
    // disabled with its tooltip, and whatever locked it has to release it.
    if (app_.settings_button && app_.settings_locked_reason().isEmpty()) {
        app_.settings_button->setEnabled(true);
        app_.settings_button->setToolTip(QString());
    }
    // A worker given up on (stopped, timed out) is joined once it has ended.
    if (measurement_.workers_held() > 0) reap_timer_.start();
    if (o == outcome::done) {
        finish_measurement();
    } else {
        // An interrupted or failed measurement draws nothing and does not touch the current
        // result, so the earlier spectrum stays on the screen and can still be saved.
        if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(true);
        app_.update_log_label(o == outcome::interrupted ? QStringLiteral("Measurement interrupted.")
                                                        : QStringLiteral("Measurement  error."),
                              QStringLiteral("orange"));
    }
    // Emitted last, when the result is stored and the controls are free again, so that receivers
    // see the final state.
    emit measurement_ended(o);
}

// Stores and draws a successful result, sounds the tone, frees the button and picks the closing
// message. In a two-channel result the fields ending in _1 hold channel 1 and the plain ones
// channel 2.
void measurement_modes::finish_measurement() {
    const auto& r = measurement_.last_result();
    draw_result shown;
    if (r.kanal == "Channel 1") {
        set_current(r.info, r.wavelengths, r.values);
        shown = rysuj_channel_1(r.wavelengths, r.values);
    } else if (r.kanal == "Both") {
        // The two-channel result is shown; the current result (what Save writes) stays.
        shown = rysuj_channel_both(r.wavelengths_1, r.values_1, r.wavelengths, r.values);
    } else {
        set_current(r.info, r.wavelengths, r.values);
        shown = rysuj_channel_2(r.wavelengths, r.values, true, true, true);
        update_tme();
    }
    // set_beeper may have been given an empty function, and calling an empty std::function throws,
    // hence the test.
    if (beep_) beep_(beep_hz, beep_ms);
    const bool single = measurement_.current_kind() == spectral_measurement::kind::single;
    if (QPushButton* b = single ? single_button_ : multiple_button_) b->setEnabled(true);
    // Missing frames are reported ahead of absent colour values. When both apply, the status line
    // names only the frames, but the drawing call above has already put the colour reason over the
    // side view.
    if (r.frames_averaged < r.frames_requested) {
        // Frames the instrument did not deliver: the average holds fewer than asked for.
        logging::get()->warn("multiple measurement averaged {} of {} frames", r.frames_averaged, r.frames_requested);
        app_.update_log_label(QStringLiteral("Measurement  done with %1 of %2 frames averaged.")
                                  .arg(r.frames_averaged)
                                  .arg(r.frames_requested),
                              QStringLiteral("orange"));
    } else if (shown.Y < 0) {
        app_.update_log_label(QStringLiteral("Measurement  done, colour values absent: ") +
                                  evaluation_problem(r.wavelengths, r.values),
                              QStringLiteral("orange"));
    } else {
        app_.update_log_label(QStringLiteral("Measurement  done correctly."), QStringLiteral("darkgreen"));
    }
}

void measurement_modes::do_stop_measure() {
    // Buttons and status line are not touched here. They change in the next poll_measurement tick
    // that no longer gets a running outcome, so every ending takes the same path.
    measurement_.stop();
}

void measurement_modes::change_n_multiple(const QString& text) {
    // Three cases: a valid number is taken over, the current number or the placeholder text passes
    // silently, and anything else gets a message. With N_multiple = 4, typing "abc" shows the
    // refusal and the selector goes back to 4.
    if (const auto n = parse_n_multiple(text))
        N_multiple = *n;
    else if (text.trimmed() != QString::number(N_multiple) && text != QStringLiteral("--N---"))
        app_.update_log_label(minimum_refusal(QStringLiteral("N"), 1), QStringLiteral("orange"));
    if (n_combo_) {
        n_combo_->setCurrentText(QString::number(N_multiple));
        if (QLineEdit* edit = n_combo_->lineEdit()) app_.close_number_keyboard(edit);
    }
}

// The channel name is read once, so the name in the description and the time chosen by it agree
// even if the setting changes meanwhile. "Channel 1" takes time_1; every other setting, "Both"
// included, takes time_2.
files::info_list measurement_modes::generata_data() const {
    const spectrometr_new& d = *app_.spectrometr;
    const std::string kanal = d.kanal.get();
    return measurement_description(kanal, kanal == "Channel 1" ? d.time_1.load() : d.time_2.load(),
                                   d.czy_delete_dark, d.czy_kalibracja, d.czy_denosiing,
                                   std::chrono::system_clock::now());
}

// The only place in this file that replaces the current result. Description, text form,
// wavelengths and values change together, so that Save never pairs one spectrum with another's
// description. The vectors come by value and are moved in, leaving the caller's result intact.
void measurement_modes::set_current(const files::info_list& info, std::vector<double> wavelengths,
                                    std::vector<double> values) {
    info_ = info;
    app_.info_to_save = info_rows_text(info);
    app_.measured_wavelenght = std::move(wavelengths);
    app_.measured_values = std::move(values);
}

// Draws the current result in the view of the selected channel. With "Both" it draws nothing,
// because a two-channel result is never stored as the current one; redraw_last_measurement covers
// that case from the driver's data.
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
        // Values and wavelength tables are copied under one lock, so they belong together. The
        // lock ends with the block, before the slow drawing, so a worker that wants to store
        // results is not held up by the screen.
        std::lock_guard lock(d.results_mutex);
        v1 = d.pomiar_1;
        v2 = d.pomiar_2;
        // A raw frame (288 counts) goes with its pixel table.
        wl1 = v1.size() == d.tablica_dlugosci_1.size() ? d.tablica_dlugosci_1 : d.tablica_dlugosci_1_co_1nm;
        // The length decides: 288 values with a pixel table of 288 entries take that table, and
        // any other length takes the 1 nm table. The choice is made for each channel separately.
        wl2 = v2.size() == d.tablica_dlugosci_2.size() ? d.tablica_dlugosci_2 : d.tablica_dlugosci_2_co_1nm;
    }
    rysuj_channel_both(wl1, v1, wl2, v2);
}

// ---- drawing ----------------------------------------------------------------------------------

void measurement_modes::prepare_views() {
    // The views keep these two states themselves. Each drawing operation refreshes them first, so
    // a draw just after the live view or the lid measurement changed does not work with the old
    // state.
    views_.set_live(app_.czy_live);
    views_.set_lid_running(app_.czy_pomiar_bryly);
}

// Channel 2 is shown with the results table, channel 1 and the two-channel view with the parameter
// table. The casts give both branches of the choice one common pointer type.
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
    const draw_result r = views_.rysuj_channel_1(wavelengths, values);
    // A negative Y is the sign that no colour values came out. An empty spectrum is not treated as
    // refused, so it raises no warning. In the other branch the note is reset on every draw, which
    // removes the reason left by an earlier spectrum.
    if (r.Y < 0 && !values.empty()) {
        const std::vector<double> wl(wavelengths.begin(), wavelengths.end()), v(values.begin(), values.end());
        show_without_colour(wavelengths, values, true, evaluation_problem(wl, v));
    } else {
        set_side_note(app_.czy_live ? live_note : QString());
    }
    return r;
}

draw_result measurement_modes::rysuj_channel_2(std::span<const double> wavelengths,
                                               std::span<const double> values, bool czy_fill, bool czy_all,
                                               bool czy_table) {
    prepare_views();
    show_results_table(true);
    const draw_result r = views_.rysuj_channel_2(wavelengths, values, czy_fill, czy_all, czy_table);
    if (r.Y < 0 && !values.empty()) {
        const std::vector<double> wl(wavelengths.begin(), wavelengths.end()), v(values.begin(), values.end());
        show_without_colour(wavelengths, values, false, evaluation_problem(wl, v));
    } else {
        set_side_note(app_.czy_live ? live_note : QString());
    }
    return r;
}

draw_result measurement_modes::rysuj_channel_both(std::span<const double> wavelengths_1,
                                                  std::span<const double> values_1,
                                                  std::span<const double> wavelengths_2,
                                                  std::span<const double> values_2) {
    prepare_views();
    show_results_table(false);
    const draw_result r = views_.rysuj_channel_both(wavelengths_1, values_1, wavelengths_2, values_2);
    // The colour evaluation is judged on channel 2 alone; channel 1 is only drawn beside it.
    if (r.Y < 0 && !values_2.empty()) {
        const std::vector<double> wl(wavelengths_2.begin(), wavelengths_2.end()),
            v(values_2.begin(), values_2.end());
        show_without_colour(wavelengths_2, values_2, false, evaluation_problem(wl, v));
        // Channel 1 beside it, as the two-curve view draws it.
        spectrum_plot* p = displays_.views.plot;
        // show_without_colour has just put channel 2 on curve 0. It is set again as curve 1, and
        // curve 0 is then overwritten with channel 1. If channel 1 is empty, curve 0 keeps channel
        // 2.
        p->set_curve(1, wavelengths_2, values_2, grey_curve);
        if (!values_1.empty()) p->set_curve(0, wavelengths_1, values_1, Qt::white);
        p->request_replot();
    } else {
        set_side_note(app_.czy_live ? live_note : QString());
    }
    return r;
}

// ---- spectra the colour evaluation refuses ----------------------------------------------------------

QString measurement_modes::evaluation_problem(const std::vector<double>& wavelengths,
                                              const std::vector<double>& values) const {
    // The samples are checked first and the spectrum as a whole second, so the more basic reason
    // is the one named. The last text is for a refusal that neither check can explain.
    if (const auto p = sample_problem(wavelengths, values)) return QString::fromStdString(*p);
    if (const auto p = spectrum_problem(wavelengths, values)) return QString::fromStdString(*p);
    return QStringLiteral("the colour evaluation failed (details in app.log)");
}

void measurement_modes::show_without_colour(std::span<const double> wavelengths, std::span<const double> values,
                                            bool white, const QString& reason) {
    // Draw what can be drawn: the curve as it is (a sample that is not a number leaves a gap), so
    // that the screen shows the spectrum the station keeps as its current result.
    spectrum_plot* p = displays_.views.plot;
    // The plot is left alone during a lid measurement, but the colour values are still blanked and
    // the reason still shown below.
    if (!app_.czy_pomiar_bryly && p) {
        double top = 0;
        const std::size_t n = std::min(wavelengths.size(), values.size());
        // Only finite samples from 380 to 780 nm set the scale. Values 5, NaN and 12 give a top of
        // 12, and a peak of 40 at 900 nm is ignored. With no usable or only negative samples, top
        // stays 0.
        for (std::size_t i = 0; i < n; ++i)
            if (wavelengths[i] >= 380 && wavelengths[i] <= 780 && std::isfinite(values[i])) top = std::max(top, values[i]);
        p->set_curve(0, wavelengths, values, white ? QColor(Qt::white) : grey_curve);
        // Channel 1 is scaled from its own maximum alone, while the grey curve's scale also
        // depends on the scale the plot has now.
        p->set_y_top(white ? single_view_y_top(top) : channel_2_y_top(p->y_top(), top));
        p->apply_visible_range();
        // front() and back() of an empty span are undefined, so the background needs at least one
        // sample.
        if (n > 0) p->show_full_background(wavelengths.front(), wavelengths.back());
        p->set_colour_range(app_.min_mavelenght_c, app_.max_mavelenght_c);
        p->request_replot();
    }
    if (!app_.czy_live && !app_.czy_pomiar_bryly && displays_.views.wavelengths) {
        std::vector<double> wl, v;
        const std::size_t n = std::min(wavelengths.size(), values.size());
        // Both bounds belong to the range: 400 to 700 keeps the rows at 400 and at 700 nm. Samples
        // that are not numbers are passed on to the table as they are.
        for (std::size_t i = 0; i < n; ++i)
            if (wavelengths[i] >= app_.min_mavelenght_c && wavelengths[i] <= app_.max_mavelenght_c) {
                wl.push_back(wavelengths[i]);
                v.push_back(values[i]);
            }
        displays_.views.wavelengths->update_treeview_wavelengh_data(wl, v);
    }
    blank_colour_values();
    set_side_note(QStringLiteral("Colour values absent: ") + reason);
    logging::get()->warn("spectrum shown without colour values: {}", reason.toStdString());
}

// Clears every place that shows a colour value, so that numbers of an earlier spectrum cannot
// stand beside the new curve. A display the window does not have is skipped.
void measurement_modes::blank_colour_values() {
    const auto& d = displays_.views;
    if (d.results)
        for (const auto& key : results_entry_keys()) d.results->set_entry(key, QStringLiteral("-"));
    if (d.parameters)
        for (int i = 0; i < d.parameters->topLevelItemCount(); ++i)
            d.parameters->topLevelItem(i)->setText(2, QStringLiteral("-"));
    if (d.cri) d.cri->update_data_CRI(std::nullopt, std::nullopt);
    // One entry for each of the 16 hue bins of TM-30. NaN marks them as absent, where 0 would read
    // as a measured value.
    const std::vector<double> none(16, std::numeric_limits<double>::quiet_NaN());
    if (d.tm30_fidelity) d.tm30_fidelity->update_plot(none);
    if (d.tm30_hue_shift) d.tm30_hue_shift->update_plot(none);
    if (d.tm30_chroma_shift) d.tm30_chroma_shift->update_plot(none);
}

void measurement_modes::on_live_changed(bool running) {
    if (running) {
        // The live view refreshes the curve and the results table's colour values, not CRI,
        // TM-30 or the diagram: those are blanked rather than left showing an older source.
        const auto& d = displays_.views;
        if (d.cri) d.cri->update_data_CRI(std::nullopt, std::nullopt);
        // Only Ra and R1 to R14 are blanked in this table. Its other entries are left alone
        // because live frames refresh them.
        if (d.results) {
            d.results->set_entry("Ra", QStringLiteral("-"));
            for (int i = 1; i <= 14; ++i) {
                std::string key = "R";  // appended, not "R" + ...: GCC 12 warns wrongly on that form
                key += std::to_string(i);
                d.results->set_entry(key, QStringLiteral("-"));
            }
        }
        const std::vector<double> none(16, std::numeric_limits<double>::quiet_NaN());
        if (d.tm30_fidelity) d.tm30_fidelity->update_plot(none);
        if (d.tm30_hue_shift) d.tm30_hue_shift->update_plot(none);
        if (d.tm30_chroma_shift) d.tm30_chroma_shift->update_plot(none);
        set_side_note(live_note);
    } else if (side_note() == live_note) {
        // Reached only when the note is the live one. A reason for absent colour values still
        // belongs to the curve on the screen and stays.
        set_side_note(QString());
    }
}

// Sets, places and shows the note; an empty text hides it. eventFilter calls it again with the
// same text, so placing must not depend on the text having changed.
void measurement_modes::set_side_note(const QString& text) {
    if (!side_note_) return;
    if (side_note_->text() != text) side_note_->setText(text);
    const bool shown = !text.isEmpty();
    if (shown) {
        QWidget* side = side_note_->parentWidget();
        // Leaves 20 pixels at each side: a stack 500 wide gives a note 460 wide at x = 20. The
        // width never falls below 120, so in a narrower stack the note reaches past the edges.
        const int w = std::max(120, side->width() - 40);
        // The width is fixed before adjustSize, because the height of word-wrapped text follows
        // from it, and the centring below needs both.
        side_note_->setFixedWidth(w);
        side_note_->adjustSize();
        side_note_->move((side->width() - side_note_->width()) / 2, (side->height() - side_note_->height()) / 2);
        side_note_->raise();
    }
    // Asks whether the note would show if its parent did. Plain isVisible() is false while the
    // window itself is hidden, and would give the wrong answer then.
    if (side_note_->isVisibleTo(side_note_->parentWidget()) != shown) side_note_->setVisible(shown);
}

QString measurement_modes::side_note() const {
    // isHidden() tells whether the label itself was hidden, whatever its parents do, so the note
    // can be read back before the window is on the screen.
    return side_note_ && !side_note_->isHidden() ? side_note_->text() : QString();
}

bool measurement_modes::eventFilter(QObject* watched, QEvent* event) {
    // A hidden note needs no placing, since set_side_note places it again when it is next shown.
    // The event is passed on in every case, so the stack still handles its own resize.
    if (side_note_ && watched == side_note_->parentWidget() && event->type() == QEvent::Resize &&
        !side_note_->isHidden())
        set_side_note(side_note_->text());
    return QObject::eventFilter(watched, event);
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
    // The other bound limits this one: with an end of 700 the refusal names 380 to 699, so the
    // range cannot become empty. The entry must exist, which holds for calls from its own signal.
    if (const auto n = parse_start_wavelength(e->text(), app_.max_mavelenght_c)) {
        // editingFinished can come twice for one input, on Return and again on leaving the entry.
        // An unchanged value therefore causes no second redraw.
        if (*n != app_.min_mavelenght_c) {
            app_.min_mavelenght_c = *n;
            views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
            show_range_header();
            app_.czy_zmieniono_podglad = true;
        }
    } else if (e->text().trimmed() != QString::number(app_.min_mavelenght_c)) {
        app_.update_log_label(range_refusal(QStringLiteral("Start Wav."), 380, app_.max_mavelenght_c - 1,
                                            QStringLiteral("nm")),
                              QStringLiteral("orange"));
    }
    // Runs on every path, so the entry ends up showing the value in force, whether the input was
    // taken, repeated or refused.
    e->setText(QString::number(app_.min_mavelenght_c));
    app_.close_number_keyboard(e);
}

void measurement_modes::apply_end_wavelength() {
    QLineEdit* e = app_.end_wav_entry;
    // The mirror of the start entry: with a start of 400 the refusal names 401 to 780. Here too
    // the new bound goes to the views and the header at once, while the curve waits for the next
    // tick.
    if (const auto n = parse_end_wavelength(e->text(), app_.min_mavelenght_c)) {
        if (*n != app_.max_mavelenght_c) {
            app_.max_mavelenght_c = *n;
            views_.set_parameter_window({app_.min_mavelenght_c, app_.max_mavelenght_c, app_.step_wavelenght});
            show_range_header();
            app_.czy_zmieniono_podglad = true;
        }
    } else if (e->text().trimmed() != QString::number(app_.max_mavelenght_c)) {
        app_.update_log_label(range_refusal(QStringLiteral("End Wav."), app_.min_mavelenght_c + 1, 780,
                                            QStringLiteral("nm")),
                              QStringLiteral("orange"));
    }
    e->setText(QString::number(app_.max_mavelenght_c));
    app_.close_number_keyboard(e);
}

// Makes a narrowed range plain to see, with an orange header and frame, since the colour values
// then cover only part of the spectrum. At full range both style sheets are emptied and the theme
// applies again.
void measurement_modes::show_range_header() {
    const bool limited = range_is_limited(app_.min_mavelenght_c, app_.max_mavelenght_c);
    if (app_.results_header) {
        app_.results_header->setText(range_header_text(app_.min_mavelenght_c, app_.max_mavelenght_c));
        // Without a style sheet of its own the header takes the theme's grey with white text.
        app_.results_header->setStyleSheet(
            limited ? QStringLiteral("QLabel { background: %1; color: black; }").arg(colour_hex("orange"))
                    : QString());
    }
    // The selector names the frame itself, so frames nested inside it do not get the orange border
    // as well.
    if (app_.results_frame)
        app_.results_frame->setStyleSheet(
            limited
                ? QStringLiteral("QFrame#results_frame { border: 1px solid %1; }").arg(colour_hex("orange"))
                : QString());
}

// ---- installation -------------------------------------------------------------------------------

measurement_modes* find_measurement_modes(const App& app) {
    // Searches by type among the window's direct children only, which matches the parent the
    // constructor sets. No separate pointer is kept that could outlive the component.
    return app.findChild<measurement_modes*>(QString(), Qt::FindDirectChildrenOnly);
}

measurement_modes* install_measurement_modes(App& app) {
    if (auto* m = find_measurement_modes(app)) return m;
    // The window owns the new object as its parent, so the returned pointer is not the caller's to
    // delete; remove_measurement_modes does that.
    return new measurement_modes(app);
}

void remove_measurement_modes(App& app) {
    // Deleting null does nothing, so this may be called when nothing is installed, or twice. The
    // destructor also takes the object out of the window's children, so a later install creates a
    // new one.
    delete find_measurement_modes(app);
}

}  // namespace station::gui
