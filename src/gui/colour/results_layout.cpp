/*
 * Converts the results table's layout between its structs and JSON text, and loads or saves it as
 * a file. Loading starts from the defaults and swaps in the file's layout only after parsing has
 * fully succeeded, so each failure path returns a usable layout together with a problem text. The
 * entry key list is the shared reference: it gives the default order, decides which keys parsing
 * accepts, and fills in those a file omits.
 */
#include "gui/colour/results_layout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "common/file_io.h"

namespace station::gui {

namespace {

constexpr int layout_version = 1;
constexpr int min_width = 20;
constexpr int max_width = 2000;
// A layout file is a few kilobytes; anything much larger is not one.
constexpr std::size_t max_file_bytes = 1 << 20;

using json = nlohmann::json;

}  // namespace

const std::vector<std::string>& results_entry_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k{"x", "y", "u", "v", "CCT", "Duv", "Peak Wav.", "X", "Y", "Z", "L", "a", "b", "Ra"};
        // Formatted rather than concatenated: GCC 12's -Wstringop-overflow misfires on
        // const char* + std::string in Release builds.
        for (int i = 1; i <= 14; ++i) {
            char key[8];
            // The longest key, "R14", needs four bytes with its terminator.
            std::snprintf(key, sizeof key, "R%d", i);
            k.push_back(key);
        }
        return k;
    }();
    return keys;
}

std::string results_entry_label(std::string_view key) {
    if (key == "CCT") return "CCT [K]";
    if (key == "Peak Wav.") return "Peak Wav. [nm]";
    if (key == "Y") return "Y [lx]";
    return std::string(key);
}

results_layout default_results_layout() {
    results_layout l;
    l.columns = {{"Parameter", 130}, {"Value", 150}};
    for (const auto& k : results_entry_keys()) l.rows.push_back({k, true});
    return l;
}

result<results_layout> parse_results_layout(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return error{"not a JSON document"};
    if (!j.is_object()) return error{"the layout is not a JSON object"};
    // contains() has to come first, because operator[] on a const object requires the key to
    // exist. A file without a version is accepted.
    if (j.contains("version") && (!j["version"].is_number_integer() || j["version"].get<int>() != layout_version))
        return error{"unknown layout version"};

    results_layout l;
    const auto cols = j.find("columns");
    if (cols == j.end() || !cols->is_array() || cols->size() != 2) return error{"columns must be a list of two"};
    for (const json& c : *cols) {
        if (!c.is_object() || !c.contains("heading") || !c["heading"].is_string() || !c.contains("width") ||
            !c["width"].is_number_integer())
            return error{"a column needs a heading and a whole width"};
        // Read as long long so that a width such as 5000000000 fails the range check instead of
        // being cut down to an int first.
        const auto w = c["width"].get<long long>();
        if (w < min_width || w > max_width) return error{"column width out of range"};
        l.columns.push_back({c["heading"].get<std::string>(), static_cast<int>(w)});
    }

    const auto rows = j.find("rows");
    if (rows == j.end() || !rows->is_array()) return error{"rows must be a list"};
    const auto& known = results_entry_keys();
    std::set<std::string> seen;
    for (const json& r : *rows) {
        // The type of "visible" is checked here because value() below would throw on a
        // non-boolean.
        if (!r.is_object() || !r.contains("key") || !r["key"].is_string() ||
            (r.contains("visible") && !r["visible"].is_boolean()))
            return error{"a row needs a key and a true/false visibility"};
        std::string key = r["key"].get<std::string>();
        // An unknown key short-circuits before insert, so seen holds known keys only, and the
        // first of two equal keys wins.
        if (std::find(known.begin(), known.end(), key) == known.end() || !seen.insert(key).second) continue;
        l.rows.push_back({std::move(key), r.value("visible", true)});
    }
    // A file naming only "Y" gives Y first, then x, y, u and the rest in default order.
    for (const auto& k : known)
        if (!seen.count(k)) l.rows.push_back({k, true});
    return l;
}

std::string results_layout_json(const results_layout& l) {
    json j;
    j["version"] = layout_version;
    j["columns"] = json::array();
    for (const auto& c : l.columns) j["columns"].push_back({{"heading", c.heading}, {"width", c.width}});
    // Starting from an empty array keeps a layout without rows a list; a null would be refused on
    // reading.
    j["rows"] = json::array();
    for (const auto& r : l.rows) j["rows"].push_back({{"key", r.key}, {"visible", r.visible}});
    // Invalid UTF-8 in a heading is replaced, since dump would otherwise throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

results_layout_load load_results_layout(const std::filesystem::path& file) {
    results_layout_load out{default_results_layout(), std::nullopt, false};
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // A missing file sets no error; ec means the check itself failed.
    if (ec) {
        out.problem = "cannot inspect " + file.string() + ": " + ec.message();
        return out;
    }
    if (!exists) {
        const status s = save_results_layout(file, out.layout);
        out.written = s.ok();
        if (!s) out.problem = s.err().what();
        return out;
    }
    auto text = read_file(file, max_file_bytes);
    if (!text) {
        out.problem = text.err().what();
        return out;
    }
    auto parsed = parse_results_layout(*text);
    if (!parsed) {
        out.problem = file.string() + ": " + parsed.err().what();
        return out;
    }
    out.layout = std::move(*parsed);
    return out;
}

status save_results_layout(const std::filesystem::path& file, const results_layout& l) {
    std::error_code ec;
    // Existing folders are not an error, and ec stays clear when the path has no parent.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return error{"cannot create " + file.parent_path().string() + ": " + ec.message()};
    return write_file_atomic(file, results_layout_json(l));
}

}  // namespace station::gui
