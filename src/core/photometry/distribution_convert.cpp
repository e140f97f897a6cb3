/*
 * Converts luminaire intensity tables between EULUMDAT and IES text through one shared form, a
 * distribution holding the planes of the whole circle in candela. from_ldt and from_ies fill that
 * form, while to_ldt and to_ies_text write it out, rescaling by the lamp flux and keeping only the
 * planes the symmetry needs in IES text. Fields that IES lacks travel as keywords beginning with
 * an underscore, so what to_ies_text writes must match what from_ies reads. convert_bytes runs the
 * whole chain and parses its own output again, and convert_file adds the reading and the final
 * write.
 */
#include "photometry/distribution_convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/file_io.h"
#include "photometry/ies_text.h"
#include "photometry/ldt_text.h"
#include "photometry/photometric_flux.h"

namespace station::photometry {

namespace {

using ldt::symmetry;

// In degrees. The comparison is strict, so planes a full 0.001 apart remain two planes.
constexpr double angle_tolerance = 1e-3;

bool near(double a, double b) { return std::abs(a - b) < angle_tolerance; }

// Brings an angle into 0 to just below 360: -90 becomes 270. Values within the tolerance of 360
// fall to 0, otherwise a mirrored 359.9995 would sort to the end of the list and miss plane 0.
double wrap360(double c) {
    double r = std::fmod(c, 360.0);
    if (r < 0) r += 360.0;
    if (r > 360.0 - angle_tolerance) r = 0;
    return r;
}

// The directions a plane of the symmetry stands for (itself first).
std::vector<double> images(symmetry s, double c) {
    // Mirrored angles are wrapped, so a plane on a mirror axis yields itself twice and expand has
    // to drop repeats. With quadrant symmetry 30 gives 30, 150, 210 and 330; with c90_c270 the
    // plane 200 gives 200 and 340, from 180 - 200 = -20.
    switch (s) {
        case symmetry::none:
        case symmetry::rotational: return {wrap360(c)};
        case symmetry::c0_c180: return {wrap360(c), wrap360(360 - c)};
        case symmetry::c90_c270: return {wrap360(c), wrap360(180 - c)};
        case symmetry::quadrant: return {wrap360(c), wrap360(180 - c), wrap360(180 + c), wrap360(360 - c)};
    }
    return {wrap360(c)};
}

// Index of `c` in an ascending list, or npos.
std::size_t find_angle(const std::vector<double>& list, double c) {
    // The search starts one tolerance below c, so that a listed 89.9995 is still found when 90 is
    // asked for; near then rejects a neighbour that is merely the next larger angle.
    const auto it = std::lower_bound(list.begin(), list.end(), c - angle_tolerance);
    if (it != list.end() && near(*it, c)) return static_cast<std::size_t>(it - list.begin());
    return std::string::npos;
}

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// bytes above 127 can be.
std::string upper(std::string_view t) {
    std::string s(t);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Numbers of a user keyword value, separated by blanks.
std::vector<double> numbers_of(std::string_view v) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < v.size() && v[i] != ' ' && v[i] != '\t') ++i;
        if (start == i) break;
        // One unreadable word voids the whole list. The callers test for an exact count, so a
        // damaged value is ignored as a whole instead of shifting the numbers after it.
        if (auto x = ldt::parse_ldt_number(v.substr(start, i - start))) out.push_back(*x);
        else return {};
    }
    return out;
}

