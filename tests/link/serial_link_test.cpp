// The termios transport against a pseudo-terminal whose master end the test drives in raw mode.
#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

namespace station {
namespace {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool wait_for_input(serial_link& port, std::size_t n) {
    const double end = now_s() + 2.0;
    while (port.in_waiting() < n) {
        if (now_s() > end) return false;
    }
    return true;
}

class pty_peer : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave, name, nullptr, nullptr), 0);
        termios tio{};
        ::tcgetattr(master_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
        ::close(slave);  // the transport opens the slave by name
        name_ = name;
    }
    void TearDown() override {
        if (master_ >= 0) ::close(master_);
    }
    void peer_write(std::string_view s) { ASSERT_EQ(::write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    std::string peer_read(double seconds = 1.0) {
        std::string out;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(seconds * 1000)) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            seconds = 0.05;
        }
        return out;
    }
    int master_ = -1;
    std::string name_;
};

TEST_F(pty_peer, exchanges_bytes_in_raw_mode) {
    serial_link port(name_, {.read_timeout = 0.2});
    port.open();
    ASSERT_TRUE(port.is_open());
    // Bytes a cooked line discipline would translate or swallow must pass unchanged.
    const std::string command = std::string("|010000\r\n") + '\x1a' + '\x03' + '\x11';
    port.write(command);
    EXPECT_EQ(peer_read(), command);
    peer_write("k\r\nx0300abcdef\r\n\x13\x7f");
    EXPECT_EQ(port.readline(), "k\r\n");
    EXPECT_EQ(port.readline(), "x0300abcdef\r\n");
    EXPECT_EQ(port.read(10), "\x13\x7f");
}

TEST_F(pty_peer, time_outs_return_partial_results_and_never_raise) {
    serial_link port(name_, {.read_timeout = 0.15});
    port.open();
    const double t0 = now_s();
    EXPECT_EQ(port.readline(), "");
    EXPECT_GE(now_s() - t0, 0.14);
    peer_write("q4202");
    EXPECT_EQ(port.readline(), "q4202");
    EXPECT_EQ(port.read(4), "");
}

TEST_F(pty_peer, read_returns_buffered_bytes_at_once_and_reset_discards_them) {
    serial_link port(name_, {.read_timeout = 0.5});
    port.open();
    peer_write("abc");
    ASSERT_TRUE(wait_for_input(port, 3));
    const double t0 = now_s();
    EXPECT_EQ(port.read(10), "abc");
    EXPECT_LT(now_s() - t0, 0.25);
    peer_write("old line\r\n");
    ASSERT_TRUE(wait_for_input(port, 10));
    port.reset_input_buffer();
    EXPECT_EQ(port.in_waiting(), 0u);
    peer_write("new\r\n");
    EXPECT_EQ(port.readline(), "new\r\n");
}

TEST_F(pty_peer, a_line_longer_than_the_first_read_is_assembled) {
    serial_link port(name_, {.read_timeout = 0.5});
    port.open();
    const std::string frame = "q4202" + std::string(1154, '0') + "\r\n";
    peer_write(frame.substr(0, 700));
    peer_write(frame.substr(700));
    EXPECT_EQ(port.readline(), frame);
}

TEST_F(pty_peer, close_reopen_and_baud_changes) {
    serial_link port(name_, {.read_timeout = 0.1});
    port.open();
    port.close();
    EXPECT_FALSE(port.is_open());
    EXPECT_THROW(port.write("I\n"), link_error);
    port.open();
    EXPECT_NO_THROW(port.set_baud(115200));
    EXPECT_NO_THROW(port.set_baud(250000));  // not a standard rate
    EXPECT_NO_THROW(port.set_break(true));
    EXPECT_NO_THROW(port.set_break(false));
    port.write("I\n");
    EXPECT_EQ(peer_read(), "I\n");
}

TEST_F(pty_peer, a_write_the_peer_does_not_take_fails_within_its_time_out) {
    serial_link port(name_, {.read_timeout = 0.1, .write_timeout = 0.2});
    port.open();
    const double t0 = now_s();
    // 1 MiB is far more than the pty buffers and the peer never reads.
    EXPECT_THROW(port.write(std::string(1 << 20, 'x')), link_error);
    EXPECT_LT(now_s() - t0, 5.0);  // bounded by the write time-out, not by the peer
    EXPECT_TRUE(port.is_open());   // a peer that stopped reading has not vanished
}

TEST_F(pty_peer, a_vanished_device_raises_on_the_next_read) {
    serial_link port(name_, {.read_timeout = 0.2});
    port.open();
    ::close(master_);
    master_ = -1;
    EXPECT_THROW(port.readline(), link_error);
    port.close();
}

TEST(serial_link, opening_a_missing_device_raises) {
    serial_link port("/nonexistent/ttyUSB9");
    EXPECT_THROW(port.open(), link_error);
    EXPECT_FALSE(port.is_open());
    serial_link not_a_tty("/dev/null");
    EXPECT_THROW(not_a_tty.open(), link_error);
}

}  // namespace
}  // namespace station
