/*
 * Runs a tty through a non-blocking descriptor, with poll() doing the waiting. Input goes from the
 * device through fill() into pending_, from which read() and read_line() cut what they return,
 * leaving the rest for the next call. Readers and writers have separate mutexes, so one thread can
 * wait for input while another sends. close() and set_baud() take both, since they affect both
 * directions.
 */
#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>


namespace station {

// Non-standard rates (DMX's 250000) go through termios2; that header clashes with <termios.h>,
// so it lives in its own file.
bool set_custom_baud(int fd, int baud);

namespace {

// A line longer than this is handed out in pieces: a peer streaming without line ends must not
// grow the buffer without bound.
constexpr std::size_t max_line = 65536;

// Returns 0 for a rate without a termios constant, such as 250000; callers then use
// set_custom_baud().
speed_t standard_speed(int baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        default: return 0;
    }
}

// Reads errno, so it must be called before anything that may change it; open() therefore builds
// the message before closing the descriptor.
std::string os_error(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Monotonic, so setting the system clock does not move a deadline.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounds up, so that a short remainder does not become a zero wait and make the caller spin:
// 0.0004 s gives 0.4 + 0.999 = 1.399, cut to 1 ms.
int to_ms(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.999); }

}  // namespace

serial_link::serial_link(std::string path, serial_settings settings)
    : path_(std::move(path)), settings_(settings) {}

serial_link::~serial_link() { close(); }

void serial_link::open() {
    if (is_open()) return;
    // O_NONBLOCK keeps open() from waiting for a carrier and makes an empty read return EAGAIN,
    // which fill() relies on. O_NOCTTY keeps the tty from becoming the controlling terminal.
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw link_error(os_error("cannot open", path_));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const std::string msg = os_error("not a serial port:", path_);
        ::close(fd);
        throw link_error(msg);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // The size bits form one field, so they are cleared before CS7 or CS8 is set.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= settings_.data_bits == 7 ? CS7 : CS8;
    if (settings_.stop_bits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t sp = standard_speed(settings_.baud);
    if (sp != 0) {
        ::cfsetispeed(&tio, sp);
        ::cfsetospeed(&tio, sp);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const std::string msg = os_error("cannot configure", path_);
        ::close(fd);
        throw link_error(msg);
    }
    // Must follow tcsetattr(), which would otherwise write the old speed held in tio over the
    // custom one.
    if (sp == 0 && !set_custom_baud(fd, settings_.baud)) {
        const std::string msg = os_error("cannot set the baud rate of", path_);
        ::close(fd);
        throw link_error(msg);
    }
    ::tcflush(fd, TCIFLUSH);
    {
        std::lock_guard r(read_mutex_);
        pending_.clear();
    }
    // Published last, so other threads see the port as open only once it is fully configured.
    fd_.store(fd);
}

void serial_link::close() noexcept {
    // Wait for an exchange in progress so its descriptor is not reused under it.
    std::scoped_lock lk(read_mutex_, write_mutex_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    pending_.clear();
}

// Callers hold the read or the write mutex. close() needs both, so the descriptor stays valid for
// as long as the caller keeps its lock.
int serial_link::fd_or_throw() const {
    const int fd = fd_.load();
    if (fd < 0) throw link_error("port not open: " + path_);
    return fd;
}

bool serial_link::wait_readable(int fd, double seconds) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, to_ms(seconds));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) throw link_error(os_error("poll failed on", path_));
    if (rc == 0) return false;
    if (p.revents & POLLNVAL) throw link_error("port closed: " + path_);
    // A hang-up with input still queued is not an error yet: the last bytes are read first.
    if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) throw link_error("device vanished: " + path_);
    return true;
}

// Call only after poll() has reported input, since a read of 0 bytes is taken as a lost device. A
// read that does not fill buf is taken to have emptied the device and ends the loop.
void serial_link::fill(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            pending_.append(buf, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buf || pending_.size() >= max_line) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Readable but nothing to read, or an I/O error: the device is gone.
        throw link_error(n == 0 ? "device vanished: " + path_ : os_error("read failed on", path_));
    }
}

// Waits only when nothing is pending, and then for the first bytes, not for n. With 3 bytes
// pending and n = 10 it adds what the device holds at that moment and returns.
std::string serial_link::read(std::size_t n) {
    std::lock_guard r(read_mutex_);
    const int fd = fd_or_throw();
    if (pending_.empty() && wait_readable(fd, settings_.read_timeout)) fill(fd);
    if (pending_.size() < n) {
        // Take what has arrived meanwhile without waiting again.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) fill(fd);
    }
    const std::size_t k = std::min(n, pending_.size());
    std::string out = pending_.substr(0, k);
    pending_.erase(0, k);
    return out;
}

