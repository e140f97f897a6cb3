// The CRI table of the side view: "  Ra: " on dark grey with white text, then "  R1: " ...
// "  R14: ", each on the colour of its test sample, with black text or, on the dark fills (R12,
// R14, ...), white text. Window thread only.
#pragma once

#include <QColor>
#include <QTreeWidget>

#include <array>
#include <optional>

namespace station::gui {

class cri_table : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int tag_role = Qt::UserRole + 1;

    // Background of the rows R1 ... R14 (also the bar colours of the CRI chart).
    static const std::array<QColor, 14>& row_colours();
    // Black or white, whichever reads better on `fill`.
    static QColor text_colour_on(const QColor& fill);

    explicit cri_table(QWidget* parent = nullptr);

    // Values to 1 decimal; without both Ra and the indices every row shows "-".
    void update_data_CRI(std::optional<double> Ra, const std::optional<std::array<double, 14>>& R);

    QString value_text(int row) const;  // row 0 is Ra
};

}  // namespace station::gui
