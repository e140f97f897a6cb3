/*
 * Turns a spectrum into what the window shows: the curve and its background on the plot, the side
 * tables, the chromaticity marker and the TM-30 graphics. The drawing operations share one path:
 * turn away empty input, bring the spectrum onto its grid, evaluate the colour, refresh or blank
 * the side views, then edit the plot and ask for one repaint. A failed resampling or evaluation is
 * logged and returns before any widget changes. The parameter window and the live, LID and
 * raised-view flags must be set before an operation, which reads them as it runs. CRI values are
 * written into the colour result on the way, so the tables that print it are fed after that step.
 */
#include "gui/plots/spectrum_views.h"

#include <QColor>

#include <algorithm>
#include <cmath>

#include "colorimetry/constants.h"
#include "colorimetry/functions.h"
#include "common/log.h"
#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_table.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/plots/range_entries.h"
#include "gui/plots/spectrum_plot.h"
#include "gui/plots/tm30_views.h"
#include "gui/plots/wavelength_table.h"
#include "spectrometer/processing.h"

namespace station::gui {

namespace {

const QColor white_curve{Qt::white};
const QColor grey_curve{0x80, 0x80, 0x80};

// Pairs the two spans up to the shorter length, so a surplus on either side is dropped and an
// empty side gives an empty spectrum.
colorimetry::spectrum rows_of(std::span<const double> wavelengths, std::span<const double> values) {
    const std::size_t n = std::min(wavelengths.size(), values.size());
    colorimetry::spectrum s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = {wavelengths[i], values[i]};
    return s;
}

// The wavelength is rounded to whole nanometres and must be a multiple of the step counted from 0,
// not from the window's minimum: with minimum 382 and step 5, 382 is refused and 384.6, rounded to
// 385, is accepted. The test for a positive step stands before the modulo, which would otherwise
// divide by zero.
bool in_window(double nm, const colorimetry::parameter_window& w) {
    const long long l = std::llround(nm);
    return l >= w.min_mavelenght_c && l <= w.max_mavelenght_c && w.step_wavelenght > 0 && l % w.step_wavelenght == 0;
}

// An absent CCT becomes 0, so a caller cannot tell it from a number without checking for 0.
draw_result result_of(const colorimetry::colour_result& r) { return {r.Y, r.x, r.y, r.CCT.value_or(0.0)}; }

// Y = -1 sets a failure apart from darkness and from empty input, which both return Y = 0.
constexpr draw_result failed{-1, 0, 0, 0};

void log_failure(const char* view, const std::string& what) {
    logging::get("gui")->warn("{}: the spectrum cannot be evaluated: {}", view, what);
}

}  // namespace

result<std::pair<std::vector<double>, std::vector<double>>> spectrum_on_grid(std::span<const double> wavelengths,
                                                                            std::span<const double> values) {
    // A raw frame is recognised by its length alone: both spans must have exactly the pixel count.
    // A record of that same length would be resampled too.
    if (values.size() == spectrometer::pixel_count && wavelengths.size() == spectrometer::pixel_count) {
        auto grid = spectrometer::resample_to_grid(wavelengths, values);
        if (!grid) return grid.err();
        return std::make_pair(spectrometer::wavelength_grid(), std::move(*grid));
    }
    // Any other input is copied unchanged, cut to the shorter span. The drawing operations turn
    // away empty spans beforehand because they later call front() and back() on this result.
    const std::size_t n = std::min(wavelengths.size(), values.size());
    return std::make_pair(std::vector<double>(wavelengths.begin(), wavelengths.begin() + static_cast<std::ptrdiff_t>(n)),
                          std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n)));
}

