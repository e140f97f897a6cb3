#include "sim/spectrometer_esp_at.h"

#include <algorithm>
#include <map>

namespace station::sim {

namespace {

const std::string ok = "\r\nOK\r\n";
const std::string err = "\r\nERROR\r\n";

std::string quoted(std::string_view s, bool escape = true) {
    std::string out = "\"";
    for (char c : s) {
        if (escape && (c == '"' || c == '\\' || c == ',')) out += '\\';
        out += c;
    }
    return out + "\"";
}

// The fields newer firmware adds after the channel: freq offset, freqcal, ciphers, bgn, wps.
std::string cwlap_tail(int fields, const wifi_network& n) {
    if (fields >= 11) return ",-3,0," + std::to_string(n.encryption ? 4 : 0) + "," + std::to_string(n.encryption ? 4 : 0) + ",7,1";
    if (fields >= 7) return ",0,0";
    return "";
}

using namespace std::literals;
const std::string_view garbled[] = {
    "+CWLAP:(3,\"uXX\",-70,8a0::,)CP3\"0ea::e,\r\n"sv,
    "+CWLAP:(3,\"Nei\xff\x00ghbour\",-7\r\n"sv,
    "Bin versn.0kn\r\n"sv,
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Queries of the diagnostic kind that have one fixed answer here.
const std::map<std::string, std::string, std::less<>>& fixed_answers() {
    static const std::map<std::string, std::string, std::less<>> m = {
        {"AT+GMR", "AT version:2.2.0.0(sim)\r\nSDK version:v4.2-sim\r\nBin version:2.2.0(sim)\r\n"},
        {"AT+CWMODE=?", "+CWMODE:(0-3)\r\n"},
        {"AT+CWAUTOCONN?", "+CWAUTOCONN:1\r\n"},
        {"AT+SYSSTORE?", "+SYSSTORE:1\r\n"},
        {"AT+CWDHCP?", "+CWDHCP:3\r\n"},
        {"AT+CWLIF", ""},
        {"AT+CWSTOPSMART", ""},
        {"AT+CWSTARTSMART=?", ""},
    };
    return m;
}

}  // namespace

std::vector<std::string> esp_at_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::string cur;
    bool in_quotes = false;
    bool was_quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '\\') {
                if (++i >= text.size()) return {};
                cur += text[i];
            } else if (c == '"') {
                in_quotes = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            if (was_quoted || !cur.empty()) return {};
            in_quotes = was_quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(cur));
            cur.clear();
            was_quoted = false;
        } else {
            if (was_quoted) return {};
            cur += c;
        }
    }
    if (in_quotes) return {};
    fields.push_back(std::move(cur));
    return fields;
}

