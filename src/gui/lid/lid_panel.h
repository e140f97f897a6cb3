// The controls of the "LID Measurements" page below "Control \nGoniometer": distance, steps and
// range of the planes, the three scenarios, "Check fixture stability", "Live mode", the luminaire
// fields, the save folder, the results table, "START"/"STOP", "Load IES" and "Show Data".
//
// The four numeric entries keep a stored value: typing stores a text that reads as a number inside
// the entry's typing range; Return stores one inside its Return range and otherwise puts the
// stored value back into the entry. The panel knows nothing of the sequence: lid_panel_ui
// (gui/lid/install_lid_panel.h) connects the buttons and fills the table. Window thread only.
#pragma once

#include <QFrame>
#include <QString>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

#include "sequences/lid_sequence.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace station::gui {

// The accept rule of one numeric entry: open lower bound, closed upper bound, on Return and while
// typing (no typing rule: only Return stores).
struct lid_entry_rule {
    double return_above, return_up_to;
    std::optional<std::pair<double, double>> typing;  // closed [lo, hi]
    bool accepts_on_return(double v) const { return v > return_above && v <= return_up_to; }
    bool accepts_while_typing(double v) const { return typing && v >= typing->first && v <= typing->second; }
};

class lid_panel : public QFrame {
    Q_OBJECT
public:
    explicit lid_panel(QWidget* parent = nullptr);

    // ---- Stored settings (what Start copies) ---------------------------------------------------
    double R_LID = 5.66;
    double step_y_LID = 1;
    double step_C_LID = 180;
    double from_C_LID = 360;
    int scenario() const;  // 1 "Custom", 2, 3
    bool czy_mesure_LID_online() const;
    std::filesystem::path save_path;
    // Every field of the panel, as lid_sequence takes it at Start.
    lid_settings settings() const;

    void set_save_path(const std::filesystem::path& folder);

    // ---- Results table -------------------------------------------------------------------------
    void table_clear();
    void table_add(const QString& C, const QString& gamma, const QString& I, const QString& colour);

    // ---- Running -------------------------------------------------------------------------------
    // "STOP" on dark green, or "START" in the default colours.
    void button_running(bool running);
    // Entries, radios, check boxes and the folder button; the result buttons stay usable.
    void lock(bool locked);

    // The entries by field; their rules.
    enum entry_id { distance, step_y, step_C, from_C };
    QLineEdit* entry(entry_id id) const { return entries_[id]; }
    static const lid_entry_rule& rule(entry_id id);

    QLineEdit* fixture_name = nullptr;
    QCheckBox* round_fixture = nullptr;
    QLineEdit *width = nullptr, *lenght = nullptr, *height = nullptr;
    QLineEdit* lamps_number = nullptr;
    QLineEdit* lamp_output = nullptr;
    QLineEdit *power = nullptr, *voltage = nullptr, *current = nullptr, *power_factor = nullptr;
    std::array<QRadioButton*, 3> scenario_buttons{};
    QCheckBox* check_stability = nullptr;
    QCheckBox* live_mode = nullptr;
    QPushButton* folder_button = nullptr;
    QLabel* path_label = nullptr;
    QTableWidget* results = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* load_ies_button = nullptr;
    QPushButton* show_data_button = nullptr;

signals:
    void start_pressed();
    void folder_pressed();
    void load_ies_pressed();
    void show_data_pressed();

private:
    void typed(entry_id id, const QString& text);
    void returned(entry_id id);
    double& stored(entry_id id);
    double stored(entry_id id) const;

    std::array<QLineEdit*, 4> entries_{};
    QButtonGroup* scenarios_ = nullptr;
};

// Row colours of the results table, as the station has always shown them.
QColor lid_row_colour(const QString& name);

}  // namespace station::gui
