#include "link/ports.h"

#include <libserialport.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "link/serial_link.h"
#include "link/socket_io.h"

namespace station {

std::vector<port_info> list_system_ports() {
    std::vector<port_info> out;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return out;
    for (sp_port** p = ports; *p != nullptr; ++p) {
        port_info info;
        // The library's strings belong to the port list, so they are copied before the list is
        // freed; the null tests matter because std::string cannot be built from null.
        if (const char* name = sp_get_port_name(*p)) info.name = name;
        if (sp_get_port_transport(*p) == SP_TRANSPORT_USB) {
            int vid = -1;
            int pid = -1;
            if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                info.vid = vid;
                info.pid = pid;
            }
            if (const char* serial = sp_get_port_usb_serial(*p)) info.serial = serial;
        }
        if (!info.name.empty()) out.push_back(std::move(info));
    }
    sp_free_port_list(ports);
    return out;
}

// Works entry by entry: a bad entry is skipped without losing the others, and a field of the wrong
// type counts as absent. A "vid" given as the string "7045" therefore reads as -1.
virtual_ports read_virtual_ports(const std::filesystem::path& file) {
    virtual_ports out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return out;
    // The file is written by another process: a half-written or foreign file adds nothing.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return out;
    auto text = [](const nlohmann::json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto number = [](const nlohmann::json& o, const char* key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_number_integer() ? it->get<int>() : -1;
    };
    if (const auto it = j.find("ports"); it != j.end() && it->is_array()) {
        for (const auto& o : *it) {
            if (!o.is_object()) continue;
            // Filled by position, so the order must match the fields of port_info.
            port_info p{text(o, "name"), number(o, "vid"), number(o, "pid"), text(o, "serial"), text(o, "device")};
            if (!p.name.empty()) out.ports.push_back(std::move(p));
        }
    }
    if (const auto it = j.find("tcp"); it != j.end() && it->is_array()) {
        for (const auto& o : *it) {
            if (!o.is_object()) continue;
            tcp_endpoint t{text(o, "device"), text(o, "host"), number(o, "port")};
            // A missing port reads as -1 and fails this test as well.
            if (!t.host.empty() && t.port > 0) out.tcp.push_back(std::move(t));
        }
    }
    return out;
}

virtual_ports published_virtual_ports() {
    const char* file = std::getenv(virtual_ports_env);
    if (file == nullptr || *file == '\0') return {};
    return read_virtual_ports(file);
}

std::vector<port_info> list_ports() {
    std::vector<port_info> out = list_system_ports();
    // The loop's reference to the member keeps the whole returned temporary alive until the loop
    // ends.
    for (auto& p : published_virtual_ports().ports) out.push_back(std::move(p));
    return out;
}

bool is_spectrometer_port(const port_info& p) {
    return p.vid == 7045 && p.pid == 1 && p.serial.size() == 30;
}

std::optional<std::pair<std::string, int>> parse_tcp_name(std::string_view name) {
    if (name.substr(0, tcp_scheme.size()) != tcp_scheme) return std::nullopt;
    name.remove_prefix(tcp_scheme.size());
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view digits = name.substr(colon + 1);
    int port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // from_chars stops quietly at the first non-digit, so the end test is what rejects "23x".
    if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) return std::nullopt;
    std::string_view host = name.substr(0, colon);
    // An IPv6 address may come bracketed ("[::1]:23"), as tcp_name writes it.
    if (host.front() == '[') {
        // Fewer than three characters would mean empty brackets, that is, no host.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    }
    return std::pair{std::string(host), port};
}

std::string tcp_name(std::string_view host, int port) {
    const bool v6 = host.find(':') != std::string_view::npos;
    return std::string(tcp_scheme) + (v6 ? "[" : "") + std::string(host) + (v6 ? "]" : "") + ":" +
           std::to_string(port);
}

std::shared_ptr<link> make_link(const std::string& port_name) {
    if (port_name.substr(0, tcp_scheme.size()) == tcp_scheme) {
        const auto hp = parse_tcp_name(port_name);
        if (!hp) throw link_error("bad port name " + port_name);
        return std::make_shared<SocketIO>(hp->first, hp->second);
    }
    if (port_name.empty()) throw link_error("empty port name");
    return std::make_shared<serial_link>(port_name);
}

std::shared_ptr<link> open_link(const std::string& port_name) {
    auto l = make_link(port_name);
    l->open();
    return l;
}

}  // namespace station
