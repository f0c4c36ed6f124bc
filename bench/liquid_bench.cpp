// Our transmitter and receiver beside liquid-dsp's OFDM framing, in one
// program, so that the ratios compare figures of the same run:
//  - a frame: our 44310-sample frame (interpolator off) against liquid's float
//    ofdmflexframegen building 44310 samples of the same shape (1024
//    carriers, cyclic prefix 121, taper 13, bins 144..508 active, the rest
//    null), its real part clipped to 16 bits;
//  - a receiver: our streaming receiver on the 61 s recording of a 10 kB file
//    against liquid's ofdmflexframesync on as many samples of its own frames,
//    each as a real-time factor (seconds of audio per second of CPU time).
// liquid is used only through its installed header and library. At the end
// the program prints the ratios of the medians (with
// --benchmark_repetitions=N) or of the single runs.
#include <benchmark/benchmark.h>
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ox/coding.h"
#include "ox/frame.h"
#include "ox/oxtx.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "ox_rx/stream.h"
#include "signal_source.h"

namespace {

// The message of modem_bench's frame figure.
constexpr const char *kMessage =
    "A realistic message of a few hundred bytes: the benchmark encodes it once and "
    "then generates frame after frame from the coded container, as the worker "
    "thread does while the previous second of audio plays. Each frame carries "
    "another chunk of it.";

// A transmitter holding the encoded message, through the exported surface.
struct Transmitter {
    OxTx tx;
    Transmitter()
    {
        std::memset(&tx, 0, sizeof tx);
        OxTx_open(&tx);
        tx.interpolator.ratio = OX_RATIO_ONE;
        bvec container;
        bvec_init(&container);
        const int capsule = packMessage(reinterpret_cast<const uint8_t *>(kMessage),
                                        static_cast<uint32_t>(std::strlen(kMessage)), 2, &container, OX_PACK_PLAIN);
        if (capsule <= 0 || OxTx_encodeContainer(&tx, &container, capsule) <= 0) {
            std::fprintf(stderr, "liquid_bench: the message could not be encoded\n");
        }
        bvec_free(&container);
    }
    ~Transmitter() { OxTx_close(&tx); }
    Transmitter(const Transmitter &) = delete;
    Transmitter &operator=(const Transmitter &) = delete;
};

double rms(const int16_t *x, std::size_t n)
{
    double p = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        p += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(p / static_cast<double>(std::max<std::size_t>(n, 1)));
}

// liquid's side: the frame shape above, QPSK data, CRC-32 and no FEC, pilots
// on every eighth active carrier from bin 144; the payload as long as still
// ends within 44310 samples. Output scaled to our frame's RMS. lastBin is
// the highest active bin (ours is 508).
struct LiquidFrame {
    static constexpr unsigned kCarriers = OX_FFT_SIZE;
    static constexpr unsigned kPrefix = OX_PREFIX_LENGTH;
    static constexpr unsigned kTaper = OX_WINDOW_LENGTH;

    std::vector<unsigned char> allocation;
    ofdmflexframegenprops_s props{};
    ofdmflexframegen gen = nullptr;
    unsigned char header[8] = {'l', 'i', 'q', 'u', 'i', 'd', 0, 1};
    std::vector<unsigned char> payload;
    std::vector<std::complex<float>> complexOut;
    float gain = 1.0f;

    LiquidFrame(double targetRms, unsigned lastBin)
        : allocation(kCarriers, OFDMFRAME_SCTYPE_NULL), complexOut(OX_FRAME_LENGTH)
    {
        for (unsigned k = OX_FIRST_BIN; k <= lastBin; ++k) {
            allocation[k] = (k - OX_FIRST_BIN) % 8 == 0 ? OFDMFRAME_SCTYPE_PILOT : OFDMFRAME_SCTYPE_DATA;
        }
        ofdmflexframegenprops_init_default(&props);
        props.check = LIQUID_CRC_32;
        props.fec0 = LIQUID_FEC_NONE;
        props.fec1 = LIQUID_FEC_NONE;
        props.mod_scheme = LIQUID_MODEM_QPSK;
        gen = ofdmflexframegen_create(kCarriers, kPrefix, kTaper, allocation.data(), &props);
        // The longest payload whose frame ends within one of our frames.
        std::size_t length = 0;
        for (std::size_t step = 1024; step > 0; step /= 2) {
            while (samplesOf(length + step) <= OX_FRAME_LENGTH) {
                length += step;
            }
        }
        payload.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            payload[i] = static_cast<unsigned char>(i * 37 + 11);
        }
        std::vector<int16_t> probe(OX_FRAME_LENGTH);
        build(probe.data());
        const double r = rms(probe.data(), probe.size());
        gain = r > 0.0 ? static_cast<float>(targetRms / r) : 1.0f;
    }
    ~LiquidFrame() { ofdmflexframegen_destroy(gen); }
    LiquidFrame(const LiquidFrame &) = delete;
    LiquidFrame &operator=(const LiquidFrame &) = delete;

