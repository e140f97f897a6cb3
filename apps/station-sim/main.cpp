// station-sim: the simulated spectrometer as a process. It serves the instrument on a
// pseudo-terminal (the USB port) and on TCP 127.0.0.1 or ::1 (the Wi-Fi module), publishes both in
// a virtual-ports file for the station's port lister, and takes control commands on its standard
// input and, optionally, on a Unix control socket. SIGINT or SIGTERM ends it and removes the files.
// Each file it publishes is locked for its lifetime, so a second simulator given the same path
// refuses to start instead of overwriting the first one's. "station-sim ctl SOCKET COMMAND..."
// sends one control command to a running simulator and prints its answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log.h"
#include "sim/dmx_process.h"
#include "sim/goniometer_process.h"
#include "sim/spectrometer_control.h"
#include "sim/spectrometer_ports_file.h"
#include "sim/spectrometer_sim.h"

namespace {

namespace fs = std::filesystem;
using station::sim::spectrometer_sim;

constexpr std::size_t max_control_line = 4096;
constexpr std::size_t max_control_clients = 8;

const char* usage =
    "usage: station-sim [options]\n"
    "       station-sim ctl SOCKET COMMAND...   send one control command to a running simulator\n"
    "\n"
    "Simulates the two-channel array spectrometer on a pseudo-terminal (USB vid 7045, pid 1) and on\n"
    "TCP 127.0.0.1 (its Wi-Fi module).\n"
    "\n"
    "options:\n"
    "  --ports-file PATH      write the virtual ports JSON file there (removed on exit)\n"
    "  --tcp-port N           TCP port (default: a free one)\n"
    "  --tcp-host ADDR        127.0.0.1 (default) or ::1\n"
    "  --no-tcp               no TCP server\n"
    "  --no-pty               no pseudo-terminal\n"
    "  --fast                 no pacing (replies at once instead of at 460800 baud)\n"
    "  --illuminance LX       illuminance at the sensor (default 500)\n"
    "  --seed N               seed of the noise (default 1)\n"
    "  --speedup X            run the simulator's clock X times faster than real time\n"
    "  --wifi-off             start with the instrument's Wi-Fi mode off (TCP not listening)\n"
    "  --control-socket PATH  also take control commands on this Unix socket\n"
    "                         (station-sim ctl PATH COMMAND... talks to it)\n"
    "  Two simulators need their own --ports-file and --control-socket paths: a path a running\n"
    "  simulator holds is refused.\n"
    "  (goniometer)           see below\n"
    "  -h, --help             this text\n"
    "\n"
    "Control commands, one per line on standard input or the control socket; each is answered\n"
    "with one line \"ok ...\" or \"error: ...\":\n"
    "  status                    state, light and faults\n"
    "  silent on|off             no replies (commands are still carried out)\n"
    "  garbage on|off            replies garbled into random bytes of the same length\n"
    "  split N [PAUSE]|off       each reply in N pieces, PAUSE seconds apart (default 0.05)\n"
    "  merge on|off              replies held back and sent two at a time\n"
    "  slow SECONDS              extra delay before every reply (0 = off)\n"
    "  bad-length on|off         frame length field 579 instead of 578\n"
    "  foreign-id on|off         \"I\" answered without \"SPEKTROMETR\"\n"
    "  faults off                all of the above off\n"
    "  unplug | plug             pull the USB cable / plug it back (a new pty; the ports file follows)\n"
    "  wifi-off | wifi-on        TCP server off the air / back (same port)\n"
    "  drop-tcp                  close the current TCP connection\n"
    "  illuminance LX            illuminance at the sensor\n"
    "  source a|planck K|flat    spectral shape: CIE illuminant A, Planck radiator, equal energy\n"
    "  noise SIGMA               dark noise in counts\n"
    "  fast on|off               pacing off / on\n"
    "  help                      the list of commands\n";

bool parse_double(const char* s, double& v) {
    const char* end = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, end, v);
    return ec == std::errc() && p == end;
}

