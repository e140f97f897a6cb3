// The simulated DMX interface's USB port: a pseudo-terminal whose slave path the station opens as
// the interface. The master runs in packet mode and the simulator's own slave descriptor has
// EXTPROC set, so every termios change the station makes arrives as a status packet in order with
// the data; the settings are sampled from the slave when it arrives (two quick changes may merge
// into one packet). The line's break condition does not cross a pty (TIOCSBRK is a no-op there).
// close() pulls the cable; open() plugs it back as a new pseudo-terminal.
//
// Threads: open(), close() and path() from any thread, not concurrently with each other.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "sim/dmx_receiver.h"

namespace station::sim {

class dmx_pty {
public:
    dmx_pty(dmx_receiver& receiver, std::shared_ptr<station::clock> clock);
    ~dmx_pty();
    dmx_pty(const dmx_pty&) = delete;
    dmx_pty& operator=(const dmx_pty&) = delete;

    // Creates and serves the pty; returns the slave path (std::runtime_error when none can be made).
    std::string open();
    void close();
    bool is_open() const { return running_; }
    std::string path() const;
    // Stops reading (the station's writes fill the pty and then time out) while set.
    void set_stall(bool on) { stall_ = on; }

private:
    void serve(int master, int slave);

    dmx_receiver& receiver_;
    std::shared_ptr<station::clock> clock_;
    mutable std::mutex m_;
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> stall_{false};
    std::thread thread_;
};

}  // namespace station::sim
