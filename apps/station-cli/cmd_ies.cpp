// station-cli ies FILE: reads an IES LM-63 (or EULUMDAT .ldt) file and prints its table, fluxes and lamp information.
#include <cmath>
#include <cstdio>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/file_io.h"
#include "photometry/distribution_convert.h"
#include "photometry/ies.h"
#include "photometry/photometric_flux.h"

namespace station::cli {

namespace {

// Only the INCLUDE kind carries its table of angles and factors; FILE gives just the name of the
// other file, which is not opened here, and NONE gives the kind alone.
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
    stage = "reading the IES file";
    // The size limit keeps a huge file from being loaded whole.
    auto bytes = station::read_file(argv[0], ies::max_file_bytes);
    if (!bytes) return fail_line(bytes.err().what());
    stage = "parsing the IES file";
    // EULUMDAT files come through the same table: the keys are the IES ones.
    const bool ldt = photometry::is_ldt_path(argv[0]);
    // The path alone picks the reader, not the content: EULUMDAT text under another ending goes to
    // the IES parser and is judged by its rules.
    auto parsed = ldt ? photometry::ies_from_ldt_bytes(*bytes) : ies::parse(*bytes);
    if (!parsed) return fail_line(std::string(argv[0]) + ": " + parsed.err().what());
    // The raw text is dropped before the fluxes are computed, so a large file is not held beside
    // its table. From here on nothing in the parsed result may point into these bytes.
    bytes->clear();
    bytes->shrink_to_fit();
    const ies::ies_file& f = *parsed;
    stage = "computing the luminous flux";
    const zonal_flux zonal = ies::flux_zonal(f);
    const double sphere = ies::sphere_flux(f);
    const double peak = ies::i_max(f);
    // Checked before the first byte is written, so a failure leaves no half object on standard
    // output. The JSON library would print such a number as null.
    for (const double v : {zonal.flux, zonal.flux_50, zonal.flux_10, sphere, peak})
        if (!std::isfinite(v))
            return fail_line(std::string(argv[0]) +
                             ": the luminous flux is not a finite number (the candela values are too large)");

    // Streamed: the table is written row by row, never held a second time as JSON.
    stage = "writing the JSON";
    std::string out;
    // Keywords and lamp texts may hold bytes that are not UTF-8; they are replaced, since the
    // default handler would throw halfway through the output.
    const auto dump = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    bool first_member = true;
    // value_text must already be JSON, as it is appended unchanged. The first call opens the
    // object with "{", later ones put a comma, and the closing brace is added at the very end. The
    // buffer goes out once it passes 65536 bytes.
    const auto member = [&](const char* name, const std::string& value_text) {
        out += first_member ? "{" : ",";
        first_member = false;
        out += dump(name);
        out += ':';
        out += value_text;
        if (out.size() > (1u << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    };
    // Passes just "[" as the member's value, then adds the rows and the closing bracket itself; no
    // other member may be written in between. Rows {1,2} and {3,4} give [[1.0,2.0],[3.0,4.0]], no
    // rows give []. The buffer is checked after each row, so it holds little more than 64 KiB plus
    // one row.
    const auto table = [&](const char* name, const std::vector<std::vector<double>>& rows) {
        member(name, "[");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i) out += ',';
            out += dump(rows[i]);
            if (out.size() > (1u << 16)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
        out += ']';
    };
    member("format", dump(ldt ? std::string("EULUMDAT") : std::string(ies::format_name(f.fmt))));
    member("format_line", dump(f.format_line));
    member("n_c", dump(f.c_angles.size()));
    member("n_gamma", dump(f.gamma_angles.size()));
    member("c_angles", dump(f.c_angles));
    member("gamma_angles", dump(f.gamma_angles));
    table("candela", f.candela);  // multiplied: what the fluxes use
    table("candela_raw", ies::candela_as_written(f));
    member("multiplier", dump(f.multiplier));
    member("lumens_per_lamp", dump(f.lumens_per_lamp));
    member("number_of_lamps", dump(f.number_of_lamps));
    member("photometric_type", dump(static_cast<int>(f.type)));
    member("photometric_type_name", dump(std::string(ies::type_name(f.type))));
    member("units_type", dump(f.units_type));
    member("width", dump(f.width));
    member("length", dump(f.length));
    member("height", dump(f.height));
    member("ballast_factor", dump(f.ballast_factor));
    member("future_use", dump(f.future_use));
    member("input_watts", dump(f.input_watts));
    member("tilt", dump(tilt_json(f.tilt)));
    member("flux_zonal", dump(zonal.flux));
    member("flux_zonal_50", dump(zonal.flux_50));
    member("flux_zonal_10", dump(zonal.flux_10));
    member("flux_sphere", dump(sphere));
    member("i_max", dump(peak));
    // Made an array from the start, so that it prints as [] and not null when there are no rows.
    // Each row is a [label, value] pair, the value a text or a number.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [label, value] : ies::lamp_info_rows(f.info)) {
        if (const auto* s = std::get_if<std::string>(&value)) rows.push_back({label, *s});
        else rows.push_back({label, std::get<double>(value)});
    }
    member("lamp_info", dump(rows));
    nlohmann::json keywords = nlohmann::json::array();
    for (const auto& k : f.keywords) keywords.push_back({k.keyword, k.value});
    member("keywords", dump(keywords));
    // x_rows decides for all three tables; when it is empty the keys are left out altogether.
    if (!f.x_rows.empty()) {
        table("x_rows", f.x_rows);
        table("y_rows", f.y_rows);
        table("z_rows", f.z_rows);
    }
    member("warnings", dump(f.warnings));
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // ferror still remembers a failed write of an earlier chunk, and fflush brings out an error in
    // the last one, so a full disk or closed pipe does not end in exit code 0.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : fail_line("cannot write to standard output");
}

}  // namespace station::cli
