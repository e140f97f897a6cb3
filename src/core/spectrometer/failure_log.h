// Logging of an operation that can fail many times in a row (a trigger during a cable pull, a
// connection attempt every 2 s): the first failure is logged, later ones of the same kind are only
// counted, and when the operation works again one line says how many failures there were and over
// how long. A failure of another kind is logged again. Any thread may call any member.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace station::spectrometer {

class failure_log {
public:
    // `logger`: the logger's name; `what`: the operation, as the recovery line names it.
    failure_log(std::string logger, std::string what);

    // Logs `message` (warning) unless a failure of the same `kind` was logged since the last
    // success; counts it either way.
    void failed(std::string_view kind, const std::string& message);
    // Ends a run of failures with one line (info); nothing when there were none.
    void succeeded();
    // Failures since the last success.
    long failures() const;

private:
    std::string logger_;
    std::string what_;
    mutable std::mutex m_;
    long failures_ = 0;
    std::string last_kind_;
    std::chrono::steady_clock::time_point first_;
};

}  // namespace station::spectrometer
