#include "goniometer/service_plan.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "common/file_io.h"
#include "common/log.h"

namespace station {

using namespace std::chrono;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::size_t max_plan_bytes = 1 << 20;

int days_between(sys_days from, sys_days to) { return static_cast<int>((to - from).count()); }

}  // namespace

std::optional<int> service_interval(std::string_view task) {
    for (const auto& t : service_tasks)
        if (t.name == task) return t.interval;
    return std::nullopt;
}

std::string date_text(sys_days d) {
    const year_month_day ymd{d};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::optional<sys_days> parse_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    const auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd};
}

sys_days local_today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return sys_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                    day{static_cast<unsigned>(tm.tm_mday)}};
}

ServicePlan::ServicePlan(std::filesystem::path file, today_fn today)
    : file_(std::move(file)), today_(today ? std::move(today) : today_fn(local_today)) {}

ojson ServicePlan::fresh_entry(int interval, sys_days last) const {
    const sys_days next = last + days{interval};
    ojson e = ojson::object();
    e["last_date"] = date_text(last);
    e["next_date"] = date_text(next);
    e["days_remaining"] = std::max(days_between(today_(), next), 0);
    e["interval"] = interval;
    return e;
}

void ServicePlan::load_or_create_file() {
    const sys_days today = today_();
    recovered_ = false;
    ojson read = ojson::object();
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
        auto text = read_file(file_, max_plan_bytes);
        bool damaged = !text.ok();
        if (!damaged) {
            read = ojson::parse(*text, nullptr, false);
            damaged = read.is_discarded() || !read.is_object();
        }
        if (damaged) {
            recovered_ = true;
            auto bad = file_;
            bad += ".bad";
            std::filesystem::rename(file_, bad, ec);
            logging::get("goniometer")->warn("service plan {} damaged, kept as {}; rebuilt with every task due",
                                             file_.string(), bad.string());
            read = ojson::object();
        }
    }
    data_ = ojson::object();
    for (const auto& t : service_tasks) {
        const std::string name(t.name);
        if (recovered_) {
            // Due today: whatever was done, the damaged file no longer says so.
            data_[name] = fresh_entry(t.interval, today - days{t.interval});
            continue;
        }
        auto it = read.find(name);
        if (it == read.end()) {
            data_[name] = fresh_entry(t.interval, today);
            continue;
        }
        std::optional<sys_days> last;
        if (it->is_object()) {
            auto l = it->find("last_date");
            if (l == it->end())
                last = today;
            else if (l->is_string())
                last = parse_date(l->get<std::string>());
        }
        // An unreadable last date means the task is due.
        ojson entry = fresh_entry(t.interval, last ? *last : today - days{t.interval});
        if (it->is_object()) {
            // Keep any further keys of the entry after the four of ours.
            for (auto kv = it->begin(); kv != it->end(); ++kv)
                if (!entry.contains(kv.key())) entry[kv.key()] = kv.value();
            if (!last) entry["last_date"] = date_text(today - days{t.interval});
        }
        data_[name] = std::move(entry);
    }
    for (auto kv = read.begin(); kv != read.end(); ++kv)
        if (!service_interval(kv.key())) data_[kv.key()] = kv.value();
    if (auto s = save(); !s.ok())
        logging::get("goniometer")->warn("cannot write the service plan {}: {}", file_.string(), s.err().what());
}

status ServicePlan::save() const {
    std::error_code ec;
    if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
    return write_file_atomic(file_, data_.dump(2));
}

void ServicePlan::update_service(const std::string& task) {
    const auto interval = service_interval(task);
    if (!interval) throw std::invalid_argument("Unknown task: " + task);
    data_[task] = fresh_entry(*interval, today_());
    if (auto s = save(); !s.ok()) throw std::runtime_error(s.err().what());
}

std::optional<service_entry> ServicePlan::task_info(const std::string& task) const {
    auto it = data_.find(task);
    if (it == data_.end() || !it->is_object()) return std::nullopt;
    service_entry e;
    auto str = [&](const char* k) {
        auto v = it->find(k);
        return v != it->end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    auto num = [&](const char* k) {
        auto v = it->find(k);
        return v != it->end() && v->is_number_integer() ? v->get<int>() : 0;
    };
    e.last_date = str("last_date");
    e.next_date = str("next_date");
    e.days_remaining = num("days_remaining");
    e.interval = num("interval");
    return e;
}

std::vector<std::pair<std::string, service_entry>> ServicePlan::all_tasks_info() const {
    std::vector<std::pair<std::string, service_entry>> out;
    for (const auto& t : service_tasks) {
        const std::string name(t.name);
        if (auto e = task_info(name)) out.emplace_back(name, *e);
    }
    return out;
}

std::string service_task_title(std::string_view task) {
    std::string s(task);
    for (char& c : s) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

const char* service_days_colour(int days_remaining) {
    if (days_remaining > 30) return "green";
    if (days_remaining > 7) return "orange";
    return "red";
}

double service_progress(int days_remaining, int interval) {
    if (interval <= 0) return 1.0;
    return std::clamp(1.0 - static_cast<double>(days_remaining) / interval, 0.0, 1.0);
}

std::string service_line(const service_entry& e) {
    return "Last: " + e.last_date + " | Next: " + e.next_date + " | In " + std::to_string(e.days_remaining) + " days";
}

std::vector<std::pair<std::string, service_entry>> tasks_by_days(const ServicePlan& plan) {
    auto v = plan.all_tasks_info();
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.second.days_remaining < b.second.days_remaining; });
    return v;
}

std::vector<std::pair<std::string, int>> required_services(const ServicePlan& plan) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& [name, e] : plan.all_tasks_info())
        if (e.days_remaining <= service_reminder_days) out.emplace_back(name, e.days_remaining);
    return out;
}

bool service_settings::access_granted(std::string_view entered) const {
    if (access_code.empty() || entered.size() != access_code.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < entered.size(); ++i)
        diff |= static_cast<unsigned char>(entered[i] ^ access_code[i]);
    return diff == 0;
}

service_settings load_service_settings(const std::filesystem::path& files_dir) {
    service_settings s;
    const auto path = files_dir / "libs" / "service_settings.json";
    auto text = read_file(path, 64 * 1024);
    if (!text.ok()) {
        logging::get("goniometer")->warn("no service settings in {}", path.string());
        return s;
    }
    const auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        logging::get("goniometer")->warn("service settings {} are not a JSON object", path.string());
        return s;
    }
    if (auto c = j.find("access_code"); c != j.end() && c->is_string()) {
        const auto code = c->get<std::string>();
        if (code.size() == 4 && std::all_of(code.begin(), code.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            s.access_code = code;
        else
            logging::get("goniometer")->warn("the service access code in {} is not four digits", path.string());
    }
    if (auto p = j.find("check_page"); p != j.end() && p->is_string()) s.check_page = p->get<std::string>();
    if (auto r = j.find("stick_roots"); r != j.end() && r->is_array()) {
        s.stick_roots.clear();
        for (const auto& e : *r)
            if (e.is_string()) s.stick_roots.push_back(e.get<std::string>());
    }
    return s;
}

}  // namespace station
