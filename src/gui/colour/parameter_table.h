// The parameter table: 14 rows (number, label, value) of one colour result, rows tagged
// "evenrow" / "oddrow" alternately from the first. Window thread only.
#pragma once

#include <QTreeWidget>

#include <optional>

#include "colorimetry/colorimetry.h"

namespace station::gui {

class parameter_table : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int row_count = 14;
    // Item data role holding a row's tag ("evenrow", "oddrow").
    static constexpr int tag_role = Qt::UserRole + 1;

    explicit parameter_table(QWidget* parent = nullptr);

    // Replaces the rows: X, Y, Z (2 decimals), x, y, u, v (4), L, a, b (2), CCT (1), Duv (6),
    // peak (1), dominant (1); an absent CCT, Duv or dominant wavelength shows "-".
    void update_data_colorymetry(double X, double Y, double Z, double x, double y, double u, double v,
                                 std::optional<double> CCT, std::optional<double> Duv, double L, double a, double b,
                                 double peak, std::optional<double> dominant);
    void update_data_colorymetry(const colorimetry::colour_result& r);

    QString value_text(int row) const;
};

}  // namespace station::gui
