#include "common/pc_wifi.h"

#include <algorithm>
#include <system_error>

#include "common/file_io.h"
#include "common/log.h"

namespace station {

namespace {

const command_options scan_options{15.0, 256 * 1024, {}};
const command_options connect_options{45.0, 64 * 1024, {}};

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        f(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace

std::string xml_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string wlan_profile_xml(std::string_view ssid, std::string_view password) {
    const std::string name = xml_escape(ssid);
    return "<?xml version=\"1.0\"?>\n"
           "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
           "    <name>" + name + "</name>\n"
           "    <SSIDConfig>\n"
           "        <SSID>\n"
           "            <name>" + name + "</name>\n"
           "        </SSID>\n"
           "    </SSIDConfig>\n"
           "    <connectionType>ESS</connectionType>\n"
           "    <connectionMode>auto</connectionMode>\n"
           "    <MSM>\n"
           "        <security>\n"
           "            <authEncryption>\n"
           "                <authentication>WPA2PSK</authentication>\n"
           "                <encryption>AES</encryption>\n"
           "                <useOneX>false</useOneX>\n"
           "            </authEncryption>\n"
           "            <sharedKey>\n"
           "                <keyType>passPhrase</keyType>\n"
           "                <protected>false</protected>\n"
           "                <keyMaterial>" + xml_escape(password) + "</keyMaterial>\n"
           "            </sharedKey>\n"
           "        </security>\n"
           "    </MSM>\n"
           "</WLANProfile>\n";
}

std::vector<std::string> parse_nmcli_ssids(std::string_view output) {
    std::vector<std::string> out;
    for_each_line(output, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string name;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) ++i;
            name += line[i];
        }
        if (!trim(name).empty()) out.push_back(name);
    });
    return out;
}

std::vector<std::string> parse_netsh_ssids(std::string_view output) {
    std::vector<std::string> out;
    for_each_line(output, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (line.find("SSID") == std::string_view::npos || colon == std::string_view::npos) return;
        out.push_back(trim(line.substr(colon + 1)));
    });
    return out;
}

std::vector<std::string> unique_names(std::vector<std::string> names) {
    std::vector<std::string> out;
    for (auto& n : names)
        if (!n.empty() && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    return out;
}

pc_wifi::pc_wifi(wifi_platform platform, command_runner runner, std::filesystem::path profile_file)
    : platform_(platform), run_(runner ? std::move(runner) : command_runner(run_command)),
      profile_file_(std::move(profile_file)) {}

wifi_platform pc_wifi::host_platform() {
#ifdef _WIN32
    return wifi_platform::windows_netsh;
#else
    return wifi_platform::linux_nm;
#endif
}

std::vector<std::string> pc_wifi::scan_command() const {
    if (platform_ == wifi_platform::windows_netsh) return {"netsh", "wlan", "show", "networks"};
    return {"nmcli", "-t", "-f", "SSID", "device", "wifi", "list"};
}

std::optional<std::vector<std::string>> pc_wifi::scan() const {
    const auto r = run_(scan_command(), scan_options);
    if (!r.ok()) {
        logging::get("wifi")->warn("Wi-Fi scan failed (exit {}{})", r.exit_code, r.timed_out ? ", timed out" : "");
        return std::nullopt;
    }
    return unique_names(platform_ == wifi_platform::windows_netsh ? parse_netsh_ssids(r.output)
                                                                  : parse_nmcli_ssids(r.output));
}

std::string pc_wifi::connect(const std::string& ssid, const std::string& password) const {
    auto log = logging::get("wifi");
    std::string outcome;
    if (ssid.empty() || ssid == wifi_no_networks) {
        outcome = wifi_not_selected;
    } else if (platform_ == wifi_platform::linux_nm) {
        // The password goes to nmcli's prompt on standard input (--ask), never into its
        // argument vector, which any local user can read while it runs.
        command_options o = connect_options;
        std::vector<std::string> argv{"nmcli", "device", "wifi", "connect", ssid};
        if (!password.empty()) {
            argv.insert(argv.begin() + 1, "--ask");
            o.input = password + "\n";
        }
        const auto r = run_(argv, o);
        outcome = r.ok() ? wifi_connected : r.started ? wifi_connection_error : wifi_error;
    } else {
        struct remove_profile {
            const std::filesystem::path& p;
            ~remove_profile() {
                std::error_code ec;
                std::filesystem::remove(p, ec);
            }
        } cleanup{profile_file_};
        if (!write_secret_file(profile_file_, wlan_profile_xml(ssid, password)).ok()) {
            outcome = wifi_error;
        } else {
            const auto add =
                run_({"netsh", "wlan", "add", "profile", "filename=" + profile_file_.string()}, connect_options);
            std::error_code ec;
            std::filesystem::remove(profile_file_, ec);  // it holds the password in plain form
            if (!add.ok()) {
                outcome = add.started ? wifi_connection_error : wifi_error;
            } else {
                const auto join = run_({"netsh", "wlan", "connect", "name=" + ssid}, connect_options);
                outcome = join.ok() ? wifi_connected : join.started ? wifi_connection_error : wifi_error;
            }
        }
    }
    // The network name is not secret; the password never appears here.
    log->info("PC Wi-Fi connect to \"{}\": {}", ssid, outcome);
    return outcome;
}

}  // namespace station
