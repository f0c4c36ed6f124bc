// The receiver's run over a recording: find the frames, read their headers,
// then take the frames in time order into their containers, attempting a
// decode after each, and unwrap what decodes.

#include <algorithm>
#include <cmath>

#include "assembler.h"
#include "container.h"
#include "demod.h"
#include "ox_rx/receiver.h"

namespace oxrx {
namespace {

using detail::FrameDemod;
using detail::Header;
using detail::Path;

struct Frame {
    std::size_t body;  // first sample of the sync body
    Path path;
    Header header;
    double clock;      // recorded samples per sent sample
};

constexpr double kClockSearch = 1.3e-3;  // the clock error searched on a frame
constexpr double kClockRefine = 6e-5;    // and refined on one that checks
constexpr double kRereadAbove = 4e-6;
constexpr double kClear = 10.0;         // how clearly the pilots must agree on a searched clock
constexpr double kSearchPeak = 12.0;     // a sync peak over its mean within four symbols, to search at all

bool headerChecks(FrameDemod &demod, Path path, Header *h)
{
    demod.demodulate(path);
    return detail::decodeHeader(demod.header(), h) && h->units() != 0 &&
           h->units() * uint32_t{OX_HEADER_UNIT_BITS} <= detail::maxContainerBits();
}

// Tries both phase hypotheses on the frame whose sync body starts at p, read
// at `clock`, then at the clock its pilots point to; a frame that checks
// has its clock refined (*next: the clock to read the next frame at). The
// search only when asked (a clear sync peak). heard, when given, keeps the
// header's soft values under both paths at `clock`.
bool readFrame(FrameDemod &demod, const float *x, std::size_t n, std::size_t p, double clock, bool search,
               Frame *frame, double &next, detail::HeardFrame *heard = nullptr)
{
    next = clock;
    if (!demod.load(x, n, p, clock)) {
        return false;
    }
    double guess[2] = {0.0, 0.0};
    double clarity[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        const Path path = i == 0 ? Path::Frame : Path::Symbol;
        Header h;
        const bool checks = headerChecks(demod, path, &h);
        if (heard != nullptr) {
            heard->soft[i] = detail::combineHeader(demod.header());
        }
        if (checks) {
            const double e = demod.clockError(path, kClockRefine);
            const double refined = clock * (1.0 + e);
            Header again;
            if (std::abs(e) > kRereadAbove && demod.load(x, n, p, refined) && headerChecks(demod, path, &again)) {
                *frame = Frame{p, path, again, refined};
                next = refined;
            } else {
                // A small error is left in this frame, not in the next one's clock.
                *frame = Frame{p, path, h, clock};
                next = refined;
            }
            return true;
        }
        if (search) {
            guess[i] = demod.clockError(path, kClockSearch, &clarity[i]);
        }
    }
    for (int i = 0; i < 2; ++i) {
        const Path path = i == 0 ? Path::Frame : Path::Symbol;
        const double c = clock * (1.0 + guess[i]);
        Header h;
        if (clarity[i] >= kClear && std::abs(guess[i]) > kRereadAbove && demod.load(x, n, p, c) &&
            headerChecks(demod, path, &h)) {
            *frame = Frame{p, path, h, c};
            next = c;
            return true;
        }
    }
    return false;
}

// Frame synchronisation. The sync correlation is folded over the frame
// period, so that at low SNR every frame of a transmission adds to one peak;
// each frame then takes the local maximum near the folded peak (one frame
// period on, at the clock of the last frame that checked). Frames whose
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
    if (corr.size() != n - detail::kBody + 1) {
        return frames;  // the library's transforms had no memory (they logged it)
    }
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
        double clock = 1.0;
        std::size_t next = phase;
        // The positions asked this round, a frame apart: headers that fail
        // alone are recovered from the others afterwards.
        std::vector<detail::HeardFrame> heard;
        std::vector<std::size_t> bodies;
        std::vector<double> clocks;
        std::vector<std::pair<std::size_t, std::size_t>> asked;  // corr span searched
        int position = -1;
        for (std::size_t centre = phase; centre <= lastBody + kSearch; centre = next) {
            next = centre + period;
            ++position;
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
            // The clock search for a sync peak that stands clear of its
            // surroundings (noise alone rarely gives kSearchPeak).
            const std::size_t near = 4 * detail::kSymbolLength;
            double around = 0.0;
            const std::size_t aroundFrom = best > near ? best - near : 0;
            const std::size_t aroundTo = std::min(corr.size() - 1, best + near);
            for (std::size_t t = aroundFrom; t <= aroundTo; ++t) {
                around += corr[t];
            }
            const bool clear = corr[best] * static_cast<double>(aroundTo - aroundFrom + 1) >= kSearchPeak * around;
            double nextClock = clock;
            detail::HeardFrame h;
            h.index = position;
            const double readClock = clock;
            if (readFrame(demod, x, n, best, clock, clear, &f, nextClock, &h)) {
                frames.push_back(f);
                ++found;
                h.known = true;
                h.header = f.header;
                h.path = f.path;
                // Near the nominal clock frames are read as they are.
                clock = std::abs(nextClock - 1.0) <= kRereadAbove ? 1.0 : nextClock;
                next = best + static_cast<std::size_t>(std::llround(static_cast<double>(period) * clock));
            }
            heard.push_back(h);
            bodies.push_back(best);
            clocks.push_back(readClock);
            asked.emplace_back(from, to);
        }
        for (std::size_t i : detail::recoverAcross(heard)) {
            frames.push_back(Frame{bodies[i], heard[i].path, heard[i].header, clocks[i]});
            ++found;
        }
        // Either way each span has been asked; the next round looks elsewhere.
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const std::size_t best = bodies[i];
            const std::size_t spanFrom = best > period / 2 ? best - period / 2 : 0;
            const std::size_t spanTo = std::min(corr.size(), best + period / 2);
            if (heard[i].known) {
                std::fill(corr.begin() + static_cast<std::ptrdiff_t>(spanFrom),
                          corr.begin() + static_cast<std::ptrdiff_t>(spanTo), 0.0f);
            } else {
                // Only the peak itself, so a weaker transmission nearby stays findable.
                std::fill(corr.begin() + static_cast<std::ptrdiff_t>(asked[i].first),
                          corr.begin() + static_cast<std::ptrdiff_t>(asked[i].second + 1), 0.0f);
            }
        }
        if (found == 0) {
            break;
        }
    }
    std::sort(frames.begin(), frames.end(), [](const Frame &a, const Frame &b) { return a.body < b.body; });
    return frames;
}

}  // namespace

std::vector<detail::FrameChunk> detail::frameChunks(const float *samples, std::size_t count)
{
    std::vector<FrameChunk> out;
    if (samples == nullptr) {
        return out;
    }
    std::vector<std::size_t> candidates;
    FrameDemod demod;
    for (const Frame &f : findFrames(samples, count, candidates)) {
        if (demod.load(samples, count, f.body, f.clock)) {
            demod.demodulate(f.path);
            out.push_back(FrameChunk{f.header, demod.chunk()});
        }
    }
    return out;
}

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
    FrameDemod demod;
    detail::Assembler assembler(config, &result);
    for (const Frame &f : frames) {
        stats.framesSeen = seenUpTo(f.body);
        if (assembler.wants(f.header) && demod.load(samples, count, f.body, f.clock)) {
            demod.demodulate(f.path);
            assembler.take(f.header, demod.chunk());
        }
        if (progress) {
            progress(stats);
        }
    }
    stats.framesSeen = static_cast<int>(candidates.size());
    assembler.finish();
    return result;
}

}  // namespace oxrx
