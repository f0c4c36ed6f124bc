// The transmitter session: the events of every outcome of the preparation,
// the kinds and names it packs, the order of its stages, its settings, and
// the calls it refuses (init while running, pulls and destroy without a
// session) without crashing or leaking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log_capture.h"
#include "music_wav.h"
#include "ox/crypto.h"
#include "ox/psycho.h"
#include "session_support.h"

namespace {

using ox::test::LogCapture;
using ox::test::SessionFixture;
namespace bridge = ox::bridge;

// What the replaced stages saw, for the tests that look inside the session.
struct Seen {
    std::vector<std::string> calls;
    int messageType = -1;
    std::string fileName;
    int packMode = -1;
    int envelope = -1;
    int frames = 0;
};
Seen seen;

int recordPackMessage(const uint8_t *p, uint32_t n, int type, bvec *c, int mode)
{
    seen.calls.push_back("pack");
    seen.messageType = type;
    seen.packMode = mode;
    return packMessage(p, n, type, c, mode);
}
int recordPackFile(const char *path, const char *name, bvec *c, int mode)
{
    seen.calls.push_back("packFile");
    seen.fileName = name;
    seen.packMode = mode;
    return packFile(path, name, c, mode);
}
int recordCompress(bvec *c, int length, int level, int envelope)
{
    seen.calls.push_back("compress");
    seen.envelope = envelope;
    return compressContainer(c, length, level, envelope);
}
int recordEncrypt(OxTx *tx, bvec *c, int length)
{
    seen.calls.push_back("encrypt");
    return encryptContainer(tx, c, length);
}
int recordEncode(OxTx *tx, bvec *c, int length)
{
    seen.calls.push_back("encode");
    return OxTx_encodeContainer(tx, c, length);
}
void countFrame(OxTx *tx, vec16 *out)
{
    ++seen.frames;
    OxTx_getFrame_fxp(tx, out);
}
int failCompress(bvec *, int, int, int) { return -1; }
int failEncode(OxTx *, bvec *, int) { return -1; }

bridge::Stages recordingStages()
{
    bridge::Stages s = bridge::defaultStages();
    s.packMessage = &recordPackMessage;
    s.packFile = &recordPackFile;
    s.compressContainer = &recordCompress;
    s.encryptContainer = &recordEncrypt;
    s.encodeContainer = &recordEncode;
    s.getFrame = &countFrame;
    return s;
}

class SessionTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        seen = Seen{};
    }
    static std::string tempFile(const std::string &name, const std::string &contents)
    {
        const std::string path = ::testing::TempDir() + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(contents.data(), 1, contents.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

// ---- Outcomes of the preparation and their events.

TEST_F(SessionTest, FreshSessionHasCompressionOnAndEncryptionOff)
{
    EXPECT_FALSE(bridge::isObjectEncrypted());
    bridge::setStages(recordingStages());
    ASSERT_EQ(start("defaults", 4096), 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"pack", "compress", "encode"}));
    EXPECT_EQ(seen.packMode, OX_PACK_PLAIN);
    EXPECT_FALSE(bridge::isObjectEncrypted());
}

struct Outcome {
    const char *name;
    bool encrypt;
    bool failCompression;
    bool failEncoding;
    bool tooLong;
    std::vector<int> events;
};

void PrintTo(const Outcome &o, std::ostream *os) { *os << o.name; }

class SessionOutcomeTest : public SessionTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(SessionOutcomeTest, SendsItsEventsAndStartsFramesOnlyWhenPrepared)
{
    const Outcome &o = GetParam();
    bridge::Stages stages = recordingStages();
    if (o.failCompression) {
        stages.compressContainer = &failCompress;
    }
    if (o.failEncoding) {
        stages.encodeContainer = &failEncode;
    }
    bridge::setStages(stages);
    bridge::enableEncryption(o.encrypt);  // no passphrase is set: encryption fails
    const std::string text = o.tooLong ? std::string(OX_MAX_MESSAGE_LENGTH + 1, 'x') : std::string("outcome");
    const bool ready = o.events == std::vector<int>{OX_EVENT_READY};

