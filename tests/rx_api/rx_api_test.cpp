// libox_rx through its C interface, as a host links it: objects come back
// from recordings pushed in buffers of any size, at 44100 Hz and at another
// rate; encrypted objects with the right, a missing and a wrong passphrase;
// events in order; every misuse answered with an error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ox/rx.h"
#include "rx_support.h"

namespace oxrx::apitest {
namespace {

// Owns one handle from open to close. Copying is deleted because two copies would close the same
// handle twice. rx stays null when OxRx_open refuses the rate.
struct Receiver {
    OxRx *rx;
    explicit Receiver(int32_t rate = 44100) : rx(OxRx_open(rate)) {}
    ~Receiver() { OxRx_close(rx); }
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;
};

const std::string kText = "Hello from the C interface";

// ---- Round trips: a table of rates, sample formats and push sizes.

enum class Format { Pcm16, Float };

struct PushCase {
    int32_t rate;
    Format format;
    std::size_t step;
};

// GoogleTest finds this overload by argument type and prints a failing case as, say, "48000 float
// 4096" instead of a dump of its bytes.
void PrintTo(const PushCase &c, std::ostream *os)
{
    *os << c.rate << (c.format == Format::Pcm16 ? " pcm16 " : " float ") << c.step;
}

class PushSizes : public ::testing::TestWithParam<PushCase> {};

TEST_P(PushSizes, TextComesBackOnce)
{
    const PushCase &c = GetParam();
    // Static, so the recording is made once, by the first case to run, and shared by the later
    // ones in the process.
    static const Pcm recording = transmitText(kText);
    // Stops the case here when the transmitter gave too little, so that its failure is not taken
    // for one of the receiver.
    ASSERT_GT(recording.size(), 2u * 44100u);
    Receiver r(c.rate);
    ASSERT_NE(r.rx, nullptr);
    std::vector<Taken> got;
    // The recording is made at 44100 Hz in 16-bit samples. Only cases at another rate go through
    // the converter, so a failure at 44100 Hz cannot come from resampling.
    if (c.rate == 44100 && c.format == Format::Pcm16) {
        got = pushAndTake(r.rx, recording, c.step);
    } else if (c.rate == 44100) {
        got = pushAndTake(r.rx, toFloat(recording), c.step);
    } else {
        const std::vector<float> x = resampled(recording, c.rate);
        // resampled returns an empty vector when the conversion fails.
        ASSERT_FALSE(x.empty());
        if (c.format == Format::Float) {
            got = pushAndTake(r.rx, x, c.step);
        } else {
            Pcm pcm(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                // Filtering can overshoot full scale, and 1.0 itself becomes 32768, one more than
                // int16_t holds. Clamping before the cast gives 32767 where the value would
                // otherwise wrap to a loud negative sample.
                pcm[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, x[i] * 32768.0))));
            }
            got = pushAndTake(r.rx, pcm, c.step);
        }
    }
    // The recording carries the text in two frames, yet the object must come out once.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, OX_RX_MESSAGE);
    EXPECT_EQ(got[0].data, kText);
    EXPECT_STREQ(got[0].name.c_str(), "");
    EXPECT_STREQ(got[0].safeName.c_str(), "");
    EXPECT_EQ(got[0].encrypted, 0);
}

// The step counts samples after conversion: 1 makes a call for each sample, while 65536 at 44100
// Hz is about 1.5 seconds in one push. 22050 Hz covers a rate below the recording's own.
INSTANTIATE_TEST_SUITE_P(Table, PushSizes,
                         ::testing::Values(PushCase{44100, Format::Pcm16, 1}, PushCase{44100, Format::Pcm16, 333},
                                           PushCase{44100, Format::Float, 4096},
                                           PushCase{44100, Format::Pcm16, 65536}, PushCase{48000, Format::Float, 1},
                                           PushCase{48000, Format::Pcm16, 333}, PushCase{48000, Format::Float, 4096},
                                           PushCase{48000, Format::Float, 65536},
                                           PushCase{22050, Format::Float, 1000}));

// ---- Files: the name as sent and made safe.

struct FileCase {
    const char *label;
    std::string name;
    std::string safe;  // empty: only what every safe name must be
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.label; }

class Files : public ::testing::TestWithParam<FileCase> {};

