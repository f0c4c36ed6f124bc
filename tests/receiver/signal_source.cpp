/*
 * Builds test recordings by driving the transmitter's exported calls. A container is packed,
 * optionally encrypted or compressed, then encoded into a transmitter state, and only after
 * encoding succeeds are frames pulled from it as floats on the 16-bit scale. Other helpers then
 * work on those samples, adding noise in place or returning a resampled copy. Coded bits can also
 * be taken straight from the encoder and turned into soft values, bypassing the waveform. Random
 * helpers seed their own generator or take the caller's, so nothing is shared between calls.
 */
#include "signal_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <samplerate.h>
#include <unistd.h>

#include "ox/ox.h"
#include "../common/uniform.h"

namespace oxrx::test {
namespace {

// Ties the transmitter state to a scope, so every return path closes it. Keep it a plain local: a
// copy's destructor would close the same state again.
struct Tx {
    OxTx tx;
    Tx()
    {
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
    }
    ~Tx() { OxTx_close(&tx); }
};

// Expects a state that already holds an encoded container. The chunk id is set once, before the
// loop, and one buffer serves every call, so its samples are appended before the next call refills
// it.
std::vector<float> pull(OxTx &tx, SourcePath path, int frames, int firstChunk)
{
    std::vector<float> out;
    tx.chunkId = static_cast<uint32_t>(firstChunk);
    vec16 buffer;
    vec16_init(&buffer);
    for (int f = 0; f < frames; ++f) {
        if (path == SourcePath::Frame) {
            OxTx_getFrame_fxp(&tx, &buffer);
            out.insert(out.end(), buffer.data, buffer.data + buffer.length);
        } else {
            OxTx_prepareFrame_fxp(&tx, &tx.frameGrid);
            for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                OxTx_getSymbol_fxp(&tx, s, &buffer);
                out.insert(out.end(), buffer.data, buffer.data + buffer.length);
            }
        }
    }
    vec16_free(&buffer);
    return out;
}

}  // namespace

// A length of -1 marks failure, and each later step runs only on a positive length, so any failed
// step ends in an empty vector. A passphrase takes precedence: with one set, fileName is ignored.
std::vector<float> transmit(const Source &source)
{
    Tx t;
    bvec container;
    bvec_init(&container);
    int length = -1;
    if (!source.passphrase.empty()) {
        length = packMessage(reinterpret_cast<const uint8_t *>(source.text.data()),
                             static_cast<uint32_t>(source.text.size()), 2, &container, OX_PACK_ENVELOPE);
        uint8_t key[OX_KEY_BYTES];
        if (length > 0 && gost_genkey(reinterpret_cast<const uint8_t *>(source.passphrase.data()),
                                      static_cast<int>(source.passphrase.size()), key) == 1) {
            OxTx_encryptContainer(&t.tx, &container, length, key);
        } else {
            length = -1;
        }
    } else if (source.fileName.empty()) {
        length = packMessage(reinterpret_cast<const uint8_t *>(source.text.data()),
                             static_cast<uint32_t>(source.text.size()), 2, &container, OX_PACK_PLAIN);
    } else {
        // mkstemp replaces the X's in place, so the path must be a writable array. A short write
        // leaves length at -1, and the file is unlinked either way.
        char path[] = "/tmp/oxrx_source_XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) {
            const ssize_t w = write(fd, source.text.data(), source.text.size());
            close(fd);
            if (w == static_cast<ssize_t>(source.text.size())) {
                length = packFile(path, source.fileName.c_str(), &container, OX_PACK_PLAIN);
            }
            unlink(path);
        }
    }
    if (length > 0 && source.compress) {
        length = compressContainer(&container, length, 9, 0);
    }
    std::vector<float> out;
    if (length > 0 && OxTx_encodeContainer(&t.tx, &container, length) > 0) {
        out = pull(t.tx, source.path, source.frames, source.firstChunk);
    }
    bvec_free(&container);
    return out;
}

std::vector<float> transmitCapsule(std::vector<uint8_t> capsule, int frames)
{
    Tx t;
    bvec container;
    bvec_init(&container);
    const int L = static_cast<int>(capsule.size());
    // The container is sized before the copy, which writes straight into its storage. L still
    // counts the capsule's bytes alone.
    bvec_set_length(&container, calculateContainerLength(L));
    std::memcpy(container.data, capsule.data(), capsule.size());
    std::vector<float> out;
    if (OxTx_encodeContainer(&t.tx, &container, L) > 0) {
        out = pull(t.tx, SourcePath::Frame, frames, 0);
    }
    bvec_free(&container);
    return out;
}

