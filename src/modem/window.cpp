// Raised-cosine cross-fades over the 26 samples around every symbol join,
// with a 13-sample delay that carries the last join into the next frame.
#include <cstdint>
#include <cstring>

#include "modem/ofdm_internal.h"
#include "ox/modem.h"
#include "support/fixed.h"
#include "support/log.h"

extern "C" {

// Q15 weights: round(16384 (1 + sin((2k + 1) pi / 54))) and
// round(16384 (1 - sin(...))) for k = 0..12; each pair sums to 32768 (1.0).
// A test checks them against the formula.
const int16_t w2_fxp[OX_WINDOW_LENGTH] = {17337, 19229, 21083, 22873, 24576, 26168, 27627,
                            28935, 30073, 31025, 31780, 32326, 32657};
const int16_t w1_fxp[OX_WINDOW_LENGTH] = {15431, 13539, 11685, 9895, 8192, 6600, 5141, 3833, 2695, 1743, 988, 442, 111};

}  // extern "C"

namespace ox {
namespace {

// The 13 samples that cyclically precede a symbol's prefix (body samples
// 890..902, symbol samples 1011..1023) and those that follow its suffix
// (body samples 121..133, symbol samples 242..254).
constexpr int kPreExtension = OX_WINDOW_PRE_EXTENSION;
constexpr int kContinuation = OX_WINDOW_CONTINUATION;
static_assert(kPreExtension == 1011 && kContinuation == 242);

}  // namespace

int16_t crossFade(int16_t a, int16_t wa, int16_t b, int16_t wb)
{
    // Q15 x Q15 -> Q30, summed, truncated to Q15.
    return wrap16(shr32(add32(mul16(a, wa), mul16(b, wb)), 15));
}

void fadeInStart(int16_t *x13, const int16_t *continuation13)
{
    for (int k = 0; k < kFade; ++k) {
        x13[k] = crossFade(x13[k], w2_fxp[k], continuation13[k], w1_fxp[k]);
    }
}

void fadeOutTail(const int16_t *x13, int16_t *tail13)
{
    for (int k = 0; k < kFade; ++k) {
        tail13[k] = wrap16(mulQ15(x13[k], w2_fxp[kFade - 1 - k]));
    }
}

}  // namespace ox

extern "C" {

void applyWindow_fxp(OxTx *tx, vec16 *frame)
{
    using namespace ox;
    if (tx == nullptr || frame == nullptr) {
        return;
    }
    // Only a short frame is refused; a longer one has its first 44310
    // samples windowed.
    if (frame->data == nullptr || frame->length < kFrameLength) {
        debugLog("applyWindow_fxp: frame holds %d samples, needs %d\n", frame->length, kFrameLength);
        return;
    }
    int16_t *x = frame->data;
    int16_t *tail = tx->windowTail;
    int16_t *cont = tx->windowContinuation;

    // Complete the pending tail with the faded-in pre-extension of symbol 0;
    // the tail was shifted when it was stored, so this product is shifted alone.
    for (int k = 0; k < kFade; ++k) {
        tail[k] = wrap16(add32(tail[k], mulQ15(x[kPreExtension + k], w1_fxp[kFade - 1 - k])));
    }

    for (int m = 0; m < kSymbols; ++m) {
        int16_t *sym = x + m * kSymbolLength;
        fadeInStart(sym, cont);
        if (m < kSymbols - 1) {
            int16_t *end = sym + kSymbolLength - kFade;
            const int16_t *pre = sym + kSymbolLength + kPreExtension;
            for (int k = 0; k < kFade; ++k) {
                end[k] = crossFade(end[k], w2_fxp[kFade - 1 - k], pre[k], w1_fxp[kFade - 1 - k]);
            }
        }
        std::memcpy(cont, sym + kContinuation, sizeof(int16_t) * kFade);
    }

    int16_t newTail[kFade];
    fadeOutTail(x + kFrameLength - kFade, newTail);

    std::memmove(x + kFade, x, sizeof(int16_t) * (kFrameLength - kFade));
    std::memcpy(x, tail, sizeof(int16_t) * kFade);
    std::memcpy(tail, newTail, sizeof(int16_t) * kFade);
}

}  // extern "C"
