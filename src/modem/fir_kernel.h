// The transmit filter's vectorised kernels, one per instruction set, each
// giving exactly the outputs of the portable kernel in fir.cpp. Internal to
// the modem.
#pragma once

#include <cstdint>

namespace ox::modem {

// out[k] = wrap16(shr32(add32-sum over j < tapsPadded of mul16(c[j], x[k + j]),
// shift)) for k < the returned count, a multiple of 16 not above n; x holds
// n + tapsPadded - 1 readable values, tapsPadded is even and c is zero past
// the real taps. The caller forms the remaining outputs.
int firKernelAvx2(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift);

// The same with NEON; the returned count is a multiple of 8 not above n.
int firKernelNeon(const int16_t *x, const int16_t *c, int tapsPadded, int n, int16_t *out, int shift);

}  // namespace ox::modem
