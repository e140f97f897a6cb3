#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "common/error_hooks.h"
#include "common/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using station::test::read_text;

namespace {

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(Log, RecordFormatAndRotationKeepsFiveBackupsUnderTheLimit) {
    station::test::temp_dir dir("log");
    station::setup_error_handlers(dir.path(), false);
    auto log = station::logging::get("rotation");
    const std::string payload(1000, 'x');
    for (int i = 0; i < 13000; ++i) log->info("{} {}", i, payload);
    station::logging::flush();

    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(fs::exists(dir / ("app.log." + std::to_string(i)))) << i;
    EXPECT_FALSE(fs::exists(dir / "app.log.6"));
    for (const char* f : {"app.log", "app.log.1", "app.log.5"})
        EXPECT_LE(fs::file_size(dir / f), station::logging::app_log_max_bytes) << f;

    const std::string text = read_text(dir / "app.log");
    const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} INFO \[rotation\] 12999 x+$)");
    const auto last_start = text.rfind('\n', text.size() - 2) + 1;
    EXPECT_TRUE(std::regex_match(text.substr(last_start, text.size() - last_start - 1), line));
}

TEST(ErrorHooks, WorkerThreadExceptionGivesOneCriticalLineAndOneEntry) {
    station::test::temp_dir dir("hooks");
    station::setup_error_handlers(dir.path(), false);
    auto t = station::start_thread("worker-7", [] { throw std::runtime_error("boom in worker"); });
    t.join();
    station::logging::flush();
    const std::string log = read_text(dir / "app.log");
    EXPECT_EQ(count(log, "CRITICAL [root] UNHANDLED (thread worker-7): std::runtime_error: boom in worker"), 1u);
    const std::string entries = read_text(dir / "errors_unhandled.log");
    EXPECT_EQ(count(entries, " - UNHANDLED EXCEPTION (thread worker-7)\n"), 1u);
    EXPECT_EQ(count(entries, "std::runtime_error: boom in worker\n\n" + std::string(80, '-') + "\n"), 1u);
    EXPECT_NE(read_text(dir / "faulthandler.log").find(" - FAULTHANDLER ENABLED"), std::string::npos);
    EXPECT_NE(log.find("Error handlers initialized. Logs in: " + dir.path().string()), std::string::npos);
}

TEST(Log, EveryRecordIsInTheFileAsSoonAsItIsWritten) {
    station::test::temp_dir dir("log_flush");
    station::setup_error_handlers(dir.path(), false);
    // INFO and WARNING alike, without any flush: a crash right after them must not lose them.
    station::logging::get("probe")->info("measurement started at {} us", 40000);
    EXPECT_NE(read_text(dir / "app.log").find("INFO [probe] measurement started at 40000 us"), std::string::npos);
    station::logging::get("probe")->warn("frame {} missing", 3);
    EXPECT_NE(read_text(dir / "app.log").find("WARNING [probe] frame 3 missing"), std::string::npos);
}

// Functions with external linkage, so the executable exports their names.
[[gnu::noinline]] std::string stack_of_probe_frame() { return station::current_stack(); }

[[gnu::noinline]] void failing_cleanup_step() { throw std::runtime_error("port close failed"); }

struct failing_cleanup {
    // Destructors may not throw: an exception from their body ends in terminate.
    ~failing_cleanup() { failing_cleanup_step(); }
};

struct guarded_cleanup {
    ~guarded_cleanup() { station::run_cleanup("guarded_cleanup", [] { failing_cleanup_step(); }); }
};

[[gnu::noinline]] std::string probe_stack_frame_for_test() { return stack_of_probe_frame(); }

TEST(ErrorHooks, StackTracesNameTheFunctionsDemangled) {
    const std::string stack = probe_stack_frame_for_test();
    EXPECT_NE(stack.find("probe_stack_frame_for_test"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("_Z"), std::string::npos) << "no mangled names:\n" << stack;
    EXPECT_NE(stack.find("common_log_test+0x"), std::string::npos) << stack;
}

TEST(ErrorHooks, CleanUpFailureInAWorkerIsUnraisableUnderTheWorkersName) {
    station::test::temp_dir dir("hooks_cleanup");
    station::setup_error_handlers(dir.path(), false);
    station::start_thread("cleaner-2", [] { guarded_cleanup g; }).join();
    { guarded_cleanup on_main; }
    const std::string log = read_text(dir / "app.log");
    EXPECT_EQ(count(log, "ERROR [root] UNRAISABLE: std::runtime_error: port close failed (object=guarded_cleanup)"),
              2u)
        << log;
    const std::string entries = read_text(dir / "errors_unhandled.log");
    EXPECT_EQ(count(entries, " - UNRAISABLE EXCEPTION (thread cleaner-2)\n"), 1u) << entries;
    EXPECT_EQ(count(entries, " - UNRAISABLE EXCEPTION\n"), 1u) << entries;
    EXPECT_EQ(count(entries, "UNHANDLED"), 0u) << entries;
    // The stack of the clean-up that failed, with its functions named.
    EXPECT_NE(entries.find("station::run_cleanup("), std::string::npos) << entries;
}

TEST(ErrorHooksDeathTest, ThrowFromADestructorInAWorkerIsRecordedUnderTheWorkersName) {
    // The forking style: the child writes into the folder this test made.
    GTEST_FLAG_SET(death_test_style, "fast");
    station::test::temp_dir dir("hooks_terminate");
    const fs::path logs = dir.path();
    EXPECT_DEATH(
        {
            station::setup_error_handlers(logs, false);
            station::start_thread("cleaner-9", [] { failing_cleanup c; }).join();
        },
        "");
    const std::string entries = read_text(logs / "errors_unhandled.log");
    EXPECT_EQ(count(entries, " - UNRAISABLE EXCEPTION (thread cleaner-9)\n"), 1u) << entries;
    EXPECT_EQ(count(entries, "(main thread)"), 0u) << entries;
    EXPECT_NE(entries.find("std::runtime_error: port close failed"), std::string::npos) << entries;
    const std::string log = read_text(logs / "app.log");
    EXPECT_EQ(count(log, "ERROR [root] UNRAISABLE: std::runtime_error: port close failed (object=thread cleaner-9)"),
              1u)
        << log;
}
