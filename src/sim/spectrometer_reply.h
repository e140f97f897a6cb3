// One reply of the simulated instrument: the bytes and the clock time before which they must not
// be sent (a frame that is still integrating, a Wi-Fi scan that takes its time).
#pragma once

#include <string>

namespace station::sim {

struct spectrometer_reply {
    std::string bytes;
    double not_before = 0.0;
};

}  // namespace station::sim
