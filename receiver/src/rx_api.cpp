// The C interface of libox_rx (ox/rx.h) over oxrx::Stream. Every function
// catches what the C++ below it throws: an allocation failure becomes
// OX_RX_ERROR_NO_MEMORY, anything else OX_RX_ERROR_INTERNAL, and the
// receiver stays usable.
//
// Input at another rate than 44100 Hz goes through a streaming libsamplerate
// converter of its own per receiver: SRC_SINC_MEDIUM_QUALITY. Measured from
// 48 kHz (bench/rx_resample.cpp, release build, one core): the best
// converter runs at 12x real time, the medium at 91x, the fastest at 182x;
// behind each the reference receiver still recovers a one-frame text down to
// -8 dB SNR, as without conversion. The fastest, though, loses the carriers
// above 17.6 kHz (its error over 20-21.9 kHz is -0.1 dB: nothing left); the
// medium, with 90% of the band, leaves -1.6 dB there and keeps everything
// below about 19.8 kHz, at a cost far below the decoder's. Input at 48000 Hz,
// what most phones record, goes through a converter of the receiver's own
// instead (resample.h): flat to 21.9 kHz, its error over 20-21.9 kHz -5.9 dB
// (the best converter's -4.9 dB, both behind the same offline step to
// 48 kHz), at about 450x real time with AVX2 and 300x without.

#include "ox/rx.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ox_rx/receiver.h"
#include "ox_rx/stream.h"
#include "resample.h"
#include "rx_internal.h"

// rx.h carries the version as literals; the build holds them to the
// project's version.
static_assert(OX_RX_VERSION_MAJOR == OX_PROJECT_VERSION_MAJOR && OX_RX_VERSION_MINOR == OX_PROJECT_VERSION_MINOR &&
                  OX_RX_VERSION_PATCH == OX_PROJECT_VERSION_PATCH,
              "the version macros of ox/rx.h differ from the project version");

namespace {

constexpr int32_t kRate = 44100;
// Samples converted per step: bounds the buffers a push uses.
constexpr std::size_t kStep = 4096;
constexpr int kConverter = SRC_SINC_MEDIUM_QUALITY;
constexpr std::size_t kNameBytes = sizeof(OxRxObject{}.name) - 1;

int32_t eventCode(oxrx::Event e)
{
    switch (e) {
    case oxrx::Event::Frame:
        return OX_RX_EVENT_FRAME;
    case oxrx::Event::Header:
        return OX_RX_EVENT_HEADER;
    case oxrx::Event::Object:
        return OX_RX_EVENT_OBJECT;
    case oxrx::Event::NeedPassphrase:
        return OX_RX_EVENT_NEED_PASSPHRASE;
    case oxrx::Event::WrongPassphrase:
        return OX_RX_EVENT_WRONG_PASSPHRASE;
    case oxrx::Event::DigestMismatch:
        return OX_RX_EVENT_DIGEST_MISMATCH;
    case oxrx::Event::Corrupt:
        return OX_RX_EVENT_CORRUPT;
    case oxrx::Event::Dropped:
        return OX_RX_EVENT_DROPPED;
    }
    return 0;
}

int32_t clampCount(std::size_t n) { return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

// Copies s into out (capacity kNameBytes + 1) NUL-terminated, cut at most
// at kNameBytes bytes and never inside a UTF-8 sequence.
void copyName(std::string_view s, char *out)
{
    std::size_t n = std::min(s.size(), kNameBytes);
    if (n < s.size()) {
        // Back off over continuation bytes to the start of the cut sequence.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// The safe name cut to fit, without the trailing dots or blanks a cut may
// expose.
std::string fittedSafeName(std::string_view raw)
{
    std::string safe = oxrx::safeFileName(raw);
    char buffer[kNameBytes + 1];
    copyName(safe, buffer);
    std::string cut(buffer);
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) {
        cut.pop_back();
    }
    return cut.empty() ? std::string("received") : cut;
}

template <typename F>
int32_t guarded(F &&f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return OX_RX_ERROR_NO_MEMORY;
    } catch (...) {
        return OX_RX_ERROR_INTERNAL;
    }
}

}  // namespace

struct OxRx {
    explicit OxRx(int32_t rate) : sampleRate(rate)
    {
        in.resize(kStep);
        if (rate == 48000) {
            own = std::make_unique<oxrx::Resampler48k>();
            out.resize(oxrx::Resampler48k::maxOutput(kStep));
        } else if (rate != kRate) {
            ratio = static_cast<double>(kRate) / rate;
            out.resize(static_cast<std::size_t>(std::ceil(kStep * ratio)) + 64);
            int error = 0;
            converter = src_new(kConverter, 1, &error);
            if (converter == nullptr) {
                throw std::bad_alloc();
            }
        }
        stream.setEventHandler([this](oxrx::Event e, int value) {
            if (callback != nullptr) {
                callback(user, eventCode(e), value);
            }
        });
    }
    ~OxRx()
    {
        if (converter != nullptr) {
            src_delete(converter);
        }
    }
    OxRx(const OxRx &) = delete;
    OxRx &operator=(const OxRx &) = delete;

