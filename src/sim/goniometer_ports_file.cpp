/*
 * Builds and joins the listings that tell other processes which virtual ports exist.
 */
#include "sim/goniometer_ports_file.h"

#include "sim/goniometer_sim.h"

namespace station::sim {

virtual_ports_listing goniometer_ports(goniometer_sim& sim) {
    virtual_ports_listing l;
    // Read once, so the test and the entry agree even if the pty is unplugged in between.
    const std::string path = sim.pty_path();
    if (!path.empty()) l.ports.push_back({path, sim.usb().vid, sim.usb().pid, sim.usb().serial, "goniometer"});
    return l;
}

virtual_ports_listing merge_ports(virtual_ports_listing a, const virtual_ports_listing& b) {
    a.ports.insert(a.ports.end(), b.ports.begin(), b.ports.end());
    a.tcp.insert(a.tcp.end(), b.tcp.begin(), b.tcp.end());
    return a;
}

}  // namespace station::sim