    // Samples until the frame of a payload of n bytes is written out.
    std::size_t samplesOf(std::size_t n)
    {
        std::vector<unsigned char> bytes(n, 0x5a);
        ofdmflexframegen_assemble(gen, header, bytes.data(), static_cast<unsigned>(n));
        std::vector<std::complex<float>> block(kCarriers + kPrefix);
        std::size_t written = 0;
        for (;;) {
            // write() fills the block and reports the frame's end; count
            // the block's samples up to the last non-zero one.
            const int done = ofdmflexframegen_write(gen, reinterpret_cast<liquid_float_complex *>(block.data()),
                                                    static_cast<unsigned>(block.size()));
            if (done) {
                std::size_t last = block.size();
                while (last > 0 && block[last - 1] == std::complex<float>(0.0f, 0.0f)) {
                    --last;
                }
                return written + last;
            }
            written += block.size();
        }
    }

    // One frame: 44310 samples, the real part in 16 bits.
    void build(int16_t *out)
    {
        ofdmflexframegen_assemble(gen, header, payload.data(), static_cast<unsigned>(payload.size()));
        ofdmflexframegen_write(gen, reinterpret_cast<liquid_float_complex *>(complexOut.data()), OX_FRAME_LENGTH);
        for (std::size_t i = 0; i < complexOut.size(); ++i) {
            const long v = std::lrint(complexOut[i].real() * gain);
            out[i] = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
        }
    }
};

double ourFrameRms()
{
    Transmitter t;
    vec16 out;
    vec16_init(&out);
    OxTx_getFrame_fxp(&t.tx, &out);
    const double r = rms(out.data, static_cast<std::size_t>(out.length));
    vec16_free(&out);
    return r;
}

