// The music source: the accepted WAV layout (listed cases, every prefix of
// a valid header, random and mutated headers against an independent
// reading of the rules), the buffer and its looping refill, the settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ox/psycho.h"
#include "psycho/music_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
void put16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putTag(Bytes &b, const char *t) { b.insert(b.end(), t, t + 4); }

struct Layout {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 32000;
    uint16_t bits = 16;
    uint32_t formatSize = 16;
    uint32_t dataSize = OX_MUSIC_MIN_DATA_BYTES;
    bool listBeforeFormat = false;
    bool listBeforeData = false;
};

Bytes header(const Layout &l)
{
    Bytes b;
    putTag(b, "RIFF");
    put32(b, 36 + l.dataSize);
    putTag(b, "WAVE");
    if (l.listBeforeFormat) {
        putTag(b, "LIST");
        put32(b, 4);
        putTag(b, "INFO");
    }
    putTag(b, "fmt ");
    put32(b, l.formatSize);
    Bytes fmt;
    put16(fmt, l.tag);
    put16(fmt, l.channels);
    put32(fmt, l.rate);
    put32(fmt, l.rate * 2);
    put16(fmt, 2);
    put16(fmt, l.bits);
    fmt.resize(l.formatSize, 0);
    b.insert(b.end(), fmt.begin(), fmt.end());
    if (l.listBeforeData) {
        putTag(b, "LIST");
        put32(b, 4);
        putTag(b, "INFO");
    }
    putTag(b, "data");
    put32(b, l.dataSize);
    return b;
}

// Independent reading of the accepted layout, for the fuzz cases.
bool acceptable(const Bytes &b)
{
    auto at32 = [&](size_t i) { return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24; };
    if (b.size() < 20 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0 ||
        std::memcmp(b.data() + 12, "fmt ", 4) != 0) {
        return false;
    }
    const uint32_t n = at32(16);
    if (n < 8 || n > 100 || b.size() < 20 + n + 8) {
        return false;
    }
    if ((b[20] | b[21] << 8) != 1 || (b[22] | b[23] << 8) != 1 || at32(24) != 32000) {
        return false;
    }
    return std::memcmp(b.data() + 20 + n, "data", 4) == 0 && at32(24 + n) >= OX_MUSIC_MIN_DATA_BYTES;
}

class MusicSourceTest : public testing::Test {
protected:
    std::string path_ = testing::TempDir() + "music_" + std::to_string(getpid()) + ".wav";
    void TearDown() override
    {
        deinitPsycho();
        std::remove(path_.c_str());
    }
    void write(const Bytes &b) const
    {
        FILE *f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!b.empty()) {
            ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        }
        std::fclose(f);
    }
    // A valid file whose sample i is sampleValue(i), with `samples` samples.
    static int16_t sampleValue(int i) { return static_cast<int16_t>(i % 30011 - 15000); }
    Bytes musicFile(int samples, uint32_t declared = 0) const
    {
        Layout l;
        l.dataSize = declared != 0 ? declared : static_cast<uint32_t>(2 * samples);
        Bytes b = header(l);
        for (int i = 0; i < samples; ++i) {
            put16(b, static_cast<uint16_t>(sampleValue(i)));
        }
        return b;
    }
    bool opens(const Bytes &b)
    {
        write(b);
        const int r = initPsycho(path_.c_str(), 0, 0);
        deinitPsycho();
        return r == 1;
    }
};

