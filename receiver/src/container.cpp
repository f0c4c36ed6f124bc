#include "container.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ox/coding.h"
#include "ox/packing.h"

namespace oxrx::detail {
namespace {

// Soft values enter the decoder as integers: 16 per natural unit of
// log-likelihood, each cell clipped (a noise-free cell would otherwise be
// unbounded) and every sum clipped well inside the decoder's 32-bit range.
constexpr double kSoftScale = 16.0;
constexpr double kCellLimit = 1 << 14;
constexpr int32_t kSumLimit = 1 << 24;

}  // namespace

uint32_t maxContainerBits()
{
    // The largest capsule is 191997 bytes; an envelope adds at most 47,
    // compression of incompressible data a little more. 200000 bytes bound them.
    static const uint32_t bits = 8u * static_cast<uint32_t>(calculateContainerLength(200000));
    return bits;
}

void chunkPositions(uint32_t K, uint32_t chunkId, std::vector<uint32_t> *positions)
{
    positions->assign(OX_CHUNK_BITS, 0);
    uint32_t P1 = 1;
    uint32_t P2 = 1;
    uint32_t P3 = 1;
    choosePruningP(K, 1, &P1, &P2, &P3);
    const uint32_t c1 = OX_CHUNK_OFFSET_SYSTEMATIC % K;
    const uint32_t c2 = OX_CHUNK_OFFSET_PARITY1 % K;
    const uint32_t c3 = OX_CHUNK_OFFSET_PARITY2 % K;
    const auto w = static_cast<uint32_t>(uint64_t{chunkId} * OX_CHUNK_WINDOW % K);
    const auto randomPosition = [K] { return static_cast<uint32_t>(randi0(static_cast<int32_t>(K) - 1)); };
    std::vector<uint32_t> &p = *positions;
    init_genrand(chunkId);
    int q = 0;
    uint32_t g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = pruningSystematic(g, K, P1, c1);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_SYSTEMATIC; ++i) {
        p[q++] = randomPosition();
    }
    g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = K + pruningParity1(g, K, P2, c2);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_PARITY; ++i) {
        p[q++] = K + randomPosition();
    }
    g = w;
    for (int i = 0; i < OX_CHUNK_WINDOW; ++i, g = g + 1 == K ? 0 : g + 1) {
        p[q++] = 2 * K + pruningParity2(g, K, P1, c3);
    }
    for (int i = 0; i < OX_CHUNK_RANDOM_PARITY; ++i) {
        p[q++] = 2 * K + randomPosition();
    }
    init_genrand(chunkId);
    for (uint32_t m = OX_CHUNK_BITS; m >= 2; --m) {
        const uint32_t r = static_cast<uint32_t>(genrand_int31()) % m;
        std::swap(p[m - 1], p[r]);
    }
}

Container::Container(const Header &first)
    : units_(first.units()), K_(first.units() * OX_HEADER_UNIT_BITS), hash_(first.hash()),
      encrypted_((first.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0)
{
    if (K_ == 0 || K_ > maxContainerBits()) {
        throw std::invalid_argument("container length out of range");
    }
    soft_.assign(std::size_t{3} * K_, 0);
    seen_.assign(std::size_t{3} * K_, 0);
    ivec_init(&interleaver_);
}

Container::~Container() { ivec_free(&interleaver_); }

bool Container::matches(const Header &h) const
{
    return h.units() == units_ && h.hash() == hash_ && ((h.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0) == encrypted_;
}

void Container::add(const Header &h, const std::vector<double> &chunk)
{
    if (chunk.size() != std::size_t{OX_CHUNK_BITS}) {
        return;
    }
    chunkPositions(K_, h.chunkId(), &positions_);
    for (int q = 0; q < OX_CHUNK_BITS; ++q) {
        const uint32_t at = positions_[q];
        const double cell = std::clamp(chunk[q] * kSoftScale, -kCellLimit, kCellLimit);
        const int64_t sum = int64_t{soft_[at]} + static_cast<int64_t>(std::lround(cell));
        soft_[at] = static_cast<int32_t>(std::clamp<int64_t>(sum, -kSumLimit, kSumLimit));
        if (seen_[at] == 0) {
            seen_[at] = 1;
            ++seenCount_;
        }
    }
    if (encrypted_) {
        keyPairs_[h.chunkId() % 4] = (h.flags() >> OX_HEADER_FLAG_KEY_SHIFT) & 3;
    }
    ++frames_;
    fresh_ = true;
}

bool Container::ready() const
{
    // Fewer observed coded values than information bits cannot decode. After
    // a failed attempt the next waits for one frame in sixteen more: every
    // frame while a container has taken fewer than 32, and a large one (the
    // largest object takes over a hundred frames, each attempt a turbo decode
    // of 1.5 million bits) is not decoded anew for every frame, at the cost
    // of at most a sixteenth more frames.
    const int gap = std::max(1, attemptedAt_ / 16);
    return !done_ && fresh_ && seenCount_ >= K_ && (attemptedAt_ == 0 || frames_ >= attemptedAt_ + gap);
}

bool Container::attempt(int maxIterations, int scale)
{
    fresh_ = false;
    attemptedAt_ = frames_;
    if (!haveInterleaver_) {
        // The interleaver is drawn right after seeding the process-wide generator.
        init_genrand(OX_INTERLEAVER_SEED);
        if (createInterleaver(static_cast<int>(K_), &interleaver_) != 0 ||
            ivec_length(&interleaver_) != static_cast<int32_t>(K_)) {
            return false;
        }
        haveInterleaver_ = true;
    }
    vec32 soft;
    vec32_init(&soft);
    bvec out;
    bvec_init(&out);
    bool ok = false;
    vec32_set_length(&soft, static_cast<int32_t>(soft_.size()));
    if (vec32_length(&soft) == static_cast<int32_t>(soft_.size())) {
        std::copy(soft_.begin(), soft_.end(), soft.data);
        const int rc = decodeBlock_fxp(&soft, &out, &interleaver_, maxIterations, scale);
        ok = rc == 1 &&
             out.length == static_cast<int32_t>(K_ / 8);
        if (ok) {
            bytes_.assign(out.data, out.data + out.length);
            done_ = true;
        }
    }
    bvec_free(&out);
    vec32_free(&soft);
    return ok;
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
