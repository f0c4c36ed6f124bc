// The streaming receiver's state machine, tying the stages together:
//   seek   - the sync correlation runs over every block of samples as it
//            arrives (sync.h) and picks candidate body starts (seek.h);
//   verify - a candidate is read as a frame (demod.h, estimate.cpp) once its
//            35 symbols are in, and counts only when its header's CRC-16
//            checks (header.cpp);
//   track  - after a frame checks, the next is expected one frame later; its
//            timing is re-centred on the correlation peak a few samples
//            around, and a few frames in a row without a valid header lose
//            the lock. The correlation skips the rest of a frame that
//            checked (it holds no sync) and waits at the next tracked
//            frame; when that frame fails, seeking resumes from there, so a
//            transmission that follows at another offset is found.
//            Frames are read at the tracked sampling clock (clock.cpp
//            measures its error on the pilots), and a frame whose header
//            fails alone is kept for a few frames, so that its header can
//            be recovered with its neighbours' (header.cpp).
//   fold   - the correlation is also folded over the frame period; while
//            nothing is tracked, the phase where it peaks is read each
//            period (and a period before), and a frame that checks has the
//            one before it read, so that frames whose own sync peak lost to
//            noise are still heard at the positions their neighbours give.
// Frames that check go to the pool of containers (pool.h), which runs at
// most one decoding attempt per push. The samples are kept in a window of
// four frames, never the whole stream.
#include "ox_rx/stream.h"

#include <algorithm>
#include <cstdint>
#include <array>
#include <cmath>
#include <deque>
#include <exception>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "demod.h"
#include "kernels.h"
#include "numeric.h"
#include "pool.h"
#include "seek.h"
#include "sync.h"
#include "wipe.h"

