#include "spectrometer/calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/file_io.h"
#include "spectrometer/processing.h"

namespace station::spectrometer {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The whole field as a number; the value field may carry a decimal comma.
bool parse_number(std::string_view s, bool comma_allowed, double& out) {
    s = trim(s);
    if (s.empty()) return false;
    std::string t(s);
    if (comma_allowed) std::replace(t.begin(), t.end(), ',', '.');
    const char* first = t.data();
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), out);
    return ec == std::errc{} && end == t.data() + t.size();
}

// Two fields separated by a tab (or, for exports that pad with blanks, by spaces).
bool split_fields(std::string_view line, std::string_view& a, std::string_view& b) {
    line = trim(line);
    auto cut = line.find('\t');
    if (cut == std::string_view::npos) cut = line.find(' ');
    if (cut == std::string_view::npos) return false;
    a = line.substr(0, cut);
    b = trim(line.substr(cut + 1));
    return !b.empty() && b.find('\t') == std::string_view::npos && b.find(' ') == std::string_view::npos;
}

}  // namespace

result<reference_spectrum> parse_reference_spectrum(std::string_view text) {
    reference_spectrum r;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    bool data_started = false;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (line_no > reference_max_lines)
            return error{"reference file has more than " + std::to_string(reference_max_lines) + " lines",
                         line_no};
        if (trim(line).empty()) continue;
        std::string_view fa, fb;
        double wl = 0, v = 0;
        const bool numbers =
            split_fields(line, fa, fb) && parse_number(fa, false, wl) && parse_number(fb, true, v);
        if (!numbers) {
            if (!data_started) {
                r.skipped_lines.push_back(line_no);
                continue;
            }
            return error{"not two numbers", line_no};
        }
        if (!std::isfinite(wl) || !std::isfinite(v)) return error{"value is not finite", line_no};
        if (v < 0) return error{"negative value", line_no};
        if (!r.wavelengths.empty() && wl <= r.wavelengths.back())
            return error{"wavelengths not ascending", line_no};
        data_started = true;
        r.wavelengths.push_back(wl);
        r.values.push_back(v);
    }
    if (r.wavelengths.size() < 2) return error{"reference file holds fewer than two rows"};
    return r;
}

result<reference_spectrum> read_reference_spectrum(const std::filesystem::path& path) {
    auto text = read_file(path, std::size_t(64) << 20);
    if (!text) return text.err();
    auto r = parse_reference_spectrum(*text);
    if (!r) {
        error e = r.err();
        e.message = path.filename().string() + ": " + e.message;
        return e;
    }
    return r;
}

std::vector<double> resample_holding_ends(std::span<const double> x, std::span<const double> y) {
    const std::vector<double> grid = wavelength_grid();
    std::vector<double> out(grid.size(), 0.0);
    if (x.empty() || x.size() != y.size()) return out;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double g = grid[i];
        if (g <= x.front()) {
            out[i] = y.front();
        } else if (g >= x.back()) {
            out[i] = y.back();
        } else {
            const auto it = std::upper_bound(x.begin(), x.end(), g);
            const std::size_t k = static_cast<std::size_t>(it - x.begin());
            const double x0 = x[k - 1], x1 = x[k];
            const double w = x1 > x0 ? (g - x0) / (x1 - x0) : 0.0;
            out[i] = y[k - 1] + w * (y[k] - y[k - 1]);
        }
    }
    return out;
}

result<calibration_result> calibration_factors(const reference_spectrum& reference,
                                               std::span<const double> counts,
                                               std::span<const double> pixel_wavelengths, double a, double b,
                                               double t_cal, int channel) {
    if (channel != 1 && channel != 2) return error{"channel must be 1 or 2"};
    if (reference.wavelengths.size() < 2 || reference.wavelengths.size() != reference.values.size())
        return error{"no reference spectrum"};
    if (counts.empty() || counts.size() != pixel_wavelengths.size())
        return error{"counts and pixel wavelengths differ in length"};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!std::isfinite(counts[i]) || !std::isfinite(pixel_wavelengths[i]))
            return error{"counts are not finite"};
        if (i > 0 && pixel_wavelengths[i] <= pixel_wavelengths[i - 1])
            return error{"pixel wavelengths not ascending"};
    }
    if (!(t_cal > 0) || !std::isfinite(t_cal)) return error{"calibration time must be positive"};
    if (!std::isfinite(a) || !std::isfinite(b)) return error{"dark factors are not finite"};

    const std::vector<double> ref =
        denoise_tv_chambolle(resample_holding_ends(reference.wavelengths, reference.values));
    std::vector<double> c = denoise_tv_chambolle(resample_holding_ends(pixel_wavelengths, counts));

    const std::vector<double> grid = wavelength_grid();
    calibration_result out;
    const double dark = (a * t_cal + b) * dark_level_factor;
    for (std::size_t i = 0; i < c.size(); ++i) {
        c[i] -= dark;
        if (c[i] <= 0) {
            c[i] = channel == 1 ? 0.0 : 1.0;
            out.below_dark.push_back(grid[i]);
        }
    }
    c = remove_isolated_pixels(c);
    out.factors.resize(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
        const double f = c[i] == 0 ? 0.0 : ref[i] / c[i];
        out.factors[i] = f < 0 || !std::isfinite(f) ? 0.0 : f;
    }
    return out;
}

}  // namespace station::spectrometer
