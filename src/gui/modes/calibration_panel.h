// The calibration functions of the left panel: the dark-current measurement ("Measure Dark" of
// the dark and the calibration panels), the calibration measurement of each channel, the
// reference spectrum, "Calibrate", "Write Calibrate from file", "Write Dark from file" and the download of
// the device's calibration after the mismatch question.
//
// The dark measurement is a dark_current sequence stepped by the tick (tick.dark). The channel
// measurements and "Calibrate" run on the window thread and block it while the instrument works,
// as the station always did; "Write Calibrate from file" does its device work on a worker that
// changes the progress window only through safe_gui_call.
//
// Threads: window thread only, except the file worker, which talks to the driver and posts.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "sequences/dark_current.h"
#include "spectrometer/calibration.h"

class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace station::gui {

class App;
struct file_request;

// The small progress window of the calibration writes: a title, one text and a bar.
class calibration_progress : public QObject {
    Q_OBJECT
public:
    calibration_progress(QWidget* parent, const QString& title);
    ~calibration_progress() override;
    void set(const QString& text, int percent = -1);
    QString text() const;
    int percent() const;
    QString title() const;
    // Closes after `ms` (0: at once).
    void close_after(int ms);
    bool open() const;

private:
    QPointer<QDialog> dialog_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

class calibration_panel : public QObject {
    Q_OBJECT

public:
    using file_chooser = std::function<std::filesystem::path(const file_request&)>;
    static constexpr int calibration_frames = 10;
    // Attempts to get the ten fresh frames (a refused or missing frame is not averaged).
    static constexpr int max_frame_attempts = 30;

    explicit calibration_panel(App& app);
    ~calibration_panel() override;

    void set_file_chooser(file_chooser f) { choose_file_ = std::move(f); }

    // "Measure Dark": starts or stops the dark-current measurement (only while connected).
    void measure_dark();
    // The calibration measurement of a channel: false when it could not be taken (the box says why).
    bool measure_channel_1_to_calibrate();
    bool measure_channel_2_to_calibrate();
    // "Load Refeerence Source" through the file chooser; load_reference_file without it.
    void load_spectis_reference_spectrum();
    bool load_reference_file(const std::filesystem::path& file);
    // "Calibrate" for the channel selected in the main window ("Both": channel 2).
    void do_calibration_spectrometr();
    // "Write Calibrate from file" (channel 2); the _nazwa form without the chooser.
    void do_calibration_spectrometr_file();
    void do_calibration_spectrometr_file_nazwa(const std::filesystem::path& file);
    // "Write Dark from file": the dark factors and wavelength coefficients of a ".calib" file into
    // the driver, the station's file and the device's channel-2 records.
    void do_calibration_spectrometr_file_dark();
    void do_calibration_spectrometr_file_dark_nazwa(const std::filesystem::path& file);

    // "Yes" of the calibration question: reads the channel-2 records on a worker; with all of them
    // the driver and the station's files take them, otherwise "Stoped! Downloding Error!" and the
    // application ends.
    void download_calibration_data();
    // "Quite" of the calibration question.
    void close_app_due_to_calibration();
    // How the application ends (App::close_app unless replaced, for tests).
    void set_exit(std::function<void()> f) { exit_ = std::move(f); }

    dark_current& dark() { return *dark_; }
    const std::optional<spectrometer::reference_spectrum>& reference() const { return reference_; }
    // The channel's calibration measurement (288 rounded averages) and its integration time.
    const std::vector<double>& calibration_counts(int channel) const { return counts_[channel == 1 ? 0 : 1]; }
    double calibration_time(int channel) const { return t_cal_[channel == 1 ? 0 : 1]; }
    // The progress window of the last write (null when none was opened).
    calibration_progress* progress() const { return progress_.get(); }
    // True while the file worker runs.
    bool worker_running() const { return worker_running_.load(); }
    // Waits for the file worker.
    void join_worker();
    QPlainTextEdit* info_box() const { return info_; }

signals:
    void file_write_done(bool ok);

private:
    bool measure_channel_to_calibrate(int channel);
    void log_info(const QString& text);
    void set_dark_buttons(bool running);
    std::filesystem::path calibration_dir() const;
    // Another sequence or worker drives the instrument.
    bool instrument_busy() const;
    std::filesystem::path ask(const file_request& r);
    struct downloaded;
    void adopt_download(const downloaded& d);

    App& app_;
    std::unique_ptr<dark_current> dark_;
    std::optional<spectrometer::reference_spectrum> reference_;
    std::vector<double> counts_[2];
    double t_cal_[2] = {0, 0};
    QPlainTextEdit* info_ = nullptr;
    std::vector<QPushButton*> dark_buttons_;
    std::unique_ptr<calibration_progress> progress_;
    file_chooser choose_file_;
    std::function<void()> exit_;
    std::thread worker_;
    std::atomic<bool> worker_running_{false};
};

calibration_panel* install_calibration_panel(App& app);
calibration_panel* find_calibration_panel(const App& app);
void remove_calibration_panel(App& app);

}  // namespace station::gui
