// The goniometer's maintenance plan, kept in FILES_DIR/"service_plan.json": one object per task
// with "last_date", "next_date" (YYYY-MM-DD), "days_remaining" and "interval". Tasks come from a
// fixed table; keys outside it stay in the file untouched. A damaged file is kept beside the
// plan as "service_plan.json.bad" and the plan is rebuilt with every task due, so a broken file
// never hides a service that is owed.
//
// Threads: one owner (the window thread).
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace station {

struct service_task {
    std::string_view name;
    int interval;  // days
};

// In table order.
inline constexpr std::array<service_task, 22> service_tasks{{
    {"fan_cleaning", 90},
    {"visual_inspection", 365},
    {"lubricate_moving_parts", 365},
    {"lubricate_crane_bearing", 365},
    {"lubricate_sfu1605", 365},
    {"lubricate_hgr15", 365},
    {"gearbox_inspection", 365},
    {"verify_head_knob", 730},
    {"check_mechanical_wear", 1825},
    {"verify_hgr15", 1825},
    {"verify_sfu1605", 1825},
    {"regen_head_knob", 1825},
    {"replace_crane_bearing", 1825},
    {"gearbox_overhaul", 1825},
    {"replace_kl_bearings", 3650},
    {"replace_sfu1605", 3650},
    {"replace_hgr15", 3650},
    {"functionality_test", 365},
    {"check_control_cabinet", 365},
    {"check_electronic_connectors", 365},
    {"check_plate_yoke_wear", 365},
    {"adjust_moving_parts", 365},
}};

// A task's interval, or nullopt when it is not in the table.
std::optional<int> service_interval(std::string_view task);

struct service_entry {
    std::string last_date;
    std::string next_date;
    int days_remaining = 0;
    int interval = 0;
    bool operator==(const service_entry&) const = default;
};

// "YYYY-MM-DD" of a day and back (nullopt unless a valid calendar date in exactly that form).
std::string date_text(std::chrono::sys_days d);
std::optional<std::chrono::sys_days> parse_date(std::string_view text);
// Today in local time.
std::chrono::sys_days local_today();

class ServicePlan {
public:
    using today_fn = std::function<std::chrono::sys_days()>;

    explicit ServicePlan(std::filesystem::path file, today_fn today = {});

    // Reads the file (creating it when missing), completes and recomputes every table task and
    // writes the plan back. Never throws on a bad file (see the file comment).
    void load_or_create_file();
    // Writes the plan with an indent of 2: the table's tasks in table order, then the other keys
    // in the order they were read.
    status save() const;
    // Marks the task done today and saves. Throws std::invalid_argument("Unknown task: " + task)
    // for a task outside the table.
    void update_service(const std::string& task);
    std::optional<service_entry> task_info(const std::string& task) const;
    // The table's tasks present in the plan, in table order.
    std::vector<std::pair<std::string, service_entry>> all_tasks_info() const;

    const std::filesystem::path& file() const { return file_; }
    const nlohmann::ordered_json& data() const { return data_; }
    // Whether the last load found a damaged file (and kept it as ".bad").
    bool recovered_damaged_file() const { return recovered_; }
    std::chrono::sys_days today() const { return today_(); }

private:
    nlohmann::ordered_json fresh_entry(int interval, std::chrono::sys_days last) const;

    std::filesystem::path file_;
    today_fn today_;
    nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
    bool recovered_ = false;
};

// ---- What the plan list shows --------------------------------------------------------------------

// "fan_cleaning" -> "Fan cleaning".
std::string service_task_title(std::string_view task);
// Colour of the "Last: … | Next: … | In … days" line: green above 30 days, orange above 7, else red.
const char* service_days_colour(int days_remaining);
// 1 − days / interval, limited to 0…1.
double service_progress(int days_remaining, int interval);
// "Last: " + last + " | Next: " + next + " | In " + days + " days".
std::string service_line(const service_entry& e);
// (task, days remaining) of every task with at most 7 days remaining, in table order.
std::vector<std::pair<std::string, int>> required_services(const ServicePlan& plan);
// All table tasks in the plan, fewest days remaining first (table order among equals).
std::vector<std::pair<std::string, service_entry>> tasks_by_days(const ServicePlan& plan);

inline constexpr int service_reminder_days = 7;

// ---- Installation settings of the service functions (FILES_DIR/libs/service_settings.json) -------

struct service_settings {
    std::string access_code;  // four decimal digits; empty: the Service tab stays locked
    std::string check_page;   // page of the internet check
    std::vector<std::string> stick_roots{"/media", "/media/*", "/run/media/*"};
    // Whether `entered` is the access code (compared in constant time; never logged).
    bool access_granted(std::string_view entered) const;
};

// Missing or damaged file, or a code that is not four digits: the defaults with no code.
service_settings load_service_settings(const std::filesystem::path& files_dir);

}  // namespace station