namespace oxrx {

using detail::FrameDemod;
using detail::Header;
using detail::Path;
using detail::Pool;
using detail::Seek;
using detail::SyncCorrelator;

namespace {
// Samples held: two frames for the search and the frame read, and two more
// so that the two frames before one read can still be read (look-back).
constexpr std::size_t kWindow = std::size_t{4} * detail::kFrameLength;
constexpr std::size_t kMinFree = 8192;  // what the look-back leaves free at least
constexpr uint64_t kTrack = 8;      // samples searched either side of a tracked frame
constexpr int kLoseAfter = 3;       // tracked frames in a row without a header lose the lock
constexpr uint64_t kResumeBefore = 2 * detail::kSymbolLength;  // search resumed this far before a tracked frame
constexpr uint64_t kFrame = detail::kFrameLength;
// Clock offsets: searched within +-1300 ppm on a frame that does not check
// at the tracked clock, refined within +-60 ppm on one that does; a frame is
// read again at the refined clock when it is off by more than 4 ppm (0.18
// samples at its end).
constexpr double kSearch = 1.3e-3;
constexpr double kRefine = 6e-5;
constexpr double kRereadAbove = 4e-6;
// A frame off its measured clock by up to kShiftUpTo has its cells turned
// instead of being read again (the carriers' spacing left is then below
// -35 dB), when it is off by more than kShiftAbove.
constexpr double kShiftUpTo = 1e-5;
constexpr double kShiftAbove = 2e-8;
constexpr double kNominal = 4e-6;
// The frames' clock measures averaged: at most this many, and those within kAgree.
constexpr int kMeasures = 16;
constexpr double kAgree = 2e-5;
// A searched clock is tried only when the pilots agree on it this clearly.
constexpr double kClear = 10.0;
// A frame that fails keeps the values read at the clock its pilots named
// when they name it at least this clearly.
constexpr double kKeep = 7.0;
constexpr double kKeepAbove = 3e-5;
// A sync peak too weak for the clock search alone is searched (within
// +-kPairSearch of the clock its distance names: in a room the peak moves by
// tens of samples) when it lies a whole number of frames, up to kPairFrames,
// from a frame read before and stands kPairPeak times above its mean.
constexpr double kPairSearch = 8e-4;
constexpr double kPairFrames = 4.0;
constexpr double kPairPeak = 6.0;
// Beyond that, steps of clock tried on a strong sync peak: a file made for
// a player at 43800 to 44400 Hz is up to 7000 ppm off.
// (the clocks the wide sync search correlates with), when the sync peak is
// kStrong times its mean within four symbols (in noise alone the largest
// there is about 10 times).
constexpr double kStrong = 16.0;
// The clock search at all (within +-1300 ppm of the tracked clock) when it is
// kSearchPeak times (the largest of a frame period of noise is about 11).
constexpr double kSearchPeak = 12.0;
constexpr uint64_t kStrongFrom = 4 * detail::kSymbolLength;
constexpr const double *kLadder = SyncCorrelator::kClockSteps;
constexpr uint64_t kMargin = 32;  // samples kept before a frame, for the interpolator
constexpr std::size_t kHeard = 5;                 // frame positions whose headers are kept
constexpr uint64_t kHeardSpan = 4 * kFrame + 64;  // kept this long after the frame
constexpr double kAlign = 32.0;                   // samples off a whole number of frames
constexpr uint64_t kPriorFrames = 4;              // a frame's channel serves frames this far from it
// The correlation folded over the frame period (as the whole-recording
// search folds it), each period weighing kFoldDecay times the next. While
// nothing is tracked, the fold's largest value names its phase when its
// newest value comes in and it stands kFoldPeak times above the fold's mean
// within a few symbols (a frame period of noise, folded, gives 6 to 9; one
// frame at -13 dB about 9 to 20): the body starts at that phase in the last
// period and in the one before (the largest correlation within kFoldSearch)
// are read unless a read is already there. A weak frame whose own sync peak
// lost to noise is so read where its neighbours put it.
constexpr float kFoldDecay = 0.8f;
constexpr double kFoldPeak = 8.0;
constexpr uint64_t kFoldSearch = 4;
// A drift fold (seek.h) names a phase when it stands kDriftPeak times above
// the fold's mean either side of it (in steady noise the largest is about
// 5.5; four frames at -10 dB through a room, 8 to 13); the frame a period
// before is the largest correlation within kDriftSearch of where the
// fold's period puts it. At most kHints named body starts keep their clock.
constexpr double kDriftPeak = 7.0;
constexpr uint64_t kDriftSearch = 2 * (2 * detail::DriftFolds::kReach + 1);
constexpr std::size_t kHints = 16;
// The frame a period before one named while no clock is known lies within
// the clock search's range of a nominal period: the largest correlation
// there is taken.
constexpr auto kClockReach = static_cast<uint64_t>(static_cast<double>(kFrame) * kSearch + 1.0);

// A chunk's soft values in 16 bits, scaled to the largest.
struct Kept {
    std::vector<int16_t> q;
    double scale = 0.0;
    void keep(const std::vector<double> &v)
    {
        double largest = 0.0;
        for (double x : v) {
            largest = std::isfinite(x) ? std::max(largest, std::abs(x)) : largest;
        }
        scale = largest > 0.0 && std::isfinite(largest) ? largest / 32767.0 : 0.0;
        q.resize(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            q[i] = scale > 0.0 && std::isfinite(v[i]) ? static_cast<int16_t>(detail::roundToInt(v[i] / scale)) : int16_t{0};
        }
    }
    std::vector<double> values() const
    {
        std::vector<double> v(q.size());
        for (std::size_t i = 0; i < q.size(); ++i) {
            v[i] = q[i] * scale;
        }
        return v;
    }
};

// A frame position read: the clock its values were read at, and whether that
// clock is trusted (the tracked one, or one its pilots named clearly).
struct Heard {
    uint64_t body = 0;
    detail::HeardFrame frame;
    std::array<Kept, 2> chunk;
    double clock = 1.0;
    double clarity = 0.0;
    bool trusted = false;
};
}  // namespace

struct Stream::State {
    StreamConfig config;
    EventFn handler;
    Stats stats;
    std::deque<Object> waiting;
    Pool pool{config, &stats, &waiting, &handler};
    SyncCorrelator correlator;
    Seek seek;
    FrameDemod demod;
    std::vector<float> window = std::vector<float>(kWindow);
    std::vector<float> corr = std::vector<float>(SyncCorrelator::kStep);
    std::vector<float> driftCorr = std::vector<float>(SyncCorrelator::kDriftClocks * SyncCorrelator::kDriftValues);
    uint64_t base = 0;        // stream position of window[0]
    std::size_t fill = 0;     // samples held
    uint64_t corrHead = 0;    // next body start to correlate
    bool tracking = false;
    // Tracking a frame whose header failed but whose pilots named its clock
    // clearly: the next frame is read where that clock puts it.
    bool provisional = false;
    bool renewed = false;     // the last read (re)started a provisional track
    uint64_t expected = 0;    // body start of the next tracked frame
    int misses = 0;
    bool haveFrame = false;
    uint64_t lastFrame = 0;   // body start of the last frame that checked
    Path path = Path::Frame;  // the path that checked last, tried first
    double snr = 0.0;
    double clock = 1.0;       // recorded samples per sent sample, last estimate
    // The pilots' clock measures of the latest frames tracked (the sum of the
    // last `measures`, at most kMeasures - 1).
    double measureSum = 0.0;
    int measures = 0;
    // The latest frame positions read, with their header values and, while
    // their header is unknown, their chunks under both paths.
    std::deque<Heard> heard;
    std::vector<float> fold = std::vector<float>(kFrame);
    std::deque<uint64_t> folded;  // body starts it named, to read
    uint64_t foldFrom = 0;        // the first body start folded
    uint64_t anchor = 0;          // a body start at the phase named last
    // The channel of the last frame that checked, a prior for its neighbours.
    detail::ChannelMemory prior;
    uint64_t priorBody = 0;
    Path priorPath = Path::Frame;
    detail::DriftFolds drift;     // the folds over periods around the frame's
    std::deque<std::pair<uint64_t, double>> hints;  // body starts they named, with their clocks

    explicit State(const StreamConfig &c) : config(c) { pool.passphraseChanged(); }

    uint64_t head() const { return base + fill; }
    // Samples a frame read waits for from its body start: its span at the
    // tracked clock (a read at another clock takes what lies past the end as
    // silence).
    uint64_t need() const { return FrameDemod::span(std::max(clock, 1.0)); }

    void emit(Event e, int value) const
    {
        if (handler) {
            handler(e, value);
        }
    }

    // Whether the loaded frame's header checks under path p.
    bool headerChecks(Path p, Header *h)
    {
        demod.demodulate(p);
        return detail::decodeHeader(demod.header(), h) && h->units() != 0 &&
               h->units() * uint32_t{OX_HEADER_UNIT_BITS} <= detail::maxContainerBits();
    }

