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
// three frames, never the whole stream.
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
// Samples held: two frames for the search and the frame read, and one more
// so that the frame before one read can still be read (look-back).
constexpr std::size_t kWindow = std::size_t{3} * detail::kFrameLength;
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
// A searched clock is tried only when the pilots agree on it this clearly.
constexpr double kClear = 10.0;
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

// A frame position read.
struct Heard {
    uint64_t body = 0;
    detail::HeardFrame frame;
    std::array<Kept, 2> chunk;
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
    uint64_t base = 0;        // stream position of window[0]
    std::size_t fill = 0;     // samples held
    uint64_t corrHead = 0;    // next body start to correlate
    bool tracking = false;
    uint64_t expected = 0;    // body start of the next tracked frame
    int misses = 0;
    bool haveFrame = false;
    uint64_t lastFrame = 0;   // body start of the last frame that checked
    Path path = Path::Frame;  // the path that checked last, tried first
    double snr = 0.0;
    double clock = 1.0;       // recorded samples per sent sample, last estimate
    // The latest frame positions read, with their header values and, while
    // their header is unknown, their chunks under both paths.
    std::deque<Heard> heard;
    std::vector<float> fold = std::vector<float>(kFrame);
    std::deque<uint64_t> folded;  // body starts it named, to read
    uint64_t foldFrom = 0;        // the first body start folded
    uint64_t anchor = 0;          // a body start at the phase named last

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
        if (!demod.load(window.data(), fill, at, c)) {
            return false;
        }
        for (Path p : paths) {
            const int slot = p == Path::Frame ? 0 : 1;
            Header h;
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
            const double e = demod.clockError(p, kRefine);
            if (std::abs(e) > kRereadAbove) {
                Header again;
                if (demod.load(window.data(), fill, at, c * (1.0 + e)) && headerChecks(p, &again)) {
                    h = again;
                } else if (!demod.load(window.data(), fill, at, c) || !headerChecks(p, &h)) {
                    continue;
                }
            }
            // A small error is left in this frame, not in the clock tracked.
            accept(h, p, demod.chunk(), b, c * (1.0 + e));
            if (record != nullptr) {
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
    void accept(const Header &h, Path p, const std::vector<double> &chunk, uint64_t b, double c)
    {
        ++stats.headersDecoded;
        emit(Event::Header, static_cast<int>(h.chunkId()));
        pool.take(h, chunk, b);
        if (haveFrame && b <= lastFrame) {
            return;
        }
        path = p;
        // Within a few ppm of the nominal clock frames are read as they are
        // (no interpolation); the drift left is 0.2 samples a frame at most.
        clock = std::abs(c - 1.0) <= kRereadAbove ? 1.0 : c;
        snr = demod.snrDb();
        tracking = true;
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
        if (readAt(b, at, clock, {path, other}, &heard)) {
            hearAcross(std::move(heard));
            return true;
        }
        // The tracked clock, then the others a player's rate can give, a
        // step apart that the pilots' search covers; not for a sync peak
        // that noise alone gives often.
        const double ratio = peakRatio(b);
        for (std::size_t l = 0; l < SyncCorrelator::kClocks && ratio >= kSearchPeak; ++l) {
            const double step = kLadder[l];
            const double c = clock * (1.0 + step);
            if (step != 0.0 && !demod.load(window.data(), fill, at, c)) {
                continue;
            }
            double guess[2] = {0.0, 0.0};
            double clarity[2] = {0.0, 0.0};
            for (int i = 0; i < 2; ++i) {
                guess[i] = demod.clockError(i == 0 ? path : other, kSearch, &clarity[i]);
            }
            for (int i = 0; i < 2; ++i) {
                Heard found;
                if (clarity[i] >= kClear && (step != 0.0 || std::abs(guess[i]) > kRereadAbove) &&
                    readAt(b, at, c * (1.0 + guess[i]), {i == 0 ? path : other}, &found)) {
                    heard.frame.known = true;
                    heard.frame.header = found.frame.header;
                    heard.frame.path = found.frame.path;
                    heard.frame.soft = found.frame.soft;
                    hearAcross(std::move(heard));
                    return true;
                }
            }
            if (l == 0 && ratio < kStrong) {
                break;
            }
        }
        return hearAcross(std::move(heard));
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
        heard.push_back(std::move(latest));
        const uint64_t now = heard.back().body;
        const double period = static_cast<double>(kFrame) * clock;
        std::vector<detail::HeardFrame> frames;
        std::vector<Heard *> from;
        for (Heard &e : heard) {
            const auto d = static_cast<double>(now) - static_cast<double>(e.body);
            const auto k = static_cast<int>(detail::roundToLong(d / period));
            if (std::abs(d - static_cast<double>(k) * period) > kAlign || (k == 0 && &e != &heard.back())) {
                continue;
            }
            e.frame.index = -k;
            frames.push_back(e.frame);
            from.push_back(&e);
        }
        bool now_known = heard.back().frame.known;
        for (std::size_t i : detail::recoverAcross(frames)) {
            Heard &e = *from[i];
            e.frame = frames[i];
            accept(e.frame.header, e.frame.path, e.chunk[e.frame.path == Path::Frame ? 0 : 1].values(), e.body, clock);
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
    void nameFoldPhase()
    {
        if (tracking || corrHead < foldFrom + kFrame) {
            return;  // not while tracked, nor before every phase has a value
        }
        const std::size_t phase = detail::firstLargest()(fold.data(), fold.size());
        const uint64_t last = corrHead - kFoldSearch - 1;
        if (last < phase + kFoldSearch) {
            return;
        }
        const uint64_t newest = last - (last - phase) % kFrame;
        if (newest + SyncCorrelator::kStep <= last || !(seek.at(newest) > 0.0f)) {
            return;  // named when its newest value came in, or not the largest then; not in silence
        }
        // The peak over the fold's mean within a few symbols of it.
        double sum = 0.0;
        for (std::size_t i = 0; i <= 2 * kStrongFrom; ++i) {
            sum += fold[(phase + kFrame - kStrongFrom + i) % kFrame];
        }
        const double ratio = fold[phase] * static_cast<double>(2 * kStrongFrom + 1) / sum;
        if (!(ratio >= kFoldPeak)) {
            return;
        }
        const uint64_t t = refined(newest, kFoldSearch);
        anchor = t;
        queueRead(t);
        if (t >= kFrame + kFoldSearch) {
            queueRead(refined(t - kFrame, kFoldSearch));
        }
    }

    void correlate()
    {
        while (corrHead + SyncCorrelator::kBlock <= head()) {
            if (tracking && corrHead > expected + kTrack) {
                break;  // the tracked frame's read decides what comes next
            }
            const float *x = window.data() + (corrHead - base);
            if (!correlator.block(x, SyncCorrelator::kBlock, SyncCorrelator::kStep, corr.data(), !tracking)) {
                std::fill(corr.begin(), corr.end(), 0.0f);  // no memory for the transforms: a deaf block
            }
            seek.add(corr.data(), corr.size());
            addFold(corrHead, corr.data(), corr.size());
            corrHead += SyncCorrelator::kStep;
            nameFoldPhase();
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
            if (!readFrame(b)) {
                expected += framePeriod();
                if (++misses >= kLoseAfter) {
                    tracking = false;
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
        // A frame period more for the look-back, as far as it leaves kMinFree.
        const uint64_t back = framePeriod() + kFoldSearch + kTrack;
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
    return sizeof(State) + s.window.capacity() * sizeof(float) + s.corr.capacity() * sizeof(float) +
           Seek::footprint() + SyncCorrelator::footprint() + FrameDemod::footprint() + s.pool.memory() + objects +
           s.heardMemory() + s.fold.capacity() * sizeof(float) + s.folded.size() * sizeof(uint64_t);
}

bool Stream::busy() const { return state_->pool.pending(); }

}  // namespace oxrx