std::vector<spectrometer_reply> esp_at_module::handle(std::string_view line, double now) {
    if (line.empty()) return {};
    if (line.size() < 2 || (line.substr(0, 2) != "AT" && line.substr(0, 2) != "at")) ++stray_;
    if (config_.dead || now < deaf_until_) return {};
    const bool echo = echo_;  // the module echoes what it receives, before acting on it
    std::string body;
    std::string tail = ok;
    double not_before = now;

    std::vector<spectrometer_reply> later;
    if (line == "AT") {
    } else if (line == "AT+RST") {
        // A restart: the echo is back on and the module hears nothing for a while.
        echo_ = true;
        deaf_until_ = now + config_.reset_deaf_seconds;
        later.push_back({"\r\nready\r\n", now + config_.reset_deaf_seconds});
    } else if (line == "ATE0" || line == "ATE1") {
        echo_ = line == "ATE1";
    } else if (starts_with(line, "AT+CWMODE=") && line != "AT+CWMODE=?") {
        const auto v = line.substr(10);
        if (v.size() == 1 && v[0] >= '0' && v[0] <= '3') mode_ = v[0] - '0';
        else tail = err;
    } else if (line == "AT+CWMODE?") {
        body = "+CWMODE:" + std::to_string(mode_) + "\r\n";
    } else if (line == "AT+CWLAP") {
        if (mode_ == 1 || mode_ == 3) {
            auto nets = config_.networks;
            if (config_.hidden_network) nets.push_back({"", "", -66, 3, "02:00:5e:10:00:7f", 3});
            int i = 0;
            for (const auto& n : nets) {
                body += "+CWLAP:(" + std::to_string(n.encryption) + "," + quoted(n.ssid, config_.escape_ssids) + "," +
                        std::to_string(n.rssi) + ",\"" + n.mac + "\"," + std::to_string(n.channel) +
                        cwlap_tail(config_.cwlap_fields, n) + ")\r\n";
                if (config_.garbled_lines) body += garbled[i++ % 3];
            }
            not_before = now + config_.scan_seconds;
        } else {
            tail = err;
        }
    } else if (starts_with(line, "AT+CWJAP=")) {
        const auto f = esp_at_fields(line.substr(9));
        not_before = now + config_.join_seconds;
        if (f.size() < 2 || !(mode_ == 1 || mode_ == 3)) {
            tail = err;
            not_before = now;
        } else {
            auto it = std::find_if(config_.networks.begin(), config_.networks.end(),
                                   [&](const wifi_network& n) { return n.ssid == f[0]; });
            if (config_.join_code >= 1 && config_.join_code <= 4) {
                body = "+CWJAP:" + std::to_string(config_.join_code) + "\r\n";
                tail = config_.join_code == 4 ? "\r\nFAIL\r\n" : err;
                joined_.clear();
            } else if (it == config_.networks.end()) {
                body = "+CWJAP:3\r\n";
                tail = err;
                joined_.clear();
            } else if (it->password != f[1]) {
                body = "+CWJAP:2\r\n";
                tail = err;
                joined_.clear();
            } else {
                if (!joined_.empty()) body = "WIFI DISCONNECT\r\n";
                body += "WIFI CONNECTED\r\nWIFI GOT IP\r\n";
                joined_ = it->ssid;
                if (config_.ipv6) later.push_back({"WIFI GOT IPv6 LL\r\n", not_before + 0.05});
            }
        }
    } else if (line == "AT+CWJAP?") {
        auto it = std::find_if(config_.networks.begin(), config_.networks.end(),
                               [&](const wifi_network& n) { return !joined_.empty() && n.ssid == joined_; });
        if (it == config_.networks.end()) {
            body = "No AP\r\n";
        } else {
            body = "+CWJAP:" + quoted(it->ssid) + ",\"" + it->mac + "\"," + std::to_string(it->channel) + "," +
                   std::to_string(it->rssi) + ",0,1,3,0,0\r\n";
        }
    } else if (line == "AT+CWQAP") {
        if (!joined_.empty()) body = "WIFI DISCONNECT\r\n";
        joined_.clear();
    } else if (line == "AT+CIPSTA?") {
        const std::string ip = joined_.empty() ? "0.0.0.0" : config_.station_ip;
        const std::string mask = joined_.empty() ? "0.0.0.0" : "255.0.0.0";
        body = "+CIPSTA:ip:\"" + ip + "\"\r\n+CIPSTA:gateway:\"" + ip + "\"\r\n+CIPSTA:netmask:\"" + mask + "\"\r\n";
        if (config_.ipv6 && !joined_.empty()) body = "+CIPSTA:ip6ll:\"fe80::ff:fe10:1\"\r\n" + body;
    } else if (auto it = fixed_answers().find(line); it != fixed_answers().end()) {
        body = it->second;
    } else {
        tail = err;
    }

    std::string out;
    if (echo) out = std::string(line) + "\r\n";
    out += body + tail;
    std::vector<spectrometer_reply> replies{spectrometer_reply{std::move(out), not_before}};
    for (auto& r : later) replies.push_back(std::move(r));
    return replies;
}

}  // namespace station::sim
