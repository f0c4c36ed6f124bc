// The capsule CRC check on a fuzzed container (bytes given as a bit vector
// of fuzzed length).
#include <ox/ox.h>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    bvec container;
    bvec_init(&container);
    bvec_set_length(&container, static_cast<int32_t>(size));
    if (container.length == static_cast<int32_t>(size) && size > 0) {
        std::memcpy(container.data, data, size);
    }
    checkCapsuleCrc(&container);
    bvec_free(&container);
    return 0;
}
