// The frame modulators fill each symbol's cells as they go instead of
// filling a grid first: on every kernel path, the frame from the chunk and
// header bits equals the portable grid route (fillFrameBuffer_fxp, then
// modulateOfdm_fxp or modulateOfdmWithMask_fxp), plain and masked, for bits
// of every kind (bytes other than 0 and 1 count as 1).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "kernel_paths.h"
#include "owned.h"
#include "ox/modem.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "support/cpu.h"

namespace {

using ox::cpu::Path;

void fillBits(std::mt19937 &rng, bvec *v, int kind)
{
    for (int i = 0; i < v->length; ++i) {
        const auto r = static_cast<uint8_t>(rng());
        v->data[i] = kind == 0 ? static_cast<uint8_t>(r & 1) : kind == 1 ? uint8_t{0} : kind == 2 ? uint8_t{1} : r;
    }
}

// Owned 35 x 365 mask of random weights up to the top carrier weight, with
// the extremes on a few cells.
struct Mask {
    mat16 m{};
    explicit Mask(std::mt19937 &rng)
    {
        mat16_init(&m);
        mat16_set_size(&m, OX_SYMBOLS_PER_FRAME, OX_CARRIERS);
        for (int i = 0; i < m.count; ++i) {
            m.data[i] = static_cast<int16_t>(rng() % 5121);
        }
        m.data[0] = INT16_MAX;
        m.data[1] = INT16_MIN;
        m.data[m.count - 1] = -1;
    }
    ~Mask() { mat16_free(&m); }
    Mask(const Mask &) = delete;
    Mask &operator=(const Mask &) = delete;
};

TEST(RowModulation, FrameFromBitsMatchesTheGridRoute)
{
    for (const bool masked : {false, true}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::mt19937 rng(static_cast<uint32_t>(kind + 130));
            ox::test::Bits chunk(OX_CHUNK_BITS);
            ox::test::Bits header(OX_HEADER_BITS);
            fillBits(rng, &chunk.v, kind);
            fillBits(rng, &header.v, kind);
            const Mask mask(rng);
            ox::test::Samples want;
            {
                const ox::test::OnPath on(Path::Portable);
                ox::test::Grid grid;
                fillFrameBuffer_fxp(&chunk.v, &header.v, &grid.m);
                if (masked) {
                    modulateOfdmWithMask_fxp(&grid.m, &want.v, &mask.m);
                } else {
                    modulateOfdm_fxp(&grid.m, &want.v);
                }
            }
            for (const Path p : ox::test::kernelPaths()) {
                const ox::test::OnPath on(p);
                ox::test::Samples got(OX_FRAME_LENGTH, 77);
                const int result = masked ? modulateFrameWithMask_fxp(&chunk.v, &header.v, &got.v, &mask.m, 1)
                                          : modulateFrame_fxp(&chunk.v, &header.v, &got.v);
                ASSERT_EQ(result, 0);
                ASSERT_TRUE(got == want) << ox::cpu::name(p) << (masked ? " masked" : " plain") << ", bits kind "
                                         << kind;
            }
        }
    }
}

}  // namespace
