/*
 * Checks the IES reader from two sides: fixture files on disk go through read_file, and short
 * texts built in the tests go through parse. The resulting ies_file is compared with known angles,
 * header fields and tilt data, and its candela table is integrated by sphere_flux or flux_zonal
 * and held against closed-form values, stated lumens or a brute-force sum. Refused input is
 * checked by message text and, for parse, by line number, so rewording an error or reporting it
 * elsewhere breaks tests here. Tolerated oddities must show up in the warnings. The tests share no
 * mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "common/file_io.h"
#include "photometry/ies.h"
#include "photometry/photometric_flux.h"

namespace station::ies {
namespace {

constexpr double pi = std::numbers::pi;

std::string fixture(const std::string& name) { return std::string(STATION_TEST_DATA) + "/photometry/" + name; }

// A gtest ASSERT cannot be used in a function that returns a value, so a failed read is recorded
// with ADD_FAILURE and the caller carries on with an empty ies_file. That first failure names the
// file and the reader's error; mismatches reported after it follow from the empty tables.
ies_file read_ok(const std::string& name) {
    auto r = read_file(fixture(name));
    if (!r) ADD_FAILURE() << name << ": " << r.err().what();
    return r ? *r : ies_file{};
}

// Brute-force reference for type C: bilinear intensity on a fine midpoint grid over the whole
// sphere, the C range folded back into the file's by its symmetry.
double reference_flux_c(const ies_file& f) {
    const auto& c = f.c_angles;
    const auto& g = f.gamma_angles;
    const double c_hi = c.back();
    // Maps an angle of the full circle into the range the file covers. With a range ending at 90
    // the quadrant is mirrored twice, so 300 becomes 120 and then 60; with one ending at 180, 270
    // becomes 90. Other ranges pass through unchanged, and interp clamps whatever falls outside
    // them.
    const auto fold = [&](double cc) {
        if (c.size() == 1) return c[0];
        if (c_hi == 90) {
            cc = std::fmod(cc, 180.0);
            return cc > 90 ? 180 - cc : cc;
        }
        if (c_hi == 180) return cc > 180 ? 360 - cc : cc;
        return cc;
    };
    // Finds the interval holding x and the weight t of its upper end. upper_bound gives the first
    // angle greater than x, hence the minus 1: in 0, 45, 90 the value 60 yields i = 1 and t = 15 /
    // 45. At or beyond either end t is 0, so the neighbour i + 1 gets no weight.
    const auto interp = [](const std::vector<double>& xs, double x, std::size_t& i, double& t) {
        if (x <= xs.front()) { i = 0; t = 0; return; }
        if (x >= xs.back()) { i = xs.size() - 1; t = 0; return; }
        i = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
        t = (x - xs[i]) / (xs[i + 1] - xs[i]);
    };
    // Cells of 0.25 by 0.05 degrees sampled at their centres: 1440 steps around C, and 3600 in
    // gamma for a file that spans 0 to 180.
    const double dc = 0.25, dg = 0.05;
    double sum = 0;
    for (double cc = dc / 2; cc < 360; cc += dc) {
        std::size_t ci;
        double ct;
        interp(c, fold(cc), ci, ct);
        // Gamma covers just the file's own range, so directions outside it count as dark.
        for (double gg = g.front() + dg / 2; gg < g.back(); gg += dg) {
            std::size_t gi;
            double gt;
            interp(g, gg, gi, gt);
            // The indices are clamped because the code below asks for ci + 1 and gi + 1 even at
            // the last plane or angle, where that entry does not exist.
            const auto at = [&](std::size_t a, std::size_t b) {
                return f.candela[std::min(a, c.size() - 1)][std::min(b, g.size() - 1)];
            };
            const double i0 = at(ci, gi) * (1 - gt) + at(ci, gi + 1) * gt;
            const double i1 = at(ci + 1, gi) * (1 - gt) + at(ci + 1, gi + 1) * gt;
            sum += (i0 * (1 - ct) + i1 * ct) * std::sin(gg * pi / 180);
        }
    }
    // The sine inside the sum and the two steps in radians turn each cell into a solid angle, so
    // candela become lumens. A constant 100 cd over the whole sphere comes out close to 400 pi.
    return sum * (dc * pi / 180) * (dg * pi / 180);
}

TEST(ies_read, variations_of_the_format_with_known_flux) {
    struct expected {
        const char* file;
        format fmt;
        std::size_t n_gamma, n_c;
        double flux;
    };
    // This is twice the trapezoid over C 0-45, which is why the table entry halves it (3380.625).
    // That entry adds 2255.625 for 45-90 and 6761.25 for 90-180, together 12397.5. One factor 2
    // mirrors the half circle, pi / 180 converts to radians, and the other 2 is the integral of
    // sin(gamma) over 0-180, giving about 865.5 lm.
    const double wrapped = 100.125 * 45 + 50.125 * 45;  // integral over C 0-180 of the C profile, degrees
    const expected cases[] = {
        {"lm63_1986_no_format_line.ies", format::lm_63_1986, 9, 1, 400 * pi},
        {"lm63_1991_quadrant_cosine.ies", format::lm_63_1991, 7, 3, 200 * pi / 3},
        {"lm63_1995_wrapped_80_columns.ies", format::lm_63_1995, 37, 4,
         2 * (wrapped / 2 + 50.125 * 45 + 75.125 * 90) * pi / 180 * 2},
        {"lm63_1995_tilt_file.ies", format::lm_63_1995, 3, 1, 400 * pi},
        {"lm63_2002_tabs_commas_blanks.ies", format::lm_63_2002, 4, 5, 300 * pi},
        {"lm63_2002_lf_line_ends.ies", format::lm_63_2002, 5, 1, 400 * pi},
        {"lm63_2002_cr_line_ends.ies", format::lm_63_2002, 5, 1, 400 * pi},
        {"lm63_2002_tilt_include.ies", format::lm_63_2002, 7, 2, 200 * pi},
        {"lm63_2002_multiplier_2_5.ies", format::lm_63_2002, 10, 1, 200 * pi},
        {"lm63_2002_gamma_90_180.ies", format::lm_63_2002, 10, 13, 200 * pi},
        {"lm63_2002_type_b_lateral.ies", format::lm_63_2002, 7, 3, 100 * pi},
        {"lm63_2002_type_a.ies", format::lm_63_2002, 5, 3, 100 * pi},
        {"lm63_2019_format_line.ies", format::lm_63_2019, 3, 1, 200 * pi},
    };
    for (const expected& e : cases) {
        SCOPED_TRACE(e.file);
        const ies_file f = read_ok(e.file);
        EXPECT_EQ(f.fmt, e.fmt);
        EXPECT_EQ(f.gamma_angles.size(), e.n_gamma);
        EXPECT_EQ(f.c_angles.size(), e.n_c);
        // Fatal on purpose of the next loop: over an empty table it would pass without looking at
        // a single row. A failure here also ends the test, so the files listed after this one go
        // unchecked.
        ASSERT_EQ(f.candela.size(), e.n_c);
        for (const auto& row : f.candela) EXPECT_EQ(row.size(), e.n_gamma);
        // The tolerance is relative, about 1.3e-6 lm for 400 pi. It leaves room for rounding but
        // not for the error of a coarse numerical integration.
        EXPECT_NEAR(sphere_flux(f), e.flux, 1e-9 * e.flux);
        EXPECT_TRUE(f.warnings.empty());
    }
}

TEST(ies_read, header_tilt_and_parameters) {
    const ies_file wrapped = read_ok("lm63_1995_wrapped_80_columns.ies");
    // The name is put together from two header lines. header_rows[3], checked below, still holds
    // just the first of them, split at its blanks.
    EXPECT_EQ(wrapped.info.name, "Wrapped lines second line of the name");
    EXPECT_EQ(wrapped.gamma_angles.front(), 0);
    EXPECT_EQ(wrapped.gamma_angles.back(), 180);
    EXPECT_EQ(wrapped.c_angles, (std::vector<double>{0, 45, 90, 180}));
    EXPECT_DOUBLE_EQ(wrapped.input_watts, 30);
    EXPECT_DOUBLE_EQ(wrapped.height, 0.05);
    EXPECT_EQ(wrapped.info.shape, "rectangle");
    // The header rows end before the line holding the first vertical angle.
    ASSERT_EQ(wrapped.header_rows.size(), 8u);
    EXPECT_EQ(wrapped.header_rows[3], (std::vector<std::string>{"[LUMINAIRE]", "Wrapped", "lines"}));

    const ies_file inc = read_ok("lm63_2002_tilt_include.ies");
    EXPECT_EQ(inc.tilt.kind, tilt_kind::include);
    EXPECT_EQ(inc.tilt.lamp_to_luminaire_geometry, 1);
    EXPECT_EQ(inc.tilt.angles, (std::vector<double>{0, 15, 30, 45, 60, 75, 90}));
    EXPECT_EQ(inc.tilt.factors, (std::vector<double>{1, 0.95, 0.94, 0.90, 0.88, 0.87, 0.94}));
    EXPECT_DOUBLE_EQ(inc.lumens_per_lamp, 1000);

    const ies_file file = read_ok("lm63_1995_tilt_file.ies");
    EXPECT_EQ(file.tilt.kind, tilt_kind::file);
    EXPECT_EQ(file.tilt.file, "lamp_tilt.tlt");

    const ies_file mult = read_ok("lm63_2002_multiplier_2_5.ies");
    EXPECT_DOUBLE_EQ(mult.multiplier, 2.5);
    // candela_raw keeps the number as written and candela has the multiplier applied: 40 * 2.5 =
    // 100. The two lamps and the ballast factor of 0.95 leave candela untouched, otherwise the 100
    // would not hold.
    EXPECT_DOUBLE_EQ(mult.candela_raw[0][3], 40);
    EXPECT_DOUBLE_EQ(mult.candela[0][3], 100);
    EXPECT_DOUBLE_EQ(i_max(mult), 100);
    EXPECT_EQ(mult.number_of_lamps, 2);
    EXPECT_DOUBLE_EQ(mult.ballast_factor, 0.95);
    EXPECT_DOUBLE_EQ(mult.input_watts, 18.5);
    EXPECT_DOUBLE_EQ(mult.info.candela_factor, 2.5);

    EXPECT_EQ(read_ok("lm63_2002_type_b_lateral.ies").type, photometric_type::b);
    const ies_file a = read_ok("lm63_2002_type_a.ies");
    EXPECT_EQ(a.type, photometric_type::a);
    EXPECT_EQ(a.units_type, 1);

    const ies_file v2019 = read_ok("lm63_2019_format_line.ies");
    EXPECT_EQ(v2019.format_line, "IES:LM-63-2019");
    EXPECT_EQ(v2019.info.shape, "circle");
    EXPECT_DOUBLE_EQ(v2019.info.voltage, 230);

    const ies_file latin = read_ok("lm63_2002_latin1_header.ies");
    // The reader delivers header text as UTF-8, here two bytes for each accented or special
    // letter. The literal is split after \xa9 because the c of the next word is a hexadecimal
    // digit and would be taken into the escape.
    EXPECT_EQ(latin.info.name, "Lampe \xc3\xa9" "clairage \xc2\xb5");
}

TEST(ies_read, sample_files_of_other_projects) {
    const ies_file lux = read_ok("luxcore_ASA_15M_R2.ies");
    EXPECT_EQ(lux.fmt, format::lm_63_2002);
    EXPECT_EQ(lux.gamma_angles.size(), 37u);
    EXPECT_EQ(lux.c_angles.size(), 73u);
    EXPECT_EQ(lux.c_angles.back(), 180);
    EXPECT_EQ(lux.info.shape, "round");  // 1.24 x 1.24, height 0
    EXPECT_DOUBLE_EQ(lux.lumens_per_lamp, 13000);
    EXPECT_NE(lux.info.name.find("ASA SERIES 150W"), std::string::npos);
    const double lux_flux = sphere_flux(lux);
    // No closed form exists for a measured table, so the flux is compared with the grid sum to
    // within 0.5 %. The two checks after it are a coarse sanity range, 30 % to 100 % of the rated
    // lamp lumens, or 3900 to 13000.
    EXPECT_NEAR(lux_flux, reference_flux_c(lux), 0.005 * lux_flux);
    EXPECT_GT(lux_flux, 0.3 * 13000);
    EXPECT_LT(lux_flux, 13000);

    const ies_file uneven = read_ok("appleseed_test_iesparser_3.ies");
    EXPECT_EQ(uneven.c_angles.size(), 30u);
    EXPECT_EQ(uneven.gamma_angles.size(), 73u);
    EXPECT_DOUBLE_EQ(uneven.multiplier, 1.35985071695148);
    EXPECT_DOUBLE_EQ(uneven.candela[5][10], uneven.candela_raw[5][10] * 1.35985071695148);
    const double uneven_flux = sphere_flux(uneven);
    EXPECT_NEAR(uneven_flux, reference_flux_c(uneven), 0.005 * uneven_flux);
    // The luminaire's stated total: [_TOTALLUMINAIRELUMENS] 7108.8.
    EXPECT_NEAR(uneven_flux, 7108.8, 0.005 * 7108.8);

    const ies_file b = read_ok("appleseed_test_iesparser_2.ies");
    EXPECT_EQ(b.type, photometric_type::b);
    EXPECT_EQ(b.gamma_angles.size(), 45u);
    EXPECT_EQ(b.c_angles.size(), 23u);
    EXPECT_EQ(b.gamma_angles.front(), -90);
    const double b_flux = sphere_flux(b);
    // reference_flux_c handles type C geometry, so this type B file gets a plausibility range
    // instead, 2850 to 9500 lm.
    EXPECT_GT(b_flux, 0.3 * 9500);
    EXPECT_LT(b_flux, 9500);

    const ies_file b5 = read_ok("appleseed_test_iesparser_5.ies");
    EXPECT_EQ(b5.c_angles.front(), 1);

    // Calls read_file directly because read_ok would report the expected refusal as a test
    // failure. The ASSERT has to come before err() is used.
    auto cut = read_file(fixture("appleseed_test_iesparser_4.ies"));
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.err().message.find("file ends before"), std::string::npos) << cut.err().what();
    EXPECT_GT(cut.err().line, 100u);
}

TEST(ies_read, zonal_flux_of_a_file_follows_the_lid_analysis) {
    // Uniform 100 cd sphere in one plane: every half-plane 0-180 gives 4 pi * 100.
    const ies_file one = read_ok("lm63_1986_no_format_line.ies");
    EXPECT_NEAR(flux_zonal(one).flux, 400 * pi, 1e-9);
    // C 0-360: the 360 row repeats 0 and is left out of the mean (1, 2, 1, 2 -> 1.5).
    const ies_file full = read_ok("lm63_2002_tabs_commas_blanks.ies");
    // Counting the 360 row as a fifth plane would give a mean of 1.4 instead of 1.5 and a flux
    // about 7 % too low.
    EXPECT_NEAR(flux_zonal(full).flux, 1.5 * 100 * 2 * pi, 1e-9);
}

TEST(ies_read, refuses_names_without_the_ies_ending) {
    auto r = read_file(fixture("README.md"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.err().message.find("not an .ies file"), std::string::npos);
}

TEST(ies_parse, bad_input_names_the_line) {
    const std::string head = "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n";
    struct bad {
        std::string text;
        std::size_t line;
        const char* message;
    };
    // Oversized counts must be refused from the counts themselves: 90000 by 90000 would need 8.1e9
    // values, and 50000 tilt angles need as many factors, hence 100000. The binary case passes an
    // explicit length because its text starts with a zero byte, at which a plain C string would
    // end and turn it into the empty-file case. 1e308 is a valid number, but the multiplier 10
    // takes it past the range of double.
    const bad cases[] = {
        {"", 0, "empty file"},
        {"IESNA:LM-63-2002\n[TEST] x\n1 2 3\n", 3, "no TILT= line"},
        {head + "1 1000 1 2 1 1 2 0 0\n", 4, "file ends before the luminous opening height"},
        {head + "1 1000 1 two 1 1 2 0 0 0\n1 1 10\n", 4, "number of vertical angles: not a number"},
        {head + "1 1000 1 2.5 1 1 2 0 0 0\n1 1 10\n", 4, "expected a whole number"},
        {head + "1 1000 1 1000000000 1 1 2 0 0 0\n1 1 10\n", 4, "lies outside 1 to 100000"},
        {head + "1 1000 1 90000 90000 1 2 0 0 0\n1 1 10\n0 1 2\n", 4, "the rest of the file holds at most"},
        {head + "1 1000 1 2 1 7 2 0 0 0\n1 1 10\n0 90\n0\n1 1\n", 4, "photometric type 7"},
        {head + "1 1000 1 3 1 1 2 0 0 0\n1 1 10\n0 90 45\n0\n1 1 1\n", 6, "vertical angles are not in ascending order"},
        {head + "1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 x\n", 8, "not a number: \"x\""},
        {head + "1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 nan\n", 8, "not a number"},
        {head + "1 1000 1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 1\n2 2\n", 9, "the angle counts do not match"},
        {head + "1 1000 1 2 2 1 2 0 0 0\n1 1 10\n0 90\n0 90\n1 1\n", 8, "file ends before the candela values"},
        {"IESNA:LM-63-2002\nTILT=INCLUDE\n1 1000000000\n", 3, "number of tilt angles"},
        {"IESNA:LM-63-2002\nTILT=INCLUDE\n1 50000 0 1\n", 3, "the tilt angles and factors need 100000"},
        {"IESNA:LM-63-2002\nTILT=\n", 2, "TILT= without a value"},
        {"IESNA:LM-63-2002\n[_X] 1 q\nTILT=NONE\n", 2, "colour row: not a number"},
        {std::string("\x00\xff\x13garbage\x00TILT", 14), 1, "no TILT= line"},
        {head + "1 1000 10 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1e308 1\n", 8, "are not finite numbers"},
        {head + "1 1000 -1 2 1 1 2 0 0 0\n1 1 10\n0 90\n0\n1 1\n", 4, "multiplier -1.0 is negative"},
    };
    for (const bad& b : cases) {
        SCOPED_TRACE(b.text);
        const auto r = parse(b.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.err().line, b.line) << r.err().what();
        EXPECT_NE(r.err().message.find(b.message), std::string::npos) << r.err().what();
    }
}

TEST(ies_parse, trailing_text_and_short_trailing_values_are_only_noted) {
    const std::string base = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n1 1 10\n0 45 90\n0\n1 2 3\n";
    auto text = parse(base + "END\x1a");
    ASSERT_TRUE(text) << text.err().what();
    ASSERT_EQ(text->warnings.size(), 1u);
    // Two surplus numbers are fewer than one row of three, so they are noted and dropped. In
    // bad_input_names_the_line a surplus of two with rows of two makes a whole extra row, which is
    // refused as a count mismatch.
    auto values = parse(base + "0 0\n");
    ASSERT_TRUE(values) << values.err().what();
    EXPECT_EQ(values->candela[0], (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values->warnings.size(), 1u);
}

TEST(ies_parse, lamp_info_defaults_and_rows) {
    const auto r = parse("IESNA:LM-63-2002\n[_VOLTAGE] 230.0_V\n[_CURRENT] 0.1_A\n[_POWERFACTOR] 0.9\n"
                         "[LUMINAIRE] \"Desk Lamp\"\n[Number_of_C] 1\n[Number_of_y] 2\n"
                         "TILT=NONE\n1 -1 1 2 1 1 2 0.3 0.3 0.0\n1.0 1.0 12.5\n0 90\n0\n5 6\n");
    ASSERT_TRUE(r) << r.err().what();
    const lamp_info& i = r->info;
    EXPECT_EQ(i.name, "Desk Lamp");
    EXPECT_EQ(i.shape, "round");
    // The unit suffix after the underscore is cut off before the number is read: 230.0_V gives
    // 230.
    EXPECT_DOUBLE_EQ(i.voltage, 230.0);
    EXPECT_DOUBLE_EQ(i.current, 0.1);
    EXPECT_DOUBLE_EQ(i.factor, 0.9);
    EXPECT_DOUBLE_EQ(i.power, 12.5);
    EXPECT_DOUBLE_EQ(i.number_of_c_l, 1);
    EXPECT_DOUBLE_EQ(i.number_of_c_y, 2);
    // The positions are part of what is tested: rows are fetched by index and their labels
    // compared letter by letter, so inserting or reordering a row fails here. The value is a
    // variant, and std::get with the wrong type throws.
    const auto rows = lamp_info_rows(i);
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0].first, "Name:");
    EXPECT_EQ(std::get<std::string>(rows[0].second), "Desk Lamp");
    EXPECT_EQ(rows[8].first, "Number o pixels:");
    EXPECT_EQ(std::get<double>(rows[8].second), 0);
    EXPECT_EQ(rows[18].first, "factor");

    const lamp_info defaults;
    EXPECT_EQ(defaults.shape, "rectangle");
    EXPECT_EQ(defaults.luminous_flux, -1);
    EXPECT_EQ(defaults.number_of_c, -1);
    EXPECT_EQ(defaults.factor, 1.0);
    // Quotes that do not make one field are kept as written.
    const auto stray = parse("IESNA:LM-63-2002\n[LUMINAIRE] \"6 INCH DOWNLIGHT\n[LAMP] 4\" LED\n"
                             "[LAMPCAT] \"A\" B\nTILT=NONE\n1 -1 1 1 1 1 2 0 0 0\n1 1 1\n0\n0\n5\n");
    ASSERT_TRUE(stray) << stray.err().what();
    // Here the opening quote has no partner on its line. Compare "Desk Lamp" above, where one
    // quoted field fills the value and the quotes are removed.
    EXPECT_EQ(stray->info.name, "\"6 INCH DOWNLIGHT");
    ASSERT_EQ(stray->keywords.size(), 3u);
    EXPECT_EQ(stray->keywords[1].value, "4\" LED");
    EXPECT_EQ(stray->keywords[2].value, "\"A\" B");
    // A voltage without a number reads as 0.
    const auto bad_v = parse("IESNA:LM-63-2002\n[_VOLTAGE] n/a\nTILT=NONE\n1 -1 1 1 1 1 2 0 0 0\n1 1 1\n0\n0\n5\n");
    ASSERT_TRUE(bad_v);
    EXPECT_EQ(bad_v->info.voltage, 0);
}

TEST(ies_parse, planes_out_of_order_negative_values_and_the_table_kept_once) {
    const std::string head = "IESNA91\n[TEST] measure\nTILT=NONE\n1\n-1\n1\n3\n4\n1\n2\n0 0 0\n1.0 1.0 1.0\n0 45 90\n";
    // The station's own assembly order, each plane with its own values.
    const auto r = parse(head + "0 180 90 270\n100 50 0\n300 150 0\n200 100 0\n400 200 0\n");
    ASSERT_TRUE(r) << r.err().what();
    EXPECT_EQ(r->c_angles, (std::vector<double>{0, 90, 180, 270}));
    // Rows must move together with their angles: the second row in the text, 300 150 0 for C 180,
    // ends up third.
    EXPECT_EQ(r->candela, (std::vector<std::vector<double>>{{100, 50, 0}, {200, 100, 0}, {300, 150, 0}, {400, 200, 0}}));
    ASSERT_EQ(r->warnings.size(), 1u);
    EXPECT_NE(r->warnings[0].find("(0.0 180.0 90.0 270.0): the planes were sorted"), std::string::npos) << r->warnings[0];
    EXPECT_TRUE(r->candela_raw.empty());  // multiplier 1: one table
    // Compares addresses, not contents: with no separate raw table, candela_as_written has to
    // return the candela table itself and not a copy.
    EXPECT_EQ(&candela_as_written(*r), &r->candela);

    // Negative values: read as 0 and said so; the values as written stay apart.
    const auto n = parse(head + "0 90 180 270\n100 -5 0\n1 1 1\n1 1 1\n1 -1 -2\n");
    ASSERT_TRUE(n) << n.err().what();
    EXPECT_EQ(n->candela[0], (std::vector<double>{100, 0, 0}));
    EXPECT_EQ(n->candela[3], (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(candela_as_written(*n)[0], (std::vector<double>{100, -5, 0}));
    EXPECT_EQ(candela_as_written(*n)[1], (std::vector<double>{1, 1, 1}));
    ASSERT_EQ(n->warnings.size(), 1u);
    EXPECT_EQ(n->warnings[0], "3 negative candela values read as 0 (first at line 15)");
    EXPECT_GE(flux_zonal(*n).flux, 0);

    // A header of megabytes: its keyword text is capped, the file still reads.
    std::string big = "IESNA:LM-63-2002\n";
    // Writes numbered keyword rows until the text is three times the byte limit, so the cap is
    // passed well before the TILT line. Reading 5 and 6 afterwards shows that the reader still
    // finds the data behind the ignored text.
    for (int i = 0; big.size() < 3 * max_header_bytes; ++i) big += "[K" + std::to_string(i) + "] text of the keyword\n";
    big += "[LUMINAIRE] late\nTILT=NONE\n1 -1 1 2 1 1 2 0 0 0\n1 1 1\n0 90\n0\n5 6\n";
    const auto h = parse(big);
    ASSERT_TRUE(h) << h.err().what();
    EXPECT_EQ(h->candela[0], (std::vector<double>{5, 6}));
    std::size_t kept = 0;
    for (const auto& k : h->keywords) kept += k.keyword.size() + k.value.size();
    EXPECT_LE(kept, max_header_bytes);
    EXPECT_LE(h->header_rows.size(), max_header_lines + 64);
    ASSERT_EQ(h->warnings.size(), 1u);
    EXPECT_NE(h->warnings[0].find("KiB of keyword text ignored"), std::string::npos) << h->warnings[0];
}

}  // namespace
}  // namespace station::ies
