// The receiver's figures, reproducible (a fixed seed per trial):
//  - the lowest SNR (signal over white noise within 6-22 kHz) at which a
//    100-byte text is recovered in at least 19 of 20 trials from 1, 2 and
//    4 frames, each trial starting at a random offset;
//  - the frames needed for a 10 kB file at 30 dB and at 10 dB;
//  - the receiver's speed against real time, synchronisation included.
// Usage: receiver_figures [trials]   (default 20)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ox/protocol.h"
#include "ox_rx/receiver.h"
#include "signal_source.h"

using oxrx::test::addNoise;
using oxrx::test::Source;
using oxrx::test::transmit;

namespace {

std::string randomText(std::size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>('a' + rng() % 26);
    }
    return s;
}

// The frames behind a random lead of silence, noise over everything.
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

bool received(const std::vector<float> &x, const std::string &expected, int *framesUsed = nullptr)
{
    const oxrx::Result r = oxrx::receive(x.data(), x.size(), oxrx::Config{});
    for (const oxrx::Object &o : r.objects) {
        if (std::string(o.data.begin(), o.data.end()) == expected) {
            if (framesUsed != nullptr) {
                *framesUsed = o.framesUsed;
            }
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int needed = static_cast<int>(std::ceil(0.95 * trials));
    const std::string text = randomText(100, 1);
    std::printf("100-byte text, %d trials per point, recovered in at least %d:\n", trials, needed);
    for (int frames : {1, 2, 4}) {
        const std::vector<float> signal = transmit(Source{.text = text, .fileName = {}, .frames = frames});
        double lowest = NAN;
        for (double snr = 6.0; snr >= -14.0; snr -= 1.0) {
            int ok = 0;
            for (int t = 0; t < trials; ++t) {
                const uint32_t seed = static_cast<uint32_t>(1000 * frames + 37 * t + static_cast<int>(100 + snr));
                ok += received(trialRecording(signal, snr, seed), text) ? 1 : 0;
            }
            std::printf("  %d frame(s) at %5.1f dB: %2d/%d\n", frames, snr, ok, trials);
            if (ok < needed) {
                break;
            }
            lowest = snr;
        }
        std::printf("=> %d frame(s): lowest SNR %.0f dB\n", frames, lowest);
    }

    const std::string file = randomText(10000, 2);
    // K for a 10000-byte file named "f": capsule 10006 bytes.
    for (double snr : {30.0, 10.0}) {
        const std::vector<float> signal =
            transmit(Source{.text = file, .fileName = "f", .frames = 60});
        int used = 0;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<float> x = trialRecording(signal, snr, 77);
        const bool ok = received(x, file, &used);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("10 kB file at %.0f dB: %s after %d frames (%.1f x real time over %.0f s of audio)\n", snr,
                    ok ? "recovered" : "NOT recovered", used,
                    static_cast<double>(x.size()) / OX_SAMPLE_RATE / seconds, static_cast<double>(x.size()) / OX_SAMPLE_RATE);
    }

    // Speed: a 100-byte text in 4 frames at 10 dB, from a random start.
    const std::vector<float> signal = transmit(Source{.text = text, .fileName = {}, .frames = 4});
    double audio = 0.0;
    double spent = 0.0;
    for (int t = 0; t < 5; ++t) {
        const std::vector<float> x = trialRecording(signal, 10.0, 500 + t);
        const auto start = std::chrono::steady_clock::now();
        received(x, text);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        audio += static_cast<double>(x.size()) / OX_SAMPLE_RATE;
    }
    std::printf("speed: %.0f x real time (100-byte text, 4 frames, random start, one core)\n", audio / spent);
    return 0;
}
