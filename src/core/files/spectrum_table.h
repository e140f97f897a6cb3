// Reading a spectrum from text, as station-cli takes it: either the station's own CSV export
// (measurement_csv.h: information rows, an empty ";" record, the header "Wavelength[nm];Values
// [-]", then wavelength;value rows with decimal commas), or a plain two-column table (wavelength
// nm, value) separated by ",", ";" or a tab with an optional header line. With ";" or a tab as the
// separator a decimal comma is read as the decimal point; with "," only a decimal point can be
// meant. A UTF-8 byte-order mark and CR LF, LF or CR line ends are accepted.
//
// Errors carry the line and column and quote at most 60 characters of the field, escaped. Every
// number must be finite. Pure, thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/container.h"

namespace station::files {

inline constexpr std::string_view csv_data_header = "Wavelength[nm];Values [-]";

struct spectrum_table {
    info_list info;                // the export's information rows, values as texts
    std::vector<double> wavelengths;
    std::vector<double> values;
    bool station_export = false;   // read as the station's CSV export
};

result<spectrum_table> parse_spectrum_table(std::string_view text);

}  // namespace station::files
