// The photometric report settings ("settings.json"): the laboratory's texts, the order table of
// the first page and the 19 section switches. Written whole (temporary file + rename) as UTF-8
// JSON indented by 4 with the keys in a fixed order; read leniently: a missing key or one of the
// wrong type reads as empty text or false, and a file that is no JSON object is set aside as
// "settings.json.bad" so that the next save does not destroy what the user may want back.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station::reports {

struct order_table_fields {
    std::string lab_id, date_received, date_start, date_end, method, env_conditions;
};

enum class report_section {
    info_fixture,
    photo_fixture,
    info_measurement,
    summary_table,
    photometric_table,
    polar_chart,
    cartesian_chart,
    solid_3d,
    vis_e_plane,
    vis_grey_plane,
    vis_false_plane,
    vis_cct_3d,
    vis_beam_divergence,
    table_e_distance,
    spectrum_tm30,
    colorimetry_table,
    gamut_chart,
    flux_table,
    luminance_table,
};
inline constexpr std::size_t report_section_count = 19;

struct section_info {
    const char* key;
    const char* label;  // the check box text, also the section heading
};
const std::array<section_info, report_section_count>& report_sections();
const section_info& info_of(report_section s);

struct report_settings {
    std::optional<std::string> logo_path;  // null in the file when absent
    std::string lab_name, address, phone, email, report_number, project_name, fixture_name, epic, executor;
    bool show_table = false;
    order_table_fields table_fields;
    std::array<bool, report_section_count> sections{};

    bool on(report_section s) const { return sections[std::size_t(s)]; }
    void set(report_section s, bool v) { sections[std::size_t(s)] = v; }
    static report_settings all_sections_on();
};

inline constexpr std::size_t max_settings_bytes = 1024 * 1024;

// Parses the JSON text; nullopt when it is no JSON object (or over max_settings_bytes).
std::optional<report_settings> parse_report_settings(std::string_view json);
// The file's text: keys in order, indent 4, non-ASCII as is (invalid UTF-8 becomes U+FFFD).
std::string report_settings_json(const report_settings& s);

struct loaded_settings {
    report_settings settings;
    bool existed = false;
    bool set_aside = false;  // the file was corrupt and is now "<name>.bad"
};
// Reads `file`; a missing file gives the defaults, a corrupt one the defaults and is renamed to
// "<file>.bad" (replacing an older one).
loaded_settings load_report_settings(const std::filesystem::path& file);
status save_report_settings(const std::filesystem::path& file, const report_settings& s);

}  // namespace station::reports
