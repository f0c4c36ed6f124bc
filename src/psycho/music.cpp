// The music source of the masked mode: one WAV file per process, checked,
// buffered four frames at a time and looped over its sample data without
// end, with the psycho level and the volume.
#include <bit>
#include <cstdint>
#include <cstring>

#include "ox/oxtx.h"
#include "ox/psycho.h"
#include "psycho/frame_music.h"
#include "psycho/music_source.h"
#include "support/files.h"
#include "support/log.h"

namespace ox::psycho {
namespace {

constexpr int kBufferSamples = OX_MUSIC_BUFFER_SAMPLES;  // 177240
constexpr int kBufferBytes = 2 * kBufferSamples;         // 354480
constexpr int kFrameSamples = OX_FRAME_LENGTH;
constexpr uint32_t kMaxFormatChunk = 100;
// The format fields that are checked: tag, channels, sample rate. A shorter
// format chunk cannot hold them and is refused.
constexpr uint32_t kMinFormatChunk = 8;

// All the process-wide state of the masked mode.
struct State {
    MusicSource source;
    PsychoParams params;
    mat16 mask;
};
State g_state{MusicSource{nullptr, 0, 0, 0, vec16{nullptr, 0}, 0, 0, 0, {}},
              PsychoParams{nullptr, nullptr, 0, OX_SYMBOLS_PER_FRAME - 1}, mat16{nullptr, 0, 0, 0}};

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool readExactly(FILE *file, uint8_t *buffer, int count) { return ox_fread(file, buffer, count) == count; }

bool readTag(FILE *file, const char *tag)
{
    uint8_t b[4];
    return readExactly(file, b, 4) && std::memcmp(b, tag, 4) == 0;
}

bool readWord(FILE *file, uint32_t *value)
{
    uint8_t b[4];
    if (!readExactly(file, b, 4)) {
        return false;
    }
    *value = le32(b);
    return true;
}

// The samples in the buffer are little-endian bytes as read; on a
// big-endian machine they are turned around in place.
void toNativeOrder(int16_t *samples, int byteOffset, int bytes)
{
    if constexpr (std::endian::native == std::endian::big) {
        auto *raw = reinterpret_cast<uint8_t *>(samples);
        for (int i = byteOffset & ~1; i + 1 < byteOffset + bytes; i += 2) {
            const uint8_t t = raw[i];
            raw[i] = raw[i + 1];
            raw[i + 1] = t;
        }
    } else {
        (void)samples;
        (void)byteOffset;
        (void)bytes;
    }
}

// Reads `bytes` bytes of sample data into the buffer from byte `at` on,
// looping over the data chunk. A read that delivers nothing rewinds to the
// start of the data; when nothing arrives right after a rewind either, the
// file has no more to give and the refill ends (the rest stays zero).
void fillFrom(MusicSource &m, int at, int bytes)
{
    auto *raw = reinterpret_cast<uint8_t *>(m.samples.data);
    const int64_t dataEnd = static_cast<int64_t>(m.dataStart) + m.dataSize;
    bool emptySinceRewind = false;
    while (bytes > 0) {
        const int64_t left = dataEnd - m.filePos;
        const int want = static_cast<int>(left < bytes ? (left > 0 ? left : 0) : bytes);
        const int got = want > 0 ? ox_fread(m.file, raw + at, want) : 0;
        toNativeOrder(m.samples.data, at, got);
        at += got;
        bytes -= got;
        m.filePos += got;
        if (got > 0) {
            emptySinceRewind = false;
        }
        if (m.filePos >= dataEnd || got == 0) {
            if (got == 0 && emptySinceRewind) {
                debugLog("refreshBuffer: the music file gives no more samples; %d bytes left at zero\n", bytes);
                return;
            }
            emptySinceRewind = true;
            m.filePos = m.dataStart;
            ox::seekTo(m.file, m.dataStart);
        }
    }
}

}  // namespace

MusicSource &musicSource() { return g_state.source; }
PsychoParams &psychoParams() { return g_state.params; }

bool takeFrameMusic(FrameMusic *music)
{
    MusicSource &m = g_state.source;
    if (music == nullptr || m.ready == 0) {
        return false;
    }
    refreshBuffer();
    g_state.params.music = m.samples.data + m.readPos;
    *music = FrameMusic{&g_state.params, static_cast<int>(m.volume), m.filterState};
    return true;
}

void advanceFrameMusic(uint32_t samples) { g_state.source.readPos += samples; }

}  // namespace ox::psycho

