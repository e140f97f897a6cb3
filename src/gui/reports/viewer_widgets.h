// The report viewer's Lamp Information frame and the model of its Table tab. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QFrame>

#include <vector>

#include "photometry/ies.h"
#include "photometry/report_calc.h"

class QLineEdit;

namespace station::gui {

// "Lamp Information": 16 read-only fields in two columns (first 10 left).
class LampInfoFrame : public QFrame {
    Q_OBJECT
public:
    explicit LampInfoFrame(QWidget* parent = nullptr);
    // Fills the fields from the luminaire information list; a list that does not give 16 values
    // clears them.
    void fill(const ies::lamp_info& info);
    void clear();
    QLineEdit* field(int i) const { return fields_.at(std::size_t(i)); }
    int field_count() const { return int(fields_.size()); }

private:
    std::vector<QLineEdit*> fields_;
};

// The quantity the Table tab shows.
enum class table_quantity { intensity, x, y, z };

// Gamma (first column, "\ny [°]") against the C planes up to the table's largest C ("\nC {c}").
class lid_table_model : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_table(const report::lid_table& t);
    // False (and nothing changes) for a colour quantity of a table without colour rows.
    bool set_quantity(table_quantity q);
    table_quantity quantity() const { return quantity_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

private:
    const report::rows* shown() const;
    report::lid_table table_;
    table_quantity quantity_ = table_quantity::intensity;
};

}  // namespace station::gui