TEST_P(Files, NameAndContents)
{
    const FileCase &c = GetParam();
    // The newline, the control bytes and 0xff, which is not valid UTF-8, show that contents come
    // back as bytes and not as cleaned-up text.
    const std::string contents = "file contents\n\x01\x02\xff";
    Receiver r;
    const std::vector<Taken> got = pushAndTake(r.rx, transmitFile(c.name, contents), 4093);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, OX_RX_FILE);
    EXPECT_EQ(got[0].data, contents);
    EXPECT_EQ(got[0].name, c.name);
    const std::string &safe = got[0].safeName;
    // Rows without an exact expectation skip only this comparison. The checks after it hold for
    // every row: a safe name is not empty, has no separator and no "..", and does not start with a
    // dot.
    if (!c.safe.empty()) {
        EXPECT_EQ(safe, c.safe);
    }
    EXPECT_FALSE(safe.empty());
    EXPECT_EQ(safe.find_first_of("/\\"), std::string::npos) << safe;
    EXPECT_EQ(safe.find(".."), std::string::npos) << safe;
    EXPECT_NE(safe.front(), '.') << safe;
}

std::string longName()
{
    // 127 two-byte characters and "x": 255 bytes, the longest name sent.
    std::string s;
    for (int i = 0; i < 127; ++i) {
        s += "\xc3\xa9";
    }
    return s + "x";
}

// The hidden name loses its dot and keeps the rest, and the 255-byte name must come back whole in
// both forms, so making a name safe may not shorten it.
INSTANTIATE_TEST_SUITE_P(Names, Files,
                         ::testing::Values(FileCase{"Plain", "photo.jpg", "photo.jpg"},
                                           FileCase{"Climbing", "../../etc/passwd", ""},
                                           FileCase{"Backslashes", "..\\..\\boot.ini", ""},
                                           FileCase{"Hidden", ".profile", "profile"},
                                           FileCase{"Longest", longName(), longName()}));

// ---- Encryption, through the session's stream.

class Encrypted : public ::testing::Test {
protected:
    // Made once for the suite and only read by its tests. sessionStream runs the process-wide
    // session, so no other session may be running at this point.
    static void SetUpTestSuite() { stream_ = new Pcm(sessionStream("under a passphrase", "open sesame", 3)); }
    static void TearDownTestSuite()
    {
        delete stream_;
        stream_ = nullptr;
    }
    static Pcm *stream_;
};
Pcm *Encrypted::stream_ = nullptr;

TEST_F(Encrypted, RightMissingAndWrongPassphrase)
{
    // A length of -1 takes the passphrase up to its terminating zero. A length of 11 takes just
    // "open sesame" out of "open sesame-and-more", so that row must decrypt as the first one does.
    struct Case {
        const char *passphrase;
        int32_t length;
        bool delivered;
        int32_t event;
    };
    const Case cases[] = {
        {"open sesame", -1, true, OX_RX_EVENT_OBJECT},
        {"open sesame-and-more", 11, true, OX_RX_EVENT_OBJECT},
        {nullptr, 0, false, OX_RX_EVENT_NEED_PASSPHRASE},
        {"", -1, false, OX_RX_EVENT_NEED_PASSPHRASE},
        {"close sesame", -1, false, OX_RX_EVENT_WRONG_PASSPHRASE},
    };
    // If the session fails to start, sessionStream returns only its two quiet stretches, 22050
    // samples. That falls short of the 132300 asked for here, so the rows expecting no object
    // cannot pass on silence.
    ASSERT_GT(stream_->size(), 3u * 44100u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.passphrase == nullptr ? "(none)" : c.passphrase);
        Receiver r;
        Events events;
        OxRx_setEventCallback(r.rx, &Events::record, &events);
        // The null row makes no call at all, while the empty string is set explicitly. Both must
        // end in a request for a passphrase, not in a wrong one.
        if (c.passphrase != nullptr) {
            ASSERT_EQ(OxRx_setPassphrase(r.rx, c.passphrase, c.length), 0);
        }
        const std::vector<Taken> got = pushAndTake(r.rx, *stream_, 1500);
        // A lower bound, as the three frames may raise the same event more than once.
        EXPECT_GE(events.count(c.event), 1);
        if (c.delivered) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].data, "under a passphrase");
            EXPECT_EQ(got[0].encrypted, 1);
            EXPECT_EQ(events.count(OX_RX_EVENT_NEED_PASSPHRASE) + events.count(OX_RX_EVENT_WRONG_PASSPHRASE), 0);
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(events.count(OX_RX_EVENT_OBJECT), 0);
        }
    }
}

