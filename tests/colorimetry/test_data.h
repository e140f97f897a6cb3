// Loading of the published tables and spectra the colorimetry tests evaluate.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "colorimetry/spectrum.h"

namespace station::colorimetry::test {

// Cells of a CSV file with quoted fields; the header is the first row.
inline std::vector<std::vector<std::string>> read_csv_cells(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells(1);
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                cells.emplace_back();
            else
                cells.back() += c;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Column `col` of a published spectral table in data/colorimetry, rows lo ... hi nm.
inline spectrum table_column(const std::string& file, std::size_t col, int lo = 380, int hi = 780) {
    const auto rows = read_csv_cells(std::string(STATION_SOURCE_DATA) + "/colorimetry/" + file);
    spectrum s;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const double w = std::stod(rows[i][0]);
        if (w >= lo && w <= hi) s.push_back({w, std::stod(rows[i][col])});
    }
    return s;
}

// Linear interpolation of a 5 nm spectrum to 1 nm (as the station resamples spectra).
inline spectrum linear_1nm(const spectrum& s5) {
    spectrum out;
    for (std::size_t i = 0; i + 1 < s5.size(); ++i)
        for (int k = 0; k < 5; ++k)
            out.push_back({s5[i].wavelength + k, (s5[i].value * (5 - k) + s5[i + 1].value * k) / 5.0});
    out.push_back(s5.back());
    return out;
}

// Sprague interpolation (CIE 167) of a 5 nm spectrum to 1 nm, the interpolation CIE 224 asks for.
inline spectrum sprague_1nm(const spectrum& s5) {
    const std::size_t n = s5.size();
    std::vector<double> y(n + 4);
    for (std::size_t i = 0; i < n; ++i) y[i + 2] = s5[i].value;
    auto v = [&](std::size_t i) { return s5[i].value; };
    auto w = [&](std::size_t i) { return s5[n - 1 - i].value; };
    y[1] = (508 * v(0) - 540 * v(1) + 488 * v(2) - 367 * v(3) + 144 * v(4) - 24 * v(5)) / 209;
    y[0] = (884 * v(0) - 1960 * v(1) + 3033 * v(2) - 2648 * v(3) + 1080 * v(4) - 180 * v(5)) / 209;
    y[n + 2] = (508 * w(0) - 540 * w(1) + 488 * w(2) - 367 * w(3) + 144 * w(4) - 24 * w(5)) / 209;
    y[n + 3] = (884 * w(0) - 1960 * w(1) + 3033 * w(2) - 2648 * w(3) + 1080 * w(4) - 180 * w(5)) / 209;
    spectrum out;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double* p = &y[i];
        const double a[6] = {p[2],
                             (2 * p[0] - 16 * p[1] + 16 * p[3] - 2 * p[4]) / 24,
                             (-p[0] + 16 * p[1] - 30 * p[2] + 16 * p[3] - p[4]) / 24,
                             (-9 * p[0] + 39 * p[1] - 70 * p[2] + 66 * p[3] - 33 * p[4] + 7 * p[5]) / 24,
                             (13 * p[0] - 64 * p[1] + 126 * p[2] - 124 * p[3] + 61 * p[4] - 12 * p[5]) / 24,
                             (-5 * p[0] + 25 * p[1] - 50 * p[2] + 50 * p[3] - 25 * p[4] + 5 * p[5]) / 24};
        for (int k = 0; k < 5; ++k) {
            const double X = k / 5.0;
            out.push_back(
                {s5[i].wavelength + k, a[0] + X * (a[1] + X * (a[2] + X * (a[3] + X * (a[4] + X * a[5]))))});
        }
    }
    out.push_back(s5.back());
    return out;
}

// Relative Planckian radiator at 1 nm (c2 = 1.4388e-2 m·K), written independently of the engine.
inline spectrum planck(double T, int lo = 380, int hi = 780) {
    spectrum s;
    for (int w = lo; w <= hi; ++w) {
        const double l = w * 1e-9;
        s.push_back({static_cast<double>(w), 1e-30 / (std::pow(l, 5) * std::expm1(1.4388e-2 / (l * T)))});
    }
    return s;
}

inline spectrum scaled(spectrum s, double k) {
    for (auto& r : s) r.value *= k;
    return s;
}

}  // namespace station::colorimetry::test
