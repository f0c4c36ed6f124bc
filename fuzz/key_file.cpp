// The key-file reader on a file of fuzzed bytes.
#include <ox/ox.h>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    oxfuzz::TempFile file(data, size);
    uint8_t key[OX_KEY_BYTES];
    gost_genkey_file(file.path(), key);
    return 0;
}
