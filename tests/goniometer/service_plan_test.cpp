// The maintenance plan file and the stick copies of the goniometer logs.
#include "goniometer/service_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fernet.h"
#include "goniometer/gonio_log.h"
#include "support/temp_dir.h"

namespace station {
namespace {

using namespace std::chrono;
using ojson = nlohmann::ordered_json;

const sys_days today = sys_days{2026y / March / 10};

std::string ago(int d) { return date_text(today - days{d}); }

struct plan_fixture {
    test::temp_dir dir{"service_plan"};
    std::filesystem::path file = dir / "service_plan.json";
    ServicePlan plan{file, [] { return today; }};
    ojson on_disk() const { return ojson::parse(test::read_text(file)); }
};

TEST(service_plan, a_missing_file_is_created_with_every_task_fresh_in_table_order) {
    plan_fixture f;
    f.plan.load_or_create_file();
    const auto disk = f.on_disk();
    ASSERT_EQ(disk.size(), service_tasks.size());
    std::size_t i = 0;
    for (auto kv = disk.begin(); kv != disk.end(); ++kv, ++i) {
        EXPECT_EQ(kv.key(), service_tasks[i].name);
        const int n = service_tasks[i].interval;
        EXPECT_EQ(kv.value(), (ojson{{"last_date", "2026-03-10"},
                                     {"next_date", date_text(today + days{n})},
                                     {"days_remaining", n},
                                     {"interval", n}}));
    }
    // Indent of 2.
    EXPECT_NE(test::read_text(f.file).find("{\n  \"fan_cleaning\": {\n    \"last_date\": \"2026-03-10\","),
              std::string::npos);
    EXPECT_EQ(f.plan.task_info("replace_hgr15")->next_date, "2036-03-07");
    EXPECT_FALSE(f.plan.task_info("no_such_task"));
}

TEST(service_plan, loading_recomputes_completes_and_keeps_foreign_keys) {
    plan_fixture f;
    ojson in = ojson::object();
    for (const auto& t : service_tasks)
        if (t.name != "adjust_moving_parts") in[std::string(t.name)] = {{"last_date", ago(10)}};
    in["fan_cleaning"] = {{"last_date", ago(85)}, {"next_date", "1999-01-01"}, {"days_remaining", 999}, {"interval", 7}};
    in["visual_inspection"] = {{"last_date", ago(365 + 20)}};  // overdue by 20 days
    in["verify_head_knob"] = {{"interval", 730}};               // no last date: counts from today
    in["custom_note"] = {{"who", "workshop"}};
    test::write_text(f.file, in.dump());
    f.plan.load_or_create_file();

    struct row {
        const char* task;
        const char* last;
        int days;
        const char* colour;
    };
    const std::string last85 = ago(85), last385 = ago(385);
    const row rows[] = {
        {"fan_cleaning", last85.c_str(), 5, "red"},
        {"visual_inspection", last385.c_str(), 0, "red"},
        {"adjust_moving_parts", "2026-03-10", 365, "green"},
        {"verify_head_knob", "2026-03-10", 730, "green"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.task);
        const auto e = f.plan.task_info(r.task);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->last_date, r.last);
        EXPECT_EQ(e->days_remaining, r.days);
        EXPECT_EQ(e->interval, *service_interval(r.task));
        EXPECT_EQ(e->next_date, date_text(*parse_date(r.last) + days{e->interval}));
        EXPECT_STREQ(service_days_colour(e->days_remaining), r.colour);
    }
    const auto disk = f.on_disk();
    EXPECT_EQ(disk["custom_note"], (ojson{{"who", "workshop"}}));
    EXPECT_EQ(disk["adjust_moving_parts"]["last_date"], "2026-03-10");
    EXPECT_EQ(disk["fan_cleaning"]["days_remaining"], 5);
    EXPECT_EQ(disk["visual_inspection"]["days_remaining"], 0);
    // Table tasks first in table order, the foreign key after them.
    EXPECT_EQ(disk.begin().key(), "fan_cleaning");
    EXPECT_EQ((--disk.end()).key(), "custom_note");

