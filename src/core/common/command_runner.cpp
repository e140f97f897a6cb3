#include "common/command_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace station {

namespace {

struct fd_guard {
    int fd = -1;
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

command_result run_command(const std::vector<std::string>& argv, const command_options& options) {
    command_result r;
    if (argv.empty()) return r;
    if (options.input.size() > 4096) return r;
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return r;
    fd_guard rd{p[0]}, wr{p[1]};
    // The input goes into a pipe of its own before the program starts: it fits the pipe's buffer,
    // so the write neither blocks nor meets a reader that has already gone.
    fd_guard in_rd;
    if (!options.input.empty()) {
        int q[2];
        if (::pipe2(q, O_CLOEXEC) != 0) return r;
        in_rd.fd = q[0];
        fd_guard in_wr{q[1]};
        const ssize_t put = ::write(in_wr.fd, options.input.data(), options.input.size());
        if (put != static_cast<ssize_t>(options.input.size())) return r;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_rd.fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, in_rd.fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, wr.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, wr.fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a time-out also ends what it started.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(wr.fd);
    wr.fd = -1;
    if (rc != 0) return r;
    r.started = true;

    using clk = std::chrono::steady_clock;
    const auto deadline = clk::now() + std::chrono::duration<double>(options.timeout_seconds);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk::now()).count();
        if (left <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd pf{rd.fd, POLLIN, 0};
        const int n = ::poll(&pf, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        const ssize_t got = ::read(rd.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer closed
        const std::size_t room = options.max_output - std::min(options.max_output, r.output.size());
        const std::size_t take = std::min(room, static_cast<std::size_t>(got));
        r.output.append(buf, take);
        if (take < static_cast<std::size_t>(got)) r.truncated = true;
    }
    if (r.timed_out) ::kill(-pid, SIGKILL);
    int st = 0;
    for (;;) {
        if (::waitpid(pid, &st, 0) >= 0) break;
        if (errno != EINTR) return r;
    }
    if (!r.timed_out && WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
    // posix_spawnp reports a missing program as exit status 127 of the child.
    if (r.exit_code == 127 && r.output.empty()) r.started = false;
    return r;
}

}  // namespace station