    EXPECT_EQ(start(text, 4096), ready ? 1 : 0);
    EXPECT_EQ(events_.codes, o.events);
    const bridge::PumpStatus status = bridge::pumpStatus();
    EXPECT_EQ(status.transmitting, ready);
    EXPECT_EQ(status.workerRunning, ready);
    EXPECT_EQ(seen.frames, ready ? 2 : 0);
    EXPECT_TRUE(status.initialised);  // the host still calls destroy
    uint8_t out[4096];
    EXPECT_EQ(bridge::pull(out, sizeof out), ready ? 1 : 0);
    bridge::destroy();
    EXPECT_FALSE(bridge::pumpStatus().initialised);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionOutcomeTest,
    ::testing::Values(Outcome{"Prepared", false, false, false, false, {OX_EVENT_READY}},
                      Outcome{"PackingFails", false, false, false, true, {OX_EVENT_PACK_FAILED, OX_EVENT_FAILED}},
                      Outcome{"CompressionFails", false, true, false, false,
                              {OX_EVENT_COMPRESS_FAILED, OX_EVENT_FAILED}},
                      Outcome{"EncryptionFails", true, false, false, false,
                              {OX_EVENT_ENCRYPT_FAILED, OX_EVENT_FAILED}},
                      // 203 promises frames: an encoding failure is reported as failed.
                      Outcome{"EncodingFails", false, false, true, false, {OX_EVENT_FAILED}}),
    [](const ::testing::TestParamInfo<Outcome> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, MissingFileSends200Then204)
{
    EXPECT_EQ(start((::testing::TempDir() + "no-such-file.bin").c_str(), 4096, OX_KIND_FILE), 0);
    EXPECT_EQ(events_.codes, (std::vector<int>{OX_EVENT_PACK_FAILED, OX_EVENT_FAILED}));
}

TEST_F(SessionTest, EncryptedFileIsCompressedInsideItsEnvelopeBeforeEncryption)
{
    bridge::setStages(recordingStages());
    bridge::enableEncryption(true);
    bridge::storePassphrase(reinterpret_cast<const uint8_t *>("secret"), -1);
    const std::string path = tempFile("photo.jpg", std::string(3000, 'p'));
    ASSERT_EQ(start(path, 8192, OX_KIND_FILE), 1);
    EXPECT_EQ(events_.codes, (std::vector<int>{OX_EVENT_READY}));
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"packFile", "compress", "encrypt", "encode"}));
    EXPECT_EQ(seen.packMode, OX_PACK_ENVELOPE);
    EXPECT_EQ(seen.envelope, 1);
    EXPECT_EQ(seen.fileName, "photo.jpg");
    EXPECT_TRUE(bridge::isObjectEncrypted());
    bridge::enableEncryption(false);  // the running container stays encrypted
    EXPECT_TRUE(bridge::isObjectEncrypted());
    bridge::destroy();
    EXPECT_FALSE(bridge::isObjectEncrypted());
}

TEST_F(SessionTest, DestroyClearsThePassphrase)
{
    bridge::enableEncryption(true);
    bridge::storePassphrase(reinterpret_cast<const uint8_t *>("once"), 4);
    ASSERT_EQ(start("first", 4096), 1);
    bridge::destroy();
    events_.codes.clear();
    EXPECT_EQ(start("second", 4096), 0);
    EXPECT_EQ(events_.codes, (std::vector<int>{OX_EVENT_ENCRYPT_FAILED, OX_EVENT_FAILED}));
}

TEST_F(SessionTest, NoEventsWithoutObjectOrWithABadPullSize)
{
    bridge::Request r;
    r.kind = 0;
    r.object = nullptr;
    r.pullBytes = 4096;
    r.events = &ox::test::EventLog::record;
    r.user = &events_;
    EXPECT_EQ(bridge::init(r), 0);
    for (int32_t bad : {0, -2, OX_MAX_PULL_BYTES + 1}) {
        EXPECT_EQ(start("x", bad), 0);
    }
    EXPECT_TRUE(events_.codes.empty());
    EXPECT_FALSE(bridge::pumpStatus().initialised);
}

// ---- What is packed.

TEST_F(SessionTest, KindsChooseTheirMessageType)
{
    const std::vector<std::pair<int, int>> table = {{0, 2}, {2, 3}, {3, 2}, {4, 8}, {5, 9}, {6, 10}, {7, 2}, {-1, 2}};
    for (const auto &[kind, type] : table) {
        SCOPED_TRACE(kind);
        bridge::setStages(recordingStages());
        ASSERT_EQ(start("kind", 4096, kind), 1);
        EXPECT_EQ(seen.messageType, type);
        bridge::destroy();
    }
}

