#include "common/error_hooks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/log.h"

namespace station {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
fs::path g_log_dir;
int g_fault_fd = -1;
thread_local std::string t_thread_name = "MainThread";

std::string timestamp_ms() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s,%03d", buf, static_cast<int>(ms));
    return out;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> p(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && p ? std::string(p.get()) : std::string(name);
}

void write_all(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}

void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }

// Async-signal-safe as far as backtrace allows (its first call is made at setup, so no lazy
// loading happens inside the handler).
void fatal_signal_handler(int sig) {
    const int fd = g_fault_fd;
    if (fd >= 0) {
        write_str(fd, "Fatal signal ");
        const char* name = strsignal(sig);
        write_str(fd, name ? name : "?");
        write_str(fd, "\n\nCurrent thread (most recent call first):\n");
        void* frames[128];
        const int n = backtrace(frames, 128);
        backtrace_symbols_fd(frames, n, fd);
        write_str(fd, "\n");
        ::fsync(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_fault_handler(const fs::path& fault_log) {
    g_fault_fd = ::open(fault_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_fault_fd < 0) return;
    const std::string header = std::string(80, '-') + "\n" + timestamp_ms() + " - FAULTHANDLER ENABLED\n";
    write_all(g_fault_fd, header.data(), header.size());
    void* warm[4];
    backtrace(warm, 4);
    // An alternate stack so that a stack overflow can still be reported.
    static std::vector<char> alt(1 << 16);
    stack_t ss{};
    ss.ss_sp = alt.data();
    ss.ss_size = alt.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa{};
    sa.sa_handler = fatal_signal_handler;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}

bool on_main_thread() { return t_thread_name == "MainThread"; }

// The prefix of an unraisable error: the worker's name when it happened on one.
std::string unraisable_prefix() {
    if (on_main_thread()) return std::string(prefix_unraisable);
    return std::string(prefix_unraisable) + " (thread " + t_thread_name + ")";
}

// One frame: "function+0xoffset (module)", the function demangled; the raw address when nothing
// is known about it. Executables are linked with -rdynamic so that their own functions resolve.
std::string describe_frame(void* address) {
    Dl_info info{};
    char buf[64];
    if (dladdr(address, &info) == 0) {
        std::snprintf(buf, sizeof buf, "%p", address);
        return buf;
    }
    std::string out;
    if (info.dli_sname) {
        out = demangle(info.dli_sname);
        const auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_saddr);
        std::snprintf(buf, sizeof buf, "+0x%tx", offset);
        out += buf;
    } else {
        std::snprintf(buf, sizeof buf, "%p", address);
        out = std::string("?? ") + buf;
    }
    if (info.dli_fname && *info.dli_fname) {
        const auto offset = static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase);
        std::snprintf(buf, sizeof buf, "+0x%tx", offset);
        out += std::string(" (") + fs::path(info.dli_fname).filename().string() + buf + ")";
    }
    return out;
}

[[noreturn]] void terminate_handler() {
    if (auto e = std::current_exception()) {
        const std::string what = describe_exception(e);
        const std::string stack = current_stack();
        if (on_main_thread()) {
            logging::get()->critical("UNHANDLED (main thread): {}\n{}", what, stack);
            record_unhandled(prefix_main_thread, stack + what);
        } else {
            // A worker's body runs guarded, so an exception that still reaches terminate came
            // out of code that may not throw (a destructor, a noexcept clean-up): it could not
            // propagate. The process cannot go on after terminate, but the record names the worker.
            logging::get()->error("UNRAISABLE: {} (object=thread {})\n{}", what, t_thread_name, stack);
            record_unhandled(unraisable_prefix(), stack + what);
        }
        logging::flush();
    }
    std::abort();
}

}  // namespace

std::string prefix_thread(std::string_view thread_name) {
    return "UNHANDLED EXCEPTION (thread " + std::string(thread_name) + ")";
}

std::string current_thread_name() { return t_thread_name; }
void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

