/*
 * Edits tables of luminous intensity and turns them back into IES rows. A parsed file is first
 * paired with its checked table; a table can then have its opposite half-planes symmetrized, or
 * two such pairs can be joined into one lower-plus-upper distribution. The row builder takes
 * header fields from a file and angles, counts and values from a table, so an edited table can be
 * saved under the header of a loaded file. The edits read their inputs as const and build a new
 * table, so a cancelled or failed edit leaves the source as it was.
 */
#include "photometry/report_lid_tools.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "photometry/curve_tools.h"
#include "photometry/ies_text.h"

namespace station::report {

namespace {

// Tolerance in degrees for comparing angles, since sums such as c + 180 or 180 - g need not equal
// a stored angle exactly.
constexpr double angle_eps = 1e-6;
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Returns the first match within the tolerance, or npos. It does not wrap round the circle: asking
// for 0 does not find a plane at 360.
std::size_t find_plane(const std::vector<double>& cs, double c) {
    for (std::size_t i = 0; i < cs.size(); ++i)
        if (std::abs(cs[i] - c) < angle_eps) return i;
    return npos;
}

std::vector<double> rounded(std::vector<double> v, int decimals) {
    for (double& x : v) x = ies::round_to(x, decimals);
    return v;
}

// Every row scaled so that its first value meets the mean of the first values.
void scale_to_mean_first(rows& r) {
    if (r.empty()) return;
    double mean = 0;
    for (const auto& row : r) mean += row.empty() ? 0.0 : row[0];
    mean /= static_cast<double>(r.size());
    for (auto& row : r) {
        // A row that starts at 0 has no usable factor and stays unscaled. For the others, first
        // values 90 and 110 give a mean of 100 and the factors 100/90 and 100/110, so the planes
        // agree at gamma 0, which is one direction for all of them.
        if (row.empty() || row[0] == 0) continue;
        const double f = mean / row[0];
        for (double& v : row) v *= f;
    }
}

std::vector<std::string> number_row(const std::vector<double>& v, int decimals) {
    std::vector<std::string> r;
    r.reserve(v.size());
    for (double x : v) r.push_back(ies::real_text(ies::round_to(x, decimals)));
    return r;
}

bool is_colour_keyword(const std::string& k) {
    std::string u;
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (char ch : k) u += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u == "NUMBER_OF_C" || u == "NUMBER_OF_Y" || u == "_X" || u == "_Y" || u == "_Z";
}

}  // namespace

std::string symmetrize_progress_text(int k, int total) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %d/%d", k == 0 ? "Step" : "Krok", k, total);
    return buf;
}