// A reset forgets what was heard and the passphrase: the same stream then
// needs one again.
TEST_F(Encrypted, ResetForgetsThePassphrase)
{
    Receiver r;
    Events events;
    OxRx_setEventCallback(r.rx, &Events::record, &events);
    ASSERT_EQ(OxRx_setPassphrase(r.rx, "open sesame", -1), 0);
    // Half the stream holds the leading silence and about half of the three frames, so the
    // receiver has something to forget.
    const std::size_t half = stream_->size() / 2;
    ASSERT_GE(OxRx_pushPcm16(r.rx, stream_->data(), static_cast<int32_t>(half)), 0);
    OxRx_reset(r.rx);
    OxRxObject o;
    EXPECT_EQ(OxRx_takeObject(r.rx, &o), 0);  // whatever decoded before is gone
    // Drops the events from before the reset, so the counts below speak of the second pass alone.
    // The callback is not set again: those counts rely on the reset having kept it.
    events.list.clear();
    const std::vector<Taken> got = pushAndTake(r.rx, *stream_, 4096);
    EXPECT_TRUE(got.empty());
    EXPECT_GE(events.count(OX_RX_EVENT_NEED_PASSPHRASE), 1);
    EXPECT_EQ(events.count(OX_RX_EVENT_OBJECT), 0);
}

// ---- Events and stats.

TEST(Events, ArriveInOrderWithTheirValues)
{
    Receiver r;
    Events events;
    OxRx_setEventCallback(r.rx, &Events::record, &events);
    const Pcm x = transmitText(kText, 3);
    int32_t waiting = 0;
    for (std::size_t i = 0; i < x.size(); i += 2000) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(2000, x.size() - i));
        // A push returns the number of objects waiting, or a negative error. The value kept from
        // the last push is the one checked after the loop.
        waiting = OxRx_pushPcm16(r.rx, x.data() + i, n);
        ASSERT_GE(waiting, 0);
    }
    EXPECT_EQ(waiting, 1);
    ASSERT_FALSE(events.list.empty());
    // Headers and objects are found inside frames, so no other event may come first.
    EXPECT_EQ(events.list.front().first, OX_RX_EVENT_FRAME);
    int32_t frames = 0;
    int objects = 0;
    for (const auto &[event, value] : events.list) {
        // Takes OX_RX_EVENT_FRAME and OX_RX_EVENT_DROPPED as the lowest and highest event codes;
        // an event added outside them fails here.
        ASSERT_GE(event, OX_RX_EVENT_FRAME);
        ASSERT_LE(event, OX_RX_EVENT_DROPPED);
        switch (event) {
        case OX_RX_EVENT_FRAME:
            EXPECT_GT(value, frames);  // frames seen so far: rising
            frames = value;
            break;
        case OX_RX_EVENT_HEADER:
            EXPECT_GE(value, 0);
            break;
        case OX_RX_EVENT_OBJECT:
            EXPECT_GT(frames, 0);
            EXPECT_EQ(value, ++objects);  // objects waiting, none taken yet
            break;
        default:
            ADD_FAILURE() << "event " << event << " on a clean recording";
        }
    }
    EXPECT_EQ(objects, 1);
    // Three frames were sent, so a higher count would mean that one was seen twice or found in
    // silence.
    EXPECT_LE(frames, 3);

    OxRxStats stats;
    OxRx_getStats(r.rx, &stats);
    EXPECT_GE(stats.framesSeen, 1);
    EXPECT_GE(stats.headersDecoded, 1);
    EXPECT_GE(stats.attempts, 1);
    // One container, although three frames carried it.
    EXPECT_EQ(stats.containers, 1);
    EXPECT_GT(stats.coverage, 0.0f);
    EXPECT_LE(stats.coverage, 1.0f);
    EXPECT_TRUE(std::isfinite(stats.snrDb));
    EXPECT_NEAR(stats.clockPpm, 0.0f, 3.0f);  // sent and recorded at 44100 Hz

    // Taken once, then nothing waits; the callback may be switched off.
    EXPECT_EQ(takeAll(r.rx).size(), 1u);
    OxRxObject o;
    EXPECT_EQ(OxRx_takeObject(r.rx, &o), 0);
    OxRx_setEventCallback(r.rx, nullptr, nullptr);
    const std::size_t before = events.list.size();
    // These 20000 samples are the 11025 of leading silence and the first 8975 of a frame, too
    // little for an object, so the push reports none waiting.
    EXPECT_EQ(OxRx_pushPcm16(r.rx, x.data(), 20000), 0);
    EXPECT_EQ(events.list.size(), before);
}

