// Bad spectra: every entry point gives an error with a reason, never a crash or a number.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "colorimetry/colorimetry.h"
#include "colorimetry/tm30.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

// One broken spectrum and the word that must appear in its refusal. make is a function, so the
// spectrum is built when the test runs and not during static initialisation of the table.
struct bad_case {
    const char* name;
    std::function<spectrum()> make;
    const char* reason;  // a word the error must contain
};

// The sound base that most cases damage: 1 nm rows from 380 nm, so row i holds the wavelength 380
// + i.
spectrum good() {
    return test::planck(3000);
}

// Changes the value of one row and leaves its wavelength alone; row must be below the row count,
// because the access is unchecked.
spectrum with(std::size_t row, double value) {
    spectrum s = good();
    s[row].value = value;
    return s;
}

// Each case aims at one rule, so that the expected word shows which check refused the spectrum.
const bad_case bad_cases[] = {
    {"NaN value", [] { return with(100, std::numeric_limits<double>::quiet_NaN()); }, "finite"},
    {"infinite value", [] { return with(200, std::numeric_limits<double>::infinity()); }, "finite"},
    {"negative value", [] { return with(50, -0.001); }, "negative"},
    {"empty", [] { return spectrum{}; }, "empty"},
    {"one row",
     [] {
         return spectrum{{550, 1.0}};
     },
     "no value"},
    {"fractional wavelength",
     [] {
         spectrum s = good();
         // 390.5 still lies between its neighbours 389 and 391, so the order stays right and only
         // the whole-number rule is broken.
         s[10].wavelength = 390.5;
         return s;
     },
     "whole"},
    {"descending",
     [] {
         spectrum s = good();
         // Swaps whole rows, so the wavelengths run 389, 391, 390, 392.
         std::swap(s[10], s[11]);
         return s;
     },
     "ascending"},
    {"duplicate row",
     [] {
         spectrum s = good();
         // 385 nm now appears twice in a row: equal neighbours do not count as ascending.
         s.insert(s.begin() + 5, s[5]);
         return s;
     },
     "ascending"},
    {"missing 500 nm",
     [] {
         spectrum s = good();
         // Row 120 is 380 + 120 = 500 nm, and the error must name the wavelength that is missing.
         s.erase(s.begin() + 120);
         return s;
     },
     "500"},
    {"starts at 400 nm", [] { return test::planck(3000, 400, 780); }, "380"},
    {"ends at 700 nm", [] { return test::planck(3000, 380, 700); }, "701"},
    {"5 nm steps",
     [] {
         // Keeps 380, 385, 390 and so on. The first gap at the default 1 nm step is 381, the
         // number the error must contain.
         spectrum s;
         for (const auto& r : good())
             if (static_cast<int>(r.wavelength) % 5 == 0) s.push_back(r);
         return s;
     },
     "381"},
};

TEST(BadInput, EveryEntryPointRefusesWithAReason) {
    for (const bad_case& c : bad_cases) {
        SCOPED_TRACE(c.name);
        const spectrum s = c.make();
        // Wraps the entry points in one shape: no value when the spectrum was accepted, the error
        // text when it was refused. The lambdas hold s by reference, so they may only be called
        // within this pass of the outer loop.
        const std::vector<std::pair<const char*, std::function<std::optional<std::string>()>>> calls = {
            {"evaluate_colour",
             [&] {
                 auto r = evaluate_colour(s);
                 return r ? std::nullopt : std::optional(r.err().what());
             }},
            {"calculate_colorimetry",
             [&] {
                 auto r = calculate_colorimetry(s);
                 return r ? std::nullopt : std::optional(r.err().what());
             }},
            {"SPD_to_XYZ_range_step",
             [&] {
                 auto r = SPD_to_XYZ_range_step(s, 380, 780, 1);
                 return r ? std::nullopt : std::optional(r.err().what());
             }},
            {"SPD_to_CRI",
             [&] {
                 auto r = SPD_to_CRI(s, 380, 780, 1);
                 return r ? std::nullopt : std::optional(r.err().what());
             }},
            {"calculate_TM",
             [&] {
                 auto r = calculate_TM(s);
                 return r ? std::nullopt : std::optional(r.err().what());
             }},
        };
        for (const auto& [name, call] : calls) {
            const auto err = call();
            ASSERT_TRUE(err.has_value()) << name << " accepted the spectrum";
            EXPECT_NE(err->find(c.reason), std::string::npos) << name << ": " << *err;
        }
        // The class reports failure through a false return and error_text instead of a result, and
        // its Y must stay at 0 so that no number can be taken for a measurement.
        Colorimetry obj;
        EXPECT_FALSE(obj.calculate(s));
        EXPECT_FALSE(obj.error_text.empty());
        EXPECT_EQ(obj.Y, 0);
    }
}

