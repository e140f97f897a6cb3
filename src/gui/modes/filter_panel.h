// The "-- Filter Measurements --" panel: "Measure Base", "Measure filter", "Calculate Curve",
// its information box and "Export CSV", over a filter_transmission sequence stepped by the tick
// (tick.filter), and the drawing of the filter results on the spectrum plot.
//
// Threads: window thread only.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>

#include "sequences/filter_transmission.h"

class QPlainTextEdit;
class QPushButton;

namespace station::gui {

class App;
struct file_request;

class filter_panel : public QObject {
    Q_OBJECT

public:
    using file_chooser = std::function<std::filesystem::path(const file_request&)>;
    using beeper = std::function<void(int hz, int ms)>;

    explicit filter_panel(App& app);
    ~filter_panel() override;

    void set_file_chooser(file_chooser f) { choose_file_ = std::move(f); }
    void set_beeper(beeper b) { beep_ = std::move(b); }

    void measure_base();
    void measure_filter();
    void calculate_curve();
    // "Export CSV" through the chooser; the _nazwa form writes `file` (false when it failed).
    void export_csv();
    bool export_csv_nazwa(const std::filesystem::path& file);
    // "Base" white and "Base + Filter" grey, each over its own maximum, "Filter" yellow; y 0 ... 1.1.
    void draw_filter_results();

    filter_transmission& sequence() { return *seq_; }
    QPlainTextEdit* info_box() const { return info_; }

private:
    // The dark, stability or LID sequence, a measurement worker or a calibration transfer holds
    // the instrument.
    bool other_sequence_running() const;

    App& app_;
    std::unique_ptr<filter_transmission> seq_;
    QPushButton* base_button_ = nullptr;
    QPushButton* filter_button_ = nullptr;
    QPlainTextEdit* info_ = nullptr;
    file_chooser choose_file_;
    beeper beep_;
};

filter_panel* install_filter_panel(App& app);
filter_panel* find_filter_panel(const App& app);
void remove_filter_panel(App& app);

}  // namespace station::gui
