// The three drawing operations every measurement mode uses to show a spectrum with its colour
// quantities (`rysuj_channel_1`, `rysuj_channel_2`, `rysuj_channel_both`), over the display
// widgets the main window owns and places: the spectrum plot, the wavelength table, the results
// table, the parameter and CRI tables, the chromaticity diagram and the TM-30 graphics. Any of the
// widgets but the plot may be absent (nullptr); a widget that is absent is simply not fed.
//
// The main window keeps this object next to its widgets, tells it the state the operations
// depend on (live view running, LID measurement running, which side view is raised) and calls
// the operations on the window thread. The operations touch no device: clearing the driver's
// `ret` flag stays with the caller. Window thread only.
//
// Every table and graphic shows the evaluation of the spectrum last drawn, or nothing: the results
// table's Ra and R1 ... R14 come with the rest of the same evaluation ("-" when it has none), and
// the CRI table, the diagram's marker and the TM-30 graphics are blanked whenever a drawing
// operation does not refresh them (the live view, the single-curve and two-channel views for
// TM-30, a spectrum without CRI or TM-30 result, darkness).
#pragma once

#include <QObject>

#include <span>
#include <vector>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"

namespace station::gui {

class spectrum_plot;
class wavelength_table;
class results_table;
class results_panel;
class parameter_table;
class cri_table;
class chromaticity_diagram;
class wavelength_range_entries;
class TM_30_18_HuePlot;
class TM_30_18_LocalColorFidelityPlot;
class TM_30_18_LocalHueShiftPlot;
class TM_30_18_LocalChromaShiftPlot;

struct spectrum_displays {
    spectrum_plot* plot = nullptr;  // required
    wavelength_table* wavelengths = nullptr;
    results_table* results = nullptr;
    parameter_table* parameters = nullptr;
    cri_table* cri = nullptr;
    chromaticity_diagram* diagram = nullptr;
    TM_30_18_HuePlot* tm30_hue = nullptr;
    TM_30_18_LocalColorFidelityPlot* tm30_fidelity = nullptr;
    TM_30_18_LocalHueShiftPlot* tm30_hue_shift = nullptr;
    TM_30_18_LocalChromaShiftPlot* tm30_chroma_shift = nullptr;
};

// What the operations return: illuminance Y (lux), x, y and CCT (0 when absent). (0, 0, 0, 0) for
// an empty spectrum and for darkness, Y = -1 with the rest 0 when the evaluation failed.
struct draw_result {
    double Y = 0, x = 0, y = 0, CCT = 0;
    bool operator==(const draw_result&) const = default;
};

// The spectrum an operation draws: a spectrum record (wavelengths 350 ... 849 nm) as it comes, a
// raw 288-value frame resampled onto the 1-nm grid first. Fails when a raw frame cannot be
// resampled.
result<std::pair<std::vector<double>, std::vector<double>>> spectrum_on_grid(std::span<const double> wavelengths,
                                                                            std::span<const double> values);

// The colour result of the display over the parameter window: XYZ, x y, u v, u' v', Duv, CCT
// (`cct_limit_duv` false is the single-curve view's switch), L*a*b*, peak and dominant
// wavelength. The CIE 13.3 indices are left out: the operations compute them only outside the live
// view. A spectrum without light in the window gives the dark result (Y = 0, `dark`, no colour).
result<colorimetry::colour_result> evaluate_display(std::span<const double> wavelengths,
                                                    std::span<const double> values,
                                                    const colorimetry::parameter_window& window,
                                                    bool cct_limit_duv = true);

class spectrum_views : public QObject {
    Q_OBJECT

public:
    explicit spectrum_views(spectrum_displays displays, QObject* parent = nullptr);

    // `min_mavelenght_c`, `max_mavelenght_c`, `step_wavelenght`.
    void set_parameter_window(const colorimetry::parameter_window& window);
    const colorimetry::parameter_window& parameter_window() const { return window_; }

    // `czy_live`: the heavy evaluations (CRI, TM-30, wavelength table, chromaticity point) are
    // skipped while it is set.
    void set_live(bool live) { live_ = live; }
    // A LID measurement runs: the operations evaluate (and may write the results table) but do
    // not draw.
    void set_lid_running(bool running) { lid_running_ = running; }
    // The side view shows the CRI table (its initial state): the two-channel view refreshes it.
    void set_cri_view_raised(bool raised) { cri_view_raised_ = raised; }

    // The range entries change the parameter window, the results header and the shading, and
    // raise `view_changed`, so the next tick redraws with the new range.
    void attach_range_entries(wavelength_range_entries* entries, results_panel* panel);

    // The single-curve view in white.
    draw_result rysuj_channel_1(std::span<const double> wavelengths, std::span<const double> values);
    // The main view of channel 2 in grey with the full colour evaluation. The live view draws it
    // over the filled background whatever `czy_fill` says.
    draw_result rysuj_channel_2(std::span<const double> wavelengths, std::span<const double> values,
                                bool czy_fill = false, bool czy_all = true, bool czy_table = true);
    // Both channels with a legend; the colour quantities are channel 2's. Returns channel 2's
    // result; nothing is drawn unless both spectra hold values.
    draw_result rysuj_channel_both(std::span<const double> wavelengths_1, std::span<const double> values_1,
                                   std::span<const double> wavelengths_2, std::span<const double> values_2);

    void hide_line_1();
    void hide_line_2();
    void hide_line_3();

    // Feeds the four TM-30 graphics.
    void show_tm30(const colorimetry::tm30_result& tm);
    // Empties the CRI table ("-"), the diagram's marker and the four TM-30 graphics, which then
    // wait for the next full evaluation. The drawing operations do this themselves in the live view;
    // a caller may do it when it starts something whose results they do not show.
    void blank_colour_views();

    const spectrum_displays& displays() const { return d_; }

signals:
    void view_changed();

private:
    void show_wavelength_table(std::span<const double> wavelengths, std::span<const double> values);
    // Puts the CRI (or its absence) into `r` and the CRI table.
    void show_cri(const result<colorimetry::cri_result>& cri, colorimetry::colour_result& r);
    void show_source(const colorimetry::colour_result& r);
    void run_tm30(std::span<const double> wavelengths, std::span<const double> values);
    void blank_cri();
    void blank_diagram();
    void blank_tm30();

    spectrum_displays d_;
    colorimetry::parameter_window window_{};
    bool live_ = false;
    bool lid_running_ = false;
    bool cri_view_raised_ = true;
    // What is blank already, so that live frames do not repaint the blank views again.
    bool cri_blank_ = false;
    bool diagram_blank_ = false;
    bool tm30_blank_ = false;
};

}  // namespace station::gui
