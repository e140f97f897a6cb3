// Arbitrary bytes as the service plan file (and the first line as a mount table for the stick
// finder). Loading never crashes, always ends with every table task present with its interval,
// dates in form and days remaining not below 0, and the file written back loads cleanly.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "common/log.h"
#include "goniometer/gonio_log.h"
#include "goniometer/service_plan.h"

namespace {

const std::filesystem::path& folder() {
    static const std::filesystem::path p = [] {
        station::logging::get("goniometer")->set_level(spdlog::level::off);
        auto d = std::filesystem::temp_directory_path() / ("fuzz_service_plan_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto file = folder() / "service_plan.json";
    std::filesystem::remove(file);
    std::filesystem::remove(folder() / "service_plan.json.bad");
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    using namespace std::chrono;
    station::ServicePlan plan(file, [] { return sys_days{2026y / March / 10}; });
    plan.load_or_create_file();
    for (const auto& t : station::service_tasks) {
        const auto e = plan.task_info(std::string(t.name));
        if (!e || e->interval != t.interval || e->days_remaining < 0 ||
            !station::parse_date(e->last_date) || !station::parse_date(e->next_date))
            __builtin_trap();
    }
    station::ServicePlan again(file, [] { return sys_days{2026y / March / 10}; });
    again.load_or_create_file();
    if (again.recovered_damaged_file()) __builtin_trap();
    (void)station::stick_mount_points(text, {"/media", "/media/*", "/run/media/*"});
    return 0;
}