bool parse_int(const char* s, long long& v) {
    const char* end = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, end, v);
    return ec == std::errc() && p == end;
}

struct options {
    fs::path ports_file;
    fs::path control_socket;
    std::string tcp_host = "127.0.0.1";
    int tcp_port = 0;
    bool tcp = true;
    bool pty = true;
    bool fast = false;
    bool wifi_off = false;
    double illuminance = 500.0;
    double speedup = 1.0;
    unsigned long long seed = 1;
    station::sim::goniometer_process gonio;
    station::sim::dmx_process dmx;
};

// Exit code 0 with help printed, 2 on bad arguments, -1 to go on.
int parse(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char*& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long long n = 0;
        if (a == "-h" || a == "--help") {
            std::cout << usage << station::sim::goniometer_process::usage_options()
                      << station::sim::goniometer_process::usage_commands()
                      << station::sim::dmx_process::usage_options() << station::sim::dmx_process::usage_commands();
            return 0;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--no-tcp") {
            o.tcp = false;
        } else if (a == "--no-pty") {
            o.pty = false;
        } else if (a == "--wifi-off") {
            o.wifi_off = true;
        } else if (a == "--ports-file" && value(v)) {
            o.ports_file = v;
        } else if (a == "--control-socket" && value(v)) {
            o.control_socket = v;
        } else if (a == "--tcp-host" && value(v) && (std::string(v) == "127.0.0.1" || std::string(v) == "::1")) {
            o.tcp_host = v;
        } else if (a == "--tcp-port" && value(v) && parse_int(v, n) && n >= 0 && n <= 65535) {
            o.tcp_port = int(n);
        } else if (a == "--illuminance" && value(v) && parse_double(v, o.illuminance) && o.illuminance >= 0) {
        } else if (a == "--speedup" && value(v) && parse_double(v, o.speedup) && o.speedup > 0) {
        } else if (a == "--seed" && value(v) && parse_int(v, n) && n >= 0) {
            o.seed = static_cast<unsigned long long>(n);
        } else if (bool bad = false; o.gonio.parse_option(argc, argv, i, bad) && !bad) {
        } else if (bool bad = false; o.dmx.parse_option(argc, argv, i, bad) && !bad) {
        } else {
            std::cerr << "station-sim: bad argument: " << a << "\n" << usage;
            return 2;
        }
    }
    return -1;
}

