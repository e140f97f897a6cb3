#include "colorimetry/vmath.h"

#include <cmath>

#include "colorimetry/kernels.h"

namespace station::colorimetry::detail {

namespace {

#if defined(STATION_COLORIMETRY_X86)
#define STATION_AVX2 __attribute__((target("avx2,fma")))

// exp: x = n·ln2 + r with |r| <= ln2/2, exp(r) by its Taylor series to r^13 (error < 1e-17),
// times 2^n built in the exponent bits.
STATION_AVX2 inline __m256d exp4(__m256d x) {
    const __m256d ln2_hi = _mm256_set1_pd(6.93147180369123816490e-01);
    const __m256d ln2_lo = _mm256_set1_pd(1.90821492927058770002e-10);
    x = _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(-700.0)), _mm256_set1_pd(700.0));
    const __m256d n = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(1.44269504088896340736)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_fnmadd_pd(n, ln2_hi, x);
    r = _mm256_fnmadd_pd(n, ln2_lo, r);
    static constexpr double c[14] = {1.0,
                                     1.0,
                                     1.0 / 2,
                                     1.0 / 6,
                                     1.0 / 24,
                                     1.0 / 120,
                                     1.0 / 720,
                                     1.0 / 5040,
                                     1.0 / 40320,
                                     1.0 / 362880,
                                     1.0 / 3628800,
                                     1.0 / 39916800,
                                     1.0 / 479001600,
                                     1.0 / 6227020800.0};
    // Even and odd halves in r² run in parallel (half the dependent chain of plain Horner).
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d pe = _mm256_set1_pd(c[12]), po = _mm256_set1_pd(c[13]);
    for (int i = 10; i >= 0; i -= 2) {
        pe = _mm256_fmadd_pd(pe, r2, _mm256_set1_pd(c[i]));
        po = _mm256_fmadd_pd(po, r2, _mm256_set1_pd(c[i + 1]));
    }
    const __m256d p = _mm256_fmadd_pd(po, r, pe);
    // 2^n: n + 1023 lands in the low bits of 1.5·2^52 + n + 1023, and a shift moves it into the
    // exponent field.
    const __m256d biased = _mm256_add_pd(n, _mm256_set1_pd(6755399441055744.0 + 1023.0));
    const __m256i e = _mm256_slli_epi64(_mm256_castpd_si256(biased), 52);
    return _mm256_mul_pd(p, _mm256_castsi256_pd(e));
}

// log: x = 2^e·m with m in [√2/2, √2), log m = 2 atanh(f), f = (m - 1)/(m + 1), |f| <= 0.1716,
// by its series to f^21 (error < 1e-18).
STATION_AVX2 inline __m256d log4(__m256d x) {
    const __m256i bits = _mm256_castpd_si256(x);
    const __m256i mant_mask = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
    const __m256i one_bits = _mm256_set1_epi64x(0x3FF0000000000000LL);
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mant_mask), one_bits));
    // The biased exponent as a double, by the 2^52 trick.
    const __m256i eb = _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000LL));
    __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(eb), _mm256_set1_pd(4503599627370496.0 + 1023.0));
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(1.41421356237309504880), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
    e = _mm256_add_pd(e, _mm256_and_pd(big, _mm256_set1_pd(1.0)));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d f = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d s = _mm256_mul_pd(f, f);
    // 1 + s/3 + s²/5 + ... + s¹⁰/21, as two chains in s².
    const __m256d s2 = _mm256_mul_pd(s, s);
    __m256d pe = _mm256_set1_pd(1.0 / 21), po = _mm256_set1_pd(1.0 / 19);
    for (int k = 17; k >= 5; k -= 4) {
        pe = _mm256_fmadd_pd(pe, s2, _mm256_set1_pd(1.0 / k));
        po = _mm256_fmadd_pd(po, s2, _mm256_set1_pd(1.0 / (k - 2)));
    }
    // pe = 1/5 + ... (even powers of s from s^0 at 1/5), po = 1/3 + ...; p = 1 + s·po + s²·pe.
    const __m256d p = _mm256_fmadd_pd(s2, pe, _mm256_fmadd_pd(s, po, _mm256_set1_pd(1.0)));
    const __m256d logm = _mm256_mul_pd(_mm256_add_pd(f, f), p);
    const __m256d ln2_hi = _mm256_set1_pd(6.93147180369123816490e-01);
    const __m256d ln2_lo = _mm256_set1_pd(1.90821492927058770002e-10);
    return _mm256_fmadd_pd(e, ln2_hi, _mm256_fmadd_pd(e, ln2_lo, logm));
}

STATION_AVX2 void exp_avx2(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, exp4(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) out[i] = std::exp(x[i]);
}

STATION_AVX2 void log_avx2(const double* x, double* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, log4(_mm256_loadu_pd(x + i)));
    for (; i < n; ++i) out[i] = std::log(x[i]);
}

STATION_AVX2 inline __m256d pow4(__m256d v, __m256d yy) {
    const __m256d pos = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
    // Zeros go through log(1) and are masked back to 0.
    const __m256d safe = _mm256_blendv_pd(_mm256_set1_pd(1.0), v, pos);
    return _mm256_and_pd(pos, exp4(_mm256_mul_pd(yy, log4(safe))));
}

STATION_AVX2 void pow_avx2(const double* x, double y, double* out, std::size_t n) {
    std::size_t i = 0;
    const __m256d yy = _mm256_set1_pd(y);
    // Two independent vectors per step: the polynomial chains are long, and interleaving them
    // keeps the multiply-add units busy.
    for (; i + 8 <= n; i += 8) {
        const __m256d a = pow4(_mm256_loadu_pd(x + i), yy);
        const __m256d b = pow4(_mm256_loadu_pd(x + i + 4), yy);
        _mm256_storeu_pd(out + i, a);
        _mm256_storeu_pd(out + i + 4, b);
    }
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, pow4(_mm256_loadu_pd(x + i), yy));
    for (; i < n; ++i) out[i] = x[i] > 0 ? std::exp(y * std::log(x[i])) : 0.0;
}

bool use_avx2() {
    static const bool yes = cpu_has_avx2_fma();
    return yes;
}
#endif

}  // namespace

void exp_array(const double* x, double* out, std::size_t n) {
#if defined(STATION_COLORIMETRY_X86)
    if (use_avx2()) return exp_avx2(x, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(x[i]);
}

void log_array(const double* x, double* out, std::size_t n) {
#if defined(STATION_COLORIMETRY_X86)
    if (use_avx2()) return log_avx2(x, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = std::log(x[i]);
}

void pow_array(const double* x, double y, double* out, std::size_t n) {
#if defined(STATION_COLORIMETRY_X86)
    if (use_avx2()) return pow_avx2(x, y, out, n);
#endif
    for (std::size_t i = 0; i < n; ++i) out[i] = x[i] > 0 ? std::exp(y * std::log(x[i])) : 0.0;
}

}  // namespace station::colorimetry::detail
