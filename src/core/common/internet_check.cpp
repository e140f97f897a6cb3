#include "common/internet_check.h"

#include <curl/curl.h>

#include <cmath>

#include "common/error_hooks.h"

namespace station {

namespace {

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

bool http_get_ok(const std::string& url, double timeout_seconds) {
    if (url.empty()) return false;
    static const bool init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!init) return false;
    CURL* c = curl_easy_init();
    if (!c) return false;
    const long ms = std::lround(std::max(timeout_seconds, 0.001) * 1000.0);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return rc == CURLE_OK && status == 200;
}

internet_monitor::internet_monitor(std::string url, check_fn check, double timeout_seconds)
    : url_(std::move(url)), check_(check ? std::move(check) : check_fn(http_get_ok)), timeout_(timeout_seconds) {}

internet_monitor::~internet_monitor() {
    std::lock_guard l(m_);
    if (worker_.joinable()) worker_.join();
}

bool internet_monitor::request(std::function<void(bool)> done) {
    std::lock_guard l(m_);
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return false;
    if (worker_.joinable()) worker_.join();  // finished: busy_ was false
    worker_ = start_thread("internet-check", [this, done = std::move(done)] {
        bool online = false;
        try {
            online = check_(url_, timeout_);
        } catch (...) {
            busy_ = false;
            throw;
        }
        busy_ = false;
        if (done) done(online);
    });
    return true;
}

}  // namespace station