// signalTo 0, or one past the end, means the end of the samples. Power is measured over the signal
// range, but noise goes onto every sample.
void addNoise(std::vector<float> &samples, double snrDb, uint32_t seed, std::size_t signalFrom, std::size_t signalTo)
{
    if (signalTo == 0 || signalTo > samples.size()) {
        signalTo = samples.size();
    }
    double power = 0.0;
    for (std::size_t i = signalFrom; i < signalTo; ++i) {
        power += double{samples[i]} * samples[i];
    }
    power /= static_cast<double>(std::max<std::size_t>(signalTo - signalFrom, 1));
    // White noise of variance v has v * (22 - 6) / 22.05 of its power in 6-22 kHz.
    const double inBand = (22000.0 - 6000.0) / (OX_SAMPLE_RATE / 2.0);
    // About 0.726 of the noise power lies in the band, so the total is raised to match: signal
    // power 1000 at 10 dB gives 100 / 0.726, a variance near 138.
    const double variance = power / std::pow(10.0, snrDb / 10.0) / inBand;
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, std::sqrt(variance));
    for (float &s : samples) {
        s = static_cast<float>(s + gauss(rng));
    }
}

// The range is not clamped here, so the caller must keep `to` within the samples.
void addPortableNoise(std::vector<float> &samples, double snrDb, uint32_t seed, std::size_t from, std::size_t to)
{
    double power = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        power += static_cast<double>(samples[i]) * samples[i];
    }
    // An empty range counts as power 1, so 20 dB then gives a sigma of 0.1.
    power = to > from ? power / static_cast<double>(to - from) : 1.0;
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::mt19937 rng(seed);
    for (float &v : samples) {
        v = static_cast<float>(v + sigma * ox::test::gaussian(rng));
    }
}

// The SNR is measured over the frames alone, so the silence around them does not dilute it.
// addNoise seeds its own generator, so drawing the lead does not shift the noise sequence.
std::vector<float> trialRecording(const std::vector<float> &frames, double snrDb, uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::size_t lead = rng() % OX_FRAME_LENGTH;
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), frames.begin(), frames.end());
    x.insert(x.end(), 5000, 0.0f);
    addNoise(x, snrDb, seed, lead, lead + frames.size());
    return x;
}

// Keeps the low byte of each word, so zero bytes can occur: use the string's size, not a
// terminator.
std::string pattern(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// At 100 ppm, a million samples become about 1,000,100.
std::vector<float> clockOffset(const std::vector<float> &samples, double ppm)
{
    return resampleBest(samples, 1.0 + ppm * 1e-6);
}

std::vector<float> resampleBest(const std::vector<float> &samples, double ratio)
{
    std::vector<float> in(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        in[i] = samples[i] / 32768.0f;
    }
    // Room for the expected length plus 64 spare: 1000 samples at ratio 1.5 get 1564. The resize
    // below trims this to what the converter produced.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    for (float &v : out) {
        v *= 32768.0f;
    }
    return out;
}

std::string letters(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>('a' + rng() % 26);
    }
    return s;
}

Coded codedText(const std::string &text)
{
    Tx t;
    bvec container;
    bvec_init(&container);
    const int L = packMessage(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()), 2,
                              &container, OX_PACK_PLAIN);
    Coded c;
    c.K = L > 0 ? OxTx_encodeContainer(&t.tx, &container, L) : 0;
    if (c.K > 0) {
        // Copied out because the bits belong to the transmitter state, which closes when this
        // function returns.
        c.bits.assign(t.tx.codedBits.data, t.tx.codedBits.data + 3 * c.K);
    } else {
        c.K = 0;
    }
    bvec_free(&container);
    return c;
}

double normal(std::mt19937 &rng)
{
    // The offsets keep u1 strictly between 0 and 1, so the logarithm stays finite and no result
    // exceeds about 6.7 in magnitude. Each value takes two words, u1 first; swapping the draws
    // would change every seeded sequence.
    const double u1 = (static_cast<double>(rng()) + 1.0) / 4294967297.0;
    const double u2 = static_cast<double>(rng()) / 4294967296.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::vector<int32_t> softOverNoise(const Coded &c, double sigma, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> soft(c.bits.size());
    for (std::size_t i = 0; i < soft.size(); ++i) {
        const double s = c.bits[i] != 0 ? -1.0 : 1.0;
        // A 0 bit is sent as +1 and a 1 bit as -1. The value is the log-likelihood ratio 2y /
        // sigma^2 times 16: a received 1.0 gives 32 at sigma 1 and 128 at sigma 0.5. Sigma 0 takes
        // the other branch, avoiding the division and drawing nothing from the generator.
        const double v = sigma > 0.0 ? 16.0 * 2.0 * (s + sigma * normal(rng)) / (sigma * sigma) : 256.0 * s;
        // Clamping comes before rounding because a small sigma gives huge values: 1.0 at sigma
        // 0.01 would be 320000 and is held to 16384.
        soft[i] = static_cast<int32_t>(std::lround(std::clamp(v, -16384.0, 16384.0)));
    }
    return soft;
}

}  // namespace oxrx::test
