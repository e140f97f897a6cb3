// The display evaluation, the Colorimetry class and the display helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "colorimetry/colorimetry.h"
#include "colorimetry/locus.h"
#include "colorimetry/tm30.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

TEST(Display, IlluminanceInLuxFor683LumensPerWatt) {
    // 1 W·m⁻²·nm⁻¹ at 555 nm only, 1 nm wide: 683 · ȳ(555) lx.
    spectrum s;
    // With every other sample at 0 the sum keeps a single term. ȳ(555) is 1 for the 2° observer,
    // so Y = 683 · 1 · 1 nm = 683.
    for (int w = 380; w <= 780; ++w) s.push_back({static_cast<double>(w), w == 555 ? 1.0 : 0.0});
    auto r = evaluate_colour(s);
    ASSERT_TRUE(r.ok());
    EXPECT_NEAR(r->Y, 683.0, 1e-9);
    // The published absolute LED spectrum is scaled to 500 lx.
    const auto rows =
        test::read_csv_cells(std::string(STATION_TEST_DATA) + "/colorimetry/model_pcLED_abs_500lx_Wm2nm.csv");
    spectrum led;
    // Starts at 1 to pass over the first row; std::stod throws on a cell that is not a number.
    for (std::size_t i = 1; i < rows.size(); ++i)
        led.push_back({std::stod(rows[i][0]), std::stod(rows[i][1])});
    auto l = evaluate_colour(led);
    ASSERT_TRUE(l.ok());
    EXPECT_NEAR(l->Y, 500.0, 0.001);
}

// A 400-700 nm window at 5 nm uses the 61 samples 400, 405 ... 700; the peak is looked for among
// them only.
TEST(Display, ParameterWindowSelectsTheSamples) {
    // The rows run from 380 nm in 1 nm steps, so the index of a wavelength is the wavelength minus
    // 380.
    spectrum s = test::planck(6000);
    s[395 - 380].value = 1e6;  // a spike outside the 5 nm grid
    s[720 - 380].value = 2e6;  // and one outside the window
    // Lower than both other spikes, so a peak search that strayed to either of them would not
    // return 650.
    s[650 - 380].value = 5e5;
    auto r = evaluate_colour(s, {400, 700, 5});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->peak, 650);
    auto x = SPD_to_XYZ_range_step(s, 400, 700, 5);
    ASSERT_TRUE(x.ok());
    // Works out Y independently, using column 2 of the observer table as ȳ. The grid has (700 -
    // 400) / 5 + 1 = 61 samples, and each stands for 5 nm, hence the factor 5 in the expected
    // value.
    double Y = 0;
    int n = 0;
    for (const auto& row : s)
        if (row.wavelength >= 400 && row.wavelength <= 700 && static_cast<int>(row.wavelength) % 5 == 0) {
            Y += row.value * CMF_2DEG_380_780_1NM[static_cast<std::size_t>(row.wavelength - 380)][2];
            ++n;
        }
    EXPECT_EQ(n, 61);
    EXPECT_NEAR(r->Y, 683 * 5 * Y, 1e-9 * r->Y);
    // Compared exactly: both entry points must do the same arithmetic, not merely come close.
    EXPECT_EQ(r->Y, x->Y);
}

// Two samples share the top value 3. A search that also moved on to equal values would end at 600
// instead of 500.
TEST(Display, PeakIsTheFirstLargestSample) {
    spectrum s;
    for (int w = 380; w <= 780; ++w)
        s.push_back({static_cast<double>(w), (w == 500 || w == 600) ? 3.0 : 1.0});
    EXPECT_EQ(evaluate_colour(s)->peak, 500);
}

// L compares the source's Y with a white of the same Y, so it is 116 · 1 - 16 = 100 whatever the
// source. Only a and b then tell illuminants apart, and they are near 0 for D65 itself.
TEST(Display, LabAgainstD65AtTheSourceLuminance) {
    auto d65 = evaluate_colour(test::table_column("cie_illuminant_D65_1nm.csv", 1));
    ASSERT_TRUE(d65.ok());
    EXPECT_NEAR(d65->L, 100, 1e-9);
    EXPECT_NEAR(d65->a, 0, 0.05);
    EXPECT_NEAR(d65->b, 0, 0.05);
    auto a = evaluate_colour(test::table_column("cie_illuminant_A_1nm.csv", 1));
    ASSERT_TRUE(a.ok());
    EXPECT_GT(a->b, 50);  // A is much yellower than D65
    EXPECT_GT(a->a, 10);
    const Lab_values none = XYZ_to_Lab(0, 0, 0);
    // Also catches a NaN from the zero input, since NaN never compares equal to 0.
    EXPECT_EQ(none.L, 0);
}

