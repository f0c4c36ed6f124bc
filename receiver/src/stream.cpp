// Stand-in for the streaming receiver: keeps the recent recording and runs
// the whole-recording decode over it every tenth of a second, delivering
// each object it has not delivered before. The real streaming stages
// replace it; the interface stays.
#include "ox_rx/stream.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

#include "wipe.h"

namespace oxrx {

namespace {
constexpr std::size_t kRunEvery = 4410;
constexpr std::size_t kKeep = std::size_t{44100} * 12;

bool sameObject(const Object &a, const Object &b)
{
    return a.kind == b.kind && a.messageType == b.messageType && a.name == b.name && a.data == b.data;
}
}  // namespace

struct Stream::State {
    StreamConfig config;
    EventFn handler;
    std::vector<float> samples;
    std::size_t sinceRun = 0;
    std::deque<Object> waiting;
    std::vector<Object> delivered;
    Stats stats;
    Status lastStatus = Status::NothingDecodable;

    void emit(Event e, int value)
    {
        if (handler) {
            handler(e, value);
        }
    }

    void run()
    {
        sinceRun = 0;
        Result r = receive(samples.data(), samples.size(), config.decode);
        if (r.stats.framesSeen > stats.framesSeen) {
            emit(Event::Frame, r.stats.framesSeen);
        }
        stats = r.stats;
        for (Object &o : r.objects) {
            const bool old = std::any_of(delivered.begin(), delivered.end(),
                                         [&](const Object &d) { return sameObject(d, o); });
            if (!old) {
                delivered.push_back(o);
                waiting.push_back(std::move(o));
                emit(Event::Object, static_cast<int>(waiting.size()));
            }
        }
        if (r.status != lastStatus) {
            lastStatus = r.status;
            switch (r.status) {
            case Status::NeedPassphrase:
                emit(Event::NeedPassphrase, 0);
                break;
            case Status::WrongPassphrase:
                emit(Event::WrongPassphrase, 0);
                break;
            case Status::DigestMismatch:
                emit(Event::DigestMismatch, 0);
                break;
            case Status::CorruptCapsule:
                emit(Event::Corrupt, 0);
                break;
            default:
                break;
            }
        }
    }
};

Stream::Stream(const StreamConfig &config) : state_(std::make_unique<State>())
{
    state_->config = config;
}

Stream::~Stream()
{
    if (!state_->config.decode.passphrase.empty()) {
        std::string &p = state_->config.decode.passphrase;
        detail::wipe(p.data(), p.size());
    }
}

void Stream::setPassphrase(std::string_view passphrase)
{
    std::string &p = state_->config.decode.passphrase;
    detail::wipe(p.data(), p.size());
    p.assign(passphrase.begin(), passphrase.end());
}

void Stream::setEventHandler(EventFn handler) { state_->handler = std::move(handler); }

void Stream::reset()
{
    State &s = *state_;
    s.samples.clear();
    s.sinceRun = 0;
    s.waiting.clear();
    s.delivered.clear();
    s.stats = Stats{};
    s.lastStatus = Status::NothingDecodable;
}

std::size_t Stream::push(const float *samples, std::size_t count)
{
    State &s = *state_;
    for (std::size_t i = 0; i < count; ++i) {
        s.samples.push_back(std::isfinite(samples[i]) ? samples[i] : 0.0f);
        if (++s.sinceRun >= kRunEvery) {
            s.run();
        }
    }
    if (s.samples.size() > kKeep) {
        s.samples.erase(s.samples.begin(), s.samples.end() - static_cast<std::ptrdiff_t>(kKeep / 2));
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

double Stream::snrDb() const { return 0.0; }

}  // namespace oxrx
