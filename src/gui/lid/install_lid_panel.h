// The LID measurement in the main window: the panel's controls below "Control \nGoniometer" on
// the "LID Measurements" page, the sequence on the window's spectrometer driver installed as the
// tick's LID step, and the window side of the sequence (log line, 3 s information windows, the
// two dialogs, the results table, the button, the locks during a run, the report viewer).
// Window thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>

#include "sequences/lid_sequence.h"

class QDialog;
class QWidget;

namespace station::gui {

class App;
class lid_panel;

class lid_panel_ui : public QObject, public lid_ui {
    Q_OBJECT
public:
    lid_panel_ui(App& app, lid_panel& panel);
    ~lid_panel_ui() override;

    // The tick's step: follows the goniometer window, steps a running sequence and mirrors its
    // flag into App::czy_pomiar_bryly.
    void tick();
    // "START"/"STOP".
    void do_measure_bryla();
    void choose_folder();
    void load_ies();
    void show_data();

    lid_sequence& sequence() { return *sequence_; }
    lid_panel& panel() { return panel_; }
    // The open dialog of each kind (null when none is open).
    QDialog* dialog(lid_dialog which) const;

    // Replace the file dialogs (tests): a chosen folder / file, empty when cancelled.
    std::function<QString()> choose_folder_dialog;
    std::function<QString()> choose_ies_dialog;

    // ---- lid_ui -------------------------------------------------------------------------------
    void status(const std::string& text, const std::string& colour) override;
    void info_window(const std::vector<std::string>& lines, const std::string& colour) override;
    void open_dialog(lid_dialog which, const std::vector<std::string>& lines) override;
    void table_clear() override;
    void table_add(const std::string& C, const std::string& gamma, const std::string& I,
                   const std::string& colour) override;
    void button_running(bool running) override;
    void lock_controls(bool locked) override;
    void progress(const std::string& text) override;
    void open_viewer(const std::filesystem::path& ixyz_file) override;
    void show_point(const lid_point& p) override;

private:
    void follow_goniometer_window();
    void mirror_running();
    void answer(lid_dialog which, bool go_on);
    void lock_goniometer(bool locked);
    void draw_spectrum(const std::vector<double>& nm, const std::vector<double>& values);

    App& app_;
    lid_panel& panel_;
    std::unique_ptr<lid_spectrometer_on_driver> spectrometer_;
    std::unique_ptr<lid_sequence> sequence_;
    QPointer<QDialog> dialogs_[2];
    QPointer<QWidget> progress_;
    bool locked_ = false;
};

// Builds the panel into the "LID Measurements" page and installs app.tick.lid; returns the window
// side (owned by the panel), null when the page is missing or it was installed before.
lid_panel_ui* install_lid_panel(App& app);
lid_panel_ui* find_lid_panel(App& app);
// Ends a running measurement and removes the window side and the tick's step; before the driver
// goes.
void remove_lid_panel(App& app);

}  // namespace station::gui
