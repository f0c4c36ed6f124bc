// The converters libox_rx runs on input at another rate than 44100 Hz: cost
// and quality of libsamplerate's three sinc converters and of the receiver's
// own for 48 kHz (BM_Own), streaming in steps of 4096 samples as a push does. The input is a transmission converted
// offline to the host's rate with the best converter. Counters:
//  - error_dB: the error's energy over the signal's within the carriers
//    (6.2-21.9 kHz), against the transmission itself (the offline step's
//    own loss at the top of the band included), and top_dB the same over
//    the top carriers (20-21.9 kHz), where the pass bands end;
//  - vs_best_dB: the same against the best converter's output, what this
//    converter loses beyond it;
//  - snr_dB: the lowest SNR (white noise within 6-22 kHz, added after the
//    conversion, 1 dB steps) at which the reference receiver recovers the
//    text from one frame in at least 9 of 10 trials (fixed seeds); the
//    baseline is the transmission without any conversion.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "resample.h"
#include "signal_source.h"

namespace {

const char *const kText = "A message for the converter: the frames of it are what the receiver hears.";

// One frame behind a quarter second of silence, and silence after it.
const std::vector<float> &transmission()
{
    static const std::vector<float> x = [] {
        oxrx::test::Source s;
        s.text = kText;
        s.frames = 1;
        std::vector<float> v(44100 / 4, 0.0f);
        for (float f : oxrx::test::transmit(s)) {
            v.push_back(f / 32768.0f);
        }
        v.insert(v.end(), 44100 / 4, 0.0f);
        return v;
    }();
    return x;
}

// The lowest SNR, from 10 dB down, at which 9 of 10 trials decode.
double lowestSnr(const std::vector<float> &x)
{
    const std::size_t from = 44100 / 4;
    const std::size_t to = from + OX_FRAME_LENGTH;
    double lowest = 11.0;
    for (double snr = 10.0; snr >= -10.0; snr -= 1.0) {
        int ok = 0;
        for (uint32_t trial = 0; trial < 10; ++trial) {
            std::vector<float> y(x.size());
            std::transform(x.begin(), x.end(), y.begin(), [](float v) { return v * 32768.0f; });
            oxrx::test::addNoise(y, snr, 1000 + trial, from, to);
            const oxrx::Result r = oxrx::receive(y.data(), y.size(), oxrx::Config{});
            ok += !r.objects.empty() && std::string(r.objects[0].data.begin(), r.objects[0].data.end()) == kText;
        }
        if (ok < 9) {
            break;
        }
        lowest = snr;
    }
    return lowest;
}

std::vector<float> convert(const std::vector<float> &in, double ratio, int type, std::size_t step)
{
    std::vector<float> out;
    std::vector<float> buffer(static_cast<std::size_t>(std::ceil(step * ratio)) + 64);
    int error = 0;
    SRC_STATE *state = src_new(type, 1, &error);
    if (state == nullptr) {
        return out;
    }
    SRC_DATA d{};
    d.src_ratio = ratio;
    for (std::size_t at = 0; at < in.size(); at += step) {
        const std::size_t n = std::min(step, in.size() - at);
        const float *from = in.data() + at;
        long left = static_cast<long>(n);
        while (left > 0) {
            d.data_in = from;
            d.input_frames = left;
            d.data_out = buffer.data();
            d.output_frames = static_cast<long>(buffer.size());
            if (src_process(state, &d) != 0 || (d.input_frames_used == 0 && d.output_frames_gen == 0)) {
                break;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + d.output_frames_gen);
            from += d.input_frames_used;
            left -= d.input_frames_used;
        }
    }
    src_delete(state);
    return out;
}

// Energy of x within bins [lo, hi] of 1024-point blocks, summed over blocks.
double bandEnergy(const std::vector<double> &x, int lo, int hi)
{
    double total = 0.0;
    const double w = -2.0 * M_PI / OX_FFT_SIZE;
    for (std::size_t b = 0; b + OX_FFT_SIZE <= x.size(); b += OX_FFT_SIZE) {
        for (int k = lo; k <= hi; ++k) {
            std::complex<double> acc = 0.0;
            for (int n = 0; n < OX_FFT_SIZE; ++n) {
                acc += x[b + static_cast<std::size_t>(n)] * std::polar(1.0, w * k * n);
            }
            total += std::norm(acc);
        }
    }
    return total;
}

struct Quality {
    double errorDb, topDb;
    int lag;
};

// The output against the transmission, at the lag (within +-8 samples)
// that fits best, over the frame.
Quality quality(const std::vector<float> &reference, const std::vector<float> &out)
{
    const std::size_t from = 44100 / 4 + OX_SYMBOL_LENGTH;
    const std::size_t length = OX_FRAME_LENGTH - 2 * OX_SYMBOL_LENGTH;
    Quality best{0.0, 0.0, 0};
    double bestError = -1.0;
    for (int lag = -8; lag <= 8; ++lag) {
        double e = 0.0;
        for (std::size_t i = from; i < from + length; ++i) {
            const double d = out[static_cast<std::size_t>(static_cast<long>(i) + lag)] - reference[i];
            e += d * d;
        }
        if (bestError < 0.0 || e < bestError) {
            bestError = e;
            best.lag = lag;
        }
    }
    const std::size_t blocks = 32 * OX_FFT_SIZE;  // within the frame
    std::vector<double> sig(blocks), err(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t at = from + i;
        sig[i] = reference[at];
        err[i] = out[static_cast<std::size_t>(static_cast<long>(at) + best.lag)] - reference[at];
    }
    const int first = OX_FIRST_BIN;
    const int last = OX_FIRST_BIN + OX_CARRIERS - 1;
    const int top = 465;  // 20.0 kHz
    best.errorDb = 10.0 * std::log10(bandEnergy(err, first, last) / bandEnergy(sig, first, last));
    best.topDb = 10.0 * std::log10(bandEnergy(err, top, last) / bandEnergy(sig, top, last));
    return best;
}

void BM_Convert(benchmark::State &state)
{
    const int type = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    const std::vector<float> &x = transmission();
    const std::vector<float> atRate = convert(x, rate / 44100.0, SRC_SINC_BEST_QUALITY, x.size());
    std::vector<float> back;
    for (auto _ : state) {
        back = convert(atRate, 44100.0 / rate, type, 4096);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(atRate.size()));
    const Quality q = quality(x, back);
    const std::vector<float> best = convert(atRate, 44100.0 / rate, SRC_SINC_BEST_QUALITY, 4096);
    state.counters["error_dB"] = q.errorDb;
    state.counters["top_dB"] = q.topDb;
    state.counters["vs_best_dB"] = type == SRC_SINC_BEST_QUALITY ? -999.0 : quality(best, back).errorDb;
    state.counters["lag"] = q.lag;
    back.resize(std::min(back.size(), x.size()));
    state.counters["snr_dB"] = lowestSnr(back);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(atRate.size()) / rate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(src_get_name(type));
}

std::vector<float> convertOwn(const std::vector<float> &in, std::size_t step)
{
    oxrx::Resampler48k r;
    std::vector<float> out;
    out.reserve(oxrx::Resampler48k::maxOutput(in.size()));
    std::vector<float> buffer(oxrx::Resampler48k::maxOutput(step));
    for (std::size_t at = 0; at < in.size(); at += step) {
        const std::size_t n = std::min(step, in.size() - at);
        const std::size_t made = r.push(in.data() + at, n, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(made));
    }
    return out;
}

void BM_Own(benchmark::State &state)
{
    const std::vector<float> &x = transmission();
    const std::vector<float> atRate = convert(x, 48000 / 44100.0, SRC_SINC_BEST_QUALITY, x.size());
    std::vector<float> back;
    for (auto _ : state) {
        back = convertOwn(atRate, 4096);
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(atRate.size()));
    const Quality q = quality(x, back);
    const std::vector<float> best = convert(atRate, 44100.0 / 48000, SRC_SINC_BEST_QUALITY, 4096);
    state.counters["error_dB"] = q.errorDb;
    state.counters["top_dB"] = q.topDb;
    state.counters["vs_best_dB"] = quality(best, back).errorDb;
    state.counters["lag"] = q.lag;
    back.resize(std::min(back.size(), x.size()));
    state.counters["snr_dB"] = lowestSnr(back);
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(atRate.size()) / 48000,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("own 147/160 polyphase");
}

void BM_Baseline(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(transmission().data());
    }
    state.counters["snr_dB"] = lowestSnr(transmission());
}

BENCHMARK(BM_Baseline)->Iterations(1);
BENCHMARK(BM_Convert)
    ->ArgsProduct({{SRC_SINC_BEST_QUALITY, SRC_SINC_MEDIUM_QUALITY, SRC_SINC_FASTEST}, {48000, 96000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Own)->Unit(benchmark::kMillisecond);

}  // namespace
