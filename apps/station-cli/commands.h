// Subcommands of station-cli. Each prints one JSON object on standard output and returns 0, or
// prints a one-line error on standard error and returns non-zero.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/result.h"

namespace station::cli {

int cmd_container(int argc, char** argv);  // container read|write FILE --key KEYFILE
int cmd_colour(int argc, char** argv);     // colour FILE [--key KEYFILE]
int cmd_ies(int argc, char** argv);        // ies FILE
int cmd_convert(int argc, char** argv);    // convert IN OUT
int cmd_gonio(int argc, char** argv);      // gonio status|do OP [ARG]... [--port P] [--seconds S]
int cmd_photometry(int argc, char** argv); // photometry FILE ... | symmetrise ... | join ...
int cmd_gdtf(int argc, char** argv);       // gdtf FILE [--mode N] [--address A]
int cmd_calibration_factors(int argc, char** argv);  // calibration-factors REF COUNTS --pixels C ...
int cmd_dmx(int argc, char** argv);        // dmx calibrate|measure --profile FILE ... [--sim]
int cmd_mail(int argc, char** argv);       // mail --to A --subject S PATH [--single] [--store DIR]
int cmd_report(int argc, char** argv);     // report colour ... | report photometric ...
int cmd_lid(int argc, char** argv);        // lid measure (--sim ... | --spectrometer P --goniometer P) ...

// What the command is doing, for the message when memory runs out ("out of memory while ...").
extern const char* stage;

// Prints "error: " + the message on one line of standard error (control bytes escaped, a very long
// message shortened in the middle) and returns 1.
int fail_line(std::string_view message);

// Standard input holds a measurement of kilobytes; this is generous.
inline constexpr std::size_t max_stdin_bytes = std::size_t(64) << 20;

// Reads a whole stream, refusing more than `max_bytes`.
result<std::string> read_limited(std::FILE* in, std::size_t max_bytes);

}  // namespace station::cli
