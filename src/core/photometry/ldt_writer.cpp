/*
 * Turns an ldt_file into the bytes of an EULUMDAT file, one value a line with CR LF ends. build
 * first runs check, which refuses data that the format or the chosen symmetry cannot hold, and
 * then appends the fields through writer in a fixed order. Since lines carry no labels, that order
 * is the format: moving or dropping a call shifts the meaning of all that follows. Text that is
 * too long is shortened with a warning rather than refused. write adds only the atomic write to
 * disk.
 */
#include <cmath>
#include <string>

#include "common/file_io.h"
#include "photometry/ldt_file.h"
#include "photometry/ldt_text.h"

namespace station::ldt {

namespace {

// An absolute tolerance in degrees, so angles that went through arithmetic still match 90, 180 or
// 270.
bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

class writer {
public:
    // The limit counts characters, not bytes, so an accented letter uses one place whichever
    // encoding build picks at the end. Line breaks are replaced first, because an embedded one
    // would push every later field down a line.
    void text(const std::string& t, std::size_t limit, const char* what) {
        std::string v = t;
        for (char& c : v)
            if (c == '\r' || c == '\n') c = ' ';  // one value a line
        if (char_count(v) > limit) {
            warnings.push_back(std::string(what) + " shortened to " + std::to_string(limit) + " characters");
            v = first_chars(v, limit);
        }
        out += v;
        out += "\r\n";
    }
    void number(double v, int significant = 7) {
        out += number_text(v, significant);
        out += "\r\n";
    }
    void exact(double v) {
        out += exact_text(v);
        out += "\r\n";
    }
    void whole(long long v) {
        out += std::to_string(v);
        out += "\r\n";
    }

