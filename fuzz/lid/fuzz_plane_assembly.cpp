// libFuzzer target of the plane end: any points, any flags and any step give an error or one or two
// half-planes of 90 / step + 1 finite values in every column, never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "photometry/plane_assembly.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > (1u << 16)) return -1;
    const bool full = data[0] & 1, down = data[0] & 2;
    // The steps the panel accepts, and a few it refuses.
    static const double steps[] = {0.5, 1, 2.5, 5, 7, 15, 30, 90, 0, -1, 0.1, 45, 1e-9, 100, 3, 0.25};
    const double step = steps[data[1] % 16];
    const double c = data[2];
    std::vector<station::plane_point> pts;
    const std::uint8_t* p = data + 3;
    std::size_t left = size - 3;
    while (left >= 8 * sizeof(double)) {
        double v[8];
        std::memcpy(v, p, sizeof v);
        pts.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
        p += sizeof v;
        left -= sizeof v;
    }
    const auto r = station::assemble_plane(pts, full, down, c, step);
    if (!r) return 0;
    const std::size_t n = static_cast<std::size_t>(std::lround(90 / step)) + 1;
    if (r->halves.size() != (full ? 2u : 1u)) __builtin_trap();
    for (const auto& h : r->halves) {
        if (h.resampled.size() != n) __builtin_trap();
        for (const auto& q : h.resampled)
            for (double v : {q.gamma, q.Y, q.X, q.Z, q.I, q.x, q.y, q.CCT})
                if (!std::isfinite(v)) __builtin_trap();
    }
    station::analysis_list I, X, Y, Z;
    station::append_plane_groups(*r, I, X, Y, Z);
    std::vector<station::summary_block> blocks;
    station::append_summary_blocks(*r, blocks);
    return 0;
}
