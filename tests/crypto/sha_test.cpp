// The digest: compression and padding against OpenSSL's SHA-256 when our
// context is started from the FIPS 180-4 words; our own start; the seeded
// start; the alignment and filler helpers; sha_file.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ox/crypto.h"
#include "ox/protocol.h"
#include "ox/support.h"

namespace {

using Digest = std::array<uint8_t, 32>;

// Checks a digest built like SHA-256 but with its own start words, by loading the standard start
// given here into its context and comparing with OpenSSL over many lengths and splits. The
// library's own start, the seeded start and the final wipe are then checked on the context's
// fields. The seeded start and the filler helpers draw from one shared generator, so their tests
// seed it just before a call and read the next draw to see where the call left it. The file tests
// compare with the in-memory digest of the same bytes.
constexpr std::array<uint32_t, 8> kFipsStart = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                                0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

std::vector<uint8_t> mixedBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo a power of two repeat
        // after short periods.
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

Digest openssl(const std::vector<uint8_t> &data)
{
    Digest d{};
    unsigned int len = 0;
    // EXPECT rather than ASSERT: the fatal form returns from the function without a value, which
    // does not compile here.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), d.data(), &len, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(len, 32u);
    return d;
}

// Our context with its state overwritten by the FIPS words, fed in pieces of
// the given sizes (cycled), then finished.
Digest oursFromFips(const std::vector<uint8_t> &data, const std::vector<int> &pieces)
{
    ShaContext ctx;
    sha_init(&ctx);
    // This has to follow sha_init, which sets the state itself, and precede the first data.
    for (int i = 0; i < 8; ++i) {
        ctx.state[i] = kFipsStart[i];
    }
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
        // An empty list means one call with all the data, and with no data the loop makes no call
        // at all. A list needs at least one nonzero piece, or the loop would not advance.
        const int piece = pieces.empty() ? static_cast<int>(data.size()) : pieces[k % pieces.size()];
        // The last piece is cut to what remains: 1000 bytes in pieces of 63 are fifteen full
        // pieces and one of 55.
        const int take = static_cast<int>(std::min<size_t>(static_cast<size_t>(piece), data.size() - at));
        sha_process(&ctx, data.data() + at, take);
        at += static_cast<size_t>(take);
    }
    Digest d{};
    sha_done(&ctx, d.data());
    return d;
}

TEST(ShaTest, FipsStartMatchesOpenSslOverPaddingBoundaries)
{
    // 55 fits the padding into its block, 56 needs a second one; 64 is a
    // whole block, 119/120 the same boundary one block later.
    for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4096 + 7}) {
        const auto data = mixedBytes(n, static_cast<uint32_t>(n) + 1);
        EXPECT_EQ(oursFromFips(data, {}), openssl(data)) << n << " bytes in one call";
    }
}

TEST(ShaTest, SplitCallsGiveTheSameDigest)
{
    const auto data = mixedBytes(1000, 77);
    const Digest expected = openssl(data);
    // The sizes steer the partial block: 3 + 61 fills it exactly, 128 then passes as two whole
    // blocks, and 2 starts a new one. The 0 in {0, 7} mixes in empty calls.
    const std::vector<std::vector<int>> splits = {{1}, {63}, {64}, {65}, {0, 7}, {55, 1, 8}, {3, 61, 128, 2}};
    for (const auto &split : splits) {
        EXPECT_EQ(oursFromFips(data, split), expected) << "first piece " << split[0];
    }
}