TEST_F(SessionTest, FileNameIsTheLastPathComponentAtMost254Characters)
{
    const std::string longName(300, 'n');
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/sdcard/DCIM/photo.jpg", "photo.jpg"},
        {"photo.jpg", "photo.jpg"},
        {"/dir/", ""},
        {"/x/" + longName, longName.substr(300 - 254)},
        {longName + "z", (longName + "z").substr(301 - 254)},
    };
    for (const auto &[path, name] : table) {
        char out[255];
        bridge::fileNameOf(path.c_str(), out);
        EXPECT_EQ(std::string(out), name) << path;
    }
}

// ---- Calls the session refuses.

TEST_F(SessionTest, PullAndDestroyWithoutSessionAreRefusedWithALogLine)
{
    LogCapture log;
    uint8_t out[16] = {};
    EXPECT_EQ(bridge::pull(out, sizeof out), 0);
    EXPECT_TRUE(log.contains("txGetFrame: no transmission is running"));
    bridge::destroy();
    EXPECT_TRUE(log.contains("txDestroy: no session to destroy"));

    ASSERT_EQ(start("twice", 16), 1);
    bridge::destroy();
    log.clear();
    bridge::destroy();
    EXPECT_TRUE(log.contains("txDestroy: no session to destroy"));
    EXPECT_EQ(bridge::pull(out, sizeof out), 0);
    EXPECT_TRUE(log.contains("txGetFrame: no transmission is running"));
}

TEST_F(SessionTest, InitWhileRunningIsRefusedAndTheStreamGoesOn)
{
    ox::test::ReferenceStream reference("running", true, 3);
    ASSERT_TRUE(reference.ok());
    ASSERT_EQ(start("running", 1000), 1);
    std::vector<uint8_t> out(1000);
    int64_t pos = 0;
    for (int i = 0; i < 50; ++i, pos += 1000) {
        ASSERT_EQ(bridge::pull(out.data(), 1000), 1);
    }
    LogCapture log;
    events_.codes.clear();
    EXPECT_EQ(start("another", 1000), 0);
    EXPECT_TRUE(log.contains("txInit refused: a transmission is running; call txDestroy first"));
    EXPECT_TRUE(events_.codes.empty());
    for (int i = 0; i < 100; ++i, pos += 1000) {
        ASSERT_EQ(bridge::pull(out.data(), 1000), 1);
        const uint8_t *expected = reference.bytes(pos, 1000);
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(std::memcmp(out.data(), expected, 1000), 0) << "pull " << i;
    }
}

// A host that skips destroy after a failed init: the next init releases
// what the failed one left (the sanitizer build sees any leak) and works.
TEST_F(SessionTest, InitAfterAFailedInitWithoutDestroyReleasesTheLeftovers)
{
    bridge::enableEncryption(true);
    ASSERT_EQ(start("no passphrase", 4096), 0);
    bridge::storePassphrase(reinterpret_cast<const uint8_t *>("now"), 3);
    events_.codes.clear();
    LogCapture log;
    EXPECT_EQ(start("with passphrase", 4096), 1);
    EXPECT_TRUE(log.contains("txInit: releasing the previous initialisation"));
    EXPECT_EQ(events_.codes, (std::vector<int>{OX_EVENT_READY}));
}

// ---- The host handle kept for events from other threads.

struct HostRecord {
    int taken = 0;
    int released = 0;
};
HostRecord hostRecord;
void releaseHost(void *handle)
{
    EXPECT_EQ(handle, &hostRecord);
    ++hostRecord.released;
}
bridge::HostHandle takeHost(void *)
{
    ++hostRecord.taken;
    return {&hostRecord, &releaseHost};
}

TEST_F(SessionTest, HostHandleIsKeptUntilDestroyAndReleasedOnce)
{
    hostRecord = HostRecord{};
    bridge::Request r;
    r.object = "host";
    r.pullBytes = 64;
    r.takeHost = &takeHost;
    ASSERT_EQ(bridge::init(r), 1);
    EXPECT_EQ(bridge::hostHandle(), &hostRecord);
    EXPECT_EQ(bridge::init(r), 0);  // refused: the handle stays, none is taken
    EXPECT_EQ(hostRecord.taken, 1);
    bridge::destroy();
    bridge::destroy();
    EXPECT_EQ(hostRecord.released, 1);
    EXPECT_EQ(bridge::hostHandle(), nullptr);
}

// ---- Settings.

