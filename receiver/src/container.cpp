// Chunk assembly: each frame's chunk soft values go to the coded positions
// the transmitter took them from (generator.h), summed as integers so that
// any number of frames combine; the seen marks tell when enough of the code
// has been heard for an attempt.
#include "container.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "ox/packing.h"
#include "decoder.h"
#include "numeric.h"

namespace oxrx::detail {
namespace {

// Soft values enter the decoder as integers: kSoftScale per natural unit of
// log-likelihood, each cell clipped (a noise-free cell would otherwise be
// unbounded) and every sum clipped well inside the decoder's 32-bit range
// (Container::kSumLimit).
// From bench/rx_tune_sweep: scales of 4 to 256 per unit decode within two
// trials in twenty of each other, 2 loses a dB from 4 frames; cell limits
// of 8 natural units and more alike (4 costs a 10 kB file a frame, 2 costs
// it 8 frames at 30 dB and the text a dB from 4 frames).
constexpr double kSoftScale = 16.0;
constexpr double kCellLimit = 1 << 14;
// Share of K of estimated information below which no attempt is made. From
// bench/rx_tune_sweep (threshold): a 10 kB file's container decodes afresh
// from 1.066 to 1.081 K (seeds 77..81 at 30, 10 and 0 dB, its frames and a
// share of the next). At 1.07 K the file needs 9, 15 and 24 frames at 30,
// 10 and 0 dB at every seed, where 1.1 K waited for a 25th at 0 dB (24
// frames carry 1.094 to 1.101 K). 1.05 K and 0 K find no frame fewer at
// those SNRs (8 frames at 30 dB carry 1.023 to 1.025 K, 14 at 10 dB 1.058
// to 1.064 K, 23 at 0 dB 1.058 to 1.066 K), only a failed attempt each at
// 10 and 0 dB (the stream's 10 dB recording of the file then decodes at
// about 300 x real time instead of 500 x), though 1.05 K takes some
// recordings at 31.4 dB from 8 frames. A 100-byte text has decoded from
// 0.99 K; 0 K gains it one trial in twenty at most, on points that fail
// anyway.
constexpr double kInfoNeeded = 1.07;
// A container one frame covers is attempted sooner: its attempts are short,
// and the decoder's feedback rounds after a failed one often bring a single
// frame through a room or a band edge to a decode (the CRC-32 vouches for
// what decodes).
constexpr double kInfoNeededSmall = 0.9;
// After a failed attempt the next waits for one frame in kGapDivisor more.
// From bench/rx_tune_sweep: 4 costs a 10 kB file three frames at 0 dB, 8 to
// 1000 (waiting for no frame) alike.
constexpr int kGapDivisor = 16;
// The turbo decoder (decoder.cpp): log-MAP, the max* correction's line
// reaching 0 at 2.5 natural units; a failed attempt's extrinsic values kept
// for the next; an attempt given up after two iterations of unchanged
// decisions. From bench/rx_tune_sweep (40 trials a point, against max-log at
// 30 iterations and 0.8, the library decoder's decisions): a 100-byte text
// from 1 frame at -8 dB 21 trials against 19, from 2 at -11 dB 11 against
// 9, from 4 at -13 dB 40 against 38; thresholds of 2 to 3.5 alike, 1.5
// loses the 4 frames at -13 dB; the weight of the extrinsic values best at
// 0.95 to 1.0 (the receiver's Config). The 10 kB file needs the same frames
// (9, 15, 25 at 30, 10, 0 dB): its limit is the code's, not the decoder's.
constexpr double kCorrection = 2.5;
constexpr bool kResume = true;
constexpr int kStall = 2;
// The rule that gives up an attempt whose undecided values no longer become
// fewer (decoder.h; containers of 16384 bits or more) is off. At 0.004 K
// over four iterations (values within 4 natural units of undecided) it left
// the threshold (bench/rx_tune_sweep threshold), the file's frames at 30, 10
// and 0 dB and the text's figures as they are, and cut a failing attempt
// near the threshold to 13 to 17 iterations (with an attempt after every
// frame the sweep's file recordings took 1.3 s of decoding instead of 4.7
// s); but it stopped an attempt that was still converging: the file through
// the 48 kHz C interface at 30 dB needed 11 frames instead of 10
// (bench/channel_figures). A 100-byte text's count moves by a few values
// and unevenly: judged too, it lost a dB from 2 frames in a 300 ms room.
constexpr double kProgress = 0.0;
constexpr double kUndecided = 4.0;

// What a coded value with this log-likelihood ratio tells about its bit, in
// bits: one less the entropy of the bit. Tabulated in steps of 1/64 natural
// unit up to 32 (beyond, a whole bit).
constexpr double kInfoStepsPerUnit = 64.0;
constexpr int kInfoSteps = 2048;

const std::vector<float> &informationTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(kInfoSteps);
        for (int i = 0; i < kInfoSteps; ++i) {
            const double llr = i / kInfoStepsPerUnit;
            const double p = 1.0 / (1.0 + std::exp(llr));  // probability of the other bit
            const double h = p <= 0.0 ? 0.0 : -(p * std::log2(p) + (1.0 - p) * std::log2(1.0 - p));
            t[static_cast<std::size_t>(i)] = static_cast<float>(1.0 - h);
        }
        return t;
    }();
    return table;
}

