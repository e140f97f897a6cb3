// Intensity tables for the report-viewer tests, made by the station's own IES 2002 writer and read
// back by its reader, so the calculations see exactly what a measurement file would give them.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "photometry/ies.h"
#include "photometry/ies_writer.h"

namespace station::test {

using intensity_fn = std::function<double(double c, double gamma)>;

inline std::vector<double> steps(double from, double to, double step) {
    std::vector<double> v;
    for (int k = 0;; ++k) {
        const double x = from + step * k;
        if (x > to + 1e-9) break;
        v.push_back(x);
    }
    return v;
}

// The 2002 file text (the colour one when `colour` is set: X = 0.3 I, Y = 0.32 I, Z = 0.38 I).
inline std::string ies_text(const std::vector<double>& cs, const std::vector<double>& gammas, const intensity_fn& f,
                            bool colour = false) {
    analysis_list in, x, y, z;
    for (double c : cs) {
        plane_group g;
        for (double gamma : gammas) {
            g.c.push_back(c);
            g.gamma.push_back(gamma);
            g.value.push_back(f(c, gamma));
            g.illuminance.push_back(g.value.back());
        }
        in.push_back(g);
        for (auto [list, share] : {std::pair{&x, 0.3}, {&y, 0.32}, {&z, 0.38}}) {
            plane_group cg = g;
            for (double& v : cg.value) v *= share;
            cg.illuminance = cg.value;
            list->push_back(cg);
        }
    }
    const std::vector<ies::header_row> header{{"[TEST]", "report"}, {"[LUMINAIRE]", "Test Lamp"}};
    auto built = ies::build_ies_IESNA_2002(header, {"1", "1000", "0.1", "0.1", "0", "10", false}, in, x, y, z);
    if (!built) throw std::runtime_error(built.err().what());
    return colour ? built->colour : built->standard;
}

inline ies::ies_file ies_table(const std::vector<double>& cs, const std::vector<double>& gammas,
                               const intensity_fn& f, bool colour = false) {
    auto parsed = ies::parse(ies_text(cs, gammas, f, colour));
    if (!parsed) throw std::runtime_error(parsed.err().what());
    return std::move(*parsed);
}

}  // namespace station::test
