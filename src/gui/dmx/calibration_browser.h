// "Head Calibration Base": the table of calibrated fixtures, from which the user selects a record
// for the measurement or deletes one. Created once over the main window, afterwards hidden and
// shown; closing by the frame acts as "Close". Window thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "dmx/calibration_db.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

namespace station::gui {

class CalibrationBrowser : public QDialog {
    Q_OBJECT
public:
    using select_fn = std::function<void(const CalibrationDB::record&)>;
    CalibrationBrowser(QWidget* parent, CalibrationDB& db, select_fn on_select);

    void _load_data();
    std::optional<int> _get_selected_index() const;
    void _on_select_click();
    void _on_double_click();
    void _on_delete_click();
    void close_okno();

    QTreeWidget* table() const { return table_; }
    QPushButton* select_button() const { return select_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* close_button() const { return close_; }

    // A range cell: a two-element list as "a–b", a number or text as its text, missing: empty.
    static QString cell_text(const CalibrationDB::record& r, const char* key);

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    CalibrationDB& db_;
    select_fn on_select_;
    QTreeWidget* table_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace station::gui
