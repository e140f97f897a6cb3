/*
 * Builds a fifteen-row tree once in the constructor and afterwards rewrites only its value column.
 * The R1 to R14 fills come from a static palette, and the text colour over each is worked out from
 * the fill's luminance. New values travel through a partly filled colour_result to
 * colorimetry::cri_table_rows, which supplies the formatted texts.
 */
#include "gui/colour/cri_table.h"

#include <QHeaderView>

#include <cmath>

#include "colorimetry/colorimetry.h"

namespace station::gui {

namespace {

double relative_luminance(const QColor& c) {
    // The channels are gamma-encoded sRGB from 0 to 1 and must be made linear before the weights
    // apply; the weights sum to 1, so white gives 1.
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

}  // namespace

QColor cri_table::text_colour_on(const QColor& fill) {
    // Whichever of black and white contrasts more with the fill (WCAG contrast ratio).
    const double l = relative_luminance(fill);
    const double on_black = (l + 0.05) / 0.05;
    const double on_white = 1.05 / (l + 0.05);
    // For #FFFF00 the luminance is 0.9278, giving about 19.6 against black and 1.07 against white,
    // so black wins; a tie also gives black.
    return on_white > on_black ? QColor(Qt::white) : QColor(Qt::black);
}

const std::array<QColor, 14>& cri_table::row_colours() {
    // Index 0 belongs to R1, so R10 is entry 9.
    static const std::array<QColor, 14> c{QColor("#F2B99E"), QColor("#CEB152"), QColor("#80BA4C"), QColor("#00A8A6"),
                                          QColor("#009FDE"), QColor("#0086CD"), QColor("#A594C6"), QColor("#E99BC1"),
                                          QColor("#E60036"), QColor("#FFFF00"), QColor("#00895E"), QColor("#003C95"),
                                          QColor("#F4E8DB"), QColor("#006044")};
    return c;
}

cri_table::cri_table(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Index"), QStringLiteral("Value")});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    setColumnWidth(0, 110);
    setStyleSheet(QStringLiteral("QTreeWidget { background: #262626; color: #dce4ee; border: none; }"
                                 "QHeaderView::section { background: #333333; color: #dce4ee; border: none;"
                                 " padding: 3px; }"));
    auto* ra = new QTreeWidgetItem(this);
    ra->setText(0, QStringLiteral("  Ra: "));
    ra->setData(0, tag_role, QStringLiteral("ra"));
    QFont bold = ra->font(0);
    bold.setBold(true);
    for (int c = 0; c < 2; ++c) {
        ra->setBackground(c, QColor(0x40, 0x40, 0x40));
        ra->setForeground(c, Qt::white);
        ra->setFont(c, bold);
    }
    for (int i = 0; i < 14; ++i) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, QStringLiteral("  R%1: ").arg(i + 1));
        item->setData(0, tag_role, QStringLiteral("R%1").arg(i + 1));
        for (int c = 0; c < 2; ++c) {
            item->setBackground(c, row_colours()[static_cast<std::size_t>(i)]);
            item->setForeground(c, text_colour_on(row_colours()[static_cast<std::size_t>(i)]));
        }
    }
    // Comes after all fifteen rows exist, because the update writes to every one of them.
    update_data_CRI(std::nullopt, std::nullopt);
}

void cri_table::update_data_CRI(std::optional<double> Ra, const std::optional<std::array<double, 14>>& R) {
    colorimetry::colour_result r;
    r.Ra = Ra;
    r.R = R;
    const auto rows = colorimetry::cri_table_rows(r);
    // Item 0 is Ra and item n is Rn; a non-empty list must hold fifteen entries in that same
    // order.
    for (int i = 0; i < 15; ++i)
        topLevelItem(i)->setText(1, rows.empty() ? QStringLiteral("-")
                                                 : QString::fromStdString(rows[static_cast<std::size_t>(i)].value));
}

QString cri_table::value_text(int row) const {
    // topLevelItem gives null for a row outside 0 to 14, which becomes an empty string.
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(1) : QString();
}

}  // namespace station::gui
