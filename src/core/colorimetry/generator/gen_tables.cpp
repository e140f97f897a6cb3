// Build-time generator of the colorimetry constant tables.
//   gen_tables <data/colorimetry folder> <output .cpp>
// Published values are copied as the decimal strings of the CSV files; derived tables (linear and
// Sprague interpolation, the equidistant locus points) are computed here and printed with 17
// significant digits, so the compiled doubles are exactly the computed ones.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // cells as published
};

csv read_csv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    csv c;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        if (first) {
            c.header = cells;
            first = false;
        } else {
            if (cells.size() != c.header.size())
                throw std::runtime_error("ragged row in " + path + ": " + line);
            c.rows.push_back(cells);
        }
    }
    return c;
}

double num(const std::string& s) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) throw std::runtime_error("not a number: " + s);
    return v;
}

std::string fmt(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Rows of `c` with lo <= wavelength <= hi, cells verbatim; checks the 1 nm (or `step`) grid.
std::vector<std::vector<std::string>> select(const csv& c, int lo, int hi, int step,
                                             const std::string& what) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : c.rows) {
        const double w = num(r[0]);
        if (w >= lo && w <= hi) out.push_back(r);
    }
    const std::size_t expect = static_cast<std::size_t>((hi - lo) / step + 1);
    if (out.size() != expect) throw std::runtime_error(what + ": wrong number of rows");
    for (std::size_t i = 0; i < out.size(); ++i)
        if (num(out[i][0]) != lo + static_cast<double>(i) * step)
            throw std::runtime_error(what + ": grid gap");
    return out;
}

void emit_rows(std::ostream& o, const std::string& name, std::size_t rows, std::size_t cols,
               const std::vector<std::vector<std::string>>& cells) {
    o << "const table<" << rows << ", " << cols << "> " << name << " = {{\n";
    for (const auto& r : cells) {
        if (r.size() != cols) throw std::runtime_error(name + ": wrong column count");
        o << "    {{";
        for (std::size_t j = 0; j < r.size(); ++j) o << (j ? ", " : "") << r[j];
        o << "}},\n";
    }
    o << "}};\n\n";
}

// Linear interpolation of a 5 nm table (rows verbatim) onto 1 nm between lo and hi.
std::vector<std::vector<std::string>> linear_1nm(const std::vector<std::vector<std::string>>& five, int lo,
                                                 int hi) {
    std::vector<std::vector<std::string>> out;
    for (int w = lo; w <= hi; ++w) {
        const int i = (w - lo) / 5, k = (w - lo) % 5;
        if (k == 0) {
            out.push_back(five[static_cast<std::size_t>(i)]);
            continue;
        }
        std::vector<std::string> row{std::to_string(w)};
        for (std::size_t j = 1; j < five[0].size(); ++j) {
            const double a = num(five[static_cast<std::size_t>(i)][j]),
                         b = num(five[static_cast<std::size_t>(i + 1)][j]);
            row.push_back(fmt((a * (5 - k) + b * k) / 5.0));
        }
        out.push_back(row);
    }
    return out;
}

