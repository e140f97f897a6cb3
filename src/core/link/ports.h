// Serial ports the station can see, and opening a link by port name.
//
// list_ports() returns the USB serial ports found by libserialport plus the virtual ports a
// simulator process publishes in the JSON file named by the environment variable
// STATION_VIRTUAL_PORTS:
//   {"ports": [{"name": "/dev/pts/7", "vid": 7045, "pid": 1,
//               "serial": "TS2D140SIM00000000000000000001", "device": "spectrometer"}],
//    "tcp":   [{"device": "spectrometer", "host": "127.0.0.1", "port": 40123}]}
// A missing or malformed file adds nothing. Any thread may call these functions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"

namespace station {

inline constexpr const char* virtual_ports_env = "STATION_VIRTUAL_PORTS";
inline constexpr std::string_view tcp_scheme = "tcp://";

struct port_info {
    std::string name;    // device path, or "tcp://host:port"
    int vid = -1;        // USB vendor id, -1 when not a USB port
    int pid = -1;        // USB product id, -1 when not a USB port
    std::string serial;  // USB serial-number string, empty when unknown
    std::string device;  // for virtual ports: which simulated device ("spectrometer", ...)
};

struct tcp_endpoint {
    std::string device;
    std::string host;
    int port = 0;
};

struct virtual_ports {
    std::vector<port_info> ports;
    std::vector<tcp_endpoint> tcp;
};

// Enumerates the serial ports of the machine (libserialport), with USB ids where known.
std::vector<port_info> list_system_ports();
// Reads a virtual-ports file; an unreadable or malformed file gives an empty list.
virtual_ports read_virtual_ports(const std::filesystem::path& file);
// The virtual ports of the file named by STATION_VIRTUAL_PORTS (empty when unset).
virtual_ports published_virtual_ports();
// System ports followed by the published virtual serial ports.
std::vector<port_info> list_ports();

// Whether a port is the spectrometer: vid 7045, pid 1 and a serial string of exactly 30 characters.
bool is_spectrometer_port(const port_info& p);

using port_lister = std::function<std::vector<port_info>()>;
// Makes an unopened link for a port name: "tcp://host:port" gives a SocketIO, anything else a
// serial port at 460800 8N1. The caller opens it.
using link_factory = std::function<std::shared_ptr<link>(const std::string& port_name)>;

std::shared_ptr<link> make_link(const std::string& port_name);
// make_link + open(); link_error when the port cannot be opened or the name is malformed.
std::shared_ptr<link> open_link(const std::string& port_name);

// "tcp://host:port" -> (host, port); nullopt for other names or a bad port number. An IPv6 host is
// written in brackets ("tcp://[::1]:23"); a bare one ("tcp://::1:23") is read as well.
std::optional<std::pair<std::string, int>> parse_tcp_name(std::string_view name);
std::string tcp_name(std::string_view host, int port);

}  // namespace station