    // Hands in.data()[0..n) (44100 Hz or the host's rate, 16-bit scale,
    // finite) to the stream, through the converter when there is one.
    void feed(std::size_t n)
    {
        if (own) {
            const std::size_t made = own->push(in.data(), n, out.data());
            if (made > 0) {
                stream.push(out.data(), made);
            }
            return;
        }
        if (converter == nullptr) {
            stream.push(in.data(), n);
            return;
        }
        SRC_DATA d{};
        d.src_ratio = ratio;
        d.end_of_input = 0;
        const float *from = in.data();
        long left = static_cast<long>(n);
        while (left > 0) {
            d.data_in = from;
            d.input_frames = left;
            d.data_out = out.data();
            d.output_frames = static_cast<long>(out.size());
            const int error = src_process(converter, &d);
            if (error != 0) {
                throw std::runtime_error(src_strerror(error));
            }
            if (d.output_frames_gen > 0) {
                stream.push(out.data(), static_cast<std::size_t>(d.output_frames_gen));
            }
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) {
                break;  // cannot happen with room for the whole step; never spin
            }
            from += d.input_frames_used;
            left -= d.input_frames_used;
        }
    }

    template <typename T, typename Scale>
    int32_t push(const T *samples, int32_t count, Scale scale)
    {
        struct Pushing {
            bool &flag;
            explicit Pushing(bool &f) : flag(f) { flag = true; }
            ~Pushing() { flag = false; }
            Pushing(const Pushing &) = delete;
            Pushing &operator=(const Pushing &) = delete;
        } pushing(inPush);
        for (std::size_t done = 0; done < static_cast<std::size_t>(count);) {
            const std::size_t n = std::min(kStep, static_cast<std::size_t>(count) - done);
            for (std::size_t i = 0; i < n; ++i) {
                // Non-finite values would spread through the converter's
                // filter; they count as silence.
                const float v = scale(samples[done + i]);
                in[i] = std::isfinite(v) ? v : 0.0f;
            }
            feed(n);
            done += n;
        }
        return waiting();
    }

    int32_t waiting() const { return clampCount(stream.waiting() + (held ? 1 : 0)); }

    int32_t sampleRate;
    double ratio = 1.0;
    SRC_STATE *converter = nullptr;
    std::unique_ptr<oxrx::Resampler48k> own;  // for 48000 Hz, instead of converter
    std::vector<float> in, out;
    oxrx::Stream stream;
    // An object taken from the stream whose copy for the host could not be
    // allocated: handed out first by the next take.
    std::unique_ptr<oxrx::Object> held;
    OxRxEventCallback callback = nullptr;
    void *user = nullptr;
    // Set while a push runs: the event callback may not push, take, reset
    // or change the passphrase of its own receiver.
    bool inPush = false;
};