    // The frame at window offset `at` read at clock c under the paths in
    // turn; true when a header checks, the pilots' residual clock error then
    // taken out (the frame read again when it matters) and the frame taken.
    // With a record, the header values of every path tried, and the chunks
    // of those that failed, are noted for the frames heard across.
    bool readAt(uint64_t b, std::size_t at, double c, std::initializer_list<Path> paths, Heard *record = nullptr)
    {
        const bool checks = readWithPrior(b, at, c, paths, record);
        demod.setPrior(nullptr);
        return checks;
    }

    // The channel of the last frame that checked, for a frame a whole number
    // of frames (up to kPriorFrames) from it under the same path, and the
    // samples b lies later than it against those frames at clock c.
    const detail::ChannelMemory *priorFor(uint64_t b, double c, Path p, double *delay) const
    {
        if (!prior.valid || p != priorPath || b == priorBody || !alignedAt(priorBody, b, c) ||
            (b > priorBody ? b - priorBody : priorBody - b) > kPriorFrames * framePeriod() + kFrame / 2) {
            return nullptr;
        }
        const double d = static_cast<double>(b) - static_cast<double>(priorBody);
        const double period = static_cast<double>(kFrame) * c;
        *delay = d - std::round(d / period) * period;
        return &prior;
    }

    bool readWithPrior(uint64_t b, std::size_t at, double c, std::initializer_list<Path> paths, Heard *record)
    {
        if (!demod.load(window.data(), fill, at, c)) {
            return false;
        }
        if (record != nullptr) {
            record->clock = c;
        }
        for (Path p : paths) {
            const int slot = p == Path::Frame ? 0 : 1;
            Header h;
            double delay = 0.0;
            const detail::ChannelMemory *m = priorFor(b, c, p, &delay);
            demod.setPrior(m, delay);
            const bool checks = headerChecks(p, &h);
            if (record != nullptr) {
                record->frame.soft[slot] = detail::combineHeader(demod.header());
            }
            if (!checks) {
                if (record != nullptr) {
                    record->chunk[slot].keep(demod.chunk());
                }
                continue;
            }
            // The frame's clock: its pilots' measure, with those of the
            // frames tracked before it when they agree.
            const double measured = c * (1.0 + demod.clockError(p, kRefine));
            // Within a few ppm of the nominal clock frames are read as they
            // are (no interpolation); the drift left is 0.2 samples a frame at most.
            double clk = withTracked(measured);
            clk = std::abs(clk - 1.0) <= kNominal ? 1.0 : clk;
            const double e = clk / c - 1.0;
            // A frame off the nominal clock is read again at its own with
            // the long kernel (the searches read with the short one), unless
            // its container has decoded: then only its header counts.
            const bool fine = clk != 1.0 && pool.wants(h);
            if (std::abs(e) > kShiftUpTo || fine) {
                Header again;
                if (demod.load(window.data(), fill, at, clk, fine) && headerChecks(p, &again)) {
                    h = again;
                } else if (!demod.load(window.data(), fill, at, c) || !headerChecks(p, &h)) {
                    continue;
                }
            } else if (std::abs(e) > kShiftAbove) {
                demod.shift(e);
                demod.demodulate(p);
            }
            accept(h, p, demod.chunk(), b, clk, measured, &demod);
            if (demod.memory().valid) {
                prior = demod.memory();
                priorBody = b;
                priorPath = p;
            } else {
                prior.valid = false;
            }
            if (record != nullptr) {
                record->clock = clk;
                record->trusted = true;
                record->frame.known = true;
                record->frame.header = h;
                record->frame.path = p;
            }
            return true;
        }
        return false;
    }

    // A frame whose header checked (now or later), read at clock c: its
    // chunk to the pool, and the tracker follows it when it is the latest.
    // With its demodulator (cells), the frame's cells may be kept for the decoder's feedback.
    void accept(const Header &h, Path p, const std::vector<double> &chunk, uint64_t b, double c, double measured = 0.0,
                const FrameDemod *cells = nullptr)
    {
        ++stats.headersDecoded;
        emit(Event::Header, static_cast<int>(h.chunkId()));
        pool.take(h, chunk, b, cells);
        if (haveFrame && b <= lastFrame) {
            // An earlier frame of the one tracked: the frame before it too,
            // while its samples are held.
            const uint64_t period = framePeriod();
            if (tracking && b >= period + kTrack && lastFrame - b < 4 * period) {
                queueRead(refined(b - period, kTrack));
            }
            return;
        }
        path = p;
        if (!tracking || provisional) {
            measureSum = 0.0;  // a new transmission: its own clock
            measures = 0;
        }
        if (measured != 0.0) {
            if (measures >= kMeasures) {
                measureSum -= measureSum / measures;  // an average one's share out
                --measures;
            }
            measureSum += measured;
            ++measures;
        }
        clock = c;
        snr = demod.snrDb();
        tracking = true;
        provisional = false;
        haveFrame = true;
        lastFrame = b;
        anchor = b;
        expected = b + framePeriod();
        misses = 0;
        // The rest of this frame holds no sync: the search resumes
        // just before the next one.
        const uint64_t resume = expected - kTrack - kResumeBefore;
        if (resume > corrHead) {
            corrHead = resume;
            seek.reset(resume);
        }
        // The frame before it, when not read: its header is heard from this one.
        const uint64_t period = framePeriod();
        if (b >= period + kTrack) {
            queueRead(refined(b - period, kTrack));
        }
    }

