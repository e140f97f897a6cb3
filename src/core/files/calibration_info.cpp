#include "files/calibration_info.h"

#include "common/literal.h"
#include "common/number_text.h"

namespace station::files {

namespace fs = std::filesystem;

namespace {

// A description value as text, the way the first stations turned any value into a name.
std::string as_text(const info_value& v) {
    switch (v.index()) {
        case 0: return std::get<std::string>(v);
        case 1: return std::get<bool>(v) ? "True" : "False";
        case 2: return std::to_string(std::get<std::int64_t>(v));
        default: return literal_real(std::get<double>(v));
    }
}

result<double> as_number(const info_row& row) {
    const auto& v = row.value;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (auto d = parse_real(*s)) return *d;
    }
    return error{"'" + row.label + "' is not a number"};
}

}  // namespace

result<calibration_info> read_calibration_info(const fs::path& path, const fernet::key& key) {
    auto m = load_file(path, key);
    if (!m) return m.err();
    const info_list& rows = m->info;
    if (rows.size() < calibration_labels.size())
        return error{path.string() + ": calibration information has " + std::to_string(rows.size()) +
                     " description rows, 8 expected"};
    calibration_info c;
    c.description = rows;
    c.sensor_1 = as_text(rows[2].value);
    c.sensor_2 = as_text(rows[3].value);
    const std::size_t n = rows.size();
    double* darks[] = {&c.dark_a_1, &c.dark_b_1, &c.dark_a_2, &c.dark_b_2};
    for (std::size_t i = 0; i < 4; ++i) {
        auto d = as_number(rows[n - 4 + i]);
        if (!d) return error{path.string() + ": " + d.err().message};
        *darks[i] = *d;
    }
    c.coefficients_1 = std::move(m->wavelengths);
    c.coefficients_2 = std::move(m->values);
    return c;
}

result<calibration_info> load_calibration_info(const fs::path& calibration_dir, const fernet::key& key) {
    auto custom = read_calibration_info(calibration_dir / std::string(calibration_custom_name), key);
    if (custom) return custom;
    auto fallback = read_calibration_info(calibration_dir / std::string(calibration_default_name), key);
    if (fallback) return fallback;
    return error{"no readable calibration information: " + custom.err().message + "; " + fallback.err().message};
}

info_list calibration_description(const calibration_info& info, std::chrono::system_clock::time_point when) {
    return {
        {std::string(calibration_labels[0]), info_date_text(when)},
        {std::string(calibration_labels[1]), info_time_text(when)},
        {std::string(calibration_labels[2]), info.sensor_1},
        {std::string(calibration_labels[3]), info.sensor_2},
        {std::string(calibration_labels[4]), info.dark_a_1},
        {std::string(calibration_labels[5]), info.dark_b_1},
        {std::string(calibration_labels[6]), info.dark_a_2},
        {std::string(calibration_labels[7]), info.dark_b_2},
    };
}

status write_calibration_info(const fs::path& path, const fernet::key& key, const calibration_info& info,
                              std::chrono::system_clock::time_point when) {
    return seve_file(path, key, calibration_description(info, when), info.coefficients_1, info.coefficients_2);
}

}  // namespace station::files
