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
// Frames that check go to the pool of containers (pool.h), which runs at
// most one decoding attempt per push. The samples are kept in a window of
// two frames, never the whole stream.
#include "ox_rx/stream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "container.h"
#include "demod.h"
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
constexpr std::size_t kWindow = std::size_t{2} * detail::kFrameLength;  // samples held
constexpr uint64_t kTrack = 8;      // samples searched either side of a tracked frame
constexpr int kLoseAfter = 3;       // tracked frames in a row without a header lose the lock
constexpr uint64_t kResumeBefore = 2 * detail::kSymbolLength;  // search resumed this far before a tracked frame
constexpr uint64_t kSpan = detail::kFrameSpan;
constexpr uint64_t kFrame = detail::kFrameLength;
constexpr std::size_t kHeard = 5;                 // frame positions whose headers are kept
constexpr uint64_t kHeardSpan = 4 * kFrame + 64;  // kept this long after the frame
constexpr double kAlign = 32.0;                   // samples off a whole number of frames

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
            q[i] = scale > 0.0 && std::isfinite(v[i]) ? static_cast<int16_t>(std::lround(v[i] / scale)) : int16_t{0};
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
    // The latest frame positions read, with their header values and, while
    // their header is unknown, their chunks under both paths.
    std::deque<Heard> heard;

    explicit State(const StreamConfig &c) : config(c) { pool.passphraseChanged(); }

    uint64_t head() const { return base + fill; }

    void emit(Event e, int value) const
    {
        if (handler) {
            handler(e, value);
        }
    }

    // Reads the frame whose sync body starts at b; true when its header
    // checks, alone or with the frames heard before it.
    bool readFrame(uint64_t b)
    {
        ++stats.framesSeen;
        emit(Event::Frame, stats.framesSeen);
        if (b < base || !demod.load(window.data(), fill, static_cast<std::size_t>(b - base))) {
            return false;
        }
        Heard heard;
        heard.body = b;
        for (Path p : {path, path == Path::Frame ? Path::Symbol : Path::Frame}) {
            demod.demodulate(p);
            heard.frame.soft[p == Path::Frame ? 0 : 1] = detail::combineHeader(demod.header());
            Header h;
            if (detail::decodeHeader(demod.header(), &h) && h.units() != 0 &&
                h.units() * uint32_t{OX_HEADER_UNIT_BITS} <= detail::maxContainerBits()) {
                accept(h, p, demod.chunk(), b);
                heard.frame.known = true;
                heard.frame.header = h;
                heard.frame.path = p;
                hearAcross(std::move(heard));
                return true;
            }
            heard.chunk[p == Path::Frame ? 0 : 1].keep(demod.chunk());
        }
        return hearAcross(std::move(heard));
    }

    // A frame whose header checked (now or later): its chunk to the pool,
    // and the tracker follows it when it is the latest.
    void accept(const Header &h, Path p, const std::vector<double> &chunk, uint64_t b)
    {
        ++stats.headersDecoded;
        emit(Event::Header, static_cast<int>(h.chunkId()));
        pool.take(h, chunk, b);
        if (haveFrame && b <= lastFrame) {
            return;
        }
        path = p;
        snr = demod.snrDb();
        tracking = true;
        haveFrame = true;
        lastFrame = b;
        expected = b + kFrame;
        misses = 0;
        // The rest of this frame holds no sync: the search resumes just
        // before the next one.
        const uint64_t resume = expected - kTrack - kResumeBefore;
        if (resume > corrHead) {
            corrHead = resume;
            seek.reset(resume);
        }
    }

    // Keeps the frame among the recent ones and recovers the headers of those
    // a frame apart that failed alone (this one included); true when this
    // one's header is known.
    bool hearAcross(Heard &&latest)
    {
        while (!heard.empty() && (heard.size() >= kHeard || heard.front().body + kHeardSpan < latest.body)) {
            heard.pop_front();
        }
        if (latest.frame.known) {
            latest.chunk = {};  // taken already
        }
        heard.push_back(std::move(latest));
        const uint64_t now = heard.back().body;
        std::vector<detail::HeardFrame> frames;
        std::vector<Heard *> from;
        for (Heard &e : heard) {
            const auto d = static_cast<double>(now) - static_cast<double>(e.body);
            const auto k = static_cast<int>(std::lround(d / static_cast<double>(kFrame)));
            if (std::abs(d - static_cast<double>(k) * static_cast<double>(kFrame)) > kAlign || (k == 0 && &e != &heard.back())) {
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
            accept(e.frame.header, e.frame.path, e.chunk[e.frame.path == Path::Frame ? 0 : 1].values(), e.body);
            e.chunk[0] = {};
            e.chunk[1] = {};
            now_known = now_known || &e == &heard.back();
        }
        return now_known;
    }

    // Forgets the frames too long ago to tell anything about the next one.
    void forgetHeard()
    {
        while (!heard.empty() && heard.front().body + kHeardSpan + kSpan < head()) {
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

    void correlate()
    {
        while (corrHead + SyncCorrelator::kBlock <= head()) {
            if (tracking && corrHead > expected + kTrack) {
                break;  // the tracked frame's read decides what comes next
            }
            const float *x = window.data() + (corrHead - base);
            if (!correlator.block(x, SyncCorrelator::kBlock, SyncCorrelator::kStep, corr.data())) {
                std::fill(corr.begin(), corr.end(), 0.0f);  // no memory for the transforms: a deaf block
            }
            seek.add(corr.data(), corr.size());
            corrHead += SyncCorrelator::kStep;
        }
    }

    // Reads every frame whose samples are all in, in stream order.
    void readDue()
    {
        std::deque<uint64_t> &cands = seek.candidates();
        for (;;) {
            const bool haveCand = !cands.empty();
            const uint64_t c = haveCand ? cands.front() : 0;
            if (haveCand && haveFrame && c + kTrack > lastFrame && c < lastFrame + kFrame - kTrack) {
                cands.pop_front();  // inside a frame already read
                continue;
            }
            if (haveCand && tracking && c + kTrack >= expected && c <= expected + kTrack) {
                // The tracked frame's own search covers it.
                if (head() < expected + kTrack + kSpan) {
                    return;
                }
                cands.pop_front();
                continue;
            }
            if (haveCand && (!tracking || c < expected)) {
                if (head() < c + kSpan) {
                    return;
                }
                cands.pop_front();
                readFrame(c);
                continue;
            }
            if (!tracking || head() < expected + kTrack + kSpan || seek.head() <= expected + kTrack) {
                return;
            }
            const uint64_t from = expected > kTrack ? expected - kTrack : 0;
            const uint64_t b = seek.best(from, expected + kTrack);
            if (!readFrame(b)) {
                expected += kFrame;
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
        if (tracking) {
            keep = std::min(keep, expected > kTrack ? expected - kTrack : 0);
        }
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
        heard.clear();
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

std::size_t Stream::memoryInUse() const
{
    const State &s = *state_;
    std::size_t objects = 0;
    for (const Object &o : s.waiting) {
        objects += o.data.capacity() + o.name.capacity() + sizeof(Object);
    }
    return sizeof(State) + s.window.capacity() * sizeof(float) + s.corr.capacity() * sizeof(float) +
           Seek::footprint() + SyncCorrelator::footprint() + FrameDemod::footprint() + s.pool.memory() + objects +
           s.heardMemory();
}

bool Stream::busy() const { return state_->pool.pending(); }

}  // namespace oxrx