// A Unix stream socket listening at `path`; -1 on failure. A stale socket file is replaced.
int listen_unix(const fs::path& path) {
    sockaddr_un a{};
    const std::string s = path.string();
    if (s.size() >= sizeof a.sun_path) return -1;
    struct stat st{};
    if (::lstat(s.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return -1;  // never remove anything but an old socket
        ::unlink(s.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Holds an exclusive lock on PATH.lock for the life of the process; false (and the holder's pid in
// `holder`) when another process has it.
bool lock_path(const fs::path& path, std::string& holder) {
    const std::string lock = path.string() + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        holder = std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buf[32] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        holder = n > 0 ? "another station-sim (pid " + std::string(buf, std::size_t(n)) + ")" : "another station-sim";
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the pid; the text is only for the message of a second simulator.
    }
    return true;  // the descriptor stays open: the lock lasts until the process ends
}

// station-sim ctl SOCKET COMMAND...: one command, one answer line. Exit 0 for "ok...", 1 otherwise.
int control_client_main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: station-sim ctl SOCKET COMMAND...\n";
        return 2;
    }
    std::string command;
    for (int i = 3; i < argc; ++i) {
        if (i > 3) command += ' ';
        command += argv[i];
    }
    if (command.find('\n') != std::string::npos) {
        std::cerr << "station-sim ctl: one command, without line ends\n";
        return 2;
    }
    sockaddr_un a{};
    const std::string path = argv[2];
    if (path.size() >= sizeof a.sun_path) {
        std::cerr << "station-sim ctl: socket path too long\n";
        return 2;
    }
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::cerr << "station-sim ctl: cannot reach " << path << ": " << std::strerror(errno) << "\n";
        if (fd >= 0) ::close(fd);
        return 1;
    }
    command += "\n";
    std::string_view d(command);
    while (!d.empty()) {
        const ssize_t n = ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        d.remove_prefix(std::size_t(n));
    }
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;  // the simulator answers at once; 5 s is plenty
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
        if (answer.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    const auto eol = answer.find('\n');
    if (eol == std::string::npos) {
        std::cerr << "station-sim ctl: no answer from " << path << "\n";
        return 1;
    }
    answer.resize(eol);
    std::cout << answer << "\n";
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

struct control_client {
    int fd = -1;
    std::string buffer;
    bool discarding = false;
};

// Splits received bytes into lines (bounded) and answers each; returns the answers to send.
std::string control_lines(spectrometer_sim& sim, station::sim::goniometer_process& gonio, station::sim::dmx_process& dmx, std::string& buffer, bool& discarding, std::string_view bytes) {
    std::string answers;
    for (char c : bytes) {
        if (c == '\n') {
            if (!discarding) {
                if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
                if (station::sim::goniometer_process::is_control_line(buffer)) answers += gonio.control(buffer) + "\n";
                else if (station::sim::dmx_process::is_control_line(buffer)) answers += dmx.control(buffer) + "\n";
                else if (!buffer.empty()) answers += station::sim::apply_spectrometer_control(sim, buffer) + "\n";
            } else {
                answers += "error: line too long\n";
            }
            buffer.clear();
            discarding = false;
        } else if (!discarding) {
            if (buffer.size() >= max_control_line) {
                buffer.clear();
                discarding = true;
            } else {
                buffer += c;
            }
        }
    }
    return answers;
}

void send_text(int fd, const std::string& s) {
    std::string_view d(s);
    while (!d.empty()) {
        const ssize_t n = ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        d.remove_prefix(std::size_t(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "ctl") return control_client_main(argc, argv);
    options o;
    if (const int rc = parse(argc, argv, o); rc >= 0) return rc;
    auto log = station::logging::get("sim");

    // Signals arrive through a descriptor, so the loop below handles them between commands.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGPIPE);
    // A shell starts background jobs with SIGINT ignored; an ignored signal never reaches the descriptor.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);  // before any thread starts, so all inherit it
    const int sig_fd = ::signalfd(-1, &mask, SFD_CLOEXEC);

    station::sim::spectrometer_sim_config cfg;
    cfg.device.fast = o.fast;
    cfg.device.seed = o.seed;
    cfg.device.wifi_mode = !o.wifi_off;
    if (o.speedup != 1.0) cfg.device.clock = std::make_shared<station::scaled_clock>(o.speedup);
    spectrometer_sim sim(cfg);
    sim.device().set_illuminance(o.illuminance);

    for (const fs::path* p : {&o.ports_file, &o.control_socket}) {
        std::string holder;
        if (!p->empty() && !lock_path(*p, holder)) {
            std::cerr << "station-sim: " << p->string() << " is in use by " << holder << "; give another path\n";
            return 1;
        }
    }
    const auto publish = [&] {
        if (o.ports_file.empty()) return;
        const auto st = station::sim::write_virtual_ports_file(
            o.ports_file, station::sim::merge_ports(station::sim::merge_ports(station::sim::spectrometer_ports(sim), o.gonio.ports()), o.dmx.ports()));
        if (!st) log->error("cannot write {}: {}", o.ports_file.string(), st.err().what());
    };
    try {
        if (o.pty) sim.start_pty();
        if (o.tcp) sim.start_tcp(o.tcp_port, o.tcp_host);
    } catch (const std::exception& e) {
        std::cerr << "station-sim: " << e.what() << "\n";
        return 1;
    }
    sim.on_pty_change([&](const std::string&) { publish(); });
    o.gonio.set_fast(o.fast);
    o.gonio.set_speedup(o.speedup);
    o.dmx.set_speedup(o.speedup);
    try {
        o.gonio.start(sim.device(), publish);
        o.dmx.start(sim.device(), publish);
    } catch (const std::exception& e) {
        std::cerr << "station-sim: " << e.what() << "\n";
        return 1;
    }
    if (!o.ports_file.empty()) {
        const auto st = station::sim::write_virtual_ports_file(
            o.ports_file, station::sim::merge_ports(station::sim::merge_ports(station::sim::spectrometer_ports(sim), o.gonio.ports()), o.dmx.ports()));
        if (!st) {
            std::cerr << "station-sim: cannot write " << o.ports_file << ": " << st.err().what() << "\n";
            return 1;
        }
    }
    int control_fd = -1;
    if (!o.control_socket.empty()) {
        control_fd = listen_unix(o.control_socket);
        if (control_fd < 0) {
            std::cerr << "station-sim: cannot listen on " << o.control_socket << "\n";
            if (!o.ports_file.empty()) fs::remove(o.ports_file);
            return 1;
        }
    }
    std::cout << "ready pty=" << (sim.pty_path().empty() ? "-" : sim.pty_path()) << " tcp=" << sim.tcp_port()
              << " gonio=" << (o.gonio.pty_path().empty() ? "-" : o.gonio.pty_path())
              << " dmx=" << (o.dmx.pty_path().empty() ? "-" : o.dmx.pty_path())
              << " ports-file=" << (o.ports_file.empty() ? "-" : o.ports_file.string())
              << " control-socket=" << (o.control_socket.empty() ? "-" : o.control_socket.string()) << std::endl;

    std::vector<control_client> clients;
    std::string stdin_buffer;
    bool stdin_discarding = false;
    bool stdin_open = true;
    char buf[4096];
    for (bool running = true; running;) {
        std::vector<pollfd> p;
        p.push_back({sig_fd, POLLIN, 0});
        p.push_back({stdin_open ? STDIN_FILENO : -1, POLLIN, 0});
        p.push_back({control_fd, POLLIN, 0});
        for (auto& c : clients) p.push_back({c.fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), 500) < 0 && errno != EINTR) break;

        if (p[0].revents & POLLIN) {
            signalfd_siginfo si{};
            if (::read(sig_fd, &si, sizeof si) == ssize_t(sizeof si) && si.ssi_signo != SIGPIPE) running = false;
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdin_open = false;  // no more commands; keep serving until a signal
            } else {
                std::cout << control_lines(sim, o.gonio, o.dmx, stdin_buffer, stdin_discarding, std::string_view(buf, std::size_t(n)))
                          << std::flush;
            }
        }
        if (control_fd >= 0 && (p[2].revents & POLLIN)) {
            const int fd = ::accept4(control_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && clients.size() < max_control_clients) clients.push_back({fd, {}, false});
            else if (fd >= 0) ::close(fd);
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (!(p[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            auto& c = clients[i];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            send_text(c.fd, control_lines(sim, o.gonio, o.dmx, c.buffer, c.discarding, std::string_view(buf, std::size_t(n))));
        }
        std::erase_if(clients, [](const control_client& c) { return c.fd < 0; });
    }

    log->info("station-sim stopping");
    sim.on_pty_change({});
    o.dmx.stop();
    o.gonio.stop();
    sim.stop();
    for (auto& c : clients) ::close(c.fd);
    if (control_fd >= 0) {
        ::close(control_fd);
        fs::remove(o.control_socket);
    }
    std::error_code ec;
    if (!o.ports_file.empty()) fs::remove(o.ports_file, ec);
    for (const fs::path* p : {&o.ports_file, &o.control_socket})
        if (!p->empty()) fs::remove(p->string() + ".lock", ec);
    return 0;
}
