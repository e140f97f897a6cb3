// The display scale of the station. The process declares itself DPI-aware for the whole system
// (one scale for the session), then SCALE is fixed once at start-up and read by every window for
// its touch-sized geometry. Qt already scales device-independent pixels by the screen's device
// pixel ratio, so SCALE is the part of DPI / 96 that Qt does not apply itself: the logical DPI
// over 96 (1.0 on a standard or already-scaled screen). Window thread only.
#pragma once

namespace station::gui {

// Selects system-DPI awareness where the platform has the notion (Windows); elsewhere nothing.
// Must run before the QApplication is created.
void declare_dpi_awareness();

// The system DPI (logical DPI times device pixel ratio of the primary screen; 96 without one).
double system_dpi();

// SCALE, fixed by init_scale(); 1.0 before.
double SCALE();
void init_scale();
// Tests and tools that need a fixed geometry.
void set_scale(double scale);

// Rounds v * SCALE to whole pixels.
int scaled(double v);

}  // namespace station::gui
