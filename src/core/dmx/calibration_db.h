// The calibrated-fixture database: one record per completed pan/tilt calibration, kept in file order
// in a JSON array (indent 4, keys in a fixed order, non-ASCII written as itself) and rewritten whole
// after every change. A file that cannot be read is left alone at start and moved aside
// ("<name>.unreadable-YYYY-MM-DD HH-MM-SS") before the first write replaces it. Window thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace station {

class CalibrationDB {
public:
    using record = nlohmann::ordered_json;
    using date_time = std::variant<std::string, std::chrono::system_clock::time_point>;

    // An empty path keeps the records in memory only (headless tools).
    explicit CalibrationDB(std::filesystem::path file = "calibration_db.json");

    void _load();
    // False when the file could not be written (the list in memory holds the change).
    bool _save();
    // False, with nothing changed, when a range or the settle time is not finite.
    bool add_record(const std::string& filename, const std::string& fixture_name, const date_time& when,
                    double pan_range, double tilt_range, double step_t);
    // Records whose fixture name equals `name` ignoring letter case (Latin letters of UTF-8 too).
    std::vector<record> find_by_fixture(const std::string& name) const;
    // The live list.
    std::vector<record>& get_all() { return records_; }
    // Out of range: nothing happens.
    void delete_record_by_index(long long index);

    const std::filesystem::path& path() const { return file_; }
    // The file present at start could not be read (it has not been replaced yet).
    bool unreadable() const { return unreadable_; }
    // Where the last unreadable file was moved (empty if none).
    const std::filesystem::path& moved_aside() const { return moved_aside_; }

private:
    std::filesystem::path file_;
    std::vector<record> records_;
    bool unreadable_ = false;
    std::filesystem::path moved_aside_;
};

// "%Y-%m-%d %H:%M:%S" in local time.
std::string format_local_date_time(std::chrono::system_clock::time_point t);
// Lower case of UTF-8 text: ASCII, Latin-1 and Latin Extended-A letters; other bytes unchanged.
std::string fold_case_utf8(const std::string& s);

}  // namespace station