TEST(ShaTest, StandardStartIsOurOwnWords)
{
    ShaContext ctx;
    // The context is returned so that calls can be chained, as the seeded test does.
    EXPECT_EQ(sha_init(&ctx), &ctx);
    constexpr std::array<uint32_t, 8> ours = OX_SHA_START_WORDS;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ctx.state[i], ours[i]) << i;
        EXPECT_NE(ctx.state[i], kFipsStart[i]) << i;
    }
    EXPECT_EQ(ctx.bitCount, 0u);
    EXPECT_EQ(ctx.bufferUsed, 0u);

    // sha_memory is that start over all bytes, and differs from SHA-256.
    const auto data = mixedBytes(300, 5);
    Digest viaContext{}, viaMemory{};
    sha_init(&ctx);
    sha_process(&ctx, data.data(), 100);
    // An empty call between two others must leave the digest unchanged.
    sha_process(&ctx, data.data() + 100, 0);
    sha_process(&ctx, data.data() + 100, 200);
    sha_done(&ctx, viaContext.data());
    sha_memory(data.data(), 300, viaMemory.data());
    EXPECT_EQ(viaContext, viaMemory);
    EXPECT_NE(viaMemory, openssl(data));
}

TEST(ShaTest, DoneWipesTheSpentContext)
{
    ShaContext ctx;
    sha_init(&ctx);
    // 70 bytes are one compressed block and 6 bytes still buffered, so both parts of the context
    // hold something to wipe.
    const auto data = mixedBytes(70, 9);
    sha_process(&ctx, data.data(), 70);
    Digest d{};
    sha_done(&ctx, d.data());
    const auto *raw = reinterpret_cast<const uint8_t *>(&ctx);
    EXPECT_EQ(std::count(raw, raw + sizeof ctx, 0), static_cast<long>(sizeof ctx));
}

TEST(ShaTest, SeededStartDrawsSixteenWords)
{
    const uint32_t seed = 0x12345678u;
    init_genrand(seed);
    // Sixteen draws make the state; the seventeenth shows where the generator must stand
    // afterwards.
    std::array<uint32_t, 17> draws{};
    for (auto &d : draws) {
        d = static_cast<uint32_t>(genrand_int31());
    }
    init_genrand(99);  // sha_init_random must reseed
    ShaContext ctx;
    // Puts data into the context first, so the zero counters below must come from the seeded
    // start.
    sha_process(sha_init(&ctx), reinterpret_cast<const uint8_t *>("xyz"), 3);
    sha_init_random(&ctx, seed);
    EXPECT_EQ(ctx.bitCount, 0u);
    EXPECT_EQ(ctx.bufferUsed, 0u);
    for (int i = 0; i < 8; ++i) {
        // Two draws make one word, the first giving the high half; the upper 16 bits of both are
        // dropped. Draws 0x12345678 and 0x0ABCDEF0 would give 0x5678DEF0.
        EXPECT_EQ(ctx.state[i], (draws[2 * i] << 16) | (draws[2 * i + 1] & 0xFFFFu)) << i;
    }
    // Sixteen draws taken: the next one is the seventeenth.
    EXPECT_EQ(static_cast<uint32_t>(genrand_int31()), draws[16]);
}

TEST(ShaTest, AlignedLength)
{
    const std::vector<std::pair<int, int>> cases = {{0, 0},  {1, 8},   {7, 8},          {8, 8},
                                                    {9, 16}, {16, 16}, {191997, 192000}};
    // Lengths round up to a multiple of 8: 191997 is 5 past 191992 and so becomes 192000.
    for (auto [n, aligned] : cases) {
        EXPECT_EQ(get_aligned64_length(n), aligned) << n;
    }
}

std::vector<uint8_t> fixedFiller(int count)
{
    init_genrand(OX_FILLER_SEED);
    std::vector<uint8_t> v(static_cast<size_t>(count));
    for (auto &b : v) {
        // One draw is spent per byte and its low 8 bits are kept, the same order in which the
        // library must fill.
        b = static_cast<uint8_t>(genrand_int31());
    }
    return v;
}

