/*
 * Puts the simulated controller behind a pseudo-terminal, so a station opens it like a USB serial
 * port. open() creates the pair, keeps the master and starts a thread; serve() polls the master,
 * feeds commands to a goniometer_connection and pumps its output while someone holds the slave.
 * When the slave is closed, leftovers are flushed and the connection is reset for the next opener.
 * close() ends the thread and makes the port vanish.
 */
#include "sim/goniometer_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/error_hooks.h"
#include "common/log.h"
#include "sim/goniometer_connection.h"

namespace station::sim {

namespace {

// The master is non-blocking, so a write may take part of the data or none; the rest is retried
// after waiting up to 100 ms for room.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLERR | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

goniometer_pty::goniometer_pty(goniometer_device& device) : device_(device) {}

goniometer_pty::~goniometer_pty() { close(); }

std::string goniometer_pty::open() {
    std::lock_guard l(m_);
    if (running_) return path_;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    // Raw mode stops the terminal layer from echoing commands or translating the CR and LF of the
    // protocol.
    termios t{};
    if (::tcgetattr(master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::close(slave);  // only the station holds the slave, so its closing shows here
    master_ = master;
    path_ = name;
    running_ = true;
    // The thread gets its own copies of the descriptor and path: close() holds m_ while joining,
    // so a thread that locked m_ to read them would deadlock.
    thread_ = station::start_thread("sim-gonio-pty", [this, master, p = path_] { serve(master, p); });
    station::logging::get("sim")->info("goniometer USB port at {}", path_);
    return path_;
}

void goniometer_pty::close() {
    std::lock_guard l(m_);
    if (!running_) return;
    running_ = false;
    // Joined before the master is closed, so the thread cannot poll a descriptor number that has
    // since been reused.
    if (thread_.joinable()) thread_.join();
    ::close(master_);
    master_ = -1;
    station::logging::get("sim")->info("goniometer USB port {} unplugged", path_);
    path_.clear();
}

std::string goniometer_pty::path() const {
    std::lock_guard l(m_);
    return path_;
}

void goniometer_pty::serve(int master, std::string slave_path) {
    goniometer_connection conn(
        device_, [master](std::string_view d) { return write_all(master, d); }, &running_);
    bool peer = false;
    char buf[4096];
    while (running_) {
        pollfd p{master, POLLIN, 0};
        // The 5 ms limit paces pump() when no input comes and lets the loop notice that running_
        // was cleared.
        const int r = ::poll(&p, 1, 5);
        if (r < 0 && errno != EINTR) break;
        // Without a hang-up someone holds the slave open: the controller talks to it.
        if (r == 0 || !(p.revents & POLLHUP)) peer = true;
        if (r > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                peer = true;
                conn.receive(std::string_view(buf, std::size_t(n)));
            }
        }
        // Waits until no input is left, so commands written just before the slave was closed are
        // still carried out.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
            // True only on the first pass after a hang-up, so the flush and reset are done once
            // per departure.
            if (peer) {
                ::tcflush(master, TCIOFLUSH);
                // Opened briefly to flush the slave's side too, so the next opener does not read
                // old replies; O_NOCTTY keeps it from becoming the controlling terminal.
                const int s = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                if (s >= 0) {
                    ::tcflush(s, TCIOFLUSH);
                    ::close(s);
                }
                conn.reset();
                peer = false;
            }
            device_.take_events(&conn);  // nobody listens: what the controller prints is lost
            ::usleep(10000);
            continue;
        }
        if (peer) conn.pump();
    }
}

}  // namespace station::sim
