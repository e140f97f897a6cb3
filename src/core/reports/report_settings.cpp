#include "reports/report_settings.h"

#include <nlohmann/json.hpp>

#include "common/file_io.h"

namespace station::reports {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::array<section_info, report_section_count> sections_table = {{
    {"info_fixture", "Fixture Info"},
    {"photo_fixture", "Fixture Photo"},
    {"info_measurement", "Measurement Info"},
    {"summary_table", "Summary Table"},
    {"photometric_table", "Photometric Summary Table"},
    {"polar_chart", "Polar Plot"},
    {"cartesian_chart", "Cartesian Plot"},
    {"solid_3d", "3D LID Plot"},
    {"vis_e_plane", "E Distribution [lx] on the Plane"},
    {"vis_grey_plane", "Gray plane visualisation"},
    {"vis_false_plane", "False color plane visualisation"},
    {"vis_cct_3d", "3D CCT Distribution on the Plane"},
    {"vis_beam_divergence", "Beam Divergence vs Distance"},
    {"table_e_distance", "Table for E vs Distance"},
    {"spectrum_tm30", "Spectral & TM-30"},
    {"colorimetry_table", "Colorimetric Values Table"},
    {"gamut_chart", "xy Gamut Plot"},
    {"flux_table", "Luminous Flux Table"},
    {"luminance_table", "Luminance for All Directions"},
}};

std::string text_of(const ojson& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool bool_of(const ojson& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

const std::array<section_info, report_section_count>& report_sections() { return sections_table; }
const section_info& info_of(report_section s) { return sections_table[std::size_t(s)]; }

report_settings report_settings::all_sections_on() {
    report_settings s;
    s.sections.fill(true);
    return s;
}

std::optional<report_settings> parse_report_settings(std::string_view json) {
    if (json.size() > max_settings_bytes) return std::nullopt;
    ojson o = ojson::parse(json.begin(), json.end(), nullptr, false);
    if (o.is_discarded() || !o.is_object()) return std::nullopt;
    report_settings s;
    if (auto it = o.find("logo_path"); it != o.end() && it->is_string()) s.logo_path = it->get<std::string>();
    s.lab_name = text_of(o, "lab_name");
    s.address = text_of(o, "address");
    s.phone = text_of(o, "phone");
    s.email = text_of(o, "email");
    s.report_number = text_of(o, "report_number");
    s.project_name = text_of(o, "project_name");
    s.fixture_name = text_of(o, "fixture_name");
    s.epic = text_of(o, "epic");
    s.executor = text_of(o, "executor");
    s.show_table = bool_of(o, "show_table");
    if (auto it = o.find("table_fields"); it != o.end() && it->is_object()) {
        const ojson& t = *it;
        s.table_fields = {text_of(t, "lab_id"), text_of(t, "date_received"), text_of(t, "date_start"),
                          text_of(t, "date_end"), text_of(t, "method"), text_of(t, "env_conditions")};
    }
    for (std::size_t i = 0; i < report_section_count; ++i) s.sections[i] = bool_of(o, sections_table[i].key);
    return s;
}

std::string report_settings_json(const report_settings& s) {
    ojson o;
    o["logo_path"] = s.logo_path ? ojson(*s.logo_path) : ojson(nullptr);
    o["lab_name"] = s.lab_name;
    o["address"] = s.address;
    o["phone"] = s.phone;
    o["email"] = s.email;
    o["report_number"] = s.report_number;
    o["project_name"] = s.project_name;
    o["fixture_name"] = s.fixture_name;
    o["epic"] = s.epic;
    o["executor"] = s.executor;
    o["show_table"] = s.show_table;
    ojson t;
    t["lab_id"] = s.table_fields.lab_id;
    t["date_received"] = s.table_fields.date_received;
    t["date_start"] = s.table_fields.date_start;
    t["date_end"] = s.table_fields.date_end;
    t["method"] = s.table_fields.method;
    t["env_conditions"] = s.table_fields.env_conditions;
    o["table_fields"] = std::move(t);
    for (std::size_t i = 0; i < report_section_count; ++i) o[sections_table[i].key] = s.sections[i];
    return o.dump(4, ' ', false, ojson::error_handler_t::replace);
}

loaded_settings load_report_settings(const std::filesystem::path& file) {
    loaded_settings out;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return out;
    out.existed = true;
    auto text = read_file(file, max_settings_bytes);
    std::optional<report_settings> s;
    if (text) s = parse_report_settings(*text);
    if (s) {
        out.settings = std::move(*s);
        return out;
    }
    // Only a regular file is set aside; a folder or a device in its place is left alone.
    if (!special_file_kind(file)) {
        std::filesystem::path bad = file;
        bad += ".bad";
        std::filesystem::rename(file, bad, ec);
        out.set_aside = !ec;
    }
    return out;
}

status save_report_settings(const std::filesystem::path& file, const report_settings& s) {
    return write_file_atomic(file, report_settings_json(s));
}

}  // namespace station::reports
