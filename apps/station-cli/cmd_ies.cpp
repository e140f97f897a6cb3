// station-cli ies FILE: reads an IES LM-63 file and prints its table, fluxes and lamp information.
#include <cstdio>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/file_io.h"
#include "photometry/ies.h"
#include "photometry/photometric_flux.h"

namespace station::cli {

namespace {

nlohmann::json tilt_json(const ies::tilt_data& t) {
    nlohmann::json j;
    j["kind"] = t.kind == ies::tilt_kind::none ? "NONE" : t.kind == ies::tilt_kind::include ? "INCLUDE" : "FILE";
    if (t.kind == ies::tilt_kind::file) j["file"] = t.file;
    if (t.kind == ies::tilt_kind::include) {
        j["lamp_to_luminaire_geometry"] = t.lamp_to_luminaire_geometry;
        j["angles"] = t.angles;
        j["factors"] = t.factors;
    }
    return j;
}

}  // namespace

int cmd_ies(int argc, char** argv) {
    if (argc != 1) {
        std::fputs("usage: station-cli ies FILE\n", stderr);
        return 2;
    }
    // Any file name is taken here; the viewer's own reader keeps to ".ies" names.
    auto bytes = station::read_file(argv[0], ies::max_file_bytes);
    if (!bytes) {
        std::fprintf(stderr, "error: %s\n", bytes.err().what().c_str());
        return 1;
    }
    auto parsed = ies::parse(*bytes);
    if (!parsed) {
        std::fprintf(stderr, "error: %s: %s\n", argv[0], parsed.err().what().c_str());
        return 1;
    }
    const ies::ies_file& f = *parsed;
    const zonal_flux zonal = ies::flux_zonal(f);

    nlohmann::json j;
    j["format"] = std::string(ies::format_name(f.fmt));
    j["format_line"] = f.format_line;
    j["n_c"] = f.c_angles.size();
    j["n_gamma"] = f.gamma_angles.size();
    j["c_angles"] = f.c_angles;
    j["gamma_angles"] = f.gamma_angles;
    j["candela"] = f.candela;  // multiplied: what the fluxes use
    j["candela_raw"] = f.candela_raw;
    j["multiplier"] = f.multiplier;
    j["lumens_per_lamp"] = f.lumens_per_lamp;
    j["number_of_lamps"] = f.number_of_lamps;
    j["photometric_type"] = static_cast<int>(f.type);
    j["photometric_type_name"] = std::string(ies::type_name(f.type));
    j["units_type"] = f.units_type;
    j["width"] = f.width;
    j["length"] = f.length;
    j["height"] = f.height;
    j["ballast_factor"] = f.ballast_factor;
    j["future_use"] = f.future_use;
    j["input_watts"] = f.input_watts;
    j["tilt"] = tilt_json(f.tilt);
    j["flux_zonal"] = zonal.flux;
    j["flux_zonal_50"] = zonal.flux_50;
    j["flux_zonal_10"] = zonal.flux_10;
    j["flux_sphere"] = ies::sphere_flux(f);
    j["i_max"] = ies::i_max(f);
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [label, value] : ies::lamp_info_rows(f.info)) {
        if (const auto* s = std::get_if<std::string>(&value)) rows.push_back({label, *s});
        else rows.push_back({label, std::get<double>(value)});
    }
    j["lamp_info"] = rows;
    nlohmann::json keywords = nlohmann::json::array();
    for (const auto& k : f.keywords) keywords.push_back({k.keyword, k.value});
    j["keywords"] = keywords;
    if (!f.x_rows.empty()) {
        j["x_rows"] = f.x_rows;
        j["y_rows"] = f.y_rows;
        j["z_rows"] = f.z_rows;
    }
    j["warnings"] = f.warnings;
    const std::string out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace station::cli