// Empty fields are kept: "a;;b" gives three parts and an empty text gives one. The six-field test
// on [_LAMPSET] rows depends on this, as lamp texts may be empty.
std::vector<std::string> split(std::string_view v, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = v.find(sep, start);
        out.emplace_back(v.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// A semicolon inside a lamp text would add a field to the [_LAMPSET] row and from_ies would reject
// it. The replacement is not undone on reading.
std::string no_separator(std::string s) {
    for (char& c : s)
        if (c == ';') c = ',';
    return s;
}

// The table rows of the whole circle from the planes a file holds.
result<std::vector<std::vector<double>>> expand(symmetry s, const std::vector<double>& held_c,
                                                const std::vector<std::vector<double>>& held_rows,
                                                std::vector<double>& full_c) {
    // One plane describes the whole solid, so its row is stored at C 0 whatever angle the file
    // gave it. held_rows must not be empty.
    if (s == symmetry::rotational) {
        full_c = {0.0};
        return std::vector<std::vector<double>>{held_rows.front()};
    }
    full_c.clear();
    // Quadrant planes 0, 45 and 90 grow to 0, 45, ... 315, eight in all. Sorting has to come
    // before unique, which compares neighbours only.
    for (double c : held_c)
        for (double m : images(s, c)) full_c.push_back(m);
    std::sort(full_c.begin(), full_c.end());
    full_c.erase(std::unique(full_c.begin(), full_c.end(), near), full_c.end());
    std::vector<std::vector<double>> rows;
    rows.reserve(full_c.size());
    for (double c : full_c) {
        // The first image found among the held planes supplies the row, and the plane itself is
        // tried first, so measured data win over mirrored data. For quadrant symmetry and C 225
        // the images are 225, 315, 45 and 135, and a file holding 0 to 90 answers with 45.
        std::size_t src = std::string::npos;
        for (double m : images(s, c))
            if (src == std::string::npos) src = find_angle(held_c, m);
        if (src == std::string::npos) return error{"no plane of the file stands for C " + ldt::number_text(c)};
        rows.push_back(held_rows[src]);
    }
    return rows;
}

// The planes of the whole circle a file of the symmetry holds.
std::vector<std::size_t> held_planes(symmetry s, const std::vector<double>& c) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const double a = c[i];
        bool in = true;
        // The limits include the planes on the mirror axes, widened by the tolerance, because
        // from_ies recognises the symmetry by those first and last angles. The rotational case
        // goes by index, not by angle.
        switch (s) {
            case symmetry::none: break;
            case symmetry::rotational: in = i == 0; break;
            case symmetry::c0_c180: in = a <= 180 + angle_tolerance; break;
            case symmetry::c90_c270: in = a >= 90 - angle_tolerance && a <= 270 + angle_tolerance; break;
            case symmetry::quadrant: in = a <= 90 + angle_tolerance; break;
        }
        if (in) out.push_back(i);
    }
    return out;
}

double ies_flux_of(const std::vector<double>& c, const std::vector<double>& g, const std::vector<std::vector<double>>& t) {
    return ies::sphere_flux(ies::photometric_type::c, c, g, t);
}

// Counts are added without their sign, since a negative count only marks absolute photometry: -2
// and 3 give 5. The sum is wider than int and is then held within 1 to 1000000, so to_ies_text can
// divide by the result.
int total_lamps(const distribution& d) {
    if (d.lamps.empty()) return std::max(1, std::abs(d.number_of_lamps));
    long long n = 0;
    for (const auto& l : d.lamps) n += std::abs(l.count);
    return static_cast<int>(std::clamp<long long>(n, 1, 1000000));
}

}  // namespace

double flux(const distribution& d) { return ies_flux_of(d.c_angles, d.gamma_angles, d.candela); }

// The table is in candela per 1000 lamp lumens, so its flux is scaled afterwards: 800 from the
// table, factor 1 and 2000 lamp lumens give 1600 lm.
double flux(const ldt::ldt_file& f) {
    return ies_flux_of(f.c_angles, f.gamma_angles, f.intensity) * f.conversion_factor * ldt::lamp_flux(f) / 1000;
}

// Percentage of the flux at gamma up to 90. The angles must ascend, because the values kept are
// simply the first g.size() of each row.
double downward_fraction(const distribution& d) {
    const double total = flux(d);
    // Written as a negation so that NaN also ends here, as does a dark luminaire, instead of
    // reaching the division.
    if (!(total > 0)) return 0;
    std::vector<double> g;
    for (double a : d.gamma_angles)
        if (a <= 90 + angle_tolerance) g.push_back(a);
    if (g.size() < 2) return 0;
    std::vector<std::vector<double>> rows;
    rows.reserve(d.candela.size());
    for (const auto& r : d.candela) {
        if (r.size() < g.size()) return 0;
        rows.emplace_back(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(g.size()));
    }
    return 100 * ies_flux_of(d.c_angles, g, rows) / total;
}

