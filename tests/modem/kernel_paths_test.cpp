// The vectorised modem kernels against the portable ones, on every path this
// machine runs: the same output bits and results over random inputs, edge
// values (the largest magnitudes, the halving thresholds and one above,
// zeros) and chains of calls that feed each output into the next call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "modem/ofdm_internal.h"
#include "owned.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "support/cpu.h"
#include "uniform.h"

namespace {

using ox::cpu::Path;

// The paths other than the portable one that this build and CPU can run.
std::vector<Path> vectorPaths()
{
    std::vector<Path> paths;
    for (Path p : {Path::Avx2, Path::Neon}) {
        if (ox::cpu::available(p)) {
            paths.push_back(p);
        }
    }
    return paths;
}

// Runs f with path p active, then restores the path that was.
template <typename F>
void onPath(Path p, F &&f)
{
    const Path before = ox::cpu::select(p);
    f();
    ox::cpu::select(before);
}

int16_t draw(std::mt19937 &rng, int amplitude)
{
    return static_cast<int16_t>(ox::test::uniformInt(rng, -amplitude - 1, amplitude));
}

// Input patterns of a transform: random at several magnitudes and the edge
// values, each filling both parts of n values.
struct Pattern {
    const char *name;
    std::function<void(std::mt19937 &, int16_t *, int16_t *, int)> fill;
};

std::vector<Pattern> patterns(int threshold)
{
    const auto constant = [](int16_t v, int16_t w) {
        return [v, w](std::mt19937 &, int16_t *fr, int16_t *fi, int n) {
            for (int i = 0; i < n; ++i) {
                fr[i] = v;
                fi[i] = w;
            }
        };
    };
    const auto random = [](int amplitude) {
        return [amplitude](std::mt19937 &rng, int16_t *fr, int16_t *fi, int n) {
            for (int i = 0; i < n; ++i) {
                fr[i] = draw(rng, amplitude);
                fi[i] = draw(rng, amplitude);
            }
        };
    };
    // One value at a magnitude v among small noise, at a random place.
    const auto spike = [](int v) {
        return [v](std::mt19937 &rng, int16_t *fr, int16_t *fi, int n) {
            for (int i = 0; i < n; ++i) {
                fr[i] = draw(rng, 3);
                fi[i] = draw(rng, 3);
            }
            const auto at = static_cast<int>(ox::test::uniformInt(rng, 0, n - 1));
            ((rng() & 1) != 0 ? fr : fi)[at] = static_cast<int16_t>(v);
        };
    };
    const auto t = static_cast<int16_t>(threshold);
    return {
        {"zero", constant(0, 0)},
        {"largest", constant(32767, 32767)},
        {"smallest", constant(-32768, -32768)},
        {"mixedExtremes", constant(32767, -32768)},
        {"atThreshold", constant(t, static_cast<int16_t>(-t))},
        {"aboveThreshold", constant(static_cast<int16_t>(t + 1), 0)},
        {"belowMinusThreshold", constant(0, static_cast<int16_t>(-t - 1))},
        {"spikeAtThreshold", spike(threshold)},
        {"spikeAbove", spike(threshold + 1)},
        {"spikeBelow", spike(-threshold - 1)},
        {"spikeSmallest", spike(-32768)},
        {"random100", random(100)},
        {"random2000", random(2000)},
        {"randomThreshold", random(threshold)},
        {"randomFull", random(32767)},
        {"alternating",
         [](std::mt19937 &, int16_t *fr, int16_t *fi, int n) {
             for (int i = 0; i < n; ++i) {
                 fr[i] = (i & 1) != 0 ? int16_t{-32768} : int16_t{32767};
                 fi[i] = (i & 2) != 0 ? int16_t{32767} : int16_t{-32768};
             }
         }},
    };
}

// fix_fft in both directions and fix_ifft, every size the vector kernels take
// and below, every pattern: each vector path gives the portable bits.
TEST(KernelPaths, TransformsMatchPortable)
{
    const std::vector<Path> paths = vectorPaths();
    if (paths.empty()) {
        GTEST_SKIP() << "no vector path on this machine";
    }
    struct Kind {
        const char *name;
        int threshold;
        std::function<int(int16_t *, int16_t *, int)> run;
    };
    const Kind kinds[] = {
        {"fix_ifft", 16383, [](int16_t *fr, int16_t *fi, int m) { return fix_ifft(fr, fi, m); }},
        {"fix_fft inverse", 16383, [](int16_t *fr, int16_t *fi, int m) { return fix_fft(fr, fi, m, 1); }},
        {"fix_fft forward", 14000, [](int16_t *fr, int16_t *fi, int m) { return fix_fft(fr, fi, m, 0); }},
    };
    for (Path p : paths) {
        for (const Kind &k : kinds) {
            for (const Pattern &pat : patterns(k.threshold)) {
                for (int m = 1; m <= 13; ++m) {
                    const int n = 1 << m;
                    std::mt19937 rng(static_cast<uint32_t>(1000 * m + 17));
                    std::vector<int16_t> fr(n), fi(n);
                    pat.fill(rng, fr.data(), fi.data(), n);
                    std::vector<int16_t> wr = fr, wi = fi;
                    int expected = 0;
                    int got = 0;
                    onPath(Path::Portable, [&] { expected = k.run(fr.data(), fi.data(), m); });
                    onPath(p, [&] { got = k.run(wr.data(), wi.data(), m); });
                    const std::string where =
                        std::string(ox::cpu::name(p)) + " " + k.name + " " + pat.name + " m=" + std::to_string(m);
                    ASSERT_EQ(got, expected) << where;
                    ASSERT_EQ(wr, fr) << where;
                    ASSERT_EQ(wi, fi) << where;
                }
            }
        }
    }
}

// Chains: each output is the next input, forward and inverse in turn, so
// that the inputs are what the kernels themselves produce.
TEST(KernelPaths, ChainedTransformsMatchPortable)
{
    for (Path p : vectorPaths()) {
        for (int m : {4, 5, 10, 12}) {
            const int n = 1 << m;
            std::mt19937 rng(static_cast<uint32_t>(m));
            std::vector<int16_t> fr(n), fi(n);
            for (int i = 0; i < n; ++i) {
                fr[i] = draw(rng, 20000);
                fi[i] = draw(rng, 20000);
            }
            std::vector<int16_t> wr = fr, wi = fi;
            for (int round = 0; round < 12; ++round) {
                const auto inverse = static_cast<int16_t>(round & 1);
                int expected = 0;
                int got = 0;
                onPath(Path::Portable, [&] { expected = fix_fft(fr.data(), fi.data(), m, inverse); });
                onPath(p, [&] { got = fix_fft(wr.data(), wi.data(), m, inverse); });
                ASSERT_EQ(got, expected) << ox::cpu::name(p) << " m=" << m << " round " << round;
                ASSERT_EQ(wr, fr) << ox::cpu::name(p) << " m=" << m << " round " << round;
                ASSERT_EQ(wi, fi) << ox::cpu::name(p) << " m=" << m << " round " << round;
                // Scale back up so that later rounds see large values again.
                for (int i = 0; i < n; ++i) {
                    fr[i] = wr[i] = static_cast<int16_t>(fr[i] * (1 + round % 3));
                    fi[i] = wi[i] = static_cast<int16_t>(fi[i] * (1 + round % 3));
                }
            }
        }
    }
}

// The modulator's half-spectrum transform: raw kernel output and halvings,
// and the scaled wrapper, for spectra of every magnitude and the edges.
TEST(KernelPaths, HalfSpectrumTransformMatchesPortable)
{
    for (Path p : vectorPaths()) {
        for (const Pattern &pat : patterns(16383)) {
            for (int seed = 0; seed < 3; ++seed) {
                std::mt19937 rng(static_cast<uint32_t>(seed + 50));
                std::vector<int16_t> re(ox::kHalfSpectrum), im(ox::kHalfSpectrum);
                pat.fill(rng, re.data(), im.data(), ox::kHalfSpectrum);
                std::vector<cplx16> spectrum(ox::kHalfSpectrum);
                for (int k = 0; k < ox::kHalfSpectrum; ++k) {
                    spectrum[k] = cplx16{re[k], im[k]};
                }
                std::vector<int16_t> expected(ox::kFftSize), got(ox::kFftSize);
                int s0 = 0;
                int s1 = 0;
                onPath(Path::Portable, [&] { s0 = ox::ifftHalfSpectrumRaw(spectrum.data(), expected.data()); });
                onPath(p, [&] { s1 = ox::ifftHalfSpectrumRaw(spectrum.data(), got.data()); });
                const std::string where = std::string(ox::cpu::name(p)) + " " + pat.name;
                ASSERT_EQ(s1, s0) << where;
                ASSERT_EQ(got, expected) << where;
                onPath(Path::Portable, [&] { ox::ifftHalfSpectrum(spectrum.data(), expected.data()); });
                onPath(p, [&] { ox::ifftHalfSpectrum(spectrum.data(), got.data()); });
                ASSERT_EQ(got, expected) << where;
            }
        }
    }
}

bool sameCells(const cmat16 &a, const cmat16 &b)
{
    return a.count == b.count && std::memcmp(a.data, b.data, sizeof(cplx16) * a.count) == 0;
}

// Grids for the scrambling: random cells at several magnitudes and the
// extremes (scrambling any 16-bit cell must agree, not only modem values).
void fillGrid(std::mt19937 &rng, cmat16 *g, int kind)
{
    for (int i = 0; i < g->count; ++i) {
        switch (kind) {
        case 0:
            g->data[i] = cplx16{draw(rng, 32767), draw(rng, 32767)};
            break;
        case 1:
            g->data[i] = cplx16{draw(rng, 16384), draw(rng, 16384)};
            break;
        case 2:
            g->data[i] = cplx16{-32768, -32768};
            break;
        case 3:
            g->data[i] = cplx16{32767, -32768};
            break;
        default:
            g->data[i] = cplx16{0, 0};
            break;
        }
    }
}

// Scrambling and weighting of every symbol in turn (the phase state runs on
// across the calls), with the frame's weights and with a mask's column of
// weights at a stride, random or extreme, in the grid and as a grid of one
// row: cells and state match.
TEST(KernelPaths, ScramblingAndWeightingMatchPortable)
{
    for (Path p : vectorPaths()) {
        for (int kind = 0; kind < 5; ++kind) {
            for (int weighting = 0; weighting < 3; ++weighting) {
                std::mt19937 rng(static_cast<uint32_t>(10 * kind + weighting));
                ox::test::Grid a;
                fillGrid(rng, &a.m, kind);
                ox::test::Grid b;
                std::memcpy(b.m.data, a.m.data, sizeof(cplx16) * a.m.count);
                // A mask laid out as the masked path has it: row = symbol,
                // 35 rows, so carrier c of a row is at c * 35.
                std::vector<int16_t> mask(OX_SYMBOLS_PER_FRAME * OX_CARRIERS);
                for (int16_t &w : mask) {
                    w = weighting == 1 ? draw(rng, 32767) : (rng() & 1) != 0 ? int16_t{32767} : int16_t{-32768};
                }
                const uint32_t start = static_cast<uint32_t>(rng());
                uint32_t sa = start;
                uint32_t sb = sa;
                // Each symbol also as a grid of one row, as the modulators
                // that go a symbol at a time hold it (its cells side by side).
                uint32_t ra = start;
                uint32_t rb = start;
                for (int symbol = 0; symbol < OX_SYMBOLS_PER_FRAME; ++symbol) {
                    const int16_t *w = weighting == 0 ? weightVector_fxp : mask.data() + symbol;
                    const int stride = weighting == 0 ? 1 : OX_SYMBOLS_PER_FRAME;
                    std::vector<cplx16> rowA(OX_CARRIERS);
                    for (int c = 0; c < OX_CARRIERS; ++c) {
                        rowA[c] = a.m.data[symbol + c * OX_SYMBOLS_PER_FRAME];
                    }
                    std::vector<cplx16> rowB = rowA;
                    cmat16 oneA{rowA.data(), 1, OX_CARRIERS, OX_CARRIERS};
                    cmat16 oneB{rowB.data(), 1, OX_CARRIERS, OX_CARRIERS};
                    onPath(Path::Portable, [&] {
                        ox::scrambleAndWeightSymbol(&a.m, symbol, &sa, w, stride);
                        ox::scrambleAndWeightSymbol(&oneA, 0, &ra, w, stride);
                    });
                    onPath(p, [&] {
                        ox::scrambleAndWeightSymbol(&b.m, symbol, &sb, w, stride);
                        ox::scrambleAndWeightSymbol(&oneB, 0, &rb, w, stride);
                    });
                    ASSERT_EQ(sb, sa) << ox::cpu::name(p) << " kind " << kind << " symbol " << symbol;
                    ASSERT_EQ(rb, ra) << ox::cpu::name(p) << " one row, kind " << kind << " symbol " << symbol;
                    ASSERT_TRUE(sameCells(oneB, oneA)) << ox::cpu::name(p) << " one row, kind " << kind << " weighting "
                                                       << weighting << " symbol " << symbol;
                }
                ASSERT_TRUE(sameCells(b.m, a.m)) << ox::cpu::name(p) << " kind " << kind << " weighting "
                                                  << weighting;
            }
        }
    }
}

// The frame's modulation scrambles the whole grid at once: any 16-bit cells
// give the portable frame and grid.
TEST(KernelPaths, FrameModulationOfAnyGridMatchesPortable)
{
    for (Path p : vectorPaths()) {
        for (int kind = 0; kind < 5; ++kind) {
            std::mt19937 rng(static_cast<uint32_t>(kind + 70));
            ox::test::Grid a;
            fillGrid(rng, &a.m, kind);
            ox::test::Grid b;
            std::memcpy(b.m.data, a.m.data, sizeof(cplx16) * a.m.count);
            ox::test::Samples fa;
            ox::test::Samples fb;
            onPath(Path::Portable, [&] { modulateOfdm_fxp(&a.m, &fa.v); });
            onPath(p, [&] { modulateOfdm_fxp(&b.m, &fb.v); });
            ASSERT_TRUE(sameCells(b.m, a.m)) << ox::cpu::name(p) << " grid kind " << kind;
            ASSERT_TRUE(fb == fa) << ox::cpu::name(p) << " frame, grid kind " << kind;
        }
    }
}

// Chunk and header bits: random, all zero, all one, and bytes other than 0
// and 1 (any nonzero byte is a 1).
void fillBits(std::mt19937 &rng, bvec *v, int kind)
{
    for (int i = 0; i < v->length; ++i) {
        const auto r = static_cast<uint8_t>(rng());
        v->data[i] = kind == 0 ? static_cast<uint8_t>(r & 1) : kind == 1 ? uint8_t{0} : kind == 2 ? uint8_t{1} : r;
    }
}

// The grid fill and the whole modulation of a frame (scrambling, placement,
// transform and layout): grid and samples match, and so does a frame built
// from the grid the previous frame left.
TEST(KernelPaths, GridFillAndModulationMatchPortable)
{
    for (Path p : vectorPaths()) {
        for (int kind = 0; kind < 4; ++kind) {
            std::mt19937 rng(static_cast<uint32_t>(kind + 90));
            ox::test::Bits chunk(OX_CHUNK_BITS);
            ox::test::Bits header(OX_HEADER_BITS);
            fillBits(rng, &chunk.v, kind);
            fillBits(rng, &header.v, kind);
            ox::test::Grid a(OX_SYMBOLS_PER_FRAME, OX_CARRIERS, cplx16{123, -45});
            ox::test::Grid b(OX_SYMBOLS_PER_FRAME, OX_CARRIERS, cplx16{-7, 8});
            onPath(Path::Portable, [&] { fillFrameBuffer_fxp(&chunk.v, &header.v, &a.m); });
            onPath(p, [&] { fillFrameBuffer_fxp(&chunk.v, &header.v, &b.m); });
            ASSERT_TRUE(sameCells(b.m, a.m)) << ox::cpu::name(p) << " fill, bits kind " << kind;
            ox::test::Samples fa;
            ox::test::Samples fb;
            for (int round = 0; round < 2; ++round) {
                onPath(Path::Portable, [&] { modulateOfdm_fxp(&a.m, &fa.v); });
                onPath(p, [&] { modulateOfdm_fxp(&b.m, &fb.v); });
                ASSERT_TRUE(fb == fa) << ox::cpu::name(p) << " frame, bits kind " << kind << " round " << round;
                ASSERT_TRUE(sameCells(b.m, a.m)) << ox::cpu::name(p) << " grid, bits kind " << kind;
            }
        }
    }
}

}  // namespace
