/*
 * Gives the receiver a pseudo-terminal as its line. open makes the terminal pair and starts a
 * thread that reads the master and passes data, idle times and settings changes to the receiver;
 * close ends that thread before it closes the descriptors. The mutex covers the path, the
 * descriptors and the thread's start and end, while the running and stall flags are atomics that
 * the thread polls without it.
 */
#include "sim/dmx_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/error_hooks.h"
#include "common/log.h"

namespace station::sim {

int dmx_pty_custom_ospeed(int fd);  // dmx_pty_baud_linux.cpp

namespace {

// Turns a B constant into the rate it names. An unlisted one gives 0, which stands unless sample
// finds a custom rate.
int baud_of(speed_t s) {
    switch (s) {
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        case B460800: return 460800;
        case B500000: return 500000;
        default: return 0;
    }
}

// The settings the station gave the slave. A rate a pty cannot name by a B constant (250000 is
// set through termios2 by the station) is read back through termios2 as well.
dmx_line_settings sample(int slave) {
    dmx_line_settings s;
    termios t{};
    // When the settings cannot be read, the struct's defaults go back: 250000 baud, 8 data bits, 2
    // stop bits, no parity.
    if (::tcgetattr(slave, &t) != 0) return s;
    s.data_bits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS6 ? 6 : 5;
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    s.parity = (t.c_cflag & PARENB) != 0;
    s.baud = baud_of(::cfgetospeed(&t));
    // The helper returns -1 unless the rate is set as a free number, so a rate with a B constant
    // keeps the value from the line above.
    if (const int custom = dmx_pty_custom_ospeed(slave); custom > 0) s.baud = custom;
    return s;
}

}  // namespace

dmx_pty::dmx_pty(dmx_receiver& receiver, std::shared_ptr<station::clock> clock)
    : receiver_(receiver), clock_(std::move(clock)) {}

dmx_pty::~dmx_pty() { close(); }

std::string dmx_pty::open() {
    std::lock_guard l(m_);
    // A second open without a close returns the path already in use.
    if (running_) return path_;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        t.c_lflag |= EXTPROC;  // termios changes of the station become status packets
        ::tcsetattr(slave, TCSANOW, &t);
    }
    // In packet mode each read from the master starts with one control byte, which serve uses to
    // tell data from status.
    int one = 1;
    ::ioctl(master, TIOCPKT, &one);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    master_ = master;
    slave_ = slave;
    path_ = name;
    running_ = true;
    // The descriptors are passed by value, so the thread never touches the fields that m_ guards.
    thread_ = station::start_thread("sim-dmx-pty", [this, master, slave] { serve(master, slave); });
    station::logging::get("sim")->info("DMX interface at {}", path_);
    return path_;
}

void dmx_pty::close() {
    std::lock_guard l(m_);
    if (!running_) return;
    // The flag must fall before the join. The loop sees it after at most a 5 ms poll or a 2 ms
    // sleep plus the work in hand, and only then are the descriptors closed, so no read hits a
    // closed one.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
    station::logging::get("sim")->info("DMX interface {} unplugged", path_);
    path_.clear();
}

std::string dmx_pty::path() const {
    std::lock_guard l(m_);
    return path_;
}

void dmx_pty::serve(int master, int slave) {
    receiver_.settings(sample(slave), clock_->now());
    char buf[8192];
    double last_data = -1;
    while (running_) {
        if (stall_) {
            ::usleep(2000);
            continue;
        }
        pollfd p{master, POLLIN, 0};
        const int r = ::poll(&p, 1, 5);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0 || !(p.revents & POLLIN)) {
            if (r > 0 && (p.revents & (POLLHUP | POLLERR))) ::usleep(2000);  // nobody holds the slave yet
            continue;
        }
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) continue;
        const double now = clock_->now();
        const auto head = static_cast<unsigned char>(buf[0]);
        if (head == TIOCPKT_DATA) {
            if (n == 1) continue;
            // The gap goes in before the bytes, because as a break it must end the old packet and
            // arm the new one. With last_data at -1 there is no gap to report before the first
            // data.
            if (last_data >= 0) receiver_.idle_gap(now - last_data, now);
            receiver_.bytes(std::string_view(buf + 1, std::size_t(n - 1)), now);
            last_data = now;
        } else if (head & TIOCPKT_IOCTL) {
            receiver_.settings(sample(slave), now);
        }
    }
}

}  // namespace station::sim