extern "C" {

int checkWavFormat(void)
{
    using namespace ox::psycho;
    MusicSource &m = g_state.source;
    FILE *f = m.file;
    if (f == nullptr || ox_fseek(f, 0, 0) != 0) {
        return 0;
    }
    uint32_t riffSize = 0;
    uint32_t formatSize = 0;
    if (!readTag(f, "RIFF") || !readWord(f, &riffSize) || !readTag(f, "WAVE") || !readTag(f, "fmt ") ||
        !readWord(f, &formatSize)) {
        return 0;
    }
    if (formatSize > kMaxFormatChunk || formatSize < kMinFormatChunk) {
        return 0;
    }
    uint8_t format[kMaxFormatChunk];
    if (!readExactly(f, format, static_cast<int>(formatSize))) {
        return 0;
    }
    if (le16(format) != 1 || le16(format + 2) != 1 || le32(format + 4) != OX_MUSIC_SAMPLE_RATE) {
        return 0;
    }
    uint32_t dataSize = 0;
    if (!readTag(f, "data") || !readWord(f, &dataSize) || dataSize < static_cast<uint32_t>(kBufferBytes)) {
        return 0;
    }
    const int64_t start = ox::positionOf(f);
    if (start < 0) {
        return 0;
    }
    m.dataStart = start;
    m.dataSize = dataSize;
    return 1;
}

int deinitPsycho(void)
{
    using namespace ox::psycho;
    MusicSource &m = g_state.source;
    if (m.file != nullptr) {
        ox_fclose(m.file);
        m.file = nullptr;
        m.dataStart = 0;
        m.dataSize = 0;
        m.filePos = 0;
        m.readPos = 0;
    }
    // The buffers go in every case (a failed open may have made some).
    vec16_free(&m.samples);
    mat16_free(&g_state.mask);
    g_state.params.mask = nullptr;
    g_state.params.music = nullptr;
    std::memset(m.filterState, 0, sizeof m.filterState);
    m.ready = 0;
    return 0;
}

int initPsycho(const char *path, int level, int volume)
{
    using namespace ox::psycho;
    MusicSource &m = g_state.source;
    if (m.file != nullptr) {
        deinitPsycho();  // never two files, never a leaked handle
    }
    if (path == nullptr) {
        return 0;
    }
    m.file = ox_fopen(nullptr, path, 0);
    if (m.file == nullptr) {
        return 0;
    }
    if (checkWavFormat() != 1) {
        deinitPsycho();
        return 0;
    }
    mat16_init(&g_state.mask);
    mat16_set_size(&g_state.mask, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
    vec16_init(&m.samples);
    vec16_set_length(&m.samples, kBufferSamples);
    if (g_state.mask.data == nullptr || m.samples.length != kBufferSamples) {
        ox::debugLog("initPsycho: no memory for the music buffer and the mask\n");
        deinitPsycho();
        return 0;
    }
    g_state.params.mask = &g_state.mask;
    g_state.params.lastSymbol = OX_SYMBOLS_PER_FRAME - 1;
    std::memset(m.filterState, 0, sizeof m.filterState);
    std::memset(m.samples.data, 0, sizeof(int16_t) * kBufferSamples);
    m.ready = 1;
    m.filePos = m.dataStart;
    m.readPos = 0;
    ox::seekTo(m.file, m.dataStart);
    const int got = ox_fread(m.file, m.samples.data, kBufferBytes);
    toNativeOrder(m.samples.data, 0, got);
    m.filePos += got;
    setPsychoLevel(static_cast<unsigned>(level));
    setVolume(static_cast<unsigned>(volume));
    return 1;
}

int reinitPsycho(const char *path, int level, int volume)
{
    using namespace ox::psycho;
    if (g_state.source.ready == 1) {
        if (path == nullptr) {
            setPsychoLevel(static_cast<unsigned>(level));
            setVolume(static_cast<unsigned>(volume));
            return 1;
        }
        deinitPsycho();
        return initPsycho(path, level, volume);
    }
    return path == nullptr ? 0 : initPsycho(path, level, volume);
}

int setPsychoLevel(unsigned level)
{
    if (level > OX_PSYCHO_MAX_LEVEL) {
        return 0;
    }
    ox::psycho::g_state.params.level = static_cast<int8_t>(level);
    return 1;
}

int setVolume(unsigned volume)
{
    if (volume > OX_PSYCHO_MAX_VOLUME) {
        return 0;
    }
    ox::psycho::g_state.source.volume = volume;
    return 1;
}

int psychoInitialized(void) { return ox::psycho::g_state.source.ready; }

int refreshBuffer(void)
{
    using namespace ox::psycho;
    MusicSource &m = g_state.source;
    if (m.ready == 0) {
        return 0;
    }
    const int readPos = m.readPos < static_cast<uint32_t>(kBufferSamples) ? static_cast<int>(m.readPos)
                                                                            : kBufferSamples;
    const int r = kBufferSamples - readPos;
    if (r > kFrameSamples) {
        return 0;
    }
    int16_t *s = m.samples.data;
    if (r == 0) {
        std::memset(s, 0, sizeof(int16_t) * kBufferSamples);
        fillFrom(m, 0, kBufferBytes);
    } else {
        std::memmove(s, s + readPos, sizeof(int16_t) * static_cast<size_t>(r));
        std::memset(s + r, 0, sizeof(int16_t) * static_cast<size_t>(readPos));
        fillFrom(m, 2 * r, 2 * readPos);
    }
    m.readPos = 0;
    return 0;
}

}  // extern "C"