// A capsule whose CRC checks but whose fields lie (a file claiming a longer
// name than it holds) is reported and not delivered.
TEST(Events, ACorruptCapsuleIsReported)
{
    Receiver r;
    Events events;
    OxRx_setEventCallback(r.rx, &Events::record, &events);
    // The 200 is the claimed length of the name, while only the seven letters follow it. A reader
    // trusting that length would run past the end of the capsule.
    const Pcm x = transmitCapsule({3, 12, 0, 0, 200, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 1);
    EXPECT_TRUE(pushAndTake(r.rx, x, 4096).empty());
    EXPECT_GE(events.count(OX_RX_EVENT_CORRUPT), 1);
    EXPECT_EQ(events.count(OX_RX_EVENT_OBJECT), 0);
}

// Non-finite samples count as silence and leave the converter usable.
TEST(Input, NonFiniteSamplesDoNotSpoilWhatFollows)
{
    for (const int32_t rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        Receiver r(rate);
        // The largest float is finite but far beyond full scale: multiplied by 32768 it overflows
        // to infinity, so a test for finite input alone would not cover it.
        std::vector<float> junk(5000, std::numeric_limits<float>::quiet_NaN());
        junk[1] = std::numeric_limits<float>::infinity();
        junk[2] = -std::numeric_limits<float>::infinity();
        junk[3] = std::numeric_limits<float>::max();
        ASSERT_EQ(OxRx_pushFloat(r.rx, junk.data(), static_cast<int32_t>(junk.size())), 0);
        const Pcm x = transmitText(kText);
        // Pushed into the same receiver that took the junk. One NaN kept in a filter's history
        // would spread through the samples after it and lose the text.
        const std::vector<Taken> got =
            rate == 44100 ? pushAndTake(r.rx, toFloat(x), 4096) : pushAndTake(r.rx, resampled(x, rate), 4096);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, kText);
    }
}

// ---- Misuse.

TEST(Misuse, RatesOutsideTheRangeAreRefused)
{
    // 7999 and 192001 lie one step outside the accepted range, whose ends, 8000 and 192000, are
    // opened in the second loop.
    for (const int32_t rate : {7999, 192001, 0, -1, -44100, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()}) {
        EXPECT_EQ(OxRx_open(rate), nullptr) << rate;
    }
    for (const int32_t rate : {8000, 11025, 44100, 96000, 192000}) {
        OxRx *rx = OxRx_open(rate);
        EXPECT_NE(rx, nullptr) << rate;
        OxRx_close(rx);
    }
}

TEST(Misuse, NullHandlesBuffersAndNegativeCounts)
{
    const int16_t pcm[4] = {};
    const float samples[4] = {};
    OxRxObject o;
    std::memset(&o, 0x5a, sizeof o);
    EXPECT_EQ(OxRx_setPassphrase(nullptr, "x", -1), OX_RX_ERROR_ARGUMENT);
    EXPECT_EQ(OxRx_pushPcm16(nullptr, pcm, 4), OX_RX_ERROR_ARGUMENT);
    EXPECT_EQ(OxRx_pushFloat(nullptr, samples, 4), OX_RX_ERROR_ARGUMENT);
    EXPECT_EQ(OxRx_takeObject(nullptr, &o), OX_RX_ERROR_ARGUMENT);
    OxRx_close(nullptr);
    OxRx_reset(nullptr);
    OxRx_setEventCallback(nullptr, &Events::record, nullptr);
    OxRxStats stats;
    // Filled with a non-zero pattern, so the zeros checked below must have been written by
    // OxRx_getStats, even without a receiver.
    std::memset(&stats, 0x5a, sizeof stats);
    OxRx_getStats(nullptr, &stats);
    EXPECT_EQ(stats.framesSeen, 0);
    EXPECT_EQ(stats.containers, 0);
    EXPECT_EQ(stats.coverage, 0.0f);
    EXPECT_EQ(stats.snrDb, 0.0f);
    EXPECT_EQ(stats.clockPpm, 0.0f);
    OxRx_getStats(nullptr, nullptr);

    Receiver r;
    ASSERT_NE(r.rx, nullptr);
    struct Call {
        const char *what;
        int32_t result;
    };
    // The calls run in this order while the array is built, all on one receiver; the loop then
    // compares their results. The smallest int32_t is included because its negation does not fit
    // the type.
    const Call calls[] = {
        {"pcm16 NULL", OxRx_pushPcm16(r.rx, nullptr, 4)},
        {"pcm16 -1", OxRx_pushPcm16(r.rx, pcm, -1)},
        {"pcm16 min", OxRx_pushPcm16(r.rx, pcm, std::numeric_limits<int32_t>::min())},
        {"float NULL", OxRx_pushFloat(r.rx, nullptr, 4)},
        {"float -1", OxRx_pushFloat(r.rx, samples, -1)},
        {"take NULL", OxRx_takeObject(r.rx, nullptr)},
        {"passphrase NULL", OxRx_setPassphrase(r.rx, nullptr, 3)},
        {"passphrase NULL -1", OxRx_setPassphrase(r.rx, nullptr, -1)},
        {"passphrase -2", OxRx_setPassphrase(r.rx, "x", -2)},
    };
    for (const Call &c : calls) {
        EXPECT_EQ(c.result, OX_RX_ERROR_ARGUMENT) << c.what;
    }
    // Empty pushes are fine, with or without a buffer.
    EXPECT_EQ(OxRx_pushPcm16(r.rx, nullptr, 0), 0);
    EXPECT_EQ(OxRx_pushFloat(r.rx, samples, 0), 0);
    // A null passphrase is accepted with length 0 but refused with 3 or -1, where there would be
    // bytes to read.
    EXPECT_EQ(OxRx_setPassphrase(r.rx, nullptr, 0), 0);
    OxRx_getStats(r.rx, nullptr);
    EXPECT_EQ(OxRx_takeObject(r.rx, &o), 0);
}

