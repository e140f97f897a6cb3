// "Stability in Time": the entries and buttons of the Custom panel, the view on the "stability"
// page (figure, quantity list, statistics, "INFORMATION:" box, "Hide Plot") and the stability
// sequence stepped by the tick (tick.stability) through its own point reader.
//
// Threads: window thread only; the readings run on the point reader's worker.
#pragma once

#include <QObject>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>

#include "sequences/point_reader.h"
#include "gui/modes/stability_plot.h"
#include "sequences/stability.h"

class QComboBox;
class QCPGraph;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace station::gui {

class App;
class touch_nav;
struct file_request;

class stability_panel : public QObject {
    Q_OBJECT

public:
    using file_chooser = std::function<std::filesystem::path(const file_request&)>;

    explicit stability_panel(App& app);
    ~stability_panel() override;

    void set_file_chooser(file_chooser f) { choose_file_ = std::move(f); }

    // "START" / "STOP"; a start is refused while another sequence drives the instrument.
    void do_stability_custom();
    // "Save as CSV" / "Save as PNG" through the chooser; need more than one row. The _nazwa forms
    // write `file` (false when nothing was written).
    void do_save_stability_custom();
    void do_save_png_stability_custom();
    bool save_csv_nazwa(const std::filesystem::path& file);
    bool save_png_nazwa(const std::filesystem::path& file);
    // The quantity list ("-Data to draw-" is ignored).
    void ustawienia_data_view_stability(const QString& choice);
    void update_data_in_frame_stability();
    void show_plot();
    void hide_plot();
    // Draws the latest row (also called by the sequence after each reading).
    void add_row_to_plot();

    stability_sequence& sequence() { return *seq_; }
    stability_quantity quantity() const { return figure_ ? figure_->quantity() : stability_quantity::E; }
    QCustomPlot* plot() const { return figure_ ? figure_->widget() : nullptr; }
    touch_nav* navigation() const { return figure_ ? figure_->navigation() : nullptr; }
    QPlainTextEdit* info_box() const { return info_; }
    QLabel* stat_label(int i) const { return stats_.at(static_cast<std::size_t>(i)); }
    QLineEdit* step_entry() const { return entries_[0]; }
    QLineEdit* duration_entry() const { return entries_[1]; }
    QLineEdit* averaging_entry() const { return entries_[2]; }
    // Graphs: 0 the series, 1 and 2 the band (+0.5 %, -0.5 %), 3 the middle line.
    QCPGraph* graph(int i) const { return figure_ ? figure_->graph(i) : nullptr; }

private:
    void build_entries();
    void build_view();
    void read_entry(int i);
    bool other_sequence_running() const;
    std::filesystem::path choose(bool png);

    App& app_;
    std::shared_ptr<station::clock> clock_;
    std::unique_ptr<lid_point_reader> points_;
    std::unique_ptr<point_stability_reader> reader_;
    std::unique_ptr<stability_sequence> seq_;
    QPushButton* start_button_ = nullptr;
    std::unique_ptr<stability_plot> figure_;
    QComboBox* list_ = nullptr;
    QPlainTextEdit* info_ = nullptr;
    std::array<QLabel*, 4> stats_{};
    std::array<QLineEdit*, 3> entries_{};
    file_chooser choose_file_;
};

stability_panel* install_stability_panel(App& app);
stability_panel* find_stability_panel(const App& app);
// Before the driver goes: the panel's reader joins its workers.
void remove_stability_panel(App& app);

}  // namespace station::gui
