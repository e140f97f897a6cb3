// Arbitrary bytes from the goniometer controller, fed in random chunks through the line assembler
// and the reply parser, and every line also through the driver's line handler. Nothing may
// crash, the assembler stays bounded and only finite numbers reach the fields.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "goniometer/new_goniometr.h"
#include "goniometer/protocol.h"

namespace g = station::goniometer;

namespace {

void check_finite(double v) {
    if (!std::isfinite(v)) __builtin_trap();
}

station::new_goniometr& driver() {
    static station::new_goniometr d([] {
        // Refused lines are logged; at fuzzing speed that would be all the target does.
        station::logging::get("goniometer")->set_level(spdlog::level::off);
        station::goniometr_options o;
        o.start_thread = false;
        o.list_ports = [] { return std::vector<station::port_info>{}; };
        return o;
    }());
    return d;
}

void parse_all(std::string_view line) {
    const auto r = g::parse_reply(line);
    if (r.value) check_finite(*r.value);
    if (r.limits && !(r.limits->min < r.limits->max)) __builtin_trap();
    if (r.fallback_p10) check_finite(*r.fallback_p10);
    if (r.fallback_p30) check_finite(*r.fallback_p30);
    auto& d = driver();
    d.handle_line(g::decode_utf8_replacing(line));
    check_finite(d.position_1_custom);
    check_finite(d.position_3_custom);
    check_finite(d.position_1_wzg_kran);
    check_finite(d.min_C);
    if (d.min_y >= d.max_y || d.min_C >= d.max_C || d.min_bench >= d.max_bench) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Homing ends queue C turns that no thread sends here; drop them, as a stop would.
    driver().stop_motor();
    g::line_assembler a;
    std::vector<std::string> lines;
    std::size_t at = 0;
    std::size_t k = 0;
    while (at < bytes.size()) {
        // Chunk sizes from the data itself, so every split is reachable.
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[k++ % bytes.size()]) % 97;
        a.feed(bytes.substr(at, piece), lines);
        at += piece;
        if (a.buffered() > g::max_line) __builtin_trap();
        for (const auto& l : lines) parse_all(l);
        lines.clear();
    }
    return 0;
}
