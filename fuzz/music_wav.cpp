// The music source's WAV parser and reader on a file of fuzzed bytes: the
// layout check, the buffer fill, and now and then a masked frame, which
// reads on through the file (and loops at its end).
#include <ox/ox.h>

#include <cstring>

#include "fuzz_input.h"

namespace {

// One transmitter with a short message encoded, made once.
OxTx *transmitter()
{
    static OxTx tx;
    static bool ready = false;
    if (!ready) {
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        const int length = packMessage(reinterpret_cast<const uint8_t *>("fuzz"), 4, 2, &container, OX_PACK_PLAIN);
        OxTx_encodeContainer(&tx, &container, length);
        bvec_free(&container);
        ready = true;
    }
    return &tx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    oxfuzz::Input in(data, size);
    const uint8_t control = in.byte();
    oxfuzz::TempFile file(in.rest(), in.left());
    if (initPsycho(file.path(), control & 7, (control >> 3) % 11) == 1) {
        refreshBuffer();
        if ((control & 0xF0) == 0xC0) {
            vec16 out;
            vec16_init(&out);
            getFrame(transmitter(), &out);
            vec16_free(&out);
        }
        reinitPsycho(nullptr, control & 7, 5);
    }
    deinitPsycho();
    return 0;
}
