// The literal list notation and the number texts: expected spellings are those the notation's own
// writer produces (checked against it by the cross-check test when it is available).
#include "common/literal.h"
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace station;

const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

TEST(number_text, literal_real_spellings) {
    const std::pair<double, const char*> cases[] = {
        {380.0, "380.0"},
        {0.0123, "0.0123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {5e-324, "5e-324"},
        {1.5e300, "1.5e+300"},
        {-1.5e-300, "-1.5e-300"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1e100, "1e+100"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {12345.678, "12345.678"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {2.0 / 3.0 * 1e-10, "6.666666666666667e-11"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan_, "nan"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(literal_real(v), text) << text;
}

TEST(number_text, shortest_spellings) {
    const std::pair<double, const char*> cases[] = {
        {380.0, "380"}, {0.0123, "0.0123"}, {1e-5, "1e-05"},     {1e16, "1e+16"},
        {-0.0, "-0"},   {0.5, "0.5"},       {123456.0, "123456"}, {0.1 + 0.2, "0.30000000000000004"},
        {-nan_, "nan"}, {-inf, "-inf"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(shortest(v), text) << text;
    EXPECT_EQ(with_decimal_comma(literal_real(380.0)), "380,0");
    EXPECT_EQ(with_decimal_comma(literal_real(0.0123)), "0,0123");
}

TEST(number_text, every_spelling_reads_back_exactly) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        double v;
        const std::uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        for (const auto& text : {literal_real(v), shortest(v)}) {
            auto back = parse_real(text);
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_EQ(std::memcmp(&*back, &v, sizeof v), 0) << text;
        }
        auto lit = parse_literal(literal_real(v));
        ASSERT_TRUE(lit.ok()) << literal_real(v);
        EXPECT_EQ(lit->real(), v) << literal_real(v);
        // Literal reals always carry a fraction or an exponent.
        EXPECT_NE(literal_real(v).find_first_of(".e"), std::string::npos) << literal_real(v);
    }
}

TEST(number_text, parse_real_forms) {
    EXPECT_EQ(parse_real("0,0123"), 0.0123);
    EXPECT_EQ(parse_real(" 380.0 "), 380.0);
    EXPECT_EQ(parse_real("+1.5"), 1.5);
    EXPECT_EQ(parse_real("-1e-05"), -1e-5);
    EXPECT_EQ(parse_real("1e400"), inf);
    EXPECT_EQ(parse_real("-1e-400"), -0.0);
    for (const char* bad : {"", " ", "1.5x", "+-1", "--1", "1 2", "0x10", "abc"})
        EXPECT_FALSE(parse_real(bad).has_value()) << bad;
}

TEST(literal, writes_the_notation) {
    const std::pair<literal_value, const char*> cases[] = {
        {literal_list{}, "[]"},
        {literal_list{1, 2, 3}, "[1, 2, 3]"},
        {literal_list{literal_list{"Date:", "2026-06-18"}, literal_list{"Time [us]:", 40000},
                      literal_list{"Delete dark:", true}, literal_list{"Denoising:", false},
                      literal_list{"x", 380.0}},
         "[['Date:', '2026-06-18'], ['Time [us]:', 40000], ['Delete dark:', True], ['Denoising:', False], "
         "['x', 380.0]]"},
        // A lone list element is spelled as a value: compilers differ on whether T{T{...}} copies.
        {literal_list{literal_value{literal_list{literal_value{literal_list{}}}}}, "[[[]]]"},
        {"it's", "\"it's\""},
        {"a\"b", "'a\"b'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"back\\slash", "'back\\\\slash'"},
        {"tab\tline\nret\r", "'tab\\tline\\nret\\r'"},
        {std::string("nul\0bell\a\x1b\x7f", 11), "'nul\\x00bell\\x07\\x1b\\x7f'"},
        {"", "''"},
        {"Zażółć µ° 380–780 nm", "'Zażółć µ° 380–780 nm'"},
        {"\xc2\xa0nbsp\xc2\xad\xe2\x80\x8b\xe2\x80\xa8", "'\\xa0nbsp\\xad\\u200b\\u2028'"},
        {"\xc2\x85\xef\xbb\xbf\xee\x80\x80", "'\\x85\\ufeff\\ue000'"},
        {"\xf0\x9f\x98\x80 \xf3\xb0\x80\x80", "'😀 \\U000f0000'"},
        {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
        {-0.0, "-0.0"},
    };
    for (const auto& [v, text] : cases) {
        auto w = write_literal(v);
        ASSERT_TRUE(w.ok()) << text << ": " << w.err().what();
        EXPECT_EQ(*w, text);
        auto back = parse_literal(*w);
        ASSERT_TRUE(back.ok()) << text << ": " << back.err().what();
        EXPECT_EQ(*back, v) << text;
    }
}

TEST(literal, writer_refuses_what_cannot_be_read_back) {
    EXPECT_FALSE(write_literal(literal_list{1.0, inf}).ok());
    EXPECT_FALSE(write_literal(nan_).ok());
    EXPECT_FALSE(write_literal(literal_list{std::string("\xff")}).ok());
    EXPECT_FALSE(write_literal(std::string("\xed\xa0\x80")).ok());  // encoded surrogate
    EXPECT_FALSE(write_literal(std::string("\xc0\xaf")).ok());      // overlong
    EXPECT_FALSE(literal_real_list({1.0, nan_}).ok());
    EXPECT_EQ(literal_real_list({380.0, 0.0123, 1e-5}).value(), "[380.0, 0.0123, 1e-05]");
    literal_value deep;
    for (int i = 0; i < 150; ++i) deep = literal_value(literal_list{std::move(deep)});
    EXPECT_FALSE(write_literal(deep).ok());
}

TEST(literal, parses_the_source_notation_forms) {
    const std::pair<const char*, literal_value> cases[] = {
        {" [1, 2.5, 'a', True, False] \n", literal_list{1, 2.5, "a", true, false}},
        {"[\n  1,\n  2,\n]", literal_list{1, 2}},
        {"(1, 2)", literal_list{1, 2}},
        {"(1,)", literal_list{1}},
        {"()", literal_list{}},
        {"(5)", 5},
        {"((('x')))", "x"},
        {"[('Date:', '2026-06-18')]", literal_list{literal_value{literal_list{"Date:", "2026-06-18"}}}},
        {"380.", 380.0},
        {".5", 0.5},
        {"1E5", 1e5},
        {"1.e-3", 1e-3},
        {"-  7", -7},
        {"+7", 7},
        {"000", 0},
        {"007.5", 7.5},
        {"1e400", inf},
        {"-inf", -inf},
        {"[inf, 1]", literal_list{inf, 1}},
        {"9223372036854775807", std::int64_t{9223372036854775807}},
        {"-9223372036854775808", std::int64_t{-9223372036854775807 - 1}},
        {"\"it's\"", "it's"},
        {"'it\\'s'", "it's"},
        {"'a' \"b\"  'c'", "abc"},
        {"'\\x41\\u0142\\U0001F600\\101\\0\\n\\t\\r\\\\\\a\\b\\f\\v'", "A\xc5\x82\xf0\x9f\x98\x80" "A" + std::string(1, '\0') + "\n\t\r\\\a\b\f\v"},
        {"'\\d\\q'", "\\d\\q"},
        {"'a\\\nb'", "ab"},
        {"'Zażółć'", "Zażółć"},
        {"'raw\ttab'", "raw\ttab"},
        {"'''it's\r\n\"ok\"'''", "it's\n\"ok\""},
        {"'''a''' ''", "a"},
        {"''", ""},
    };
    for (const auto& [text, v] : cases) {
        auto r = parse_literal(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.err().what();
        EXPECT_EQ(*r, v) << text;
    }
    auto n = parse_literal("nan");
    ASSERT_TRUE(n.ok());
    EXPECT_TRUE(std::isnan(n->real()));
}

TEST(literal, refuses_everything_else_with_a_position) {
    const char* bad[] = {
        "",          "[",          "]",         "[1,,2]",       "[,]",           "[1 2]",       "(,)",
        "None",      "{}",         "{1: 2}",    "{1}",          "1j",            "0x10",        "1_000",
        "01",        "--1",        "- -1",      "-True",        "+'a'",          "1.2.3",       "1e",
        "1e+",       "'abc",       "'a\nb'",    "'\\x4'",       "'\\u12'",       "'\\ud800'",   "'\\U00110000'",
        "'\\N{DASH}'", "b'x'",     "r'x'",      "u'x'",         "1 # comment",   "[1] [2]",     "true",
        "'\xff'",    "'\xc3'",     "[1]\x01",   "x",            "1abc",          "9223372036854775808",
        "-9223372036854775809", "99999999999999999999999999999999999999999999", "[1)", "(1]",
        "'a' 1",     "\"\\\"",     "[1,\0 2]",   "'''a''",       "'''a'",
    };
    for (const char* text : bad) EXPECT_FALSE(parse_literal(text).ok()) << text;
    auto e = parse_literal("[1,\n 2,\n x]");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.err().line, 3u);
    EXPECT_EQ(e.err().column, 2u);
    EXPECT_NE(e.err().what().find("unknown name 'x'"), std::string::npos) << e.err().what();
    EXPECT_FALSE(parse_literal(std::string("[1, \0]", 6)).ok());
}

TEST(literal, limits_hold) {
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_TRUE(parse_literal(deep).ok());
    EXPECT_FALSE(parse_literal("[" + deep + "]").ok());
    const std::string huge_depth(1'000'000, '[');  // would overflow the stack without the limit
    auto r = parse_literal(huge_depth);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.err().message.find("nested"), std::string::npos);
    std::string parens(5000, '(');
    EXPECT_FALSE(parse_literal(parens + "1" + std::string(5000, ')')).ok());

    literal_limits small;
    small.max_bytes = 10;
    EXPECT_FALSE(parse_literal("[1, 2, 3, 4]", small).ok());
    small.max_bytes = 1000;
    small.max_items = 3;
    EXPECT_TRUE(parse_literal("[1, 2]", small).ok());
    EXPECT_FALSE(parse_literal("[1, 2, 3]", small).ok());
}

TEST(literal, blank_separated_arrays) {
    auto r = parse_blank_array("[380. 381. 382.]");
    ASSERT_TRUE(r.ok()) << r.err().what();
    EXPECT_EQ(*r, literal_value(literal_list{380.0, 381.0, 382.0}));
    r = parse_blank_array("[ 350.   351.5\n 352.25  1e-05 -3 inf]");
    ASSERT_TRUE(r.ok()) << r.err().what();
    EXPECT_EQ(*r, literal_value(literal_list{350.0, 351.5, 352.25, 1e-5, -3, inf}));
    EXPECT_EQ(parse_blank_array("[]").value(), literal_value(literal_list{}));
    for (const char* bad : {"380. 381.", "[380.,381.]", "[380. ... 849.]", "[1 2] 3", "[1 2", "['a' 'b']", "[[1 2]]",
                            "[1 True]"})
        EXPECT_FALSE(parse_blank_array(bad).ok()) << bad;
}

TEST(literal, random_values_round_trip) {
    std::mt19937_64 rng(11);
    std::function<literal_value(int)> make = [&](int depth) -> literal_value {
        switch (rng() % (depth > 3 ? 4 : 5)) {
            case 0: {
                std::string s;
                const int n = static_cast<int>(rng() % 8);
                for (int i = 0; i < n; ++i) {
                    const char pool[] = "ab'\"\\\n\t\x01 ";
                    s += pool[rng() % (sizeof pool - 1)];
                }
                if (rng() % 3 == 0) s += "ł€😀";
                return s;
            }
            case 1: return literal_value(rng() % 2 == 0);
            case 2: return literal_value(static_cast<std::int64_t>(rng()));
            case 3: {
                double v;
                const std::uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof v);
                return std::isfinite(v) ? v : 1.25;
            }
            default: {
                literal_list l;
                const int n = static_cast<int>(rng() % 5);
                for (int i = 0; i < n; ++i) l.push_back(make(depth + 1));
                return l;
            }
        }
    };
    for (int i = 0; i < 2000; ++i) {
        const literal_value v = make(0);
        auto w = write_literal(v);
        ASSERT_TRUE(w.ok());
        auto back = parse_literal(*w);
        ASSERT_TRUE(back.ok()) << *w << ": " << back.err().what();
        EXPECT_EQ(*back, v) << *w;
        EXPECT_EQ(write_literal(*back).value(), *w);
    }
}

}  // namespace