result<colorimetry::colour_result> evaluate_display(std::span<const double> wavelengths,
                                                    std::span<const double> values,
                                                    const colorimetry::parameter_window& window, bool cct_limit_duv) {
    namespace c = colorimetry;
    // All rows are handed over; the window and step are applied inside the XYZ summation and again
    // in the peak search below.
    const c::spectrum spd = rows_of(wavelengths, values);
    const auto XYZ = c::SPD_to_XYZ_range_step(spd, window.min_mavelenght_c, window.max_mavelenght_c,
                                              window.step_wavelenght);
    if (!XYZ) return XYZ.err();
    c::colour_result r;
    r.X = XYZ->X;
    r.Y = XYZ->Y;
    r.Z = XYZ->Z;
    // Written as a negated comparison so that a NaN sum also takes this branch. It has to come
    // before the chromaticity step, which divides by this sum.
    if (!(r.X + r.Y + r.Z > 0)) {
        // Darkness: the illuminance is 0 and the colour does not exist.
        r.dark = true;
        return r;
    }
    // The conversions feed one another, so their order is fixed: xy comes from XYZ, uv from xy,
    // then u'v' and Duv from uv. CCT and dominant wavelength go back to xy, L*a*b* to XYZ.
    const auto xy = c::XYZ_to_xy(r.X, r.Y, r.Z);
    r.x = xy.x;
    r.y = xy.y;
    const auto uv = c::xy_to_uv(r.x, r.y);
    r.u = uv.u;
    r.v = uv.v;
    const auto upvp = c::uv_to_upvp(r.u, r.v);
    r.up = upvp.up;
    r.vp = upvp.vp;
    r.Duv = c::uv_to_Duv(r.u, r.v);
    r.CCT = c::xy_to_CCT(r.x, r.y, cct_limit_duv);
    const auto lab = c::XYZ_to_Lab(r.X, r.Y, r.Z);
    r.L = lab.L;
    r.a = lab.a;
    r.b = lab.b;
    // `any` lets the first row in the window start the search, so a spectrum with only negative
    // values still gets a peak. The strict comparison keeps the first of equal maxima: 3, 5, 5 at
    // 500, 501, 502 nm gives 501. Rows between the steps are not looked at.
    bool any = false;
    double best = 0;
    for (const auto& row : spd) {
        if (!in_window(row.wavelength, window)) continue;
        if (!any || row.value > best) {
            best = row.value;
            r.peak = row.wavelength;
        }
        any = true;
    }
    r.dominant = c::find_dominant_wavelength(r.x, r.y).dominant_wavelength;
    return r;
}

spectrum_views::spectrum_views(spectrum_displays displays, QObject* parent) : QObject(parent), d_(displays) {}

// Moves the shading at once but evaluates nothing: the tables keep the figures of the former
// window until the next drawing operation.
void spectrum_views::set_parameter_window(const colorimetry::parameter_window& window) {
    window_ = window;
    d_.plot->set_colour_range(window.min_mavelenght_c, window.max_mavelenght_c);
    d_.plot->request_replot();
}

void spectrum_views::attach_range_entries(wavelength_range_entries* entries, results_panel* panel) {
    connect(entries, &wavelength_range_entries::range_changed, this, [this, entries, panel](int min_c, int max_c) {
        // The step is read when the signal arrives, not when the entries are attached. The window
        // is stored before `view_changed` goes out, so a slot that redraws at once already uses
        // the new range. `panel` is captured as a plain pointer and must live as long as this
        // connection.
        set_parameter_window({min_c, max_c, entries->step_wavelenght()});
        if (panel) panel->set_range(min_c, max_c);
        emit view_changed();
    });
}

// Lists the rows that pass the same window and step test as the peak search. When none passes, the
// table is still updated, with empty lists.
void spectrum_views::show_wavelength_table(std::span<const double> wavelengths, std::span<const double> values) {
    if (!d_.wavelengths) return;
    std::vector<double> wl, v;
    for (std::size_t i = 0; i < std::min(wavelengths.size(), values.size()); ++i)
        if (in_window(wavelengths[i], window_)) {
            wl.push_back(wavelengths[i]);
            v.push_back(values[i]);
        }
    d_.wavelengths->update_treeview_wavelengh_data(wl, v);
}

