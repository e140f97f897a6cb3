/*
 * Hands out named loggers that all write to one shared set of sinks, kept with the loggers in a
 * single registry behind a mutex. Asking for a name creates its logger on first use, on stderr if
 * no sinks exist yet. Setup builds new sinks and swaps them into the registry and into every
 * logger already handed out, so pointers obtained earlier stay usable.
 */
#include "common/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <vector>

#include "common/rotating_sink.h"

namespace station::logging {

namespace {

// Level names as the station's log has always shown them.
class level_flag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* name = "INFO";
        switch (msg.level) {
            case spdlog::level::trace: name = "DEBUG"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            default: break;
        }
        dest.append(name, name + std::char_traits<char>::length(name));
    }
    // The pattern formatter clones its custom flags when it is itself cloned, so this must return
    // the same type.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<level_flag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag is added before the pattern is set, because set_pattern compiles the pattern at
    // once and looks up '*' then.
    f->add_flag<level_flag>('*').set_pattern(pattern());
    return f;
}

struct registry {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

registry& reg() {
    static registry r;
    return r;
}

void configure(spdlog::logger& l) {
    // Trace and debug records are dropped here, before they reach a sink.
    l.set_level(spdlog::level::info);
    // Every record reaches the file at once: the station logs a few lines a second at most, and
    // after a crash the log must hold everything up to the fault dump.
    l.flush_on(spdlog::level::trace);
}

}  // namespace

const char* pattern() { return "%Y-%m-%d %H:%M:%S,%e %* [%n] %v"; }

void setup_logging(const std::filesystem::path& log_dir, bool to_stderr) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    std::vector<spdlog::sink_ptr> sinks;
    auto file = std::make_shared<rotating_sink>(log_dir / "app.log", app_log_max_bytes, app_log_backups);
    file->set_formatter(make_formatter());
    sinks.push_back(file);
    if (to_stderr) {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_formatter(make_formatter());
        sinks.push_back(err);
    }
    r.sinks = sinks;
    // The mutex guards the registry, not threads that are logging through a logger, so nothing
    // else may log during this swap. The flush comes first, while the old sinks are still
    // attached.
    for (auto& l : r.loggers) {
        l->flush();
        l->sinks() = sinks;
    }
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    for (auto& l : r.loggers)
        if (l->name() == name) return l;
    // The fallback sink is stored in the registry, so later loggers share it until setup replaces
    // the list.
    if (r.sinks.empty()) {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_formatter(make_formatter());
        r.sinks.push_back(err);
    }
    auto l = std::make_shared<spdlog::logger>(name, r.sinks.begin(), r.sinks.end());
    configure(*l);
    r.loggers.push_back(l);
    return l;
}

void flush() {
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    for (auto& l : r.loggers) l->flush();
}

}  // namespace station::logging
