#include "gui/reports/viewer_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <system_error>

#include "colorimetry/colorimetry.h"
#include "colorimetry/functions.h"
#include "colorimetry/tm30.h"
#include "common/file_io.h"
#include "common/number_text.h"
#include "files/container.h"
#include "photometry/distribution_convert.h"

namespace station::gui {

namespace {

std::string text_of(const ies::lamp_info_value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return shortest(std::get<double>(v));
}

std::string lower_name(const std::filesystem::path& p) {
    std::string n = p.filename().string();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return n;
}

double round_to(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

std::string comma(double v) { return with_decimal_comma(shortest(v)); }

result<ies::ies_file> read_viewer_file(const std::filesystem::path& path) {
    if (!is_viewer_file(path)) return error{"not an .ies or .ldt file: " + path.string()};
    if (lower_name(path).ends_with(".ldt")) {
        auto bytes = station::read_file(path, ies::max_file_bytes);
        if (!bytes) return bytes.err();
        return photometry::ies_from_ldt_bytes(*bytes);
    }
    return ies::read_file(path);
}

}  // namespace

std::vector<std::string> lamp_field_values(const ies::lamp_info& info) {
    const auto rows = ies::lamp_info_rows(info);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i < 8 || i >= 11) out.push_back(text_of(rows[i].second));
    if (out.size() != lamp_field_labels.size()) out.clear();
    return out;
}

bool is_viewer_file(const std::filesystem::path& p) {
    const std::string n = lower_name(p);
    return n.ends_with(".ies") || n.ends_with(".ldt");
}

namespace {

result<loaded_lid> derive(loaded_lid out, double max_distance, double max_diameter, const step_fn& step) {
    auto tick = [&](int k) {
        if (step) step(k);
    };
    out.flux = report::flux_of(out.calc.as_read);
    tick(5);
    out.peak = report::peak_of(out.calc.as_read);
    tick(6);
    out.divergence = report::updat_divegence_plot(out.calc.completed, max_distance, max_diameter);
    tick(7);
    return out;
}

}  // namespace

result<loaded_lid> load_lid(const std::filesystem::path& path, double W, double H, double distance,
                            double max_distance, double max_diameter, const step_fn& step) {
    auto tick = [&](int k) {
        if (step) step(k);
    };
    tick(1);
    auto f = read_viewer_file(path);
    if (!f) return f.err();
    tick(2);
    loaded_lid out;
    out.path = path;
    auto src = report::lid_file_of(*f, &out.notes);
    if (!src) return src.err();
    tick(3);
    auto calc = report::load_raport(*f, W, H, distance);
    if (!calc) return calc.err();
    out.source = std::move(*src);
    out.calc = std::move(*calc);
    tick(4);
    return derive(std::move(out), max_distance, max_diameter, step);
}

result<loaded_lid> reload_table(const loaded_lid& base, const report::lid_table& table, double max_distance,
                                double max_diameter) {
    loaded_lid out;
    out.path = base.path;
    out.source = base.source;
    out.source.table = table;
    out.calc.info = base.calc.info;
    out.calc.header_rows = base.calc.header_rows;
    out.calc.typ_wykresu = base.calc.typ_wykresu;
    out.calc.dane_wykresu = base.calc.dane_wykresu;
    out.calc.as_read = table;
    out.calc.completed = report::uzupelnij_polplaszczyzny_C(table);
    auto dense = report::dense_grid_of(out.calc.completed);
    if (!dense) return dense.err();
    out.calc.dense = std::move(*dense);
    out.calc.recalculate(base.calc.plane_W, base.calc.plane_H, base.calc.plane_distance);
    return derive(std::move(out), max_distance, max_diameter, {});
}

result<half_space> load_half_space(const std::filesystem::path& path, bool upper, const step_fn& step) {
    auto tick = [&](int k) {
        if (step) step(k);
    };
    tick(1);
    auto f = read_viewer_file(path);
    if (!f) return f.err();
    tick(2);
    auto src = report::lid_file_of(std::move(*f));
    if (!src) return src.err();
    tick(3);
    half_space h;
    h.path = path;
    h.source = std::move(*src);
    report::lid_table shown = h.source.table;
    if (upper) {
        // The upper file's gamma g stands for 180 - g: reversed so the angles ascend again.
        std::reverse(shown.gamma_angles.begin(), shown.gamma_angles.end());
        for (double& g : shown.gamma_angles) g = 180.0 - g;
        for (auto* rs : {&shown.candela, &shown.x, &shown.y, &shown.z})
            for (auto& r : *rs) std::reverse(r.begin(), r.end());
    }
    tick(4);
    h.preview = report::uzupelnij_polplaszczyzny_C(shown);
    tick(5);
    return h;
}

result<spectrum_colour> colour_of_spectrum(const std::vector<double>& wl, const std::vector<double>& values) {
    if (wl.size() != values.size()) return error{"the spectrum's wavelengths and values differ in length"};
    const auto first = std::find(wl.begin(), wl.end(), 380.0);
    const auto last = std::find(wl.begin(), wl.end(), 780.0);
    if (first == wl.end() || last == wl.end() || last < first || last - first != 400)
        return error{"the spectrum does not hold 380 ... 780 nm at 1 nm"};
    const std::size_t i0 = std::size_t(first - wl.begin());
    spectrum_colour c;
    colorimetry::spectrum spd;
    for (std::size_t k = 0; k <= 400; ++k) {
        if (wl[i0 + k] != 380.0 + double(k)) return error{"the spectrum does not hold 380 ... 780 nm at 1 nm"};
        if (!std::isfinite(values[i0 + k])) return error{"the spectrum holds a value that is not a number"};
        spd.push_back({wl[i0 + k], values[i0 + k]});
        c.wavelengths.push_back(wl[i0 + k]);
        c.values.push_back(values[i0 + k]);
    }
    colorimetry::Colorimetry col;
    if (!col.calculate(spd)) return error{"the spectrum cannot be evaluated: " + col.error_text};
    c.X = col.X;
    c.Y = col.Y;
    c.Z = col.Z;
    c.x = col.x;
    c.y = col.y;
    c.u = col.u;
    c.v = col.v;
    c.CCT = col.CCT;
    c.Duv = col.Duv;
    if (auto cri = colorimetry::SPD_to_CRI(spd, 380, 780, 1)) {
        c.Ra = cri->Ra;
        c.R9 = cri->R[8];
    }
    if (auto tm = colorimetry::calculate_TM(spd, 380, 780, 1)) {
        c.tm30 = true;
        c.Rf = tm->Rf;
        c.Rg = tm->Rg;
        c.Rf_hj = tm->Rf_hj;
        c.Rhs_hj = tm->Rhs_hj;
        c.Rcs_hj = tm->Rcs_hj;
    }
    return c;
}

result<spectrum_colour> read_spectrum(const std::filesystem::path& path, const std::filesystem::path& key_file) {
    if (!path.filename().string().ends_with(files::measurement_extension))
        return error{"not a .sepctr file: " + path.string()};
    auto keys = files::read_file_keys(key_file);
    if (!keys) return keys.err();
    auto m = files::load_file(path, *keys);
    if (!m) return m.err();
    return colour_of_spectrum(m->wavelengths, m->values);
}

void fill_colour(report_values& r, const spectrum_colour& c) {
    r.CCT = c.CCT ? std::round(*c.CCT) : 0;
    r.Duv = c.Duv ? round_to(*c.Duv, 4) : 0;
    r.x = round_to(c.x, 4);
    r.y = round_to(c.y, 4);
    r.u = round_to(c.u, 4);
    r.v = round_to(c.v, 4);
    r.Ra = std::round(c.Ra);
    r.R9 = c.R9 ? std::round(*c.R9) : 0;
    r.Rf = std::round(c.Rf);
    r.Rg = std::round(c.Rg);
}

void clear_colour(report_values& r) {
    r.CCT = r.Duv = r.x = r.y = r.u = r.v = r.Ra = r.R9 = r.Rf = r.Rg = 0;
}

std::vector<std::pair<std::string, std::string>> spectrum_table_rows(const spectrum_colour& c) {
    auto fixed = [](double v, int d) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", d, v);
        return std::string(buf);
    };
    return {{"X: ", fixed(c.X, 2)},
            {"Y: ", fixed(c.Y, 4)},
            {"Z: ", fixed(c.Z, 2)},
            {"x: ", fixed(c.x, 5)},
            {"y: ", fixed(c.y, 5)},
            {"u: ", fixed(c.u, 5)},
            {"v: ", fixed(c.v, 5)},
            {"CCT: ", c.CCT ? fixed(*c.CCT, 1) : "-"},
            {"Duv: ", c.Duv ? fixed(*c.Duv, 5) : "-"}};
}

