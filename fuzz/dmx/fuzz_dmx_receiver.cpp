// Arbitrary line activity into the simulated DMX receiver, both feeds: each input byte picks an
// event (break on/off, a baud change, bytes, a settings sample, an idle gap) with a time step.
// Nothing may crash, packets stay within 513 bytes and counters only grow.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>

#include "sim/dmx_receiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    station::sim::dmx_receiver r;
    if (size > 0) {
        r.set_sampled_settings(data[0] & 1);
        r.set_gap_is_break(data[0] & 2);
    }
    r.on_frame([](const station::sim::dmx_packet& p, int len, double) {
        if (len < 1 || len > 513 || p[0] != 0) __builtin_trap();
    });
    double t = 0;
    std::size_t i = 1;
    while (i < size) {
        const std::uint8_t op = data[i++];
        t += (op >> 3) * 1e-5;
        station::line_event e;
        e.t = t;
        switch (op & 7) {
            case 0: e.what = station::line_event::kind::break_on; r.line(e); break;
            case 1: e.what = station::line_event::kind::break_off; r.line(e); break;
            case 2:
                e.what = station::line_event::kind::baud;
                e.baud = i < size ? 9600 * (1 + data[i++] % 40) : 250000;
                r.line(e);
                break;
            case 3: {
                const std::size_t n = i < size ? std::size_t(data[i++]) * 4 : 0;
                const std::size_t take = std::min(n, size - i);
                e.bytes.assign(reinterpret_cast<const char*>(data + i), take);
                i += take;
                r.line(e);
                break;
            }
            case 4: {
                station::sim::dmx_line_settings s;
                if (i < size) s.stop_bits = 1 + (data[i++] & 1);
                r.settings(s, t);
                break;
            }
            case 5: r.idle_gap(double(op) * 1e-4, t); break;
            default: {
                const std::size_t take = std::min<std::size_t>(600, size - i);
                r.bytes(std::string_view(reinterpret_cast<const char*>(data + i), take), t);
                i += take;
                break;
            }
        }
    }
    const auto c = r.counts();
    if (c.short_frames > c.frames) __builtin_trap();
    return 0;
}
