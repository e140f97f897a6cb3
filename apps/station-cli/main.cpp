// station-cli: the station's engines without a window, for production scripts and checks.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "commands.h"

namespace {

int usage() {
    std::fputs("usage: station-cli colour FILE [--key KEYFILE] | ies FILE | convert IN OUT | photometry FILE ... |\n"
               "       container read|write FILE --key KEYFILE\n"
               "       station-cli gonio status|do OP [ARG]... [--port P] [--seconds S]\n"
               "       station-cli gdtf FILE [--mode N] [--address A]\n"
               "       station-cli dmx calibrate|measure --profile FILE [options] [--sim]\n"
               "       station-cli calibration-factors REF COUNTS --pixels C --dark A B --t-cal T --channel N\n"
               "       station-cli mail --to A --subject S PATH [--single] [--store DIR]\n"
               "       station-cli report colour|photometric FILE ... --out OUT [--pdf]\n"
               "       station-cli lid measure (--sim ... | --spectrometer P --goniometer P) --name NAME --out DIR\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    try {
        if (cmd == "container") return station::cli::cmd_container(argc - 2, argv + 2);
        if (cmd == "colour" || cmd == "color") return station::cli::cmd_colour(argc - 2, argv + 2);
        if (cmd == "ies") return station::cli::cmd_ies(argc - 2, argv + 2);
        if (cmd == "convert") return station::cli::cmd_convert(argc - 2, argv + 2);
        if (cmd == "gonio") return station::cli::cmd_gonio(argc - 2, argv + 2);
        if (cmd == "photometry") return station::cli::cmd_photometry(argc - 2, argv + 2);
        if (cmd == "gdtf") return station::cli::cmd_gdtf(argc - 2, argv + 2);
        if (cmd == "dmx") return station::cli::cmd_dmx(argc - 2, argv + 2);
        if (cmd == "report") return station::cli::cmd_report(argc - 2, argv + 2);
        if (cmd == "calibration-factors") return station::cli::cmd_calibration_factors(argc - 2, argv + 2);
        if (cmd == "mail") return station::cli::cmd_mail(argc - 2, argv + 2);
        if (cmd == "lid") return station::cli::cmd_lid(argc - 2, argv + 2);
    } catch (const std::bad_alloc&) {
        // Nothing large is allocated here any more: the message fits in what is left.
        std::fprintf(stderr, "error: out of memory while %s\n", station::cli::stage);
        return 1;
    } catch (const std::exception& e) {
        return station::cli::fail_line(e.what());
    }
    return usage();
}
