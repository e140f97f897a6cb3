// Subcommands of station-cli. Each prints one JSON object on standard output and returns 0, or
// prints a one-line error on standard error and returns non-zero.
#pragma once

namespace station::cli {

int cmd_container(int argc, char** argv);  // container read|write FILE --key KEYFILE
int cmd_colour(int argc, char** argv);     // colour FILE
int cmd_ies(int argc, char** argv);        // ies FILE
int cmd_gonio(int argc, char** argv);      // gonio status|do OP [ARG]... [--port P] [--seconds S]

}  // namespace station::cli