// Darkness (a dark direction of a goniometer run) is a measurement: Y = 0, every colour value
// absent, and none of the clear refusals above.
TEST(Darkness, AllZeroSpectrumIsAValidMeasurementWithoutColour) {
    spectrum zero;
    for (int w = 350; w <= 849; ++w) zero.push_back({static_cast<double>(w), 0.0});
    // Light only outside the window is darkness for the window, too.
    spectrum infrared = zero;
    // The last row is 849 nm, well beyond the 780 nm end of the window.
    infrared.back().value = 5.0;
    for (const spectrum& s : {zero, infrared}) {
        auto r = evaluate_colour(s);
        ASSERT_TRUE(r.ok()) << r.err().what();
        EXPECT_TRUE(r->dark);
        EXPECT_EQ(r->X, 0);
        EXPECT_EQ(r->Y, 0);
        EXPECT_EQ(r->Z, 0);
        // Tests presence and not value: one optional that is set would make the whole expression
        // true.
        EXPECT_FALSE(r->CCT || r->Duv || r->dominant || r->Ra || r->R);

        // The frame call must succeed as well: darkness leaves out the TM-30 part without turning
        // the colour part into an error.
        auto frame = evaluate_frame(s);
        ASSERT_TRUE(frame.ok()) << frame.err().what();
        EXPECT_TRUE(frame->colour.dark);
        EXPECT_EQ(frame->colour.Y, 0);
        EXPECT_FALSE(frame->tm30);  // nothing to normalise

        auto basic = calculate_colorimetry(s);
        ASSERT_TRUE(basic.ok()) << basic.err().what();
        EXPECT_TRUE(basic->dark);
        EXPECT_EQ(basic->Y, 0);
        EXPECT_FALSE(basic->CCT);
    }
    // The tables show the illuminance and "-" for everything that does not exist.
    const auto r = *evaluate_colour(zero);
    for (const auto& row : parameter_table_rows(r)) {
        // Only X, Y and Z have a true value of zero in the dark. They keep their usual decimals,
        // two in this table and three in the next, while the rest read "-".
        const bool tristimulus = row.label == "X: " || row.label == "Y: " || row.label == "Z: ";
        EXPECT_EQ(row.value, tristimulus ? "0.00" : "-") << row.label;
    }
    for (const auto& [key, text] : results_table_entries(r, true)) {
        const bool tristimulus = key == "X" || key == "Y" || key == "Z";
        EXPECT_EQ(text, tristimulus ? "0.000" : "-") << key;
    }
    EXPECT_TRUE(cri_table_rows(r).empty());
    Colorimetry report;
    // Skipping 30 rows of a record that starts at 350 nm begins at 380, and 401 rows end at 780.
    EXPECT_TRUE(report.calculate(std::span(zero).subspan(30, 401))) << report.error_text;
    EXPECT_EQ(report.Y, 0);
    EXPECT_FALSE(report.CCT);
    EXPECT_TRUE(report.Rn.empty());
    // The evaluations that need light still say so.
    EXPECT_FALSE(SPD_to_CRI(zero, 380, 780, 1).ok());
    // Cut to exactly 380 ... 780 nm, so the refusal comes from the missing light and not from the
    // range.
    EXPECT_FALSE(calculate_TM(std::span(zero).subspan(30, 401)).ok());
    auto xyz = SPD_to_XYZ_range_step(zero, 380, 780, 1);
    ASSERT_TRUE(xyz.ok());
    EXPECT_EQ(xyz->Y, 0);
    // Darkness does not soften the refusals: one NaN or negative sample, or a spectrum that
    // does not reach 780 nm, is still an error.
    spectrum broken = zero;
    broken[200].value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(evaluate_colour(broken).ok());
    EXPECT_FALSE(evaluate_frame(broken).ok());
    // The rule has no tolerance: even a tiny value below zero is refused.
    broken[200].value = -1e-9;
    EXPECT_FALSE(evaluate_colour(broken).ok());
    EXPECT_FALSE(calculate_colorimetry(broken).ok());
    const spectrum short_dark(zero.begin(), zero.begin() + 300);  // 350 ... 649 nm
    EXPECT_FALSE(evaluate_colour(short_dark).ok());
    EXPECT_FALSE(evaluate_frame(short_dark).ok());
}

TEST(BadInput, StepsOutsideTheLegalOnesAreRefused) {
    for (int step : {3, 20, 50}) {
        auto r = evaluate_colour(good(), {380, 780, step});
        ASSERT_FALSE(r.ok()) << step;
        EXPECT_NE(r.err().what().find("step"), std::string::npos);
    }
    // One value short: 380 ... 780 nm at 1 nm needs 780 - 380 + 1 = 401, so the call is refused
    // although the step itself is legal.
    EXPECT_FALSE(SPD_to_XYZ(std::vector<double>(400, 1.0), 1).ok());  // 401 values needed
}

// X is compared exactly, because rows outside the window must add nothing at all to the sums. The
// check for broken values nevertheless covers the entire record.
TEST(BadInput, RowsOutsideTheWindowAreIgnoredButChecked) {
    // A station spectrum record runs 350-849 nm; only 380-780 is used.
    spectrum wide = test::planck(3000, 350, 849);
    auto a = evaluate_colour(wide);
    auto b = evaluate_colour(good());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->X, b->X);
    EXPECT_EQ(*a->Ra, *b->Ra);
    wide[5].value = -1;  // 355 nm, outside the window, still a broken spectrum
    EXPECT_FALSE(evaluate_colour(wide).ok());
}

}  // namespace
}  // namespace station::colorimetry