    // A frame's measured clock combined with those of the frames tracked
    // before it (their mean), when they agree within kAgree.
    double withTracked(double measured) const
    {
        if (!tracking || provisional || measures == 0) {
            return measured;
        }
        const double mean = measureSum / measures;
        if (std::abs(measured - mean) > kAgree) {
            return measured;
        }
        return (measureSum + measured) / (measures + 1);
    }

    // One frame at the tracked clock, in recorded samples.
    uint64_t framePeriod() const { return static_cast<uint64_t>(std::llround(static_cast<double>(kFrame) * clock)); }

    // How far the correlation at b stands above its mean within a few
    // symbols of it (a local mean: a step of the noise level gives little).
    double peakRatio(uint64_t b) const
    {
        const uint64_t from = b > kStrongFrom ? b - kStrongFrom : 0;
        const uint64_t to = b + kStrongFrom;
        double sum = 0.0;
        for (uint64_t t = from; t <= to; ++t) {
            sum += seek.at(t);
        }
        return sum > 0.0 ? seek.at(b) * static_cast<double>(to - from + 1) / sum : 0.0;
    }

    // Reads the frame whose sync body starts at b; true when its header
    // checks. It is read at the clock tracked so far, then, failing that,
    // at the clock its pilots point to under either path.
    bool readFrame(uint64_t b)
    {
        ++stats.framesSeen;
        emit(Event::Frame, stats.framesSeen);
        if (b < base) {
            return false;
        }
        const auto at = static_cast<std::size_t>(b - base);
        const Path other = path == Path::Frame ? Path::Symbol : Path::Frame;
        Heard heard;
        heard.body = b;
        heard.clock = clock;
        heard.trusted = tracking && !provisional;
        renewed = false;
        if (readAt(b, at, clock, {path, other}, &heard)) {
            hearAcross(std::move(heard));
            return true;
        }
        // The tracked clock, then the others a player's rate can give, a
        // step apart that the pilots' search covers; not for a sync peak
        // that noise alone gives often. A frame that fails at every clock
        // keeps the values read at the clearest one, for its neighbours.
        const double ratio = peakRatio(b);
        bool searched = false;
        for (std::size_t l = 0; l < SyncCorrelator::kClocks && ratio >= kSearchPeak; ++l) {
            const double step = kLadder[l];
            searched = true;
            if (search(b, at, clock * (1.0 + step), kSearch, step == 0.0, &heard)) {
                return true;
            }
            if (l == 0 && ratio < kStrong) {
                break;
            }
        }
        // A weaker peak a whole number of frames (at a clock within the
        // search's range) from a frame read before: their distance names the
        // clock within a few tens of ppm, the pilots then search around it.
        // A body start a drift fold named: its clock is the fold's.
        const double hinted = searched || tracking ? 0.0 : hintAt(b);
        const double paired = hinted != 0.0 ? hinted : searched || tracking ? 0.0 : pairedClock(b);
        if (paired != 0.0 && (ratio >= kPairPeak || hinted != 0.0)) {
            if (readAt(b, at, paired, {path, other}, &heard)) {
                hearAcross(std::move(heard));
                return true;
            }
            if (search(b, at, paired, kPairSearch, true, &heard)) {
                return true;
            }
        }
        if (!heard.trusted && heard.clarity == 0.0 && rereadAtNeighbour(b, at, &heard)) {
            hearAcross(std::move(heard));
            return true;
        }
        const bool clear = !heard.trusted && heard.clarity >= kClear;
        const double named = heard.clock;
        if (hearAcross(std::move(heard))) {
            return true;
        }
        if (clear && (!tracking || provisional)) {
            // A frame, most likely, whose header alone failed: the next one
            // is read one frame of its clock later.
            tracking = true;
            provisional = true;
            renewed = true;
            clock = named;
            expected = b + framePeriod();
            misses = 0;
            // The frame before it, when not read (its header may be heard from this one's).
            const uint64_t period = framePeriod();
            if (b >= period + kTrack) {
                queueRead(refined(b - period, kTrack));
            }
        }
        return false;
    }

