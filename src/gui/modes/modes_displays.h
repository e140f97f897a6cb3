// Puts the display widgets of the spectrum and its colour results into the main window's pages,
// in place of the plain widgets the window is laid out with: the spectrum plot, the wavelength
// table, the results table (with the parameter table beside it in one stack), the CRI table, the
// chromaticity diagram and the four TM-30 graphics. Window thread only.
#pragma once

#include "gui/plots/spectrum_views.h"

class QStackedWidget;

namespace station::gui {

class App;

struct main_displays {
    spectrum_displays views;
    // The results slot: the results table (channel-2 and loaded spectra) and the parameter table
    // (channel-1 and two-channel views), one shown at a time.
    QStackedWidget* results_stack = nullptr;
};

// Replaces the window's plain spectrum plot (App::spectrum_plot then points at the new plot's
// figure) and hides the plain wavelength table, which App::wavelength_table keeps pointing at.
// The results table reads its layout from files/libs under the per-user folder.
main_displays install_main_displays(App& app);

}  // namespace station::gui