// The excitation purity is the distance from the white to the colour divided by the distance from
// the white to the locus on the same ray, so a midpoint must give 0.5. The wavelengths 480.5 and
// 575.3 fall between whole nanometres and therefore need interpolation.
TEST(Display, DominantWavelengthAgainstEqualEnergyWhite) {
    for (double wl : {450.0, 480.5, 520.0, 575.3, 610.0, 650.0}) {
        const xy_values p = spectral_locus_xy(wl);
        // Half way between the white and the locus: the same dominant wavelength.
        const auto d = find_dominant_wavelength((p.x + 1.0 / 3) / 2, (p.y + 1.0 / 3) / 2);
        ASSERT_TRUE(d.dominant_wavelength) << wl;
        EXPECT_NEAR(*d.dominant_wavelength, wl, 0.05);
        EXPECT_NEAR(*d.excitation_purity, 0.5, 1e-3);
    }
    // The ray from the white through this point leaves the diagram across the line of purples,
    // where no single wavelength exists. The opposite ray meets the locus in the green, which
    // gives the complementary wavelength.
    const auto purple = find_dominant_wavelength(0.35, 0.15);
    EXPECT_FALSE(purple.dominant_wavelength);
    ASSERT_TRUE(purple.complementary_wavelength);
    EXPECT_GT(*purple.complementary_wavelength, 490);
    EXPECT_LT(*purple.complementary_wavelength, 570);
    // The white point itself has no direction, so there is no ray to follow.
    EXPECT_FALSE(find_dominant_wavelength(1.0 / 3, 1.0 / 3).dominant_wavelength);
    EXPECT_FALSE(find_dominant_wavelength(std::nan(""), 0.3).dominant_wavelength);
}

TEST(Display, WavelengthColours) {
    const rgb_values violet = nm_to_RGB(380);  // factor 0.3 at the short end
    EXPECT_NEAR(violet.r, std::pow(0.3, 0.99), 1e-12);
    EXPECT_EQ(violet.g, 0);
    EXPECT_NEAR(violet.b, std::pow(0.3, 0.99), 1e-12);
    const rgb_values green = nm_to_RGB(510);
    EXPECT_EQ(green.r, 0);
    EXPECT_EQ(green.g, 1);
    EXPECT_EQ(green.b, 0);
    const rgb_values red = nm_to_RGB(700);
    // 1 - 55/135 is 80/135 = 0.593, and raised to 0.99 it gives about 0.596.
    EXPECT_NEAR(red.r, std::pow(1 - 55.0 / 135, 0.99), 1e-12);
    for (double w : {340.0, 379.9, 780.5, 850.0}) {
        const rgb_values c = nm_to_RGB(w);
        EXPECT_EQ(c.r + c.g + c.b, 0) << w;
    }
    // Steps of 0.5 are exact in binary, so the loop lands precisely on whole wavelengths such as
    // 380 and 780. A NaN would fail both comparisons and so be caught as well.
    for (double w = 340; w <= 850; w += 0.5) {
        const rgb_values c = nm_to_RGB(w);
        for (double v : {c.r, c.g, c.b}) EXPECT_TRUE(v >= 0 && v <= 1) << w;
    }
}

TEST(Display, HexColours) {
    EXPECT_EQ(rgb_to_hex(258, 0, 15.4), "#ff000f");
    EXPECT_EQ(rgb_to_hex(-3, 127.5, 255), "#0080ff");
    EXPECT_EQ(rgb_to_hex(std::nan(""), 16, 1), "#001001");
}

TEST(Display, ColorimetryClassExposesTheResult) {
    const spectrum fl2 = test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 2));
    Colorimetry c;
    ASSERT_TRUE(c.calculate(fl2));
    auto cri = SPD_to_CRI(fl2, 380, 780, 1);
    ASSERT_EQ(c.Rn.size(), 14u);
    EXPECT_EQ(c.Rn[8][0], cri->R[8]);  // R9
    EXPECT_EQ(c.Ra, cri->Ra);
    ASSERT_TRUE(c.CCT);
    EXPECT_NEAR(*c.CCT, 4225, 1);
    // Formats the values that calculate() left in the object, so it has to come after it.
    c.presentation();
    ASSERT_EQ(c.presentation_rows.size(), 14u);
    const char* labels[] = {"X: ", "Y: ", "Z: ", "x: ",   "y: ",   "u: ",         "v: ",
                            "L: ", "a: ", "b: ", "CCT: ", "Duv: ", "Peak [nm]: ", "Dominant: "};
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(c.presentation_rows[i][0], labels[i]);
    EXPECT_EQ(c.presentation_rows[3][1], "0.3721");
}