    // The clock the pilots name within +-range of c under either path, the
    // frame read there (and again where its pilots, so read, refine it);
    // true when a header checks (the frame then heard across and taken).
    // Otherwise *heard keeps the values of the clearest clock named.
    // nearC: c itself was read already.
    bool search(uint64_t b, std::size_t at, double c, double range, bool nearC, Heard *heard)
    {
        const Path other = path == Path::Frame ? Path::Symbol : Path::Frame;
        if (!nearC && !demod.load(window.data(), fill, at, c)) {
            return false;
        }
        if (nearC && heard->clock != c && !demod.load(window.data(), fill, at, c)) {
            return false;
        }
        double guess[2] = {0.0, 0.0};
        double clarity[2] = {0.0, 0.0};
        for (int i = 0; i < 2; ++i) {
            guess[i] = demod.clockError(i == 0 ? path : other, range, &clarity[i]);
        }
        for (int i = 0; i < 2; ++i) {
            const Path p = i == 0 ? path : other;
            if (clarity[i] < kKeep) {
                continue;
            }
            // A frame read at c keeps c unless its pilots name a clock
            // further off than they can err at a low SNR.
            const bool keep = !nearC || std::abs(guess[i]) > kKeepAbove;
            if (!keep && heard->clock == c) {
                heard->clarity = std::max(heard->clarity, clarity[i]);
            }
            if (nearC && std::abs(guess[i]) <= kRereadAbove) {
                continue;
            }
            // Read at the clock named, then at that clock refined on the
            // frame so read (the search ran on a frame read at a clock
            // off by as much as it found).
            double named = c * (1.0 + guess[i]);
            Heard found;
            bool checks = readAt(b, at, named, {p}, &found);
            if (!checks) {
                const double e = demod.clockError(p, kRefine);
                if (std::abs(e) > kRereadAbove) {
                    Heard again;
                    again.clock = 0.0;  // set by a read that loaded
                    checks = readAt(b, at, named * (1.0 + e), {p}, &again);
                    if (!checks && again.clock != 0.0) {
                        found = std::move(again);
                        named = found.clock;
                    }
                }
            }
            if (checks) {
                heard->frame.known = true;
                heard->frame.header = found.frame.header;
                heard->frame.path = found.frame.path;
                heard->frame.soft = found.frame.soft;
                heard->clock = found.clock;
                heard->trusted = true;
                hearAcross(std::move(*heard));
                return true;
            }
            if (keep && !heard->trusted && clarity[i] > heard->clarity) {
                const int slot = p == Path::Frame ? 0 : 1;
                heard->frame.soft[slot] = found.frame.soft[slot];
                heard->chunk[slot] = std::move(found.chunk[slot]);
                heard->clock = named;
                heard->clarity = clarity[i];
            }
        }
        return false;
    }

    // The clock a frame read before names for body start b when b lies a
    // whole number of frames (up to kPairFrames) from it at a clock within
    // +-kSearch of nominal (its distance over those frames); 0 for none.
    double pairedClock(uint64_t b) const
    {
        for (auto e = heard.rbegin(); e != heard.rend(); ++e) {
            if (e->body >= b) {
                continue;
            }
            const auto d = static_cast<double>(b - e->body);
            const double k = std::round(d / static_cast<double>(kFrame));
            if (k < 1.0 || k > kPairFrames) {
                continue;
            }
            const double c = d / (k * static_cast<double>(kFrame));
            if (std::abs(c - 1.0) <= kSearch + kAlign / kFrame) {
                return c;
            }
        }
        return 0.0;
    }

    // A frame that failed with no clock of its own read again at the clock of
    // a trusted frame a whole number of frames (at that clock) from it; true
    // when its header then checks.
    bool rereadAtNeighbour(uint64_t b, std::size_t at, Heard *h)
    {
        for (auto e = heard.rbegin(); e != heard.rend(); ++e) {
            if (!(e->trusted || e->clarity > 0.0) || std::abs(e->clock - h->clock) <= kKeepAbove ||
                !alignedAt(e->body, b, e->clock)) {
                continue;
            }
            const Path other = path == Path::Frame ? Path::Symbol : Path::Frame;
            Heard again;
            again.body = b;
            again.clock = e->clock;
            again.clarity = e->clarity;
            again.trusted = e->trusted;
            const bool checks = readAt(b, at, e->clock, {path, other}, &again);
            *h = std::move(again);
            return checks;
        }
        return false;
    }

    // Whether body starts a and b lie a whole number (not zero) of frames
    // apart at clock c.
    static bool alignedAt(uint64_t a, uint64_t b, double c)
    {
        const double period = static_cast<double>(kFrame) * c;
        const double d = std::abs(static_cast<double>(b) - static_cast<double>(a));
        const double k = std::round(d / period);
        return k >= 1.0 && std::abs(d - k * period) <= kAlign;
    }

    // Whether body start b lies a whole number of frames from the phase
    // named last (by the fold or a frame that checked).
    bool onPhase(uint64_t b) const
    {
        const double period = static_cast<double>(kFrame) * clock;
        const double d = std::abs(static_cast<double>(b) - static_cast<double>(anchor));
        return std::abs(d - std::round(d / period) * period) <= kAlign;
    }