// Works on a copy and returns nullopt as soon as the progress callback returns false. The total is
// one opening tick, one per plane while symmetrizing and one per plane while rounding: 24 planes
// give 49 ticks, numbered 0 to 48. Without a callback it cannot be cancelled.
std::optional<lid_table> do_symetrize_LID(const lid_table& t, const progress_fn& progress) {
    const int planes = static_cast<int>(t.c_angles.size());
    const int total = 2 * planes + 1;
    int k = 0;
    const auto tick = [&]() { return !progress || progress(k++, total); };
    if (!tick()) return std::nullopt;

    lid_table out = t;
    const auto& g = t.gamma_angles;
    const std::size_t ng = g.size();
    // The profile's angles: -g_n ... -g_1, 0, g_1 ... g_n (gamma 0 once).
    std::vector<double> px;
    px.reserve(2 * ng);
    // Runs from ng - 1 down to 1, leaving out gamma 0. With gammas 0, 45, 90 the profile is -90,
    // -45, 0, 45, 90, so gamma 0 sits at index ng - 1 = 2.
    for (std::size_t k2 = ng; k2-- > 1;) px.push_back(-g[k2]);
    for (double v : g) px.push_back(v);
    const double reach = g.empty() ? 90 : g.back();
    // Joins two opposite half-planes into one curve, the opposite plane on the negative side. The
    // gamma 0 value comes from `own`; that of `opp` is not used.
    const auto profile = [&](const std::vector<double>& opp, const std::vector<double>& own) {
        std::vector<double> y;
        y.reserve(2 * ng);
        for (std::size_t k2 = ng; k2-- > 1;) y.push_back(opp[k2]);
        for (double v : own) y.push_back(v);
        return y;
    };
    // The inverse of profile. Both planes receive the same gamma 0 value, vals[ng - 1]; with three
    // gammas, own[2] takes vals[4] and opp[2] takes vals[0].
    const auto put_back = [&](const std::vector<double>& vals, std::vector<double>& own, std::vector<double>& opp) {
        // vals lie on px: index ng - 1 is gamma 0.
        for (std::size_t k2 = 0; k2 < ng; ++k2) {
            own[k2] = vals[ng - 1 + k2];
            opp[k2] = vals[ng - 1 - k2];
        }
    };
    for (std::size_t i = 0; i < t.c_angles.size(); ++i) {
        const double c = t.c_angles[i];
        // Only planes below C 180 look for a partner, so each pair is handled once. A plane
        // without one keeps its shape and is only scaled and rounded further down.
        const std::size_t j = c < 180 - angle_eps ? find_plane(t.c_angles, c + 180) : npos;
        if (j != npos && ng >= 2) {
            const std::vector<double> py = profile(t.candela[j], t.candela[i]);
            const symmetrized s = symetrize_x(px, py, 30, 1, -reach, reach);
            // Brings the symmetrized samples back onto the table's own gammas, so the gamma list
            // stays valid for every plane.
            const std::vector<double> vals = resample_to_given_x(s.samples.x, s.samples.y, px, "linear");
            put_back(vals, out.candela[i], out.candela[j]);
            if (t.has_colour()) {
                const auto shift_rows = [&](const rows& src, rows& dst) {
                    const std::vector<double> cy = profile(src[j], src[i]);
                    std::vector<double> sx = px;
                    // Colour rows are not symmetrized on their own but moved by the shift found
                    // for the intensity, which keeps them aligned with it. With a shift of 2, the
                    // value at 2 degrees moves to 0.
                    for (double& v : sx) v -= s.shift;
                    put_back(resample_to_given_x(sx, cy, px, "linear"), dst[i], dst[j]);
                };
                shift_rows(t.x, out.x);
                shift_rows(t.y, out.y);
                shift_rows(t.z, out.z);
            }
        }
        if (!tick()) return std::nullopt;
    }
    // For an empty table this wraps to a huge index; the empty() test that comes first in the next
    // condition keeps it from being used.
    const std::size_t last = t.c_angles.size() - 1;
    if (!t.c_angles.empty() && std::abs(t.c_angles[last] - 360) < angle_eps && std::abs(t.c_angles[0]) < angle_eps) {
        // C 360 is the same plane as C 0 but had no partner in the loop, so it is copied from the
        // finished C 0. Doing it before the scaling gives both the same factor.
        out.candela[last] = out.candela[0];
        if (t.has_colour()) {
            out.x[last] = out.x[0];
            out.y[last] = out.y[0];
            out.z[last] = out.z[0];
        }
    }
    scale_to_mean_first(out.candela);
    if (out.has_colour()) {
        scale_to_mean_first(out.x);
        scale_to_mean_first(out.y);
        scale_to_mean_first(out.z);
    }
    // Rounding comes last so that the scaling works on full precision.
    for (std::size_t i = 0; i < out.candela.size(); ++i) {
        out.candela[i] = rounded(std::move(out.candela[i]), 2);
        if (out.has_colour()) {
            out.x[i] = rounded(std::move(out.x[i]), 2);
            out.y[i] = rounded(std::move(out.y[i]), 2);
            out.z[i] = rounded(std::move(out.z[i]), 2);
        }
        if (!tick()) return std::nullopt;
    }
    return out;
}

result<lid_file> lid_file_of(ies::ies_file f, std::vector<std::string>* notes) {
    // The table must be built before `f` is moved from below. The stored file stays as parsed,
    // while repeated angles are dropped only in the table.
    auto t = table_from_file(f, notes);
    if (!t) return t.err();
    lid_file out;
    out.table = std::move(*t);
    out.file = std::move(f);
    return out;
}