// The live view's single call gives what the two separate ones give.
TEST(Display, FrameEvaluationEqualsTheSeparateCalls) {
    // The comparisons below are exact on purpose: the combined call may share work between the two
    // evaluations but must not change a single bit of the results.
    const spectrum fl2 = test::linear_1nm(test::table_column("cie_FL1_FL12_5nm.csv", 2));
    auto frame = evaluate_frame(fl2);
    auto colour = evaluate_colour(fl2);
    auto tm = calculate_TM(fl2);
    ASSERT_TRUE(frame.ok() && colour.ok() && tm.ok());
    EXPECT_EQ(frame->colour.Y, colour->Y);
    EXPECT_EQ(frame->colour.CCT, colour->CCT);
    EXPECT_EQ(frame->colour.Ra, colour->Ra);
    ASSERT_TRUE(frame->tm30);
    EXPECT_EQ(frame->tm30->Rf_exact, tm->Rf_exact);
    EXPECT_EQ(frame->tm30->Rcs_hj_exact, tm->Rcs_hj_exact);
    // A window inside a spectrum that lacks 380 nm: the colour result exists, TM-30 does not.
    auto partial = evaluate_frame(test::planck(3000, 390, 780), {400, 700, 5});
    ASSERT_TRUE(partial.ok());
    EXPECT_FALSE(partial->tm30);
    // Without the window argument the evaluation starts at 380 nm, which this spectrum lacks, so
    // the whole call fails rather than just the TM-30 part.
    EXPECT_FALSE(evaluate_frame(test::planck(3000, 390, 780)).ok());
    spectrum bad = fl2;
    bad[3].value = -1;
    EXPECT_FALSE(evaluate_frame(bad).ok());
}

// The input starts at 350 nm, so 380 nm sits at index 30 with the value 2 · 380 = 760. The cut
// keeps 780 - 380 + 1 = 401 rows, the last at index 400.
TEST(Display, CutTo380780) {
    std::vector<double> wl, val;
    for (int w = 350; w <= 849; ++w) {
        wl.push_back(w);
        val.push_back(w * 2.0);
    }
    auto cut = cut_380_780(wl, val);
    ASSERT_TRUE(cut.ok());
    ASSERT_EQ(cut->size(), 401u);
    EXPECT_EQ((*cut)[0].value, 760.0);
    EXPECT_EQ((*cut)[400].wavelength, 780.0);
    wl.erase(wl.begin() + 30);  // 380 removed
    // Removed from both vectors to keep their lengths equal, which leaves the gap at 380 nm as the
    // only reason for the refusal.
    val.erase(val.begin() + 30);
    EXPECT_FALSE(cut_380_780(wl, val).ok());
}

}  // namespace
}  // namespace station::colorimetry

namespace station::colorimetry {
namespace {

// The same CCT is rounded differently by table: 6501.87 reads 6501.9 among the parameters and 6502
// among the results. The results table has 13 entries, and asking for the CRI adds Ra and R1 to
// R14, making 28 with Ra at index 13 and R14 at 27.
TEST(Display, TableTextsFollowTheDisplayRoundings) {
    colour_result r;
    r.X = 12.345;
    r.Y = 100;
    r.x = 0.31274;
    r.peak = 450;
    r.CCT = 6501.87;
    const auto rows = parameter_table_rows(r);
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows[0].number, "  1.");
    EXPECT_EQ(rows[13].number, "  14.");
    EXPECT_EQ(rows[0].tag, "evenrow");
    EXPECT_EQ(rows[1].tag, "oddrow");
    EXPECT_EQ(rows[3].value, "0.3127");
    EXPECT_EQ(rows[10].label, "CCT: ");
    EXPECT_EQ(rows[10].value, "6501.9");
    EXPECT_EQ(rows[11].value, "-");  // Duv absent
    EXPECT_EQ(rows[13].value, "-");  // dominant absent
    EXPECT_TRUE(cri_table_rows(r).empty());
    auto e = results_table_entries(r, true);
    ASSERT_EQ(e.size(), 28u);  // no CRI: its entries say so rather than keep a value
    EXPECT_EQ(e[2], (std::pair<std::string, std::string>{"CCT", "6502"}));
    EXPECT_EQ(e[13], (std::pair<std::string, std::string>{"Ra", "-"}));
    EXPECT_EQ(e[27], (std::pair<std::string, std::string>{"R14", "-"}));
    EXPECT_EQ(results_table_entries(r, false).size(), 13u);
    r.CCT.reset();
    // An absent CCT reads "0" in this table, unlike Duv, which reads "-" among the parameters.
    EXPECT_EQ(results_table_entries(r, false)[2].second, "0");
    r.Ra = 81.96;
    // Value-initialised, so the other thirteen indices are 0 and only R9, at index 8, is set.
    r.R = std::array<double, 14>{};
    (*r.R)[8] = -20.04;
    const auto cri = cri_table_rows(r);
    // Ra takes row 0, so Rn stands at row n and R9 is found at row 9.
    ASSERT_EQ(cri.size(), 15u);
    EXPECT_EQ(cri[0].label, "  Ra: ");
    EXPECT_EQ(cri[0].value, "82.0");
    EXPECT_EQ(cri[0].tag, "ra");
    EXPECT_EQ(cri[9].label, "  R9: ");
    EXPECT_EQ(cri[9].value, "-20.0");
    EXPECT_EQ(cri[9].background, "#E60036");
    EXPECT_EQ(results_table_entries(r, true).size(), 28u);
}

}  // namespace
}  // namespace station::colorimetry