    // Keeps the frame among the recent ones and recovers the headers of those
    // a frame apart that failed alone (this one included); true when this
    // one's header is known.
    bool hearAcross(Heard &&latest)
    {
        while (!heard.empty() && heard.front().body + kHeardSpan < latest.body) {
            heard.pop_front();
        }
        if (heard.size() >= kHeard) {
            // The oldest frame off the phase named last goes first (a read
            // of noise, most likely).
            auto victim = heard.begin();
            for (auto e = heard.begin(); e != heard.end(); ++e) {
                if (!onPhase(e->body)) {
                    victim = e;
                    break;
                }
            }
            heard.erase(victim);
        }
        if (latest.frame.known) {
            latest.chunk = {};  // taken already
        }
        // A frame read again replaces its earlier read, unless that one's
        // header is known (its chunk is taken).
        auto same = [&latest](const Heard &e) {
            return (e.body > latest.body ? e.body - latest.body : latest.body - e.body) <= kTrack;
        };
        for (auto e = heard.begin(); e != heard.end();) {
            if (!same(*e)) {
                ++e;
            } else if (e->frame.known && !latest.frame.known) {
                return false;
            } else {
                e = heard.erase(e);
            }
        }
        heard.push_back(std::move(latest));
        Heard &newest = heard.back();
        const uint64_t now = newest.body;
        std::vector<Heard *> from;
        std::vector<int> offsets;
        for (Heard &e : heard) {
            // A whole number of frames apart at either frame's clock.
            const auto d = static_cast<double>(now) - static_cast<double>(e.body);
            int k = 0;
            bool aligned = &e == &newest;
            for (double c : {newest.clock, e.clock}) {
                const double period = static_cast<double>(kFrame) * c;
                const auto n = static_cast<int>(detail::roundToLong(d / period));
                if (!aligned && n != 0 && std::abs(d - static_cast<double>(n) * period) <= kAlign) {
                    k = n;
                    aligned = true;
                }
            }
            if (aligned) {
                from.push_back(&e);
                offsets.push_back(-k);
            }
        }
        // The clock of the transmission: a trusted frame's (the newest
        // first), else the one its pilots named most clearly. Frames of it
        // read at another clock are read again at this one while their
        // samples are held, so that their values add up.
        const Heard *source = nullptr;
        for (const Heard *e : from) {
            if (e->trusted && (source == nullptr || !source->trusted || e == &newest)) {
                source = e;
            } else if (!e->trusted && e->clarity >= kClear && (source == nullptr || (!source->trusted && e->clarity > source->clarity))) {
                source = e;
            }
        }
        if (source != nullptr) {
            const double shared = source->clock;
            const double clarity = source->trusted ? kClear : source->clarity;
            for (Heard *e : from) {
                if (e->frame.known || e->trusted || std::abs(e->clock - shared) <= kKeepAbove || e->body < base + kMargin ||
                    !demod.load(window.data(), fill, static_cast<std::size_t>(e->body - base), shared)) {
                    continue;
                }
                for (int slot = 0; slot < 2; ++slot) {
                    demod.demodulate(slot == 0 ? Path::Frame : Path::Symbol);
                    e->frame.soft[slot] = detail::combineHeader(demod.header());
                    e->chunk[slot].keep(demod.chunk());
                }
                e->clock = shared;
                e->clarity = clarity;
            }
        }
        std::vector<detail::HeardFrame> frames;
        for (std::size_t i = 0; i < from.size(); ++i) {
            from[i]->frame.index = offsets[i];
            frames.push_back(from[i]->frame);
        }
        bool now_known = heard.back().frame.known;
        const std::vector<std::size_t> filled = detail::recoverAcross(frames);
        for (std::size_t i : filled) {
            Heard &e = *from[i];
            e.frame = frames[i];
            const int slot = e.frame.path == Path::Frame ? 0 : 1;
            // Its cells, for the decoder's feedback, while its samples are held.
            const bool cells = e.body >= base + kMargin &&
                               demod.load(window.data(), fill, static_cast<std::size_t>(e.body - base), e.clock);
            if (cells) {
                demod.demodulate(e.frame.path);
            }
            accept(e.frame.header, e.frame.path, e.chunk[slot].values(), e.body, e.clock, 0.0, cells ? &demod : nullptr);
            e.trusted = true;
            e.chunk[0] = {};
            e.chunk[1] = {};
            now_known = now_known || &e == &heard.back();
        }
        return now_known;
    }

    // Forgets the frames too long ago to tell anything about the next one.
    void forgetHeard()
    {
        while (!heard.empty() && heard.front().body + kHeardSpan + need() < head()) {
            heard.pop_front();
        }
    }

    std::size_t heardMemory() const
    {
        std::size_t bytes = 0;
        for (const Heard &e : heard) {
            bytes += sizeof(Heard) + (e.chunk[0].q.capacity() + e.chunk[1].q.capacity()) * sizeof(int16_t);
        }
        return bytes;
    }

    // The correlation values of body starts from, from + 1, ... into the fold.
    void addFold(uint64_t from, const float *v, std::size_t n)
    {
        std::size_t p = static_cast<std::size_t>(from % kFrame);
        while (n > 0) {  // up to the period's end, then from its start
            const std::size_t m = std::min(n, static_cast<std::size_t>(kFrame) - p);
            float *f = fold.data() + p;
            for (std::size_t i = 0; i < m; ++i) {
                f[i] = f[i] * kFoldDecay + v[i];
            }
            v += m;
            n -= m;
            p = 0;
        }
    }

    // Whether a frame was read, or is to be read, within kAlign of b.
    bool readNear(uint64_t b) const
    {
        auto near = [b](uint64_t c) { return (c > b ? c - b : b - c) <= static_cast<uint64_t>(kAlign); };
        for (const Heard &e : heard) {
            if (near(e.body)) {
                return true;
            }
        }
        for (const uint64_t c : folded) {
            if (near(c)) {
                return true;
            }
        }
        if (haveFrame && near(lastFrame)) {
            return true;
        }
        return false;
    }

    // A frame position to read when its samples are in, unless one was read
    // (or is to be) within kAlign of it; false when its samples are gone.
    bool queueRead(uint64_t b)
    {
        if (b < base + kMargin || readNear(b)) {
            return false;
        }
        for (const uint64_t c : seek.candidates()) {
            if ((c > b ? c - b : b - c) <= static_cast<uint64_t>(kAlign)) {
                return false;
            }
        }
        folded.insert(std::upper_bound(folded.begin(), folded.end(), b), b);
        return true;
    }

