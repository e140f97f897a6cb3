/*
 * Builds fourteen fixed rows with placeholders, then replaces only their value texts on each
 * update. Both update overloads end in the one taking a colour_result, which gets its formatted
 * texts from colorimetry::parameter_table_rows and matches them to the rows by position alone.
 */
#include "gui/colour/parameter_table.h"

#include <QHeaderView>

#include <array>


namespace station::gui {

namespace {

// The order must match that of parameter_table_rows, since labels and values are paired by index
// only. Too few entries would still compile and leave null pointers at the end.
constexpr std::array<const char*, parameter_table::row_count> labels{
    "X: ", "Y: ", "Z: ", "x: ", "y: ", "u: ", "v: ", "L: ", "a: ", "b: ", "CCT: ", "Duv: ", "Peak [nm]: ", "Dominant: "};

const QColor evenrow_bg{0x26, 0x26, 0x26};
const QColor oddrow_bg{0x33, 0x33, 0x33};

}  // namespace

parameter_table::parameter_table(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("No."), QStringLiteral("Parameter"), QStringLiteral("Value")});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    setColumnWidth(0, 50);
    setColumnWidth(1, 110);
    setStyleSheet(QStringLiteral("QTreeWidget { background: #262626; color: #dce4ee; border: none; }"
                                 "QHeaderView::section { background: #333333; color: #dce4ee; border: none;"
                                 " padding: 3px; }"));
    for (int i = 0; i < row_count; ++i) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, QStringLiteral("  %1.").arg(i + 1));
        item->setText(1, QString::fromLatin1(labels[static_cast<std::size_t>(i)]));
        item->setText(2, QStringLiteral("-"));
        // Parity follows the zero-based index, so the row numbered 1 is tagged "evenrow".
        const bool even = i % 2 == 0;
        item->setData(0, tag_role, even ? QStringLiteral("evenrow") : QStringLiteral("oddrow"));
        for (int c = 0; c < 3; ++c) item->setBackground(c, even ? evenrow_bg : oddrow_bg);
    }
}

void parameter_table::update_data_colorymetry(double X, double Y, double Z, double x, double y, double u, double v,
                                              std::optional<double> CCT, std::optional<double> Duv, double L,
                                              double a, double b, double peak, std::optional<double> dominant) {
    // Only the fields the table shows are filled in; any others keep their defaults. CCT and Duv
    // come before L in the parameters although their rows come after b.
    colorimetry::colour_result r;
    r.X = X;
    r.Y = Y;
    r.Z = Z;
    r.x = x;
    r.y = y;
    r.u = u;
    r.v = v;
    r.CCT = CCT;
    r.Duv = Duv;
    r.L = L;
    r.a = a;
    r.b = b;
    r.peak = peak;
    r.dominant = dominant;
    update_data_colorymetry(r);
}

void parameter_table::update_data_colorymetry(const colorimetry::colour_result& r) {
    const auto rows = colorimetry::parameter_table_rows(r);
    // The second bound covers a shorter list; rows past its end keep their earlier text.
    for (int i = 0; i < row_count && i < static_cast<int>(rows.size()); ++i)
        topLevelItem(i)->setText(2, QString::fromStdString(rows[static_cast<std::size_t>(i)].value));
}

QString parameter_table::value_text(int row) const {
    // A row number outside the table gives null here and an empty string to the caller.
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(2) : QString();
}

}  // namespace station::gui
