#include "gui/plots/wavelength_table.h"

#include <QHeaderView>

#include <algorithm>
#include <cmath>

namespace station::gui {

value_format value_format_for(double maximum) {
    if (!(maximum > 0) || !std::isfinite(maximum)) return {'f', 3};
    if (maximum < 1e-3 || maximum >= 1e7) return {'e', 3};
    const int e = static_cast<int>(std::floor(std::log10(maximum)));
    return {'f', std::clamp(3 - e, 0, 6)};
}

QString value_text(double value, const value_format& f) {
    if (!std::isfinite(value)) return QString();
    if (value == 0) return QStringLiteral("0");
    return QString::number(value, f.form, f.decimals);
}

void wavelength_table_model::set_data(std::vector<double> wavelengths, std::vector<double> values) {
    beginResetModel();
    wavelengths_ = std::move(wavelengths);
    values_ = std::move(values);
    if (!values_.empty()) values_.resize(wavelengths_.size(), std::nan(""));
    double m = 0;
    for (double v : values_)
        if (std::isfinite(v)) m = std::max(m, std::abs(v));
    format_ = value_format_for(m);
    endResetModel();
}

int wavelength_table_model::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

int wavelength_table_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(wavelengths_.size()) + 1;
}

QVariant wavelength_table_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() != 0) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    if (index.column() == 0) return QStringLiteral("Value [ ] :");
    const auto i = static_cast<std::size_t>(index.column() - 1);
    if (i >= values_.size() || !std::isfinite(values_[i])) return QString();
    return value_text(values_[i], format_);
}

QVariant wavelength_table_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("  Wavelength [nm]");
    const auto i = static_cast<std::size_t>(section - 1);
    if (i >= wavelengths_.size()) return {};
    return QString::number(std::lround(wavelengths_[i]));
}

wavelength_table::wavelength_table(QWidget* parent) : QTableView(parent), model_(new wavelength_table_model(this)) {
    setModel(model_);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(column_width);
    horizontalHeader()->setMinimumSectionSize(40);
    horizontalHeader()->setHighlightSections(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMinimumHeight(80);
    setStyleSheet(QStringLiteral(
        "QTableView { background: #1c1c1c; color: #dce4ee; gridline-color: #333333; border: none; }"
        "QHeaderView::section { background: #333333; color: #dce4ee; border: none; border-right: 1px solid #1c1c1c;"
        " padding: 3px; }"));
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { setColumnWidth(0, first_column_width); });
    show_start_columns();
}

void wavelength_table::update_treeview_wavelengh_data(std::span<const double> wavelengths,
                                                      std::span<const double> values) {
    const std::size_t n = std::min(wavelengths.size(), values.size());
    model_->set_data({wavelengths.begin(), wavelengths.begin() + static_cast<std::ptrdiff_t>(n)},
                     {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n)});
}

void wavelength_table::show_start_columns() {
    std::vector<double> wl;
    for (int nm = 350; nm <= 850; ++nm) wl.push_back(nm);
    model_->set_data(std::move(wl), {});
}

QSize wavelength_table::sizeHint() const { return {800, 80}; }

}  // namespace station::gui
