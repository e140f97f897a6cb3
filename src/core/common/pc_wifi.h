// The PC's own Wi-Fi: listing the visible networks and joining one through the system's tools,
// NetworkManager's `nmcli` on Linux and `netsh wlan` on Windows. Names and passwords reach the
// tools as separate arguments (never through a shell) and are escaped for XML in the Windows
// profile, which is written for the import only and deleted on every path.
//
// Threads: any thread (the window runs these off its own thread or accepts the short block).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_runner.h"

namespace station {

enum class wifi_platform { linux_nm, windows_netsh };

// Outcomes of connect (logged, not shown).
inline constexpr std::string_view wifi_connected = "Connected";
inline constexpr std::string_view wifi_connection_error = "Connection Error";
inline constexpr std::string_view wifi_error = "Error";
inline constexpr std::string_view wifi_not_selected = "Not selected";
// What the list shows when no network is visible.
inline constexpr std::string_view wifi_no_networks = "(no networks)";

std::string xml_escape(std::string_view s);
// The WLAN profile: name and SSID = `ssid`, ESS, automatic connection, WPA2PSK/AES, no 802.1X,
// a pass-phrase key in plain form.
std::string wlan_profile_xml(std::string_view ssid, std::string_view password);

// One name per non-empty line of `nmcli -t -f SSID device wifi list`, with its "\:" and "\\"
// decoded.
std::vector<std::string> parse_nmcli_ssids(std::string_view output);
// The text after the first ":" (trimmed) of every line holding "SSID" and ":" in
// `netsh wlan show networks`.
std::vector<std::string> parse_netsh_ssids(std::string_view output);
// Drops repeated names (the first one stays) and empty ones.
std::vector<std::string> unique_names(std::vector<std::string> names);

class pc_wifi {
public:
    pc_wifi(wifi_platform platform, command_runner runner, std::filesystem::path profile_file = "wifi_profile.xml");

    std::vector<std::string> scan_command() const;
    // The names seen, or nullopt when the scan failed (the list then stays as it was).
    std::optional<std::vector<std::string>> scan() const;
    // One of the outcome texts above.
    std::string connect(const std::string& ssid, const std::string& password) const;

    static wifi_platform host_platform();

private:
    wifi_platform platform_;
    command_runner run_;
    std::filesystem::path profile_file_;
};

}  // namespace station