// Sprague (1880) interpolation as CIE 167:2005 recommends for uniformly spaced data: between
// nodes i and i+1 a quintic through y[i-2] ... y[i+3]; two points are extrapolated at each end
// with Sprague's end coefficients. x runs in steps of 1/5 of the node spacing.
std::vector<double> sprague_5(const std::vector<double>& y0) {
    const std::size_t n = y0.size();
    if (n < 6) throw std::runtime_error("sprague: too few nodes");
    std::vector<double> y(n + 4);
    for (std::size_t i = 0; i < n; ++i) y[i + 2] = y0[i];
    y[1] = (508 * y0[0] - 540 * y0[1] + 488 * y0[2] - 367 * y0[3] + 144 * y0[4] - 24 * y0[5]) / 209.0;
    y[0] = (884 * y0[0] - 1960 * y0[1] + 3033 * y0[2] - 2648 * y0[3] + 1080 * y0[4] - 180 * y0[5]) / 209.0;
    const auto& e = y0;
    const std::size_t m = n - 1;
    y[n + 2] =
        (508 * e[m] - 540 * e[m - 1] + 488 * e[m - 2] - 367 * e[m - 3] + 144 * e[m - 4] - 24 * e[m - 5]) /
        209.0;
    y[n + 3] = (884 * e[m] - 1960 * e[m - 1] + 3033 * e[m - 2] - 2648 * e[m - 3] + 1080 * e[m - 4] -
                180 * e[m - 5]) /
               209.0;
    std::vector<double> out;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double* p = &y[i];  // p[0..5] = y[i-2] ... y[i+3]
        const double a0 = p[2];
        const double a1 = (2 * p[0] - 16 * p[1] + 16 * p[3] - 2 * p[4]) / 24.0;
        const double a2 = (-p[0] + 16 * p[1] - 30 * p[2] + 16 * p[3] - p[4]) / 24.0;
        const double a3 = (-9 * p[0] + 39 * p[1] - 70 * p[2] + 66 * p[3] - 33 * p[4] + 7 * p[5]) / 24.0;
        const double a4 = (13 * p[0] - 64 * p[1] + 126 * p[2] - 124 * p[3] + 61 * p[4] - 12 * p[5]) / 24.0;
        const double a5 = (-5 * p[0] + 25 * p[1] - 50 * p[2] + 50 * p[3] - 25 * p[4] + 5 * p[5]) / 24.0;
        for (int k = 0; k < 5; ++k) {
            const double X = k / 5.0;
            out.push_back(k == 0 ? a0 : a0 + X * (a1 + X * (a2 + X * (a3 + X * (a4 + X * a5)))));
        }
    }
    out.push_back(y0[m]);
    return out;
}

// Planckian radiator in CIE 1960 (u, v) with the 2° observer at 360-830 nm, 1 nm.
struct planck_uv {
    std::vector<double> lambda_m, xb, yb, zb;
    explicit planck_uv(const csv& cmf) {
        for (const auto& r : cmf.rows) {
            lambda_m.push_back(num(r[0]) * 1e-9);
            xb.push_back(num(r[1]));
            yb.push_back(num(r[2]));
            zb.push_back(num(r[3]));
        }
    }
    void operator()(double T, double& u, double& v) const {
        double X = 0, Y = 0, Z = 0;
        for (std::size_t i = 0; i < lambda_m.size(); ++i) {
            const double l = lambda_m[i];
            const double p = 1.0 / (l * l * l * l * l * std::expm1(1.4388e-2 / (l * T)));
            X += p * xb[i];
            Y += p * yb[i];
            Z += p * zb[i];
        }
        const double d = X + 15 * Y + 3 * Z;
        u = 4 * X / d;
        v = 6 * Y / d;
    }
};

// 122 points equally spaced along the locus from 1000 to 7.708 mired, each with the unit normal
// of the locus pointing to positive Duv.
std::vector<std::vector<std::string>> isotherms(const planck_uv& puv) {
    const double m_hi = 1000.0, m_lo = 7.708;
    const int points = 122;
    // Dense polyline in mired for the arc length.
    const int dense = 40000;
    std::vector<double> dm(dense + 1), du(dense + 1), dv(dense + 1), s(dense + 1, 0.0);
    for (int i = 0; i <= dense; ++i) {
        dm[i] = m_hi + (m_lo - m_hi) * i / dense;
        puv(1e6 / dm[i], du[i], dv[i]);
        if (i) s[i] = s[i - 1] + std::hypot(du[i] - du[i - 1], dv[i] - dv[i - 1]);
    }
    std::vector<std::vector<std::string>> out;
    std::size_t seg = 0;
    for (int k = 0; k < points; ++k) {
        const double target = s[dense] * k / (points - 1);
        double mired;
        if (k == 0) {
            mired = m_hi;
        } else if (k == points - 1) {
            mired = m_lo;
        } else {
            while (seg + 1 < static_cast<std::size_t>(dense) && s[seg + 1] < target) ++seg;
            const double f = (target - s[seg]) / (s[seg + 1] - s[seg]);
            mired = dm[seg] + f * (dm[seg + 1] - dm[seg]);
        }
        double u, v;
        puv(1e6 / mired, u, v);
        // Tangent by central difference in mired (towards lower temperature: u grows).
        const double h = std::max(1e-4, mired * 1e-5);
        double u1, v1, u2, v2;
        puv(1e6 / (mired + h), u1, v1);
        puv(1e6 / (mired - h), u2, v2);
        double tu = u1 - u2, tv = v1 - v2;
        const double len = std::hypot(tu, tv);
        tu /= len;
        tv /= len;
        // Rotate by +90°: with tu > 0 the normal points to larger v, above the locus.
        const double nu = -tv, nv = tu;
        out.push_back({fmt(mired), fmt(u), fmt(v), fmt(nu), fmt(nv)});
    }
    return out;
}

