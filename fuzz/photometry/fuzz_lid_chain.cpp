// libFuzzer target of the report viewer's chain: any bytes that read as an IES file go through the
// viewer's checks, the completion of the half-planes, the dense grid, the fluxes, the field angle,
// the plane, the symmetrisation, a join with itself and the rows to save. Nothing may crash or
// hang, and the memory stays within the viewer's limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "photometry/contours.h"
#include "photometry/ies.h"
#include "photometry/report_calc.h"
#include "photometry/report_lid_tools.h"
#include "photometry/scatter_grid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || size > (1u << 16)) return -1;
    namespace report = station::report;
    auto f = station::ies::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!f) return 0;
    auto file = report::lid_file_of(std::move(*f));
    if (!file) return 0;
    const report::lid_table& t = file->table;
    (void)report::flux_of(t);
    (void)report::peak_of(t);
    const report::lid_table done = report::uzupelnij_polplaszczyzny_C(t);
    if (done.c_angles.size() > report::max_c_planes) __builtin_trap();
    (void)report::updat_divegence_plot(done);
    if (!done.c_angles.empty()) (void)report::half_angles_of(done, done.c_angles.front());
    auto dense = report::dense_grid_of(done);
    if (dense) {
        report::plane_grid plane = report::reclculate_wsp_siatki(4, 3);
        report::caculate_E_bezposrednie(*dense, 4, 3, 5, plane);
        std::vector<double> x, y, e;
        for (const auto& p : plane.points) {
            x.push_back(p.x);
            y.push_back(p.y);
            e.push_back(p.E);
        }
        const auto g = report::grid_data(x, y, e, report::grid_method::linear, 60, 60);
        (void)report::contour_lines(g, report::contour_levels(g, 15));
    }
    const auto sym = report::do_symetrize_LID(done);
    if (!sym || sym->c_angles != done.c_angles) __builtin_trap();
    auto joined = report::do_360_lid_form_two_spaes(*file, *file, 0.5, true);
    const auto rows = report::generate_ies_to_save(file->file, joined ? *joined : t);
    (void)report::ies_text_of(rows);
    return 0;
}
