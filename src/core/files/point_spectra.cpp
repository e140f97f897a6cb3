/*
 * Names and saves the spectra of single measuring points. save_point_spectrum asks
 * point_spectrum_path for the target, which creates the folder and appends the name built by
 * point_spectrum_name, and then lets seve_file write the container.
 */
#include "files/point_spectra.h"

#include <cmath>

#include "common/number_text.h"

namespace station::files {

namespace fs = std::filesystem;

namespace {

stored_number magnitude(const stored_number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n.value)) {
        // The most negative value has no positive counterpart; it is no angle anyway.
        if (*i == INT64_MIN) return static_cast<double>(*i) * -1.0;
        // The result stays a whole number, so -30 is written as "30" and not as "30.0".
        return static_cast<long long>(*i < 0 ? -*i : *i);
    }
    // fabs also clears the sign of -0.0.
    return std::fabs(std::get<double>(n.value));
}

}  // namespace

std::string stored_number_text(const stored_number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n.value)) return std::to_string(*i);
    return literal_real(std::get<double>(n.value));
}

std::string point_spectrum_name(const stored_number& c, const stored_number& gamma) {
    // Only gamma loses its sign. Gamma -30 and 30 therefore share one name, while 30 and 30.0 give
    // two different ones.
    return "C" + stored_number_text(c) + "_y_" + stored_number_text(magnitude(gamma)) +
           std::string(measurement_extension);
}

result<fs::path> point_spectrum_path(const fs::path& measurement_folder, const stored_number& c,
                                     const stored_number& gamma) {
    const fs::path folder = measurement_folder / std::string(point_spectra_folder_name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists sets no error; a real failure ends the save before seve_file is
    // called.
    if (ec) return error{"cannot create " + folder.string() + ": " + ec.message()};
    return folder / point_spectrum_name(c, gamma);
}

status save_point_spectrum(const fs::path& measurement_folder, const fernet::key& key, const stored_number& c,
                           const stored_number& gamma, const info_list& info, const std::vector<double>& wavelengths,
                           const std::vector<double>& values) {
    auto path = point_spectrum_path(measurement_folder, c, gamma);
    if (!path) return path.err();
    return seve_file(*path, key, info, wavelengths, values);
}

}  // namespace station::files
