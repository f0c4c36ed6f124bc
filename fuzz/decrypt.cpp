// The string envelope's decipher and digest check on fuzzed envelopes,
// under a key from the input's first bytes, into an output of fuzzed size.
#include <ox/ox.h>

#include <vector>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    oxfuzz::Input in(data, size);
    uint8_t key[OX_KEY_BYTES] = {};
    const uint8_t passphrase[2] = {in.byte(), in.byte()};
    gost_genkey(passphrase, 2, key);
    GostContext ctx{};
    gost_set_key(reinterpret_cast<const uint32_t *>(key), &ctx);
    const int capacity = static_cast<int>(in.u32() % 70000) - 8;
    std::vector<uint8_t> envelope(in.rest(), in.rest() + in.left());
    std::vector<uint8_t> out(capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
    DecryptString(envelope.data(), static_cast<int>(envelope.size()), out.empty() ? nullptr : out.data(), capacity,
                  &ctx);
    gost_reset_key(&ctx);
    return 0;
}