void BM_getFrame_interpolatorOff(benchmark::State &state)
{
    Transmitter t;
    vec16 out;
    vec16_init(&out);
    for (auto _ : state) {
        OxTx_getFrame_fxp(&t.tx, &out);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["samples"] = out.length;
    vec16_free(&out);
}

void BM_liquid_frame(benchmark::State &state)
{
    LiquidFrame f(ourFrameRms(), OX_FIRST_BIN + OX_CARRIERS - 1);
    std::vector<int16_t> out(OX_FRAME_LENGTH);
    for (auto _ : state) {
        f.build(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["samples"] = static_cast<double>(out.size());
    state.counters["payload_bytes"] = static_cast<double>(f.payload.size());
}

// The recording of receiver_figures' stream figure: 3000 samples of silence,
// 60 frames of a 10 kB file (9 of them suffice), 5000 of silence, at 30 dB.
const std::string &tenKilobytes()
{
    static const std::string file = oxrx::test::letters(10000, 2);
    return file;
}

const std::vector<float> &recording()
{
    static const std::vector<float> x = [] {
        const std::vector<float> signal =
            oxrx::test::transmit(oxrx::test::Source{.text = tenKilobytes(), .fileName = "f", .frames = 60});
        std::vector<float> y(3000, 0.0f);
        y.insert(y.end(), signal.begin(), signal.end());
        y.insert(y.end(), 5000, 0.0f);
        oxrx::test::addNoise(y, 30.0, 77, 3000, 3000 + signal.size());
        return y;
    }();
    return x;
}

constexpr std::size_t kPush = 4096;

void BM_stream_10kB(benchmark::State &state)
{
    const std::vector<float> &x = recording();
    int delivered = 0;
    for (auto _ : state) {
        oxrx::Stream rx;
        for (std::size_t at = 0; at < x.size(); at += kPush) {
            rx.push(x.data() + at, std::min(kPush, x.size() - at));
        }
        while (rx.busy()) {
            rx.push(nullptr, 0);
        }
        oxrx::Object o;
        while (rx.take(&o)) {
            delivered += std::string(o.data.begin(), o.data.end()) == tenKilobytes();
        }
    }
    const double seconds = static_cast<double>(x.size()) / OX_SAMPLE_RATE;
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s"] = seconds;
    state.counters["delivered"] =
        static_cast<double>(delivered) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

struct SyncCount {
    int frames = 0;   // frames detected (the callback ran)
    int headers = 0;  // of them, with a valid header
    int valid = 0;    // with a valid header and payload
};

int onLiquidFrame(unsigned char *, int headerValid, unsigned char *, unsigned int, int payloadValid,
                  framesyncstats_s, void *user)
{
    auto *count = static_cast<SyncCount *>(user);
    ++count->frames;
    count->headers += headerValid != 0;
    count->valid += headerValid && payloadValid;
    return 0;
}

// liquid's frames back to back, as much audio as our recording, in the same
// pushes; range(0) is the SNR in dB over the whole band (0: no noise),
// range(1) the highest active bin. The 16-bit audio goes in as the real part
// of liquid's complex input. With our band (up to bin 508) liquid's
// synchroniser finds every frame but passes few header checks; up to bin 506
// it decodes most frames at 30 dB, so that case shows its cost when it does
// all of its work.
void BM_liquid_sync(benchmark::State &state)
{
    const std::size_t total = recording().size();
    LiquidFrame f(ourFrameRms(), static_cast<unsigned>(state.range(1)));
    std::vector<int16_t> frame(OX_FRAME_LENGTH);
    std::vector<float> audio(3000, 0.0f);
    while (audio.size() + OX_FRAME_LENGTH <= total) {
        f.build(frame.data());
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    audio.resize(total, 0.0f);
    if (state.range(0) > 0) {
        double p = 0.0;
        for (float v : audio) {
            p += double{v} * v;
        }
        p /= static_cast<double>(audio.size());
        std::mt19937 rng(77);
        std::normal_distribution<double> noise(0.0, std::sqrt(p / std::pow(10.0, state.range(0) / 10.0)));
        for (float &v : audio) {
            v = static_cast<float>(std::clamp(v + noise(rng), -32768.0, 32767.0));
        }
    }
    std::vector<std::complex<float>> in(audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
        in[i] = {audio[i] / 32768.0f, 0.0f};
    }
    const int expected = static_cast<int>((total - 3000) / OX_FRAME_LENGTH);

    SyncCount count;
    ofdmflexframesync sync = ofdmflexframesync_create(LiquidFrame::kCarriers, LiquidFrame::kPrefix,
                                                      LiquidFrame::kTaper, f.allocation.data(), &onLiquidFrame, &count);
    for (auto _ : state) {
        ofdmflexframesync_reset(sync);
        for (std::size_t at = 0; at < in.size(); at += kPush) {
            ofdmflexframesync_execute(sync, reinterpret_cast<liquid_float_complex *>(in.data() + at),
                                      static_cast<unsigned>(std::min(kPush, in.size() - at)));
        }
    }
    ofdmflexframesync_destroy(sync);
    const double seconds = static_cast<double>(in.size()) / OX_SAMPLE_RATE;
    const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_s"] = seconds;
    state.counters["frames_sent"] = expected;
    state.counters["detected"] = count.frames / runs;
    state.counters["headers"] = count.headers / runs;
    state.counters["valid"] = count.valid / runs;
}

// Keeps each benchmark's CPU time per iteration (the median when there are
// repetitions) and its real-time factor for the ratios printed at the end.
// Every benchmark here runs on one thread, and its CPU time is also what the
// rate counters are divided by: on a loaded machine it is the steadier
// figure.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Figure {
        double time = 0.0;
        double realTime = 0.0;
        bool median = false;
    };
    std::map<std::string, Figure> figures;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) {
                name += "/" + r.run_name.args;
            }
            Figure &f = figures[name];
            if (median || !f.median) {
                f.time = r.GetAdjustedCPUTime();
                const auto c = r.counters.find("x_real_time");
                f.realTime = c != r.counters.end() ? double{c->second} : 0.0;
                f.median = median;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_getFrame_interpolatorOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_liquid_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_10kB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_liquid_sync)
    ->ArgNames({"snr", "last_bin"})
    ->Args({0, OX_FIRST_BIN + OX_CARRIERS - 1})
    ->Args({30, OX_FIRST_BIN + OX_CARRIERS - 1})
    ->Args({30, OX_FIRST_BIN + OX_CARRIERS - 3})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto &f = reporter.figures;
    const auto have = [&](const char *name) { return f.count(name) != 0 && f[name].time > 0.0; };
    if (have("BM_liquid_frame") && have("BM_getFrame_interpolatorOff")) {
        std::printf("frame: liquid / ours = %.2f (CPU time per 44310 samples)\n",
                    f["BM_liquid_frame"].time / f["BM_getFrame_interpolatorOff"].time);
    }
    for (const auto &[name, liquid] : f) {
        if (name.rfind("BM_liquid_sync", 0) == 0 && have("BM_stream_10kB") && liquid.realTime > 0.0) {
            std::printf("receiver: ours %.0f x real time, %s %.0f x real time, ours / liquid = %.2f\n",
                        f["BM_stream_10kB"].realTime, name.c_str(), liquid.realTime,
                        f["BM_stream_10kB"].realTime / liquid.realTime);
        }
    }
    return 0;
}
