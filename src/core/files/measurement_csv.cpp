/*
 * Renders a measurement as semicolon-separated text and saves it. measurement_csv builds the whole
 * text in memory, information rows first and samples after them, and write_measurement_csv passes
 * it to write_file_atomic in one piece.
 */
#include "files/measurement_csv.h"

#include "common/file_io.h"
#include "common/number_text.h"

namespace station::files {

namespace {

constexpr const char* line_end = "\r\n";

void append_field(std::string& out, std::string_view field) {
    if (field.find_first_of(";\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    // Inner quotes are doubled, so a";b becomes "a"";b".
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

std::string info_value_text(const info_value& v) {
    // The cases follow the order of the types in info_value. A type added or moved there must be
    // matched here, since the default branch reads whatever is left as a double.
    switch (v.index()) {
        case 0: return std::get<std::string>(v);
        case 1: return std::get<bool>(v) ? "True" : "False";
        case 2: return std::to_string(std::get<std::int64_t>(v));
        default: return literal_real(std::get<double>(v));
    }
}

std::string measurement_csv(const info_list& info, const std::vector<double>& wavelengths,
                            const std::vector<double>& values) {
    std::string out;
    // Stopping at the shorter array keeps the sample loop inside both.
    const std::size_t n = std::min(wavelengths.size(), values.size());
    out.reserve(64 * info.size() + 32 * n + 64);
    for (const auto& row : info) {
        append_field(out, row.label);
        out += ';';
        append_field(out, info_value_text(row.value));
        out += line_end;
    }
    out += ';';
    out += line_end;
    out += "Wavelength[nm];Values [-]";
    out += line_end;
    for (std::size_t i = 0; i < n; ++i) {
        // Only the samples get a decimal comma, 380.0 becoming "380,0"; with ';' as separator it
        // needs no quoting.
        out += with_decimal_comma(literal_real(wavelengths[i]));
        out += ';';
        out += with_decimal_comma(literal_real(values[i]));
        out += line_end;
    }
    return out;
}

status write_measurement_csv(const std::filesystem::path& path, const info_list& info,
                             const std::vector<double>& wavelengths, const std::vector<double>& values) {
    return write_file_atomic(path, measurement_csv(info, wavelengths, values));
}

}  // namespace station::files