TEST(ShaTest, CompleteBufferFillsTheTailAndAlwaysReseeds)
{
    std::vector<uint8_t> buf(12, 0xAA);
    // Flag 0x100: only its low 8 bits count, so this is the fixed seed.
    complete_buffer(buf.data(), 12, 5, 0x100);
    const auto filler = fixedFiller(7);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 5), std::vector<uint8_t>(5, 0xAA));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 5, buf.end()), filler);

    // used == total, used == 0 and a null buffer fill nothing, but reseed.
    const int32_t first = fixedFiller(1)[0];
    for (int used : {12, 0}) {
        std::vector<uint8_t> same(12, 0x55);
        // Another seed first, so that the next draw matches the filler's first byte only if the
        // call reseeded.
        init_genrand(1);
        complete_buffer(same.data(), 12, used, 0);
        EXPECT_EQ(same, std::vector<uint8_t>(12, 0x55)) << used;
        EXPECT_EQ(genrand_int31() & 0xFF, first) << used;
    }
    init_genrand(1);
    complete_buffer(nullptr, 12, 5, 0);
    EXPECT_EQ(genrand_int31() & 0xFF, first);
}

TEST(ShaTest, AlignBuffer)
{
    std::vector<uint8_t> eight(8, 3);
    init_genrand(4242);
    const int32_t expectedNext = [] {
        init_genrand(4242);
        return genrand_int31();
    }();
    init_genrand(4242);
    // Already whole blocks: the input itself, and the generator is untouched.
    EXPECT_EQ(align_buffer(eight.data(), 8, 0), eight.data());
    // The first draw after seeding is still to come, so the call took none.
    EXPECT_EQ(genrand_int31(), expectedNext);

    std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    uint8_t *copy = align_buffer(five.data(), 5, 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, five.data());
    const auto filler = fixedFiller(3);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 5), five);
    EXPECT_EQ(std::vector<uint8_t>(copy + 5, copy + 8), filler);
    // The padded copy belongs to the caller, while whole blocks come back as the input itself. A
    // caller must therefore compare the pointers before freeing.
    ox_free_memory(copy);

    EXPECT_EQ(align_buffer(nullptr, 5, 0), nullptr);
    EXPECT_EQ(align_buffer(five.data(), 0, 0), nullptr);
    EXPECT_EQ(align_buffer(five.data(), -3, 0), nullptr);
}

// Files made through write are recorded and removed in TearDown, which also runs after a failed
// assertion.
class ShaFileTest : public ::testing::Test {
protected:
    std::string path(const char *name) const { return ::testing::TempDir() + "ox_sha_" + name; }
    std::string write(const char *name, const std::vector<uint8_t> &bytes)
    {
        const std::string p = path(name);
        FILE *f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // An empty vector may have a null data pointer, so nothing is written, but the file is
        // still created.
        if (!bytes.empty()) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        }
        std::fclose(f);
        created_.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (const auto &p : created_) {
            std::remove(p.c_str());
        }
    }
    std::vector<std::string> created_;
};

TEST_F(ShaFileTest, DigestOfTheWholeFile)
{
    const auto data = mixedBytes(5000, 3);
    const std::string p = write("data.bin", data);
    Digest fromFile{}, fromMemory{};
    EXPECT_EQ(sha_file(p.c_str(), fromFile.data()), 1);
    sha_memory(data.data(), 5000, fromMemory.data());
    EXPECT_EQ(fromFile, fromMemory);
}

TEST_F(ShaFileTest, EmptyMissingAndUnreadableFilesGiveZero)
{
    Digest d{};
    // The pattern shows at the end that none of the failing calls touched the output.
    d.fill(0x5A);
    // An empty file counts as a failure, not as the digest of no bytes.
    EXPECT_EQ(sha_file(write("empty.bin", {}).c_str(), d.data()), 0);
    EXPECT_EQ(sha_file(path("missing.bin").c_str(), d.data()), 0);
    EXPECT_EQ(sha_file(::testing::TempDir().c_str(), d.data()), 0);  // a directory
    EXPECT_EQ(sha_file(nullptr, d.data()), 0);
    Digest untouched{};
    untouched.fill(0x5A);
    EXPECT_EQ(d, untouched);
}

}  // namespace
