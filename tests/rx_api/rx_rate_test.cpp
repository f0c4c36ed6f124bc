// Reception at 48000 Hz through the C interface: a noisy one-frame text
// recorded at 48 kHz (libsamplerate's best converter standing in for the
// recording) comes back at an SNR where losing the top carriers to the
// conversion made it fail, as often as at 44100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox/rx.h"
#include "rx_support.h"
#include "signal_source.h"

namespace {

const std::string kText = "One frame of text recorded at 48 kHz, with the top carriers in it.";

// The frame behind a quarter second of silence, silence after it; white
// noise at snrDb over the frame's power (16-bit scale, 44100 Hz).
std::vector<float> noisyFrame(double snrDb, uint32_t seed)
{
    oxrx::test::Source s;
    s.text = kText;
    s.frames = 1;
    const std::size_t quiet = 44100 / 4;
    std::vector<float> x(quiet, 0.0f);
    const std::vector<float> frame = oxrx::test::transmit(s);
    x.insert(x.end(), frame.begin(), frame.end());
    x.insert(x.end(), quiet, 0.0f);
    oxrx::test::addPortableNoise(x, snrDb, seed, quiet, quiet + frame.size());
    return x;
}

// x (44100 Hz, 16-bit scale) at 48000 Hz, full scale 1.0.
std::vector<float> at48k(const std::vector<float> &x)
{
    std::vector<float> in(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        in[i] = x[i] / 32768.0f;
    }
    return oxrx::apitest::resampled(in, 48000);
}

bool decodes(const std::vector<float> &x, int32_t rate)
{
    OxRx *rx = OxRx_open(rate);
    if (rx == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < x.size(); i += 4096) {
        OxRx_pushFloat(rx, x.data() + i, static_cast<int32_t>(std::min<std::size_t>(4096, x.size() - i)));
    }
    bool ok = false;
    OxRxObject o;
    while (OxRx_takeObject(rx, &o) == 1) {
        ok = ok || std::string(reinterpret_cast<const char *>(o.data), static_cast<std::size_t>(o.length)) == kText;
        OxRxObject_free(&o);
    }
    OxRx_close(rx);
    return ok;
}

// At -10 dB (noise over the whole band, the same under every standard
// library; about -8.6 dB within the carriers) the frame decodes at 44100 Hz
// in 20 of 20 trials; at 48000 Hz through a converter whose pass band ends
// near 19.8 kHz (libsamplerate's medium) in 11 of 20.
TEST(Rate48k, AOneFrameTextAtMinusTenDb)
{
    int own = 0, direct = 0;
    for (uint32_t seed = 501; seed <= 520; ++seed) {
        const std::vector<float> x = noisyFrame(-10.0, seed);
        own += decodes(at48k(x), 48000) ? 1 : 0;
        std::vector<float> z(x);
        for (float &v : z) {
            v /= 32768.0f;
        }
        direct += decodes(z, 44100) ? 1 : 0;
    }
    EXPECT_GE(direct, 19);
    EXPECT_GE(own, 19);
}

// The recording's converter takes the top carriers down with their noise
// (libsamplerate's best by 15 dB and more above 21.4 kHz). Their noise is
// pooled over the carriers of a like level, not given them by their louder
// neighbours, and a text that one frame covers is attempted from less
// information, with more rounds of the decoder's feedback: at -11 dB (about
// -9.6 dB within the carriers) 29 of these 40 recordings decode, where 20 did
// when the top carriers counted as noise and the attempt waited for 1.07 K.
TEST(Rate48k, TheTopCarriersCountAtMinusElevenDb)
{
    int decoded = 0;
    for (uint32_t seed = 601; seed <= 640; ++seed) {
        decoded += decodes(at48k(noisyFrame(-11.0, seed)), 48000) ? 1 : 0;
    }
    EXPECT_GE(decoded, 27);
}

}  // namespace