TEST(Misuse, ObjectFreeIsNullAndTwiceSafe)
{
    Receiver r;
    const Pcm x = transmitText(kText);
    ASSERT_EQ(OxRx_pushPcm16(r.rx, x.data(), static_cast<int32_t>(x.size())), 1);
    OxRxObject o;
    std::memset(&o, 0x5a, sizeof o);  // whatever the caller's struct held is overwritten
    ASSERT_EQ(OxRx_takeObject(r.rx, &o), 1);
    // An assertion, because the string below reads through this pointer.
    ASSERT_NE(o.data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.data), static_cast<std::size_t>(o.length)), kText);
    // Freeing also resets the struct: null data, zero length, empty name. That is what lets the
    // second call find nothing left to release.
    OxRxObject_free(&o);
    EXPECT_EQ(o.data, nullptr);
    EXPECT_EQ(o.length, 0);
    EXPECT_EQ(o.name[0], '\0');
    OxRxObject_free(&o);
    OxRxObject_free(nullptr);
    EXPECT_EQ(OxRx_takeObject(r.rx, &o), 0);
}

// The callback may not push into, take from or reset its own receiver.
TEST(Misuse, TheCallbackCannotReenter)
{
    // Calls back into the receiver that is raising the event. The arguments are valid, so an error
    // can only come from the re-entry itself.
    struct Reentry {
        OxRx *rx;
        int calls = 0;
        std::vector<int32_t> results;
        static void onEvent(void *user, int32_t, int32_t)
        {
            auto *self = static_cast<Reentry *>(user);
            const int16_t pcm[2] = {};
            OxRxObject o;
            self->results.push_back(OxRx_pushPcm16(self->rx, pcm, 2));
            self->results.push_back(OxRx_takeObject(self->rx, &o));
            self->results.push_back(OxRx_setPassphrase(self->rx, "x", 1));
            // Returns nothing, so its refusal shows only in the outcome: the outer push still
            // reports one object and takeAll still finds it.
            OxRx_reset(self->rx);
            ++self->calls;
        }
    };
    Receiver r;
    Reentry re{r.rx, 0, {}};
    OxRx_setEventCallback(r.rx, &Reentry::onEvent, &re);
    const Pcm x = transmitText(kText);
    EXPECT_EQ(OxRx_pushPcm16(r.rx, x.data(), static_cast<int32_t>(x.size())), 1);
    EXPECT_GT(re.calls, 0);
    for (const int32_t result : re.results) {
        EXPECT_EQ(result, OX_RX_ERROR_ARGUMENT);
    }
    EXPECT_EQ(takeAll(r.rx).size(), 1u);
}

// ---- Version.

TEST(Version, FollowsTheProject)
{
    // The first comparison sets the linked library against the header it is used with, the second
    // the header against the build's project version.
    EXPECT_STREQ(OxRx_version(), OX_RX_VERSION);
    EXPECT_STREQ(OX_RX_VERSION, OX_PROJECT_VERSION);
    const std::string parts = std::to_string(OX_RX_VERSION_MAJOR) + "." + std::to_string(OX_RX_VERSION_MINOR) + "." +
                              std::to_string(OX_RX_VERSION_PATCH);
    // The numeric parts must spell the string, as 1, 2 and 3 would give "1.2.3".
    EXPECT_EQ(parts, OX_RX_VERSION);
}

}  // namespace
}  // namespace oxrx::apitest