// step: table steps per decoder unit.
double informationOf(int32_t sum, double step)
{
    const double i = static_cast<double>(sum < 0 ? -int64_t{sum} : sum) * step;
    return i < kInfoSteps ? informationTable()[static_cast<std::size_t>(i)] : 1.0;
}

}  // namespace

const Tuning &defaultTuning()
{
    static constexpr Tuning tuning{kSoftScale, kCellLimit, kInfoNeeded, kGapDivisor, kCorrection,
                                   kResume,    kStall,     kProgress,   kUndecided};
    return tuning;
}

uint32_t maxContainerBits()
{
    // The largest capsule is 191997 bytes; an envelope adds at most 47,
    // compression of incompressible data a little more. 200000 bytes bound them.
    static const uint32_t bits = 8u * static_cast<uint32_t>(calculateContainerLength(200000));
    return bits;
}

std::size_t Container::heldBytes(uint32_t K)
{
    const std::size_t n = std::size_t{3} * K;
    const std::size_t kept = defaultTuning().resume ? std::size_t{K} * sizeof(int32_t) : 0;
    return n * sizeof(int32_t) + (n + 63) / 64 * sizeof(uint64_t) + std::size_t{K} * sizeof(int32_t) +
           std::size_t{OX_CHUNK_BITS} * sizeof(uint32_t) + sizeof(Container) + kept;
}

std::size_t Container::refineBytes(uint32_t K)
{
    // The a-posteriori values, their working memory, one frame's values and the new soft values.
    return std::size_t{3} * K * sizeof(float) + posteriorWorkBytes(K) +
           std::size_t{OX_CHUNK_BITS} * (sizeof(float) + sizeof(double)) +
           std::size_t{kSymbols} * kCarriers * (sizeof(Complex) + 1) + 4096;
}

std::size_t Container::attemptBytes(uint32_t K)
{
    // The decoder's working state, K/8 output bytes, and the extrinsic
    // values of an attempt that does not keep them.
    const std::size_t fresh = defaultTuning().resume ? 0 : std::size_t{K} * sizeof(int32_t);
    return turboWorkBytes(K) + K / 8 + fresh + 4096;
}

