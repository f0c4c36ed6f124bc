/*
 * Turns texts, files and raw capsules into recordings, converts these to other rates or to floats,
 * and feeds them to a receiver. Frames come either from signal_source or from the process-wide
 * session, and both ways end as 16-bit samples between two quiet stretches. A test then passes the
 * samples to pushAndTake, which pushes them piece by piece and collects the decoded objects as
 * copies that outlive the receiver.
 */
#include "rx_support.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ox/ox.h"
#include "signal_source.h"

namespace oxrx::apitest {
namespace {

// 11025 samples.
constexpr std::size_t kQuiet = 44100 / 4;

Pcm withSilence(const std::vector<float> &frames)
{
    Pcm out(kQuiet, 0);
    for (float v : frames) {
        // Rounds and clamps, so a peak of 40000 becomes 32767 instead of wrapping around.
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
    }
    out.insert(out.end(), kQuiet, 0);
    return out;
}

}  // namespace

Pcm transmitText(const std::string &text, int frames)
{
    test::Source s;
    s.text = text;
    s.frames = frames;
    return withSilence(test::transmit(s));
}

Pcm transmitFile(const std::string &name, const std::string &contents, int frames)
{
    test::Source s;
    s.text = contents;
    s.fileName = name;
    s.frames = frames;
    return withSilence(test::transmit(s));
}

Pcm transmitCapsule(const std::vector<uint8_t> &capsule, int frames)
{
    return withSilence(test::transmitCapsule(capsule, frames));
}

Pcm sessionStream(const std::string &text, const std::string &passphrase, int frames)
{
    // Encryption and passphrase are set before OxSession_init, which starts the stream they apply
    // to.
    OxSession_enableEncryption(passphrase.empty() ? 0 : 1);
    if (!passphrase.empty()) {
        OxSession_setPassphrase(passphrase.data(), static_cast<int32_t>(passphrase.size()));
    }
    Pcm out(kQuiet, 0);
    const int32_t pull = 4096;
    std::vector<uint8_t> buffer(pull);
    if (OxSession_init(0, text.data(), static_cast<int32_t>(text.size()), pull, nullptr, nullptr, nullptr) == 1) {
        // Counted in samples, whereas pull is in bytes: each pull adds 2048 samples, so the stream
        // may run up to 2047 past the last frame wanted.
        const std::size_t want = kQuiet + static_cast<std::size_t>(frames) * OX_FRAME_LENGTH;
        while (out.size() < want && OxSession_pull(buffer.data(), pull) == 1) {
            const auto *s = reinterpret_cast<const int16_t *>(buffer.data());
            out.insert(out.end(), s, s + pull / 2);
        }
    }
    OxSession_destroy();
    // The setting is process-wide and would otherwise carry over to the next session.
    OxSession_enableEncryption(0);
    out.insert(out.end(), kQuiet, 0);
    return out;
}

std::vector<float> toFloat(const Pcm &x)
{
    std::vector<float> out(x.size());
    std::transform(x.begin(), x.end(), out.begin(), [](int16_t v) { return static_cast<float>(v) / 32768.0f; });
    return out;
}

std::vector<float> resampled(const Pcm &x, int rate) { return resampled(toFloat(x), rate); }

std::vector<float> resampled(const std::vector<float> &in, int rate)
{
    const double ratio = static_cast<double>(rate) / 44100.0;
    // Room for the converted length and 16 spare samples: one second at 44100 Hz needs about 48000
    // places at 48000 Hz. The unused tail is cut off after the conversion.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(in.size() * ratio)) + 16);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_SINC_BEST_QUALITY, 1) != 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(d.output_frames_gen));
    return out;
}

int Events::count(int32_t event) const
{
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const auto &e) { return e.first == event; }));
}

std::vector<Taken> takeAll(OxRx *rx)
{
    std::vector<Taken> all;
    OxRxObject o;
    while (OxRx_takeObject(rx, &o) == 1) {
        Taken t;
        t.kind = o.kind;
        t.name = o.name;
        t.safeName = o.safeName;
        // Copied by length, so zero bytes in the contents survive, and before the free, which
        // releases o.data.
        t.data.assign(reinterpret_cast<const char *>(o.data), static_cast<std::size_t>(o.length));
        t.encrypted = o.encrypted;
        all.push_back(t);
        OxRxObject_free(&o);
    }
    return all;
}

namespace {
// Ten samples with step 4 go in as 4, 4 and 2. step must not be 0, or the loop would never
// advance. An error from any push gives an empty result, which a test sees as nothing received.
template <typename T, typename Push>
std::vector<Taken> pushAll(OxRx *rx, const std::vector<T> &x, std::size_t step, Push push)
{
    for (std::size_t i = 0; i < x.size(); i += step) {
        const std::size_t n = std::min(step, x.size() - i);
        if (push(rx, x.data() + i, static_cast<int32_t>(n)) < 0) {
            return {};
        }
    }
    return takeAll(rx);
}
}  // namespace

std::vector<Taken> pushAndTake(OxRx *rx, const Pcm &x, std::size_t step)
{
    return pushAll(rx, x, step, &OxRx_pushPcm16);
}

std::vector<Taken> pushAndTake(OxRx *rx, const std::vector<float> &x, std::size_t step)
{
    return pushAll(rx, x, step, &OxRx_pushFloat);
}

}  // namespace oxrx::apitest
