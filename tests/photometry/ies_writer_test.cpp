/*
 * Drives the two IES writers from synthetic half-planes to text and checks the result both
 * literally and by parsing it back. The plane values differ by an offset taken from the C angle,
 * so a swapped row shows up. The 2002 builder yields a standard text, a colour text and a flux;
 * the 1991 builder yields one text, in several tests from the completed planes that
 * analiza_wynikow returns. Number formatting and field quoting, on which the exact comparisons
 * rest, have their own tests first. The last test writes real files into a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <cmath>
#include <numbers>
#include <string>

#include "photometry/ies.h"
#include "photometry/ies_text.h"
#include "photometry/ies_writer.h"
#include "photometry/photometric_flux.h"
#include "support/temp_dir.h"

namespace station::ies {
namespace {

// A half-plane over gamma 0, step, ..., 90 with value f(gamma) (+ offset to tell planes apart).
plane_group half_plane(double c, double step, double offset, double scale = 1) {
    // The four vectors run in parallel, one entry per gamma, with c repeated in each. The 1e-9
    // keeps the sample at 90 when repeated adding of step lands slightly above it. With step 45
    // and no offset the values are 100, 77.5 and 55.
    plane_group g;
    for (double gamma = 0; gamma <= 90 + 1e-9; gamma += step) {
        g.c.push_back(c);
        g.gamma.push_back(gamma);
        g.value.push_back(scale * (100 - gamma / 2) + offset);
        g.illuminance.push_back(g.value.back() / 4);
    }
    return g;
}

analysis_list planes(std::initializer_list<double> cs, double step, double scale = 1) {
    // Each plane gets C / 10 as its offset: C 90 starts at 109 and C 180 at 118. The planes stay
    // in the order given, which the ordering tests rely on, and scale does not affect the offset.
    analysis_list l;
    for (double c : cs) l.push_back(half_plane(c, step, c / 10, scale));
    return l;
}

// Splits at CR LF and leaves a lone line feed inside its line. Text after the last CR LF gets a
// marker, so a missing line end makes a comparison fail instead of passing unseen.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

const std::vector<header_row> lid_header{
    {format_line_2002, ""},   {"[TEST]", ""},          {"[TESTLAB]", "LAB"},
    {"[TESTDATE]", "2024-05-06"}, {"[ISSUEDATE]", "14_30"}, {"[LUMINAIRE]", "Desk Lamp"},
    {"[_VOLTAGE]", "230.0_V"}, {"[_CURRENT]", "0.1_A"},   {"[_POWERFACTOR]", "0.95"},
    {"[_TESTINST]", "Tarvik_Goniometer"}, {"[_TESTDIST]", "3.0"}};

TEST(ies_text, line_encoding_and_numbers) {
    // An empty last field leaves a trailing blank, but a row made of one empty field is written as
    // two quotes, so the line is not blank. Fields holding a blank or a quote are quoted, with
    // inner quotes doubled, and split_fields undoes that.
    EXPECT_EQ(encode_row({"[TEST]", ""}), "[TEST] ");
    EXPECT_EQ(encode_row({""}), "\"\"");
    EXPECT_EQ(encode_row({"[LUMINAIRE]", "Desk Lamp"}), "[LUMINAIRE] \"Desk Lamp\"");
    EXPECT_EQ(encode_row({"a\"b", "c"}), "\"a\"\"b\" c");
    EXPECT_EQ(encode_row({"x", "", "y"}), "x  y");
    EXPECT_EQ(split_fields("[LUMINAIRE] \"Desk \"\"A\"\" Lamp\"  x"),
              (std::vector<std::string>{"[LUMINAIRE]", "Desk \"A\" Lamp", "x"}));
    EXPECT_EQ(real_text(90), "90.0");
    EXPECT_EQ(real_text(5.66), "5.66");
    EXPECT_EQ(real_text(round_to(12.345678, 2)), "12.35");
    EXPECT_EQ(real_text(round_to(0.125, 2)), "0.12");  // the binary value is exactly a tie
    // The text form switches to an exponent of at least two digits for very small and very large
    // values, and a whole number such as 90 keeps its ".0".
    EXPECT_EQ(real_text(1e-5), "1e-05");
    EXPECT_EQ(real_text(1e16), "1e+16");
    EXPECT_EQ(real_text(-0.0), "-0.0");
    // The flag admits a decimal comma. Without it the same digits are refused outright, not cut
    // off at the comma.
    EXPECT_EQ(parse_field_number(" 0,35 ", true), 0.35);
    EXPECT_EQ(parse_field_number("0,35", false), std::nullopt);
    EXPECT_EQ(parse_number("+1.5E2"), 150);
    EXPECT_EQ(parse_number("inf"), std::nullopt);
    EXPECT_EQ(parse_number("1.0_"), std::nullopt);
}

TEST(ies_text, numbers_read_exactly_as_from_chars_reads_them) {
    // The fixed seed makes a failing number come up again on the next run with the same library.
    // With at most 17 digits and exponents of -30 to 30 the values stay far inside the range of
    // double, so from_chars has to accept each one.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> digits(1, 17), point(0, 18), exp(-30, 30), kind(0, 3);
    for (int n = 0; n < 200000; ++n) {
        std::string t = kind(rng) == 0 ? "-" : "";
        const int d = digits(rng), p = point(rng);
        for (int k = 0; k < d; ++k) {
            // The point goes in front of a digit: p = 0 gives forms like .5, and p >= d gives none
            // at all. A number ending in a bare point does not arise.
            if (k == p) t += '.';
            t += static_cast<char>('0' + rng() % 10);
        }
        if (kind(rng) == 1) t += "e" + std::to_string(exp(rng));
        double expected = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), expected);
        ASSERT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
        const auto got = parse_number(t);
        ASSERT_TRUE(got) << t;
        // Compares bit patterns, because == treats 0.0 and -0.0 as equal and would miss a lost
        // sign.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(expected)) << t;
    }
    EXPECT_EQ(parse_number("."), std::nullopt);
    EXPECT_EQ(parse_number("1e"), std::nullopt);
    EXPECT_EQ(parse_number("--1"), std::nullopt);
    EXPECT_EQ(parse_number("+-1"), std::nullopt);
    EXPECT_EQ(parse_number("1e400"), std::nullopt);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*parse_number("-0")), std::bit_cast<std::uint64_t>(-0.0));
}

TEST(ies_2002, exact_text_of_a_small_file) {
    // The commas are read as decimal points, and flux and watts are rounded to one decimal:
    // 1234,56 becomes 1234.6 and 12.34 becomes 12.3. In the parameter line the 3 gamma angles come
    // before the 2 planes.
    const luminaire_fields f{"2", "1234,56", "0,3", "0.6", "0.1", "12.34", false};
    const analysis_list l = planes({0, 180}, 45);
    auto t = build_ies_IESNA_2002({{"[TEST]", ""}, {"[LUMINAIRE]", "Desk Lamp"}}, f, l, l, l, l);
    ASSERT_TRUE(t) << t.err().what();
    EXPECT_EQ(t->standard,
              "IESNA:LM-63-2002\r\n"
              "[TEST] \r\n"
              "[LUMINAIRE] \"Desk Lamp\"\r\n"
              "TILT=NONE\r\n"
              "2 1234.6 1.0 3 2 1 2 0.3 0.6 0.1\r\n"
              "1.0 1.0 12.3\r\n"
              "0.0 45.0 90.0\r\n"
              "0.0 180.0\r\n"
              "100.0 77.5 55.0\r\n"
              "118.0 95.5 73.0\r\n");
    EXPECT_EQ(lines_of(t->colour)[3], "[Number_of_C] 2");
    EXPECT_EQ(lines_of(t->colour)[4], "[Number_of_y] 3");
    // The colour rows stand between the counts and TILT, one per plane and list: the X rows start
    // at index 5 and the last Z row is at 10, which makes two planes times three lists.
    EXPECT_EQ(lines_of(t->colour)[5], "[_X] 100.0 77.5 55.0");
    EXPECT_EQ(lines_of(t->colour)[10], "[_Z] 118.0 95.5 73.0");
    EXPECT_EQ(lines_of(t->colour)[11], "TILT=NONE");
}

TEST(ies_2002, unreadable_fields_and_round_luminaire) {
    const analysis_list l = planes({0}, 30);
    const luminaire_fields bad{"x", "", "wide", "?", "", "n/a", false};
    auto t = build_ies_IESNA_2002({}, bad, l, l, l, l);
    ASSERT_TRUE(t) << t.err().what();
    // Each unreadable field has a fallback: lamp count, flux and watts become 1, the dimensions 0.
    // The file is still written. The 4 is the number of gamma samples at step 30.
    EXPECT_EQ(lines_of(t->standard)[2], "1 1.0 1.0 4 1 1 2 0.0 0.0 0.0");
    EXPECT_EQ(lines_of(t->standard)[3], "1.0 1.0 1.0");
    const luminaire_fields round{"1", "500", "0,3", "0.9", "0.2", "5", true};
    auto r = build_ies_IESNA_2002({}, round, l, l, l, l);
    ASSERT_TRUE(r);
    const std::string params = lines_of(r->standard)[2];
    // With the round flag set the first dimension is written twice and the height as 0, whatever
    // the other two fields say, here 0.9 and 0.2. The reader takes exactly this pattern for a
    // round luminaire. The tail compared is 12 characters long.
    EXPECT_EQ(params.substr(params.size() - 12), " 0.3 0.3 0.0");
    auto back = parse(r->standard);
    ASSERT_TRUE(back) << back.err().what();
    EXPECT_EQ(back->info.shape, "round");
}

TEST(ies_writers, plane_order_of_2002_and_1991_files) {
    const analysis_list l = planes({0, 180, 90, 270}, 10);
    const luminaire_fields f{"1", "1000", "0.5", "0.5", "0.1", "20", false};
    auto t = build_ies_IESNA_2002(lid_header, f, l, l, l, l);
    ASSERT_TRUE(t) << t.err().what();
    const auto std_lines = lines_of(t->standard);
    // lid_header has 11 rows and already begins with the format line, so the plane angles are at
    // index 15. This holds as long as the builder does not write a second format line.
    const std::size_t c_line = lid_header.size() + 4;  // format + rows - 1 + TILT, params, second, gamma
    EXPECT_EQ(std_lines[c_line], "0.0 90.0 180.0 270.0");
    EXPECT_EQ(std_lines[c_line + 2].substr(0, 6), "109.0 ");  // C 90's offset 9
    EXPECT_EQ(std_lines[c_line + 3].substr(0, 6), "118.0 ");

    auto old = build_ies_IESNA_1991(f, analiza_wynikow(l).completed);
    ASSERT_TRUE(old) << old.err().what();
    const auto old_lines = lines_of(*old);
    ASSERT_EQ(old_lines.size(), 19u);
    EXPECT_EQ(old_lines[0], "IESNA91");
    EXPECT_EQ(old_lines[1], "[TEST] measure");
    EXPECT_EQ(old_lines[2], "[MANUFACT] LAB");
    EXPECT_EQ(old_lines[3], "TILT=NONE");
    // The 1991 file states -1 here although the flux field says 1000.
    EXPECT_EQ(old_lines[5], "-1");
    EXPECT_EQ(old_lines[7], "10");
    EXPECT_EQ(old_lines[8], "4");
    EXPECT_EQ(old_lines[11], "0.5 0.5 0.1");
    // Unlike the 2002 file, this one keeps the planes in the order of the list, and the value rows
    // follow it: 100 for C 0, then 118 for C 180.
    EXPECT_EQ(old_lines[14], "0.0 180.0 90.0 270.0");
    EXPECT_EQ(old_lines[15].substr(0, 6), "100.0 ");
    EXPECT_EQ(old_lines[16].substr(0, 6), "118.0 ");
    // The 1991 file takes no decimal comma.
    const luminaire_fields comma{"1", "1000", "0,5", "0.5", "0.1", "20,5", false};
    auto c = build_ies_IESNA_1991(comma, l);
    ASSERT_TRUE(c);
    // The comma makes the field unreadable, so the fallbacks 0.0 and 1.0 appear where the 2002
    // writer would have read a number.
    EXPECT_EQ(lines_of(*c)[11], "0.0 0.5 0.1");
    EXPECT_EQ(lines_of(*c)[12], "1.0 1.0 1.0");
}

TEST(ies_writers, every_file_reads_back_to_its_angles_and_values) {
    // A real assembly: the planes in the order the passes made them (C0, C180, C90, C270), and C0
    // cut short at 70, which the analysis completes from C180 before writing.
    analysis_list l = planes({0, 180, 90, 270}, 2.5, 1.2345);
    // Removes the samples from 72.5 to 90 from all four vectors, which must stay equally long: 37
    // samples less 8 leaves 29, the last at 28 * 2.5 = 70.
    for (int k = 0; k < 8; ++k) {
        l[0].c.pop_back();
        l[0].gamma.pop_back();
        l[0].value.pop_back();
        l[0].illuminance.pop_back();
    }
    analysis_list x = l, y = l, z = l;
    // Different divisors keep the three colour lists apart from each other and from l, and produce
    // values that need rounding to two decimals.
    for (auto* list : {&x, &y, &z})
        for (auto& g : *list)
            for (double& v : g.value) v = v / (list == &x ? 3 : list == &y ? 7 : 11);
    std::vector<header_row> header = lid_header;
    header.push_back({"[_NOTE]", "quote \" and\nline break"});
    const luminaire_fields f{"1", "800", "0.25", "0.25", "0", "15", false};
    auto t = build_ies_IESNA_2002(header, f, l, x, y, z);
    ASSERT_TRUE(t) << t.err().what();
    const lid_analysis a = analiza_wynikow(l);
    auto old = build_ies_IESNA_1991(f, a.completed);
    ASSERT_TRUE(old);

    for (const std::string* text : {&t->standard, &t->colour, &*old}) {
        auto r = parse(*text);
        ASSERT_TRUE(r) << r.err().what();
        EXPECT_EQ(r->c_angles, (std::vector<double>{0, 90, 180, 270}));
        ASSERT_EQ(r->gamma_angles.size(), 37u);
        for (std::size_t k = 0; k < 37; ++k) EXPECT_EQ(r->gamma_angles[k], round_to(2.5 * k, 4));
        ASSERT_EQ(r->candela.size(), 4u);
        // The 1991 file keeps the assembly order; the reader sorts its planes with their rows.
        const std::size_t assembly_index[] = {0, 2, 1, 3};  // C 0, 90, 180, 270 in the list
        for (std::size_t i = 0; i < 4; ++i) {
            const plane_group& g = a.completed[assembly_index[i]];
            ASSERT_EQ(g.plane_c(), r->c_angles[i]);
            ASSERT_EQ(r->candela[i].size(), g.value.size());
            // Exact equality is intended: the file holds the value rounded to two decimals, and
            // reading that text must give the very same double.
            for (std::size_t k = 0; k < g.value.size(); ++k) EXPECT_EQ(r->candela[i][k], round_to(g.value[k], 2));
        }
        if (text != &*old) {
            EXPECT_EQ(r->info.name, "Desk Lamp");
            EXPECT_DOUBLE_EQ(r->info.voltage, 230.0);
            EXPECT_DOUBLE_EQ(r->info.current, 0.1);
            EXPECT_DOUBLE_EQ(r->info.factor, 0.95);
            const auto note = std::find_if(r->keywords.begin(), r->keywords.end(),
                                           [](const keyword_row& k) { return k.keyword == "_NOTE"; });
            ASSERT_NE(note, r->keywords.end());
            EXPECT_EQ(note->value, "quote \" and\nline break");
            EXPECT_EQ(r->keywords[0].keyword, "TEST");
            EXPECT_EQ(r->keywords[0].value, "");
            EXPECT_TRUE(r->warnings.empty());
        } else {
            EXPECT_EQ(r->fmt, format::lm_63_1991);
            EXPECT_EQ(r->info.shape, "circle");  // 0.25 x 0.25 x 0 in the 1991 naming
            EXPECT_EQ(lines_of(*old)[14], "0.0 180.0 90.0 270.0");
            ASSERT_EQ(r->warnings.size(), 1u);
            EXPECT_NE(r->warnings[0].find("sorted"), std::string::npos) << r->warnings[0];
            // Read back, it is the same table as the 2002 file's.
            EXPECT_EQ(r->candela, parse(t->standard)->candela);
        }
    }
    auto colour = parse(t->colour);
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->x_rows.size(), 4u);
    ASSERT_EQ(colour->z_rows.size(), 4u);
    EXPECT_EQ(colour->info.number_of_c_l, 4);
    EXPECT_EQ(colour->info.number_of_c_y, 37);
    const lid_analysis az = analiza_wynikow(z);
    // C 270 is last in both the assembly and the sorted order, so index 3 means the same plane on
    // both sides.
    for (std::size_t k = 0; k < 37; ++k) EXPECT_EQ(colour->z_rows[3][k], round_to(az.completed[3].value[k], 2));
    // The flux of the file's table matches the analysis flux within the 2-decimal rounding.
    EXPECT_NEAR(flux_zonal(*colour).flux, t->flux, 1e-3 * t->flux);
}

TEST(ies_writers, refuse_what_they_cannot_write) {
    const luminaire_fields f;
    EXPECT_FALSE(build_ies_IESNA_2002({}, f, {}, {}, {}, {}));
    const analysis_list l = planes({0, 180}, 10);
    const analysis_list one = planes({0}, 10);
    // The x list has one plane where l has two. Colour lists that do not match the main one are
    // refused, not padded.
    auto missing_colour = build_ies_IESNA_2002({}, f, l, one, l, l);
    ASSERT_FALSE(missing_colour);
    EXPECT_NE(missing_colour.err().message.find("colour lists"), std::string::npos);
    analysis_list ragged = planes({0, 90}, 10);
    ragged[1] = half_plane(90, 30, 0);  // 4 values where the first half-plane has 10
    auto r = build_ies_IESNA_1991(f, ragged);
    ASSERT_FALSE(r);
    EXPECT_NE(r.err().message.find("holds 4 values for 10 gamma angles"), std::string::npos) << r.err().message;
}

TEST(ies_writers, a_failed_file_does_not_stop_the_other) {
    const test::temp_dir dir("photometry");
    const analysis_list l = planes({0, 180}, 10);
    const luminaire_fields f{"1", "1000", "0.5", "0.5", "0.1", "20", false};
    // The folder in the first path does not exist, so that file cannot be opened. Each file
    // reports its own result, and the flux is still returned because it comes from the analysis
    // and not from what was written.
    const auto w = generate_ies_IESNA_2002(dir / "missing_folder" / "002.ies", dir / "003.ies", lid_header, f, l,
                                           l, l, l);
    EXPECT_FALSE(w.standard);
    EXPECT_TRUE(w.colour) << w.colour.err().what();
    EXPECT_NEAR(w.flux, analiza_wynikow(l).flux, 1e-9);
    auto back = read_file(dir / "003.ies");
    ASSERT_TRUE(back) << back.err().what();
    EXPECT_EQ(back->x_rows.size(), 2u);
    EXPECT_TRUE(generate_ies_IESNA_1991(dir / "001.ies", f, analiza_wynikow(l).completed));
    EXPECT_TRUE(read_file(dir / "001.ies"));
}

}  // namespace
}  // namespace station::ies
