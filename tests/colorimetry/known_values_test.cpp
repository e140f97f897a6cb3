// Every published reference value of tests/data/colorimetry/known_values.csv, reproduced by the engine.
//
// Inputs: the CIE tables of data/colorimetry. The CIE 13.3 figures were published as computed at
// 1 nm from the 5 nm FL tables; they are reproduced from the linearly interpolated 1 nm FL
// spectra (the form in which the station resamples spectra) and checked at their one-decimal
// figures (within 0.05). The TM-30-18 and CIE 224 figures come from the official calculators,
// which take 5 nm data to 1 nm by the CIE 167 (Sprague) interpolation that CIE 224 prescribes;
// the test does the same.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "colorimetry/colorimetry.h"
#include "colorimetry/constants.h"
#include "colorimetry/tm30.h"
#include "test_data.h"

namespace station::colorimetry {
namespace {

using test::linear_1nm;
using test::sprague_1nm;
using test::table_column;

struct known_row {
    std::string illuminant, quantity, value, tolerance;
};

std::vector<known_row> known_rows() {
    const auto cells = test::read_csv_cells(std::string(STATION_TEST_DATA) + "/colorimetry/known_values.csv");
    std::vector<known_row> rows;
    for (std::size_t i = 1; i < cells.size(); ++i)
        rows.push_back({cells[i][0], cells[i][1], cells[i][2], cells[i][3]});
    return rows;
}

// The 5 nm spectrum of a CIE illuminant as published (FL1-FL12 at 380-780 nm; A and D65 from
// their 1 nm tables at 5 nm steps).
spectrum illuminant_5nm(const std::string& name, int lo = 380, int hi = 780) {
    if (name.rfind("FL", 0) == 0)
        return table_column("cie_FL1_FL12_5nm.csv", std::stoul(name.substr(2)), lo, hi);
    spectrum one = name == "A" ? table_column("cie_illuminant_A_1nm.csv", 1, lo, hi)
                               : table_column("cie_illuminant_D65_1nm.csv", 1, lo, hi);
    spectrum five;
    for (const auto& r : one)
        if (static_cast<int>(r.wavelength) % 5 == 0) five.push_back(r);
    return five;
}

spectrum illuminant_1nm_linear(const std::string& name) {
    if (name == "A") return table_column("cie_illuminant_A_1nm.csv", 1);
    if (name == "D65") return table_column("cie_illuminant_D65_1nm.csv", 1);
    return linear_1nm(illuminant_5nm(name));
}

const tm30_result& tm30_of(const std::string& name) {
    static std::map<std::string, tm30_result> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto r = calculate_TM(sprague_1nm(illuminant_5nm(name)));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.err().what());
        it = cache.emplace(name, r.ok() ? *r : tm30_result{}).first;
    }
    return it->second;
}

const cri_result& cri_of(const std::string& name) {
    static std::map<std::string, cri_result> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto r = SPD_to_CRI(illuminant_1nm_linear(name), 380, 780, 1);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.err().what());
        it = cache.emplace(name, r.ok() ? *r : cri_result{}).first;
    }
    return it->second;
}

// Chromaticity with a chosen observer over 380-780 nm at 5 nm, the way the CIE tabulates the
// illuminants' chromaticities.
xy_values chromaticity(const std::string& name, bool ten_degree) {
    double X = 0, Y = 0, Z = 0;
    for (const auto& r : illuminant_5nm(name)) {
        const auto& c = (ten_degree ? CMF_10DEG_380_780_1NM
                                    : CMF_2DEG_380_780_1NM)[static_cast<std::size_t>(r.wavelength - 380)];
        X += r.value * c[1];
        Y += r.value * c[2];
        Z += r.value * c[3];
    }
    return XYZ_to_xy(X, Y, Z);
}

