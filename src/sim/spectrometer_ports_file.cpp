#include "sim/spectrometer_ports_file.h"

#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "sim/spectrometer_sim.h"
#include "spectrometer/protocol_constants.h"

namespace station::sim {

virtual_ports_listing spectrometer_ports(spectrometer_sim& sim) {
    virtual_ports_listing l;
    const std::string path = sim.pty_path();
    if (!path.empty())
        l.ports.push_back({path, station::spectrometer::usb_vid, station::spectrometer::usb_pid, sim.serial_number(),
                           "spectrometer"});
    if (sim.tcp_port() > 0) l.tcp.push_back({"spectrometer", sim.tcp_host(), sim.tcp_port()});
    return l;
}

std::string virtual_ports_json(const virtual_ports_listing& listing) {
    nlohmann::json j;
    j["ports"] = nlohmann::json::array();
    j["tcp"] = nlohmann::json::array();
    for (const auto& p : listing.ports)
        j["ports"].push_back({{"name", p.name}, {"vid", p.vid}, {"pid", p.pid}, {"serial", p.serial}, {"device", p.device}});
    for (const auto& t : listing.tcp) j["tcp"].push_back({{"device", t.device}, {"host", t.host}, {"port", t.port}});
    return j.dump(2) + "\n";
}

station::status write_virtual_ports_file(const std::filesystem::path& file, const virtual_ports_listing& listing) {
    return station::write_file_atomic(file, virtual_ports_json(listing));
}

}  // namespace station::sim
