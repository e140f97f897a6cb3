// Pieces of the main window shared by its own source files only.
#pragma once

#include "gui/settings/settings_window.h"

namespace station::gui {

// Settings closed while the instrument was held, kept until they may be applied.
struct settings_values_holder {
    settings_window::values v;
};

}  // namespace station::gui
