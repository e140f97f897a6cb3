// station-cli colour FILE [--key KEYFILE]: the colour result and the TM-30-18 evaluation of a
// spectrum.
//
// Input: a two-column table "wavelength,value" (separator ",", ";" or a tab; an optional header
// line; with ";" or a tab a decimal comma is taken), the station's own CSV export (its
// information rows, ";" and decimal commas), or with --key a measurement file sealed with that
// key. Whole nanometres ascending, with a value at every nanometre from 380 to 780 (rows outside
// are ignored; values must be finite and not negative). Output: one JSON object; absent
// quantities (CCT, Duv, dominant wavelength, CRI without a CCT, empty TM-30 bins) are null; a
// spectrum without light is darkness, with X = Y = Z = 0 and every colour and TM-30 value null.
// A result that is not a finite number (values so large that the sums overflow) is an error, not a
// null. Rf, Rg, Rcs_hj (percent) and Rhs_hj are printed before the display rounding.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "commands.h"
#include "common/file_io.h"
#include "files/container.h"
#include "files/spectrum_table.h"

namespace station::cli {

namespace {

using json = nlohmann::ordered_json;

json opt(const std::optional<double>& v) {
    return v ? json(*v) : json(nullptr);
}

template <class Array>
json list(const Array& a) {
    json j = json::array();
    for (double v : a) j.push_back(v);  // NaN is written as null
    return j;
}

int fail(const std::string& message) { return fail_line(message); }

int usage() {
    std::fputs("usage: station-cli colour FILE [--key KEYFILE]\n", stderr);
    return 2;
}

colorimetry::spectrum rows_of(const std::vector<double>& wavelengths, const std::vector<double>& values) {
    colorimetry::spectrum spd;
    const std::size_t n = std::min(wavelengths.size(), values.size());
    spd.reserve(n);
    for (std::size_t i = 0; i < n; ++i) spd.push_back({wavelengths[i], values[i]});
    return spd;
}

result<colorimetry::spectrum> read_spectrum(const std::string& path, const std::string& key_file) {
    if (!key_file.empty()) {
        stage = "reading the file key";
        auto key = files::read_file_key(key_file);
        if (!key) return key.err();
        stage = "reading the measurement file";
        auto m = files::load_file(path, *key);
        if (!m) return m.err();
        if (m->wavelengths.size() != m->values.size())
            return error{path + ": " + std::to_string(m->wavelengths.size()) + " wavelengths but " +
                         std::to_string(m->values.size()) + " values"};
        return rows_of(m->wavelengths, m->values);
    }
    stage = "reading the spectrum file";
    auto text = read_file(path, std::size_t(64) << 20);
    if (!text) return text.err();
    auto table = files::parse_spectrum_table(*text);
    if (!table) return error{path + ": " + table.err().what()};
    text->clear();
    text->shrink_to_fit();
    return rows_of(table->wavelengths, table->values);
}

}  // namespace

int cmd_colour(int argc, char** argv) {
    std::string path, key_file;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key") {
            if (i + 1 >= argc) return usage();
            key_file = argv[++i];
        } else if (path.empty()) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();
    auto spd = read_spectrum(path, key_file);
    if (!spd) return fail(spd.err().what());

    stage = "evaluating the colour";
    auto colour = colorimetry::evaluate_colour(*spd);
    if (!colour) return fail(path + ": " + colour.err().what());
    const auto& c = *colour;
    // Sums that overflow leave no colour to report; null would read as "absent".
    for (const double v : {c.X, c.Y, c.Z})
        if (!std::isfinite(v))
            return fail(path + ": the tristimulus values are not finite numbers (the spectral values are too large)");
    // Darkness has no TM-30 result (nothing to normalise) and no colour: those fields are null.
    auto tm = colorimetry::calculate_TM(*spd);
    if (!tm && !c.dark) return fail(path + ": TM-30: " + tm.err().what());
    if (tm && !std::isfinite(tm->LER)) return fail(path + ": TM-30: the luminous efficacy is not a finite number");
    const auto value = [&c](double v) { return c.dark ? json(nullptr) : json(v); };

    json out;
    out["X"] = c.X;
    out["Y"] = c.Y;
    out["Z"] = c.Z;
    out["x"] = value(c.x);
    out["y"] = value(c.y);
    out["u"] = value(c.u);
    out["v"] = value(c.v);
    out["up"] = value(c.up);
    out["vp"] = value(c.vp);
    out["CCT"] = opt(c.CCT);
    out["Duv"] = opt(c.Duv);
    out["L"] = value(c.L);
    out["a"] = value(c.a);
    out["b"] = value(c.b);
    out["peak"] = value(c.peak);
    out["dominant"] = opt(c.dominant);
    out["Ra"] = opt(c.Ra);
    out["R"] = c.R ? list(*c.R) : json(nullptr);
    for (const char* key : {"Rf", "Rg", "Rf_i", "Rf_hj", "Rcs_hj", "Rhs_hj", "LER"}) out[key] = nullptr;
    if (tm) {
        const auto& t = *tm;
        out["Rf"] = t.Rf_exact;
        out["Rg"] = std::isfinite(t.Rg_exact) ? json(t.Rg_exact) : json(nullptr);
        out["Rf_i"] = list(t.Rf_i);
        out["Rf_hj"] = list(t.Rf_hj);
        out["Rcs_hj"] = list(t.Rcs_hj_exact);
        out["Rhs_hj"] = list(t.Rhs_hj_exact);
        out["LER"] = t.LER;
    }
    // nlohmann writes doubles in the shortest form that reads back to the same value.
    std::cout << out.dump() << '\n';
    return std::cout.good() ? 0 : 1;
}

}  // namespace station::cli
