// Small rules of the measurement modes that need no window: the entries of the N selector and of
// the N_avg box, the text form of the description rows the window keeps, and the integration time
// each view shows.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "files/container.h"

namespace station::gui {

// The N of "Multiple Measure": a whole number of at least 1 ("10", " 25 "); nothing otherwise
// ("--N---", "2.5", "0", "-3", "ten"), and the selector then shows N_multiple again. Zero and
// negative counts are refused: they would time out at once.
std::optional<int> parse_n_multiple(const QString& text);

// The N_avg box: any whole number; the driver turns one below 1 into 1.
std::optional<long> parse_n_live(const QString& text);

// Description rows as the window's `info_to_save` keeps them: label and value as texts
// ("Time [us]:", "40000"; "Delete dark:", "True").
std::vector<std::vector<std::string>> info_rows_text(const files::info_list& info);

// The current spectrum may be saved, loaded or shown: wavelengths and values of the same, non-zero
// length. The reason it is not, otherwise.
std::optional<std::string> spectrum_problem(const std::vector<double>& wavelengths,
                                            const std::vector<double>& values);

// Samples the colour evaluation cannot take: "1 negative sample (at 512 nm)", "2 samples that are
// not numbers (first at 400 nm)", both joined with "; ". Nothing when every sample is a finite
// number of at least 0.
std::optional<std::string> sample_problem(const std::vector<double>& wavelengths,
                                          const std::vector<double>& values);

// What the user is told when a measurement file cannot be read or written, in plain words
// ("Not a measurement file of this station."); the technical reason goes to the log.
std::string plain_file_failure(const std::string& technical);

// The confirmation after Load: the file name and the date, time, channel and integration time of
// its description rows ("Loaded lamp.sepctr: 2026-06-18 9:05, Channel 2, 40.00 ms"); rows the
// file lacks are left out.
QString loaded_file_summary(const std::string& file_name, const files::info_list& info);

// A refused entry value: "Start Wav. takes a whole number from 380 to 779 nm."
QString range_refusal(const QString& field, long lowest, long highest, const QString& unit = {});
QString minimum_refusal(const QString& field, long lowest);

}  // namespace station::gui
