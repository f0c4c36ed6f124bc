// The receiver end to end through its C interface: fuzzed 16-bit PCM at a
// fuzzed rate, pushed in fuzzed block sizes, with or without a passphrase,
// objects taken and stats read between pushes.
#include <vector>

#include "fuzz_input.h"
#include "ox/rx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static constexpr int32_t kRates[] = {44100, 48000, 8000, 192000, 22050, 44101};
    oxfuzz::Input in(data, size);
    const uint8_t control = in.byte();
    OxRx *rx = OxRx_open(kRates[(control & 0x0F) % 6]);
    if (rx == nullptr) {
        return 0;
    }
    if ((control & 0x10) != 0) {
        OxRx_setPassphrase(rx, "correct horse", -1);
    }
    std::vector<int16_t> pcm;
    while (in.left() >= 2) {
        const std::size_t block = 1 + in.byte() * 64u;
        pcm.clear();
        while (pcm.size() < block && in.left() >= 2) {
            const uint8_t lo = in.byte();
            pcm.push_back(static_cast<int16_t>(lo | (in.byte() << 8)));
        }
        OxRx_pushPcm16(rx, pcm.data(), static_cast<int32_t>(pcm.size()));
        OxRxObject object;
        while (OxRx_takeObject(rx, &object) == 1) {
            OxRxObject_free(&object);
        }
        OxRxStats stats;
        OxRx_getStats(rx, &stats);
    }
    // Two seconds of silence let the last frame through, pushed as a host
    // would (each push runs at most one decoding attempt).
    const std::vector<int16_t> silence(4410, 0);
    for (int i = 0; i < 20; ++i) {
        OxRx_pushPcm16(rx, silence.data(), static_cast<int32_t>(silence.size()));
    }
    OxRxObject object;
    while (OxRx_takeObject(rx, &object) == 1) {
        OxRxObject_free(&object);
    }
    OxRx_close(rx);
    return 0;
}
