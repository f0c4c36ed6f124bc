// Runs one vectorised kernel (or a whole frame) a given number of times on
// one kernel path, for counting the instructions it executes: under an
// instruction-counting emulator the difference between two repetition
// counts, divided by their difference, is the cost of one call, free of the
// setup. Every input comes from fixed seeds, so the counts are exact.
//
//   kernel_insns KERNEL PATH REPS    (PATH: portable, avx2 or neon)
//   kernel_insns --list
//
// A plain program (no benchmark library: the cross build has none); see
// arm64_kernel_insns.sh, which runs it under qemu-aarch64.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "modem/ofdm_internal.h"
#include "modem/ofdm_kernels.h"
#include "modem/resample_in_place.h"
#include "ox/coding.h"
#include "ox/frame.h"
#include "ox/modem.h"
#include "ox/psycho.h"
#include "platform/android_log.h"
#include "support/cpu.h"
#include "transmitter.h"

namespace {

using ox::cpu::Path;

// Values in [-amplitude, amplitude].
std::vector<int16_t> samples(std::size_t n, int amplitude, uint32_t seed)
{
    // The generator and the distribution are built afresh in each call, so the same n, amplitude
    // and seed give the same values. The distribution's algorithm belongs to the standard library,
    // though, so compare counts between builds that share one.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> x(n);
    for (int16_t &v : x) {
        // The cast loses nothing while amplitude is at most 32767; the callers here stay at or
        // below 9000.
        v = static_cast<int16_t>(d(rng));
    }
    return x;
}

// Random bits, one a byte.
void randomBits(bvec *v, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    // The length is set before the loop, which writes straight into v->data. The caller must have
    // run bvec_init on v first.
    bvec_set_length(v, n);
    for (int i = 0; i < n; ++i) {
        // Takes the low bit of the raw mt19937 output, with no distribution between, so these bits
        // do not depend on the standard library.
        v->data[i] = static_cast<uint8_t>(rng() & 1);
    }
}

// A kernel: setup once (outside the counted repetitions), then `run`
// called once to warm up and REPS more times.
struct Kernel {
    const char *name;
    const char *what;
    // Two levels of function: the outer one builds the inputs and returns the inner one, which
    // holds them through shared pointers captured by value. The inputs therefore live as long as
    // the returned function, and a kernel that is not chosen builds nothing.
    std::function<std::function<void()>()> setup;
};

// The inputs of the grid and modulation kernels.
struct FrameInputs {
    bvec chunk, header;
    cmat16 grid;
    vec16 out;
    FrameInputs()
    {
        // All four are initialised before anything sizes or fills them, and the destructor frees
        // the same four.
        bvec_init(&chunk);
        bvec_init(&header);
        cmat16_init(&grid);
        vec16_init(&out);
        randomBits(&chunk, OX_CHUNK_BITS, 5);
        randomBits(&header, OX_HEADER_BITS, 6);
        cmat16_set_size(&grid, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
        vec16_set_length(&out, OX_FRAME_LENGTH);
    }
    ~FrameInputs()
    {
        bvec_free(&chunk);
        bvec_free(&header);
        cmat16_free(&grid);
        vec16_free(&out);
    }
    // A copy would hold the same buffers, and both destructors would free them.
    FrameInputs(const FrameInputs &) = delete;
    FrameInputs &operator=(const FrameInputs &) = delete;
};

// A transmitter with a message, at a rate (44100: interpolator off).
struct Transmitter {
    OxTx tx;
    vec16 out;
    explicit Transmitter(float rate)
    {
        ox::test::openWithMessage(&tx, "A message of a few dozen bytes for the frame kernels' instruction counts.");
        // The exact float comparison is sound because the callers pass the very literal 44100.0f.
        // At 43800 or 44400 the rate is set after the message is opened.
        if (rate != 44100.0f) {
            OxTx_setFrequency(&tx, rate);
        }
        vec16_init(&out);
    }
    ~Transmitter()
    {
        vec16_free(&out);
        OxTx_close(&tx);
    }
    // A copy would close the same transmitter and free the same output vector a second time.
    Transmitter(const Transmitter &) = delete;
    Transmitter &operator=(const Transmitter &) = delete;
};

// Soft values and an interleaver of `blocks` constituent blocks.
struct TurboInputs {
    std::vector<int32_t> soft, pi;
    explicit TurboInputs(int blocks)
    {
        const int K = blocks * OX_TURBO_BLOCK_BITS;
        std::mt19937 rng(8);
        std::uniform_int_distribution<int32_t> d(-3000, 3000);
        // Three soft values go with each of the K positions of the interleaver, so soft and pi
        // must be sized from the same K.
        soft.resize(3 * static_cast<std::size_t>(K));
        for (int32_t &v : soft) {
            v = d(rng);
        }
        pi.resize(K);
        // Starting from the identity and shuffling makes pi a permutation: every index from 0 to K
        // - 1 occurs once, so lookups through it stay inside K. The shuffle goes on with the
        // generator that drew the soft values, so changing that draw changes the permutation too.
        for (int j = 0; j < K; ++j) {
            pi[j] = j;
        }
        std::shuffle(pi.begin(), pi.end(), rng);
    }
};

std::vector<Kernel> kernels()
{
    // main runs the first entry whose name matches, so names must stay unique. Building this list
    // runs no setup, which keeps --list cheap.
    std::vector<Kernel> k;
    k.push_back({"ifft1024", "fix_ifft, 1024 points (with a copy of its input)", [] {
                     // re0 and im0 keep the untouched input. The transform overwrites re and im,
                     // so each run first restores them, and the two copies are part of the count.
                     auto re0 = std::make_shared<std::vector<int16_t>>(samples(1024, 2000, 2));
                     auto im0 = std::make_shared<std::vector<int16_t>>(samples(1024, 2000, 3));
                     auto re = std::make_shared<std::vector<int16_t>>(1024);
                     auto im = std::make_shared<std::vector<int16_t>>(1024);
                     return [=] {
                         *re = *re0;
                         *im = *im0;
                         // The size is passed as a power of two: 2^10 = 1024 points, the length of
                         // both vectors.
                         fix_ifft(re->data(), im->data(), 10);
                     };
                 }});
    k.push_back({"ifftHalfSpectrum", "the symbol transform: 512 bins to 1024 samples", [] {
                     auto bins = std::make_shared<std::vector<cplx16>>(OX_HALF_SPECTRUM);
                     const std::vector<int16_t> v = samples(2 * OX_HALF_SPECTRUM, 9000, 4);
                     // Consecutive random values become the two parts of a bin: bin 3 takes v[6]
                     // and v[7], hence twice as many values as bins.
                     for (int i = 0; i < OX_HALF_SPECTRUM; ++i) {
                         (*bins)[i] = cplx16{v[2 * i], v[2 * i + 1]};
                     }
                     auto out = std::make_shared<std::vector<int16_t>>(OX_FFT_SIZE);
                     return [=] { ox::ifftHalfSpectrum(bins->data(), out->data()); };
                 }});
    k.push_back({"fir", "the transmit filter over a frame", [] {
                     auto x = std::make_shared<std::vector<int16_t>>(samples(OX_FRAME_LENGTH, 8000, 5));
                     // The deleter frees the vector's buffer before the struct; a plain delete
                     // would leak the buffer.
                     auto v = std::shared_ptr<vec16>(new vec16, [](vec16 *p) {
                         vec16_free(p);
                         delete p;
                     });
                     vec16_init(v.get());
                     vec16_set_length(v.get(), OX_FRAME_LENGTH);
                     // The filter state starts at zero and is not reset between runs, so a run
                     // starts from whatever the one before left there. Its 65 entries match the
                     // length passed to the filter.
                     auto state = std::make_shared<std::vector<int16_t>>(65);
                     return [=] {
                         // The same vector is input and output of the filter, so the input has to
                         // be loaded again before each call; that copy is counted.
                         std::memcpy(v->data, x->data(), sizeof(int16_t) * OX_FRAME_LENGTH);
                         firFloatVector_fxp(v.get(), v.get(), OX_FRAME_LENGTH, 65, txFilterCoef_fxp, state->data(), 16);
                     };
                 }});
    // The name and description are chosen by comparing with the first literal. Change it in all
    // three places together: changed in this list alone, both entries would be called
    // resample_below and main would reach just the first.
    for (const int32_t ratio : {0x406f7480, 0x3f908b40}) {
        k.push_back({ratio == 0x406f7480 ? "resample_above" : "resample_below",
                     ratio == 0x406f7480 ? "interpolate_fxp over a frame, above one input per output"
                                         : "interpolate_fxp over a frame, below one input per output",
                     [ratio] {
                         auto x = std::make_shared<std::vector<int16_t>>(samples(OX_FRAME_LENGTH, 8000, 6));
                         auto st = std::make_shared<InterpolatorState>();
                         st->ratio = ratio;
                         resetInterpolator(st.get());
                         auto v = std::shared_ptr<vec16>(new vec16, [](vec16 *p) {
                             vec16_free(p);
                             delete p;
                         });
                         vec16_init(v.get());
                         return [=] {
                             // The vector is input and output, and its length tells the resampler
                             // how many samples there are. A run may leave another length behind,
                             // so it is set back before the copy.
                             vec16_set_length(v.get(), OX_FRAME_LENGTH);
                             std::memcpy(v->data, x->data(), sizeof(int16_t) * OX_FRAME_LENGTH);
                             interpolate_fxp(st.get(), v.get());
                         };
                     }});
    }
    k.push_back({"resample_in_place", "the resampler in the caller's block over a frame", [] {
                     auto x = std::make_shared<std::vector<int16_t>>(samples(OX_FRAME_LENGTH, 8000, 7));
                     auto st = std::make_shared<InterpolatorState>();
                     st->ratio = 0x3f908b40;
                     resetInterpolator(st.get());
                     // Twice a frame leaves room for an output longer than the input.
                     auto block = std::make_shared<std::vector<int16_t>>(2 * OX_FRAME_LENGTH);
                     return [=] {
                         // The count is asked for in each run because it depends on the
                         // interpolator state, which the resampling call is handed as well. A
                         // negative count ends the program: skipping the work would silently lower
                         // the measured cost.
                         const int64_t count = ox::modem::inPlaceCount(st.get(), OX_FRAME_LENGTH);
                         if (count < 0) {
                             std::fprintf(stderr, "no in-place resampling at this phase\n");
                             std::exit(2);
                         }
                         std::memcpy(block->data(), x->data(), sizeof(int16_t) * OX_FRAME_LENGTH);
                         ox::modem::resampleInPlace(st.get(), block->data(), OX_FRAME_LENGTH,
                                                    static_cast<int32_t>(count));
                     };
                 }});
    k.push_back({"fillFrameBuffer", "the grid fill of a frame", [] {
                     auto in = std::make_shared<FrameInputs>();
                     return [=] { fillFrameBuffer_fxp(&in->chunk, &in->header, &in->grid); };
                 }});
    k.push_back({"fillGridRow", "the 35 rows of a frame filled one at a time", [] {
                     auto in = std::make_shared<FrameInputs>();
                     // The pool is prepared in the setup, so the count covers the row fills
                     // without it. All rows go into the same buffer, one over the other.
                     auto pool = std::make_shared<std::vector<uint8_t>>(ox::kGridPoolBytes);
                     ox::fillGridPool(in->chunk.data, in->header.data, pool->data());
                     auto row = std::make_shared<std::vector<cplx16>>(OX_CARRIERS);
                     return [=] {
                         for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                             ox::fillGridRow(pool->data(), s, row->data());
                         }
                     };
                 }});
    k.push_back({"scrambleAndWeight", "scrambling and weighting of the 35 symbols of a grid", [] {
                     auto in = std::make_shared<FrameInputs>();
                     fillFrameBuffer_fxp(&in->chunk, &in->header, &in->grid);
                     return [=] {
                         // The scrambler state starts from the seed in each run and passes by
                         // pointer from symbol to symbol, so the symbols must be taken in order.
                         // The grid is not refilled: a run works on the cells the last one left.
                         uint32_t state = OX_PHASE_SEED;
                         for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                             ox::scrambleAndWeightSymbol(&in->grid, s, &state, weightVector_fxp, 1);
                         }
                     };
                 }});
    k.push_back({"scrambleAndWeightRow", "scrambling and weighting of 35 symbols, each a grid of one row", [] {
                     auto in = std::make_shared<FrameInputs>();
                     fillFrameBuffer_fxp(&in->chunk, &in->header, &in->grid);
                     auto cells = std::make_shared<std::vector<cplx16>>(OX_CARRIERS);
                     return [=] {
                         uint32_t state = OX_PHASE_SEED;
                         // A one-row grid that borrows the memory of cells, so it must not be
                         // passed to cmat16_free.
                         cmat16 row{cells->data(), 1, OX_CARRIERS, OX_CARRIERS};
                         for (int s = 0; s < OX_SYMBOLS_PER_FRAME; ++s) {
                             // The grid is stored carrier by carrier, with the 35 symbols of a
                             // carrier side by side: symbol 2 of carrier 3 is at 2 + 3 * 35 = 107.
                             // This gathering of a row is counted along with the kernel.
                             for (int c = 0; c < OX_CARRIERS; ++c) {
                                 (*cells)[c] = in->grid.data[s + c * OX_SYMBOLS_PER_FRAME];
                             }
                             ox::scrambleAndWeightSymbol(&row, 0, &state, weightVector_fxp, 1);
                         }
                     };
                 }});
    k.push_back({"modulateFrame", "the modulation of a frame (grid, scrambling, transforms)", [] {
                     auto in = std::make_shared<FrameInputs>();
                     return [=] { modulateFrame_fxp(&in->chunk, &in->header, &in->out); };
                 }});
    k.push_back({"globalMask", "the carrier mask of a frame of noise-like music, level 3", [] {
                     auto music = std::make_shared<std::vector<int16_t>>(samples(OX_FRAME_LENGTH, 6000, 9));
                     auto mask = std::shared_ptr<mat16>(new mat16, [](mat16 *p) {
                         mat16_free(p);
                         delete p;
                     });
                     mat16_init(mask.get());
                     mat16_set_size(mask.get(), OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
                     return [=] {
                         PsychoParams params{mask.get(), music->data(), 3, OX_SYMBOLS_PER_FRAME - 1};
                         calculateGlobalMask_fxp(&params);
                     };
                 }});
    k.push_back({"turboDecode8", "the library's turbo decoder, 8 constituent blocks, 1 iteration", [] {
                     auto in = std::make_shared<TurboInputs>(8);
                     return [=] {
                         // soft and il borrow the vectors' memory and are not freed. out is owned
                         // here, so its initialisation and release are counted in each run.
                         vec32 soft{in->soft.data(), static_cast<int32_t>(in->soft.size())};
                         ivec il{in->pi.data(), static_cast<int32_t>(in->pi.size())};
                         bvec out;
                         bvec_init(&out);
                         decodeBlock_fxp(&soft, &out, &il, 1, 2867);
                         bvec_free(&out);
                     };
                 }});
    k.push_back({"rxTurboDecode8", "the receiver's turbo decoder, 8 constituent blocks, 1 iteration", [] {
                     auto in = std::make_shared<TurboInputs>(8);
                     const auto K = static_cast<uint32_t>(in->pi.size());
                     auto la1 = std::make_shared<std::vector<int32_t>>(K);
                     // Eight bits to a byte; with 8 blocks K is a multiple of 8, so the division
                     // is exact.
                     auto bytes = std::make_shared<std::vector<uint8_t>>(K / 8);
                     return [=] {
                         // Cleared before each decoding, or a run would start from the values left
                         // by the one before. The clearing is counted.
                         std::fill(la1->begin(), la1->end(), 0);
                         oxrx::detail::turboDecode(in->soft.data(), K, in->pi.data(),
                                                   oxrx::detail::TurboParams{1, 3277, 0, 0}, la1->data(),
                                                   bytes->data());
                     };
                 }});
    for (const float rate : {44100.0f, 43800.0f, 44400.0f}) {
        k.push_back({rate == 44100.0f ? "getFrame" : (rate == 43800.0f ? "getFrame_43800" : "getFrame_44400"),
                     "a whole plain frame through OxTx_getFrame_fxp", [rate] {
                         // The transmitter stays open across runs, so they ask it for successive
                         // frames and the result is an average over those.
                         auto t = std::make_shared<Transmitter>(rate);
                         return [=] { OxTx_getFrame_fxp(&t->tx, &t->out); };
                     }});
    }
    return k;
}

}  // namespace