// Both fields are cleared first, so a failed CRI leaves them absent. They are filled before the
// check for the CRI table because the results table prints them from `r` even when there is no CRI
// table.
void spectrum_views::show_cri(const result<colorimetry::cri_result>& cri, colorimetry::colour_result& r) {
    r.Ra.reset();
    r.R.reset();
    if (cri) {
        r.Ra = cri->Ra;
        r.R = cri->R;
    }
    if (!d_.cri) return;
    d_.cri->update_data_CRI(r.Ra, r.R);
    // Without an Ra the table has just been given blanks, so a following blank_cri() has nothing
    // to do.
    cri_blank_ = !r.Ra;
}

// A dark result has no chromaticity to mark, so the marker is removed instead of being placed at
// its unset x, y.
void spectrum_views::show_source(const colorimetry::colour_result& r) {
    if (!d_.diagram) return;
    if (r.dark) {
        blank_diagram();
        return;
    }
    d_.diagram->set_source(r.x, r.y);
    diagram_blank_ = false;
}

void spectrum_views::show_tm30(const colorimetry::tm30_result& tm) {
    if (d_.tm30_hue)
        d_.tm30_hue->update_plot(tm.Rf, tm.Rg, tm.CCT, tm.Duv, tm.path_x_test, tm.path_y_test, tm.path_x_ref,
                                 tm.path_y_ref);
    if (d_.tm30_fidelity) d_.tm30_fidelity->update_plot(tm.Rf_hj);
    if (d_.tm30_hue_shift) d_.tm30_hue_shift->update_plot(tm.Rhs_hj);
    if (d_.tm30_chroma_shift) d_.tm30_chroma_shift->update_plot(tm.Rcs_hj);
    tm30_blank_ = false;
}

// The flag is set only after the table was really emptied. It starts false, so the first call
// always reaches an existing table.
void spectrum_views::blank_cri() {
    if (cri_blank_ || !d_.cri) return;
    d_.cri->update_data_CRI(std::nullopt, std::nullopt);
    cri_blank_ = true;
}

void spectrum_views::blank_diagram() {
    if (diagram_blank_ || !d_.diagram) return;
    d_.diagram->clear_source();
    diagram_blank_ = true;
}

// One flag covers all four graphics, so they must be filled and blanked together.
void spectrum_views::blank_tm30() {
    if (tm30_blank_) return;
    if (d_.tm30_hue) d_.tm30_hue->configure_plot(true);
    if (d_.tm30_fidelity) d_.tm30_fidelity->configure_plot(true);
    if (d_.tm30_hue_shift) d_.tm30_hue_shift->configure_plot(true);
    if (d_.tm30_chroma_shift) d_.tm30_chroma_shift->configure_plot(true);
    tm30_blank_ = true;
}

void spectrum_views::blank_colour_views() {
    blank_cri();
    blank_diagram();
    blank_tm30();
}

void spectrum_views::run_tm30(std::span<const double> wavelengths, std::span<const double> values) {
    // With no TM-30 graphic to feed, the costly calculation is skipped altogether.
    if (!d_.tm30_hue && !d_.tm30_fidelity && !d_.tm30_hue_shift && !d_.tm30_chroma_shift) return;
    // TM-30 always uses the whole 380-780 nm at 1 nm. Without a result (darkness, a spectrum that
    // does not cover 380-780 nm) the graphics are emptied: they never show an earlier source.
    const auto spd = colorimetry::cut_380_780(wavelengths, values);
    if (!spd) {
        logging::get("gui")->info("TM-30: {}", spd.err().what());
        blank_tm30();
        return;
    }
    const auto tm = colorimetry::calculate_TM(*spd);
    if (tm)
        show_tm30(*tm);
    else
        blank_tm30();
}