namespace {

// A table whose rows match its lists: what every step below relies on.
bool table_fits(const std::vector<double>& c, const std::vector<double>& g, const std::vector<std::vector<double>>& t) {
    // Checks the shape only, not the order of the angles or the values. Once it passes, front()
    // and indexing rows by plane are valid.
    if (c.empty() || g.empty() || t.size() != c.size()) return false;
    return std::all_of(t.begin(), t.end(), [&](const std::vector<double>& row) { return row.size() == g.size(); });
}

}  // namespace

result<distribution> from_ldt(const ldt::ldt_file& f) {
    // The lamp list is tested here too, because lamps.front() is read further down.
    if (!table_fits(f.c_angles, f.gamma_angles, f.intensity) || f.lamps.empty())
        return error{"the EULUMDAT table does not match its angle lists"};
    distribution d;
    d.lamp_flux = ldt::lamp_flux(f);
    if (!(d.lamp_flux > 0) || !std::isfinite(d.lamp_flux))
        return error{"the lamp sets have no luminous flux: the cd/klm values cannot be scaled"};
    // A single lamp set with a negative count makes the whole distribution absolute.
    d.absolute = std::any_of(f.lamps.begin(), f.lamps.end(), [](const ldt::lamp_set& l) { return l.count < 0; });
    d.sym = f.isym;
    d.gamma_angles = f.gamma_angles;
    // From cd/klm to candela: 150 with factor 1 and 2000 lm becomes 300. The file's conversion
    // factor is absorbed here, which is why to_ldt writes 1.
    const double scale = f.conversion_factor * d.lamp_flux / 1000;
    if (f.isym == symmetry::rotational) {
        d.c_angles = {0.0};
        d.candela = {f.intensity.front()};
    } else {
        d.c_angles = f.c_angles;
        d.candela = f.intensity;
    }
    for (auto& row : d.candela)
        for (double& v : row) {
            // Finite inputs can still overflow in this product, so the check comes after the
            // multiplication.
            v *= scale;
            if (!std::isfinite(v)) return error{"the intensities times the lamp flux are not finite numbers"};
        }
    d.company = f.company;
    d.report_number = f.report_number;
    d.luminaire_name = f.luminaire_name;
    d.luminaire_number = f.luminaire_number;
    d.file_name = f.file_name;
    d.date_user = f.date_user;
    d.lamps = f.lamps;
    // Must follow the copy of the lamp sets, since total_lamps reads d.lamps first and falls back
    // to number_of_lamps only when they are empty.
    d.number_of_lamps = total_lamps(d);
    d.lamp_type = f.lamps.front().type;
    d.input_watts = 0;
    // Watts are added once per set, not multiplied by the lamp count.
    for (const auto& l : f.lamps) d.input_watts += l.watts;
    d.ityp = f.ityp;
    d.luminaire_size = std::array<double, 3>{f.luminaire_length, f.luminaire_width, f.luminaire_height};
    d.area_length = f.area_length;
    d.area_width = f.area_width;
    d.area_height = f.area_height;
    d.dff = f.dff;
    d.lorl = f.lorl;
    d.tilt = f.tilt;
    d.direct_ratios = f.direct_ratios;
    return d;
}