std::string serial_link::readline() { return read_line(settings_.read_timeout, true); }

std::string serial_link::readline_for(double seconds) {
    return read_line(std::min(seconds, settings_.read_timeout), false);
}

// Searches only new bytes on each round: after "ab" scanned is 2, and when "c\n" arrives the line
// end is found at index 3 and 4 bytes are returned.
std::string serial_link::read_line(double timeout, bool partial) {
    std::lock_guard r(read_mutex_);
    const int fd = fd_or_throw();
    const double deadline = now_s() + timeout;
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t eol = pending_.find('\n', scanned);
        if (eol != std::string::npos) {
            std::string out = pending_.substr(0, eol + 1);
            pending_.erase(0, eol + 1);
            return out;
        }
        scanned = pending_.size();
        // Ends the wait for both kinds of caller, so even readline_for() can return a piece
        // without a line end. With 66000 such bytes pending, 65536 are handed out and 464 stay.
        if (pending_.size() >= max_line) break;
        const double left = deadline - now_s();
        if (left <= 0 || !wait_readable(fd, left)) {
            // The unfinished line stays in pending_, so a later call can complete it.
            if (!partial) return {};
            break;
        }
        fill(fd);
    }
    std::string out = pending_.substr(0, std::min(pending_.size(), max_line));
    pending_.erase(0, out.size());
    return out;
}

// Unread bytes sit in two places, pending_ and the kernel's queue, and both count.
std::size_t serial_link::in_waiting() {
    std::lock_guard r(read_mutex_);
    const int fd = fd_or_throw();
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0) throw link_error(os_error("cannot query", path_));
    return pending_.size() + static_cast<std::size_t>(queued > 0 ? queued : 0);
}

void serial_link::reset_input_buffer() {
    std::lock_guard r(read_mutex_);
    const int fd = fd_or_throw();
    pending_.clear();
    ::tcflush(fd, TCIFLUSH);
}

// One deadline covers the whole write, however many pieces the device takes it in. data shrinks as
// bytes go out, so if 60 of 100 are accepted the error reports 40 not sent.
void serial_link::write(std::string_view data) {
    std::lock_guard w(write_mutex_);
    const int fd = fd_or_throw();
    const double deadline = now_s() + settings_.write_timeout;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw link_error(os_error("write failed on", path_));
        const double left = deadline - now_s();
        pollfd p{fd, POLLOUT, 0};
        // Once the time is used up, poll() is skipped and 0 leads to the time-out error below.
        const int rc = left > 0 ? ::poll(&p, 1, to_ms(left)) : 0;
        if (rc < 0 && errno == EINTR) continue;
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) throw link_error("device vanished: " + path_);
        if (rc <= 0) {
            // A peer that stopped reading: the caller must know its bytes did not all go out (a
            // memory record half written is not written). The port itself stays open.
            throw link_error("write time-out on " + path_ + ": " + std::to_string(data.size()) + " bytes not sent");
        }
    }
}

// Takes the write mutex so that a break cannot fall into the middle of another thread's write().
// The condition lasts until it is cleared with false.
void serial_link::set_break(bool on) {
    std::lock_guard w(write_mutex_);
    const int fd = fd_or_throw();
    if (::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) throw link_error(os_error("cannot set break on", path_));
}

// Blocks until the output has been sent, and holds the write mutex meanwhile, so other writers and
// close() wait too.
void serial_link::drain() {
    std::lock_guard w(write_mutex_);
    const int fd = fd_or_throw();
    int rc;
    do {
        rc = ::tcdrain(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw link_error(os_error("cannot drain", path_));
}

void serial_link::set_baud(int baud) {
    std::scoped_lock lk(read_mutex_, write_mutex_);
    const int fd = fd_or_throw();
    const speed_t sp = standard_speed(baud);
    if (sp != 0) {
        termios tio{};
        if (::tcgetattr(fd, &tio) != 0) throw link_error(os_error("cannot query", path_));
        ::cfsetispeed(&tio, sp);
        ::cfsetospeed(&tio, sp);
        // TCSADRAIN lets output already queued leave at the old rate before the new one applies.
        if (::tcsetattr(fd, TCSADRAIN, &tio) != 0) throw link_error(os_error("cannot set the baud rate of", path_));
    } else if (!set_custom_baud(fd, baud)) {
        throw link_error(os_error("cannot set the baud rate of", path_));
    }
    // Stored only after success, so a later open() uses the rate last in force.
    settings_.baud = baud;
}

}  // namespace station
