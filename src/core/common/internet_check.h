// Whether the PC is online: one HTTP GET of a page (an installation setting) with a time limit;
// status 200 means online. internet_monitor runs the checks off the caller's thread, one at a
// time: a request while one is in flight is dropped, so a check every second with a 5 s limit
// never piles up threads.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace station {

// True when the GET of `url` answers 200 within `timeout_seconds` (connect included).
bool http_get_ok(const std::string& url, double timeout_seconds = 5.0);

class internet_monitor {
public:
    using check_fn = std::function<bool(const std::string& url, double timeout_seconds)>;

    explicit internet_monitor(std::string url, check_fn check = http_get_ok, double timeout_seconds = 5.0);
    // Waits for the check in flight.
    ~internet_monitor();
    internet_monitor(const internet_monitor&) = delete;
    internet_monitor& operator=(const internet_monitor&) = delete;

    // Starts a check unless one is in flight (then false). `done` gets the result on the
    // checking thread.
    bool request(std::function<void(bool online)> done);
    bool in_flight() const { return busy_.load(); }
    const std::string& url() const { return url_; }

private:
    std::string url_;
    check_fn check_;
    double timeout_;
    std::mutex m_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
};

}  // namespace station