TEST_F(MusicSourceTest, AcceptsItsLayoutAndRefusesEveryOther)
{
    struct Case {
        const char *name;
        Layout layout;
        bool accepted;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", Layout{}, true});
    Layout l;
    l.bits = 8;
    cases.push_back({"8 bits declared", l, true});
    l = Layout{};
    l.rate = 44100;
    cases.push_back({"44100 Hz", l, false});
    l = Layout{};
    l.channels = 2;
    cases.push_back({"two channels", l, false});
    l = Layout{};
    l.tag = 3;
    cases.push_back({"float samples", l, false});
    l = Layout{};
    l.listBeforeFormat = true;
    cases.push_back({"list chunk before fmt", l, false});
    l = Layout{};
    l.listBeforeData = true;
    cases.push_back({"list chunk before data", l, false});
    l = Layout{};
    l.dataSize = OX_MUSIC_MIN_DATA_BYTES - 1;
    cases.push_back({"one byte short", l, false});
    l = Layout{};
    l.formatSize = 100;
    cases.push_back({"format chunk of 100", l, true});
    l = Layout{};
    l.formatSize = 101;
    cases.push_back({"format chunk of 101", l, false});
    l = Layout{};
    l.formatSize = 8;
    cases.push_back({"format chunk of 8", l, true});
    l = Layout{};
    l.formatSize = 7;  // cannot hold the sample rate: refused
    cases.push_back({"format chunk of 7", l, false});
    for (const Case &c : cases) {
        EXPECT_EQ(opens(header(c.layout)), c.accepted) << c.name;
    }
}

TEST_F(MusicSourceTest, CheckSetsTheDataChunk)
{
    write(musicFile(OX_MUSIC_BUFFER_SAMPLES));
    ASSERT_EQ(initPsycho(path_.c_str(), 3, 7), 1);
    const MusicSource &m = ox::psycho::musicSource();
    EXPECT_EQ(m.dataStart, 44);
    EXPECT_EQ(m.dataSize, static_cast<uint32_t>(OX_MUSIC_MIN_DATA_BYTES));
    EXPECT_EQ(m.filePos, 44 + OX_MUSIC_MIN_DATA_BYTES);
    EXPECT_EQ(psychoInitialized(), 1);
    EXPECT_EQ(m.volume, 7u);
    EXPECT_EQ(ox::psycho::psychoParams().level, 3);
    EXPECT_EQ(m.samples.data[12345], sampleValue(12345));
    EXPECT_EQ(checkWavFormat(), 1);  // and again on the open file
    deinitPsycho();
    EXPECT_EQ(psychoInitialized(), 0);
    EXPECT_EQ(checkWavFormat(), 0);  // no file
    EXPECT_EQ(initPsycho((path_ + ".missing").c_str(), 0, 0), 0);
}

// Every prefix of a valid header is refused, the whole header accepted.
TEST_F(MusicSourceTest, EveryPrefixOfAValidHeaderIsRefused)
{
    const Bytes full = header(Layout{});
    for (size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(opens(Bytes(full.begin(), full.begin() + static_cast<long>(n)))) << n << " bytes";
    }
    EXPECT_TRUE(opens(full));
}

// Random bytes and random corruptions of a valid header: accepted exactly
// when the rules say so; nothing hangs.
TEST_F(MusicSourceTest, RandomAndCorruptedHeadersFollowTheRules)
{
    std::mt19937 rng(2024);
    const Bytes valid = header(Layout{});
    int accepted = 0;
    for (int i = 0; i < 600; ++i) {
        Bytes b;
        if (i % 3 == 0) {
            b.resize(rng() % 80);
            for (auto &x : b) {
                x = static_cast<uint8_t>(rng());
            }
        } else {
            b = valid;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int f = 0; f < flips; ++f) {
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
            }
            if (i % 5 == 0) {
                b.resize(rng() % (b.size() + 1));
            }
        }
        const bool want = acceptable(b);
        accepted += want ? 1 : 0;
        ASSERT_EQ(opens(b), want) << "case " << i;
    }
    EXPECT_GT(accepted, 0);  // the mutations do reach accepted headers
}

// With exactly one buffer of data, every refill rewinds and the music
// repeats every 177240 samples; frames 1 to 3 use the first fill.
TEST_F(MusicSourceTest, RefillLoopsOverTheData)
{
    constexpr int kBuf = OX_MUSIC_BUFFER_SAMPLES;
    constexpr int kFrame = OX_FRAME_LENGTH;
    write(musicFile(kBuf));
    ASSERT_EQ(initPsycho(path_.c_str(), 0, 0), 1);
    MusicSource &m = ox::psycho::musicSource();
    for (int frame = 0; frame < 3; ++frame) {
        refreshBuffer();
        EXPECT_EQ(m.readPos, static_cast<uint32_t>(frame * kFrame)) << "no refill before frame " << frame + 1;
        m.readPos += kFrame;
    }
    refreshBuffer();  // before frame 4: 44310 left, not more than a frame
    EXPECT_EQ(m.readPos, 0u);
    for (int i = 0; i < kFrame; ++i) {
        ASSERT_EQ(m.samples.data[i], sampleValue(3 * kFrame + i));
    }
    for (int i = kFrame; i < kBuf; ++i) {
        ASSERT_EQ(m.samples.data[i], sampleValue(i - kFrame)) << i;
    }
    EXPECT_EQ(m.filePos, m.dataStart + 2 * (kBuf - kFrame));
}

// A data chunk longer than the buffer continues where the last read ended
// and wraps at its end.
TEST_F(MusicSourceTest, RefillContinuesThenWraps)
{
    constexpr int kSamples = 200000;
    write(musicFile(kSamples));
    ASSERT_EQ(initPsycho(path_.c_str(), 0, 0), 1);
    MusicSource &m = ox::psycho::musicSource();
    m.readPos = 3 * OX_FRAME_LENGTH;
    refreshBuffer();
    const int kept = OX_MUSIC_BUFFER_SAMPLES - 3 * OX_FRAME_LENGTH;
    for (int i = 0; i < OX_MUSIC_BUFFER_SAMPLES; ++i) {
        const int source = (3 * OX_FRAME_LENGTH + i) % kSamples;
        ASSERT_EQ(m.samples.data[i], sampleValue(source)) << i << " kept " << kept;
    }
}

