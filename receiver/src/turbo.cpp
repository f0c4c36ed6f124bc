// Turbo and Reed-Solomon decoding of a container: the summed soft values go
// to the library's iterative decoder, which after every iteration corrects
// the bytes with the Reed-Solomon parity and stops when the CRC-32 checks.
// The interleaver is built once per container, from the receiver's own
// generator.
#include <algorithm>
#include <exception>

#include "container.h"
#include "ox/coding.h"

namespace oxrx::detail {

bool Container::attempt(int maxIterations, int scale)
{
    fresh_ = false;
    attemptedAt_ = frames_;
    if (soft_.data == nullptr) {
        return false;
    }
    if (!haveInterleaver_) {
        if (!buildInterleaver(K_, &interleaver_)) {
            return false;
        }
        haveInterleaver_ = true;
    }
    bvec out;
    bvec_init(&out);
    bool ok = false;
    const int rc = decodeBlock_fxp(&soft_, &out, &interleaver_, maxIterations, scale);
    if (rc == 1 && out.length == static_cast<int32_t>(K_ / 8)) {
        try {
            bytes_.assign(out.data, out.data + out.length);
            done_ = true;
            ok = true;
        } catch (const std::exception &) {
            ok = false;
        }
    }
    bvec_free(&out);
    return ok;
}

}  // namespace oxrx::detail