result<distribution> from_ies(const ies::ies_file& f) {
    if (f.type != ies::photometric_type::c)
        return error{"photometric type " + std::string(ies::type_name(f.type)) +
                     " cannot be written as EULUMDAT (type C only)"};
    if (f.c_angles.empty() || f.gamma_angles.empty()) return error{"the file has no intensity table"};
    distribution d;
    d.gamma_angles = f.gamma_angles;
    const auto& c = f.c_angles;
    const double lo = c.front(), hi = c.back();
    // Far stricter than near: the range has to end on the symmetry plane itself. A list from 0 to
    // 89.9995 is therefore taken as having no symmetry.
    const auto eq = [](double a, double b) { return std::abs(a - b) < 1e-9; };
    // Working copies, as the closing plane may be removed below. Each C angle must have its
    // candela row at the same index, because expand picks rows by the index of the angle.
    std::vector<double> held_c = c;
    std::vector<std::vector<double>> held = f.candela;
    // The plane count is tested before the range. Otherwise the first and last angle decide: 0 to
    // 90 is a quadrant, 0 to 180 and 90 to 270 are halves, and anything else, including 0 to 360,
    // is kept plane by plane.
    if (c.size() == 1) d.sym = symmetry::rotational;
    else if (eq(lo, 0) && eq(hi, 90)) d.sym = symmetry::quadrant;
    else if (eq(lo, 0) && eq(hi, 180)) d.sym = symmetry::c0_c180;
    else if (eq(lo, 90) && eq(hi, 270)) d.sym = symmetry::c90_c270;
    else d.sym = symmetry::none;
    if (d.sym == symmetry::none) {
        // The 360 plane repeats 0 in a full IES table; EULUMDAT lists 0 to below 360.
        for (std::size_t i = 0; i < held_c.size(); ++i) {
            if (held_c[i] < 0 || held_c[i] > 360 + 1e-9)
                return error{"C angle " + ldt::number_text(held_c[i]) + " lies outside 0 to 360"};
        }
        // Angle and row are removed together to keep both lists in step. Differing rows give only
        // a warning, since just one of them can stand for C 0.
        if (held_c.size() > 1 && near(held_c.back(), 360)) {
            if (near(held_c.front(), 0) && held.back() != held.front())
                d.warnings.push_back("the C 360 plane differs from C 0; C 0 is kept");
            held_c.pop_back();
            held.pop_back();
        }
    }
    // Ityp: a point source, with rotational symmetry or without ([_LDTITYP] may say otherwise).
    d.ityp = d.sym == symmetry::rotational ? 1 : 3;
    if (f.tilt.kind != ies::tilt_kind::none)
        d.warnings.push_back("the TILT data of the IES file have no place in an EULUMDAT file and were left out");
    auto rows = expand(d.sym, held_c, held, d.c_angles);
    if (!rows) return rows.err();
    d.candela = std::move(*rows);

    // Needs d.candela and d.c_angles in their expanded form, so it cannot move above expand.
    const double own_flux = flux(d);
    const int lamps = std::max(1, f.number_of_lamps);
    if (f.lumens_per_lamp > 0) {
        d.lamp_flux = f.lumens_per_lamp * lamps;
    } else {
        // No positive lumen value means absolute photometry, and the luminaire's own flux takes
        // the place of the lamp flux. With no flux at all 1000 is used, which makes the scale in
        // to_ldt exactly 1 and avoids a division by zero.
        d.absolute = true;
        d.lamp_flux = own_flux > 0 ? own_flux : 1000;
    }
    d.number_of_lamps = lamps;
    d.input_watts = f.input_watts;
    // Units type 1 is feet, anything else is taken as metres; 2 ft become 609.6 mm. The sign,
    // which LM-63 uses to mark rounded shapes, is dropped below.
    const double to_mm = f.units_type == 1 ? 304.8 : 1000.0;
    d.area_length = std::abs(f.length) * to_mm;
    d.area_width = std::abs(f.width) * to_mm;
    d.area_height.fill(std::abs(f.height) * to_mm);

    // Runs after the numeric header has been taken over, so that a readable keyword can replace a
    // value derived from it. Unknown keywords are passed over.
    for (const auto& k : f.keywords) {
        const std::string key = upper(k.keyword);
        const std::string& v = k.value;
        // A repeated keyword overwrites the earlier one. TESTDATE and LAMPCAT only fill an empty
        // field, so ISSUEDATE and LAMP win in whichever order they come.
        if (key == "MANUFAC") d.company = v;
        else if (key == "TEST") d.report_number = v;
        else if (key == "LUMINAIRE") d.luminaire_name = v;
        else if (key == "LUMCAT") d.luminaire_number = v;
        else if (key == "ISSUEDATE" || (key == "TESTDATE" && d.date_user.empty())) d.date_user = v;
        else if (key == "LAMP" || (key == "LAMPCAT" && d.lamp_type.empty())) d.lamp_type = v;
        else if (key == "_LDTFILE") d.file_name = v;
        else if (key == "_LDTITYP") {
            const auto n = numbers_of(v);
            // Only a whole number from 0 to 3 is accepted; otherwise the value derived from the
            // symmetry stays.
            if (n.size() == 1 && n[0] >= 0 && n[0] <= 3 && n[0] == std::floor(n[0])) d.ityp = static_cast<int>(n[0]);
        } else if (key == "_LUMINAIRESIZE") {
            const auto n = numbers_of(v);
            if (n.size() == 3) d.luminaire_size = std::array<double, 3>{n[0], n[1], n[2]};
        } else if (key == "_LUMINOUSAREA") {
            const auto n = numbers_of(v);
            // Length, width and four heights in millimetres. With any other count the dimensions
            // from the IES header remain, where one height serves all four.
            if (n.size() == 6) {
                d.area_length = n[0];
                d.area_width = n[1];
                d.area_height = {n[2], n[3], n[4], n[5]};
            }
        } else if (key == "_DFF" || key == "_LORL" || key == "_TILT") {
            const auto n = numbers_of(v);
            if (n.size() == 1) {
                if (key == "_DFF") d.dff = n[0];
                else if (key == "_LORL") d.lorl = n[0];
                else d.tilt = n[0];
            }
        } else if (key == "_DR") {
            const auto n = numbers_of(v);
            if (n.size() == 10) {
                std::array<double, 10> dr{};
                std::copy(n.begin(), n.end(), dr.begin());
                d.direct_ratios = dr;
            }
        } else if (key == "_LAMPSET") {
            // Fields are count, type, flux, colour, colour rendering group and watts, in the order
            // to_ies_text writes them.
            const auto p = split(v, ';');
            // The size test comes first in each of these lines because it guards the index; a row
            // without six fields leaves all three numbers empty.
            const auto count = p.size() == 6 ? ldt::parse_ldt_number(p[0]) : std::nullopt;
            const auto lm = p.size() == 6 ? ldt::parse_ldt_number(p[2]) : std::nullopt;
            const auto w = p.size() == 6 ? ldt::parse_ldt_number(p[5]) : std::nullopt;
            // The limit on the count keeps the cast to int defined. Negative counts are allowed,
            // as they mark absolute photometry.
            if (count && lm && w && *count == std::floor(*count) && std::abs(*count) <= 1e6 && *lm >= 0 &&
                d.lamps.size() < ldt::max_lamp_sets)
                d.lamps.push_back({static_cast<int>(*count), p[1], *lm, p[3], p[4], *w});
            else
                d.warnings.push_back("[_LAMPSET] row at line " + std::to_string(k.line) + " not understood");
        }
    }
    // Lamp sets carried over from an EULUMDAT file count only while they still add up to the
    // IES lamp flux (an edited file falls back to one set).
    if (!d.lamps.empty()) {
        double total = 0;
        for (const auto& l : d.lamps) total += l.flux;
        // The tolerance is relative, 0.002 lm for 2000 lm, and covers the rounding of the written
        // numbers. The negated form also discards a NaN total. Clearing the list sends to_ldt to
        // its single-set branch.
        if (!(std::abs(total - d.lamp_flux) <= 1e-6 * std::max(1.0, d.lamp_flux))) {
            d.warnings.push_back("the [_LAMPSET] rows do not add up to the lamp flux; one lamp set is written");
            d.lamps.clear();
        }
    }
    return d;
}

