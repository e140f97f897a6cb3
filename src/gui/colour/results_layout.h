// Layout of the configurable colour-results table: its columns (heading, width) and its rows (the
// entries the drawing operations write, in display order, each shown or hidden). Kept in
// "colorimetry_treview_config.json" under files/libs of the per-user folder:
//
//   {"version": 1,
//    "columns": [{"heading": "Parameter", "width": 130}, {"heading": "Value", "width": 150}],
//    "rows": [{"key": "x", "visible": true}, ...]}
//
// A missing file is written with the defaults; a file that cannot be read or understood gives the
// defaults and is left as it is for the user to inspect (it is replaced at the next layout change).
// Pure: no Qt; safe from any thread for different files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace station::gui {

inline constexpr const char* results_layout_file_name = "colorimetry_treview_config.json";

// The entries, in their default order: x, y, u, v, CCT, Duv, Peak Wav., X, Y, Z, L, a, b, Ra,
// R1 ... R14.
const std::vector<std::string>& results_entry_keys();
// The label a row shows for an entry ("Y [lx]", "CCT [K]", ...).
std::string results_entry_label(std::string_view key);

struct results_column {
    std::string heading;
    int width = 100;
    bool operator==(const results_column&) const = default;
};

struct results_row {
    std::string key;
    bool visible = true;
    bool operator==(const results_row&) const = default;
};

struct results_layout {
    std::vector<results_column> columns;  // column 0 the labels, column 1 the values
    std::vector<results_row> rows;
    bool operator==(const results_layout&) const = default;
};

results_layout default_results_layout();

// Reads the JSON text. Unknown entry keys and repeated keys are dropped and entries the file does
// not name are appended, shown; anything else that does not fit the format is an error.
result<results_layout> parse_results_layout(std::string_view json);
std::string results_layout_json(const results_layout& layout);

struct results_layout_load {
    results_layout layout;
    std::optional<std::string> problem;  // why the defaults are used, when the file was unusable
    bool written = false;                // the defaults were written because the file was missing
};

// Loads the layout, writing the defaults when the file does not exist. Never throws.
results_layout_load load_results_layout(const std::filesystem::path& file);
status save_results_layout(const std::filesystem::path& file, const results_layout& layout);

}  // namespace station::gui
