// Lifecycle of the transmitter state: open, reset, close, and the playback
// rate that sets the resampling ratio.
#include <cmath>
#include <cstdint>

#include "ox/modem.h"
#include "ox/oxtx.h"
#include "ox/protocol.h"
#include "support/cpu.h"

namespace {

constexpr uint32_t kChunkBits = OX_CHUNK_BITS;
constexpr float kLowestRate = 43800.0f;
constexpr float kHighestRate = 44400.0f;
constexpr float kNominalRate = 44100.0f;
constexpr float kQ30 = 1073741824.0f;  // 2^30

}  // namespace

extern "C" {

int OxTx_open(OxTx *tx)
{
    if (tx == nullptr) {
        return -1;
    }
    // The kernel path is chosen here, once for the process, so that no
    // frame pays for the CPU check.
    (void)ox::cpu::active();
    bvec_init(&tx->codedBits);
    cmat16_init(&tx->frameGrid);
    OxTx_reset(tx);
    return 0;
}

// Keeps the resampling ratio, the frame grid and the length of codedBits.
void OxTx_reset(OxTx *tx)
{
    if (tx == nullptr) {
        return;
    }
    tx->chunkBits = kChunkBits;
    tx->containerBits = 0;
    tx->interleaverSeed = OX_INTERLEAVER_SEED;
    if (tx->codedBits.data != nullptr && tx->codedBits.length > 0) {
        ox_zero_memory(tx->codedBits.data, tx->codedBits.length);
    }
    tx->chunkId = 0;
    tx->headerFlags = 0;
    tx->containerHash = 0;
    tx->encrypted = 0;
    tx->keyHash = 0;
    resetInterpolator(&tx->interpolator);
    for (int16_t &s : tx->firState) {
        s = 0;
    }
    for (int16_t &s : tx->windowTail) {
        s = 0;
    }
    for (int16_t &s : tx->windowContinuation) {
        s = 0;
    }
}

int OxTx_close(OxTx *tx)
{
    if (tx == nullptr) {
        return -1;
    }
    bvec_free(&tx->codedBits);
    cmat16_free(&tx->frameGrid);
    return 0;
}

// Single precision throughout. NaN is refused like any rate outside the
// range (it would pass both comparisons, and has no integer value).
int OxTx_setFrequency(OxTx *tx, float frequency)
{
    if (tx == nullptr) {
        return 0;
    }
    if (std::isnan(frequency) || frequency < kLowestRate || frequency > kHighestRate) {
        tx->interpolator.ratio = OX_RATIO_ONE;
        return 0;
    }
    const float ratio = frequency / kNominalRate * kQ30;
    tx->interpolator.ratio = static_cast<int32_t>(ratio);
    return 1;
}

}  // extern "C"
