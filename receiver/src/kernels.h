// The receiver's vector kernels that its tests reach one by one: each has a
// portable form and, where the processor has it, an AVX2 form giving the
// same values to the last bit; OX_KERNELS=portable selects the portable one
// (read on every call of the selector, so that a test can switch).
#pragma once

#include <cstddef>

namespace oxrx::detail {

// The pilot sums of one group of kPilotLanes symbols (the clock search's
// metric): for each pilot i, a[l] += q[i][l] w[l], then w[l] *= s[l], lanes
// apart, for n (<= 4) points with their own w, s and a.
constexpr int kPilotLanes = 8;
struct LaneSums {
    double wr[kPilotLanes], wi[kPilotLanes], sr[kPilotLanes], si[kPilotLanes], ar[kPilotLanes], ai[kPilotLanes];
};
// qr, qi: length x kPilotLanes values, pilot by pilot.
using PilotSums = void (*)(const double *qr, const double *qi, int length, LaneSums *v, int n);
PilotSums pilotSums();

}  // namespace oxrx::detail
