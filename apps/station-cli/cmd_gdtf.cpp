// station-cli gdtf FILE [--mode N] [--address A]: the slots of every mode of a GDTF profile and what
// the fixture driver makes of the chosen mode at the address (ranges, indices, frame).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "dmx/ruchoma_glowa.h"

namespace station::cli {

namespace {

// The whole text must be a number: strtol stops at the "x" of "12x", so *end is not zero and the
// call fails, and an empty text fails on !*s. A number too large for long comes back as LONG_MAX
// and falls to the range check. out keeps its old value on failure.
bool parse_int_arg(const char* s, int lo, int hi, int& out) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

}  // namespace

int cmd_gdtf(int argc, char** argv) {
    const char* file = nullptr;
    int mode = 1, address = 1;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, with no value after it, fails this test and also the file test
        // because of its "--", so it ends at the usage text, as does a second file name.
        if (a == "--mode" && i + 1 < argc) {
            if (!parse_int_arg(argv[++i], 1, 100000, mode)) return fail_line("--mode takes a mode number from 1");
        } else if (a == "--address" && i + 1 < argc) {
            if (!parse_int_arg(argv[++i], 1, 500, address)) return fail_line("--address takes a DMX address 1-500");
        } else if (!file && a.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            std::fputs("usage: station-cli gdtf FILE [--mode N] [--address A]\n", stderr);
            return 2;
        }
    }
    if (!file) {
        std::fputs("usage: station-cli gdtf FILE [--mode N] [--address A]\n", stderr);
        return 2;
    }
    stage = "reading the GDTF file";
    glowa_options o;
    o.db_file.clear();  // no database file for a look at a profile
    o.list_ports = [] { return std::vector<port_info>{}; };
    ruchoma_glowa g(o);
    if (auto err = g.read_gdtf_mode(file)) return fail_line(std::string(file) + ": " + *err);
    const auto* f = g.profile();
    // The number of modes is known only once the profile is read, so the parser's limit of 100000
    // is just a rough bound. With three modes, --mode 4 stops here, before nr_mode is set.
    if (mode > int(f->modes.size())) return fail_line("the profile has " + std::to_string(f->modes.size()) + " modes");
    g.nr_mode = mode;
    g.dmx_start = address;
    // Mode and address have to be set before this call; the ranges, indices and slots printed
    // below are read after it.
    g.read_gdtf_channel();

    nlohmann::ordered_json out;
    out["name"] = f->name;
    // ordered_json keeps its members in a vector, so a new key in out can move them. This
    // reference is therefore used up before out["mode"] is added.
    auto& modes = out["modes"] = nlohmann::ordered_json::array();
    for (const auto& m : f->modes) {
        nlohmann::ordered_json jm;
        jm["name"] = m.name;
        auto& chans = jm["channels"] = nlohmann::ordered_json::array();
        for (const auto& c : m.channels) {
            nlohmann::ordered_json jc;
            jc["break"] = c.dmx_break;
            jc["overwrite"] = c.overwrite;
            jc["offsets"] = c.offsets;
            jc["name"] = c.name;
            jc["function"] = c.function_name;
            jc["attribute"] = c.attribute;
            jc["default"] = c.default_value();
            jc["physical_from"] = c.physical_from;
            jc["physical_to"] = c.physical_to;
            chans.push_back(std::move(jc));
        }
        modes.push_back(std::move(jm));
    }
    out["mode"] = g.nr_mode;
    out["address"] = g.dmx_start;
    out["pan_range"] = g.zakres_Pan;
    out["tilt_range"] = g.zakres_Tilt;
    // A missing channel and an index of 0 or less both print as null, so a reader never takes 0
    // for a slot.
    auto index = [](bool ok, int i) { return ok && i > 0 ? nlohmann::ordered_json(i) : nlohmann::ordered_json(nullptr); };
    out["indices"] = {{"pan1", index(g.has_pan(), g.nr_pan1)},
                      {"pan2", index(g.has_pan_fine(), g.nr_pan2)},
                      {"tilt1", index(g.has_tilt(), g.nr_tilt1)},
                      {"tilt2", index(g.has_tilt_fine(), g.nr_tilt2)}};
    out["pan_kalmin"] = g.pan_kalmin;
    out["pan_kalmax"] = g.pan_kalmax;
    out["slots"] = g.csv_kanaly;
    out["not_sent"] = g.unsent_channels;
    const auto frame = g.get_frame();
    // Copied into ints so that each slot prints as a plain number.
    out["frame"] = std::vector<int>(frame.begin(), frame.end());
    stage = "writing the JSON";
    // Names come from the profile; with the default handler a byte that is not UTF-8 would throw,
    // here it is replaced.
    const std::string text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace station::cli
