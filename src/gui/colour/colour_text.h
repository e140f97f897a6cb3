// The number texts of the colour tables: fixed decimals, "-" for an absent quantity.
#pragma once

#include <QString>

#include <optional>

namespace station::gui {

// `decimals` fixed decimals; "-" for an absent or non-finite value.
QString fixed_text(std::optional<double> v, int decimals);

}  // namespace station::gui
