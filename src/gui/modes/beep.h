// A tone of given frequency and duration, the signal that a measurement has finished. It never
// blocks the calling thread: where the platform's tone call waits for the tone to end, the call
// runs on a short worker of its own. On Linux the display's bell rings (its pitch and length are
// the display's settings); without a display nothing sounds.
#pragma once

namespace station::gui {

void beep(int frequency_hz, int duration_ms);

}  // namespace station::gui