std::string csv_text(const ies::lamp_info& info, const report_values& r, const report::lid_table& t) {
    std::string out;
    auto record = [&](std::initializer_list<std::string> fields) {
        bool first = true;
        for (const auto& f : fields) {
            if (!first) out += ';';
            out += f;
            first = false;
        }
        out += "\r\n";
    };
    auto value_text = [](const ies::lamp_info_value& v) {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        return comma(std::get<double>(v));
    };
    const auto rows = ies::lamp_info_rows(info);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (i < 8 || i + 4 >= rows.size()) record({rows[i].first, value_text(rows[i].second)});
    record({});
    record({"COLORYMETRY"});
    record({"CCT [K] :", comma(r.CCT)});
    record({"CRI [-] :", comma(r.Ra)});
    record({"TM-30 Rf [-] :", comma(r.Rf)});
    record({"TM-30 Rg [-] :", comma(r.Rg)});
    const bool colour = t.has_colour();
    for (std::size_t ci = 0; ci < t.c_angles.size(); ++ci) {
        record({});
        record({"Płaszczyzna C:", comma(t.c_angles[ci]), "°"});
        if (colour)
            record({"y [°]", "I [cd]", "X [-]", "Y [lx]", "Z [-]"});
        else
            record({"y [°]", "I [cd]"});
        for (std::size_t g = 0; g < t.gamma_angles.size(); ++g) {
            if (colour)
                record({comma(t.gamma_angles[g]), comma(t.candela[ci][g]), comma(t.x[ci][g]), comma(t.y[ci][g]),
                        comma(t.z[ci][g])});
            else
                record({comma(t.gamma_angles[g]), comma(t.candela[ci][g])});
        }
    }
    return out;
}

std::optional<double> parse_entry(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), ',', '.');
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    auto v = parse_real(s);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

bool plane_size_ok(double v) { return v > 0 && v <= 100; }
bool plane_distance_ok(double v) { return v > 0 && v < 1000; }
bool divergence_entry_ok(double v) { return std::isfinite(v) && v > 0; }

std::optional<std::filesystem::path> first_spectrum_in(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (it->is_regular_file(ec) && p.filename().string().ends_with(".sepctr")) found.push_back(p);
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return found.front();
}

}  // namespace station::gui