result<ldt::ldt_file> to_ldt(const distribution& d) {
    if (!table_fits(d.c_angles, d.gamma_angles, d.candela))
        return error{"the distribution has no intensity table"};
    // The flux is a divisor below, for the light output ratio and for the scale.
    if (!(d.lamp_flux > 0) || !std::isfinite(d.lamp_flux)) return error{"the lamp flux is not a positive number"};
    ldt::ldt_file f;
    f.company = d.company;
    f.ityp = d.ityp;
    f.report_number = d.report_number;
    f.luminaire_name = d.luminaire_name;
    f.luminaire_number = d.luminaire_number;
    f.file_name = d.file_name;
    f.date_user = d.date_user;
    // Without a stated luminaire size the luminous area stands in, using the first of its four
    // heights.
    const auto size = d.luminaire_size.value_or(std::array<double, 3>{d.area_length, d.area_width, d.area_height[0]});
    f.luminaire_length = size[0];
    f.luminaire_width = size[1];
    f.luminaire_height = size[2];
    f.area_length = d.area_length;
    f.area_width = d.area_width;
    f.area_height = d.area_height;
    f.tilt = d.tilt;
    f.conversion_factor = 1;
    f.dff = d.dff.value_or(downward_fraction(d));
    // Absolute data have no separate lamp flux to compare with, so the ratio is 100. Otherwise
    // 1600 lm out of 2000 lamp lumens gives 80. A ratio carried over from the source goes before
    // both.
    f.lorl = d.lorl.value_or(d.absolute ? 100.0 : 100 * flux(d) / d.lamp_flux);
    if (d.direct_ratios) f.direct_ratios = *d.direct_ratios;
    if (!d.lamps.empty()) {
        f.lamps = d.lamps;
    } else {
        ldt::lamp_set l;
        // The negative count is how the file says absolute; from_ldt reads it back the same way.
        l.count = d.absolute ? -d.number_of_lamps : d.number_of_lamps;
        l.type = d.lamp_type;
        l.flux = d.lamp_flux;
        l.watts = d.input_watts;
        f.lamps.push_back(l);
    }
    f.gamma_angles = d.gamma_angles;
    f.c_angles = d.c_angles;
    // The inverse of the scale in from_ldt with a conversion factor of 1: 300 cd at 2000 lm
    // returns to 150 cd/klm.
    const double scale = 1000 / d.lamp_flux;
    f.intensity = d.candela;
    for (auto& row : f.intensity)
        for (double& v : row) v *= scale;
    f.isym = d.sym;
    // A circle the symmetry does not fit (an uneven list) is written whole.
    const std::size_t mc = f.c_angles.size();
    const auto at = [&](std::size_t i, double a) { return i < mc && near(f.c_angles[i], a); };
    // The symmetry planes must sit at fixed fractions of the list. Held planes 90, 100, 110, 180
    // and 270 expand to 0, 70, 80, 90, 100, 110, 180 and 270; index 8 / 4 = 2 is then 80 instead
    // of 90, so the symmetry is given up.
    const bool fits = !ldt::data_planes(f.isym, mc).empty() &&
                      (f.isym != symmetry::c0_c180 || at(mc / 2, 180)) &&
                      (f.isym != symmetry::quadrant || at(mc / 4, 90)) &&
                      (f.isym != symmetry::c90_c270 || (at(mc / 4, 90) && at(3 * mc / 4, 270)));
    if (!fits) f.isym = symmetry::none;
    f.mc = static_cast<int>(mc);
    f.ng = static_cast<int>(f.gamma_angles.size());
    return f;
}

