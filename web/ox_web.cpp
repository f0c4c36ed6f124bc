// The WebAssembly module's C surface for ox.js: whole transmissions from the
// session (text or file, compression, encryption) or from the engine with
// the music source (the masked mode, as oxtx --music runs it), a streaming
// rate converter for playback, and the receiver of ox/rx.h with its events
// folded into what the page shows.
//
// The session is process-wide, and a module instance is one process: every
// oxw_encode call runs one transmission from OxSession_init to
// OxSession_destroy before it returns, so calls from JavaScript, which cannot
// interleave inside a synchronous call, never share a session.
#include <emscripten/emscripten.h>

#include <ox/bridge.h>
#include <ox/ox.h>
#include <ox/rx.h>

#include <samplerate.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "music_pcm.h"

namespace {

// Results of the encoders below zero.
constexpr int32_t kTooLong = -1;         // the text or the file is above the limit
constexpr int32_t kPackFailed = -2;      // the object could not be packed
constexpr int32_t kCompressFailed = -3;  // compression failed
constexpr int32_t kEncryptFailed = -4;   // no usable passphrase, or the cipher failed
constexpr int32_t kFailed = -5;          // anything else (no memory)
constexpr int32_t kMusicRefused = -6;    // the music holds no audio or was refused
constexpr int32_t kBadArgument = -7;     // a null buffer, a level, volume or frame count out of range

// The message type a text goes with (oxtx's).
constexpr int kTextMessageType = 2;
// Bytes per pull from the session, as oxtx pulls by default.
constexpr int32_t kPullBytes = 8192;
constexpr int kMaxFrames = OX_CHUNK_ID_PERIOD;
constexpr const char *kSendFolder = "/tmp/ox-send";
constexpr const char *kMusicPath = "/tmp/ox-music.wav";

// The samples of the last transmission, until the next one or oxw_free_samples.
std::vector<int16_t> g_samples;

int defaultFrames(int codedBits)
{
    const int passes = (codedBits + OX_CHUNK_WINDOW - 1) / OX_CHUNK_WINDOW;
    return std::max(2, 2 * passes);
}

void lastEvent(void *user, int code) { *static_cast<int *>(user) = code; }

int32_t failureOf(int event)
{
    switch (event) {
    case OX_EVENT_PACK_FAILED:
        return kPackFailed;
    case OX_EVENT_COMPRESS_FAILED:
        return kCompressFailed;
    case OX_EVENT_ENCRYPT_FAILED:
        return kEncryptFailed;
    default:
        return kFailed;
    }
}

// One transmission on the session; the samples go to g_samples.
int32_t runSession(int kind, const char *object, int32_t length, bool compress, bool encrypt, const uint8_t *pass,
                   int32_t passLength, int32_t frames)
{
    OxSession_enableCompression(compress ? 1 : 0);
    OxSession_enableEncryption(encrypt ? 1 : 0);
    if (encrypt) {
        if (pass == nullptr || passLength <= 0) {
            return kEncryptFailed;
        }
        OxSession_setPassphrase(reinterpret_cast<const char *>(pass), passLength);
    }
    // The session keeps its passphrase for the next transmission; the page
    // passes it with every call, so it is wiped when this one ends.
    struct PassphraseWipe {
        bool on;
        ~PassphraseWipe()
        {
            if (on) {
                OxSession_setPassphrase("", 0);
            }
        }
    } wipe{encrypt};
    int event = 0;
    if (OxSession_init(kind, object, length, kPullBytes, nullptr, &lastEvent, &event) != 1) {
        OxSession_destroy();
        return failureOf(event);
    }
    const int32_t bits = OxSession_containerBits();
    const int count = frames > 0 ? frames : defaultFrames(bits);
    const std::size_t total = static_cast<std::size_t>(count) * OX_FRAME_LENGTH;
    std::vector<uint8_t> buffer(kPullBytes);
    constexpr std::size_t perPull = kPullBytes / 2;
    g_samples.clear();
    g_samples.resize(total);
    std::size_t written = 0;
    int32_t result = 0;
    while (written < total) {
        if (OxSession_pull(buffer.data(), kPullBytes) != 1) {
            result = kFailed;
            break;
        }
        const std::size_t n = std::min(perPull, total - written);
        std::memcpy(g_samples.data() + written, buffer.data(), n * 2);
        written += n;
    }
    OxSession_destroy();
    if (result != 0) {
        g_samples.clear();
        return result;
    }
    return static_cast<int32_t>(total);
}

// A file name as it travels: the part after the last separator.
std::string baseName(const char *name)
{
    std::string s = name != nullptr ? name : "";
    const std::size_t slash = s.find_last_of("/\\");
    if (slash != std::string::npos) {
        s = s.substr(slash + 1);
    }
    if (s.empty() || s == "." || s == "..") {
        s = "file";
    }
    return s;
}

bool writeFile(const std::string &path, const uint8_t *bytes, std::size_t length)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = length == 0 || std::fwrite(bytes, 1, length, f) == length;
    return std::fclose(f) == 0 && ok;
}