// A data chunk that passes 2 GiB (a sparse file of 2 GiB + 1 MiB): the
// reading position goes on past 2^31 and the refill delivers what stands
// there, then wraps at the end of the data.
TEST_F(MusicSourceTest, PositionsPastTwoGibibytes)
{
    constexpr int64_t kSize = (int64_t{1} << 31) + (1 << 20);
    Layout l;
    l.dataSize = static_cast<uint32_t>(kSize - 44);
    Bytes b = header(l);
    for (int i = 0; i < OX_MUSIC_BUFFER_SAMPLES; ++i) {
        put16(b, static_cast<uint16_t>(sampleValue(i)));
    }
    write(b);
    if (::truncate(path_.c_str(), static_cast<off_t>(kSize)) != 0) {
        GTEST_SKIP() << "this file system takes no sparse 2 GiB file";
    }
    ASSERT_EQ(initPsycho(path_.c_str(), 0, 0), 1);
    MusicSource &m = ox::psycho::musicSource();
    // As if the music had played up to 1000 bytes before 2 GiB.
    m.filePos = (int64_t{1} << 31) - 1000;
    ASSERT_EQ(std::fseek(m.file, static_cast<long>(m.filePos), SEEK_SET), 0);
    m.readPos = OX_MUSIC_BUFFER_SAMPLES;
    refreshBuffer();
    EXPECT_EQ(m.filePos, (int64_t{1} << 31) - 1000 + 2 * OX_MUSIC_BUFFER_SAMPLES);
    EXPECT_EQ(m.samples.data[0], 0);  // the sparse part reads as silence
    // The rest of the data, then the wrap to its first samples.
    m.filePos = kSize - 2000;
    ASSERT_EQ(std::fseek(m.file, static_cast<long>(m.filePos), SEEK_SET), 0);
    m.readPos = OX_MUSIC_BUFFER_SAMPLES;
    refreshBuffer();
    EXPECT_EQ(m.samples.data[999], 0);
    EXPECT_EQ(m.samples.data[1000], sampleValue(0));
    EXPECT_EQ(m.filePos, m.dataStart + 2 * (OX_MUSIC_BUFFER_SAMPLES - 1000));
}

// A file that declares more data than it has: what arrives loops; a file
// with no sample bytes at all ends the refill with zeros instead of
// looping for ever.
TEST_F(MusicSourceTest, ShortOrEmptyDataNeverHangs)
{
    write(musicFile(500, OX_MUSIC_MIN_DATA_BYTES));
    ASSERT_EQ(initPsycho(path_.c_str(), 0, 0), 1);
    MusicSource &m = ox::psycho::musicSource();
    EXPECT_EQ(m.samples.data[499], sampleValue(499));
    EXPECT_EQ(m.samples.data[500], 0);
    m.readPos = OX_MUSIC_BUFFER_SAMPLES;
    refreshBuffer();
    for (int i = 0; i < OX_MUSIC_BUFFER_SAMPLES; i += 997) {
        ASSERT_EQ(m.samples.data[i], sampleValue(i % 500)) << i;
    }
    deinitPsycho();

    write(musicFile(0, OX_MUSIC_MIN_DATA_BYTES));
    ASSERT_EQ(initPsycho(path_.c_str(), 0, 0), 1);
    m.readPos = 3 * OX_FRAME_LENGTH + 5;  // less than a frame left: refill
    m.samples.data[3 * OX_FRAME_LENGTH + 5] = 77;
    refreshBuffer();
    EXPECT_EQ(m.readPos, 0u);
    EXPECT_EQ(m.samples.data[0], 77);  // kept: the samples not yet used move to the front
    EXPECT_EQ(m.samples.data[OX_MUSIC_BUFFER_SAMPLES - 1], 0);
}

TEST_F(MusicSourceTest, SettingsAndReinit)
{
    EXPECT_EQ(reinitPsycho(nullptr, 2, 2), 0);  // nothing opened: nothing stored
    EXPECT_EQ(setPsychoLevel(8), 0);
    EXPECT_EQ(setVolume(11), 0);
    EXPECT_EQ(setPsychoLevel(0), 1);
    EXPECT_EQ(setVolume(0), 1);
    EXPECT_EQ(setPsychoLevel(static_cast<unsigned>(-1)), 0);
    write(musicFile(OX_MUSIC_BUFFER_SAMPLES));
    ASSERT_EQ(reinitPsycho(path_.c_str(), 5, 9), 1);
    EXPECT_EQ(ox::psycho::psychoParams().level, 5);
    EXPECT_EQ(ox::psycho::musicSource().volume, 9u);
    // -1 for both: refused, both stay.
    EXPECT_EQ(reinitPsycho(nullptr, -1, -1), 1);
    EXPECT_EQ(ox::psycho::psychoParams().level, 5);
    EXPECT_EQ(ox::psycho::musicSource().volume, 9u);
    // A new path replaces the file, closing the old one first.
    EXPECT_EQ(reinitPsycho(path_.c_str(), 1, 2), 1);
    EXPECT_EQ(ox::psycho::psychoParams().level, 1);
    EXPECT_EQ(initPsycho(path_.c_str(), -1, -1), 1);  // again, without a leak
    EXPECT_EQ(ox::psycho::psychoParams().level, 1);
    ASSERT_NE(ox::psycho::psychoParams().mask, nullptr);
    EXPECT_EQ(ox::psycho::psychoParams().mask->rows, 35);
    EXPECT_EQ(ox::psycho::psychoParams().mask->cols, 365);
    deinitPsycho();
    EXPECT_EQ(ox::psycho::psychoParams().mask, nullptr);
}

}  // namespace