fs::path error_log_dir() {
    std::lock_guard lock(g_mutex);
    return g_log_dir;
}

void setup_error_handlers(const fs::path& log_dir, bool to_stderr) {
    std::error_code ec;
    fs::create_directories(log_dir, ec);
    logging::setup_logging(log_dir, to_stderr);
    {
        std::lock_guard lock(g_mutex);
        g_log_dir = log_dir;
    }
    std::set_terminate(terminate_handler);
    if (g_fault_fd >= 0) ::close(g_fault_fd);
    install_fault_handler(log_dir / "faulthandler.log");
    logging::get()->info("Error handlers initialized. Logs in: {}", log_dir.string());
}

std::string describe_exception(const std::exception_ptr& e) {
    if (!e) return "unknown error";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return demangle(typeid(ex).name()) + ": " + ex.what();
    } catch (...) {
        auto* t = abi::__cxa_current_exception_type();
        return (t ? demangle(t->name()) : std::string("unknown")) + ": (no message)";
    }
}

std::string current_stack() {
    void* frames[64];
    const int n = backtrace(frames, 64);
    std::ostringstream out;
    out << "Traceback (most recent call first):\n";
    int shown = 0;
    for (int i = 0; i < n; ++i) {
        std::string frame = describe_frame(frames[i]);
        // The trace starts at the caller of current_stack.
        if (shown == 0 && frame.rfind("station::current_stack", 0) == 0) continue;
        out << "  #" << shown++ << " " << frame << "\n";
    }
    return out.str();
}

void record_unhandled(std::string_view prefix, std::string_view details) {
    const fs::path dir = error_log_dir();
    if (dir.empty()) return;
    std::lock_guard lock(g_mutex);
    std::ofstream out(dir / "errors_unhandled.log", std::ios::app | std::ios::binary);
    if (!out) return;
    out << timestamp_ms() << " - " << prefix << "\n" << details;
    if (details.empty() || details.back() != '\n') out << "\n";
    out << "\n" << std::string(80, '-') << "\n";
}

void report_thread_exception(std::string_view thread_name, const std::exception_ptr& e) {
    const std::string what = describe_exception(e);
    const std::string stack = current_stack();
    logging::get()->critical("UNHANDLED (thread {}): {}\n{}", thread_name, what, stack);
    record_unhandled(prefix_thread(thread_name), stack + what);
}

void report_gui_exception(const std::exception_ptr& e) {
    const std::string what = describe_exception(e);
    const std::string stack = current_stack();
    logging::get()->error("GUI CALLBACK EXCEPTION: {}\n{}", what, stack);
    record_unhandled(prefix_gui_callback, stack + what);
}

void report_unraisable(std::string_view message, std::string_view object) {
    logging::get()->error("UNRAISABLE: {} (object={})", message, object);
    record_unhandled(unraisable_prefix(), current_stack() + std::string(message));
}

void run_cleanup(std::string_view object, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        try {
            report_unraisable(describe_exception(std::current_exception()), object);
        } catch (...) {
        }
    }
}

void report_tick_step_exception(std::string_view step, const std::exception_ptr& e) {
    const std::string what = describe_exception(e);
    const std::string stack = current_stack();
    logging::get()->error("TICK STEP EXCEPTION ({}): {}\n{}", step, what, stack);
    record_unhandled(std::string(prefix_tick_step) + std::string(step) + ")", stack + what);
}

void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        try {
            report_thread_exception(thread_name, std::current_exception());
        } catch (...) {
        }
    }
}

std::thread start_thread(std::string thread_name, std::function<void()> body) {
    return std::thread([name = std::move(thread_name), body = std::move(body)]() mutable {
        set_current_thread_name(name);
        run_guarded(name, body);
    });
}

std::jthread start_jthread(std::string thread_name, std::function<void(std::stop_token)> body) {
    return std::jthread([name = std::move(thread_name), body = std::move(body)](std::stop_token st) mutable {
        set_current_thread_name(name);
        run_guarded(name, [&] { body(st); });
    });
}

}  // namespace station