result<std::string> to_ies_text(const distribution& d) {
    if (!table_fits(d.c_angles, d.gamma_angles, d.candela))
        return error{"the distribution has no intensity table"};
    // Indices into d.candela, kept parallel to c, so the angle list and the rows written at the
    // end have the same order and count.
    std::vector<std::size_t> planes = held_planes(d.sym, d.c_angles);
    std::vector<double> c;
    for (std::size_t i : planes) c.push_back(d.c_angles[i]);
    // The added plane repeats the row of index 0. from_ies takes it off again, so a round trip
    // does not gain a plane.
    if (d.sym == symmetry::none) {
        planes.push_back(0);  // IES closes the circle with a 360 plane
        c.push_back(360);
    }
    std::string out = std::string("IESNA:LM-63-2002") + "\r\n";
    const auto keyword = [&](const char* k, const std::string& v) {
        out += ies::encode_row({k, v});
        out += "\r\n";
    };
    const auto n = [](double v) { return ldt::number_text(v, 10); };
    keyword("[TEST]", d.report_number);
    keyword("[TESTLAB]", "");  // required by LM-63-2002; EULUMDAT names no laboratory
    keyword("[ISSUEDATE]", d.date_user);
    keyword("[MANUFAC]", d.company);
    keyword("[LUMCAT]", d.luminaire_number);
    keyword("[LUMINAIRE]", d.luminaire_name);
    keyword("[LAMP]", d.lamps.empty() ? d.lamp_type : d.lamps.front().type);
    // One row for each lamp set, with the free texts stripped of semicolons so that from_ies again
    // finds six fields.
    for (const auto& l : d.lamps)
        keyword("[_LAMPSET]", std::to_string(l.count) + ";" + no_separator(l.type) + ";" + n(l.flux) + ";" +
                                  no_separator(l.colour) + ";" + no_separator(l.cri_group) + ";" + n(l.watts));
    keyword("[_LDTITYP]", std::to_string(d.ityp));
    if (!d.file_name.empty()) keyword("[_LDTFILE]", d.file_name);
    if (d.luminaire_size)
        keyword("[_LUMINAIRESIZE]", n((*d.luminaire_size)[0]) + " " + n((*d.luminaire_size)[1]) + " " +
                                        n((*d.luminaire_size)[2]));
    keyword("[_LUMINOUSAREA]", n(d.area_length) + " " + n(d.area_width) + " " + n(d.area_height[0]) + " " +
                                   n(d.area_height[1]) + " " + n(d.area_height[2]) + " " + n(d.area_height[3]));
    // Written only when the distribution carries the value. If absent, from_ies leaves it empty
    // and to_ldt computes it from the table.
    if (d.dff) keyword("[_DFF]", n(*d.dff));
    if (d.lorl) keyword("[_LORL]", n(*d.lorl));
    if (d.tilt != 0) keyword("[_TILT]", n(d.tilt));
    if (d.direct_ratios) {
        std::string dr;
        for (double v : *d.direct_ratios) dr += (dr.empty() ? "" : " ") + n(v);
        keyword("[_DR]", dr);
    }
    out += "TILT=NONE\r\n";
    const int lamps = total_lamps(d);
    // LM-63 marks absolute photometry by -1 lumens. Otherwise the flux is given per lamp, 2000 lm
    // from 2 lamps as 1000, and from_ies multiplies it back.
    const double lumens = d.absolute ? -1.0 : d.lamp_flux / lamps;
    // Round luminous areas (width 0) are given as a square of the diameter.
    const double width = d.area_width > 0 ? d.area_width : d.area_length;
    // Order fixed by LM-63: lamps, lumens per lamp, multiplier, gamma count, C count, type 1 (type
    // C), units 2 (metres), width, length, height. Only one height fits here, so all four also go
    // into [_LUMINOUSAREA].
    out += std::to_string(lamps) + " " + n(lumens) + " 1.0 " + std::to_string(d.gamma_angles.size()) + " " +
           std::to_string(c.size()) + " 1 2 " + n(width / 1000) + " " + n(d.area_length / 1000) + " " +
           n(d.area_height[0] / 1000) + "\r\n";
    out += "1.0 1.0 " + n(d.input_watts) + "\r\n";
    // Ten values a line keeps every line well inside the 256 characters LM-63 allows.
    const auto list = [&](const std::vector<double>& values, int digits) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += ldt::number_text(values[i], digits);
            // The line ends after every tenth value and after the last, so 25 values take lines of
            // 10, 10 and 5, and 20 values leave no blank line behind.
            out += (i + 1 == values.size() || (i + 1) % 10 == 0) ? "\r\n" : " ";
        }
    };
    list(d.gamma_angles, 10);
    list(c, 10);
    for (std::size_t p : planes) list(d.candela[p], 7);
    return out;
}

