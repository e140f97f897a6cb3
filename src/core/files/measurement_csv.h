// The CSV export of a measurement ("Export CSV"): fields separated by ";", one record per line:
// the information rows (label;value, values as plain text with decimal points: 40000, True,
// 0.5), an empty record ";", the header "Wavelength[nm];Values [-]", then one record per sample of
// the whole stored spectrum with decimal commas ("380,0;0,0123").
//
// Encoding and line ends: UTF-8 without a byte-order mark and CRLF line ends, as the CSV writer of
// the first stations produced them; labels and values are ASCII in practice, so the file reads
// the same in any Windows code page. A field holding ";", '"' or a line end is quoted with '"'
// (quotes doubled). When the two arrays differ in length the records stop at the shorter one.
// Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"
#include "files/container.h"

namespace station::files {

inline constexpr std::string_view csv_extension = ".csv";

// The value of an information row as plain text ("Channel 2", "True", "40000", "0.5").
std::string info_value_text(const info_value& v);

std::string measurement_csv(const info_list& info, const std::vector<double>& wavelengths,
                            const std::vector<double>& values);

// Writes the export to `path` (temporary file renamed over the target).
status write_measurement_csv(const std::filesystem::path& path, const info_list& info,
                             const std::vector<double>& wavelengths, const std::vector<double>& values);

}  // namespace station::files
