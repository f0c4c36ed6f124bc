// Viterbi decoders of the frame header's convolutional code (constraint
// length 7, rate 1/4, generators 133, 171, 145, 133): 256 soft values back
// to the 64 encoder inputs, on floats or on 32-bit integers, with or
// without prior knowledge of the 58 information bits.
//
// State j holds the six latest inputs, bit 0 the newest. State j is entered
// from j >> 1 (oldest bit 0) or (j >> 1) + 32 (oldest bit 1); every
// generator taps the oldest bit, so the second branch carries the inverted
// outputs of the first and its branch value is the negated correlation.
#include <array>
#include <cstdint>

#include "coding/header_code.h"
#include "ox/coding.h"
#include "support/fixed.h"
#include "support/log.h"

namespace {

constexpr int kMemory = ox::coding::kHeaderCodeMemory;
constexpr int kStates = 1 << kMemory;
constexpr int kSteps = OX_HEADER_ENCODER_INPUT;  // 58 information bits and 6 tail bits
constexpr int kOutputs = ox::coding::kHeaderCodeOutputs;  // coded values per step
constexpr int kOldestBit = kStates / 2;  // the predecessor's bit that leaves the register

// Bit k of entry j: output k for the step into state j from j >> 1. In the
// encoder's register bit 6 is the current input and bit 6 - d the input d
// steps back; the oldest input (bit 0) is 0 on this branch.
constexpr std::array<uint8_t, kStates> makeOutBits()
{
    std::array<uint8_t, kStates> t{};
    for (int j = 0; j < kStates; ++j) {
        unsigned reg = 0;
        for (int d = 0; d < kMemory; ++d) {
            reg |= ((static_cast<unsigned>(j) >> d) & 1u) << (kMemory - d);
        }
        t[j] = static_cast<uint8_t>(ox::coding::headerCodeOutputs(reg));
    }
    return t;
}

constexpr std::array<uint8_t, kStates> kOutBits = makeOutBits();
static_assert(kOutBits[0] == 0 && kOutBits[1] == 0x0F && kOutBits[2] == 0x06);

// Arithmetic of the two decoder flavours. The integer metrics wrap in 32
// bits (they are renormalised every step, so only absurd inputs get there).
struct FloatMetric {
    using T = float;
    static constexpr T kStartBonus = 10000.0f;
    static constexpr T kPriorBonus = 1000.0f;
    static constexpr bool kNormalise = false;
    static T add(T a, T b) { return a + b; }
    static T sub(T a, T b) { return a - b; }
};

struct IntMetric {
    using T = int32_t;
    static constexpr T kStartBonus = 1638400;  // 0x190000
    static constexpr T kPriorBonus = 1638400;
    static constexpr bool kNormalise = true;
    static T add(T a, T b) { return ox::add32(a, b); }
    static T sub(T a, T b) { return ox::sub32(a, b); }
};

template <class M>
void viterbiDecode(const typename M::T *soft, const int16_t *priors, int16_t *out)
{
    using T = typename M::T;
    std::array<T, kStates> metric{};
    std::array<T, kStates> next{};
    metric[0] = M::kStartBonus;
    uint8_t decisions[kSteps][kStates];

    for (int t = 0; t < kSteps; ++t) {
        const T *v = soft + kOutputs * t;
        // The prior of u[t - 6] favours one of the two predecessors.
        T a0 = T{};
        T a1 = T{};
        if (priors != nullptr && t >= kMemory) {
            const int16_t prior = priors[t - kMemory];
            if (prior > 0) {
                a0 = M::kPriorBonus;
                a1 = M::sub(T{}, M::kPriorBonus);
            } else if (prior < 0) {
                a0 = M::sub(T{}, M::kPriorBonus);
                a1 = M::kPriorBonus;
            }
        }
        std::array<uint8_t, kStates> inputBit;
        std::array<uint8_t, kStates> predecessor;
        for (int j = 0; j < kStates; ++j) {
            const unsigned bits = kOutBits[j];
            T c = T{};
            for (int k = 0; k < kOutputs; ++k) {
                c = ((bits >> k) & 1u) == 0 ? M::add(c, v[k]) : M::sub(c, v[k]);
            }
            const int p0 = j >> 1;
            const int p1 = p0 + kOldestBit;
            const T from0 = M::add(M::add(metric[p0], c), a0);
            const T from1 = M::add(M::sub(metric[p1], c), a1);
            // A tie goes to the predecessor whose oldest bit is 1.
            if (from0 > from1) {
                next[j] = from0;
                predecessor[j] = static_cast<uint8_t>(p0);
            } else {
                next[j] = from1;
                predecessor[j] = static_cast<uint8_t>(p1);
            }
            inputBit[j] = static_cast<uint8_t>(j & 1);
        }
        for (int j = 0; j < kStates; ++j) {
            decisions[t][j] = static_cast<uint8_t>((inputBit[j] << kMemory) | predecessor[j]);
        }
        if constexpr (M::kNormalise) {
            const T ref = next[0];
            for (T &m : next) {
                m = M::sub(m, ref);
            }
        }
        metric = next;
    }

    // The encoder ends in state 0 (six zero tail bits).
    int state = 0;
    for (int t = kSteps - 1; t >= 0; --t) {
        const uint8_t d = decisions[t][state];
        out[t] = static_cast<int16_t>((d >> kMemory) & 1u);
        state = d & (kStates - 1);
    }
}

// The returned count carries no information beyond success: 64 decoded
// values, or 0 when an argument is missing.
template <class M>
int decodeChecked(const char *name, const typename M::T *soft, const int16_t *priors, bool wantPriors,
                  int16_t *out)
{
    if (soft == nullptr || out == nullptr || (wantPriors && priors == nullptr)) {
        ox::debugLog("[%s] missing soft values, priors or output: nothing decoded\n", name);
        return 0;
    }
    viterbiDecode<M>(soft, priors, out);
    return kSteps;
}

}  // namespace

extern "C" {

int QuorConv_decode(const float *soft, int16_t *out)
{
    return decodeChecked<FloatMetric>("QuorConv_decode", soft, nullptr, false, out);
}

int QuorConv_decode_fxp(const int32_t *soft, int16_t *out)
{
    return decodeChecked<IntMetric>("QuorConv_decode_fxp", soft, nullptr, false, out);
}

int QuorConv_decodeWithPriors(const float *soft, const int16_t *priors, int16_t *out)
{
    return decodeChecked<FloatMetric>("QuorConv_decodeWithPriors", soft, priors, true, out);
}

int QuorConv_decodeWithPriors_fxp(const int32_t *soft, const int16_t *priors, int16_t *out)
{
    return decodeChecked<IntMetric>("QuorConv_decodeWithPriors_fxp", soft, priors, true, out);
}

}  // extern "C"