bool is_ldt_path(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".ldt";
}

// Goes through IES text and its parser instead of filling an ies_file directly, so callers get the
// structure that reading a real IES file would give.
result<ies::ies_file> ies_from_ldt_bytes(std::string_view bytes) {
    auto f = ldt::parse(bytes);
    if (!f) return f.err();
    auto d = from_ldt(*f);
    if (!d) return d.err();
    auto text = to_ies_text(*d);
    if (!text) return text.err();
    auto out = ies::parse(*text);
    if (!out) return error{"the EULUMDAT table could not be taken as IES: " + out.err().what()};
    out->format_line.clear();  // an EULUMDAT file has none
    // The source file's warnings go in front of those from the IES parser; from_ldt adds none of
    // its own.
    out->warnings.insert(out->warnings.begin(), f->warnings.begin(), f->warnings.end());
    return out;
}

result<converted> convert_bytes(std::string_view bytes, bool from_ldt_format, bool to_ldt_format,
                                const std::string& file_stem) {
    // Only a starting value: both branches below either assign d or return.
    result<distribution> d = error{""};
    converted c;
    if (from_ldt_format) {
        auto f = ldt::parse(bytes);
        if (!f) return f.err();
        c.warnings = f->warnings;
        d = from_ldt(*f);
    } else {
        auto f = ies::parse(bytes);
        if (!f) return f.err();
        c.warnings = f->warnings;
        d = from_ies(*f);
    }
    if (!d) return d.err();
    c.warnings.insert(c.warnings.end(), d->warnings.begin(), d->warnings.end());
    // Taken from the shared form before writing, while flux_out is measured on the parsed output.
    // Comparing the two shows what rounding and writing changed.
    c.flux_in = flux(*d);
    // The output's file name is used only when the source carried none, so a name kept in
    // [_LDTFILE] survives.
    if (to_ldt_format) {
        // The field holds eight characters; a name made here is cut without a warning.
        if (!file_stem.empty() && d->file_name.empty()) d->file_name = ldt::first_chars(file_stem, ldt::file_name_limit);
        auto f = to_ldt(*d);
        if (!f) return f.err();
        auto text = ldt::build(*f);
        if (!text) return text.err();
        c.warnings.insert(c.warnings.end(), text->warnings.begin(), text->warnings.end());
        c.text = std::move(text->bytes);
        // Output that the program's own parser refuses becomes an error here, before convert_file
        // has written anything.
        auto back = ldt::parse(c.text);
        if (!back) return error{"the EULUMDAT file written does not read back: " + back.err().what()};
        c.flux_out = flux(*back);
    } else {
        auto text = to_ies_text(*d);
        if (!text) return text.err();
        c.text = std::move(*text);
        auto back = ies::parse(c.text);
        if (!back) return error{"the IES file written does not read back: " + back.err().what()};
        c.flux_out = ies::sphere_flux(*back);
    }
    return c;
}

