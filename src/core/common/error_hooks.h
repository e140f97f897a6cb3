// Records every error nobody caught: in "app.log" (through the logging module) and as an entry
// in "errors_unhandled.log"; fatal signals write a stack dump to "faulthandler.log".
// Every thread the station starts runs its body through run_guarded(), so an escaping exception
// ends only that thread and is recorded. Thread-safe after setup_error_handlers() has returned.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace station {

// Entry prefixes of errors_unhandled.log.
inline constexpr std::string_view prefix_main_thread = "UNHANDLED EXCEPTION (main thread)";
inline constexpr std::string_view prefix_gui_callback = "UNHANDLED EXCEPTION (GUI callback)";
inline constexpr std::string_view prefix_unraisable = "UNRAISABLE EXCEPTION";
inline constexpr std::string_view prefix_tick_step = "UNHANDLED EXCEPTION (tick step ";
std::string prefix_thread(std::string_view thread_name);  // "UNHANDLED EXCEPTION (thread NAME)"

// Configures app.log in `log_dir`, the terminate handler of the main thread, the fault dump on
// faulthandler.log (appending the separator and "FAULTHANDLER ENABLED" lines), and logs
// "Error handlers initialized. Logs in: <log_dir>".
void setup_error_handlers(const std::filesystem::path& log_dir, bool to_stderr = true);

// The log folder given to setup_error_handlers (empty before).
std::filesystem::path error_log_dir();

// Appends one entry to errors_unhandled.log: "<timestamp> - <prefix>", the stack and
// "<type>: <message>", an empty line and 80 "-". Failures to write are ignored.
void record_unhandled(std::string_view prefix, std::string_view details);

// Text of an exception: "<type>: <message>" (type demangled).
std::string describe_exception(const std::exception_ptr& e);
// The current call stack, one frame per line: "#n function+0xoffset (module+0xoffset)", the
// function names demangled.
std::string current_stack();

// Logs and records an exception that escaped a worker thread's body.
void report_thread_exception(std::string_view thread_name, const std::exception_ptr& e);
// Logs and records an exception that escaped a GUI event handler (ERROR, prefix "GUI CALLBACK EXCEPTION: ").
void report_gui_exception(const std::exception_ptr& e);
// Logs and records an error that could not propagate (destructor, clean-up): ERROR "UNRAISABLE:
// <message> (object=<object>)" and an entry "UNRAISABLE EXCEPTION", followed by " (thread NAME)"
// when it happened on a worker. The terminate handler records an exception that reached it on a
// worker thread this way too (the process then ends, as it must after terminate).
void report_unraisable(std::string_view message, std::string_view object);
// Runs clean-up code (a destructor's body): an escaping exception is reported as unraisable for
// `object` and goes no further.
void run_cleanup(std::string_view object, const std::function<void()>& body) noexcept;
// Logs and records an exception that escaped one step of the periodic tick; the tick goes on.
void report_tick_step_exception(std::string_view step, const std::exception_ptr& e);

// Runs `body`; an escaping exception is reported as a worker-thread failure of `thread_name`.
void run_guarded(std::string_view thread_name, const std::function<void()>& body) noexcept;

// Starts a named thread whose body runs through run_guarded.
std::thread start_thread(std::string thread_name, std::function<void()> body);
std::jthread start_jthread(std::string thread_name, std::function<void(std::stop_token)> body);

// Name of the calling thread as given to start_thread ("MainThread" for the main thread).
std::string current_thread_name();
void set_current_thread_name(std::string name);

}  // namespace station