int main(int argc, char **argv)
{
    ox::platform::setLogToStderr(false);
    const std::vector<Kernel> all = kernels();
    // Tested before the argument count, since this form has one argument and would fail the check
    // for three.
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Kernel &k : all) {
            std::printf("%s\t%s\n", k.name, k.what);
        }
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s KERNEL portable|avx2|neon REPS, or %s --list\n", argv[0], argv[0]);
        return 2;
    }
    Path path = Path::Portable;
    if (std::strcmp(argv[2], "avx2") == 0) {
        path = Path::Avx2;
    } else if (std::strcmp(argv[2], "neon") == 0) {
        path = Path::Neon;
    } else if (std::strcmp(argv[2], "portable") != 0) {
        std::fprintf(stderr, "unknown path %s\n", argv[2]);
        return 2;
    }
    // Exit code 3 is kept apart from 2, the code for wrong arguments, so a script can tell a path
    // this machine lacks from a mistake in the call.
    if (!ox::cpu::available(path)) {
        std::fprintf(stderr, "path %s is not available here\n", argv[2]);
        return 3;
    }
    ox::cpu::select(path);
    // The receiver chooses its lanes from the environment.
    if (path == Path::Portable) {
        // The environment is settled before any setup or run, so the receiver finds it in place.
        // The vector paths remove the variable, so that a value inherited from the shell does not
        // hold the receiver to the portable code.
        setenv("OX_KERNELS", "portable", 1);
    } else {
        unsetenv("OX_KERNELS");
    }
    // Text that is not a number gives 0, and with 0 or less just the warm-up call runs.
    const long reps = std::strtol(argv[3], nullptr, 10);
    for (const Kernel &k : all) {
        if (std::strcmp(k.name, argv[1]) == 0) {
            const std::function<void()> run = k.setup();
            // Work done on the first call alone falls into this one and cancels out. With REPS 10
            // and 110 the kernel runs 11 and 111 times, so the difference of the two totals is 100
            // calls.
            run();
            for (long r = 0; r < reps; ++r) {
                run();
            }
            return 0;
        }
    }
    std::fprintf(stderr, "unknown kernel %s (see --list)\n", argv[1]);
    return 2;
}
