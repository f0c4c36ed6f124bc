/*
 * Sorts frames into containers by their headers and turns each container that decodes into an
 * object or a recorded failure. A caller asks wants() about a header first, then hands the chunk
 * to take(), which adds it, tries a decode once the container is ready and passes a success to
 * openContainer(). finish() comes last, because the result's status is set there, from the objects
 * delivered or the worst failure kept in worst_.
 */
#include "assembler.h"

#include <algorithm>
#include <array>

#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/packing.h"
#include "key.h"
#include "wipe.h"

namespace oxrx::detail {
namespace {

// The worse of two failures decides the result: a key problem over a corrupt
// capsule over nothing at all.
int rank(Status s)
{
    switch (s) {
    case Status::Delivered:
        return 5;
    case Status::WrongPassphrase:
    case Status::DigestMismatch:
    case Status::NeedPassphrase:
        return 4;
    case Status::CorruptCapsule:
        return 3;
    case Status::NothingDecodable:
        return 0;
    }
    return 0;
}

}  // namespace

// The hash is computed even when the derivation failed, so the returned byte means something only
// while *ok is true.
uint8_t keyHashOf(const std::string &passphrase, bool *ok)
{
    std::array<uint8_t, OX_KEY_BYTES> key{};
    *ok = passphraseKey(passphrase, key.data());
    const auto hash = static_cast<uint8_t>(calculateHash(key.data(), OX_KEY_BYTES) & 0xFF);
    wipe(key.data(), key.size());
    return hash;
}

Status openContainer(const Container &c, const std::string &passphrase, bool keyOk, uint8_t keyHash, Object *out,
                     std::string *problem)
{
    std::vector<uint8_t> bytes = c.bytes();
    // The length is little-endian in bytes 1 to 3. Fewer than four bytes give L = 0, which the
    // test below refuses.
    const uint32_t L = bytes.size() < 4 ? 0 : bytes[1] | (uint32_t{bytes[2]} << 8) | (uint32_t{bytes[3]} << 16);
    Status s = Status::Delivered;
    // The CRC check placed L + 4 inside the container; checked again here.
    if (L < 5 || std::size_t{L} + OX_CONTAINER_CRC_BYTES > bytes.size()) {
        s = Status::CorruptCapsule;
        *problem = "decoded container names a capsule longer than itself";
    } else if (c.encrypted() && !passphrase.empty() && (!keyOk || c.keyHashAgrees(keyHash) == 0)) {
        s = Status::WrongPassphrase;
        *problem = "wrong passphrase: the key hash in the frame headers names another key";
    } else {
        // An encrypted capsule without a passphrase also gets here, so that unwrapCapsule() can
        // answer NeedPassphrase.
        derandomizeCapsule(bytes.data(), static_cast<int>(L), OX_WHITENING_SEED);
        s = unwrapCapsule(bytes.data(), L, passphrase, out, problem);
        if (s == Status::Delivered) {
            out->framesUsed = c.frames();
        }
    }
    wipe(bytes.data(), bytes.size());
    return s;
}

Assembler::Assembler(const Config &config, Result *result, const Tuning &tuning)
    : config_(config), result_(*result), tuning_(tuning)
{
    if (!config_.passphrase.empty()) {
        keyHash_ = keyHashOf(config_.passphrase, &keyOk_);
    }
}

Assembler::~Assembler() = default;

Container *Assembler::containerFor(const Header &h)
{
    // Decoded containers stay in the list, so their late frames still match them and are turned
    // away by done() rather than starting a second copy.
    for (auto &existing : containers_) {
        if (existing->matches(h)) {
            return existing.get();
        }
    }
    containers_.push_back(std::make_unique<Container>(h, tuning_));
    result_.stats.containers = static_cast<int>(containers_.size());
    return containers_.back().get();
}

bool Assembler::wants(const Header &h)
{
    ++result_.stats.headersDecoded;
    return !containerFor(h)->done();
}

void Assembler::take(const Header &h, const std::vector<double> &chunk)
{
    Container &c = *containerFor(h);
    if (c.done()) {
        return;
    }
    c.add(h, chunk);
    Stats &stats = result_.stats;
    stats.coverage = std::max(stats.coverage, c.coverage());
    if (c.ready()) {
        ++stats.attempts;
        if (c.attempt(config_.maxIterations, config_.extrinsicScale)) {
            Object object;
            std::string problem;
            const Status s = openContainer(c, config_.passphrase, keyOk_, keyHash_, &object, &problem);
            if (s == Status::Delivered) {
                result_.objects.push_back(std::move(object));
            } else {
                // The comparison is strict, so the first of equals stays: CorruptCapsule (3) gives
                // way to NeedPassphrase (4), which a later DigestMismatch (4) does not replace.
                if (rank(s) > rank(worst_)) {
                    worst_ = s;
                }
                result_.problems.push_back(problem);
            }
        }
    }
}

// One delivered object outweighs every failure; the failures remain listed in problems.
void Assembler::finish() { result_.status = result_.objects.empty() ? worst_ : Status::Delivered; }

}  // namespace oxrx::detail