extern "C" {

const char *OxRx_version(void) { return OX_RX_VERSION; }

OxRx *OxRx_open(int32_t sampleRate)
{
    if (!oxrx::api::rateSupported(sampleRate)) {
        return nullptr;
    }
    try {
        return new OxRx(sampleRate);
    } catch (...) {
        return nullptr;
    }
}

void OxRx_close(OxRx *rx)
{
    // The stream wipes its passphrase as it goes.
    delete rx;
}

void OxRx_reset(OxRx *rx)
{
    if (rx == nullptr || rx->inPush) {
        return;
    }
    try {
        rx->stream.reset();
        rx->stream.setPassphrase({});
    } catch (...) {
        // Neither allocates; nothing to report from a void function.
    }
    rx->held.reset();
    if (rx->converter != nullptr) {
        src_reset(rx->converter);
    }
    if (rx->own) {
        rx->own->reset();
    }
}

int32_t OxRx_setPassphrase(OxRx *rx, const char *bytes, int32_t length)
{
    if (rx == nullptr || rx->inPush || (bytes == nullptr && length != 0) || length < -1) {
        return OX_RX_ERROR_ARGUMENT;
    }
    return guarded([&] {
        const std::size_t n = length == -1 ? std::strlen(bytes) : static_cast<std::size_t>(length);
        rx->stream.setPassphrase(std::string_view(bytes, n));
        return 0;
    });
}

int32_t OxRx_pushPcm16(OxRx *rx, const int16_t *pcm, int32_t count)
{
    if (rx == nullptr || rx->inPush || count < 0 || (pcm == nullptr && count > 0)) {
        return OX_RX_ERROR_ARGUMENT;
    }
    return guarded([&] { return rx->push(pcm, count, [](int16_t v) { return static_cast<float>(v); }); });
}

int32_t OxRx_pushFloat(OxRx *rx, const float *samples, int32_t count)
{
    if (rx == nullptr || rx->inPush || count < 0 || (samples == nullptr && count > 0)) {
        return OX_RX_ERROR_ARGUMENT;
    }
    return guarded([&] { return rx->push(samples, count, [](float v) { return v * 32768.0f; }); });
}

int32_t OxRx_takeObject(OxRx *rx, OxRxObject *out)
{
    if (rx == nullptr || rx->inPush || out == nullptr) {
        return OX_RX_ERROR_ARGUMENT;
    }
    return guarded([&] {
        if (!rx->held) {
            auto next = std::make_unique<oxrx::Object>();
            if (!rx->stream.take(next.get())) {
                return 0;
            }
            rx->held = std::move(next);
        }
        const oxrx::Object &o = *rx->held;
        if (o.data.size() > static_cast<std::size_t>(INT32_MAX)) {
            rx->held.reset();
            return static_cast<int32_t>(OX_RX_ERROR_INTERNAL);
        }
        const std::string safe = o.kind == oxrx::Object::Kind::File ? fittedSafeName(o.name) : std::string();
        auto *data = static_cast<uint8_t *>(std::malloc(std::max<std::size_t>(o.data.size(), 1)));
        if (data == nullptr) {
            return static_cast<int32_t>(OX_RX_ERROR_NO_MEMORY);
        }
        if (!o.data.empty()) {
            std::memcpy(data, o.data.data(), o.data.size());
        }
        std::memset(out, 0, sizeof *out);
        out->kind = o.kind == oxrx::Object::Kind::File ? OX_RX_FILE : OX_RX_MESSAGE;
        out->messageType = o.messageType;
        copyName(o.name, out->name);
        copyName(safe, out->safeName);
        out->data = data;
        out->length = static_cast<int32_t>(o.data.size());
        out->compressed = o.compressed ? 1 : 0;
        out->encrypted = o.encrypted ? 1 : 0;
        out->framesUsed = o.framesUsed;
        rx->held.reset();
        return 1;
    });
}

void OxRxObject_free(OxRxObject *obj)
{
    if (obj == nullptr) {
        return;
    }
    std::free(obj->data);
    std::memset(obj, 0, sizeof *obj);
}

void OxRx_getStats(const OxRx *rx, OxRxStats *out)
{
    if (out == nullptr) {
        return;
    }
    std::memset(out, 0, sizeof *out);
    if (rx == nullptr) {
        return;
    }
    try {
        const oxrx::Stats s = rx->stream.stats();
        out->framesSeen = s.framesSeen;
        out->headersDecoded = s.headersDecoded;
        out->attempts = s.attempts;
        out->containers = s.containers;
        out->coverage = static_cast<float>(s.coverage);
        out->snrDb = static_cast<float>(rx->stream.snrDb());
        out->clockPpm = static_cast<float>(rx->stream.clockPpm());
    } catch (...) {
        std::memset(out, 0, sizeof *out);
    }
}

void OxRx_setEventCallback(OxRx *rx, OxRxEventCallback callback, void *user)
{
    if (rx == nullptr) {
        return;
    }
    rx->callback = callback;
    rx->user = user;
}

}  // extern "C"
