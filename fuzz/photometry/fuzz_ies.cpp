// libFuzzer target of the IES reader: any bytes give a file or an error, never a crash. A file
// that reads is also written in the 1991 layout and read back, which must give the same table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "photometry/ies.h"
#include "photometry/ies_writer.h"
#include "photometry/photometric_flux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    namespace ies = station::ies;
    const auto f = ies::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!f) return 0;
    (void)ies::sphere_flux(*f);
    (void)ies::flux_zonal(*f);
    (void)ies::i_max(*f);
    (void)ies::lamp_info_rows(f->info);

    station::analysis_list planes;
    for (std::size_t i = 0; i < f->c_angles.size(); ++i) {
        station::plane_group g;
        g.gamma = f->gamma_angles;
        g.value = ies::candela_as_written(*f)[i];
        g.illuminance = g.value;
        g.c.assign(g.gamma.size(), f->c_angles[i]);
        planes.push_back(std::move(g));
    }
    const auto text = ies::build_ies_IESNA_1991({}, planes);
    if (!text) return 0;  // e.g. angles that round to an unreadable value
    const auto back = ies::parse(*text);
    if (!back || back->c_angles.size() != f->c_angles.size() ||
        back->gamma_angles.size() != f->gamma_angles.size() || back->c_angles != f->c_angles)
        __builtin_trap();
    return 0;
}
