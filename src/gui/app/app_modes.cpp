// The modes of the window: the mode buttons, the sub-mode selectors of "Measure" and "Custom",
// and the live view's start and stop.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>

#include "gui/app/app.h"

namespace station::gui {

void App::set_mode(const std::string& mode) {
    co_robimy = mode;
    emit mode_changed(QString::fromStdString(mode));
}

void App::click_file() { mode_button("File"); }
void App::click_measure() { mode_button("Measure"); }
void App::click_custom() { mode_button("Custom"); }

void App::mode_button(const std::string& mode) {
    // A press during the live view ends it and opens the pressed mode's panel (the live view
    // itself is no panel to close).
    const bool was_live = co_robimy == "live";
    if (was_live) stop_live();
    show_spectrum_view();
    if (co_robimy == mode && !was_live) {
        left_stack_->setCurrentWidget(empty_panel_);
        set_mode("");
    } else {
        left_stack_->setCurrentWidget(left_panel(mode));
        set_mode(mode);
    }
}

void App::show_spectrum_view() {
    if (auto* page = spectrum_area_page(QStringLiteral("spectrum"))) spectrum_stack_->setCurrentWidget(page);
}

void App::change_measure_type(const QString& choice) {
    if (measure_combo->currentText() != choice) measure_combo->setCurrentText(choice);
    if (shell.hide_filter_lines) shell.hide_filter_lines();
    QWidget* panel = measure_sub_panel(choice);
    if (choice == QStringLiteral("-- Select --") || !panel) {
        wybrany_typ_pomiaru.clear();
        measure_stack_->setCurrentIndex(0);
        return;
    }
    wybrany_typ_pomiaru = choice.toStdString();
    measure_stack_->setCurrentWidget(panel);
    if (choice == QStringLiteral("-- Measurements --") && shell.redraw_last_measurement)
        shell.redraw_last_measurement();
}

void App::change_custom_type(const QString& choice) {
    if (custom_combo->currentText() != choice) custom_combo->setCurrentText(choice);
    QWidget* panel = custom_sub_panel(choice);
    if (choice == QStringLiteral("-- Select --") || !panel) {
        wybrany_typ_pomiaru_custom.clear();
        custom_stack_->setCurrentIndex(0);
        return;
    }
    wybrany_typ_pomiaru_custom = choice.toStdString();
    custom_stack_->setCurrentWidget(panel);
}

void App::measure_live_spectrometr_thread() {
    // The left column keeps its panel: the live view is watched beside it, and ends back in it.
    if (czy_live) {
        stop_live();
        return;
    }
    if (shell.hide_live_curves) shell.hide_live_curves();
    if (!spectrometr->czy_connected) {
        live_checkbox->setChecked(false);
        update_log_label(QStringLiteral("Live view not started: the spectrometer is not connected."),
                         QStringLiteral("orange"));
        return;
    }
    to_live = now();
    czy_live = true;
    mode_before_live_ = co_robimy == "live" ? std::string() : co_robimy;
    set_mode("live");
    connect_button->setEnabled(false);
    const std::string kanal = spectrometr->kanal.get();
    if (kanal == "Channel 1")
        spectrometr->start_measure_1_loop();
    else if (kanal == "Both")
        spectrometr->start_measure_both_loop();
    else
        spectrometr->start_measure_2_loop();
    spectrometr->ret = false;
    live_checkbox->setChecked(true);
    if (shell.live_changed) shell.live_changed(true);
}

void App::stop_live() {
    czy_live = false;
    spectrometr->capture = false;
    spectrometr->join_live_loop();
    live_checkbox->setChecked(false);
    connect_button->setEnabled(true);
    // Back to the mode the live view was started from, whose panel the column still shows.
    set_mode(mode_before_live_);
    // ("load" has no panel of its own: the File panel it came from stays.)
    if (mode_before_live_ != "load") {
        QWidget* panel = left_panel(mode_before_live_);
        if (panel && left_stack_->currentWidget() != panel) left_stack_->setCurrentWidget(panel);
    }
    mode_before_live_.clear();
    if (shell.live_changed) shell.live_changed(false);
}

}  // namespace station::gui