    // Body start b refined on the correlation within r of it, where held.
    uint64_t refined(uint64_t b, uint64_t r) const
    {
        const uint64_t from = b > r ? b - r : 0;
        return seek.at(from) > 0.0f && seek.at(b + r) > 0.0f ? seek.best(from, b + r) : b;
    }

    // The fold's phase, a frame period after the last: its body starts in the
    // last period correlated and the one before, to be read.
    bool nameFoldPhase()
    {
        if (tracking || corrHead < foldFrom + kFrame) {
            return false;  // not while tracked, nor before every phase has a value
        }
        const std::size_t phase = detail::firstLargest()(fold.data(), fold.size());
        const uint64_t last = corrHead - kFoldSearch - 1;
        if (last < phase + kFoldSearch) {
            return false;
        }
        const uint64_t newest = last - (last - phase) % kFrame;
        if (newest + SyncCorrelator::kStep <= last || !(seek.at(newest) > 0.0f)) {
            return false;  // named when its newest value came in, or not the largest then; not in silence
        }
        // The peak over the fold's mean within a few symbols of it.
        double sum = 0.0;
        for (std::size_t i = 0; i <= 2 * kStrongFrom; ++i) {
            sum += fold[(phase + kFrame - kStrongFrom + i) % kFrame];
        }
        const double ratio = fold[phase] * static_cast<double>(2 * kStrongFrom + 1) / sum;
        if (!(ratio >= kFoldPeak)) {
            return false;
        }
        const uint64_t t = refined(newest, kFoldSearch);
        anchor = t;
        queueRead(t);
        if (t >= kFrame + kFoldSearch + kClockReach) {
            queueRead(refined(t - kFrame, kFoldSearch + kClockReach));
        }
        return true;
    }

    // While nothing is tracked and the nominal fold named nothing, the phase
    // one of the folds over other periods names: its body starts in the last
    // period and the one before, read first at that fold's clock.
    void nameDriftPhase()
    {
        detail::DriftFolds::Named n;
        if (tracking || !drift.name(kDriftPeak, &n)) {
            return;
        }
        const double c = static_cast<double>(n.period) / static_cast<double>(kFrame);
        // The fold's value is the larger of two body starts: one more either side.
        const uint64_t t = refined(n.body, kFoldSearch + 1);
        if (!(seek.at(t) > 0.0f)) {
            return;  // not in silence
        }
        hint(t, c);
        queueRead(t);
        if (t >= n.period + kDriftSearch) {
            const uint64_t before = refined(t - n.period, kDriftSearch);
            hint(before, c);
            queueRead(before);
        }
    }

    void hint(uint64_t b, double c)
    {
        if (hints.size() >= kHints) {
            hints.pop_front();
        }
        hints.emplace_back(b, c);
    }

    // The clock a drift fold named for a body start within kAlign of b, 0 for none.
    double hintAt(uint64_t b)
    {
        while (!hints.empty() && hints.front().first + kHeardSpan < b) {
            hints.pop_front();
        }
        for (const auto &[at, c] : hints) {
            if ((at > b ? at - b : b - at) <= static_cast<uint64_t>(kAlign)) {
                return c;
            }
        }
        return 0.0;
    }

    void correlate()
    {
        while (corrHead + SyncCorrelator::kBlock <= head()) {
            if (tracking && corrHead > expected + kTrack) {
                break;  // the tracked frame's read decides what comes next
            }
            const float *x = window.data() + (corrHead - base);
            if (!correlator.block(x, SyncCorrelator::kBlock, SyncCorrelator::kStep, corr.data(), !tracking,
                                  tracking ? nullptr : driftCorr.data())) {
                std::fill(corr.begin(), corr.end(), 0.0f);  // no memory for the transforms: a deaf block
                std::fill(driftCorr.begin(), driftCorr.end(), 0.0f);
            }
            seek.add(corr.data(), corr.size());
            addFold(corrHead, corr.data(), corr.size());
            if (!tracking) {
                drift.add(corrHead, driftCorr.data(), driftCorr.data() + SyncCorrelator::kDriftValues, corr.size());
            }
            corrHead += SyncCorrelator::kStep;
            if (!nameFoldPhase()) {
                nameDriftPhase();
            }
        }
    }

    // Reads every frame whose samples are all in, in stream order.
    void readDue()
    {
        std::deque<uint64_t> &seeks = seek.candidates();
        for (;;) {
            // The earliest of the search's candidates and the fold's.
            const bool fromFold = !folded.empty() && (seeks.empty() || folded.front() < seeks.front());
            std::deque<uint64_t> &cands = fromFold ? folded : seeks;
            const bool haveCand = !cands.empty();
            const uint64_t c = haveCand ? cands.front() : 0;
            if (haveCand && haveFrame && c + kTrack > lastFrame && c < lastFrame + kFrame - kTrack) {
                cands.pop_front();  // inside a frame already read
                continue;
            }
            if (haveCand && tracking && c + kTrack >= expected && c <= expected + kTrack) {
                // The tracked frame's own search covers it.
                if (head() < expected + kTrack + need()) {
                    return;
                }
                cands.pop_front();
                continue;
            }
            if (haveCand && (!tracking || c < expected)) {
                if (head() < c + need()) {
                    return;
                }
                cands.pop_front();
                if (!fromFold || !readNear(c)) {
                    readFrame(c);
                }
                continue;
            }
            if (!tracking || head() < expected + kTrack + need() || seek.head() <= expected + kTrack) {
                return;
            }
            const uint64_t from = expected > kTrack ? expected - kTrack : 0;
            const uint64_t b = seek.best(from, expected + kTrack);
            if (!readFrame(b) && !renewed) {
                expected += framePeriod();
                if (++misses >= (provisional ? 1 : kLoseAfter)) {
                    tracking = false;
                    provisional = false;
                }
            }
        }
    }

