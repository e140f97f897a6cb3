// The goniometer's entry in the virtual-ports file of the simulator process (see
// spectrometer_ports_file.h for the file): its pty with the adapter's USB identity, device
// "goniometer". Any thread may call it.
#pragma once

#include "sim/spectrometer_ports_file.h"

namespace station::sim {

class goniometer_sim;

// The pty entry while plugged in; nothing otherwise.
virtual_ports_listing goniometer_ports(goniometer_sim& sim);
// `a` followed by the entries of `b`.
virtual_ports_listing merge_ports(virtual_ports_listing a, const virtual_ports_listing& b);

}  // namespace station::sim
