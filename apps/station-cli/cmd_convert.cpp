// station-cli convert IN OUT: converts between IES LM-63 and EULUMDAT files, the output's
// extension (".ies" or ".ldt") choosing its format.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "photometry/distribution_convert.h"

namespace station::cli {

int cmd_convert(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: station-cli convert IN OUT   (OUT ending in .ies or .ldt)\n", stderr);
        return 2;
    }
    stage = "converting the photometric file";
    const auto c = photometry::convert_file(argv[0], argv[1]);
    if (!c) return fail_line(c.err().what());
    nlohmann::json j;
    j["in"] = argv[0];
    j["out"] = argv[1];
    j["format"] = photometry::is_ldt_path(argv[1]) ? "EULUMDAT" : "LM-63-2002";
    j["flux_in"] = c->flux_in;
    j["flux_out"] = c->flux_out;
    j["warnings"] = c->warnings;
    const std::string out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : fail_line("cannot write to standard output");
}

}  // namespace station::cli
