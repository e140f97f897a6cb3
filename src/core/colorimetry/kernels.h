// The spectral sums of the engine's hot path: for many rows ρ (one per sample colour, laid out
// along the wavelengths) and a few weighted spectra f, every Σλ ρ(λ)·f(λ). Rows and spectra are
// padded to an even length and 16-byte aligned, so two wavelengths go through one SIMD register;
// two rows are done at once so that each spectrum value loaded serves both.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define STATION_COLORIMETRY_X86 1
#include <immintrin.h>
#endif

namespace station::colorimetry::detail {

#if defined(STATION_COLORIMETRY_X86)
// Fused multiply-add in 4-wide registers, for processors that have AVX2 and FMA (chosen at run
// time, so the library still runs on older ones).
bool cpu_has_avx2_fma();

template <std::size_t Cols, std::size_t Rows, std::size_t Len>
__attribute__((target("avx2,fma"))) void row_sums_fma(const std::array<std::array<double, Len>, Rows>& rows,
                                                      const std::array<const double*, Cols>& f,
                                                      std::array<std::array<double, Rows>, Cols>& out,
                                                      std::size_t k0, std::size_t k1) {
    // Rows per block: as many as the sixteen vector registers hold beside the accumulators, so
    // that each spectrum value loaded serves several rows.
    constexpr std::size_t B = Cols <= 3 ? 4 : 2;
    for (std::size_t i = 0; i < Rows; i += B) {
        const double* p[B];
        for (std::size_t b = 0; b < B; ++b) p[b] = rows[i + b < Rows ? i + b : i].data();
        __m256d a[B][Cols];
        for (std::size_t b = 0; b < B; ++b)
            for (std::size_t q = 0; q < Cols; ++q) a[b][q] = _mm256_setzero_pd();
        std::size_t k = k0;
        for (; k + 4 <= k1; k += 4) {
            __m256d r[B];
            for (std::size_t b = 0; b < B; ++b) r[b] = _mm256_loadu_pd(p[b] + k);
            for (std::size_t q = 0; q < Cols; ++q) {
                const __m256d x = _mm256_loadu_pd(f[q] + k);
                for (std::size_t b = 0; b < B; ++b) a[b][q] = _mm256_fmadd_pd(r[b], x, a[b][q]);
            }
        }
        for (std::size_t b = 0; b < B && i + b < Rows; ++b)
            for (std::size_t q = 0; q < Cols; ++q) {
                alignas(32) double t[4];
                _mm256_store_pd(t, a[b][q]);
                double sum = (t[0] + t[1]) + (t[2] + t[3]);
                for (std::size_t kk = k; kk < k1; ++kk) sum += p[b][kk] * f[q][kk];
                out[q][i + b] = sum;
            }
    }
}
#endif

#if defined(__GNUC__)
using v2d = double __attribute__((vector_size(16)));

inline v2d load2(const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// out[q][i] = Σk rows[i][k]·f[q][k] for k0 <= k < k1 (both even, k1 <= Len); f is zero or
// unused outside.
template <std::size_t Cols, std::size_t Rows, std::size_t Len>
void row_sums(const std::array<std::array<double, Len>, Rows>& rows, const std::array<const double*, Cols>& f,
              std::array<std::array<double, Rows>, Cols>& out, std::size_t k0 = 0, std::size_t k1 = Len) {
    static_assert(Len % 2 == 0);
#if defined(STATION_COLORIMETRY_X86)
    static const bool fma = cpu_has_avx2_fma();
    if (fma) return row_sums_fma<Cols>(rows, f, out, k0, k1);
#endif
    for (std::size_t i = 0; i < Rows; i += 2) {
        const bool pair = i + 1 < Rows;
        const double* p0 = rows[i].data();
        const double* p1 = pair ? rows[i + 1].data() : p0;
        v2d a0[Cols], a1[Cols];
        for (std::size_t q = 0; q < Cols; ++q) a0[q] = a1[q] = v2d{0.0, 0.0};
        for (std::size_t k = k0; k < k1; k += 2) {
            const v2d r0 = load2(p0 + k), r1 = load2(p1 + k);
            for (std::size_t q = 0; q < Cols; ++q) {
                const v2d x = load2(f[q] + k);
                a0[q] += r0 * x;
                a1[q] += r1 * x;
            }
        }
        for (std::size_t q = 0; q < Cols; ++q) {
            out[q][i] = a0[q][0] + a0[q][1];
            if (pair) out[q][i + 1] = a1[q][0] + a1[q][1];
        }
    }
}
#else
template <std::size_t Cols, std::size_t Rows, std::size_t Len>
void row_sums(const std::array<std::array<double, Len>, Rows>& rows, const std::array<const double*, Cols>& f,
              std::array<std::array<double, Rows>, Cols>& out, std::size_t k0 = 0, std::size_t k1 = Len) {
    for (std::size_t i = 0; i < Rows; ++i)
        for (std::size_t q = 0; q < Cols; ++q) {
            double s = 0;
            for (std::size_t k = k0; k < k1; ++k) s += rows[i][k] * f[q][k];
            out[q][i] = s;
        }
}
#endif

}  // namespace station::colorimetry::detail
