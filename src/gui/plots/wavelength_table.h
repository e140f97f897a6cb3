// The one-row wavelength table under the spectrum plot (the "Results" strip): a first column
// "  Wavelength [nm]" holding "Value [ ] :", then one column per wavelength headed by the whole
// wavelength and holding the value with four significant digits for the largest value of the row
// and the same decimals for the others (0.01630, 0.00712), whatever the magnitude. Rebuilding swaps the model's arrays in one reset,
// so a table of 500 columns costs no more than a short one. Window thread only.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>

#include <span>
#include <vector>

namespace station::gui {

// How the row shows its values: fixed decimals for the row's largest magnitude `maximum` (four
// significant digits, at most six decimals), exponent form below 0.001 and from 10^7 on.
struct value_format {
    char form = 'f';
    int decimals = 3;
};
value_format value_format_for(double maximum);
QString value_text(double value, const value_format& f);

class wavelength_table_model : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Values may be empty (headers only) or as many as the wavelengths.
    void set_data(std::vector<double> wavelengths, std::vector<double> values);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<double> wavelengths_;
    std::vector<double> values_;
    value_format format_{};
};

class wavelength_table : public QTableView {
    Q_OBJECT

public:
    static constexpr int first_column_width = 140;
    static constexpr int column_width = 80;

    explicit wavelength_table(QWidget* parent = nullptr);

    // Rebuilds the table from the pairs (wavelength, value).
    void update_treeview_wavelengh_data(std::span<const double> wavelengths, std::span<const double> values);
    // The start state: columns 350 ... 850 with empty values.
    void show_start_columns();

    wavelength_table_model* table_model() const { return model_; }
    QSize sizeHint() const override;

private:
    wavelength_table_model* model_;
};

}  // namespace station::gui