// `czy_all` governs the side views and the plot, `czy_table` only the results table. With
// `czy_all` false, or during a LID measurement, the spectrum is still evaluated and returned, and
// the side views are neither refreshed nor blanked.
draw_result spectrum_views::rysuj_channel_2(std::span<const double> wavelengths, std::span<const double> values,
                                            bool czy_fill, bool czy_all, bool czy_table) {
    if (values.empty() || wavelengths.empty()) return {};
    const auto grid = spectrum_on_grid(wavelengths, values);
    if (!grid) {
        log_failure("channel 2", grid.err().what());
        return failed;
    }
    const auto& [wl, v] = *grid;
    // Not const, because show_cri() adds Ra and R to it before the results table reads it.
    auto r = evaluate_display(wl, v, window_);
    if (!r) {
        log_failure("channel 2", r.err().what());
        return failed;
    }
    const bool drawn = czy_all && !lid_running_;
    if (drawn && !live_) {
        show_wavelength_table(wl, v);
        show_source(*r);
        show_cri(colorimetry::SPD_to_CRI(rows_of(wl, v), window_.min_mavelenght_c, window_.max_mavelenght_c,
                                         window_.step_wavelenght),
                 *r);
        run_tm30(wl, v);
    } else if (drawn) {
        // The live view skips them: what they showed belongs to an earlier spectrum.
        blank_colour_views();
    }
    // Ra and R1 ... R14 always with the rest of this evaluation, "-" where it has none.
    if (czy_table && d_.results) d_.results->show_colour(*r, true);

    if (drawn) {
        spectrum_plot* p = d_.plot;
        p->set_curve(0, wl, v, grey_curve);
        // Only 380-780 nm sets the scale, though the curve may reach beyond. With a top of 1.0, a
        // maximum of 0.9 lies within 0.8 to 0.95 and the top stays; a maximum of 0.5 gives 0.55.
        // The top is set before the background, since the filled strip ends there.
        p->set_y_top(channel_2_y_top(p->y_top(), maximum_380_780(wl, v)));
        // Puts the stored view back on the axis, so a pan or zoom by the user outlasts the redraw.
        p->apply_visible_range();
        // The live view always fills: a grey curve over the whole bright strip is hard to follow.
        if (czy_fill || live_)
            p->show_filled_background(wl.front(), wl.back());
        else
            p->show_full_background(wl.front(), wl.back());
        p->set_colour_range(window_.min_mavelenght_c, window_.max_mavelenght_c);
        p->request_replot();
    }
    return result_of(*r);
}

draw_result spectrum_views::rysuj_channel_1(std::span<const double> wavelengths, std::span<const double> values) {
    if (values.empty() || wavelengths.empty()) return {};
    const auto grid = spectrum_on_grid(wavelengths, values);
    if (!grid) {
        log_failure("channel 1", grid.err().what());
        return failed;
    }
    const auto& [wl, v] = *grid;
    // The last argument switches off the CCT's Duv limit, so this view can return another CCT than
    // channel 2's for the same spectrum.
    auto r = evaluate_display(wl, v, window_, false);
    if (!r) {
        log_failure("channel 1", r.err().what());
        return failed;
    }
    if (!lid_running_) {
        if (!live_) {
            show_wavelength_table(wl, v);
            show_source(*r);
            show_cri(colorimetry::SPD_to_CRI(rows_of(wl, v), window_.min_mavelenght_c, window_.max_mavelenght_c,
                                             window_.step_wavelenght),
                     *r);
        } else {
            blank_cri();
            blank_diagram();
        }
        // The single-curve view has no TM-30 evaluation.
        blank_tm30();
    }
    if (d_.parameters) d_.parameters->update_data_colorymetry(*r);
    if (d_.results) d_.results->show_colour(*r, true);
    // Under LID both tables above have been updated, but the curve, axis and background stay as
    // they were.
    if (lid_running_) return result_of(*r);

    spectrum_plot* p = d_.plot;
    p->set_curve(0, wl, v, white_curve);
    // Unlike channel 2's view, the top follows the maximum on every call: 123 gives 135.3, rounded
    // to 140.
    p->set_y_top(single_view_y_top(maximum_380_780(wl, v)));
    p->apply_visible_range();
    p->show_filled_background(wl.front(), wl.back());
    p->set_colour_range(window_.min_mavelenght_c, window_.max_mavelenght_c);
    p->request_replot();
    return result_of(*r);
}

