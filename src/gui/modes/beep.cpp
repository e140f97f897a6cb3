#include "gui/modes/beep.h"

#include <QApplication>

namespace station::gui {

void beep(int frequency_hz, int duration_ms) {
    // The X bell takes no pitch or length from a client without changing the display's settings
    // for every program, so both are left to the display.
    (void)frequency_hz;
    (void)duration_ms;
    QApplication::beep();
}

}  // namespace station::gui
