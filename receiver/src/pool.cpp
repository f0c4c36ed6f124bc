// A stream's containers within a budget (see pool.h).
#include "pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "assembler.h"

namespace oxrx::detail {
namespace {
// Collects frames into containers by header identity, decodes them when ready and hands the opened
// objects to the waiting list, all against one memory budget. take finds or creates an entry, adds
// the frame and queues the entry's id; attemptOne pops ids, runs the decoder and passes a decoded
// container to open. held_ is the sum of the entries' held bytes and working_ covers the running
// attempt, so every change to an entry's share must be mirrored in held_. Entries live in a vector
// that moves them, which is why the queue carries ids and not pointers.
constexpr uint64_t kRecent = uint64_t{2} * kFrameLength;
}  // namespace

Pool::Pool(const StreamConfig &config, Stats *stats, std::deque<Object> *waiting, const EventFn *emit)
    : config_(config), stats_(*stats), waiting_(*waiting), emit_(*emit)
{
    passphraseChanged();
}

Pool::~Pool() = default;

void Pool::emit(Event e, int value) const
{
    if (emit_) {
        emit_(e, value);
    }
}

// Reads config_ by reference, so the new passphrase must be stored there before the call. The
// constructor uses it for the first hash, when there are no entries to requeue.
void Pool::passphraseChanged()
{
    keyOk_ = false;
    keyHash_ = 0;
    if (!config_.decode.passphrase.empty()) {
        keyHash_ = keyHashOf(config_.decode.passphrase, &keyOk_);
    }
    // The queued flag keeps an id from entering the queue twice when the passphrase changes again
    // before the next attempt.
    for (Entry &e : entries_) {
        if (e.locked && !e.queued) {
            e.queued = true;
            queue_.push_back(e.id);
        }
    }
}

void Pool::clear()
{
    entries_.clear();
    queue_.clear();
    held_ = 0;
    working_ = 0;
}

void Pool::dropAll()
{
    // working_ is cleared as well, because an exception leaving an attempt skips the line in
    // attemptOne that resets it.
    queue_.clear();
    working_ = 0;
    // Taken from the back, so that no erase has to shift the remaining entries. Entries without a
    // container go silently.
    while (!entries_.empty()) {
        drop(entries_.size() - 1, true);
    }
    held_ = 0;
}

// Identity is the unit count, the hash and the encrypted flag together. The pointer holds only
// until entries_ next grows or shrinks.
Pool::Entry *Pool::find(const Header &h)
{
    const bool encrypted = (h.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0;
    for (Entry &e : entries_) {
        if (e.units == h.units() && e.hash == h.hash() && e.encrypted == encrypted) {
            return &e;
        }
    }
    return nullptr;
}

bool Pool::wants(const Header &h)
{
    const Entry *e = find(h);
    // A locked entry still has its container and so answers true; its frame then only refreshes
    // lastHeard in take.
    return e == nullptr || e->container != nullptr;
}

Pool::Entry *Pool::byId(uint64_t id)
{
    for (Entry &e : entries_) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// Erasing shifts the later entries, so indexes, pointers and references to them go stale. An id
// left in the queue is harmless: attemptOne skips ids it cannot find.
void Pool::drop(std::size_t index, bool event)
{
    Entry &e = entries_[index];
    held_ -= e.held;
    if (event && e.container) {
        emit(Event::Dropped, static_cast<int>(e.container->bits() / 8));
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

// On false, whatever was forgotten or dropped along the way stays gone.
bool Pool::makeRoom(std::size_t need, uint64_t keep, uint64_t now)
{
    // Frames kept for the decoder's feedback go before any container does.
    for (Entry &e : entries_) {
        if (held_ + working_ + need <= config_.memoryBudget) {
            return true;
        }
        if (e.id != keep && e.container && e.container->keptBytes() > 0) {
            e.container->forget();
            held_ -= e.held;
            // Without its kept frames the entry counts only its base size, so its share is taken
            // out of held_ and put back at the new figure.
            e.held = Container::heldBytes(e.container->bits());
            held_ += e.held;
        }
    }
    while (held_ + working_ + need > config_.memoryBudget) {
        // Not heard lately before heard lately, then the least complete, then the oldest.
        std::size_t victim = entries_.size();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry &e = entries_[i];
            // An entry holding no bytes would free nothing, so it is no candidate.
            if (e.id == keep || e.held == 0 || !e.container) {
                continue;
            }
            if (victim == entries_.size()) {
                victim = i;
                continue;
            }
            const Entry &v = entries_[victim];
            const bool eRecent = now - e.lastHeard < kRecent;
            const bool vRecent = now - v.lastHeard < kRecent;
            const double ec = e.container->coverage();
            const double vc = v.container->coverage();
            // Between two entries alike in recency, coverage 0.4 is dropped before 0.7; at equal
            // coverage the smaller lastHeard goes.
            if (eRecent != vRecent ? !eRecent : (ec != vc ? ec < vc : e.lastHeard < v.lastHeard)) {
                victim = i;
            }
        }
        if (victim == entries_.size()) {
            return false;
        }
        drop(victim, true);
    }
    return true;
}

void Pool::updateCoverage()
{
    double c = 0.0;
    for (const Entry &e : entries_) {
        if (e.container && !e.container->done()) {
            c = std::max(c, e.container->coverage());
        }
    }
    // A running maximum: dropping or finishing a container does not lower the reported figure.
    stats_.coverage = std::max(stats_.coverage, c);
}

void Pool::take(const Header &h, const std::vector<double> &chunk, uint64_t now, const FrameDemod *cells)
{
    Entry *e = find(h);
    if (e == nullptr) {
        const uint32_t K = h.units() * uint32_t{OX_HEADER_UNIT_BITS};
        if (K == 0 || K > maxContainerBits()) {
            return;
        }
        ++stats_.containers;
        Entry fresh;
        fresh.id = nextId_++;
        fresh.units = h.units();
        fresh.hash = h.hash();
        fresh.encrypted = (h.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0;
        fresh.lastHeard = now;
        const std::size_t need = Container::heldBytes(K);
        // The need is compared with the whole budget first, so that a container that could never
        // fit does not push out the others. Ids start at 1, so a keep of 0 protects no entry.
        if (need <= config_.memoryBudget && makeRoom(need, 0, now)) {
            try {
                fresh.container = std::make_unique<Container>(h);
                fresh.held = need;
            } catch (const std::exception &) {
                fresh.container.reset();
            }
        }
        if (!fresh.container) {
            // Refused: remembered like a decoded one, so that its further
            // frames are not refused (and reported) one by one.
            emit(Event::Dropped, static_cast<int>(K / 8));
        }
        // Only entries without a container are evicted here, so the list can pass kMaxRemembered
        // while containers fill it.
        if (entries_.size() >= kMaxRemembered) {
            // The oldest identity without a container goes first.
            std::size_t oldest = entries_.size();
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                if (!entries_[i].container && !entries_[i].locked &&
                    (oldest == entries_.size() || entries_[i].lastHeard < entries_[oldest].lastHeard)) {
                    oldest = i;
                }
            }
            if (oldest != entries_.size()) {
                drop(oldest, false);
            }
        }
        entries_.push_back(std::move(fresh));
        e = &entries_.back();
        held_ += e->held;
    }
    // Also refreshed for opened or refused entries, so their identity is remembered from the last
    // frame heard, not the first.
    e->lastHeard = now;
    Container *c = e->container.get();
    if (c == nullptr || c->done()) {
        return;
    }
    // Kept cells never push another container out: they are kept only
    // where they fit beside everything held and this container's attempt.
    const bool room = cells != nullptr && c->keeps() &&
                      held_ + working_ + KeptFrame::bytes() + Container::attemptBytes(c->bits()) +
                              Container::refineBytes(c->bits()) <=
                          config_.memoryBudget;
    c->add(h, chunk, room ? cells : nullptr);
    // add may have kept the cells, so the entry's share is recomputed and swapped in held_.
    held_ -= e->held;
    e->held = Container::heldBytes(c->bits()) + c->keptBytes();
    held_ += e->held;
    updateCoverage();
    if (c->ready() && !e->queued) {
        e->queued = true;
        queue_.push_back(e->id);
    }
}

void Pool::open(Entry &e)
{
    Container &c = *e.container;
    Object object;
    std::string problem;
    const Status s = openContainer(c, config_.decode.passphrase, keyOk_, keyHash_, &object, &problem);
    // Read before the switch, as the container may be gone by the end of this function.
    const int bytes = static_cast<int>(c.bits() / 8);
    e.locked = false;
    switch (s) {
    case Status::Delivered:
        waiting_.push_back(std::move(object));
        emit(Event::Object, static_cast<int>(waiting_.size()));
        break;
    case Status::NeedPassphrase:
        e.locked = true;
        emit(Event::NeedPassphrase, bytes);
        break;
    case Status::WrongPassphrase:
        e.locked = true;
        emit(Event::WrongPassphrase, bytes);
        break;
    case Status::DigestMismatch:
        e.locked = true;
        emit(Event::DigestMismatch, bytes);
        break;
    default:
        emit(Event::Corrupt, bytes);
        break;
    }
    // An entry that is not locked keeps just its identity, which makes take ignore further frames
    // of it. A locked one keeps its decoded bytes for the next passphrase.
    if (!e.locked) {
        held_ -= e.held;
        e.held = 0;
        e.container.reset();
    }
}

// Stale ids are discarded without counting as work; false means the queue ran empty. A failed
// decode still returns true.
bool Pool::attemptOne()
{
    while (!queue_.empty()) {
        const uint64_t id = queue_.front();
        queue_.pop_front();
        Entry *e = byId(id);
        if (e == nullptr || !e->container) {
            continue;
        }
        // Cleared before the work, so that a later frame or passphrase change can queue the entry
        // again.
        e->queued = false;
        Container &c = *e->container;
        if (c.done()) {
            // Decoded before, opened again under a new passphrase.
            open(*e);
            return true;
        }
        const std::size_t work =
            Container::attemptBytes(c.bits()) + (c.keptBytes() > 0 ? Container::refineBytes(c.bits()) : 0);
        // Room for the decoder's state is made by dropping others; the
        // attempt itself is never refused (its state lasts only for it).
        makeRoom(work, id, e->lastHeard);
        // makeRoom may have erased entries, leaving e and c stale, so the entry is looked up
        // again. It still exists, since its own id was passed as keep.
        e = byId(id);
        working_ = work;
        ++stats_.attempts;
        bool ok = e->container->attempt(config_.decode.maxIterations, config_.decode.extrinsicScale);
        // True when three times the container's bits fit in one chunk, which allows 6 feedback
        // rounds instead of 3. The product is 64-bit so that it cannot wrap.
        const bool oneFrame = uint64_t{3} * e->container->bits() <= OX_CHUNK_BITS;
        const int rounds = oneFrame ? kSmallFeedbackRounds : kFeedbackRounds;
        // refine is tested last, so it runs only when another attempt may follow; a false from it
        // ends the rounds.
        for (int round = 0; !ok && round < rounds && e->container->refine(); ++round) {
            ok = e->container->attempt(config_.decode.maxIterations, config_.decode.extrinsicScale);
        }
        working_ = 0;
        if (ok) {
            // Only the decoded bytes stay.
            e->container->release();
            // Must precede open, which subtracts e.held when it lets the container go.
            held_ -= e->held;
            e->held = e->container->bytes().size() + sizeof(Container);
            held_ += e->held;
            open(*e);
        }
        return true;
    }
    return false;
}

void Pool::expire(uint64_t now)
{
    // Walks backwards, so that an erase shifts only entries already checked.
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const Entry &e = entries_[i];
        const bool live = e.container && !e.container->done();
        const uint64_t bound = live ? kIdle : kRemember;
        // The first test keeps the unsigned difference from wrapping. A live container silent for
        // exactly 16 frame lengths stays and goes one sample later; other entries have 64.
        if (now > e.lastHeard && now - e.lastHeard > bound) {
            drop(i, false);
        }
    }
}

}  // namespace oxrx::detail
