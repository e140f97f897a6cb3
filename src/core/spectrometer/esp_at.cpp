#include "spectrometer/esp_at.h"

#include <algorithm>
#include <charconv>

#include "common/log.h"
#include "spectrometer/protocol_constants.h"

namespace station::spectrometer {

namespace {

constexpr double read_slice = 0.1;  // longest single wait for a line, so deadlines are kept

clock& clock_or_default(clock* c) {
    return c ? *c : default_clock();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string_view strip_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto nl = text.find('\n');
        f(strip_line_end(text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

std::optional<int> whole_number(std::string_view s, int lo, int hi) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    int v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return v;
}

std::string decode_ssid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"' || s[i + 1] == ',')) ++i;
        out += s[i];
    }
    return out;
}

bool printable(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; });
}

void write_command(link& l, std::string_view command) {
    std::string c(command);
    if (c.size() < 2 || c.compare(c.size() - 2, 2, "\r\n") != 0) c += "\r\n";
    l.write(c);
    l.drain();
}

std::string read_lines(link& l, double wait, double empty_pause, clock* clk_in);

}  // namespace

std::optional<wifi_network> parse_cwlap_line(std::string_view line) {
    line = trim(line);
    constexpr std::string_view head = "+CWLAP:(";
    if (line.size() < head.size() + 1 || line.substr(0, head.size()) != head || line.back() != ')')
        return std::nullopt;
    std::string_view in = line.substr(head.size(), line.size() - head.size() - 1);

    const auto ecn_end = in.find(',');
    if (ecn_end == std::string_view::npos || !whole_number(in.substr(0, ecn_end), 0, 99)) return std::nullopt;
    in.remove_prefix(ecn_end + 1);

    // The MAC is the last quoted field; only numbers follow it.
    const auto mac_close = in.rfind('"');
    if (mac_close == std::string_view::npos || mac_close == 0) return std::nullopt;
    const auto mac_open = in.rfind('"', mac_close - 1);
    if (mac_open == std::string_view::npos) return std::nullopt;
    const std::string_view mac = in.substr(mac_open + 1, mac_close - mac_open - 1);
    if (mac.empty() || mac.size() > 32 || !printable(mac)) return std::nullopt;

    std::string_view after = trim(in.substr(mac_close + 1));
    if (after.empty() || after.front() != ',') return std::nullopt;
    after.remove_prefix(1);
    std::optional<int> channel;
    for (bool first = true;; first = false) {
        const auto comma = after.find(',');
        const auto v = whole_number(after.substr(0, comma), -1'000'000'000, 1'000'000'000);
        if (!v) return std::nullopt;
        if (first) channel = v;
        if (comma == std::string_view::npos) break;
        after.remove_prefix(comma + 1);
    }
    if (*channel < 0 || *channel > 255) return std::nullopt;

    std::string_view before = trim(in.substr(0, mac_open));
    if (before.empty() || before.back() != ',') return std::nullopt;
    before = trim(before.substr(0, before.size() - 1));
    const auto rssi_comma = before.rfind(',');
    if (rssi_comma == std::string_view::npos) return std::nullopt;
    const auto rssi = whole_number(before.substr(rssi_comma + 1), -150, 50);
    if (!rssi) return std::nullopt;

    const std::string_view quoted = trim(before.substr(0, rssi_comma));
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string ssid = decode_ssid(quoted.substr(1, quoted.size() - 2));
    if (ssid.size() > ssid_max_bytes || ssid.find('\0') != std::string::npos) return std::nullopt;
    return wifi_network{std::move(ssid), *rssi, *channel, std::string(mac)};
}

std::vector<wifi_network> parse_cwlap_reply(std::string_view reply) {
    std::vector<wifi_network> out;
    for_each_line(reply, [&](std::string_view line) {
        if (auto n = parse_cwlap_line(line)) out.push_back(std::move(*n));
    });
    return out;
}

