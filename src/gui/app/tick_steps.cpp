/*
 * Runs named pieces of work and turns any exception into a false result and a per-name record. A
 * failure is reported when it is new or differs from the last one; identical successors are only
 * counted until a success or another error ends the series.
 */
#include "gui/app/tick_steps.h"

#include <exception>

#include "common/error_hooks.h"
#include "common/log.h"

namespace station::gui {

bool tick_step_runner::run(std::string_view step, const std::function<void()>& body) noexcept {
    try {
        auto it = steps_.find(step);
        // The map compares string_view keys directly, so a std::string is built only on a step's
        // first run.
        if (it == steps_.end()) it = steps_.emplace(std::string(step), state{}).first;
        state& s = it->second;
        try {
            body();
        } catch (...) {
            const auto e = std::current_exception();
            const std::string what = describe_exception(e);
            ++s.failures;
            // Five identical failures in a row give one report, failures 5 and repeats 4.
            if (s.failing && what == s.last_error) {
                ++s.repeats;
                return false;
            }
            // The summary must be written before last_error is overwritten, as it names the old
            // error.
            if (s.repeats > 0)
                logging::get()->warn("tick step {} failed {} more times: {}", step, s.repeats, s.last_error);
            s.failing = true;
            s.last_error = what;
            s.repeats = 0;
            report_tick_step_exception(step, e);
            // The state is already updated, so a throwing callback cannot cause the same error to
            // be reported again next time.
            if (on_failure) on_failure(step, what);
            return false;
        }
        ++s.completions;
        if (s.failing) {
            if (s.repeats > 0)
                logging::get()->warn("tick step {} failed {} more times: {}", step, s.repeats, s.last_error);
            s.failing = false;
            s.repeats = 0;
            s.last_error.clear();
        }
        return true;
    } catch (...) {
        // Bookkeeping or the failure callback itself failed: nothing more can be done here, and
        // the tick must go on.
        return false;
    }
}

long tick_step_runner::failures(std::string_view step) const {
    const auto it = steps_.find(step);
    return it == steps_.end() ? 0 : it->second.failures;
}

long tick_step_runner::completions(std::string_view step) const {
    const auto it = steps_.find(step);
    return it == steps_.end() ? 0 : it->second.completions;
}

}  // namespace station::gui
