#include "spectrometer/calibration_data.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "common/file_io.h"
#include "files/container.h"

namespace station::spectrometer {

namespace {

namespace fs = std::filesystem;

// Calibration CSV files are a few kilobytes; anything near this is not one of them.
constexpr std::size_t max_csv_bytes = std::size_t(4) << 20;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Lines without their "\n" / "\r\n"; a final line end gives no extra empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const auto semi = line.find(';');
        out.push_back(trim(line.substr(0, semi)));
        if (semi == std::string_view::npos) break;
        line.remove_prefix(semi + 1);
    }
    return out;
}

bool blank_row(std::string_view line) {
    for (auto f : split_fields(line))
        if (!f.empty()) return false;
    return true;
}

// A finite number with a decimal point or a decimal comma.
std::optional<double> parse_number(std::string_view field) {
    field = trim(field);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.size() > 64) return std::nullopt;
    std::string s(field);
    for (char& c : s)
        if (c == ',') c = '.';
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string shortest_text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string quoted(std::string_view field) {
    std::string s(field.substr(0, 40));
    if (field.size() > 40) s += "...";
    return "\"" + s + "\"";
}

error in_file(const fs::path& path, error e) {
    e.message = path.filename().string() + ": " + e.message;
    return e;
}

}  // namespace

const std::vector<double>* sensor_table::find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size() && i < coefficients.size(); ++i)
        if (names[i] == name) return &coefficients[i];
    return nullptr;
}

result<sensor_table> parse_sensor_table(std::string_view text) {
    sensor_table t;
    const auto lines = split_lines(text);
    for (std::size_t li = 2; li < lines.size(); ++li) {
        const std::size_t line_no = li + 1;
        if (blank_row(lines[li])) continue;
        auto fields = split_fields(lines[li]);
        // Spreadsheets often end rows with empty fields.
        while (fields.size() > 1 && fields.back().empty()) fields.pop_back();
        if (fields[0].empty()) return error{"sensor row without a name", line_no, 1};
        if (fields.size() < 2) return error{"sensor " + quoted(fields[0]) + " has no coefficients", line_no};
        std::vector<double> c;
        for (std::size_t fi = 1; fi < fields.size(); ++fi) {
            const auto v = parse_number(fields[fi]);
            if (!v) return error{"coefficient " + quoted(fields[fi]) + " is not a number", line_no, fi + 1};
            c.push_back(*v);
        }
        t.names.emplace_back(fields[0]);
        t.coefficients.push_back(std::move(c));
    }
    return t;
}

result<sensor_table> read_sensor_table(const fs::path& path) {
    auto text = read_file(path, max_csv_bytes);
    if (!text) return in_file(path, text.err());
    auto t = parse_sensor_table(*text);
    if (!t) return in_file(path, t.err());
    return t;
}

result<calibration_table> parse_calibration_table(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.empty()) return error{"empty calibration table"};
    calibration_table t;
    const auto head = split_fields(lines[0]);
    const auto t_cal = parse_number(head[0]);
    if (!t_cal) return error{"calibration time " + quoted(head[0]) + " is not a number", 1, 1};
    if (!(*t_cal > 0)) return error{"calibration time " + quoted(head[0]) + " is not positive", 1, 1};
    t.t_cal = *t_cal;

    std::size_t end = lines.size();
    while (end > 2 && blank_row(lines[end - 1])) --end;
    for (std::size_t li = 2; li < end && t.factors.size() < calibration_table_factors; ++li) {
        const auto fields = split_fields(lines[li]);
        if (fields[0].empty()) return error{"factor missing", li + 1, 1};
        const auto v = parse_number(fields[0]);
        if (!v) return error{"factor " + quoted(fields[0]) + " is not a number", li + 1, 1};
        t.factors.push_back(*v);
    }
    if (t.factors.size() < calibration_table_factors)
        return error{"calibration table has " + std::to_string(t.factors.size()) + " factors, 500 needed"};
    return t;
}

result<calibration_table> read_calibration_table(const fs::path& path) {
    auto text = read_file(path, max_csv_bytes);
    if (!text) return in_file(path, text.err());
    auto t = parse_calibration_table(*text);
    if (!t) return in_file(path, t.err());
    return t;
}

std::string calibration_table_text(double t_cal, std::span<const double> factors) {
    std::string s = shortest_text(t_cal) + "\n\n";
    for (double f : factors) s += shortest_text(f) + "\n";
    return s;
}

status write_calibration_table(const fs::path& path, double t_cal, std::span<const double> factors) {
    if (!std::isfinite(t_cal) || !(t_cal > 0)) return error{"calibration time is not a positive number"};
    if (factors.size() != calibration_table_factors)
        return error{"calibration table has " + std::to_string(factors.size()) + " factors, 500 needed"};
    for (double f : factors)
        if (!std::isfinite(f)) return error{"calibration factor is not a finite number"};
    return write_file_atomic(path, calibration_table_text(t_cal, factors));
}

result<fernet::key> read_files_key(const fs::path& files_folder) {
    return files::read_file_key(files_folder / files::file_key_relative_path);
}

calibration_files load_calibration_files(const fs::path& dir, const fernet::key* key) {
    calibration_files out;
    if (auto s = read_sensor_table(dir / sensor_table_name)) {
        out.sensors = std::move(s).value();
    } else {
        out.problems.push_back(s.err().what());
    }
    if (key == nullptr) {
        out.problems.push_back("calibration information not read: no file key");
    } else if (auto info = files::load_calibration_info(dir, *key)) {
        out.info = std::move(info).value();
        out.info_read = true;
    } else {
        out.problems.push_back(info.err().what());
    }
    if (auto t = read_calibration_table(dir / calibration_table_1_name)) {
        out.table_1 = std::move(t).value();
    } else {
        out.problems.push_back(t.err().what());
    }
    if (auto t = read_calibration_table(dir / calibration_table_2_name)) {
        out.table_2 = std::move(t).value();
    } else {
        out.problems.push_back(t.err().what());
    }
    return out;
}

files::calibration_info initial_file_info(const std::string& sensor_1, const std::string& sensor_2,
                                          double a_1, double b_1, double a_2, double b_2,
                                          const sensor_table& sensors, const std::vector<double>& current_1,
                                          const std::vector<double>& current_2) {
    files::calibration_info info;
    info.sensor_1 = sensor_1;
    info.sensor_2 = sensor_2;
    info.dark_a_1 = a_1;
    info.dark_b_1 = b_1;
    info.dark_a_2 = a_2;
    info.dark_b_2 = b_2;
    const auto* c1 = sensors.find(sensor_1);
    const auto* c2 = sensors.find(sensor_2);
    info.coefficients_1 = c1 ? *c1 : current_1;
    info.coefficients_2 = c2 ? *c2 : current_2;
    return info;
}

status update_initial_file(const fs::path& dir, const fernet::key& key, const files::calibration_info& info,
                           std::chrono::system_clock::time_point when) {
    return files::write_calibration_info(dir / files::calibration_custom_name, key, info, when);
}

}  // namespace station::spectrometer
