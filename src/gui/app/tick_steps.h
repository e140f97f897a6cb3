// Containment of the tick's steps. Every step of main_function runs through run(): an exception
// that escapes the step is logged at ERROR and recorded in errors_unhandled.log with the step's
// name ("UNHANDLED EXCEPTION (tick step NAME)"), the remaining steps of the tick still run and the
// tick reschedules itself. A step that keeps failing with the same error on consecutive ticks is
// recorded once; the repeats are counted and summarised in one WARNING line when the step next
// completes or fails differently, so a broken step cannot flood the logs at 20 entries a second.
// Window thread only.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace station::gui {

class tick_step_runner {
public:
    // Called once per recorded failure (not for suppressed repeats): the step and the error text.
    std::function<void(std::string_view step, const std::string& what)> on_failure;

    // Runs `body`; true when it completed without an exception.
    bool run(std::string_view step, const std::function<void()>& body) noexcept;

    // Failures of a step so far (recorded and suppressed), and runs that completed.
    long failures(std::string_view step) const;
    long completions(std::string_view step) const;

private:
    struct state {
        bool failing = false;
        std::string last_error;
        long repeats = 0;
        long failures = 0;
        long completions = 0;
    };
    std::map<std::string, state, std::less<>> steps_;
};

}  // namespace station::gui
