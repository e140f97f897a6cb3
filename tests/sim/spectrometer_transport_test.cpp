// The transports carry the bytes both ways: in-memory link, pseudo-terminal and TCP on 127.0.0.1,
// including pulling the cable and plugging it back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/ports.h"
#include "sim/spectrometer_sim.h"

namespace station::sim {
namespace {

// Both read_line() and the links' readline() leave the line end on, so whole replies are compared
// with their CR LF.
const std::string ident = "i1900SPEKTROMETR TS2 D1.40 SIM\r\n";
const std::string serial = "n1e00TS2D140SIM00000000000000000001\r\n";

// One line from a file descriptor, or what came within `seconds`.
std::string read_line(int fd, double seconds = 2.0) {
    std::string s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Polling in 10 ms steps keeps the deadline in view; a timeout or an interrupted poll just
        // goes round again.
        if (::poll(&p, 1, 10) <= 0) continue;
        // A hang-up without data ends the read, while data left before a hang-up still has POLLIN
        // set and is read first.
        if (!(p.revents & POLLIN)) break;
        char c;
        // One byte at a time, so that nothing past the line feed is taken: after M and Q in one
        // write, the frame stays for the next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        s += c;
        if (c == '\n') break;
    }
    return s;
}

// Returns void because ASSERT_GT leaves the function with a bare return. A failure marks the test
// as failed, but the caller goes on.
void write_all(int fd, std::string_view d) {
    while (!d.empty()) {
        const ssize_t n = ::write(fd, d.data(), d.size());
        ASSERT_GT(n, 0);
        d.remove_prefix(std::size_t(n));
    }
}

int open_tty(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    // Raw mode turns off echo, line editing and the translation of CR and LF. Without it the
    // replies would be echoed back to the simulator as input.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

int connect_tcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Polls `cond` every 10 ms for up to 3 s.
template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 300; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the final sleep, so a condition that came true during it still counts.
    // cond can run up to 301 times.
    return cond();
}

TEST(SpectrometerTransport, MemoryLinkCarriesCommandsAndFrames) {
    spectrometer_sim sim;
    auto link = sim.open_memory_link(1.0);
    link->write("I\n");
    EXPECT_EQ(link->readline(), ident);
    link->write("K010003\nM\n");
    EXPECT_EQ(link->readline(), "k010003\r\n");
    EXPECT_EQ(link->readline(), "m0000\r\n");
    link->write("Q010000\n");
    const std::string a = link->readline();
    EXPECT_EQ(a.size(), 1163u);
    EXPECT_EQ(a.substr(0, 7), "q420200");
    EXPECT_TRUE(sim.device().snapshot().usb_present);

    auto wifi = sim.open_memory_link(1.0, false);
    sim.pull_usb_cable();
    EXPECT_THROW(link->write("I\n"), station::link_error);
    wifi->write("I\n");  // a link that stands for the Wi-Fi module stays
    EXPECT_EQ(wifi->readline(), ident);
    EXPECT_TRUE(eventually([&] { return !sim.device().snapshot().usb_present; }));
    sim.plug_usb_cable();
    link->write("N\n");
    EXPECT_EQ(link->readline(), serial);
}

TEST(SpectrometerTransport, PseudoTerminalCarriesBytesBothWaysAndCanBeUnplugged) {
    spectrometer_sim sim;
    std::mutex m;
    std::vector<std::string> changes;
    sim.on_pty_change([&](const std::string& p) {
        std::lock_guard l(m);
        changes.push_back(p);
    });
    const std::string path = sim.start_pty();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    // A second start returns the running terminal's path and reports no change: the list at the
    // end holds path once.
    EXPECT_EQ(sim.start_pty(), path);

    int fd = open_tty(path);
    ASSERT_GE(fd, 0);
    write_all(fd, "I\n");
    EXPECT_EQ(read_line(fd), ident);
    write_all(fd, "M\nQ010001\n");
    EXPECT_EQ(read_line(fd), "m0000\r\n");
    const std::string q = read_line(fd);
    EXPECT_EQ(q.size(), 1163u);
    EXPECT_EQ(q.substr(0, 7), "q420201");
    // Binary bytes pass unchanged: CR stays CR, nothing is echoed.
    write_all(fd, "H0300150d0d\r\nG0200150d\r\n");
    EXPECT_EQ(read_line(fd), "h0400150d0d00\r\n");
    EXPECT_EQ(read_line(fd), "g0400150d0d00\r\n");

    // Closing the port drops what was still queued for it.
    write_all(fd, "N\n");
    ::close(fd);
    // Gives the simulator time to notice the close and to drop the reply to N; opened again at
    // once, the port could still deliver it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fd = open_tty(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_line(fd, 0.2), "");
    write_all(fd, "N\n");
    EXPECT_EQ(read_line(fd), serial);

    sim.pull_usb_cable();
    EXPECT_EQ(sim.pty_path(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    char c;
    // The descriptor outlives the cable: reads give end of file or an error, and writes fail.
    EXPECT_LE(::read(fd, &c, 1), 0);
    EXPECT_LT(::write(fd, "I\n", 2), 0);
    ::close(fd);
    EXPECT_FALSE(sim.device().snapshot().usb_present);

    sim.plug_usb_cable();
    // Plugging in opens a terminal whose path may differ from the first, so it has to be asked for
    // again.
    const std::string again = sim.pty_path();
    ASSERT_FALSE(again.empty());
    fd = open_tty(again);
    ASSERT_GE(fd, 0);
    write_all(fd, "I\n");
    EXPECT_EQ(read_line(fd), ident);
    ::close(fd);
    std::lock_guard l(m);
    EXPECT_EQ(changes, (std::vector<std::string>{path, "", again}));
}

TEST(SpectrometerTransport, TcpServesOnePeerAndFollowsTheWifiMode) {
    spectrometer_sim sim;
    const int port = sim.start_tcp();
    ASSERT_GT(port, 0);
    int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    write_all(fd, "N\n");
    EXPECT_EQ(read_line(fd), serial);
    write_all(fd, "M\nQ010001\n");
    EXPECT_EQ(read_line(fd), "m0000\r\n");
    EXPECT_EQ(read_line(fd).size(), 1163u);

    // A newer connection replaces the older one.
    const int second = connect_tcp(port);
    ASSERT_GE(second, 0);
    write_all(second, "I\n");
    EXPECT_EQ(read_line(second), ident);
    EXPECT_EQ(read_line(fd, 0.5), "");
    ::close(fd);

    // Wi-Fi mode off: the module goes off the air; on again (over USB): same port.
    auto usb = sim.open_memory_link(1.0);
    // Sent over USB because the TCP peer is cut off by this very command.
    usb->write("|010000\r\n");
    EXPECT_EQ(usb->readline(), "|010000\r\n");
    EXPECT_TRUE(eventually([&] { return connect_tcp(port) < 0; }));
    EXPECT_EQ(read_line(second, 0.5), "");
    ::close(second);
    usb->write("|010001\r\n");
    EXPECT_EQ(usb->readline(), "|010001\r\n");
    sim.pull_usb_cable();  // within the grace time, so Wi-Fi stays on
    fd = -1;
    // The lambda writes to the outer fd, so the connection that finally succeeds is the one used
    // below.
    EXPECT_TRUE(eventually([&] {
        fd = connect_tcp(port);
        return fd >= 0;
    }));
    write_all(fd, "I\n");
    EXPECT_EQ(read_line(fd), ident);

    // Off the air and back on the same port.
    sim.stop_tcp();
    EXPECT_EQ(read_line(fd, 0.5), "");
    ::close(fd);
    EXPECT_LT(connect_tcp(port), 0);
    // The port number survives a stop, so a client can connect again without asking for it.
    EXPECT_EQ(sim.start_tcp(), port);
    fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    write_all(fd, "N\n");
    EXPECT_EQ(read_line(fd), serial);
    sim.drop_tcp_peer();
    EXPECT_EQ(read_line(fd, 1.0), "");
    ::close(fd);
}

TEST(SpectrometerTransport, TransportsShareOneInstrument) {
    spectrometer_sim sim;
    auto usb = sim.open_memory_link(1.0);
    const int port = sim.start_tcp();
    const int fd = connect_tcp(port);
    ASSERT_GE(fd, 0);
    usb->write("K010001\n");
    EXPECT_EQ(usb->readline(), "k010001\r\n");
    // A half line on one transport does not mix with another's.
    write_all(fd, "K01");
    usb->write("I\n");
    EXPECT_EQ(usb->readline(), ident);
    write_all(fd, "0003\n");
    EXPECT_EQ(read_line(fd), "k010003\r\n");
    EXPECT_EQ(sim.device().snapshot().channel_mask, 3);
    ::close(fd);
}

TEST(SpectrometerTransport, StationLinksReachThePublishedPorts) {
    // The station's own transports, opened by the names the ports file publishes.
    spectrometer_sim sim;
    const std::string path = sim.start_pty();
    const int port = sim.start_tcp();
    for (const std::string& name : {path, station::tcp_name("127.0.0.1", port)}) {
        auto link = station::open_link(name);
        ASSERT_TRUE(link->is_open()) << name;
        link->write("I\n");
        EXPECT_EQ(link->readline(), ident) << name;
        link->write("M\nQ010001\n");
        EXPECT_EQ(link->readline(), "m0000\r\n") << name;
        const std::string q = link->readline();
        EXPECT_EQ(q.size(), 1163u) << name;
        EXPECT_EQ(q.substr(0, 7), "q420201") << name;
        link->close();
    }
    // A pulled cable shows on the station's serial link.
    auto serial = station::open_link(path);
    sim.pull_usb_cable();
    // The loss may show on the write or only on the read, so both stand inside the check.
    EXPECT_THROW(
        {
            serial->write("I\n");
            serial->readline();
        },
        station::link_error);
}

#ifdef STATION_SIM_BINARY
// Runs the simulator binary with `args`; stdout into `out` when given. Returns the pid.
pid_t spawn_sim(const std::vector<std::string>& args, int out_fd = -1) {
    // posix_spawn wants pointers to non-const char but leaves the strings alone, and the child
    // gets its own copy, so args only has to last for the call.
    std::vector<char*> argv{const_cast<char*>(STATION_SIM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Never the test's own output: a simulator left behind would keep the runner waiting on it.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, STATION_SIM_BINARY, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A process ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives
    // 143. That keeps it apart from a normal exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// `station-sim args...` to its end: (exit code, standard output).
std::pair<int, std::string> run_sim(const std::vector<std::string>& args) {
    int p[2];
    if (::pipe(p) != 0) return {-1, {}};
    const pid_t pid = spawn_sim(args, p[1]);
    ::close(p[1]);
    std::string out;
    char buf[512];
    // Reads to end of file before waiting for the child. The other way round, a child with more
    // output than the pipe holds would block on its write and never exit. End of file needs every
    // write end shut, hence the close above.
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(p[0]);
    return {pid > 0 ? wait_exit(pid) : -1, out};
}

TEST(SpectrometerProcess, CtlTalksToTheControlSocketAndASecondSimulatorKeepsOffTheFirstOnesFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("station-sim-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ports = (dir / "ports.json").string();
    const std::string control = (dir / "control.sock").string();
    const pid_t first = spawn_sim({"--fast", "--no-gonio", "--ports-file", ports, "--control-socket", control});
    ASSERT_GT(first, 0);
    // Ended on every way out of the test, a failed assertion included.
    struct reaper {
        pid_t pid;
        ~reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reap_first{first};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The socket file is the sign that the simulator is up; the wait ends after 20 s so that a
    // failed start cannot hang the test.
    while (!std::filesystem::exists(control) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(control));
    const auto published = station::read_virtual_ports(ports);
    ASSERT_EQ(published.ports.size(), 1u);

    // The same paths for a second simulator: refused, the first one's file untouched.
    const auto [second_rc, second_out] = run_sim({"--fast", "--no-gonio", "--ports-file", ports, "--no-tcp"});
    EXPECT_NE(second_rc, 0);
    EXPECT_EQ(station::read_virtual_ports(ports).ports.at(0).name, published.ports[0].name);

    const auto [rc1, out1] = run_sim({"ctl", control, "illuminance", "120"});
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(out1, "ok\n");
    const auto [rc2, out2] = run_sim({"ctl", control, "status"});
    EXPECT_EQ(rc2, 0);
    // Each ctl run is a process of its own, so the 120 has to come from the running simulator.
    EXPECT_NE(out2.find("illuminance=120"), std::string::npos) << out2;
    const auto [rc3, out3] = run_sim({"ctl", control, "no-such-command"});
    // The error text is looked for on standard output, since spawn_sim() sends standard error to
    // /dev/null.
    EXPECT_EQ(rc3, 1);
    EXPECT_EQ(out3.rfind("error:", 0), 0u) << out3;
    EXPECT_NE(run_sim({"ctl", (dir / "nobody.sock").string(), "status"}).first, 0);

    ::kill(first, SIGTERM);
    // Exit code 0 shows that SIGTERM is caught and handled; by default it would end the process
    // and give 143 here.
    EXPECT_EQ(wait_exit(first), 0);
    // Already waited for: the number may belong to another process by now, so the reaper must not
    // kill it.
    reap_first.pid = -1;
    EXPECT_FALSE(std::filesystem::exists(ports));
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace station::sim
