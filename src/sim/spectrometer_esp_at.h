// The instrument's Wi-Fi module as seen through the pass-through ("[" opens it, Ctrl-Z closes it):
// a small ESP-AT command interpreter with a list of visible networks, joining with a password and
// the station address it then reports, with switches for firmware variants and faults.
// Not thread-safe: the device that owns it guards it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/spectrometer_reply.h"

namespace station::sim {

struct wifi_network {
    std::string ssid;
    std::string password;
    int rssi = -50;  // dBm
    int channel = 1;
    std::string mac;
    int encryption = 3;  // ESP-AT code: 0 open, 3 WPA2-PSK
};

struct esp_at_config {
    std::vector<wifi_network> networks = {
        {"StationLab", "demo-password", -48, 6, "02:00:5e:10:00:01", 3},
        {"Office \"2.4\"", "office-demo", -63, 11, "02:00:5e:10:00:02", 3},
        {"Guest", "", -77, 1, "02:00:5e:10:00:03", 0},
    };
    std::string station_ip = "127.0.0.1";  // the address reported after a join
    double scan_seconds = 1.5;             // AT+CWLAP answers after this long
    double join_seconds = 2.0;             // AT+CWJAP answers after this long

    // Firmware variants and faults.
    int cwlap_fields = 5;         // 5, 7 (older firmware) or 11 (newer firmware) fields a CWLAP line
    bool escape_ssids = true;     // false: SSIDs as received, unescaped (firmware seen in the field)
    bool hidden_network = false;  // one more network with an empty SSID
    bool garbled_lines = false;   // corrupted CWLAP lines among the good ones
    bool ipv6 = false;            // "WIFI GOT IPv6 LL" after a join's OK; ip6ll lines in CIPSTA?
    int join_code = 0;            // 1-4: every join fails with this +CWJAP code
    double reset_deaf_seconds = 0;  // after AT+RST the module ignores commands this long
    bool dead = false;              // answers nothing at all
};

class esp_at_module {
public:
    explicit esp_at_module(esp_at_config config = {}) : config_(std::move(config)) {}

    // One command line (without its line end), received at clock time `now`.
    std::vector<spectrometer_reply> handle(std::string_view line, double now);

    const std::string& joined_ssid() const { return joined_; }
    int mode() const { return mode_; }
    const esp_at_config& config() const { return config_; }
    esp_at_config& config() { return config_; }
    bool echo() const { return echo_; }
    // Lines that were no AT command (instrument commands sent while the pass-through was open).
    long stray_lines() const { return stray_; }

private:
    esp_at_config config_;
    bool echo_ = true;
    int mode_ = 1;  // 1 station, 2 soft-AP, 3 both
    std::string joined_;
    double deaf_until_ = -1e300;
    long stray_ = 0;
};

// Splits `text` after `prefix` into comma-separated fields; double-quoted fields may hold
// backslash escapes, which are decoded. Empty on a malformed text.
std::vector<std::string> esp_at_fields(std::string_view text);

}  // namespace station::sim
