// The virtual-ports file a simulator process publishes so that the station's port lister sees the
// simulated instruments with their USB identities and TCP endpoints:
//   {"ports": [{"name": "/dev/pts/7", "vid": 7045, "pid": 1,
//               "serial": "TS2D140SIM00000000000000000001", "device": "spectrometer"}],
//    "tcp":   [{"device": "spectrometer", "host": "127.0.0.1", "port": 40123}]}
// Written whole (temporary file, then rename). Any thread may call these functions.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace station::sim {

struct virtual_serial_port {
    std::string name;
    int vid = 0;
    int pid = 0;
    std::string serial;
    std::string device;
};

struct virtual_tcp_endpoint {
    std::string device;
    std::string host = "127.0.0.1";
    int port = 0;
};

struct virtual_ports_listing {
    std::vector<virtual_serial_port> ports;
    std::vector<virtual_tcp_endpoint> tcp;
};

class spectrometer_sim;

// The simulator's entries: its pty (when plugged in) and its TCP endpoint (when started).
virtual_ports_listing spectrometer_ports(spectrometer_sim& sim);

std::string virtual_ports_json(const virtual_ports_listing& listing);
station::status write_virtual_ports_file(const std::filesystem::path& file, const virtual_ports_listing& listing);

}  // namespace station::sim
