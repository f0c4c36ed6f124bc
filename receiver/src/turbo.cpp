// Turbo and Reed-Solomon decoding of a container: the summed soft values go
// to the receiver's log-MAP decoder (decoder.cpp), which after every
// iteration corrects the bytes with the Reed-Solomon parity and stops when
// the CRC-32 checks. The interleaver is built once per container, from the
// receiver's own generator; with tuning.resume the extrinsic values of a
// failed attempt stay for the next one, which then starts where it stopped.
#include <algorithm>
#include <cmath>
#include <exception>

#include "container.h"
#include "decoder.h"
#include "numeric.h"
#include "ox/protocol.h"

namespace oxrx::detail {

bool Container::attempt(int maxIterations, int scale)
{
    fresh_ = false;
    attemptedAt_ = frames_;
    scale_ = scale;
    iterations_ = 0;
    if (soft_.data == nullptr) {
        return false;
    }
    if (!haveInterleaver_) {
        if (!buildInterleaver(K_, &interleaver_)) {
            return false;
        }
        haveInterleaver_ = true;
    }
    try {
        if (extrinsic_.size() != K_) {
            extrinsic_.assign(K_, 0);
        } else if (!tuning_.resume) {
            std::fill(extrinsic_.begin(), extrinsic_.end(), 0);
        }
        std::vector<uint8_t> out(K_ / 8);
        TurboParams params;
        params.maxIterations = maxIterations;
        params.scale = scale;
        params.correction = roundToInt(tuning_.correction * tuning_.softScale);
        params.stall = tuning_.stall;
        // Short containers converge unevenly and their attempts cost little:
        // only those of a whole constituent block or more are judged.
        params.progress = K_ >= OX_TURBO_BLOCK_BITS ? tuning_.progress : 0.0;
        params.undecided = roundToInt(tuning_.undecided * tuning_.softScale);
        const TurboResult r = turboDecode(soft_.data, K_, interleaver_.data, params, extrinsic_.data(), out.data());
        iterations_ = r.iterations;
        if (!tuning_.resume) {
            std::vector<int32_t>().swap(extrinsic_);
        }
        if (r.ok) {
            bytes_ = std::move(out);
            done_ = true;
            std::vector<int32_t>().swap(extrinsic_);
            return true;
        }
    } catch (const std::exception &) {
        std::vector<int32_t>().swap(extrinsic_);
    }
    return false;
}

}  // namespace oxrx::detail