std::optional<std::string> parse_station_ip(std::string_view reply) {
    std::optional<std::string_view> found;
    for_each_line(reply, [&](std::string_view line) {
        if (!found && line.find("ip:") != std::string_view::npos) found = line;
    });
    if (!found) return std::nullopt;
    const auto q1 = found->find('"');
    if (q1 == std::string_view::npos) return std::nullopt;
    const auto q2 = found->find('"', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    const std::string_view ip = found->substr(q1 + 1, q2 - q1 - 1);

    std::string_view rest = ip;
    bool all_zero = true;
    for (int part = 0; part < 4; ++part) {
        const auto dot = rest.find('.');
        if ((part < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const std::string_view digits = rest.substr(0, dot);
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const auto v = whole_number(digits, 0, 255);
        if (!v) return std::nullopt;
        all_zero = all_zero && *v == 0;
        if (dot != std::string_view::npos) rest.remove_prefix(dot + 1);
    }
    if (all_zero) return std::nullopt;
    return std::string(ip);
}

std::string at_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"' || c == ',') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_final_line(std::string_view line) {
    line = strip_line_end(line);
    return line == "OK" || line == "ERROR";
}

bool join_failed(std::string_view reply) {
    bool error = false, ok = false;
    for_each_line(reply, [&](std::string_view line) {
        line = trim(line);
        error = error || line == "ERROR" || line == "FAIL";
        ok = ok || line == "OK";
    });
    return error && !ok;
}

std::string mask_password(std::string_view reply, std::string_view password) {
    std::string out;
    const std::string quoted = at_quoted(password);
    bool first = true;
    for_each_line(reply, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        std::string l(line);
        if (trim(l).substr(0, 9) == "AT+CWJAP=") {
            l = "AT+CWJAP=<hidden>";
        } else if (!password.empty()) {
            for (auto p = l.find(quoted); p != std::string::npos; p = l.find(quoted, p))
                l.replace(p, quoted.size(), "\"<hidden>\"");
            if (password.size() >= 4)
                for (auto p = l.find(password); p != std::string::npos; p = l.find(password, p))
                    l.replace(p, password.size(), "<hidden>");
        }
        out += l;
    });
    return out;
}

std::string read_until_final(link& l, double wait, clock* clk_in) {
    return read_lines(l, wait, at_final_empty_read_pause, clk_in);
}

namespace {

std::string read_lines(link& l, double wait, double empty_pause, clock* clk_in) {
    clock& clk = clock_or_default(clk_in);
    const double end = clk.now() + wait;
    std::string out;
    bool any = false;
    for (;;) {
        const double left = end - clk.now();
        if (left <= 0) break;
        std::string line = l.readline_for(std::min({left, read_slice, l.timeout()}));
        if (line.empty()) {
            // A run of bytes with no line end is cut off rather than kept waiting for one.
            if (l.in_waiting() > at_max_line) line = l.read(at_max_line);
            if (line.empty()) {
                clk.sleep(std::min(empty_pause, std::max(0.0, end - clk.now())));
                continue;
            }
        }
        std::erase(line, '\0');
        std::string_view text = strip_line_end(line);
        if (text.size() > at_max_line) text = text.substr(0, at_max_line);
        if (out.size() + text.size() + 1 <= at_max_reply) {
            if (any) out += '\n';
            out += text;
            any = true;
        }
        if (is_final_line(text)) break;
    }
    return out;
}

}  // namespace

std::string at(link& l, std::string_view command, double wait, clock* clk) {
    // What is still waiting belongs to an earlier command; it would end this read too early.
    l.reset_input_buffer();
    write_command(l, command);
    return read_lines(l, wait, at_empty_read_pause, clk);
}

pass_through::pass_through(link& l, clock* clk) : l_(l), clk_(clk) {
    try {
        l_.write(cmd_channel_none);
        clock_or_default(clk_).sleep(pass_through_pause);
        l_.write(cmd_bridge_open);
        clock_or_default(clk_).sleep(pass_through_pause);
    } catch (...) {
        close();
        throw;
    }
}

void pass_through::close() noexcept {
    try {
        l_.write(std::string_view(&ctrl_z, 1));
    } catch (const std::exception& e) {
        logging::get("spectrometer")->debug("Wi-Fi module pass-through not closed: {}", e.what());
    }
    clock_or_default(clk_).sleep(pass_through_pause);
}

pass_through::~pass_through() {
    close();
}

std::vector<wifi_network> wifi_list_networks(link& l, double scan_wait_s, clock* clk) {
    for (std::string_view c : {"AT", "ATE0", "AT+CWMODE=1"}) (void)at(l, c, at_default_wait, clk);
    l.reset_input_buffer();
    write_command(l, "AT+CWLAP");
    return parse_cwlap_reply(read_lines(l, scan_wait_s, at_empty_read_pause, clk));
}

join_result wifi_join(link& l, std::string_view ssid, std::string_view password, double join_timeout_s,
                      clock* clk) {
    join_result r;
    l.reset_input_buffer();
    write_command(l, "AT+CWJAP=" + at_quoted(ssid) + "," + at_quoted(password));
    clock& c = clock_or_default(clk);
    const double end = c.now() + join_timeout_s;
    std::string join_reply = read_lines(l, join_timeout_s, at_final_empty_read_pause, clk);
    // Some firmware reports an ERROR and then joins anyway: what already followed it is read too.
    while (join_reply.size() >= 5 && join_reply.compare(join_reply.size() - 5, 5, "ERROR") == 0 &&
           l.in_waiting() > 0 && c.now() < end && join_reply.size() < at_max_reply)
        join_reply += "\n" + read_lines(l, end - c.now(), at_final_empty_read_pause, clk);
    if (join_failed(join_reply)) {
        r.raw = mask_password(join_reply, password);
        return r;
    }
    c.sleep(1.0);
    l.reset_input_buffer();
    const std::string ip_reply = at(l, "AT+CIPSTA?", cipsta_wait, clk);
    r.raw = mask_password(join_reply + "\n" + ip_reply, password);
    if (auto ip = parse_station_ip(ip_reply)) {
        r.ok = true;
        r.ip = std::move(*ip);
    }
    return r;
}

const std::vector<diagnostic_query> wifi_diagnostic_queries = {
    {"AT", 2},
    {"AT+GMR", 2},
    {"AT+CWMODE?", 2},
    {"AT+CWMODE=?", 2},
    {"AT+CWJAP?", 3},
    {"AT+CIPSTA?", 2},
    {"AT+CWAUTOCONN?", 2},
    {"AT+SYSSTORE?", 2},
    {"AT+CWSAP?", 2},
    {"AT+CWSAP=?", 2},
    {"AT+CIPAP?", 2},
    {"AT+CWDHCP?", 2},
    {"AT+CWLIF", 2},
    {"AT+CWSTARTSMART=?", 2},
    {"AT+CWSTOPSMART", 2},
    {"AT+WPS=?", 2},
    {"AT+BLEINIT?", 2},
    {"AT+BLEINIT=?", 2},
    {"AT+BLUFI=?", 2},
};

void wifi_diagnostics(link& l, clock* clk) {
    auto log = logging::get("spectrometer");
    const std::string eq(70, '='), dash(70, '-');
    for (const auto& q : wifi_diagnostic_queries) {
        l.reset_input_buffer();
        const std::string reply = at(l, q.command, q.wait, clk);
        log->debug("{}\n{}\n{}\n{}\n{}", eq, q.command, dash, reply.empty() ? at_no_response : reply, eq);
    }
}

}  // namespace station::spectrometer
