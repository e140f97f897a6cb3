/*
 * Formats a microsecond count for display, choosing the unit by size: 1500 gives "1.50 ms",
 * 2500000 gives "2.500 s".
 */
#include "gui/plots/time_text.h"

namespace station::gui {

QString format_time(long long us) {
    if (us < 1000) return QString::number(us) + QStringLiteral(" µs");
    if (us < 1000000) return QString::number(static_cast<double>(us) / 1e3, 'f', 2) + QStringLiteral(" ms");
    return QString::number(static_cast<double>(us) / 1e6, 'f', 3) + QStringLiteral(" s");
}

}  // namespace station::gui
