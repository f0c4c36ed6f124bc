/*
 * Converts interleaved float music to 16-bit mono and wraps it in WAV bytes. A MusicConverter is
 * started once per piece and then fed blocks in order; the resampler keeps its state between them,
 * so only the final block may be marked last. musicPcm runs that sequence over a piece held in
 * memory and repeats a short result, and musicWav puts the header in front of the samples.
 */
#include "music_pcm.h"

#include <ox/psycho.h>

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace oxtx {
namespace {

constexpr int kMusicRate = OX_MUSIC_SAMPLE_RATE;
constexpr std::size_t kMinSamples = OX_MUSIC_BUFFER_SAMPLES;

// 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 scales to 32768, one more than int16_t holds,
// and is clamped to 32767. The clamp has to come before the cast, which is undefined for values
// out of range.
int16_t toPcm(float v)
{
    const float x = std::round(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

}  // namespace

MusicConverter::~MusicConverter()
{
    if (state_ != nullptr) {
        src_delete(state_);
    }
}

// Sets up everything push relies on: the channel count, the ratio, the resampler and the buffer
// sizes. Starting again frees the earlier resampler, so no filter state leaks from one piece into
// the next.
bool MusicConverter::start(int rate, int channels, std::string &error)
{
    if (rate < kMinMusicRate || rate > kMaxMusicRate || channels < 1 || channels > kMaxMusicChannels) {
        error = "music is taken at " + std::to_string(kMinMusicRate) + " to " + std::to_string(kMaxMusicRate) +
                " Hz with 1 to " + std::to_string(kMaxMusicChannels) + " channels";
        return false;
    }
    channels_ = channels;
    // Output rate over input rate, as libsamplerate expects: 8000 Hz gives 4, 64000 Hz gives 0.5.
    ratio_ = static_cast<double>(kMusicRate) / rate;
    if (state_ != nullptr) {
        src_delete(state_);
        state_ = nullptr;
    }
    if (rate != kMusicRate) {
        int rc = 0;
        // One channel is enough, as push mixes down before resampling.
        state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &rc);
        if (state_ == nullptr) {
            error = std::string("cannot resample the music: ") + src_strerror(rc);
            return false;
        }
    }
    mono_.assign(kMusicBlock, 0.0f);
    // Room for what one block yields, plus a margin. At 48000 Hz, 8192 frames make 5461.33
    // samples, so the buffer holds 5462 + 64 = 5526.
    out_.assign(static_cast<std::size_t>(std::ceil(static_cast<double>(kMusicBlock) * ratio_)) + 64, 0.0f);
    // deliver fills pcm_ without a bounds check, so it must cover both a full out_ and a full
    // mono_ block.
    pcm_.assign(std::max(out_.size(), kMusicBlock), 0);
    return true;
}

bool MusicConverter::push(const float *interleaved, std::size_t frames, bool last, const Sink &sink,
                          std::string &error)
{
    // A block above kMusicBlock would overrun mono_. A null pointer is accepted with zero frames,
    // so an empty last block can still drain the resampler.
    if (channels_ == 0 || frames > kMusicBlock || (frames > 0 && interleaved == nullptr)) {
        error = "the music converter was not started";
        return false;
    }
    const auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved[i * channels + c];
        }
        // Dividing by the channel count keeps the mix within the range of its inputs: 0.5 and -0.1
        // give 0.2.
        mono_[i] = sum / static_cast<float>(channels_);
    }
    // Rounds into pcm_ and passes it on. The sink is not called for zero samples, and the next
    // delivery overwrites the buffer.
    auto deliver = [&](const float *v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            pcm_[i] = toPcm(v[i]);
        }
        if (n > 0 && !sink(pcm_.data(), n)) {
            error = "cannot write the converted music";
            return false;
        }
        return true;
    };
    if (state_ == nullptr) {
        return deliver(mono_.data(), frames);
    }
    // The converter is drained at the end of the input.
    SRC_DATA d{};
    d.data_in = mono_.data();
    d.input_frames = static_cast<long>(frames);
    d.src_ratio = ratio_;
    d.end_of_input = last ? 1 : 0;
    // Each round offers the whole of out_ again and skips the input already used. After the last
    // block the filter still holds samples, so the loop goes on without input until a round
    // produces nothing.
    do {
        d.data_out = out_.data();
        d.output_frames = static_cast<long>(out_.size());
        const int rc = src_process(state_, &d);
        if (rc != 0) {
            error = std::string("cannot resample the music: ") + src_strerror(rc);
            return false;
        }
        if (!deliver(out_.data(), static_cast<std::size_t>(d.output_frames_gen))) {
            return false;
        }
        d.data_in += d.input_frames_used;
        d.input_frames -= d.input_frames_used;
    } while (d.input_frames > 0 || (last && d.output_frames_gen > 0));
    return true;
}