Container::Container(const Header &first, const Tuning &tuning)
    : tuning_(tuning), infoStep_(kInfoStepsPerUnit / tuning.softScale), units_(first.units()),
      K_(first.units() * OX_HEADER_UNIT_BITS), hash_(first.hash()),
      encrypted_((first.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0)
{
    if (K_ == 0 || K_ > maxContainerBits()) {
        throw std::invalid_argument("container length out of range");
    }
    vec32_init(&soft_);
    ivec_init(&interleaver_);
    const auto n = static_cast<int32_t>(3 * K_);
    vec32_set_length(&soft_, n);
    if (vec32_length(&soft_) != n) {
        vec32_free(&soft_);
        ivec_free(&interleaver_);
        throw std::bad_alloc();
    }
    std::fill(soft_.data, soft_.data + n, 0);
    try {
        seen_.assign((std::size_t{3} * K_ + 63) / 64, 0);
    } catch (...) {
        vec32_free(&soft_);
        ivec_free(&interleaver_);
        throw;
    }
}

Container::~Container()
{
    ivec_free(&interleaver_);
    vec32_free(&soft_);
}

void Container::release()
{
    ivec_free(&interleaver_);
    vec32_free(&soft_);
    haveInterleaver_ = false;
    std::vector<int32_t>().swap(extrinsic_);
    std::vector<uint64_t>().swap(seen_);
    std::vector<uint32_t>().swap(positions_);
    forget();
}

bool Container::matches(const Header &h) const
{
    return h.units() == units_ && h.hash() == hash_ && ((h.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0) == encrypted_;
}

int32_t Container::cellValue(double v) const
{
    return roundToInt(std::clamp(v * tuning_.softScale, -tuning_.cellLimit, tuning_.cellLimit));
}

double Container::informationOf(int32_t sum) const { return oxrx::detail::informationOf(sum, infoStep_); }

void Container::add(const Header &h, const std::vector<double> &chunk, const FrameDemod *cells)
{
    if (chunk.size() != std::size_t{OX_CHUNK_BITS} || done_ || soft_.data == nullptr) {
        return;
    }
    int32_t *added = nullptr;
    try {
        if (cells != nullptr && keep(h, *cells)) {
            kept_.back().added.resize(OX_CHUNK_BITS);
            added = kept_.back().added.data();
        }
    } catch (const std::bad_alloc &) {
        forget();
    }
    chunkPositions(K_, h.chunkId(), &positions_);
    int32_t *soft = soft_.data;
    double gained = 0.0;
    for (int q = 0; q < OX_CHUNK_BITS; ++q) {
        const uint32_t at = positions_[q];
        const int32_t cell = cellValue(chunk[q]);
        if (added != nullptr) {
            added[q] = cell;
        }
        const int64_t sum = int64_t{soft[at]} + int64_t{cell};
        gained -= informationOf(soft[at]);
        soft[at] = static_cast<int32_t>(std::clamp<int64_t>(sum, -kSumLimit, kSumLimit));
        gained += informationOf(soft[at]);
        const uint64_t bit = uint64_t{1} << (at % 64);
        if ((seen_[at / 64] & bit) == 0) {
            seen_[at / 64] |= bit;
            ++seenCount_;
        }
    }
    if (encrypted_) {
        keyPairs_[h.chunkId() % 4] = (h.flags() >> OX_HEADER_FLAG_KEY_SHIFT) & 3;
    }
    information_ += gained;
    ++frames_;
    fresh_ = true;
    if (kept_.size() != static_cast<std::size_t>(frames_)) {
        forget();  // a frame not kept: the others' feedback would not tell the sums
    }
}

bool Container::ready() const
{
    // Fewer observed coded values than information bits cannot decode. After
    // a failed attempt the next waits for one frame in sixteen more (at the
    // default divisor): every frame while a container has taken fewer than
    // 32, and a large one (the largest object takes over a hundred frames,
    // each attempt a turbo decode of 1.5 million bits) is not decoded anew
    // for every frame, at the cost of at most a sixteenth more frames.
    // Nor can soft values that carry clearly less information than K bits.
    const int gap = std::max(1, attemptedAt_ / std::max(1, tuning_.gapDivisor));
    const bool oneFrame = uint64_t{3} * K_ <= OX_CHUNK_BITS;
    const double needed = oneFrame ? std::min(tuning_.infoNeeded, kInfoNeededSmall) : tuning_.infoNeeded;
    return !done_ && fresh_ && seenCount_ >= K_ && information_ >= needed * K_ &&
           (attemptedAt_ == 0 || frames_ >= attemptedAt_ + gap);
}

int Container::keyHashAgrees(uint8_t hash) const
{
    int result = -1;
    for (int pair = 0; pair < 4; ++pair) {
        if (keyPairs_[pair] < 0) {
            continue;
        }
        if (keyPairs_[pair] != ((hash >> (2 * pair)) & 3)) {
            return 0;
        }
        result = 1;
    }
    return result;
}

}  // namespace oxrx::detail
