/*
 * Reads EULUMDAT bytes into an ldt_file and refuses input whose counts, angles and table do not
 * agree. read_file checks the name and loads the bytes, parse turns failures into a result, and
 * parse_or_throw does the work: line_source cuts the bytes into lines, and reader takes them one
 * at a time as text or numbers. Lines are consumed strictly in file order, so the order of the
 * reads is the file layout. Errors travel as a parse_failure thrown by fail, while milder oddities
 * collect in f.warnings. Last, planes the symmetry leaves out are filled from their mirror planes.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "common/file_io.h"
#include "photometry/ldt_file.h"
#include "photometry/ldt_text.h"

namespace station::ldt {

namespace {

// Carries an error from any depth up to parse, which catches it; any other caller of
// parse_or_throw would have to catch it too.
struct parse_failure {
    error e;
};

[[noreturn]] void fail(std::string message, std::size_t line) {
    throw parse_failure{error{std::move(message), line, 0}};
}

std::string num(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
    return t;
}

// Hands out the lines of a file in order and keeps what the later warnings need. The lines are
// views into the given bytes, which must stay alive as long as this object and any view taken from
// it.
class line_source {
public:
    explicit line_source(std::string_view bytes) {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            std::size_t i = pos;
            while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') ++i;
            lines_.push_back(bytes.substr(pos, i - pos));
            if (i == bytes.size()) {
                missing_newline_ = true;
                break;
            }
            // CR LF counts as one line end by stepping over the CR; a CR or LF alone also ends the
            // line, but is remembered for a warning.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            else bare_ends_ = true;
            pos = i + 1;
        }
        // A file cut after CR LF leaves no empty last line; one ending in a Ctrl-Z does.
        while (!lines_.empty() && trim(lines_.back()).empty()) {
            // Dropped lines no longer count in left(), so blank lines at the end do not trip the
            // later check for surplus lines.
            lines_.pop_back();
            ++blank_tail_;
        }
        if (!lines_.empty() && lines_.back() == "\x1a") lines_.pop_back();
    }

    // Counts from 1 and names the line the next take returns, so callers that need it for a
    // message must ask before taking.
    std::size_t next_number() const { return next_ + 1; }
    std::size_t left() const { return lines_.size() - next_; }
    std::size_t total() const { return lines_.size(); }
    bool missing_newline() const { return missing_newline_; }
    std::size_t blank_tail() const { return blank_tail_; }
    bool bare_ends() const { return bare_ends_; }

    std::string_view take(const char* what) {
        if (next_ >= lines_.size())
            fail(std::string("file ends before the ") + what, lines_.size());
        const std::string_view l = lines_[next_++];
        // Tested here because callers trim the line afterwards. next_ has already moved on, so it
        // equals the 1-based number of this line.
        if (!l.empty() && is_blank(l.back())) {
            if (trailing_blanks_++ == 0) first_trailing_ = next_;
        }
        return l;
    }

    std::size_t trailing_blanks() const { return trailing_blanks_; }
    std::size_t first_trailing_blank_line() const { return first_trailing_; }

private:
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    std::size_t blank_tail_ = 0;
    bool missing_newline_ = false, bare_ends_ = false;
    std::size_t trailing_blanks_ = 0, first_trailing_ = 0;
};

// Typed reads on top of line_source: each successful read uses up exactly one line. It holds
// references, so the source and the warnings list must outlive it.
class reader {
public:
    reader(line_source& src, bool utf8, std::vector<std::string>& warnings)
        : src_(src), utf8_(utf8), warnings_(warnings) {}

    std::string text(const char* what, std::size_t limit) {
        const std::size_t line = src_.next_number();
        std::string t = to_utf8(trim(src_.take(what)), utf8_);
        // An over-long text is kept whole; only the warning records it.
        if (char_count(t) > limit)
            warnings_.push_back(std::string(what) + " at line " + std::to_string(line) + " is longer than " +
                                std::to_string(limit) + " characters");
        return t;
    }

    // `at` gives the line number to callers that test the value further and must name the line in
    // their own message.
    double number(const std::string& what, std::size_t* at = nullptr) {
        const std::size_t line = src_.next_number();
        const std::string_view raw = trim(src_.take(what.c_str()));
        const auto v = parse_ldt_number(raw);
        if (!v) {
            if (raw.empty()) fail(what + ": empty line where a number belongs", line);
            fail(what + ": not a finite number: \"" + to_utf8(raw.substr(0, 40), utf8_) + "\"", line);
        }
        if (at) *at = line;
        return *v;
    }

    // The hot loops: the description is only built when the value fails.
    template <class Describe>
    double number_lazy(Describe describe, std::size_t& at) {
        at = src_.next_number();
        // take gets an empty name below, so running out of lines has to be caught here, where the
        // description is at hand. A full table can need 1440 x 1801 = 2593440 of these reads.
        if (src_.left() == 0) fail("file ends before the " + describe(), src_.total());
        const std::string_view raw = trim(src_.take(""));
        if (const auto v = parse_ldt_number(raw)) return *v;
        if (raw.empty()) fail(describe() + ": empty line where a number belongs", at);
        fail(describe() + ": not a finite number: \"" + to_utf8(raw.substr(0, 40), utf8_) + "\"", at);
    }

    long long whole(const std::string& what, long long lo, long long hi, std::size_t* at = nullptr) {
        std::size_t line = 0;
        const double v = number(what, &line);
        if (v != std::floor(v)) fail(what + ": expected a whole number, found " + num(v), line);
        // The range is tested on the double before the cast, so a huge value is refused rather
        // than converted out of range.
        if (v < static_cast<double>(lo) || v > static_cast<double>(hi))
            fail(what + " " + num(v) + " lies outside " + std::to_string(lo) + " to " + std::to_string(hi), line);
        if (at) *at = line;
        return static_cast<long long>(v);
    }

    line_source& lines() { return src_; }

private:
    line_source& src_;
    bool utf8_;
    std::vector<std::string>& warnings_;
};

bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

// Mirror image of C, within 0-360, for each symmetry: where its data plane lies.
double source_angle(symmetry s, double c) {
    switch (s) {
        case symmetry::none:
        case symmetry::rotational: return c;
        // The half beyond C180 reflects on the C0-C180 axis: C 200 reads from C 160.
        case symmetry::c0_c180: return c > 180 ? 360 - c : c;
        case symmetry::c90_c270: {
            // Reflects on the C90-C270 axis, adding 360 when the result is negative: C 120 gives
            // 60, C 180 gives 0, and C 200 gives -20 and so 340.
            if (c > 90 && c < 270) return 180 - c + (180 - c < 0 ? 360 : 0);
            return c;
        }
        case symmetry::quadrant:
            // Folds the other three quarters onto 0-90: C 120 gives 60, C 200 gives 20, C 300
            // gives 60.
            if (c <= 90) return c;
            if (c <= 180) return 180 - c;
            if (c <= 270) return c - 180;
            return 360 - c;
    }
    return c;
}

ldt_file parse_or_throw(std::string_view bytes) {
    if (bytes.size() > max_file_bytes)
        fail("file of " + std::to_string(bytes.size()) + " bytes is larger than an EULUMDAT file can be", 0);
    // A UTF-8 byte order mark would otherwise become part of the company text.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Line ends are not blanks to trim, so a file of nothing but line ends passes here and fails
    // at the first take instead.
    if (trim(bytes).empty()) fail("empty file", 0);

    ldt_file f;
    const bool utf8 = valid_utf8(bytes);
    line_source src(bytes);
    reader r(src, utf8, f.warnings);

    f.company = r.text("company identification", text_limit);
    f.ityp = static_cast<int>(r.whole("type indicator Ityp", 0, 3));
    // The range 0 to 4 is exactly the set of enumerators, so the cast yields a named symmetry.
    f.isym = static_cast<symmetry>(r.whole("symmetry indicator Isym", 0, 4));
    std::size_t mc_line = 0, ng_line = 0;
    f.mc = static_cast<int>(r.whole("number of C planes Mc", 1, static_cast<long long>(max_c_planes), &mc_line));
    f.dc = r.number("C plane distance Dc");
    f.ng = static_cast<int>(r.whole("number of intensities per C plane Ng", 1,
                                    static_cast<long long>(max_gamma_angles), &ng_line));
    f.dg = r.number("gamma distance Dg");
    // Dc and Dg each stand on the line after their count, hence the + 1.
    if (f.dc < 0 || f.dc > 360) fail("C plane distance Dc " + num(f.dc) + " lies outside 0 to 360", mc_line + 1);
    if (f.dg < 0 || f.dg > 180) fail("gamma distance Dg " + num(f.dg) + " lies outside 0 to 180", ng_line + 1);
    const auto mc = static_cast<std::size_t>(f.mc);
    const auto ng = static_cast<std::size_t>(f.ng);
    // Mc is at least 1 here, so an empty list can only mean that Mc is not divisible as the
    // symmetry needs.
    const std::vector<std::size_t> planes = data_planes(f.isym, mc);
    if (planes.empty())
        fail("Mc " + std::to_string(mc) + " does not suit the symmetry Isym " + std::to_string(isym_number(f.isym)) +
                 (f.isym == symmetry::c0_c180 ? " (it must be even)" : " (it must be a multiple of 4)"),
             mc_line);

    f.report_number = r.text("measurement report number", text_limit);
    f.luminaire_name = r.text("luminaire name", text_limit);
    f.luminaire_number = r.text("luminaire number", text_limit);
    f.file_name = r.text("file name", file_name_limit);
    f.date_user = r.text("date and user", text_limit);
    f.luminaire_length = r.number("length or diameter of the luminaire");
    f.luminaire_width = r.number("width of the luminaire");
    f.luminaire_height = r.number("height of the luminaire");
    f.area_length = r.number("length or diameter of the luminous area");
    f.area_width = r.number("width of the luminous area");
    f.area_height[0] = r.number("height of the luminous area in C0");
    f.area_height[1] = r.number("height of the luminous area in C90");
    f.area_height[2] = r.number("height of the luminous area in C180");
    f.area_height[3] = r.number("height of the luminous area in C270");
    f.dff = r.number("downward flux fraction DFF");
    f.lorl = r.number("light output ratio LORL");
    std::size_t factor_line = 0;
    f.conversion_factor = r.number("conversion factor", &factor_line);
    f.tilt = r.number("tilt of the luminaire");
    const auto n_sets = static_cast<std::size_t>(
        r.whole("number of lamp sets", 1, static_cast<long long>(max_lamp_sets)));
    if (!(f.conversion_factor > 0))
        fail("conversion factor " + num(f.conversion_factor) + " is not positive", factor_line);

    // Each property is read for all sets before the next one starts: with two sets come two
    // counts, then two types, two fluxes and so on.
    f.lamps.resize(n_sets);
    for (std::size_t i = 0; i < n_sets; ++i) {
        std::size_t at = 0;
        const double v = r.number("number of lamps of set " + std::to_string(i + 1), &at);
        // Negative counts are allowed; the bound of a million keeps the cast to int in range.
        if (v != std::floor(v) || std::abs(v) > 1e6)
            fail("number of lamps of set " + std::to_string(i + 1) + ": expected a whole number, found " + num(v), at);
        f.lamps[i].count = static_cast<int>(v);
    }
    for (auto& l : f.lamps) l.type = r.text("lamp type", lamp_type_limit);
    for (std::size_t i = 0; i < n_sets; ++i) {
        std::size_t at = 0;
        f.lamps[i].flux = r.number("luminous flux of lamp set " + std::to_string(i + 1), &at);
        if (f.lamps[i].flux < 0) fail("luminous flux of lamp set " + std::to_string(i + 1) + " is negative", at);
    }
    for (auto& l : f.lamps) l.colour = r.text("colour of the lamps", lamp_colour_limit);
    for (auto& l : f.lamps) l.cri_group = r.text("colour rendering group", cri_group_limit);
    for (auto& l : f.lamps) l.watts = r.number("wattage including ballast");
    for (double& d : f.direct_ratios) d = r.number("direct ratio");

    // Everything that is left must be the angles and the table: refused before anything is
    // allocated when the lines are not there.
    const std::size_t first_c_line = src.next_number();
    // One line per C angle, per gamma angle and per intensity of the data planes. Mc 24, Ng 37 and
    // Isym 4 give 7 planes, so 24 + 37 + 7 * 37 = 320 lines.
    const unsigned long long needed =
        static_cast<unsigned long long>(mc) + ng + static_cast<unsigned long long>(planes.size()) * ng;
    if (needed > src.left())
        fail("Mc " + std::to_string(mc) + ", Ng " + std::to_string(ng) + " and Isym " +
                 std::to_string(isym_number(f.isym)) + " need " + std::to_string(needed) +
                 " lines of angles and intensities; the file holds " + std::to_string(src.left()),
             src.left() == 0 ? src.total() : first_c_line);

    f.c_angles.reserve(mc);
    for (std::size_t i = 0; i < mc; ++i) {
        std::size_t at = 0;
        const double c =
            r.number_lazy([&] { return "C angle " + std::to_string(i + 1) + " of " + std::to_string(mc); }, at);
        if (i == 0 && !near(c, 0)) fail("the C angles must begin at 0, not " + num(c), at);
        if (c < 0 || c >= 360) fail("C angle " + num(c) + " lies outside 0 to below 360", at);
        // When Mc is too large the loop runs on into the gamma list, which typically drops back to
        // 0, so the message points at Mc. Equal neighbours are refused as well.
        if (i > 0 && !(c > f.c_angles.back()))
            fail("C angles are not ascending (" + num(f.c_angles.back()) + " then " + num(c) + "): Mc " +
                     std::to_string(mc) + " (line " + std::to_string(mc_line) + ") disagrees with the list",
                 at);
        f.c_angles.push_back(c);
    }
    f.gamma_angles.reserve(ng);
    for (std::size_t i = 0; i < ng; ++i) {
        std::size_t at = 0;
        const double g =
            r.number_lazy([&] { return "gamma angle " + std::to_string(i + 1) + " of " + std::to_string(ng); }, at);
        if (i > 0 && !(g > f.gamma_angles.back()))
            fail("gamma angles are not ascending (" + num(f.gamma_angles.back()) + " then " + num(g) +
                     "): the list disagrees with Mc " + std::to_string(mc) + " (line " + std::to_string(mc_line) +
                     ") or Ng " + std::to_string(ng) + " (line " + std::to_string(ng_line) + ")",
                 at);
        // When Mc is too small, leftover C angles are read as gamma: with 15-degree steps and Mc
        // 23 instead of 24, the first gamma would be 345. Hence the hint at Mc for the first
        // angle.
        if (g < 0 || g > 180)
            fail("gamma angle " + num(g) + " lies outside 0 to 180" +
                     (i == 0 ? ": Mc " + std::to_string(mc) + " (line " + std::to_string(mc_line) +
                                   ") may disagree with the C angles"
                             : std::string()),
                 at);
        f.gamma_angles.push_back(g);
    }
    // The planes the symmetry relies on must sit where it puts them.
    const auto expect_plane = [&](std::size_t index, double angle) {
        // data_planes picks planes by index alone; this check ties those indices to real angles.
        // As the list is ascending, the picked planes then lie within the sector the symmetry
        // covers.
        if (!near(f.c_angles[index], angle))
            fail("Isym " + std::to_string(isym_number(f.isym)) + " needs C " + num(angle) + " as C angle " +
                     std::to_string(index + 1) + ", the list has " + num(f.c_angles[index]),
                 first_c_line + index);
    };
    if (f.isym == symmetry::c0_c180) expect_plane(mc / 2, 180);
    if (f.isym == symmetry::quadrant) expect_plane(mc / 4, 90);
    if (f.isym == symmetry::c90_c270) {
        expect_plane(mc / 4, 90);
        expect_plane(3 * mc / 4, 270);
    }
    // Dc 0 means no fixed step, and the C list of a rotational file is not tested. The tolerance
    // grows with the step: Dc 15 allows 0.015 degrees. Only the first deviation is reported.
    if (f.dc > 0 && f.isym != symmetry::rotational) {
        for (std::size_t i = 0; i < mc; ++i)
            if (std::abs(f.c_angles[i] - static_cast<double>(i) * f.dc) > 1e-3 * std::max(1.0, f.dc)) {
                f.warnings.push_back("C angles are not steps of Dc " + num(f.dc) + " (line " +
                                     std::to_string(first_c_line + i) + "): the list is used");
                break;
            }
    }
    // Steps are measured from the first gamma angle, so a list that starts at 90 also fits.
    if (f.dg > 0)
        for (std::size_t i = 0; i < ng; ++i)
            if (std::abs(f.gamma_angles[i] - f.gamma_angles[0] - static_cast<double>(i) * f.dg) >
                1e-3 * std::max(1.0, f.dg)) {
                f.warnings.push_back("gamma angles are not steps of Dg " + num(f.dg) + " (line " +
                                     std::to_string(first_c_line + mc + i) + "): the list is used");
                break;
            }

    std::vector<std::vector<double>> data;
    data.reserve(planes.size());
    for (const std::size_t p : planes) {
        std::vector<double> row;
        row.reserve(ng);
        for (std::size_t k = 0; k < ng; ++k) {
            std::size_t at = 0;
            const auto where = [&] { return "intensity at C " + num(f.c_angles[p]) + ", gamma " + num(f.gamma_angles[k]); };
            const double v = r.number_lazy(where, at);
            if (v < 0) fail(where() + " is negative (" + num(v) + ")", at);
            // The table keeps the value without the factor, but the product must be finite for
            // whoever applies it later.
            if (!std::isfinite(v * f.conversion_factor))
                fail("intensity times the conversion factor is not a finite number", at);
            row.push_back(v);
        }
        data.push_back(std::move(row));
    }
    if (src.left() > 0)
        fail(std::to_string(src.left()) + " lines after the intensities: Mc " + std::to_string(mc) + " (line " +
                 std::to_string(mc_line) + ") or Ng " + std::to_string(ng) + " (line " + std::to_string(ng_line) +
                 ") disagrees with the data",
             src.next_number());

    // Expanded to one row per C angle of the file.
    f.intensity.resize(mc);
    std::vector<bool> have(mc, false);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        have[planes[i]] = true;
        // data follows the order of planes, which for Isym 3 starts at C270, so each row goes to
        // its plane's index and not to position i.
        if (f.isym != symmetry::rotational) f.intensity[planes[i]] = data[i];
    }
    if (f.isym == symmetry::rotational) {
        for (auto& row : f.intensity) row = data[0];
    } else {
        for (std::size_t i = 0; i < mc; ++i) {
            if (have[i]) continue;
            // Under Isym 4 with 15-degree steps, C 120 looks for C 60, so row 4 is copied to row
            // 8. Only planes read from the file are searched, so a filled-in row never serves as a
            // source; an uneven list that lacks the mirror angle is refused.
            const double want = source_angle(f.isym, f.c_angles[i]);
            std::size_t found = mc;
            for (const std::size_t p : planes)
                if (std::abs(f.c_angles[p] - want) < 1e-3) found = p;
            if (found == mc)
                fail("C angle " + num(f.c_angles[i]) + " has no mirror plane C " + num(want) + " under Isym " +
                         std::to_string(isym_number(f.isym)),
                     first_c_line + i);
            f.intensity[i] = f.intensity[found];
        }
    }

    // Added after the last read, because take counts the trailing blanks as it goes.
    if (src.trailing_blanks() > 0)
        f.warnings.push_back(std::to_string(src.trailing_blanks()) + " lines with trailing blanks (first at line " +
                             std::to_string(src.first_trailing_blank_line()) + ")");
    if (src.blank_tail() > 0) f.warnings.push_back(std::to_string(src.blank_tail()) + " blank lines at the end");
    if (src.missing_newline()) f.warnings.push_back("the last line has no line end");
    if (src.bare_ends()) f.warnings.push_back("lines end in LF or CR alone, not CR LF");
    return f;
}

}  // namespace

int isym_number(symmetry s) { return static_cast<int>(s); }

double lamp_flux(const ldt_file& f) {
    double s = 0;
    for (const auto& l : f.lamps) s += l.flux;
    return s;
}

// Callers must test for an empty result, which mc 0 also gives. Whether the indices sit at the
// right angles is left to the caller.
std::vector<std::size_t> data_planes(symmetry s, std::size_t mc) {
    std::vector<std::size_t> out;
    if (mc == 0) return out;
    switch (s) {
        case symmetry::none:
            for (std::size_t i = 0; i < mc; ++i) out.push_back(i);
            break;
        case symmetry::rotational: out.push_back(0); break;
        case symmetry::c0_c180:
            if (mc % 2 != 0) break;
            for (std::size_t i = 0; i <= mc / 2; ++i) out.push_back(i);
            break;
        case symmetry::c90_c270:
            if (mc % 4 != 0) break;
            // For mc 24 these are 18 to 23, then 0 to 6: 13 planes from C270 through C0 to C90.
            for (std::size_t i = 3 * mc / 4; i < mc; ++i) out.push_back(i);
            for (std::size_t i = 0; i <= mc / 4; ++i) out.push_back(i);
            break;
        case symmetry::quadrant:
            if (mc % 4 != 0) break;
            for (std::size_t i = 0; i <= mc / 4; ++i) out.push_back(i);
            break;
    }
    return out;
}

result<ldt_file> parse(std::string_view bytes) {
    // Only parse_failure becomes an error result; any other exception, such as std::bad_alloc,
    // passes through to the caller.
    try {
        return parse_or_throw(bytes);
    } catch (parse_failure& p) {
        return std::move(p.e);
    }
}

result<ldt_file> read_file(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".ldt") return error{"not an .ldt file: " + path.filename().string()};
    // The station:: prefix is needed: the bare name would find this function and not the file
    // helper.
    auto bytes = station::read_file(path, max_file_bytes);
    if (!bytes) return bytes.err();
    return parse(*bytes);
}

}  // namespace station::ldt
