// All BSD-socket calls of the station live in this file.
#include "link/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace station {

namespace {

// The steady clock keeps deadlines right when the wall clock is set.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounds up, so a wait of 0.0005 s becomes 1 ms and not a poll that returns at once; zero or less
// means no wait.
int to_ms(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.999); }

// Unread bytes are capped so that a peer streaming without pause cannot grow the buffer without
// bound between two reads.
constexpr std::size_t max_buffer = 1 << 20;

// Connects with a time-out; returns the socket in non-blocking mode.
int connect_with_timeout(const std::string& host, int port, double timeout) {
    addrinfo hints{};
    // IPv4 and IPv6 alike; every address the name resolves to is tried in turn.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (port <= 0 || port > 65535) throw link_error("bad port " + service);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        throw link_error("cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    std::string last = "no address";
    for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        // The socket is non-blocking from the start, so connect can return with EINPROGRESS and
        // the poll below bounds the wait.
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (s < 0) {
            last = std::strerror(errno);
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            do {
                // The time-out counts per address: a name with two silent addresses takes about
                // 1.2 s at 0.6 s.
                rc = ::poll(&p, 1, to_ms(timeout));
            } while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                last = "timed out";
                ::close(s);
                continue;
            }
            int err = 0;
            socklen_t len = sizeof err;
            // Writable only says that the attempt has ended; SO_ERROR tells whether it succeeded.
            if (rc < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err != 0) {
                last = std::strerror(err);
                ::close(s);
                continue;
            }
            rc = 0;
        }
        if (rc != 0) {
            // errno is read before close, which may change it.
            last = std::strerror(errno);
            ::close(s);
            continue;
        }
        // Commands are a few bytes each and wait for their answer: send them at once.
        int one = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::freeaddrinfo(res);
        return s;
    }
    ::freeaddrinfo(res);
    throw link_error("cannot connect to " + host + ":" + service + ": " + last);
}

}  // namespace

SocketIO::SocketIO(std::string host, int port, double timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

SocketIO::~SocketIO() { close(); }

bool SocketIO::is_open() const {
    std::lock_guard l(m_);
    return sock_ >= 0;
}

// A link that is already open stays as it is. The mutex is held during the connection attempt, so
// other calls that take it wait. A failed attempt throws and leaves sock_ at -1.
void SocketIO::open() {
    std::lock_guard l(m_);
    if (sock_ >= 0) return;
    sock_ = connect_with_timeout(host_, port_, timeout_);
    // Bytes kept from an earlier connection must not be taken for answers from the new one.
    buffer_.clear();
}

void SocketIO::close() noexcept {
    std::lock_guard l(m_);
    close_locked();
}

void SocketIO::close_locked() noexcept {
    drop_socket_locked();
    buffer_.clear();
}

// The caller holds m_. The buffer stays, so a reader can still fetch what came before the link
// went down; -1 makes a second call do nothing.
void SocketIO::drop_socket_locked() noexcept {
    if (sock_ < 0) return;
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
    sock_ = -1;
}

// The caller holds m_. Moves what the kernel has ready into buffer_ without waiting. The cap is
// checked before each recv, so the buffer may pass it by up to 4095 bytes; the rest stays in the
// kernel until a read makes room.
void SocketIO::drain_locked() {
    char buf[4096];
    while (sock_ >= 0 && buffer_.size() < max_buffer) {
        pollfd p{sock_, POLLIN, 0};
        const int rc = ::poll(&p, 1, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 || (p.revents & (POLLERR | POLLNVAL))) {
            drop_socket_locked();
            return;
        }
        // A hang-up still goes on to recv, because bytes sent before it may be waiting; recv
        // returns 0 once they are used up.
        if (rc == 0 || !(p.revents & (POLLIN | POLLHUP))) return;
        const ssize_t n = ::recv(sock_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            buffer_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // Peer closed. What it sent before closing stays readable.
            drop_socket_locked();
            return;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        } else {
            drop_socket_locked();
            return;
        }
    }
}

std::size_t SocketIO::in_waiting() {
    std::lock_guard l(m_);
    drain_locked();
    return buffer_.size();
}

void SocketIO::reset_input_buffer() {
    std::lock_guard l(m_);
    drain_locked();
    buffer_.clear();
}

// Lock order is write_lock_, then m_. Both are held until all data has gone or the call throws, so
// a read waits meanwhile.
void SocketIO::write(std::string_view data) {
    std::lock_guard w(write_lock_);
    std::lock_guard l(m_);
    if (sock_ < 0) throw link_error("Socket not open");
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error in place of a SIGPIPE.
        // send may take only a part; the loop goes on with the rest.
        const ssize_t n = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full: wait for room, at most the link's time-out.
            pollfd p{sock_, POLLOUT, 0};
            if (::poll(&p, 1, to_ms(timeout_)) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) continue;
        }
        // A hard error such as EPIPE closes the socket, so the next write reports "Socket not
        // open"; a time-out on a full send buffer throws but leaves it open.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) drop_socket_locked();
        throw link_error("Socket connection broken");
    }
}

// Returns as soon as there is at least one byte: with 3 bytes buffered, read(10) gives 3. For n >
// 0 an empty result means that the time-out passed or the link is closed.
std::string SocketIO::read(std::size_t n) {
    const double deadline = now_s() + timeout_;
    for (;;) {
        {
            std::lock_guard l(m_);
            if (buffer_.empty() && sock_ >= 0) drain_locked();
            if (!buffer_.empty() || sock_ < 0 || now_s() >= deadline) {
                const std::size_t k = std::min(n, buffer_.size());
                std::string out = buffer_.substr(0, k);
                buffer_.erase(0, k);
                return out;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string SocketIO::readline() { return read_line(timeout_, true); }

// Waits no longer than the link's time-out. An unfinished line stays in the buffer for the next
// call and the result is empty.
std::string SocketIO::readline_for(double seconds) { return read_line(std::min(seconds, timeout_), false); }

std::string SocketIO::read_line(double timeout, bool partial) {
    const double deadline = now_s() + timeout;
    std::size_t scanned = 0;
    for (;;) {
        {
            std::lock_guard l(m_);
            // Starts behind the bytes already searched, so a long unfinished line is not scanned
            // again on each round.
            const std::size_t eol = buffer_.find('\n', scanned);
            if (eol != std::string::npos) {
                std::string out = buffer_.substr(0, eol + 1);
                buffer_.erase(0, eol + 1);
                return out;
            }
            scanned = buffer_.size();
            if (sock_ < 0 || now_s() >= deadline) break;
            drain_locked();
            if (buffer_.find('\n', scanned) != std::string::npos) continue;
            if (buffer_.size() >= max_buffer) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard l(m_);
    // A line completed by the last drain before the deadline is still a line.
    const std::size_t eol = buffer_.find('\n');
    if (eol == std::string::npos && !partial) return {};
    const std::size_t k = eol != std::string::npos ? eol + 1 : buffer_.size();
    std::string out = buffer_.substr(0, k);
    buffer_.erase(0, k);
    return out;
}

}  // namespace station