TEST_F(SessionTest, SwitchesReturnTheirNewSetting)
{
    EXPECT_EQ(bridge::enableCompression(false), 0);
    EXPECT_EQ(bridge::enableCompression(true), 1);
    EXPECT_EQ(bridge::enableEncryption(true), 1);
    EXPECT_TRUE(bridge::isObjectEncrypted());
    EXPECT_EQ(bridge::enableEncryption(false), 0);
    EXPECT_FALSE(bridge::isObjectEncrypted());
}

TEST_F(SessionTest, MusicPathOf256BytesOrMoreIsRefusedAndLeavesThePathUnchanged)
{
    const std::string fits(255, 'm');
    bridge::setPsychoParams(fits.c_str(), 4, 7);
    EXPECT_EQ(std::string(bridge::musicSettings().path), fits);
    EXPECT_EQ(bridge::musicSettings().level, 4);
    EXPECT_EQ(bridge::musicSettings().volume, 7);

    LogCapture log;
    const std::string tooLong(256, 'L');
    bridge::setPsychoParams(tooLong.c_str(), 5, 8);
    EXPECT_EQ(std::string(bridge::musicSettings().path), fits);
    EXPECT_EQ(bridge::musicSettings().level, 5);
    EXPECT_TRUE(log.contains("txSetPsychoParams: music path of 256 bytes or more refused"));

    bridge::Request r;
    r.object = "music";
    r.pullBytes = 64;
    r.musicPath = tooLong.c_str();
    ASSERT_EQ(bridge::init(r), 1);
    EXPECT_EQ(std::string(bridge::musicSettings().path), fits);
    EXPECT_TRUE(log.contains("txInit: music path of 256 bytes or more refused"));
    bridge::destroy();
    r.musicPath = "/sdcard/music.wav";
    ASSERT_EQ(bridge::init(r), 1);
    EXPECT_EQ(std::string(bridge::musicSettings().path), "/sdcard/music.wav");
    bridge::destroy();
    r.musicPath = nullptr;  // an unreadable path leaves it empty
    ASSERT_EQ(bridge::init(r), 1);
    EXPECT_EQ(std::string(bridge::musicSettings().path), "");
}

TEST_F(SessionTest, MaskingSwitchIsStored)
{
    bridge::enableMasking(true);
    EXPECT_TRUE(bridge::musicSettings().masking);
    bridge::enableMasking(false);
    EXPECT_FALSE(bridge::musicSettings().masking);
}

// A 32000-Hz mono WAV of one music buffer of silence, the least the music
// source accepts.
std::string musicFile(const std::string &name)
{
    return ox::test::writeMusicWav(::testing::TempDir() + name,
                                   std::vector<int16_t>(OX_MUSIC_MIN_DATA_BYTES / 2, 0));
}

// The psycho parameters reach the music source: a new path opens it with
// the level and the volume; values out of range leave the source's own.
TEST_F(SessionTest, PsychoParamsDriveTheMusicSource)
{
    const std::string music = musicFile("session_music.wav");
    deinitPsycho();
    bridge::setPsychoParams(music.c_str(), 6, 9);
    EXPECT_EQ(psychoInitialized(), 1);
    bridge::setPsychoParams(nullptr, -1, -1);  // refused by the source: it keeps 6 and 9
    EXPECT_EQ(psychoInitialized(), 1);
    EXPECT_EQ(bridge::musicSettings().level, -1);
    bridge::setPsychoParams("/no/such/music.wav", 2, 2);  // a path that cannot be opened closes it
    EXPECT_EQ(psychoInitialized(), 0);
    deinitPsycho();
    std::remove(music.c_str());
}

// Turning masking on during a transmission restarts the music source with
// the stored path.
TEST_F(SessionTest, MaskingOnDuringATransmissionRestartsTheMusicSource)
{
    const std::string music = musicFile("session_masking.wav");
    deinitPsycho();
    bridge::enableMasking(false);
    bridge::Request r;
    r.object = "masked";
    r.pullBytes = 64;
    r.musicPath = music.c_str();
    ASSERT_EQ(bridge::init(r), 1);
    EXPECT_EQ(psychoInitialized(), 0);  // the path is stored, not opened
    bridge::enableMasking(true);
    EXPECT_EQ(psychoInitialized(), 1);
    EXPECT_TRUE(bridge::musicSettings().masking);
    bridge::destroy();
    deinitPsycho();
    bridge::enableMasking(true);  // no transmission: stored only
    EXPECT_EQ(psychoInitialized(), 0);
    bridge::enableMasking(false);
    std::remove(music.c_str());
}

}  // namespace