    const auto req = required_services(f.plan);
    EXPECT_EQ(req, (std::vector<std::pair<std::string, int>>{{"fan_cleaning", 5}, {"visual_inspection", 0}}));
    EXPECT_EQ(tasks_by_days(f.plan).front().first, "visual_inspection");
}

TEST(service_plan, done_rewrites_the_task_and_unknown_tasks_are_refused) {
    plan_fixture f;
    test::write_text(f.file, ojson{{"fan_cleaning", {{"last_date", ago(85)}}}, {"extra", 1}}.dump());
    f.plan.load_or_create_file();
    f.plan.update_service("fan_cleaning");
    EXPECT_EQ(f.on_disk()["fan_cleaning"],
              (ojson{{"last_date", "2026-03-10"}, {"next_date", "2026-06-08"}, {"days_remaining", 90}, {"interval", 90}}));
    EXPECT_EQ(f.on_disk()["extra"], 1);
    EXPECT_TRUE(required_services(f.plan).empty());
    try {
        f.plan.update_service("extra");
        FAIL() << "accepted a task outside the table";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown task: extra");
    }
    EXPECT_EQ(f.on_disk()["extra"], 1);
}

TEST(service_plan, damaged_files_and_entries_make_the_tasks_due) {
    struct row {
        const char* name;
        std::string text;
        bool whole_file_bad;
    };
    const row rows[] = {
        {"not json", "{\"fan_cleaning\": {\"last_da", true},
        {"an array", "[1, 2, 3]", true},
        {"a number", "42", true},
        {"entry of a wrong type", R"({"fan_cleaning": "yesterday"})", false},
        {"last date a number", R"({"fan_cleaning": {"last_date": 20260101}})", false},
        {"last date not a date", R"({"fan_cleaning": {"last_date": "2026-02-30"}})", false},
        {"last date in another form", R"({"fan_cleaning": {"last_date": "10.03.2026"}})", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        plan_fixture f;
        test::write_text(f.file, r.text);
        f.plan.load_or_create_file();
        EXPECT_EQ(f.plan.recovered_damaged_file(), r.whole_file_bad);
        auto bad = f.file;
        bad += ".bad";
        EXPECT_EQ(std::filesystem::exists(bad), r.whole_file_bad);
        if (r.whole_file_bad) {
            EXPECT_EQ(test::read_text(bad), r.text);
        }
        const auto fan = f.plan.task_info("fan_cleaning");
        ASSERT_TRUE(fan);
        EXPECT_EQ(fan->days_remaining, 0);
        EXPECT_NE(fan->last_date, "2026-03-10");
        EXPECT_EQ(fan->next_date, "2026-03-10");
        const auto others = f.plan.task_info("replace_hgr15");
        EXPECT_EQ(others->days_remaining, r.whole_file_bad ? 0 : 3650);
        EXPECT_EQ(f.on_disk().size(), service_tasks.size());
    }
}

TEST(service_plan, list_texts) {
    EXPECT_EQ(service_task_title("fan_cleaning"), "Fan cleaning");
    EXPECT_EQ(service_task_title("verify_SFU1605"), "Verify sfu1605");
    EXPECT_EQ(service_line({"2026-01-01", "2026-04-01", 22, 90}),
              "Last: 2026-01-01 | Next: 2026-04-01 | In 22 days");
    struct row {
        int days;
        const char* colour;
    };
    for (const row r : {row{31, "green"}, row{30, "orange"}, row{8, "orange"}, row{7, "red"}, row{0, "red"}})
        EXPECT_STREQ(service_days_colour(r.days), r.colour) << r.days;
    EXPECT_DOUBLE_EQ(service_progress(90, 90), 0.0);
    EXPECT_DOUBLE_EQ(service_progress(45, 90), 0.5);
    EXPECT_DOUBLE_EQ(service_progress(0, 90), 1.0);
    EXPECT_DOUBLE_EQ(service_progress(200, 90), 0.0);
    EXPECT_FALSE(parse_date("2026-13-01"));
    EXPECT_FALSE(parse_date("2026-1-011"));
    EXPECT_EQ(date_text(*parse_date("2024-02-29")), "2024-02-29");
}

// ---- Stick copies ----------------------------------------------------------------------------------

TEST(gonio_log_stick, mount_points_under_the_roots) {
    const std::string table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sdb1 /media/pi/STICK\\040ONE vfat rw 0 0\n"
        "/dev/sdc1 /media/KEY vfat rw 0 0\n"
        "/dev/sdd1 /run/media/anna/DATA exfat rw 0 0\n"
        "/dev/sde1 /media/pi/a/deeper vfat rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "garbage\n";
    const std::vector<std::string> roots = {"/media", "/media/*", "/run/media/*"};
    EXPECT_EQ(stick_mount_points(table, roots),
              (std::vector<std::filesystem::path>{"/media/pi/STICK ONE", "/media/KEY", "/run/media/anna/DATA"}));
    EXPECT_EQ(stick_mount_points(table, {"/media/pi"}), (std::vector<std::filesystem::path>{"/media/pi/STICK ONE"}));
    EXPECT_TRUE(stick_mount_points(table, {}).empty());
}

struct stick_fixture {
    test::temp_dir dir{"gonio_stick"};
    std::filesystem::path logs = dir / "LOGS";
    std::filesystem::path stick = dir / "stick";
    stick_fixture() {
        std::filesystem::create_directories(logs);
        std::filesystem::create_directories(stick);
        test::write_text(logs / "log_2026-03-09.txt", "[2026-03-09 10:00:00] Y Axis Calibration\n");
        test::write_text(logs / "log_2026-03-10.txt", std::string(100000, 'x') + "\n");
    }
    fernet::key stick_key() const { return *fernet::parse_key(test::read_text(stick / "LOGS" / "log.log")); }
    std::string decrypted(const std::string& name) const {
        return *fernet::decrypt(stick_key(), test::read_text(stick / "LOGS" / name));
    }
};

TEST(gonio_log_stick, copies_decrypt_to_the_originals_and_the_stored_key_is_reused) {
    stick_fixture f;
    const auto first = copy_logs_to_stick(f.logs, f.stick);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.message, "Success: Logs written to " + (f.stick / "LOGS").string());
    EXPECT_EQ(first.last_file, f.stick / "LOGS" / "log_2026-03-10.txt");
    const auto key = f.stick_key();
    for (const char* name : {"log_2026-03-09.txt", "log_2026-03-10.txt"})
        EXPECT_EQ(f.decrypted(name), test::read_text(f.logs / name)) << name;

    test::write_text(f.logs / "log_2026-03-10.txt", "changed\n");
    ASSERT_TRUE(copy_logs_to_stick(f.logs, f.stick).ok);
    EXPECT_EQ(f.stick_key(), key);
    EXPECT_EQ(f.decrypted("log_2026-03-10.txt"), "changed\n");
    EXPECT_EQ(f.decrypted("log_2026-03-09.txt"), test::read_text(f.logs / "log_2026-03-09.txt"));
}

TEST(gonio_log_stick, failures_give_their_texts_and_overwrite_nothing) {
    {
        stick_fixture f;
        EXPECT_EQ(copy_logs_to_stick(f.logs, f.dir / "gone").message, "Copy error: Pendrive not found!");
        EXPECT_EQ(copy_logs_to_stick(f.logs, {}).message, "Copy error: Pendrive not found!");
    }
    {
        stick_fixture f;
        const auto r = copy_logs_to_stick(f.dir / "no_logs", f.stick);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Log folder not found.");
    }
    {
        // A key file that is no key: an error, the old copy stays.
        stick_fixture f;
        std::filesystem::create_directories(f.stick / "LOGS");
        test::write_text(f.stick / "LOGS" / "log.log", "not a key\n");
        test::write_text(f.stick / "LOGS" / "log_2026-03-09.txt", "old copy");
        const auto r = copy_logs_to_stick(f.logs, f.stick);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.rfind("Copy error: ", 0), 0u) << r.message;
        EXPECT_EQ(test::read_text(f.stick / "LOGS" / "log.log"), "not a key\n");
        EXPECT_EQ(test::read_text(f.stick / "LOGS" / "log_2026-03-09.txt"), "old copy");
    }
    {
        // The stick pulled after the first file.
        stick_fixture f;
        const auto r = copy_logs_to_stick(f.logs, f.stick,
                                          [&](const std::filesystem::path&) { std::filesystem::remove_all(f.stick); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.rfind("Copy error: ", 0), 0u) << r.message;
    }
    {
        // Only regular files are copied.
        stick_fixture f;
        std::filesystem::create_directories(f.logs / "sub");
        std::filesystem::create_symlink("/etc/hostname", f.logs / "link.txt");
        ASSERT_TRUE(copy_logs_to_stick(f.logs, f.stick).ok);
        EXPECT_FALSE(std::filesystem::exists(f.stick / "LOGS" / "sub"));
        EXPECT_FALSE(std::filesystem::exists(f.stick / "LOGS" / "link.txt"));
    }
}

}  // namespace
}  // namespace station
