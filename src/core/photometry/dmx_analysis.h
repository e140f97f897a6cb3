// Analysis and files of a moving-head measurement: pair completion, zonal fluxes, the short IES
// file, the two LM-63-2002 files and the summary CSV rows.
//
// The input lists hold the plane groups in measurement order (C, C + 180, C + step, ...), four
// parallel lists per group as in lid_analysis.h. Unlike the LID analysis, groups 2i and 2i + 1 are
// the partners, and the zone sums take |dPhi|. Pure functions except generate_*; thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "photometry/ies_writer.h"
#include "photometry/lid_analysis.h"

namespace station {

// With an even number of groups, the longer of groups 2i and 2i + 1 gives the shorter its points
// whose |gamma| lies beyond the shorter's last |gamma| (all four rows). Fluxes: the sums of
//   |(I_k + I_k+1) / 2 * 2 pi * (cos gamma_k - cos gamma_k+1)|
// over all groups, divided by the number of groups; Phi50 (Phi10) takes a zone when I_k+1 exceeds
// 50 % (10 %) of the group's first intensity.
lid_analysis analiza_wynikow_dmx(const analysis_list& list);

// Groups shorter than `gammas` get the missing gammas beyond their last |gamma| with zero values,
// so that every row holds one value per gamma. Returns the C of each padded group.
std::vector<double> pad_to_gammas(analysis_list& groups, const std::vector<double>& gammas);

// The four completed (and padded) lists and the fluxes of the intensity list.
struct dmx_results {
    analysis_list intensity, x, y, z;
    double flux = 0, flux_50 = 0, flux_10 = 0;
    std::vector<double> padded_c;  // planes the completion could not equalise, padded with zeros
};

// Completes each list and pads every group to the first intensity group's gammas.
dmx_results analyse_dmx_lists(const analysis_list& intensity, const analysis_list& x, const analysis_list& y,
                              const analysis_list& z);

}  // namespace station

namespace station::ies {

// A plane's C as the measurement holds it: the first two planes (C0, C180) whole numbers, the
// later ones reals, since they are sums with the C step read as a real ("0", "180", "90.0").
std::string dmx_c_text(double c, std::size_t measured_index);

struct dmx_header {
    std::string mode;              // measurement mode code ("custom")
    std::string calibration_mode;  // calibration mode code ("center")
    std::string date;              // YYYY-MM-DD of the start
    std::string time;              // hour_minute_second of the start
    std::string fixture;           // profile's fixture name
    double distance = 0;           // m
};

// The header rows of the 2002 files, format line first. Line breaks and other control
// characters in the texts become blanks.
std::vector<header_row> dmx_header_rows(const dmx_header& h);

// The short intensity file ("IESNA91"); planes in measurement order.
result<std::string> build_ies_short_dmx(std::string_view mode, std::string_view calibration_mode,
                                        const analysis_list& completed);

// Both 2002 files of completed lists, planes sorted by C. Refused unless every row holds one
// value per gamma of the first group and the colour lists hold the intensity list's planes.
result<ies_2002_texts> build_ies_IESNA_2002_dmx(const std::vector<header_row>& header, const dmx_results& r);

ies_2002_written generate_ies_IESNA_2002_dmx(const std::filesystem::path& path,
                                             const std::filesystem::path& path_color,
                                             const std::vector<header_row>& header, const dmx_results& r);

using csv_row = std::vector<std::string>;

// The measurement-log rows of the results as CSV text (';', CR LF): the intensity groups, the
// three flux rows, then the X, Z and Y groups. Their fields never need quoting.
std::string dmx_result_csv(const dmx_results& r);

// Rows joined with ';', each ended by CR LF; a field is quoted only when it holds ';', a quote
// or a line break.
std::string encode_csv(const std::vector<csv_row>& rows);

struct dmx_flux_texts {
    std::vector<std::string> log;  // side-log lines
    std::string flux_label, beam_label, field_label;
};
dmx_flux_texts flux_texts(const dmx_results& r);

// Fixed text with one decimal ("12.3"), as the panel and the logs show fluxes.
std::string one_decimal(double v);
// real_text(round_to(v, decimals)), faster.
std::string rounded_text(double v, int decimals);

}  // namespace station::ies