// The objects of one masked transmission, released on every path.
struct Engine {
    OxTx tx;
    bvec container;
    vec16 frame;
    bool music = false;
    Engine()
    {
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec_init(&container);
        vec16_init(&frame);
    }
    ~Engine()
    {
        if (music) {
            deinitPsycho();
        }
        std::remove(kMusicPath);
        vec16_free(&frame);
        bvec_free(&container);
        OxTx_close(&tx);
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
};

// A receiver and the last problem its events told.
struct WebRx {
    OxRx *rx = nullptr;
    int32_t problem = 0;
    OxRxObject object{};
    bool holding = false;
};

void rxEvent(void *user, int32_t event, int32_t)
{
    auto *w = static_cast<WebRx *>(user);
    if (event >= OX_RX_EVENT_NEED_PASSPHRASE) {
        w->problem = event;
    }
}

// A streaming converter from 44100 Hz to the playback rate.
struct Converter {
    SRC_STATE *state = nullptr;
    double ratio = 1;
    std::vector<float> in;
};

}  // namespace

extern "C" {

// Sends a text (kind 0) or a file (kind 1: bytes, named) through the
// session. frames 0: as many as oxtx sends by default. Returns the number of
// samples (44.1 kHz, 16-bit) at oxw_samples(), or one of the codes above.
EMSCRIPTEN_KEEPALIVE int32_t oxw_encode(int kind, const uint8_t *object, int32_t length, const char *fileName,
                                        int compress, int encrypt, const uint8_t *pass, int32_t passLength,
                                        int32_t frames)
{
    try {
        if ((object == nullptr && length > 0) || length < 0 || frames < 0 || frames > kMaxFrames) {
            return kBadArgument;
        }
        if (kind != OX_KIND_FILE) {
            if (length > OX_MAX_MESSAGE_LENGTH) {
                return kTooLong;
            }
            static const char empty = '\0';
            const char *text = object != nullptr ? reinterpret_cast<const char *>(object) : &empty;
            return runSession(0, text, length, compress != 0, encrypt != 0, pass, passLength, frames);
        }
        if (length > OX_MAX_FILE_LENGTH) {
            return kTooLong;
        }
        // The session reads the file from its path; the page's bytes are
        // written into the module's memory file system first.
        mkdir(kSendFolder, 0700);
        const std::string path = std::string(kSendFolder) + "/" + baseName(fileName);
        if (!writeFile(path, object, static_cast<std::size_t>(length))) {
            std::remove(path.c_str());
            return kFailed;
        }
        const int32_t r =
            runSession(OX_KIND_FILE, path.c_str(), -1, compress != 0, encrypt != 0, pass, passLength, frames);
        std::remove(path.c_str());
        return r;
    } catch (const std::bad_alloc &) {
        return kFailed;
    } catch (...) {
        return kFailed;
    }
}

// The masked mode, as oxtx --music: the text packed plain, the music (any
// rate and channel count, interleaved floats of full scale 1) converted as
// oxtx converts what it reads, then each frame through getFrame.
EMSCRIPTEN_KEEPALIVE int32_t oxw_encode_masked(const uint8_t *text, int32_t length, const float *music,
                                               int32_t musicFrames, int32_t channels, int32_t rate, int32_t level,
                                               int32_t volume, int32_t frames)
{
    try {
        if ((text == nullptr && length > 0) || length < 0 || frames < 0 || frames > kMaxFrames || level < 0 ||
            level > OX_PSYCHO_MAX_LEVEL || volume < 0 || volume > OX_PSYCHO_MAX_VOLUME) {
            return kBadArgument;
        }
        if (length > OX_MAX_MESSAGE_LENGTH) {
            return kTooLong;
        }
        std::vector<int16_t> pcm;
        bool repeated = false;
        std::string reason;
        if (musicFrames <= 0 || channels <= 0 || rate <= 0 ||
            oxtx::musicPcm(music, static_cast<std::size_t>(musicFrames), channels, rate, pcm, repeated, reason) !=
                oxtx::MusicPcm::Ok) {
            return kMusicRefused;
        }
        Engine e;
        static const uint8_t empty = 0;
        const int capsule = packMessage(text != nullptr ? text : &empty, static_cast<uint32_t>(length),
                                        kTextMessageType, &e.container, OX_PACK_PLAIN);
        if (capsule < 0) {
            return kPackFailed;
        }
        const std::vector<uint8_t> wav = oxtx::musicWav(pcm);
        if (!writeFile(kMusicPath, wav.data(), wav.size())) {
            return kFailed;
        }
        if (initPsycho(kMusicPath, level, volume) != 1) {
            return kMusicRefused;
        }
        e.music = true;
        const int bits = OxTx_encodeContainer(&e.tx, &e.container, capsule);
        if (bits <= 0) {
            return kFailed;
        }
        const int count = frames > 0 ? frames : defaultFrames(bits);
        g_samples.clear();
        g_samples.reserve(static_cast<std::size_t>(count) * OX_FRAME_LENGTH);
        for (int f = 0; f < count; ++f) {
            getFrame(&e.tx, &e.frame);
            g_samples.insert(g_samples.end(), e.frame.data, e.frame.data + e.frame.length);
        }
        return static_cast<int32_t>(g_samples.size());
    } catch (...) {
        g_samples.clear();
        return kFailed;
    }
}

EMSCRIPTEN_KEEPALIVE const int16_t *oxw_samples(void) { return g_samples.data(); }

EMSCRIPTEN_KEEPALIVE void oxw_free_samples(void)
{
    g_samples.clear();
    g_samples.shrink_to_fit();
}

// Milliseconds per frame of OxTx_getFrame_fxp over `frames` frames of a
// message packed plain (the frame path's cost, without packing or encoding).
EMSCRIPTEN_KEEPALIVE double oxw_frame_time(const char *text, int32_t frames)
{
    if (text == nullptr || frames <= 0) {
        return -1;
    }
    Engine e;
    const int capsule = packMessage(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(std::strlen(text)),
                                    kTextMessageType, &e.container, OX_PACK_PLAIN);
    if (capsule < 0 || OxTx_encodeContainer(&e.tx, &e.container, capsule) <= 0) {
        return -1;
    }
    const double start = emscripten_get_now();
    for (int f = 0; f < frames; ++f) {
        OxTx_getFrame_fxp(&e.tx, &e.frame);
    }
    return (emscripten_get_now() - start) / frames;
}

// ---- Playback at another rate.

EMSCRIPTEN_KEEPALIVE Converter *oxw_converter_open(int32_t rate)
{
    if (rate < 8000 || rate > 384000) {
        return nullptr;
    }
    auto *c = new (std::nothrow) Converter;
    if (c == nullptr) {
        return nullptr;
    }
    int error = 0;
    c->state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    if (c->state == nullptr) {
        delete c;
        return nullptr;
    }
    c->ratio = static_cast<double>(rate) / OX_SAMPLE_RATE;
    return c;
}

// Converts count samples (last: the end of the stream, flushing the
// converter) into out, which holds capacity floats; returns the floats
// written, or -1. capacity of ceil(count * ratio) + 64 always suffices.
EMSCRIPTEN_KEEPALIVE int32_t oxw_converter_run(Converter *c, const int16_t *in, int32_t count, int last, float *out,
                                               int32_t capacity)
{
    if (c == nullptr || (in == nullptr && count > 0) || count < 0 || out == nullptr || capacity <= 0) {
        return -1;
    }
    try {
        c->in.resize(static_cast<std::size_t>(count));
        src_short_to_float_array(in, c->in.data(), count);
        int32_t produced = 0;
        std::size_t used = 0;
        do {
            SRC_DATA d{};
            d.data_in = c->in.data() + used;
            d.input_frames = static_cast<long>(c->in.size() - used);
            d.data_out = out + produced;
            d.output_frames = capacity - produced;
            d.src_ratio = c->ratio;
            d.end_of_input = last != 0 ? 1 : 0;
            if (src_process(c->state, &d) != 0) {
                return -1;
            }
            used += static_cast<std::size_t>(d.input_frames_used);
            produced += static_cast<int32_t>(d.output_frames_gen);
            if (d.output_frames_gen == 0 && d.input_frames_used == 0) {
                break;
            }
        } while (produced < capacity && (used < c->in.size() || last != 0));
        return produced;
    } catch (...) {
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE void oxw_converter_close(Converter *c)
{
    if (c != nullptr) {
        src_delete(c->state);
        delete c;
    }
}

// ---- The receiver.

EMSCRIPTEN_KEEPALIVE WebRx *oxw_rx_open(int32_t rate)
{
    auto *w = new (std::nothrow) WebRx;
    if (w == nullptr) {
        return nullptr;
    }
    w->rx = OxRx_open(rate);
    if (w->rx == nullptr) {
        delete w;
        return nullptr;
    }
    OxRx_setEventCallback(w->rx, &rxEvent, w);
    return w;
}

EMSCRIPTEN_KEEPALIVE int32_t oxw_rx_passphrase(WebRx *w, const char *bytes, int32_t length)
{
    return w != nullptr ? OxRx_setPassphrase(w->rx, bytes, length) : OX_RX_ERROR_ARGUMENT;
}

EMSCRIPTEN_KEEPALIVE int32_t oxw_rx_push(WebRx *w, const float *samples, int32_t count)
{
    return w != nullptr ? OxRx_pushFloat(w->rx, samples, count) : OX_RX_ERROR_ARGUMENT;
}

// framesSeen, headersDecoded, coverage, attempts, snrDb, clockPpm into out[6].
EMSCRIPTEN_KEEPALIVE void oxw_rx_stats(const WebRx *w, float *out)
{
    OxRxStats s{};
    OxRx_getStats(w != nullptr ? w->rx : nullptr, &s);
    out[0] = static_cast<float>(s.framesSeen);
    out[1] = static_cast<float>(s.headersDecoded);
    out[2] = s.coverage;
    out[3] = static_cast<float>(s.attempts);
    out[4] = s.snrDb;
    out[5] = s.clockPpm;
}

// The last problem event (a missing or wrong passphrase, a digest mismatch,
// a corrupt capsule, a dropped container), or 0; cleared by the call.
EMSCRIPTEN_KEEPALIVE int32_t oxw_rx_problem(WebRx *w)
{
    if (w == nullptr) {
        return 0;
    }
    const int32_t p = w->problem;
    w->problem = 0;
    return p;
}

// The next decoded object, held until the next take or close; null if none.
EMSCRIPTEN_KEEPALIVE const OxRxObject *oxw_rx_take(WebRx *w)
{
    if (w == nullptr) {
        return nullptr;
    }
    if (w->holding) {
        OxRxObject_free(&w->object);
        w->holding = false;
    }
    if (OxRx_takeObject(w->rx, &w->object) != 1) {
        return nullptr;
    }
    w->holding = true;
    return &w->object;
}

EMSCRIPTEN_KEEPALIVE int32_t oxw_object_kind(const OxRxObject *o) { return o->kind; }
EMSCRIPTEN_KEEPALIVE const char *oxw_object_name(const OxRxObject *o) { return o->safeName; }
EMSCRIPTEN_KEEPALIVE const uint8_t *oxw_object_data(const OxRxObject *o) { return o->data; }
EMSCRIPTEN_KEEPALIVE int32_t oxw_object_length(const OxRxObject *o) { return o->length; }

EMSCRIPTEN_KEEPALIVE void oxw_rx_close(WebRx *w)
{
    if (w == nullptr) {
        return;
    }
    if (w->holding) {
        OxRxObject_free(&w->object);
    }
    OxRx_close(w->rx);
    delete w;
}

}  // extern "C"