// The two spectra have different roles: channel 1 fills the wavelength table, channel 2 supplies
// the colour result, the diagram's marker and the CRI. Both must pass the grid step before
// anything is shown.
draw_result spectrum_views::rysuj_channel_both(std::span<const double> wavelengths_1, std::span<const double> values_1,
                                               std::span<const double> wavelengths_2,
                                               std::span<const double> values_2) {
    if (values_1.empty() || values_2.empty() || wavelengths_1.empty() || wavelengths_2.empty()) return {};
    const auto g1 = spectrum_on_grid(wavelengths_1, values_1);
    const auto g2 = spectrum_on_grid(wavelengths_2, values_2);
    if (!g1 || !g2) {
        // When both channels fail, only channel 1's error is logged.
        log_failure("both channels", (!g1 ? g1.err() : g2.err()).what());
        return failed;
    }
    const auto& [wl1, v1] = *g1;
    const auto& [wl2, v2] = *g2;
    // Channel 2's colour over the whole 380-780 nm at the step.
    const colorimetry::parameter_window full{380, 780, window_.step_wavelenght};
    auto r = evaluate_display(wl2, v2, full);
    if (!r) {
        log_failure("both channels", r.err().what());
        return failed;
    }
    if (!live_) {
        show_wavelength_table(wl1, v1);
        show_source(*r);
        // The CRI is calculated only while its table is in view. Otherwise `r` keeps no Ra, and
        // the results table shows none either.
        if (cri_view_raised_ && d_.cri) {
            colorimetry::spectrum s5;
            for (std::size_t i = 0; i < wl2.size(); ++i) {
                // Keeps the rows at multiples of 5 nm, to match the 5-nm reflectance data passed
                // below: 81 rows from a complete 1-nm grid.
                const long long nm = std::llround(wl2[i]);
                if (nm >= 380 && nm <= 780 && nm % 5 == 0) s5.push_back({wl2[i], v2[i]});
            }
            show_cri(colorimetry::SPD_to_CRI(s5, colorimetry::SRF_360_830_5NM, colorimetry::DAYLIGHT_S0_S1_S2_380_780_1NM,
                                             colorimetry::cmf_2deg_380_780_float()),
                     *r);
        } else {
            blank_cri();
        }
    } else {
        blank_cri();
        blank_diagram();
    }
    // The two-channel view has no TM-30 evaluation.
    blank_tm30();
    if (d_.parameters) d_.parameters->update_data_colorymetry(*r);
    if (d_.results) d_.results->show_colour(*r, true);
    spectrum_plot* p = d_.plot;
    // The labels enter both curves in the legend. The other operations set curve 0 without a
    // label, which takes its entry out, but leave curve 1 alone until hide_line_2() is called.
    p->set_curve(0, wl1, v1, white_curve, QStringLiteral("Channel 1"));
    p->set_curve(1, wl2, v2, grey_curve, QStringLiteral("Channel 2"));
    p->set_legend_visible(true);
    p->apply_visible_range();
    // The larger of the two curves sets the range, so that neither leaves the plot.
    p->set_y_top(single_view_y_top(std::max(maximum_380_780(wl1, v1), maximum_380_780(wl2, v2))));
    // Two curves share the plot: no cover above either of them.
    p->show_full_background(std::min(wl1.front(), wl2.front()), std::max(wl1.back(), wl2.back()));
    p->set_colour_range(window_.min_mavelenght_c, window_.max_mavelenght_c);
    p->request_replot();
    return result_of(*r);
}

// These pass straight to the plot and request no repaint, so the zeroed curve shows with the next
// one.
void spectrum_views::hide_line_1() { d_.plot->hide_line_1(); }
void spectrum_views::hide_line_2() { d_.plot->hide_line_2(); }
void spectrum_views::hide_line_3() { d_.plot->hide_line_3(); }

}  // namespace station::gui
