// station-cli colour FILE: the colour result and the TM-30-18 evaluation of a two-column spectrum.
//
// Input: text rows "wavelength,value" (separator ",", ";" or a tab; decimal points; an optional
// header line), whole nanometres ascending, with a value at every nanometre from 380 to 780
// (rows outside are ignored; values must be finite and not negative). Output: one JSON object;
// absent quantities (CCT, Duv, dominant wavelength, CRI without a CCT, empty TM-30 bins) are
// null; a spectrum without light is darkness, with X = Y = Z = 0 and every colour and TM-30 value
// null. Rf, Rg, Rcs_hj (percent) and Rhs_hj are printed before the display rounding.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "colorimetry/colorimetry.h"
#include "colorimetry/spectrum_text.h"
#include "colorimetry/tm30.h"
#include "commands.h"
#include "common/file_io.h"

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

int fail(const std::string& message) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int cmd_colour(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: station-cli colour FILE\n", stderr);
        return 2;
    }
    const std::string path = argv[0];
    auto text = read_file(path, std::size_t(64) << 20);
    if (!text) return fail(path + ": " + text.err().what());
    auto spd = colorimetry::parse_two_column_spectrum(*text);
    if (!spd) return fail(path + ": " + spd.err().what());

    auto colour = colorimetry::evaluate_colour(*spd);
    if (!colour) return fail(path + ": " + colour.err().what());
    // Darkness has no TM-30 result (nothing to normalise) and no colour: those fields are null.
    auto tm = colorimetry::calculate_TM(*spd);
    if (!tm && !colour->dark) return fail(path + ": TM-30: " + tm.err().what());
    const auto& c = *colour;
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
