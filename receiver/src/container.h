// Chunk assembly: one container heard on the air, the soft values of its 3K
// coded bits summed over every frame that carried them (container.cpp),
// and its turbo decoding attempts (turbo.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "demod.h"
#include "feedback.h"
#include "generator.h"
#include "ox/support.h"

namespace oxrx::detail {

// The largest container the receiver accepts, in bits: a capsule no longer
// than the largest object the transmitter packs, wrapped in an envelope and
// in compression, with room to spare. A header naming more is not trusted.
uint32_t maxContainerBits();

// How soft values become the decoder's integers and when an attempt is made.
// The receiver uses defaultTuning() (its values and where they come from are
// in container.cpp); a sweep over the decoding chain builds containers with
// others.
struct Tuning {
    double softScale;   // decoder units per natural unit of log-likelihood
    double cellLimit;   // one frame's value clipped to this many units
    double infoNeeded;  // first attempt once the information reaches this share of K
    int gapDivisor;     // after a failure the next attempt waits frames / gapDivisor (at least 1)
    double correction = 0.0;  // max* correction threshold in natural units (0: max-log-MAP)
    bool resume = false;      // an attempt starts from the extrinsic values the last one left
    int stall = 0;            // an attempt stops after this many iterations of unchanged decisions (0: never)
    double progress = 0.0;    // an attempt of K >= 16384 stops when its values within +-undecided natural units
    double undecided = 4.0;   // became fewer by less than progress K over kProgressSpan iterations (0: never)
};
const Tuning &defaultTuning();

class Container {
public:
    // Throws std::invalid_argument for a length out of range and
    // std::bad_alloc when its soft values cannot be had.
    explicit Container(const Header &first, const Tuning &tuning = defaultTuning());
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    bool matches(const Header &h) const;
    // Adds one frame's chunk soft values; notes its key-hash bits. With
    // cells (the frame's demodulator, its estimate a steady one), the frame
    // is kept for the decoder's feedback while every frame so far is and
    // there are fewer than kMaxKept (feedback.cpp).
    void add(const Header &h, const std::vector<double> &chunk, const FrameDemod *cells = nullptr);
    // Whether an attempt can be worth it now.
    bool ready() const;
    // One turbo attempt; true when the CRC-32 checks. bytes() then holds
    // the container as sent (still whitened). Throws nothing; false also
    // when the decoder's memory cannot be had.
    bool attempt(int maxIterations, int scale);
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::span<const int32_t> soft() const
    {
        return {soft_.data, static_cast<std::size_t>(soft_.length > 0 ? soft_.length : 0)};
    }

    uint32_t bits() const { return K_; }
    bool encrypted() const { return encrypted_; }
    bool done() const { return done_; }
    double coverage() const { return K_ == 0 ? 0.0 : static_cast<double>(seenCount_) / (3.0 * K_); }
    // Estimated information the soft values carry about the K bits, in bits.
    double information() const { return information_; }
    int frames() const { return frames_; }
    // Turbo iterations the last attempt ran.
    int iterations() const { return iterations_; }
    // 1 when the key-hash bits heard agree with hash, 0 when one pair
    // contradicts it, -1 when no pair has been heard.
    int keyHashAgrees(uint8_t hash) const;

    // Bytes a container of K bits holds between attempts (soft values, the
    // seen marks, the interleaver once built, the extrinsic values kept for
    // the next attempt), and the decoder's working state during an attempt.
    static std::size_t heldBytes(uint32_t K);
    static std::size_t attemptBytes(uint32_t K);
    // Frees the soft values and the interleaver of a decoded container.
    void release();

    // The decoder's feedback (feedback.cpp): after a failed attempt, every
    // kept frame's channel estimated again with the attempt's a-posteriori
    // values of its cells, its soft values replaced in the sums. True when
    // the sums changed (an attempt is then worth making again); false
    // without kept frames or an attempt's values.
    bool refine();
    static constexpr std::size_t kMaxKept = 8;
    // Whether the next frame would be kept: not for a container whose first
    // attempt cannot come within kMaxKept frames where the feedback matters
    // (in deep noise a frame carries a quarter of its OX_CHUNK_BITS bits'
    // information or less; a 10 kB file keeps none).
    bool keeps() const
    {
        return !done_ && kept_.size() == static_cast<std::size_t>(frames_) && kept_.size() < kMaxKept &&
               tuning_.infoNeeded * K_ <= static_cast<double>(kMaxKept * OX_CHUNK_BITS) / 4.0;
    }
    std::size_t keptBytes() const;
    // Frees the kept frames.
    void forget();
    // Working memory of refine() beyond what attemptBytes() counts.
    static std::size_t refineBytes(uint32_t K);

private:
    static constexpr int32_t kSumLimit = 1 << 24;
    bool keep(const Header &h, const FrameDemod &demod);
    // One frame's soft value as it enters the sums, and the information a sum carries.
    int32_t cellValue(double v) const;
    double informationOf(int32_t sum) const;

    Tuning tuning_;
    double infoStep_;  // information table steps per decoder unit
    uint32_t units_;
    uint32_t K_;
    uint8_t hash_;
    bool encrypted_;
    vec32 soft_;                   // 3K sums, in the form the decoder takes
    std::vector<uint64_t> seen_;   // one mark per coded value
    uint32_t seenCount_ = 0;
    double information_ = 0.0;
    std::array<int, 4> keyPairs_{-1, -1, -1, -1};
    ivec interleaver_;
    bool haveInterleaver_ = false;
    std::vector<int32_t> extrinsic_;  // the last attempt's, when tuning_.resume
    int iterations_ = 0;  // run by the last attempt
    bool done_ = false;
    int frames_ = 0;
    bool fresh_ = false;  // a frame arrived since the last attempt
    int attemptedAt_ = 0;  // frames taken at the last attempt
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> positions_;
    std::vector<KeptFrame> kept_;
    int scale_ = 4096;  // the extrinsic weight of the last attempt
};

}  // namespace oxrx::detail
