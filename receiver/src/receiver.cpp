// The receiver's run over a recording: find the frames, read their headers,
// then take the frames in time order into their containers, attempting a
// decode after each, and unwrap what decodes.

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "container.h"
#include "ox/coding.h"
#include "ox/crypto.h"
#include "ox/packing.h"
#include "ox_rx/receiver.h"
#include "demod.h"
#include "wipe.h"

namespace oxrx {
namespace {

using detail::Container;
using detail::FrameDemod;
using detail::Header;
using detail::Path;

struct Frame {
    std::size_t body;  // first sample of the sync body
    Path path;
    Header header;
};

// Tries both phase hypotheses on the frame whose sync body starts at p.
bool readFrame(FrameDemod &demod, const float *x, std::size_t n, std::size_t p, Frame *frame)
{
    if (!demod.load(x, n, p)) {
        return false;
    }
    for (Path path : {Path::Frame, Path::Symbol}) {
        demod.demodulate(path);
        Header h;
        if (detail::decodeHeader(demod.header(), &h) && h.units() != 0 &&
            h.units() * uint32_t{OX_HEADER_UNIT_BITS} <= detail::maxContainerBits()) {
            *frame = Frame{p, path, h};
            return true;
        }
    }
    return false;
}

// Frame synchronisation. The sync correlation is folded over the frame
// period, so that at low SNR every frame of a transmission adds to one peak;
// each frame then takes the local maximum near the folded peak. Frames whose
// header checks are kept and their span removed from the correlation, and
// the search runs again for transmissions at another offset, until a round
// finds nothing new.
std::vector<Frame> findFrames(const float *x, std::size_t n, std::vector<std::size_t> &candidates)
{
    std::vector<Frame> frames;
    if (n < detail::kFrameSpan) {
        return frames;
    }
    std::vector<float> corr = detail::syncCorrelation(x, n);
    const std::size_t lastBody = n - detail::kFrameSpan;  // the last body start with a whole frame after it
    const std::size_t period = detail::kFrameLength;
    FrameDemod demod;
    constexpr int kRounds = 16;
    constexpr std::size_t kSearch = 4;  // samples either side of the folded peak
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> fold(std::min(period, lastBody + 1), 0.0);
        for (std::size_t t = 0; t <= lastBody; ++t) {
            fold[t % period] += corr[t];
        }
        const std::size_t phase = static_cast<std::size_t>(std::max_element(fold.begin(), fold.end()) - fold.begin());
        if (!(fold[phase] > 0.0)) {
            break;
        }
        int found = 0;
        for (std::size_t centre = phase; centre <= lastBody + kSearch; centre += period) {
            const std::size_t from = centre > kSearch ? centre - kSearch : 0;
            const std::size_t to = std::min(centre + kSearch, lastBody);
            if (from > to) {
                continue;
            }
            std::size_t best = from;
            for (std::size_t t = from; t <= to; ++t) {
                if (corr[t] > corr[best]) {
                    best = t;
                }
            }
            if (!(corr[best] > 0.0f)) {
                continue;
            }
            candidates.push_back(best);
            Frame f;
            if (readFrame(demod, x, n, best, &f)) {
                frames.push_back(f);
                ++found;
            }
            // Either way this span has been asked; the next round looks elsewhere.
            const std::size_t spanFrom = best > period / 2 ? best - period / 2 : 0;
            const std::size_t spanTo = std::min(corr.size(), best + period / 2);
            if (found > 0 && frames.back().body == best) {
                std::fill(corr.begin() + static_cast<std::ptrdiff_t>(spanFrom),
                          corr.begin() + static_cast<std::ptrdiff_t>(spanTo), 0.0f);
            } else {
                // Only the peak itself, so a weaker transmission nearby stays findable.
                std::fill(corr.begin() + static_cast<std::ptrdiff_t>(from),
                          corr.begin() + static_cast<std::ptrdiff_t>(to + 1), 0.0f);
            }
        }
        if (found == 0) {
            break;
        }
    }
    std::sort(frames.begin(), frames.end(), [](const Frame &a, const Frame &b) { return a.body < b.body; });
    return frames;
}

uint8_t keyHashOf(const std::string &passphrase, bool *ok)
{
    std::array<uint8_t, OX_KEY_BYTES> key{};
    *ok = gost_genkey(reinterpret_cast<const uint8_t *>(passphrase.data()), static_cast<int>(passphrase.size()),
                      key.data()) == 1;
    const auto hash = static_cast<uint8_t>(calculateHash(key.data(), OX_KEY_BYTES) & 0xFF);
    detail::wipe(key.data(), key.size());
    return hash;
}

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

Result receive(const float *samples, std::size_t count, const Config &config, const ProgressFn &progress)
{
    Result result;
    Stats &stats = result.stats;
    if (samples == nullptr) {
        return result;
    }
    std::vector<std::size_t> candidates;
    const std::vector<Frame> frames = findFrames(samples, count, candidates);
    std::sort(candidates.begin(), candidates.end());
    // Frames seen so far: the sync positions asked up to the current frame.
    auto seenUpTo = [&](std::size_t body) {
        return static_cast<int>(std::upper_bound(candidates.begin(), candidates.end(), body) - candidates.begin());
    };
    std::vector<std::unique_ptr<Container>> containers;
    FrameDemod demod;
    bool keyOk = false;
    const uint8_t keyHash = config.passphrase.empty() ? 0 : keyHashOf(config.passphrase, &keyOk);
    Status worst = Status::NothingDecodable;
    auto note = [&](Status s, const std::string &why) {
        if (rank(s) > rank(worst)) {
            worst = s;
        }
        result.problems.push_back(why);
    };

    for (const Frame &f : frames) {
        stats.framesSeen = seenUpTo(f.body);
        ++stats.headersDecoded;
        Container *c = nullptr;
        for (auto &existing : containers) {
            if (existing->matches(f.header)) {
                c = existing.get();
            }
        }
        if (c == nullptr) {
            containers.push_back(std::make_unique<Container>(f.header));
            c = containers.back().get();
            stats.containers = static_cast<int>(containers.size());
        }
        if (c->done()) {
            continue;
        }
        if (!demod.load(samples, count, f.body)) {
            continue;
        }
        demod.demodulate(f.path);
        c->add(f.header, demod.chunk());
        stats.coverage = std::max(stats.coverage, c->coverage());
        if (c->ready()) {
            ++stats.attempts;
            if (c->attempt(config.maxIterations, config.extrinsicScale)) {
                std::vector<uint8_t> bytes = c->bytes();
                const uint32_t L = bytes[1] | (uint32_t{bytes[2]} << 8) | (uint32_t{bytes[3]} << 16);
                // The CRC check placed L + 4 inside the container; checked again here.
                if (L < 5 || std::size_t{L} + OX_CONTAINER_CRC_BYTES > bytes.size()) {
                    note(Status::CorruptCapsule, "decoded container names a capsule longer than itself");
                } else if (c->encrypted() && !config.passphrase.empty() &&
                           (!keyOk || c->keyHashAgrees(keyHash) == 0)) {
                    note(Status::WrongPassphrase, "wrong passphrase: the key hash in the frame headers names another key");
                } else {
                    derandomizeCapsule(bytes.data(), static_cast<int>(L), OX_WHITENING_SEED);
                    Object object;
                    std::string problem;
                    const Status s = unwrapCapsule(bytes.data(), L, config.passphrase, &object, &problem);
                    if (s == Status::Delivered) {
                        object.framesUsed = c->frames();
                        result.objects.push_back(std::move(object));
                    } else {
                        note(s, problem);
                    }
                }
                detail::wipe(bytes.data(), bytes.size());
            }
        }
        if (progress) {
            progress(stats);
        }
    }
    stats.framesSeen = static_cast<int>(candidates.size());
    result.status = result.objects.empty() ? worst : Status::Delivered;
    return result;
}

}  // namespace oxrx
