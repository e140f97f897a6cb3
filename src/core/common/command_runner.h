// Runs a system program from an argument vector (never through a shell), with a time limit and a
// bound on the output kept. Standard output and standard error are read together; what goes past
// the bound is read and dropped, so a chatty program never blocks on a full pipe. On time-out the
// program (and its process group) is killed.
//
// Threads: any thread; each call is independent.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace station {

struct command_result {
    bool started = false;    // the program was found and run
    bool timed_out = false;  // killed at the time limit
    int exit_code = -1;      // exit status, or -1 when it did not exit normally
    std::string output;      // at most max_output bytes of stdout + stderr
    bool truncated = false;
    bool ok() const { return started && !timed_out && exit_code == 0; }
};

struct command_options {
    double timeout_seconds = 15.0;
    std::size_t max_output = 256 * 1024;
    // Given to the program on its standard input (then end of file), so a secret never has to
    // stand in its argument vector, which every local user can read. At most 4096 bytes.
    std::string input;
};

// argv[0] is looked up on PATH. An empty vector does nothing (started = false).
command_result run_command(const std::vector<std::string>& argv, const command_options& options = {});

// The seam for code that runs commands, so tests can give a fake.
using command_runner = std::function<command_result(const std::vector<std::string>&, const command_options&)>;

}  // namespace station