// Joins a lower distribution with an upper one whose gamma 0 points up, so its gamma g becomes 180
// - g. Planes are paired by index, which is why both C lists must agree in count and angles. Lower
// gammas 0, 45, 90 and upper gammas 0, 45, 90 give 0, 45, 90, 135, 180.
result<lid_table> do_360_lid_form_two_spaes(const lid_file& lower, const lid_file& upper, double rotation,
                                           bool scale) {
    if (lower.file.format_line != upper.file.format_line) return error{join_different_standards};
    const lid_table& lo = lower.table;
    const lid_table& up = upper.table;
    if (lo.c_angles.size() != up.c_angles.size()) return error{join_different_planes};
    for (std::size_t i = 0; i < lo.c_angles.size(); ++i)
        if (std::abs(lo.c_angles[i] - up.c_angles[i]) > angle_eps) return error{join_different_planes};

    // Lower gammas kept: all, or those below the first >= 90 when the table passes 90.
    std::size_t n_lo = lo.gamma_angles.size();
    // A lower table ending at 90 keeps its 90. One that passes it gives it up: from 0, 30, 60, 90,
    // 120 the first three stay, and 90 can then come from the upper file.
    if (!lo.gamma_angles.empty() && lo.gamma_angles.back() > 90 + angle_eps)
        n_lo = static_cast<std::size_t>(std::lower_bound(lo.gamma_angles.begin(), lo.gamma_angles.end(), 90 - angle_eps) -
                                        lo.gamma_angles.begin());
    const double lo_last = n_lo ? lo.gamma_angles[n_lo - 1] : 0;
    // Upper gammas in loaded order (180 - g', descending); those at or above 90 are kept.
    std::vector<std::size_t> up_idx;
    std::vector<double> x_loaded;
    for (std::size_t k = 0; k < up.gamma_angles.size(); ++k) {
        const double gl = 180 - up.gamma_angles[k];
        if (gl >= 90 - angle_eps) {
            up_idx.push_back(k);
            x_loaded.push_back(gl);
        }
    }
    if (n_lo < 2 || up_idx.size() < 2) return error{join_too_few_gammas};
    // The seam is last in loaded order; it is dropped after reversal when the lower file has it.
    const bool drop_seam = std::abs(x_loaded.back() - lo_last) < angle_eps;
    // Dropping the seam must still leave two upper gammas.
    if (drop_seam && up_idx.size() < 3) return error{join_too_few_gammas};

    lid_table out;
    out.c_angles = lo.c_angles;
    for (std::size_t k = 0; k < n_lo; ++k) out.gamma_angles.push_back(ies::round_to(lo.gamma_angles[k], 4));
    // Walks the descending loaded angles backwards so the joined list keeps ascending; the seam,
    // last in loaded order, is skipped when the lower part already has it.
    for (std::size_t k = x_loaded.size() - (drop_seam ? 1 : 0); k-- > 0;)
        out.gamma_angles.push_back(ies::round_to(x_loaded[k], 4));

    // Colour is kept only when both files have it, since each row must cover the whole joined
    // gamma list.
    const bool colour = lo.has_colour() && up.has_colour();
    for (std::size_t i = 0; i < lo.c_angles.size(); ++i) {
        // Tilting the upper part moves the two sides of the C circle in opposite gamma directions.
        // With a rotation of 2, a sample at 135 moves to 133 on C 0 and to 137 on C 180, and is
        // then read back at the unshifted angles.
        const double delta = lo.c_angles[i] < 180 ? -rotation : rotation;
        std::vector<double> shifted = x_loaded;
        for (double& v : shifted) v += delta;
        const auto resampled = [&](const std::vector<double>& row) {
            std::vector<double> y;
            for (std::size_t k : up_idx) y.push_back(row[k]);
            return resample_to_given_x(shifted, y, x_loaded, "linear");
        };
        const auto joined = [&](const std::vector<double>& low, std::vector<double> high, int decimals) {
            std::vector<double> r(low.begin(), low.begin() + static_cast<std::ptrdiff_t>(n_lo));
            // Must match the seam dropped from the gamma list, or the rows would be one value
            // longer than it. The scaling has already read the seam value by then.
            if (drop_seam) high.pop_back();
            r.insert(r.end(), high.rbegin(), high.rend());
            return rounded(std::move(r), decimals);
        };
        std::vector<double> high = resampled(up.candela[i]);
        if (scale) {
            const double seam = high.back();
            // The ratio of the last kept lower value to the upper value at the seam: 200 over 160
            // gives 1.25. A seam of 0 gives 1 instead of a division by zero.
            const double f = seam == 0 ? 1.0 : lo.candela[i][n_lo - 1] / seam;
            high = variable_scale_function(high, 0.25, f, "end");
        }
        out.candela.push_back(joined(lo.candela[i], std::move(high), 2));
        if (colour) {
            const auto colour_row = [&](const rows& l, const rows& u) {
                std::vector<double> h = resampled(u[i]);
                const double seam = h.back();
                const double f = !scale || seam == 0 ? 1.0 : l[i][n_lo - 1] / seam;
                // Unlike the intensity, a colour row is multiplied by one factor throughout, taken
                // from its own seam.
                for (double& v : h) v *= f;
                return joined(l[i], std::move(h), 2);
            };
            out.x.push_back(colour_row(lo.x, up.x));
            out.y.push_back(colour_row(lo.y, up.y));
            out.z.push_back(colour_row(lo.z, up.z));
        }
    }
    return out;
}