// Any input name not ending in .ldt is read as IES, while the output name must be one of the two.
// Input and output may share a format; the data then still pass through the whole chain.
result<converted> convert_file(const std::filesystem::path& in, const std::filesystem::path& out) {
    const bool from = is_ldt_path(in), to = is_ldt_path(out);
    std::string ext = out.extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!to && ext != ".ies") return error{"the output name must end in .ldt or .ies: " + out.filename().string()};
    auto bytes = station::read_file(in, from ? ldt::max_file_bytes : ies::max_file_bytes);
    if (!bytes) return bytes.err();
    auto c = convert_bytes(*bytes, from, to, out.stem().string());
    if (!c) return error{in.filename().string() + ": " + c.err().what()};
    // The last step on purpose: a failed conversion returns earlier and leaves the output path
    // untouched.
    if (auto s = write_file_atomic(out, c->text); !s) return s.err();
    return c;
}

// Replaces the extension, so lamp.ies gives lamp.ldt in the same folder, and returns that path
// only after the write has succeeded. The conversion's warnings and flux values are not passed on.
result<std::filesystem::path> write_ldt_beside(const std::filesystem::path& ies_path) {
    std::filesystem::path out = ies_path;
    out.replace_extension(".ldt");
    auto c = convert_file(ies_path, out);
    if (!c) return c.err();
    return out;
}

}  // namespace station::photometry
