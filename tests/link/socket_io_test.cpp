// SocketIO against a real listener on 127.0.0.1: segmented and merged replies, lines without a
// line end, reads of what is buffered, and a peer that goes away.
#include "link/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace station {
namespace {

using namespace std::chrono_literals;

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A one-connection TCP server on 127.0.0.1 whose behaviour a test gives as a function of the
// accepted socket. The function runs on its own thread; the destructor waits for it.
class loopback_server {
public:
    explicit loopback_server(std::function<void(int)> behaviour) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, behaviour = std::move(behaviour)] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            behaviour(c);
            ::close(c);
        });
    }
    ~loopback_server() {
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void send_all(int s, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string recv_some(int s, double seconds) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return {};
    char buf[65536];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

TEST(socket_io, a_line_in_several_segments_comes_back_whole) {
    loopback_server server([](int c) {
        send_all(c, "i0b00SPEK");
        std::this_thread::sleep_for(50ms);
        send_all(c, "TROM");
        std::this_thread::sleep_for(50ms);
        send_all(c, "ETR\r\n");
        recv_some(c, 2.0);  // hold the connection until the client is done
    });
    SocketIO s("127.0.0.1", server.port(), 0.6);
    s.open();
    EXPECT_EQ(s.readline(), "i0b00SPEKTROMETR\r\n");
    s.close();
}

TEST(socket_io, two_replies_in_one_segment_are_read_one_at_a_time) {
    loopback_server server([](int c) {
        send_all(c, "k\r\nn0500ABCDE\r\n");
        recv_some(c, 2.0);
    });
    SocketIO s("127.0.0.1", server.port(), 0.6);
    s.open();
    EXPECT_EQ(s.readline(), "k\r\n");
    EXPECT_EQ(s.in_waiting(), 12u);
    const double t0 = now_s();
    EXPECT_EQ(s.readline(), "n0500ABCDE\r\n");
    EXPECT_LT(now_s() - t0, 0.3);  // already buffered: no wait for the deadline
    s.close();
}

TEST(socket_io, a_line_without_line_end_is_returned_at_the_deadline) {
    loopback_server server([](int c) {
        send_all(c, "x0300abc");
        recv_some(c, 2.0);
    });
    SocketIO s("127.0.0.1", server.port(), 0.2);
    s.open();
    const double t0 = now_s();
    EXPECT_EQ(s.readline(), "x0300abc");
    EXPECT_GE(now_s() - t0, 0.19);
    EXPECT_EQ(s.readline(), "");  // nothing more: an empty result after the deadline
    s.close();
}

TEST(socket_io, read_returns_what_is_buffered_without_waiting) {
    loopback_server server([](int c) {
        send_all(c, "abc");
        recv_some(c, 2.0);
    });
    SocketIO s("127.0.0.1", server.port(), 0.6);
    s.open();
    for (int i = 0; i < 2000 && s.in_waiting() < 3; ++i) std::this_thread::sleep_for(1ms);
    const double t0 = now_s();
    EXPECT_EQ(s.read(10), "abc");
    EXPECT_LT(now_s() - t0, 0.3);
    s.close();
}

TEST(socket_io, writes_arrive_whole_and_reset_discards_input) {
    std::string got;  // the server's; read after its thread has ended
    const std::string big(200000, 'H');
    {
        loopback_server server([&](int c) {
            while (got.size() < big.size() + 2) {
                const std::string part = recv_some(c, 2.0);
                if (part.empty()) break;
                got += part;
            }
            send_all(c, "stale\r\n");
            recv_some(c, 2.0);
        });
        SocketIO s("127.0.0.1", server.port(), 0.6);
        s.open();
        s.open();  // already open: nothing happens
        s.write(big);
        s.write("\r\n");
        for (int i = 0; i < 2000 && s.in_waiting() < 7; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(s.in_waiting(), 7u);
        s.reset_input_buffer();
        EXPECT_EQ(s.in_waiting(), 0u);
        s.close();
    }
    EXPECT_EQ(got.size(), big.size() + 2);
}

TEST(socket_io, concurrent_writers_never_interleave_their_bytes) {
    const std::string a(300000, 'a'), b(300000, 'b');
    std::string got;  // the server's; read after its thread has ended
    {
        loopback_server server([&](int c) {
            for (;;) {
                const std::string part = recv_some(c, 2.0);
                if (part.empty()) break;  // the client closed
                got += part;
            }
        });
        SocketIO s("127.0.0.1", server.port(), 2.0);
        s.open();
        std::thread other([&] { s.write(b); });
        s.write(a);
        other.join();
        s.close();
    }
    ASSERT_EQ(got.size(), a.size() + b.size());
    // Each message arrives in one piece: exactly one change from one letter to the other.
    int changes = 0;
    for (std::size_t i = 1; i < got.size(); ++i) changes += got[i] != got[i - 1] ? 1 : 0;
    EXPECT_EQ(changes, 1);
}

TEST(socket_io, a_peer_that_closes_is_noticed_by_the_next_drain) {
    loopback_server server([](int c) { send_all(c, "last\r\n"); });
    SocketIO s("127.0.0.1", server.port(), 0.3);
    s.open();
    EXPECT_EQ(s.readline(), "last\r\n");  // what the peer sent before it closed stays readable
    EXPECT_EQ(s.readline(), "");
    EXPECT_FALSE(s.is_open());
    EXPECT_EQ(s.read(5), "");
    try {
        s.write("I\n");
        FAIL() << "write on a closed socket";
    } catch (const link_error& e) {
        EXPECT_STREQ(e.what(), "Socket not open");
    }
}

TEST(socket_io, a_refused_connection_raises_and_leaves_it_closed) {
    int port = 0;
    {
        // A port that was just free: nothing listens there now.
        loopback_server server([](int) {});
        port = server.port();
        SocketIO poke("127.0.0.1", port, 0.3);
        poke.open();
        poke.close();
    }
    SocketIO s("127.0.0.1", port, 0.3);
    EXPECT_THROW(s.open(), link_error);
    EXPECT_FALSE(s.is_open());
    EXPECT_THROW(s.write("I\n"), link_error);
    s.close();  // closing a closed link is harmless
    EXPECT_EQ(s.readline(), "");
}

}  // namespace
}  // namespace station