// The tolerance lets repeated small steps reach the limit although their sum may land just past
// it. A step beyond is refused with an error, not clamped, and the caller's value is unchanged.
result<double> step_rotation(double current, double delta) {
    const double next = current + delta;
    if (next > rotation_limit + 1e-9) return error{rotate_more_message};
    if (next < -rotation_limit - 1e-9) return error{rotate_less_message};
    return next;
}

// Lays out the rows in file order. Counts and angles come from the table, so they match the
// candela rows even when the table differs from the one `f` was read with.
std::vector<std::vector<std::string>> generate_ies_to_save(const ies::ies_file& f, const lid_table& t) {
    using ies::real_text;
    std::vector<std::vector<std::string>> out;
    if (!f.format_line.empty()) out.push_back({f.format_line});
    const auto colour_block = [&]() {
        out.push_back({"[Number_of_C]", std::to_string(t.c_angles.size())});
        out.push_back({"[Number_of_y]", std::to_string(t.gamma_angles.size())});
        const auto block = [&](const char* key, const rows& r) {
            for (const auto& row : r) {
                std::vector<std::string> line{key};
                for (auto& s : number_row(row, 2)) line.push_back(std::move(s));
                out.push_back(std::move(line));
            }
        };
        block("[_X]", t.x);
        block("[_Y]", t.y);
        block("[_Z]", t.z);
    };
    bool colour_written = false;
    for (const auto& k : f.keywords) {
        if (is_colour_keyword(k.keyword)) {
            // The table's colour block replaces the file's own colour keywords at the place of the
            // first one; the later ones are skipped. Without colour in the table they are all left
            // out.
            if (t.has_colour() && !colour_written) colour_block();
            colour_written = colour_written || t.has_colour();
            continue;
        }
        if (k.value.empty()) out.push_back({"[" + k.keyword + "]", ""});
        else out.push_back({"[" + k.keyword + "]", k.value});
    }
    // The file had no colour keywords, so the block goes after the last keyword, still ahead of
    // the TILT line.
    if (t.has_colour() && !colour_written) colour_block();
    switch (f.tilt.kind) {
        case ies::tilt_kind::none: out.push_back({"TILT=NONE"}); break;
        case ies::tilt_kind::file: out.push_back({"TILT=" + f.tilt.file}); break;
        case ies::tilt_kind::include:
            out.push_back({"TILT=INCLUDE"});
            out.push_back({std::to_string(f.tilt.lamp_to_luminaire_geometry)});
            out.push_back({std::to_string(f.tilt.angles.size())});
            out.push_back(number_row(f.tilt.angles, 6));
            out.push_back(number_row(f.tilt.factors, 6));
            break;
    }
    // The values are multiplied already: the multiplier is written as 1.
    out.push_back({std::to_string(f.number_of_lamps), real_text(f.lumens_per_lamp), real_text(1.0),
                   std::to_string(t.gamma_angles.size()), std::to_string(t.c_angles.size()),
                   std::to_string(static_cast<int>(f.type)), std::to_string(f.units_type), real_text(f.width),
                   real_text(f.length), real_text(f.height)});
    out.push_back({real_text(f.ballast_factor), real_text(f.future_use), real_text(f.input_watts)});
    // Gammas come before the C angles, followed by one candela row per C in the same order, as
    // LM-63 expects.
    out.push_back(number_row(t.gamma_angles, 4));
    out.push_back(number_row(t.c_angles, 4));
    for (const auto& row : t.candela) out.push_back(number_row(row, 2));
    return out;
}

std::string ies_text_of(const std::vector<std::vector<std::string>>& r) { return ies::encode_rows(r); }

}  // namespace station::report