TEST(KnownValues, EveryPublishedValueIsReproduced) {
    const auto rows = known_rows();
    ASSERT_GT(rows.size(), 200u);
    int checked = 0;
    std::smatch m;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.illuminant + " " + row.quantity + " = " + row.value);
        const double published = std::stod(row.value);
        std::optional<double> ours;
        double tol = 0;
        const std::string& q = row.quantity;
        if (std::regex_match(q, m, std::regex(R"(CIE13\.3 R(a|\d+))"))) {
            const cri_result& c = cri_of(row.illuminant);
            ours = m[1] == "a" ? c.Ra : c.R[std::stoul(m[1]) - 1];
            tol = 0.05;  // the published figure at one decimal
        } else if (q == "TM-30-18 Rf" || q == "TM-30-18 Rg") {
            const tm30_result& t = tm30_of(row.illuminant);
            ours = q.back() == 'f' ? t.Rf_exact : t.Rg_exact;
            tol = std::stod(row.tolerance);
            EXPECT_EQ(q.back() == 'f' ? t.Rf : t.Rg, published);  // the rounded display value
        } else if (q == "TM-30-18 CCT_K") {
            ours = tm30_of(row.illuminant).CCT;
            tol = 1.0;
        } else if (q == "TM-30-18 Duv") {
            // Published with two significant digits (0.0019); the CIE tables give FL2 a Duv of
            // 0.00179 by any interpolation of the 5 nm data, so the check allows 1.5e-4.
            ours = tm30_of(row.illuminant).Duv;
            tol = 1.5e-4;
        } else if (std::regex_match(q, m, std::regex(R"(TM-30-18 Rf,h(\d+))"))) {
            ours = tm30_of(row.illuminant).Rf_hj[std::stoul(m[1]) - 1];
            tol = 0.5;  // published as whole numbers
        } else if (std::regex_match(q, m, std::regex(R"(TM-30-18 Rcs,h(\d+) \(%\))"))) {
            const tm30_result& t = tm30_of(row.illuminant);
            const std::size_t j = std::stoul(m[1]) - 1;
            ours = t.Rcs_hj_exact[j];
            tol = 0.5;
            EXPECT_EQ(t.Rcs_hj[j], published);
        } else if (std::regex_match(q, m, std::regex(R"(TM-30-18 Rhs,h(\d+))"))) {
            const tm30_result& t = tm30_of(row.illuminant);
            const std::size_t j = std::stoul(m[1]) - 1;
            ours = t.Rhs_hj_exact[j];
            tol = 0.005;
            EXPECT_NEAR(t.Rhs_hj[j], published, 1e-12);
        } else if (std::regex_match(q, m, std::regex(R"(TM-30-18 Rf,CES(\d+))"))) {
            ours = tm30_of(row.illuminant).Rf_i[std::stoul(m[1]) - 1];
            tol = std::stod(row.tolerance);
        } else if (q == "CIE 224:2017 Rf") {
            ours = tm30_of(row.illuminant).Rf_exact;
            tol = std::stod(row.tolerance);
        } else if (std::regex_match(q, m, std::regex(R"(CIE19(31 2|64 10)deg (x|y))"))) {
            const bool ten = m[1] == "64 10";
            const xy_values c = chromaticity(row.illuminant, ten);
            ours = m[2] == "x" ? c.x : c.y;
            // 2°: some tabulated values carry only 4 decimals (D65 0.3127). The tabulated 10°
            // values of the FL lamps are not met closer than 3e-4 by the published FL tables with
            // the published 10° observer at any sampling (5 nm, 1 nm linear, the CIE 1 nm set).
            tol = ten ? 3e-4 : 1e-4;
        } else if (q == "CCT_K") {
            // Nominal temperatures (A: 2848 K with c2 = 1.435e-2; D65: 6500 K with c2 = 1.438e-2,
            // on the daylight locus), met by the CCT of the full 360-830 nm tables within 2 K.
            const spectrum s = row.illuminant == "A"
                                   ? table_column("cie_illuminant_A_1nm.csv", 1, 360, 830)
                                   : table_column("cie_illuminant_D65_1nm.csv", 1, 360, 830);
            auto xyz = SPD_to_XYZ_range_step(s, 360, 830, 1);
            ASSERT_TRUE(xyz.ok());
            const xy_values c = XYZ_to_xy(xyz->X, xyz->Y, xyz->Z);
            ours = xy_to_CCT(c.x, c.y);
            tol = 2.0;
        } else {
            ADD_FAILURE() << "no check for this quantity";
            continue;
        }
        ASSERT_TRUE(ours.has_value());
        EXPECT_NEAR(*ours, published, tol);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

}  // namespace
}  // namespace station::colorimetry
