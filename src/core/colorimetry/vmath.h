// exp, log and powers of whole arrays, for the per-sample arithmetic of the evaluation. On
// processors with AVX2 and FMA four values go through one register (polynomial exp and log,
// within about 2 ulp of the library functions); elsewhere the library functions are used.
#pragma once

#include <cstddef>

namespace station::colorimetry::detail {

// out[i] = exp(x[i]) for -700 <= x[i] <= 700.
void exp_array(const double* x, double* out, std::size_t n);
// out[i] = log(x[i]) for normal x[i] > 0.
void log_array(const double* x, double* out, std::size_t n);
// out[i] = x[i]^y for x[i] >= 0 (0 for x[i] = 0).
void pow_array(const double* x, double y, double* out, std::size_t n);

}  // namespace station::colorimetry::detail
