// Reading a two-column spectrum from text (wavelength nm, value), as station-cli takes it.
// Pure: the caller reads the file. Thread-safe.
#pragma once

#include <string_view>

#include "colorimetry/spectrum.h"
#include "common/result.h"

namespace station::colorimetry {

// One row per line: wavelength and value separated by ",", ";" or a tab (spaces around them are
// allowed); numbers with a decimal point ("1e-3" forms too; a decimal comma is refused, so
// "380;0,5" is an error rather than a misread). An optional header line whose first field is not
// a number comes first; empty lines are skipped; a UTF-8 byte-order mark and CR line ends are
// accepted. Errors carry the line number. The rows are not checked beyond being numbers: the
// engine's validate_spectrum does that.
result<spectrum> parse_two_column_spectrum(std::string_view text);

}  // namespace station::colorimetry
