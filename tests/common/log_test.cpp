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
