// The Reed-Solomon decoder on fuzzed words, and the container check over a
// fuzzed container of fuzzed length (status and reliability vectors given
// or not).
#include <ox/ox.h>

#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    oxfuzz::Input in(data, size);
    const uint8_t control = in.byte();
    std::vector<uint8_t> container(in.rest(), in.rest() + in.left());
    if (container.size() >= 255) {
        uint8_t out[255];
        QuorRs_decode(container.data(), out);
    }
    // C may claim less than the bytes there are, never more.
    const int C = control & 1 ? static_cast<int>(container.size()) : static_cast<int>(container.size()) / 2;
    bvec status;
    bvec reliability;
    bvec_init(&status);
    bvec_init(&reliability);
    checkRsFec_ext(container.empty() ? nullptr : container.data(), C, control & 2 ? &status : nullptr,
                   control & 4 ? &reliability : nullptr);
    bvec_free(&status);
    bvec_free(&reliability);
    return 0;
}
