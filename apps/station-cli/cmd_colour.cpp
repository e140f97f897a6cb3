// station-cli colour FILE: the colour result and the TM-30-18 evaluation of a two-column spectrum.
//
// Input: text rows "wavelength,value" (separator ",", ";" or a tab; decimal points; an optional
// header line), whole nanometres ascending, with a value at every nanometre from 380 to 780
// (rows outside are ignored; values must be finite and not negative). Output: one JSON object;
// absent quantities (CCT, Duv, dominant wavelength, CRI without a CCT, empty TM-30 bins) are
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
    auto tm = colorimetry::calculate_TM(*spd);
    if (!tm) return fail(path + ": TM-30: " + tm.err().what());
    const auto& c = *colour;
    const auto& t = *tm;

    json out;
    out["X"] = c.X;
    out["Y"] = c.Y;
    out["Z"] = c.Z;
    out["x"] = c.x;
    out["y"] = c.y;
    out["u"] = c.u;
    out["v"] = c.v;
    out["up"] = c.up;
    out["vp"] = c.vp;
    out["CCT"] = opt(c.CCT);
    out["Duv"] = opt(c.Duv);
    out["L"] = c.L;
    out["a"] = c.a;
    out["b"] = c.b;
    out["peak"] = c.peak;
    out["dominant"] = opt(c.dominant);
    out["Ra"] = opt(c.Ra);
    out["R"] = c.R ? list(*c.R) : json(nullptr);
    out["Rf"] = t.Rf_exact;
    out["Rg"] = std::isfinite(t.Rg_exact) ? json(t.Rg_exact) : json(nullptr);
    out["Rf_i"] = list(t.Rf_i);
    out["Rf_hj"] = list(t.Rf_hj);
    out["Rcs_hj"] = list(t.Rcs_hj_exact);
    out["Rhs_hj"] = list(t.Rhs_hj_exact);
    out["LER"] = t.LER;
    // nlohmann writes doubles in the shortest form that reads back to the same value.
    std::cout << out.dump() << '\n';
    return std::cout.good() ? 0 : 1;
}

}  // namespace station::cli
