// The parts every subcommand shares: one-line errors and bounded reading of standard input.
#include <cstdio>
#include <string>

#include "commands.h"
#include "common/text_excerpt.h"

namespace station::cli {

// Support shared by the subcommands: a marker for the step in progress, a one-line error reporter
// that returns exit status 1, and a capped reader for standard input. The commands shown point the
// marker at string literals, so the pointer stays valid.
const char* stage = "starting";

int fail_line(std::string_view message) {
    const std::string line = one_line_message(message, 400);
    std::fprintf(stderr, "error: %s\n", line.c_str());
    return 1;
}

result<std::string> read_limited(std::FILE* in, std::size_t max_bytes) {
    std::string data;
    char buf[1 << 16];
    while (true) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0) break;
        // Checked before the append, so data never grows past the cap; input of exactly max_bytes
        // is accepted.
        if (data.size() + n > max_bytes)
            return error{"standard input holds more than " + std::to_string(max_bytes >> 20) +
                         " MiB; a measurement is a few kilobytes"};
        data.append(buf, n);
    }
    // fread returns 0 both at the end of input and on failure; without this check a broken read
    // would pass for complete input.
    if (std::ferror(in)) return error{"cannot read standard input"};
    return data;
}

}  // namespace station::cli
