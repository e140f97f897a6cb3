// The instrument's Wi-Fi module spoken to through the USB link: the instrument bridges its serial
// interface to the module's AT command set while the pass-through is open. Reply parsers are pure
// and take any bytes; the exchanges run on the caller's thread and pause through a clock.
// Threads: one caller per link at a time (the caller keeps other traffic off the port).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "link/link.h"

namespace station::spectrometer {

struct wifi_network {
    std::string ssid;
    int rssi = 0;  // dBm
    int channel = 0;
    std::string mac;
    bool operator==(const wifi_network&) const = default;
};

struct join_result {
    bool ok = false;
    std::string ip;
    std::string raw;  // both replies, the password masked
};

inline constexpr double at_default_wait = 2.0;
inline constexpr double at_empty_read_pause = 0.02;
inline constexpr double at_final_default_wait = 10.0;
inline constexpr double at_final_empty_read_pause = 0.03;
inline constexpr double pass_through_pause = 1.0;
inline constexpr double join_default_timeout = 35.0;
inline constexpr double cipsta_wait = 3.0;
inline constexpr std::size_t at_max_line = 4096;    // longer lines are cut here
inline constexpr std::size_t at_max_reply = 65536;  // later lines of a longer reply are dropped
inline constexpr std::size_t ssid_max_bytes = 32;
inline constexpr std::string_view at_no_response = "<no response>";

// ---- pure parsing ------------------------------------------------------------------------------

// One +CWLAP line (with or without its line end): ecn after "(", then from the tail the channel
// (and any further numeric fields), the quoted MAC and the RSSI; what lies between is the quoted
// SSID, of which only \\, \" and \, are decoded (firmware that does not escape stays readable).
std::optional<wifi_network> parse_cwlap_line(std::string_view line);
// Every network of a reply; other lines are ignored.
std::vector<wifi_network> parse_cwlap_reply(std::string_view reply);
// The quoted text of the first line holding "ip:", when it is a dotted IPv4 address other than
// 0.0.0.0.
std::optional<std::string> parse_station_ip(std::string_view reply);
// A quoted AT string argument: backslash before \, " and ,.
std::string at_quoted(std::string_view text);
// The line is exactly "OK" or "ERROR" once its line end is removed.
bool is_final_line(std::string_view line);
// A join reply that failed: an "ERROR" (or "FAIL") line and no "OK" line.
bool join_failed(std::string_view reply);
// The reply with each echoed join command and every quoted occurrence of the password replaced.
std::string mask_password(std::string_view reply, std::string_view password);

// ---- exchanges -----------------------------------------------------------------------------------

// Discards pending input, sends the command (adding "\r\n" when it has no line end), then reads
// lines until one is exactly "OK" or "ERROR" or `wait` seconds passed; the lines, without line
// ends, joined by "\n".
std::string at(link& l, std::string_view command, double wait = at_default_wait, clock* clk = nullptr);
// Reads lines the same way without sending anything.
std::string read_until_final(link& l, double wait = at_final_default_wait, clock* clk = nullptr);

// The pass-through to the module for its lifetime: the constructor opens it ("K010000\n", a
// pause, "[\n", a pause), the destructor closes it (0x1A and a pause) on every path.
class pass_through {
public:
    explicit pass_through(link& l, clock* clk = nullptr);
    ~pass_through();
    pass_through(const pass_through&) = delete;
    pass_through& operator=(const pass_through&) = delete;

private:
    void close() noexcept;
    link& l_;
    clock* clk_;
};

// "AT", "ATE0", "AT+CWMODE=1", then "AT+CWLAP" read for up to scan_wait_s.
std::vector<wifi_network> wifi_list_networks(link& l, double scan_wait_s, clock* clk = nullptr);
// Joins, then reads the address with AT+CIPSTA?; ok when an address was found.
join_result wifi_join(link& l, std::string_view ssid, std::string_view password,
                      double join_timeout_s = join_default_timeout, clock* clk = nullptr);
// Each diagnostic query and its reply to the application log (debug), between separators.
void wifi_diagnostics(link& l, clock* clk = nullptr);
// The diagnostic queries in the order they are sent, with their waits.
struct diagnostic_query {
    std::string_view command;
    double wait;
};
extern const std::vector<diagnostic_query> wifi_diagnostic_queries;

}  // namespace station::spectrometer
