#include "gui/reports/viewer_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "common/number_text.h"
#include "gui/reports/viewer_data.h"

namespace station::gui {

LampInfoFrame::LampInfoFrame(QWidget* parent) : QFrame(parent) {
    setObjectName("LampInfoFrame");
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel("Lamp Information", this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    title->setFont(f);
    grid->addWidget(title, 0, 0, 1, 4, Qt::AlignHCenter);
    for (std::size_t i = 0; i < lamp_field_labels.size(); ++i) {
        const int col = i < 10 ? 0 : 2;
        const int row = 1 + int(i < 10 ? i : i - 10);
        grid->addWidget(new QLabel(lamp_field_labels[i], this), row, col);
        auto* e = new QLineEdit(this);
        e->setReadOnly(true);
        e->setMinimumWidth(200);
        grid->addWidget(e, row, col + 1);
        fields_.push_back(e);
    }
    grid->setRowStretch(12, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
}

void LampInfoFrame::fill(const ies::lamp_info& info) {
    const auto values = lamp_field_values(info);
    if (values.size() != fields_.size()) {
        clear();
        return;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(QString::fromStdString(values[i]));
}

void LampInfoFrame::clear() {
    for (auto* e : fields_) e->clear();
}

void lid_table_model::set_table(const report::lid_table& t) {
    beginResetModel();
    table_ = t;
    if (!table_.has_colour()) quantity_ = table_quantity::intensity;
    endResetModel();
}

bool lid_table_model::set_quantity(table_quantity q) {
    if (q != table_quantity::intensity && !table_.has_colour()) return false;
    beginResetModel();
    quantity_ = q;
    endResetModel();
    return true;
}

const report::rows* lid_table_model::shown() const {
    switch (quantity_) {
        case table_quantity::x: return &table_.x;
        case table_quantity::y: return &table_.y;
        case table_quantity::z: return &table_.z;
        default: return &table_.candela;
    }
}

int lid_table_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(table_.gamma_angles.size());
}

int lid_table_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || table_.c_angles.empty() ? 0 : int(table_.c_angles.size()) + 1;
}

QVariant lid_table_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole)) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    const auto r = std::size_t(index.row());
    if (index.column() == 0) return QString::fromStdString(shortest(table_.gamma_angles.at(r)));
    const auto* rows = shown();
    const auto c = std::size_t(index.column() - 1);
    if (c >= rows->size() || r >= (*rows)[c].size()) return {};
    return QString::number((*rows)[c][r], 'g', 8);
}

QVariant lid_table_model::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) return section + 1;
    if (section == 0) return QStringLiteral("\ny [°]");
    const auto c = std::size_t(section - 1);
    if (c >= table_.c_angles.size()) return {};
    return QStringLiteral("\nC %1").arg(QString::fromStdString(shortest(table_.c_angles[c])));
}

}  // namespace station::gui