    std::string out;
    std::vector<std::string> warnings;
};

// Returns the first problem found. The order matters: the counts and row lengths are settled
// before later tests index the angles, and build indexes the table relying on them.
status check(const ldt_file& f) {
    const std::size_t mc = f.c_angles.size(), ng = f.gamma_angles.size();
    if (mc == 0 || ng == 0) return error{"no C or gamma angles"};
    if (mc > max_c_planes || ng > max_gamma_angles) return error{"more angles than an EULUMDAT file takes"};
    if (f.intensity.size() != mc) return error{"the table has " + std::to_string(f.intensity.size()) +
                                               " rows for " + std::to_string(mc) + " C angles"};
    for (const auto& row : f.intensity)
        if (row.size() != ng) return error{"a row of the table does not hold one value per gamma angle"};
    if (!near(f.c_angles[0], 0)) return error{"the C angles must begin at 0"};
    for (std::size_t i = 0; i < mc; ++i) {
        const double c = f.c_angles[i];
        // Writing the comparison as !(c > previous) refuses duplicates as well as descending
        // angles. A first angle of -0.0000005 passes the near test above but fails here for being
        // below 0.
        if (!std::isfinite(c) || c < 0 || c >= 360 || (i > 0 && !(c > f.c_angles[i - 1])))
            return error{"C angles must ascend within 0 to below 360"};
    }
    for (std::size_t k = 0; k < ng; ++k) {
        const double g = f.gamma_angles[k];
        if (!std::isfinite(g) || g < 0 || g > 180 || (k > 0 && !(g > f.gamma_angles[k - 1])))
            return error{"gamma angles must ascend within 0 to 180"};
    }
    for (const auto& row : f.intensity)
        for (double v : row)
            if (!std::isfinite(v) || v < 0) return error{"intensities must be finite and not negative"};
    if (f.lamps.empty() || f.lamps.size() > max_lamp_sets)
        return error{"an EULUMDAT file holds 1 to " + std::to_string(max_lamp_sets) + " lamp sets"};
    if (data_planes(f.isym, mc).empty())
        return error{std::to_string(mc) + " C angles do not suit the symmetry Isym " + std::to_string(isym_number(f.isym))};
    // The symmetry planes are looked up by position, not searched for: with 24 angles at 15 degree
    // steps, index 12 must be 180, index 6 must be 90 and index 18 must be 270.
    const auto expect = [&](std::size_t index, double angle) { return near(f.c_angles[index], angle); };
    if ((f.isym == symmetry::c0_c180 && !expect(mc / 2, 180)) || (f.isym == symmetry::quadrant && !expect(mc / 4, 90)) ||
        (f.isym == symmetry::c90_c270 && (!expect(mc / 4, 90) || !expect(3 * mc / 4, 270))))
        return error{"the C angles do not hold the planes the symmetry Isym " + std::to_string(isym_number(f.isym)) +
                     " needs"};
    const double numbers[] = {f.luminaire_length, f.luminaire_width, f.luminaire_height, f.area_length, f.area_width,
                              f.area_height[0], f.area_height[1], f.area_height[2], f.area_height[3], f.dff, f.lorl,
                              f.conversion_factor, f.tilt};
    // Needed because number_text and exact_text would otherwise write an infinite or NaN value as
    // a plausible "0".
    for (double v : numbers)
        if (!std::isfinite(v)) return error{"a header value is not a finite number"};
    for (const auto& l : f.lamps)
        if (!std::isfinite(l.flux) || !std::isfinite(l.watts)) return error{"a lamp set value is not a finite number"};
    for (double d : f.direct_ratios)
        if (!std::isfinite(d)) return error{"a direct ratio is not a finite number"};
    return ok_status();
}

// The common step of a list, 0 when it is not equidistant.
double step_of(const std::vector<double>& a, bool closed) {
    if (a.size() < 2) return 0;
    const double d = a[1] - a[0];
    // Each angle is compared with the first one plus i steps, not with its neighbour, so small
    // deviations cannot add up unnoticed along the list.
    for (std::size_t i = 1; i < a.size(); ++i)
        if (std::abs(a[i] - a[0] - static_cast<double>(i) * d) > 1e-6) return 0;
    // A closed list must also step from its last angle back to 360: 24 angles at 15 degrees do (24
    // * 15 = 360), but 13 angles from 0 to 180 give 195 and so a step of 0.
    if (closed && !near(d * static_cast<double>(a.size()), 360)) return 0;
    return d;
}

}  // namespace

result<ldt_text> build(const ldt_file& f) {
    if (auto c = check(f); !c) return c.err();
    const std::size_t mc = f.c_angles.size();
    writer w;
    w.text(f.company, text_limit, "company identification");
    w.whole(f.ityp);
    w.whole(isym_number(f.isym));
    w.whole(static_cast<long long>(mc));
    // C angles go round the full circle and are tested as closed; gamma runs from one end to the
    // other and is not.
    w.exact(step_of(f.c_angles, true));
    w.whole(static_cast<long long>(f.gamma_angles.size()));
    w.exact(step_of(f.gamma_angles, false));
    w.text(f.report_number, text_limit, "measurement report number");
    w.text(f.luminaire_name, text_limit, "luminaire name");
    w.text(f.luminaire_number, text_limit, "luminaire number");
    w.text(f.file_name, file_name_limit, "file name");
    w.text(f.date_user, text_limit, "date and user");
    for (double v : {f.luminaire_length, f.luminaire_width, f.luminaire_height, f.area_length, f.area_width})
        w.number(v);
    for (double v : f.area_height) w.number(v);
    w.number(f.dff);
    w.number(f.lorl);
    w.exact(f.conversion_factor);
    w.number(f.tilt);
    w.whole(static_cast<long long>(f.lamps.size()));
    // Lamp data is written field by field across the sets, all counts first, then all types, and
    // so on; merging these loops would change the file layout.
    for (const auto& l : f.lamps) w.whole(l.count);
    for (const auto& l : f.lamps) w.text(l.type, lamp_type_limit, "lamp type");
    for (const auto& l : f.lamps) w.exact(l.flux);
    for (const auto& l : f.lamps) w.text(l.colour, lamp_colour_limit, "colour of the lamps");
    for (const auto& l : f.lamps) w.text(l.cri_group, cri_group_limit, "colour rendering group");
    for (const auto& l : f.lamps) w.number(l.watts);
    for (double d : f.direct_ratios) w.number(d);
    // Angles exactly: a rounded list could lose its order or the planes its symmetry needs.
    for (double c : f.c_angles) w.exact(c);
    for (double g : f.gamma_angles) w.exact(g);
    // Only the planes that data_planes names for the symmetry are written, although the table in
    // memory has a row for every C angle.
    for (const std::size_t p : data_planes(f.isym, mc))
        for (double v : f.intensity[p]) w.number(v);

    ldt_text t;
    t.warnings = std::move(w.warnings);
    // One encoding serves the whole file: a single character outside ISO-8859-1 keeps all of it in
    // UTF-8 and sets the utf8 flag.
    if (auto latin = to_latin1(w.out)) {
        t.bytes = std::move(*latin);
    } else {
        t.bytes = std::move(w.out);
        t.utf8 = true;
    }
    return t;
}

result<ldt_text> write(const std::filesystem::path& path, const ldt_file& f) {
    auto t = build(f);
    if (!t) return t.err();
    if (auto s = write_file_atomic(path, t->bytes); !s) return s.err();
    // The text is handed back after a successful write so that the caller still gets the warnings.
    return t;
}

}  // namespace station::ldt
