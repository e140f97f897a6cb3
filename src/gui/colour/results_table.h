// The configurable colour-results table of the main window and the results panel around it.
//
// The table has one row per entry ("x", "y", "CCT", ..., "R14"), column 0 the label and column 1
// the value; its layout (column headings and widths, row order and visibility) comes from
// "colorimetry_treview_config.json" and is written back whenever the user changes it (resizing a
// column, or showing and hiding rows from the context menu). The panel adds the header
// "Parameters in range\n...", orange while the colour range is limited. Window thread only.
#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "colorimetry/colorimetry.h"
#include "gui/colour/results_layout.h"

class QLabel;

namespace station::gui {

class results_table : public QTreeWidget {
    Q_OBJECT

public:
    // Item data role holding a row's entry key.
    static constexpr int key_role = Qt::UserRole + 1;

    explicit results_table(QWidget* parent = nullptr);

    // Reads the layout file (writing the defaults when it is missing; the defaults, and a log
    // line, when it is unusable) and remembers the path for later changes.
    void load_layout(const std::filesystem::path& file);
    void set_layout(const results_layout& layout);
    const results_layout& layout() const { return layout_; }
    // Why the last load fell back to the defaults; empty when it did not.
    const std::string& layout_problem() const { return layout_problem_; }

    // Column 1 of one entry; unknown keys are ignored.
    void set_entry(const std::string& key, const QString& text);
    QString entry_text(const std::string& key) const;

    // "x", "y", "u", "v" (4 decimals), "CCT" (whole kelvins, 0 when absent), "Peak Wav." (whole
    // nm), "Duv" (6 decimals, "-" when absent), "X", "Y", "Z", "L", "a", "b" (3 decimals); with
    // `with_cri` also "Ra" and "R1" ... "R14" (1 decimal, "-" when the result has no CRI, so that
    // they never stay from an earlier spectrum). Darkness shows "-" for every colour value.
    void show_colour(const colorimetry::colour_result& r, bool with_cri = false);
    // "Ra" and "R1" ... "R14" alone.
    void show_cri(double Ra, const std::array<double, 14>& R);

    void set_row_visible(const std::string& key, bool visible);

    // Writes a pending layout change at once (changes are otherwise written 0.5 s after the last
    // one, so that a column drag writes once).
    void save_layout();

private:
    void rebuild();
    void layout_changed();
    void open_menu(const QPoint& pos);

    results_layout layout_ = default_results_layout();
    std::filesystem::path file_;
    std::string layout_problem_;
    std::map<std::string, QString> values_;
    std::map<std::string, QTreeWidgetItem*> items_;
    QTimer save_timer_;
    bool rebuilding_ = false;
};

class results_panel : public QFrame {
    Q_OBJECT

public:
    explicit results_panel(QWidget* parent = nullptr);

    results_table* table() const { return table_; }
    QLabel* header() const { return header_; }

    // Header text and colours for the colour range: grey with white text and the normal border for
    // 380-780 nm, orange with black text and an orange border otherwise.
    void set_range(int min_c, int max_c);
    bool range_highlighted() const { return highlighted_; }

private:
    QLabel* header_;
    results_table* table_;
    bool highlighted_ = false;
};

}  // namespace station::gui