int hexval(const std::string& h) {
    return static_cast<int>(std::strtol(h.c_str(), nullptr, 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: gen_tables DATA_DIR OUTPUT.cpp\n", stderr);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    try {
        const csv cmf2 = read_csv(dir + "cie1931_2deg_xyz_1nm.csv");
        const csv cmf10 = read_csv(dir + "cie1964_10deg_xyz_1nm.csv");
        const csv ill_a = read_csv(dir + "cie_illuminant_A_1nm.csv");
        const csv ill_d65 = read_csv(dir + "cie_illuminant_D65_1nm.csv");
        const csv fl = read_csv(dir + "cie_FL1_FL12_5nm.csv");
        const csv day = read_csv(dir + "cie_daylight_S0_S1_S2_1nm_linear_380_780.csv");
        const csv day5 = read_csv(dir + "cie_daylight_S0_S1_S2_5nm.csv");
        const csv tcs = read_csv(dir + "cie133_TCS01_TCS14_5nm.csv");
        const csv ces = read_csv(dir + "tm30_18_CES01_CES99_1nm.csv");
        const csv ces_rgb = read_csv(dir + "tm30_CES_display_srgb.csv");
        const csv bins = read_csv(dir + "tm30_hue_bin_colours.csv");

        std::ostringstream o;
        o << "// Generated at build time from data/colorimetry by gen_tables.cpp. Do not edit.\n"
          << "#include \"colorimetry/constants.h\"\n\nnamespace station::colorimetry {\n\n";

        o << "const std::array<std::uint16_t, 81> WAVELENGTHS_380_780_STEP_5 = {";
        for (int w = 380; w <= 780; w += 5) o << (w > 380 ? ", " : "") << w;
        o << "};\n\nconst std::array<std::uint16_t, 401> WAVELENGTHS_380_780_STEP_1 = {";
        for (int w = 380; w <= 780; ++w) o << (w > 380 ? ", " : "") << w;
        o << "};\n\n";

        emit_rows(o, "CMF_2DEG_380_780_1NM", 401, 4, select(cmf2, 380, 780, 1, "2deg"));
        emit_rows(o, "CMF_10DEG_380_780_1NM", 401, 4, select(cmf10, 380, 780, 1, "10deg"));
        emit_rows(o, "CMF_2DEG_360_830_1NM", 471, 4, select(cmf2, 360, 830, 1, "2deg"));
        emit_rows(o, "CMF_10DEG_360_830_1NM", 471, 4, select(cmf10, 360, 830, 1, "10deg"));
        emit_rows(o, "STANDARD_ILLUMINANT_A_380_780_1NM", 401, 2, select(ill_a, 380, 780, 1, "A"));
        emit_rows(o, "STANDARD_ILLUMINANT_D65_380_780_1NM", 401, 2, select(ill_d65, 380, 780, 1, "D65"));

        {
            std::vector<std::vector<std::string>> f1;
            for (const auto& r : select(fl, 380, 780, 5, "FL")) f1.push_back({r[0], r[1]});
            emit_rows(o, "STANDARD_ILLUMINANT_F1_380_780_1NM", 401, 2, linear_1nm(f1, 380, 780));
        }
        emit_rows(o, "DAYLIGHT_S0_S1_S2_380_780_1NM", 401, 4, select(day, 380, 780, 1, "daylight"));
        emit_rows(o, "DAYLIGHT_S0_S1_S2_360_830_1NM", 471, 4,
                  linear_1nm(select(day5, 360, 830, 5, "daylight 5 nm"), 360, 830));

        const auto tcs5 = select(tcs, 360, 830, 5, "TCS");
        emit_rows(o, "SRF_360_830_5NM", 95, 15, tcs5);
        {
            std::vector<std::vector<std::string>> srf1(401);
            for (int w = 380; w <= 780; ++w)
                srf1[static_cast<std::size_t>(w - 380)].push_back(std::to_string(w));
            for (std::size_t j = 1; j < 15; ++j) {
                std::vector<double> col;
                for (const auto& r : tcs5) col.push_back(num(r[j]));
                const std::vector<double> fine = sprague_5(col);  // 360 ... 830 at 1 nm
                for (int w = 380; w <= 780; ++w) {
                    const std::size_t i = static_cast<std::size_t>(w - 360);
                    // Nodes keep the published strings.
                    srf1[static_cast<std::size_t>(w - 380)].push_back(
                        w % 5 == 0 ? tcs5[static_cast<std::size_t>((w - 360) / 5)][j] : fmt(fine[i]));
                }
            }
            emit_rows(o, "SRF_380_780_1NM", 401, 15, srf1);
            std::vector<std::vector<std::string>> srf_full(471);
            for (int w = 360; w <= 830; ++w)
                srf_full[static_cast<std::size_t>(w - 360)].push_back(std::to_string(w));
            for (std::size_t j = 1; j < 15; ++j) {
                std::vector<double> col;
                for (const auto& r : tcs5) col.push_back(num(r[j]));
                const std::vector<double> fine = sprague_5(col);
                for (int w = 360; w <= 830; ++w)
                    srf_full[static_cast<std::size_t>(w - 360)].push_back(
                        w % 5 == 0 ? tcs5[static_cast<std::size_t>((w - 360) / 5)][j]
                                   : fmt(fine[static_cast<std::size_t>(w - 360)]));
            }
            emit_rows(o, "SRF_360_830_1NM", 471, 15, srf_full);
        }
        emit_rows(o, "TM_30_CES_380_780_1NM", 401, 100, select(ces, 380, 780, 1, "CES"));

        if (ces_rgb.rows.size() != 99) throw std::runtime_error("CES colours: 99 rows expected");
        o << "const std::array<ces_ref_rgb_row, 99> CES_REF_RGB = {{\n";
        for (std::size_t i = 0; i < 99; ++i) {
            const std::string& h = ces_rgb.rows[i][1];
            if (h.size() != 7 || h[0] != '#') throw std::runtime_error("bad colour " + h);
            o << "    {\"CES" << (i + 1) << "\", " << hexval(h.substr(1, 2)) << ", " << hexval(h.substr(3, 2))
              << ", " << hexval(h.substr(5, 2)) << "},\n";
        }
        o << "}};\n\n";

        if (bins.rows.size() != 16) throw std::runtime_error("bin colours: 16 rows expected");
        for (int col : {3, 4}) {
            o << "const std::array<const char*, 16> "
              << (col == 3 ? "TM_30_18_BIN_COLORS" : "TM_30_18_BIN_ARROW_COLORS") << " = {\n";
            for (const auto& r : bins.rows) o << "    \"" << r[static_cast<std::size_t>(col)] << "\",\n";
            o << "};\n\n";
        }

        emit_rows(o, "TESSIVO_EQUIDISTANT_ISOTERMS", 122, 5, isotherms(planck_uv(cmf2)));

        o << "}  // namespace station::colorimetry\n";

        const std::string out_path = argv[2];
        const std::string tmp = out_path + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary);
            out << o.str();
            if (!out) throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), out_path.c_str()) != 0)
            throw std::runtime_error("cannot write " + out_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_tables: %s\n", e.what());
        return 1;
    }
    return 0;
}