std::array<uint8_t, 44> musicWavHeader(uint32_t samples)
{
    std::array<uint8_t, 44> b{};
    std::size_t at = 0;
    auto tag = [&](const char (&t)[5]) {
        for (int i = 0; i < 4; ++i) {
            b[at++] = static_cast<uint8_t>(t[i]);
        }
    };
    // Writes the low byte first whatever the host's order: 32000 is 0x7D00 and becomes 00 7D 00
    // 00.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            b[at++] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    const uint32_t dataBytes = 2 * samples;
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. For 1000
    // samples it is 2036, with a data size of 2000.
    put(36 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(kMusicRate, 4);
    put(2 * kMusicRate, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(dataBytes, 4);
    return b;
}

MusicPcm musicPcm(const float *interleaved, std::size_t frames, int channels, int rate, std::vector<int16_t> &pcm,
                  bool &repeated, std::string &error)
{
    if (interleaved == nullptr || frames == 0 || channels <= 0) {
        return MusicPcm::NoAudio;
    }
    MusicConverter converter;
    if (!converter.start(rate, channels, error)) {
        // start fails for a bad rate or channel count and for a resampler that cannot be made;
        // testing the limits again tells the two apart.
        return rate >= kMinMusicRate && rate <= kMaxMusicRate && channels <= kMaxMusicChannels
                   ? MusicPcm::ResampleFailed
                   : MusicPcm::Refused;
    }
    pcm.clear();
    const auto sink = [&](const int16_t *s, std::size_t n) {
        pcm.insert(pcm.end(), s, s + n);
        return true;
    };
    for (std::size_t at = 0; at < frames; at += kMusicBlock) {
        const std::size_t n = std::min(kMusicBlock, frames - at);
        // The end flag is true just for the final block: 20000 frames go in as 8192, 8192 and
        // 3616.
        if (!converter.push(interleaved + at * static_cast<std::size_t>(channels), n, at + n == frames, sink, error)) {
            return MusicPcm::ResampleFailed;
        }
    }
    if (pcm.empty()) {
        return MusicPcm::NoAudio;
    }
    // The music source needs at least one buffer of data; it loops anyway,
    // so a short piece is repeated.
    repeated = pcm.size() < kMinSamples;
    if (repeated) {
        // A copy is needed because inserting a vector's own range into itself is not allowed;
        // growth could move the elements being read.
        const std::vector<int16_t> piece = pcm;
        while (pcm.size() < kMinSamples) {
            const std::size_t n = std::min(piece.size(), kMinSamples - pcm.size());
            pcm.insert(pcm.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    return MusicPcm::Ok;
}

std::vector<uint8_t> musicWav(const std::vector<int16_t> &pcm)
{
    const std::array<uint8_t, 44> header = musicWavHeader(static_cast<uint32_t>(pcm.size()));
    std::vector<uint8_t> b(header.begin(), header.end());
    b.resize(44 + 2 * pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const auto u = static_cast<uint16_t>(pcm[i]);
        b[44 + 2 * i] = static_cast<uint8_t>(u);
        b[44 + 2 * i + 1] = static_cast<uint8_t>(u >> 8);
    }
    return b;
}

}  // namespace oxtx
