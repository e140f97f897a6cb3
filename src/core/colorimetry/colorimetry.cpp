/*
 * Turns one spectrum into a colour result and into the display texts made from it. The core
 * evaluation selects the window's samples once and derives tristimulus values, chromaticities,
 * CCT, L*a*b*, peak, dominant wavelength and CRI from that one set; the two public evaluations
 * wrap it, and the frame variant hands the same samples on to TM-30 when the grids agree. The
 * table functions work from a finished result and print a dash where a value does not exist. The
 * Colorimetry class holds such a result between its two calls, so calculate has to run before
 * presentation.
 */
#include "colorimetry/colorimetry.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "colorimetry/detail.h"

namespace station::colorimetry {

using namespace detail;

namespace detail {

result<colour_result> evaluate_colour_impl(spectrum_view spd, int lambda1, int lambda2, int step,
                                           bool validate, samples* kept) {
    samples local;
    // Samples go straight into the caller's buffer when there is one, which lets evaluate_frame
    // reuse them for TM-30 without selecting again.
    samples& s = kept ? *kept : local;
    if (auto st = collect(spd, lambda1, lambda2, step, s, validate); !st) return st.err();
    colour_result r;
    const XYZ_values t = xyz_2deg(s);
    r.X = t.X;
    r.Y = t.Y;
    r.Z = t.Z;
    // The chromaticities divide by this sum, so a sum of 0 must leave before them. The negated
    // comparison also sends a NaN sum this way.
    if (!(t.X + t.Y + t.Z > 0)) {
        // Darkness is a measurement too; only its colour does not exist.
        r.dark = true;
        return r;
    }
    const xy_values c = XYZ_to_xy(t.X, t.Y, t.Z);
    r.x = c.x;
    r.y = c.y;
    const uv_values uv = xy_to_uv(c.x, c.y);
    r.u = uv.u;
    r.v = uv.v;
    const upvp_values p = uv_to_upvp(uv.u, uv.v);
    r.up = p.up;
    r.vp = p.vp;
    // CCT and Duv are set together, so either both are present or neither is.
    if (auto cd = uv_to_CCT_Duv(uv.u, uv.v)) {
        r.CCT = cd->CCT;
        r.Duv = cd->Duv;
    }
    const Lab_values lab = XYZ_to_Lab(t.X, t.Y, t.Z);
    r.L = lab.L;
    r.a = lab.a;
    r.b = lab.b;
    std::size_t ip = 0;
    // The strict comparison keeps the first of equal maxima: values 1, 3, 3 give index 1.
    for (std::size_t k = 1; k < static_cast<std::size_t>(s.n); ++k)
        if (s.val[k] > s.val[ip]) ip = k;
    r.peak = s.wl[ip];
    r.dominant = find_dominant_wavelength(c.x, c.y).dominant_wavelength;
    // A failed CRI only leaves Ra and R empty; the rest of the result stays valid.
    if (auto cri = cri_of_samples(s)) {
        r.Ra = cri->Ra;
        r.R = cri->R;
    }
    return r;
}

}  // namespace detail

result<colour_result> evaluate_colour(spectrum_view spd, const parameter_window& window) {
    return evaluate_colour_impl(spd, window.min_mavelenght_c, window.max_mavelenght_c, window.step_wavelenght,
                                true);
}

result<frame_evaluation> evaluate_frame(spectrum_view spd, const parameter_window& window) {
    // The one check of the whole spectrum; both evaluations below are then called with validation
    // off.
    if (auto st = validate_spectrum(spd); !st) return st.err();
    samples s;
    auto colour = evaluate_colour_impl(spd, window.min_mavelenght_c, window.max_mavelenght_c,
                                       window.step_wavelenght, false, &s);
    if (!colour) return colour.err();
    result<frame_evaluation> out{frame_evaluation{}};
    out->colour = *colour;
    // TM-30 writes directly into this object, so it must exist before the call. On failure it is
    // reset, and no partly filled result reaches the caller.
    out->tm30.emplace();
    // The default window selects exactly the TM-30 grid, 380-780 nm at 1 nm.
    const bool same =
        window.min_mavelenght_c == 380 && window.max_mavelenght_c == 780 && window.step_wavelenght == 1;
    // With a 5 nm window, for example, the pointer is null and TM-30 selects its own 1 nm samples
    // from the spectrum.
    if (!calculate_TM_impl(spd, 380, 780, 1, false, *out->tm30, same ? &s : nullptr)) out->tm30.reset();
    return out;
}

result<spectrum> cut_380_780(std::span<const double> wavelengths, std::span<const double> values) {
    if (wavelengths.size() != values.size()) return error{"wavelengths and values differ in length"};
    // The list length stands for "not found"; it also makes the loop keep the first match when a
    // wavelength occurs twice.
    std::size_t i380 = wavelengths.size(), i780 = wavelengths.size();
    for (std::size_t i = 0; i < wavelengths.size(); ++i) {
        if (wavelengths[i] == 380 && i380 == wavelengths.size()) i380 = i;
        if (wavelengths[i] == 780 && i780 == wavelengths.size()) i780 = i;
    }
    if (i380 == wavelengths.size() || i780 == wavelengths.size())
        return error{"the spectrum lacks the wavelength 380 or 780 nm"};
    // 401 rows lie 400 positions apart. The order is tested before the subtraction because the
    // indices are unsigned and would wrap.
    if (i780 < i380 || i780 - i380 != 400) return error{"the spectrum is not at 1 nm from 380 to 780 nm"};
    spectrum out(401);
    for (std::size_t k = 0; k < 401; ++k) out[k] = {380.0 + static_cast<double>(k), values[i380 + k]};
    return out;
}

double calc_CCT_from_xy(double x, double y) {
    // The inverse slope of the line from (0.332, 0.1858) to the point. For x = 0.3127, y = 0.3290,
    // n is about -0.135 and the cubic gives about 6515 K. At y = 0.1858 the division yields no
    // finite number, which the clamped variant turns into 0.
    const double n = (x - 0.332) / (y - 0.1858);
    return -437 * n * n * n + 3601 * n * n - 6861 * n + 5524.31;
}

double calc_CCT_from_xy_clamped(double x, double y) {
    const double t = calc_CCT_from_xy(x, y);
    // NaN compares false with both limits, so it needs the separate finiteness test.
    if (!std::isfinite(t) || t > 15000 || t < 0) return 0;
    return t;
}

rgb_values nm_to_RGB(double w) {
    // Dims both ends of the spectrum: 0.3 at 380 nm, rising to 1 at 420 nm, and falling from 1 at
    // 700 nm to 0.3 at 780 nm.
    double f = 1.0;
    if (w >= 700 && w <= 780)
        f = 0.3 + 0.7 * (780 - w) / 80;
    else if (w >= 420 && w < 700)
        f = 1.0;
    else if (w >= 380 && w < 420)
        f = 0.3 + 0.7 * (w - 380) / 40;
    double R = 0, G = 0, B = 0;
    // Linear ramps that meet at the interval borders; 475 nm gives R = 0, G = 35 / 50 = 0.7, B =
    // 1. Outside 380-780 nm no branch applies and the colour stays black.
    if (w >= 380 && w < 440) {
        R = -(w - 440) / 60;
        B = 1;
    } else if (w >= 440 && w < 490) {
        G = (w - 440) / 50;
        B = 1;
    } else if (w >= 490 && w < 510) {
        G = 1;
        B = -(w - 510) / 20;
    } else if (w >= 510 && w < 580) {
        R = (w - 510) / 70;
        G = 1;
    } else if (w >= 580 && w < 645) {
        R = 1;
        G = -(w - 645) / 65;
    } else if (w >= 645 && w <= 780) {
        R = 1 - (w - 645) / 135;
    }
    auto g = [f](double c) { return c > 0 ? std::pow(c * f, 0.99) : 0.0; };
    return {g(R), g(G), g(B)};
}

// ---- table texts ----

namespace {

std::string fixed(double v, int decimals) {
    char buf[64];
    // Text longer than 63 characters is cut instead of running past the buffer.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string fixed_or_dash(const std::optional<double>& v, int decimals) {
    return v ? fixed(*v, decimals) : "-";
}

// "R1" ... "R14". Formatted rather than concatenated: GCC 12's -Wrestrict misfires on
// const char* + std::string in Release builds.
std::string index_name(std::size_t i, const char* prefix, const char* suffix = "") {
    // The index counts from 0, so i = 8 prints R9.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%sR%zu%s", prefix, i + 1, suffix);
    return buf;
}

// A colour value of the result: "-" for darkness, where it does not exist.
std::string colour_value(const colour_result& r, double v, int decimals) { return r.dark ? "-" : fixed(v, decimals); }

// Entry i is the background of R(i + 1); cri_table_rows indexes this table and the indices with
// the same i, so the order must match.
constexpr const char* cri_colours[14] = {"#F2B99E", "#CEB152", "#80BA4C", "#00A8A6", "#009FDE",
                                         "#0086CD", "#A594C6", "#E99BC1", "#E60036", "#FFFF00",
                                         "#00895E", "#003C95", "#F4E8DB", "#006044"};

}  // namespace

std::vector<table_row> parameter_table_rows(const colour_result& r) {
    // X, Y and Z bypass the darkness check because 0 is a real measurement there. CCT, Duv and
    // dominant carry their own absence.
    const std::pair<const char*, std::string> rows[14] = {
        {"X: ", fixed(r.X, 2)},
        {"Y: ", fixed(r.Y, 2)},
        {"Z: ", fixed(r.Z, 2)},
        {"x: ", colour_value(r, r.x, 4)},
        {"y: ", colour_value(r, r.y, 4)},
        {"u: ", colour_value(r, r.u, 4)},
        {"v: ", colour_value(r, r.v, 4)},
        {"L: ", colour_value(r, r.L, 2)},
        {"a: ", colour_value(r, r.a, 2)},
        {"b: ", colour_value(r, r.b, 2)},
        {"CCT: ", fixed_or_dash(r.CCT, 1)},
        {"Duv: ", fixed_or_dash(r.Duv, 6)},
        {"Peak [nm]: ", colour_value(r, r.peak, 1)},
        {"Dominant: ", fixed_or_dash(r.dominant, 1)},
    };
    std::vector<table_row> out;
    for (int i = 0; i < 14; ++i) {
        char num[16];
        std::snprintf(num, sizeof num, "  %d.", i + 1);
        // Numbers start at 1 but the tags follow the index from 0, so row "1." is an "evenrow".
        out.push_back({num, rows[i].first, rows[i].second, i % 2 == 0 ? "evenrow" : "oddrow", ""});
    }
    return out;
}

std::vector<table_row> cri_table_rows(const colour_result& r) {
    std::vector<table_row> out;
    if (!r.Ra || !r.R) return out;
    out.push_back({"", "  Ra: ", fixed(*r.Ra, 1), "ra", ""});
    for (std::size_t i = 0; i < 14; ++i)
        out.push_back({"", index_name(i, "  ", ": "), fixed((*r.R)[i], 1), "", cri_colours[i]});
    return out;
}

std::vector<std::pair<std::string, std::string>> results_table_entries(const colour_result& r,
                                                                       bool with_cri) {
    // CCT has three outcomes: the rounded value, "-" for darkness, and "0" for light without a
    // CCT. std::round takes halves away from zero, so 6500.5 shows as 6501.
    std::vector<std::pair<std::string, std::string>> e = {
        {"x", colour_value(r, r.x, 4)},
        {"y", colour_value(r, r.y, 4)},
        {"CCT", r.CCT ? fixed(std::round(*r.CCT), 0) : r.dark ? "-" : "0"},
        {"Peak Wav.", colour_value(r, std::round(r.peak), 0)},
        {"Duv", fixed_or_dash(r.Duv, 6)},
        {"X", fixed(r.X, 3)},
        {"Y", fixed(r.Y, 3)},
        {"Z", fixed(r.Z, 3)},
        {"L", colour_value(r, r.L, 3)},
        {"a", colour_value(r, r.a, 3)},
        {"b", colour_value(r, r.b, 3)},
        {"u", colour_value(r, r.u, 4)},
        {"v", colour_value(r, r.v, 4)},
    };
    if (with_cri) {
        // Without a CRI the 15 entries are still added as dashes, so the number of rows depends on
        // with_cri alone.
        const bool cri = r.Ra && r.R;
        e.emplace_back("Ra", cri ? fixed(*r.Ra, 1) : "-");
        for (std::size_t i = 0; i < 14; ++i)
            e.emplace_back(index_name(i, ""), cri ? fixed((*r.R)[i], 1) : "-");
    }
    return e;
}

// ---- Colorimetry ----

bool Colorimetry::calculate(spectrum_view spd_380_780_1nm) {
    *this = Colorimetry{};
    // Uses the default window, so the spectrum must cover 380-780 nm at 1 nm. The reset just
    // before means a failure leaves no values or texts of an earlier spectrum.
    auto r = evaluate_colour(spd_380_780_1nm);
    if (!r) {
        error_text = r.err().what();
        return false;
    }
    result_ = *r;
    valid_ = true;
    X = result_.X;
    Y = result_.Y;
    Z = result_.Z;
    x = result_.x;
    y = result_.y;
    u = result_.u;
    v = result_.v;
    CCT = result_.CCT;
    Duv = result_.Duv;
    // Without a CRI, Ra stays 0 and Rn empty; the empty Rn is what tells this apart from a real Ra
    // of 0.
    if (result_.Ra && result_.R) {
        Ra = *result_.Ra;
        for (double ri : *result_.R) Rn.push_back({ri});
    }
    return true;
}

void Colorimetry::presentation() {
    // Clearing first keeps repeated calls from appending, and leaves no rows when there is no
    // valid result.
    presentation_rows.clear();
    if (!valid_) return;
    for (const table_row& row : parameter_table_rows(result_))
        presentation_rows.push_back({row.label, row.value});
}

}  // namespace station::colorimetry
