/*
 * Serves one TCP peer at a time from a background thread and hands its bytes to a connection
 * object, whose replies go back out through send_all. open() binds the socket in the caller's
 * thread, so a taken port is reported at once, then gives the descriptor to serve(), which from
 * then on closes and reopens it as the device's Wi-Fi goes off and on. The public methods steer
 * that thread through atomics: running_ ends the loop and drop_request_ asks for a disconnect. The
 * sockets are non-blocking, and the 20 ms poll bounds how long an idle loop takes to notice a
 * flag.
 */
#include "sim/spectrometer_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/error_hooks.h"
#include "common/log.h"
#include "sim/spectrometer_connection.h"

namespace station::sim {

namespace {

// A listening socket on the loopback address of the family (127.0.0.1 or ::1) at port; -1 and
// errno on failure.
int listen_on(bool v6, int port) {
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc = 0;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(std::uint16_t(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(fd, 4) != 0) {
        // open() builds its message from errno, which close() may overwrite, so the value is
        // carried across the call.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Asks the kernel for the real number, because binding to port 0 lets it pick one.
int bound_port(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// True means the whole view went out. A partial send removes the sent prefix and goes on: if 4 of
// 10 bytes are taken, the next call offers 6. MSG_NOSIGNAL turns a write to a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) < 0 && errno != EINTR) return false;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

spectrometer_tcp::spectrometer_tcp(spectrometer_device& device) : device_(device) {}

spectrometer_tcp::~spectrometer_tcp() { close(); }

int spectrometer_tcp::open(int port, const std::string& host) {
    std::lock_guard l(m_);
    if (running_) return port_;
    // Only the loopback addresses: the simulator is never reachable from the network.
    if (host != loopback_v4 && host != loopback_v6) throw std::runtime_error("not a loopback address: " + host);
    // port_ is 0 before the first open, so the kernel chooses; if it chose 40001, a later open(0)
    // asks for 40001 again.
    if (port == 0) port = port_;
    const bool v6 = host == loopback_v6;
    const int fd = listen_on(v6, port);
    if (fd < 0) throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) + ": " + std::strerror(errno));
    port_ = bound_port(fd);
    {
        std::lock_guard h(host_mutex_);
        host_ = host;
    }
    // Set before the thread starts, since serve() leaves its loop as soon as it reads false.
    running_ = true;
    thread_ = station::start_thread("sim-tcp", [this, fd, v6] { serve(fd, v6); });
    station::logging::get("sim")->info("spectrometer Wi-Fi module on {} port {}", host, port_.load());
    return port_;
}

std::string spectrometer_tcp::host() const {
    std::lock_guard h(host_mutex_);
    return host_;
}

void spectrometer_tcp::close() {
    std::lock_guard l(m_);
    if (!running_) return;
    running_ = false;
    // Joined with m_ held, which works because serve() does not lock m_; taking it there would
    // deadlock.
    if (thread_.joinable()) thread_.join();
    station::logging::get("sim")->info("spectrometer Wi-Fi module off the air");
}

void spectrometer_tcp::serve(int listener, bool v6) {
    int peer = -1;
    std::unique_ptr<spectrometer_connection> conn;
    const auto drop = [&] {
        if (peer >= 0) {
            ::shutdown(peer, SHUT_RDWR);
            ::close(peer);
            peer = -1;
            has_peer_ = false;
        }
        conn.reset();
    };
    char buf[4096];
    while (running_) {
        // The module listens only while the instrument's Wi-Fi is on.
        if (!device_.tcp_reachable()) {
            drop();
            if (listener >= 0) {
                ::close(listener);
                listener = -1;
            }
            ::usleep(20000);
            continue;
        }
        if (listener < 0) {
            // port_ holds the number bound by open(), so clients find the module on the same port
            // after a pause. If the bind fails, the loop tries again 20 ms later.
            listener = listen_on(v6, port_);
            if (listener < 0) {
                ::usleep(20000);
                continue;
            }
        }
        if (drop_request_.exchange(false)) drop();

        pollfd p[2] = {{listener, POLLIN, 0}, {peer, POLLIN, 0}};
        // Without a peer only the listener is polled and p[1].revents keeps its initial 0.
        const int r = ::poll(p, peer >= 0 ? 2 : 1, 20);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (p[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // The older connection ends here, before peer and conn are overwritten; otherwise
                // its descriptor would leak.
                drop();
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                peer = fd;
                has_peer_ = true;
                conn = std::make_unique<spectrometer_connection>(
                    device_, [fd](std::string_view d) { return send_all(fd, d); }, &running_);
            }
        }
        // p[1] describes the peer that was polled. If a newer one has just replaced it, recv on
        // the fresh socket reads its data or gives EAGAIN, and neither drops it.
        if (peer >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            if (n > 0) {
                conn->receive(std::string_view(buf, std::size_t(n)));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                drop();
            }
        }
    }
    drop();
    if (listener >= 0) ::close(listener);
}

}  // namespace station::sim
