// The receiver's header decode on fuzzed soft values, and a container made
// from fuzzed header fields: one frame's chunk added and one decoding
// attempt, as a header that checked by chance would cause.
#include <exception>
#include <vector>

#include "container.h"
#include "demod.h"
#include "fuzz_input.h"

namespace {

double soft(oxfuzz::Input &in) { return static_cast<int8_t>(in.byte()) / 8.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    using namespace oxrx::detail;
    oxfuzz::Input in(data, size);
    Header fields;
    const uint32_t words[2] = {in.u32(), in.u32()};
    for (std::size_t i = 0; i < fields.bytes.size(); ++i) {
        fields.bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    std::vector<double> header(OX_HEADER_BITS);
    for (double &v : header) {
        v = soft(in);
    }
    Header decoded;
    decodeHeader(header, &decoded);
    // The container's size is bounded here only to keep each run short.
    if (fields.units() * OX_HEADER_UNIT_BITS > 40000) {
        return 0;
    }
    try {
        Container c(fields);
        std::vector<double> chunk(OX_CHUNK_BITS);
        for (double &v : chunk) {
            v = soft(in);
        }
        c.add(fields, chunk);
        if (c.ready() || (fields.bytes[0] & 0x80) != 0) {
            c.attempt(2, 16);
        }
    } catch (const std::exception &) {
        // A length out of range is refused with an exception; nothing else may escape.
    }
    return 0;
}
