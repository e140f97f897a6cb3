/*
 * Checks reading, writing and converting EULUMDAT luminaire files against distributions whose flux
 * is known in closed form. One table of fixtures, one per symmetry, drives the read, write and LDT
 * to IES tests: each file is parsed, expanded to the full circle and compared point by point with
 * the formula beside its name. The other tests damage single lines or fields and look for a
 * refusal at the right line, or send files through the IES form and back. Raw bytes come from
 * station::read_file, while the unqualified read_file is the parsing one of this namespace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "photometry/distribution_convert.h"
#include "photometry/ies.h"
#include "photometry/ies_writer.h"
#include "photometry/ldt_file.h"
#include "photometry/ldt_text.h"
#include "photometry/photometric_flux.h"
#include "support/temp_dir.h"

namespace station::ldt {
namespace {

constexpr double pi = std::numbers::pi;
namespace conv = station::photometry;

std::string data_dir() { return std::string(STATION_TEST_DATA) + "/photometry/"; }

// ADD_FAILURE records the error without leaving the function, which ASSERT macros could not do
// here because they need a void return. After a failure the caller goes on with an empty ldt_file,
// so it has to check sizes or use at() before it indexes.
ldt_file read_ok(const std::string& name) {
    auto r = read_file(data_dir() + "ldt/" + name);
    if (!r) ADD_FAILURE() << name << ": " << r.err().what();
    return r ? *r : ldt_file{};
}

// Returns list.size() when no angle lies within 1e-6 of c, so callers must test the result against
// the size before using it as an index.
std::size_t index_of(const std::vector<double>& list, double c) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (std::abs(list[i] - c) < 1e-6) return i;
    return list.size();
}


struct fixture_case {
    const char* file;
    symmetry isym;
    // mc counts the planes after expansion to the whole circle, not the ones stored under the
    // symmetry; a rotational file keeps its single plane.
    std::size_t mc, ng;
    // In lumens: the integral of cd_klm scaled by the lamp flux in klm and by the conversion
    // factor. For the isym2 file that is 500 pi * 1.5, about 2356 lm.
    double flux;
    double (*cd_klm)(double c, double g);  // the values the file was written from
};

double rad(double deg) { return deg * pi / 180; }

// Each distribution's C variation integrates to zero over the equidistant circle, so the flux is
// the closed form of its gamma profile: uniform 4 pi I (2 pi I over a hemisphere), cosine pi I0.
const fixture_case fixtures[] = {
    {"isym0_cosine.ldt", symmetry::none, 36, 19, 300 * pi,
     [](double c, double g) { return 300 * std::cos(rad(g)) * (1 + 0.2 * std::cos(rad(c))); }},
    {"isym1_uniform.ldt", symmetry::rotational, 1, 19, 4 * pi * 100 * 2,  // factor 2
     [](double, double) { return 100.0; }},
    {"isym2_cosine_commas.ldt", symmetry::c0_c180, 24, 19, 500 * pi * 1.5,  // 1500 lm
     [](double c, double g) { return 500 * std::cos(rad(g)) * (1 + 0.5 * std::cos(rad(c))); }},
    {"isym3_uniform_upper.ldt", symmetry::c90_c270, 12, 7, 2 * pi * 100,  // gamma 90-180
     [](double c, double) { return 100 * (1 + 0.4 * std::sin(rad(c))); }},
    {"isym4_cosine_two_sets.ldt", symmetry::quadrant, 8, 37, 200 * pi * 2,  // 500 + 1500 lm
     [](double c, double g) { return g <= 90 ? 200 * std::cos(rad(g)) * (1 + 0.3 * std::cos(rad(2 * c))) : 0.0; }},
};

// Where the file's symmetry says a plane's values come from.
double mirror(symmetry s, double c) {
    // Planes in the stored part map to themselves, the others to their reflection. C 270 gives 90
    // under c0_c180, and C 135, 225 and 315 all give 45 under quadrant. Under c90_c270, C 120
    // gives 420, which fmod brings to 60; C 180 gives 360, which has to become 0 because the list
    // holds no 360.
    switch (s) {
        case symmetry::c0_c180: return c > 180 ? 360 - c : c;
        case symmetry::c90_c270: return (c > 90 && c < 270) ? std::fmod(540 - c, 360) : c;
        case symmetry::quadrant: return c <= 90 ? c : c <= 180 ? 180 - c : c <= 270 ? c - 180 : 360 - c;
        default: return c;
    }
}

// Three independent checks per file: the planes agree with their mirror images, the values agree
// with the formula, and the integrated flux agrees with the closed form both directly and through
// the IES route.
TEST(ldt_read, fixtures_of_each_symmetry_give_the_closed_form_flux) {
    for (const auto& fc : fixtures) {
        SCOPED_TRACE(fc.file);
        const ldt_file f = read_ok(fc.file);
        EXPECT_EQ(f.isym, fc.isym);
        // The size checks are fatal because the loops below index all three tables with mc and ng.
        ASSERT_EQ(f.c_angles.size(), fc.mc);
        ASSERT_EQ(f.gamma_angles.size(), fc.ng);
        ASSERT_EQ(f.intensity.size(), fc.mc);  // expanded to the whole circle
        for (std::size_t i = 0; i < fc.mc; ++i) {
            const std::size_t src = index_of(f.c_angles, mirror(fc.isym, f.c_angles[i]));
            ASSERT_LT(src, fc.mc) << "C " << f.c_angles[i];
            // Compared exactly, not within a tolerance: a mirrored plane has to hold the very
            // numbers of its source plane.
            EXPECT_EQ(f.intensity[i], f.intensity[src]) << "C " << f.c_angles[i];
            // Every plane, read or mirrored, holds the distribution's own values.
            for (std::size_t k = 0; k < fc.ng; ++k)
                ASSERT_NEAR(f.intensity[i][k], fc.cd_klm(f.c_angles[i], f.gamma_angles[k]), 1e-4)
                    << "C " << f.c_angles[i] << " gamma " << f.gamma_angles[k];
        }
        // The tolerance is relative, about 0.0094 lm for the 942.5 lm of the isym0 file.
        EXPECT_NEAR(conv::flux(f), fc.flux, 1e-5 * fc.flux);
        // The same figure through the IES side: the file read as IES and integrated there.
        auto as_ies = conv::ies_from_ldt_bytes(*station::read_file(data_dir() + "ldt/" + fc.file, max_file_bytes));
        ASSERT_TRUE(as_ies) << as_ies.err().what();
        EXPECT_NEAR(ies::sphere_flux(*as_ies), fc.flux, 1e-5 * fc.flux);
    }
}

TEST(ldt_read, header_texts_numbers_and_lamp_sets) {
    const ldt_file latin = read_ok("isym1_uniform.ldt");
    EXPECT_EQ(latin.company, "Leuchten M\xC3\xBCller GmbH");  // ISO-8859-1 in the file
    EXPECT_EQ(latin.luminaire_name, "Kugelleuchte \xC3\x98 300");
    EXPECT_EQ(latin.lamps.at(0).colour, "warmwei\xC3\x9F");
    EXPECT_EQ(latin.conversion_factor, 2.0);
    EXPECT_EQ(latin.report_number, "R-2026-01");
    EXPECT_EQ(latin.luminaire_number, "TL-100");
    EXPECT_EQ(latin.date_user, "2026-01-05 / lab");
    EXPECT_EQ(latin.luminaire_length, 600);
    EXPECT_EQ(latin.area_height[3], 10);
    EXPECT_EQ(latin.lorl, 85.5);
    // Index 9 is the last of the ten direct ratios that EULUMDAT places just before the C angles,
    // so a line skipped or read twice earlier in the header would show here.
    EXPECT_EQ(latin.direct_ratios[9], 0.95);
    // The streamed message is evaluated only when the check fails, that is when the list is not
    // empty, so front() is never called on an empty vector.
    EXPECT_TRUE(latin.warnings.empty()) << latin.warnings.front();

    const ldt_file utf8 = read_ok("isym3_uniform_upper.ldt");
    EXPECT_EQ(utf8.luminaire_name, "Uplight \xE2\x80\x9C\xCE\xA9\xE2\x80\x9D");
    // Twelve planes 30 degrees apart put C 270 at index 9.
    EXPECT_EQ(utf8.c_angles[9], 270);
    // The gamma table may begin at 90: this distribution covers the upper hemisphere only.
    EXPECT_EQ(utf8.gamma_angles.front(), 90);

    const ldt_file commas = read_ok("isym2_cosine_commas.ldt");
    EXPECT_EQ(commas.lorl, 85.5);
    // 360 degrees over 24 planes.
    EXPECT_EQ(commas.dc, 15);
    EXPECT_EQ(commas.lamps.at(0).flux, 1500);
    // Matches a part of the text, so the wording around it may change without breaking the checks
    // below.
    const auto has = [&](const std::string& part) {
        return std::any_of(commas.warnings.begin(), commas.warnings.end(),
                           [&](const std::string& w) { return w.find(part) != std::string::npos; });
    };
    // The file departs from the format in three ways, and each has to be reported as a warning
    // while the values above still come through.
    EXPECT_TRUE(has("trailing blanks (first at line 4)"));
    EXPECT_TRUE(has("no line end"));
    EXPECT_TRUE(has("LF or CR alone"));

    const ldt_file two = read_ok("isym4_cosine_two_sets.ldt");
    ASSERT_EQ(two.lamps.size(), 2u);
    EXPECT_EQ(two.lamps[0].count, 2);
    EXPECT_EQ(two.lamps[1].type, "LED spot");
    // 500 + 1500 lm. The flux belongs to the whole lamp set and is not multiplied by the set's
    // count, although the first set holds two lamps.
    EXPECT_EQ(lamp_flux(two), 2000);
}

// Parses each fixture, builds the bytes again and parses those. The comparisons are exact, so
// values that were once read from a file must not drift when written and read a second time.
TEST(ldt_write, compressed_by_the_symmetry_and_read_back_the_same) {
    for (const auto& fc : fixtures) {
        SCOPED_TRACE(fc.file);
        const ldt_file f = read_ok(fc.file);
        auto t = build(f);
        ASSERT_TRUE(t) << t.err().what();
        // The first LF must directly follow a CR. For a 20-character first line in ISO-8859-1 the
        // CR stands at 20 and the LF at 21; an LF alone further up would make the two positions
        // disagree.
        EXPECT_EQ(t->bytes.find("\n"), t->bytes.find("\r\n") + 1);
        auto back = parse(t->bytes);
        ASSERT_TRUE(back) << back.err().what();
        EXPECT_EQ(back->isym, f.isym);
        EXPECT_EQ(back->c_angles, f.c_angles);
        EXPECT_EQ(back->gamma_angles, f.gamma_angles);
        EXPECT_EQ(back->intensity, f.intensity);
        EXPECT_EQ(back->company, f.company);
        EXPECT_EQ(back->luminaire_name, f.luminaire_name);
        EXPECT_EQ(back->lamps.size(), f.lamps.size());
        EXPECT_EQ(back->lorl, f.lorl);
        EXPECT_EQ(back->direct_ratios, f.direct_ratios);
        EXPECT_EQ(back->dc, f.dc);
        // Every character fits ISO-8859-1 except in the file with typographic quotes and an omega.
        EXPECT_EQ(t->utf8, std::string(fc.file) == "isym3_uniform_upper.ldt");
    }
    // The ISO-8859-1 form is the bytes planning tools expect.
    auto latin = build(read_ok("isym1_uniform.ldt"));
    ASSERT_TRUE(latin);
    // 20 characters and the line end make 22 bytes, with the u umlaut as the single byte FC. In
    // UTF-8 the same line would take 23.
    EXPECT_EQ(latin->bytes.substr(0, 22), "Leuchten M\xFCller GmbH\r\n");
}

TEST(ldt_write, texts_are_shortened_to_their_limits_and_bad_tables_refused) {
    ldt_file f = read_ok("isym4_cosine_two_sets.ldt");
    f.luminaire_name = std::string(70, 'a') + "\xC3\xA9" + std::string(20, 'b');  // 91 characters
    f.file_name = "a_long_file_name";
    auto t = build(f);
    ASSERT_TRUE(t) << t.err().what();
    // One warning for each of the two texts changed above; shortening does not make build fail.
    EXPECT_EQ(t->warnings.size(), 2u);
    auto back = parse(t->bytes);
    ASSERT_TRUE(back);
    // The limit is 78 characters, 70 + 1 + 7. The accented letter counts once although it takes
    // two bytes in UTF-8; a limit counted in bytes would leave only six b's.
    EXPECT_EQ(back->luminaire_name, std::string(70, 'a') + "\xC3\xA9" + std::string(7, 'b'));
    EXPECT_EQ(back->file_name, "a_long_f");

    // `what` only labels a failure and is not compared with the error text. The edits are lambdas
    // without captures, which lets them convert to plain function pointers.
    struct bad {
        const char* what;
        void (*edit)(ldt_file&);
    };
    const bad cases[] = {
        {"negative", [](ldt_file& x) { x.intensity[1][2] = -1; }},
        {"not finite", [](ldt_file& x) { x.intensity[0][0] = NAN; }},
        {"rows", [](ldt_file& x) { x.intensity.pop_back(); }},
        {"symmetry", [](ldt_file& x) { x.isym = symmetry::c90_c270; x.c_angles[2] = 91; }},
        {"lamp sets", [](ldt_file& x) { x.lamps.clear(); }},
        {"gamma", [](ldt_file& x) { x.gamma_angles.back() = 181; }},
    };
    for (const auto& b : cases) {
        // Read afresh for each case, so the damage of one edit cannot be the reason the next one
        // is refused.
        ldt_file g = read_ok("isym4_cosine_two_sets.ldt");
        b.edit(g);
        EXPECT_FALSE(build(g)) << b.what;
    }
}

// The lines of a fixture with line `number` (1-based) replaced.
std::string edited(const std::string& file, std::size_t number, const std::string& text) {
    // Replacing a line instead of adding one keeps all later line numbers, which the expected
    // error lines depend on. The fixture has to use CRLF line ends, since the loop splits on
    // nothing else.
    const std::string s = *station::read_file(data_dir() + "ldt/" + file, max_file_bytes);
    std::string out;
    std::size_t pos = 0, n = 1;
    while (pos < s.size()) {
        const std::size_t end = s.find("\r\n", pos);
        // On a last line without CRLF, end is npos; the length is then larger than what remains
        // and substr cuts it to the rest of the file. The break below ends the loop before npos +
        // 2 could wrap around.
        const std::string line = s.substr(pos, end - pos);
        out += (n == number ? text : line) + "\r\n";
        if (end == std::string::npos) break;
        pos = end + 2;
        ++n;
    }
    return out;
}

TEST(ldt_parse, bad_input_is_an_error_naming_the_line) {
    // isym1_uniform.ldt: line 4 Mc, 6 Ng, 24 factor, 26 lamp sets, 43 the C angle, 44-62 gamma,
    // 63-81 intensities.
    struct bad_case {
        std::size_t line_edited;
        const char* text;
        // The line the parser must report, which can differ from the edited one: a wrong count in
        // the header shows only once the tables are measured against it.
        std::size_t line;
        const char* message;
    };
    const bad_case cases[] = {
        {3, "5", 3, "Isym 5 lies outside 0 to 4"},
        {3, "2", 4, "Mc 1 does not suit the symmetry Isym 2"},
        {4, "1440", 43, "need 1478 lines of angles and intensities; the file holds 39"},
        {6, "1801", 43, "need 3603 lines"},
        {6, "18", 80, "2 lines after the intensities"},
        {6, "20", 43, "need 41 lines"},
        {26, "0", 26, "number of lamp sets 0 lies outside 1 to 20"},
        {24, "0", 24, "conversion factor 0 is not positive"},
        {43, "10", 43, "the C angles must begin at 0"},
        {50, "30", 50, "gamma angles are not ascending (50 then 30)"},
        {62, "190", 62, "gamma angle 190 lies outside 0 to 180"},
        {70, "-3", 70, "is negative"},
        {71, "nan", 71, "not a finite number: \"nan\""},
        {72, "1e999", 72, "not a finite number"},
        {73, "", 73, "empty line where a number belongs"},
        {29, "abc", 29, "luminous flux of lamp set 1: not a finite number"},
        {5, "1,5.0", 5, "Dc: not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line_edited) + " -> " + c.text);
        const auto r = parse(edited("isym1_uniform.ldt", c.line_edited, c.text));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.err().line, c.line) << r.err().what();
        EXPECT_NE(r.err().what().find(c.message), std::string::npos) << r.err().what();
    }

    // Mc one short in a file of every plane: the last C angle is read as the first gamma angle.
    const auto short_mc = parse(edited("isym0_cosine.ldt", 4, "35"));
    ASSERT_FALSE(short_mc);
    // The 36 planes are 10 degrees apart, so the leftover C angle is 350. With Mc 35 the file also
    // has 20 lines too many (739 against 719), but the angle error must come first, as it points
    // to the count that is wrong.
    EXPECT_NE(short_mc.err().what().find("gamma angle 350 lies outside 0 to 180: Mc 35 (line 4) may disagree with the C angles"),
              std::string::npos)
        << short_mc.err().what();
    // A mirror plane that the list does not hold.
    const auto odd = parse(edited("isym4_cosine_two_sets.ldt", 52, "100"));  // C 135 -> 100
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.err().line, 52u) << odd.err().what();
    const auto truncated = parse(std::string("company\r\n1\r\n"));
    ASSERT_FALSE(truncated);
    // Input that ends too early is reported at the last line it has.
    EXPECT_EQ(truncated.err().line, 2u);
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(read_file(data_dir() + "lm63_2002_type_a.ies"));
}

// Every value of `a` at its C angle equals `b`'s within `rel`.
void expect_same_table(const ies::ies_file& a, const ies::ies_file& b, double rel) {
    // The peak gives the tolerance a small absolute part, 1e-7 of the largest value; with a
    // relative part alone, points of zero candela would have to match exactly.
    double peak = 0;
    for (const auto& row : a.candela)
        for (double v : row) peak = std::max(peak, v);
    ASSERT_EQ(a.gamma_angles.size(), b.gamma_angles.size());
    for (std::size_t k = 0; k < a.gamma_angles.size(); ++k) EXPECT_NEAR(a.gamma_angles[k], b.gamma_angles[k], 1e-9);
    for (std::size_t i = 0; i < a.c_angles.size(); ++i) {
        // Planes are matched by angle, not by position, so `b` may hold more planes or another
        // order. Planes found only in `b` are not examined.
        const std::size_t j = index_of(b.c_angles, a.c_angles[i]);
        ASSERT_LT(j, b.c_angles.size()) << "C " << a.c_angles[i];
        for (std::size_t k = 0; k < a.gamma_angles.size(); ++k)
            ASSERT_NEAR(a.candela[i][k], b.candela[j][k], rel * a.candela[i][k] + 1e-7 * peak)
                << "C " << a.c_angles[i] << " gamma " << a.gamma_angles[k];
    }
}

// Sends each IES file to LDT and back and compares the result with the first parse. A type other
// than C must be refused with a message saying so, and does not count as converted.
TEST(ldt_convert, every_ies_file_goes_to_ldt_and_back) {
    std::size_t converted = 0;
    // The iterator does not descend into subfolders, so the ldt folder is not searched.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        if (entry.path().extension() != ".ies") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = *station::read_file(entry.path(), ies::max_file_bytes);
        const auto original = ies::parse(bytes);
        if (!original) continue;  // the sample file that is cut short
        // The two flags tell whether the input and the output are LDT: false, true goes from IES
        // to LDT and true, false goes back. The last argument is the stem of the file name.
        auto to_ldt = conv::convert_bytes(bytes, false, true, entry.path().stem().string());
        if (original->type != ies::photometric_type::c) {
            ASSERT_FALSE(to_ldt);
            EXPECT_NE(to_ldt.err().what().find("type C only"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(to_ldt) << to_ldt.err().what();
        const double flux = ies::sphere_flux(*original);
        // flux_in describes the table just parsed and must agree almost exactly; flux_out, taken
        // after the conversion, is allowed a thousandth.
        EXPECT_NEAR(to_ldt->flux_in, flux, 1e-9 * flux);
        EXPECT_NEAR(to_ldt->flux_out, flux, 1e-3 * flux);
        auto back = conv::convert_bytes(to_ldt->text, true, false);
        ASSERT_TRUE(back) << back.err().what();
        const auto again = ies::parse(back->text);
        ASSERT_TRUE(again) << again.err().what();
        expect_same_table(*original, *again, 1e-3);
        EXPECT_NEAR(ies::sphere_flux(*again), flux, 1e-3 * flux);
        // Negative lumens mark absolute photometry, and that mark has to survive the way through
        // LDT.
        EXPECT_EQ(again->lumens_per_lamp < 0, original->lumens_per_lamp < 0);
        if (original->lumens_per_lamp > 0) {
            // Compares the product of lumens and lamp count, since the split between the two may
            // change on the way; a count below one is taken as one.
            EXPECT_NEAR(again->lumens_per_lamp * again->number_of_lamps,
                        original->lumens_per_lamp * std::max(1, original->number_of_lamps),
                        1e-6 * original->lumens_per_lamp);
        }
        for (const char* k : {"LUMINAIRE", "MANUFAC", "TEST", "LUMCAT"}) {
            // Takes the first row with the keyword and gives an empty string when there is none,
            // so a keyword absent from the original must not come back with a value.
            const auto find = [&](const ies::ies_file& f) {
                for (const auto& row : f.keywords)
                    if (row.keyword == k) return row.value;
                return std::string();
            };
            // The expected value is cut to text_limit because the text has passed through an LDT
            // field of limited length.
            EXPECT_EQ(find(*again), first_chars(find(*original), text_limit)) << k;
        }
        // Counted so that an empty or wrong folder fails the test instead of passing with no file
        // compared.
        ++converted;
    }
    EXPECT_GE(converted, 14u);  // every type C file of the folder
}

TEST(ldt_convert, every_symmetry_goes_to_ies_and_back) {
    for (const auto& fc : fixtures) {
        SCOPED_TRACE(fc.file);
        const std::string bytes = *station::read_file(data_dir() + "ldt/" + fc.file, max_file_bytes);
        const ldt_file original = read_ok(fc.file);
        auto ies_text = conv::convert_bytes(bytes, true, false);
        ASSERT_TRUE(ies_text) << ies_text.err().what();
        EXPECT_NEAR(ies_text->flux_out, fc.flux, 1e-3 * fc.flux);
        const auto ies_file = ies::parse(ies_text->text);
        ASSERT_TRUE(ies_file);
        // The IES C range follows the symmetry.
        const double last_c[] = {360, 0, 180, 270, 90};
        // Indexed by the enumerator's number, so the list must stay in the order of Isym 0 to 4.
        // Without symmetry the IES table closes the circle at 360, although the LDT planes of that
        // fixture end at 350.
        EXPECT_EQ(ies_file->c_angles.back(), last_c[static_cast<int>(fc.isym)]);

        auto back = conv::convert_bytes(ies_text->text, false, true);
        ASSERT_TRUE(back) << back.err().what();
        const auto again = parse(back->text);
        ASSERT_TRUE(again) << again.err().what();
        EXPECT_EQ(again->isym, original.isym);
        EXPECT_NEAR(conv::flux(*again), fc.flux, 1e-3 * fc.flux);
        // cd/klm scaled by the same lamp flux: the values as written come back (the factor folded in).
        ASSERT_EQ(again->gamma_angles, original.gamma_angles);
        for (std::size_t i = 0; i < again->c_angles.size(); ++i) {
            const std::size_t j = index_of(original.c_angles, again->c_angles[i]);
            ASSERT_LT(j, original.c_angles.size());
            for (std::size_t k = 0; k < original.gamma_angles.size(); ++k) {
                // The factor is now part of the values: the isym1 file holds 100 with factor 2 and
                // comes back as 200.
                const double want = original.intensity[j][k] * original.conversion_factor;
                // The 1e-9 covers the points where the wanted value is zero, such as those above
                // gamma 90 in the isym4 file.
                EXPECT_NEAR(again->intensity[i][k], want, 1e-3 * want + 1e-9);
            }
        }
        // The header fields are compared exactly, so the IES text has to carry them along with the
        // table.
        EXPECT_EQ(again->company, original.company);
        EXPECT_EQ(again->luminaire_name, original.luminaire_name);
        EXPECT_EQ(again->luminaire_number, original.luminaire_number);
        EXPECT_EQ(again->report_number, original.report_number);
        EXPECT_EQ(again->date_user, original.date_user);
        EXPECT_EQ(again->ityp, original.ityp);
        EXPECT_EQ(again->lorl, original.lorl);
        EXPECT_EQ(again->dff, original.dff);
        EXPECT_EQ(again->direct_ratios, original.direct_ratios);
        EXPECT_EQ(again->luminaire_width, original.luminaire_width);
        EXPECT_EQ(again->area_height, original.area_height);
        ASSERT_EQ(again->lamps.size(), original.lamps.size());
        // Each set is compared by itself; a total of 2000 lm alone would not show that the two
        // sets of the isym4 file had been merged.
        for (std::size_t s = 0; s < original.lamps.size(); ++s) {
            EXPECT_EQ(again->lamps[s].count, original.lamps[s].count);
            EXPECT_EQ(again->lamps[s].type, original.lamps[s].type);
            EXPECT_EQ(again->lamps[s].flux, original.lamps[s].flux);
            EXPECT_EQ(again->lamps[s].colour, original.lamps[s].colour);
            EXPECT_EQ(again->lamps[s].watts, original.lamps[s].watts);
        }
    }
}

TEST(ldt_convert, absolute_photometry_keeps_its_candela) {
    // IES lumens -1: the LDT lamp flux is the distribution's own, LORL 100 %, the count negative.
    const std::string bytes = *station::read_file(data_dir() + "lm63_1991_quadrant_cosine.ies", ies::max_file_bytes);
    const auto original = ies::parse(bytes);
    ASSERT_TRUE(original);
    // The rest of the test relies on this mark in the sample file.
    ASSERT_LT(original->lumens_per_lamp, 0);
    auto d = conv::from_ies(*original);
    ASSERT_TRUE(d) << d.err().what();
    EXPECT_TRUE(d->absolute);
    auto f = conv::to_ldt(*d);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->lorl, 100);
    EXPECT_LT(f->lamps.at(0).count, 0);
    EXPECT_NEAR(lamp_flux(*f), ies::sphere_flux(*original), 1e-9);
    EXPECT_EQ(f->isym, symmetry::quadrant);
    EXPECT_NEAR(f->dff, 100, 1e-9);  // gamma 0-90 only
    EXPECT_EQ(f->ityp, 3);
}

TEST(ldt_convert, files_by_their_extension_and_beside_a_written_ies_file) {
    test::temp_dir dir("ldt");
    // A simulated luminous-intensity run: half-planes C 0, 180, 90, 270 over gamma 0-90.
    analysis_list planes;
    // The planes are deliberately not in ascending order, so the written files have to pair each C
    // angle with its own values.
    for (double c : {0.0, 180.0, 90.0, 270.0}) {
        plane_group g;
        for (double gamma = 0; gamma <= 90; gamma += 5) {
            g.c.push_back(c);
            g.gamma.push_back(gamma);
            // The c / 10 term makes the planes distinguishable: at gamma 0 they read 800, 818, 809
            // and 827 in the order of the list, so exchanged planes would show in the table
            // comparison.
            g.value.push_back(800 * std::cos(gamma * pi / 180) + c / 10);
            g.illuminance.push_back(g.value.back() / 9);
        }
        planes.push_back(g);
    }
    const ies::luminaire_fields fields{"1", "2500", "0.3", "0.6", "0.05", "24", false};
    const auto ies_path = dir / "run.ies";
    const auto written = ies::generate_ies_IESNA_2002(ies_path, dir / "run_color.ies",
                                                      {{"[LUMINAIRE]", "Desk Lamp"}}, fields, planes, planes,
                                                      planes, planes);
    ASSERT_TRUE(written.standard);
    // The 1991 writer takes the completed half-planes. All four already reach gamma 90, so
    // completion has no points to add here.
    ASSERT_TRUE(ies::generate_ies_IESNA_1991(dir / "run_1991.ies", fields, analiza_wynikow(planes).completed));
    for (const char* name : {"run.ies", "run_1991.ies"}) {
        SCOPED_TRACE(name);
        auto out = conv::write_ldt_beside(dir / name);
        ASSERT_TRUE(out) << out.err().what();
        EXPECT_EQ(out->parent_path(), dir.path());
        EXPECT_EQ(out->extension(), ".ldt");
        const auto l = read_file(*out);
        ASSERT_TRUE(l) << l.err().what();
        const auto i = ies::read_file(dir / name);
        ASSERT_TRUE(i);
        auto as_ies = conv::ies_from_ldt_bytes(*station::read_file(*out, max_file_bytes));
        ASSERT_TRUE(as_ies) << as_ies.err().what();
        // Far stricter than the 1e-3 of the round trip above, as the values pass through a single
        // conversion.
        expect_same_table(*i, *as_ies, 1e-6);
    }
    EXPECT_EQ(read_file(dir / "run.ldt")->luminaire_name, "Desk Lamp");
    EXPECT_EQ(read_file(dir / "run.ldt")->file_name, "run");

    // The name field takes the output's stem, cut to its eight characters without a warning; what
    // EULUMDAT has no place for is said.
    auto tilted = conv::convert_file(data_dir() + "lm63_2002_tilt_include.ies", dir / "a_long_stem_name.ldt");
    ASSERT_TRUE(tilted) << tilted.err().what();
    EXPECT_EQ(read_file(dir / "a_long_stem_name.ldt")->file_name, "a_long_s");
    // Exactly one warning, which also shows that shortening the name was not reported.
    ASSERT_EQ(tilted->warnings.size(), 1u);
    EXPECT_NE(tilted->warnings[0].find("TILT data"), std::string::npos);

    // By the output's extension; other endings are refused.
    auto back = conv::convert_file(dir / "run.ldt", dir / "again.IES");
    // The upper-case ending has to be recognised as well.
    ASSERT_TRUE(back) << back.err().what();
    EXPECT_TRUE(ies::read_file(dir / "again.IES"));
    EXPECT_FALSE(conv::convert_file(dir / "run.ldt", dir / "again.txt"));
    // The refusal must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "again.txt"));
}

TEST(ldt_text, numbers_and_encodings) {
    EXPECT_EQ(parse_ldt_number(" 12,5 "), 12.5);
    EXPECT_EQ(parse_ldt_number("-3"), -3.0);
    EXPECT_EQ(parse_ldt_number("+0.25"), 0.25);
    EXPECT_FALSE(parse_ldt_number("inf"));
    // A point and a comma together are refused; neither is taken for a thousands separator.
    EXPECT_FALSE(parse_ldt_number("1.000,5"));
    EXPECT_FALSE(parse_ldt_number("12 cd"));
    // Seven significant digits, not a fixed number of decimals, so small values keep their
    // precision: 0.0001234568 here and 254.6479 below.
    EXPECT_EQ(number_text(0.000123456789), "0.0001234568");
    EXPECT_EQ(number_text(254.64790894703), "254.6479");
    EXPECT_EQ(number_text(2.0), "2");
    // Negative zero loses its sign.
    EXPECT_EQ(number_text(-0.0), "0");
    // The literals are split because a hex escape takes in as many hex digits as follow, and the
    // letter a is one.
    EXPECT_EQ(to_latin1("\xC3\xBC" "a"), std::string("\xFC" "a"));
    // A typographic quote has no place in ISO-8859-1, so there is no result at all rather than a
    // substitute character.
    EXPECT_FALSE(to_latin1("\xE2\x80\x9C"));
    // Counts characters: two of them make four bytes, and no sequence is cut in half.
    EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace station::ldt
