// Fixed-point decibels by shift and add: two logarithms (Q20 and Q30 input)
// and two exponentials (power and amplitude form), Q20 dB throughout. The
// steps themselves are in dbmath.h, where the model's packed kernels take
// them too.
#include <cstdint>

#include "ox/psycho.h"
#include "psycho/dbmath.h"

namespace ox::psycho {

const int32_t *powerRefineTable() { return kPowerRefine; }
const int32_t *amplitudeRefineTable() { return kAmplitudeRefine; }

int32_t expPowerSaturated(int32_t r) { return r >= kPowerExpLimit ? INT32_MAX : fxexp10d10(r); }

}  // namespace ox::psycho

extern "C" {

int32_t fxlog10m10(int32_t x) { return ox::psycho::lanes::logQ20Lanes(x); }

int32_t fxlog10m10fmt2_30(int32_t x) { return ox::psycho::lanes::logQ30Lanes(x); }

int32_t fxexp10d10(int32_t r) { return ox::psycho::lanes::expPowerLanes(r); }

int32_t fxexp10d20(int32_t r) { return ox::psycho::lanes::expAmplitudeLanes(r); }

}  // extern "C"