    // Moves the samples still needed to the front of the window.
    void compact()
    {
        uint64_t keep = std::min(corrHead, seek.decided());
        if (!seek.candidates().empty()) {
            keep = std::min(keep, seek.candidates().front());
        }
        if (!folded.empty()) {
            keep = std::min(keep, folded.front());
        }
        if (tracking) {
            keep = std::min(keep, expected > kTrack ? expected - kTrack : 0);
        }
        // Two frame periods more for the look-back, as far as they leave kMinFree.
        const uint64_t back = 2 * framePeriod() + kFoldSearch + kClockReach + kTrack;
        const uint64_t floor = head() > kWindow - kMinFree ? head() - (kWindow - kMinFree) : 0;
        keep = std::min(keep, std::max(keep > back ? keep - back : 0, floor));
        keep = keep > kMargin ? keep - kMargin : 0;
        keep = std::clamp(keep, base, head());
        const auto drop = static_cast<std::size_t>(keep - base);
        if (drop == 0) {
            return;
        }
        std::copy(window.begin() + static_cast<std::ptrdiff_t>(drop),
                  window.begin() + static_cast<std::ptrdiff_t>(fill), window.begin());
        fill -= drop;
        base = keep;
    }

    void clear()
    {
        pool.clear();
        waiting.clear();
        seek.reset(0);
        base = 0;
        fill = 0;
        corrHead = 0;
        tracking = false;
        provisional = false;
        renewed = false;
        expected = 0;
        misses = 0;
        haveFrame = false;
        lastFrame = 0;
        path = Path::Frame;
        snr = 0.0;
        clock = 1.0;
        heard.clear();
        std::fill(fold.begin(), fold.end(), 0.0f);
        folded.clear();
        anchor = 0;
        prior.valid = false;
        drift.reset();
        hints.clear();
        stats = Stats{};
    }
};

Stream::Stream(const StreamConfig &config) : state_(std::make_unique<State>(config)) {}

Stream::~Stream()
{
    std::string &p = state_->config.decode.passphrase;
    detail::wipe(p.data(), p.size());
}

void Stream::setPassphrase(std::string_view passphrase)
{
    std::string &p = state_->config.decode.passphrase;
    detail::wipe(p.data(), p.size());
    p.assign(passphrase.begin(), passphrase.end());
    state_->pool.passphraseChanged();
}

void Stream::setEventHandler(EventFn handler) { state_->handler = std::move(handler); }

void Stream::reset() { state_->clear(); }

std::size_t Stream::push(const float *samples, std::size_t count)
{
    State &s = *state_;
    if (samples == nullptr) {
        count = 0;
    }
    try {
        do {
            if (s.fill + count > kWindow) {
                s.compact();
            }
            const std::size_t n = std::min(count, kWindow - s.fill);
            float *to = s.window.data() + s.fill;
            for (std::size_t i = 0; i < n; ++i) {
                to[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            }
            s.fill += n;
            samples += n;
            count -= n;
            s.correlate();
            s.readDue();
        } while (count > 0);
        s.forgetHeard();
        s.pool.expire(s.head());
        s.pool.attemptOne();
    } catch (const std::bad_alloc &) {
        // Out of memory: every container goes (each reported), the receiver
        // stays usable with what the system gives it, and the caller hears
        // of the shortage.
        s.pool.dropAll();
        throw;
    }
    return s.waiting.size();
}

std::size_t Stream::waiting() const { return state_->waiting.size(); }

bool Stream::take(Object *out)
{
    if (out == nullptr || state_->waiting.empty()) {
        return false;
    }
    *out = std::move(state_->waiting.front());
    state_->waiting.pop_front();
    return true;
}

Stats Stream::stats() const { return state_->stats; }

double Stream::snrDb() const { return state_->snr; }

double Stream::clockPpm() const { return (state_->clock - 1.0) * 1e6; }

std::size_t Stream::memoryInUse() const
{
    const State &s = *state_;
    std::size_t objects = 0;
    for (const Object &o : s.waiting) {
        objects += o.data.capacity() + o.name.capacity() + sizeof(Object);
    }
    return sizeof(State) + s.window.capacity() * sizeof(float) + s.corr.capacity() * sizeof(float) + s.driftCorr.capacity() * sizeof(float) +
           Seek::footprint() + SyncCorrelator::footprint() + FrameDemod::footprint() + s.pool.memory() + objects +
           s.heardMemory() + s.fold.capacity() * sizeof(float) + s.folded.size() * sizeof(uint64_t) +
           s.prior.sum.capacity() * sizeof(detail::Complex) +
           (s.prior.count.capacity() + s.prior.noise.capacity()) * sizeof(double) +
           detail::DriftFolds::footprint() + s.hints.size() * sizeof(std::pair<uint64_t, double>);
}

bool Stream::busy() const { return state_->pool.pending(); }

}  // namespace oxrx
