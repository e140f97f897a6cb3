/*
 * Turns one optional number into table text through Qt's fixed-point formatting.
 */
#include "gui/colour/colour_text.h"

#include <cmath>

namespace station::gui {

QString fixed_text(std::optional<double> v, int decimals) {
    if (!v || !std::isfinite(*v)) return QStringLiteral("-");
    // Rounding may leave "-0.0"; the tables show "0.0".
    QString s = QString::number(*v, 'f', decimals);
    // In "-0.0" three of the four characters are zeros or the point, so the sign goes.
    if (s.startsWith(QLatin1Char('-')) && s.count(QLatin1Char('0')) + s.count(QLatin1Char('.')) == s.size() - 1)
        s.remove(0, 1);
    return s;
}

}  // namespace station::gui
