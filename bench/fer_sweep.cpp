// Frame error rate sweep of the turbo decoders over AWGN, BPSK, rate 1/3
// (all 3K coded bits sent once). Reproducible: frame f at every point uses
// noise seed f.
//
//   fer_sweep [decoder: map|va] [container bytes] [frames] [Eb/N0 from] [to] [step]
//             [iterations] [scale or noise figure] [amplitude]
//
// Prints one line per Eb/N0: frames, frame errors, FER, bit errors, BER.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "awgn.h"
#include "ox/coding.h"

int main(int argc, char **argv)
{
    const bool va = argc > 1 && std::strcmp(argv[1], "va") == 0;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 500;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 200;
    const double from = argc > 4 ? std::atof(argv[4]) : 0.0;
    const double to = argc > 5 ? std::atof(argv[5]) : 2.0;
    const double step = argc > 6 ? std::atof(argv[6]) : 0.25;
    const int iterations = argc > 7 ? std::atoi(argv[7]) : (va ? 10 : 8);
    const int param = argc > 8 ? std::atoi(argv[8]) : (va ? 0 : 3072);
    const double amplitude = argc > 9 ? std::atof(argv[9]) : 1024.0;

    const auto cc = ox::test::makeCodedContainer(ox::test::capsuleLengthForContainer(bytes), 1);
    const int K = static_cast<int>(cc.interleaver.size());
    std::printf("# %s, container %zu bytes (K = %d), %d frames/point, %d iterations, %s %d, amplitude %.0f\n",
                va ? "decodeBlockVA_fxp" : "decodeBlock_fxp", cc.container.size(), K, frames, iterations,
                va ? "noise" : "scale", param, amplitude);
    std::printf("# EbN0dB frames errors FER bitErrors BER\n");

    ivec il;
    ivec_init(&il);
    ivec_set_length(&il, K);
    std::copy(cc.interleaver.begin(), cc.interleaver.end(), il.data);
    vec32 soft, p, q;
    vec32_init(&soft);
    vec32_init(&p);
    vec32_init(&q);
    bvec out;
    bvec_init(&out);
    for (double e = from; e <= to + 1e-9; e += step) {
        int errors = 0;
        long bitErrors = 0;
        for (int f = 0; f < frames; ++f) {
            ox::test::Awgn channel(e, 1.0 / 3.0, static_cast<uint32_t>(f));
            const std::vector<int32_t> s = channel.soft(cc.coded, amplitude);
            vec32_set_length(&soft, static_cast<int32_t>(s.size()));
            std::copy(s.begin(), s.end(), soft.data);
            int ok;
            if (va) {
                int reset = 1;
                ok = decodeBlockVA_fxp(&soft, &out, &il, param, &p, &q, &reset, iterations);
            } else {
                ok = decodeBlock_fxp(&soft, &out, &il, iterations, param);
            }
            // A frame counts as good only when the bytes are the sent ones.
            int wrong = 0;
            for (size_t i = 0; i < cc.container.size(); ++i) {
                wrong += __builtin_popcount(out.data[i] ^ cc.container[i]);
            }
            bitErrors += wrong;
            errors += (ok == 1 && wrong == 0) ? 0 : 1;
        }
        std::printf("%6.2f %6d %6d %.4f %8ld %.2e\n", e, frames, errors, static_cast<double>(errors) / frames,
                    bitErrors, static_cast<double>(bitErrors) / (static_cast<double>(frames) * K));
        std::fflush(stdout);
    }
    ivec_free(&il);
    vec32_free(&soft);
    vec32_free(&p);
    vec32_free(&q);
    bvec_free(&out);
    return 0;
}
