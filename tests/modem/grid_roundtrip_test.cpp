// A noise-free receiver working from the carrier grids alone: it reads each
// frame's header to learn the chunk number and the container size, undoes
// the chunk shuffle, maps the window positions back onto the systematic
// stream, and after enough frames rebuilds the container, checks its CRC and
// recovers the message. Everything the transmitter does between the capsule
// and the carriers has to be right, and agree with the shared constants, for
// this to come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ox/coding.h"
#include "ox/modem.h"
#include "ox/packing.h"
#include "ox/protocol.h"
#include "transmitter.h"

namespace {

struct FrameBits {
    std::vector<uint8_t> chunk;   // 14207 bits in grid order
    std::vector<uint8_t> header;  // 1280 bits in grid order
};

// Hard decisions on one grid: a negative part is a 1.
FrameBits readGrid(const cmat16 &grid)
{
    FrameBits f;
    for (int s = 1; s < OX_SYMBOLS_PER_FRAME; ++s) {
        for (int c = 0; c < OX_CARRIERS; ++c) {
            const cplx16 v = grid.data[s + c * grid.rows];
            if (c % 2 == 1) {
                f.chunk.push_back(v.re < 0);
                f.chunk.push_back(v.im < 0);
            } else if (isPilotPos(s, c) == 0) {
                (isHeaderPos(s, c) != 0 ? f.header : f.chunk).push_back(v.re < 0);
            }
        }
    }
    return f;
}

struct Header {
    uint32_t chunkId;
    uint32_t units;  // container length in units of 6 bytes
    uint8_t hash;
    bool crcOk;
};

// Undoes the repetition (first copy), the interleaver, the feed-forward code
// (its first generator taps the current input, so each input follows from
// the outputs and the inputs before it), the whitening and the pre-interleaver.
Header decodeHeader(const std::vector<uint8_t> &bits)
{
    int v[256];
    for (int i = 0; i < 256; ++i) {
        v[headerInt[i]] = bits[i];
    }
    int u[64];
    for (int t = 0; t < 64; ++t) {
        auto past = [&](int d) { return t - d >= 0 ? u[t - d] : 0; };
        u[t] = v[4 * t] ^ past(2) ^ past(3) ^ past(5) ^ past(6);
    }
    uint64_t scram = 0;
    for (int i = 0; i < 8; ++i) {
        scram |= static_cast<uint64_t>(headerScram[i]) << (8 * i);
    }
    int h[58];
    for (int i = 0; i < 29; ++i) {
        h[headerPreInt[i]] = u[2 * i] ^ static_cast<int>((scram >> (2 * i)) & 1);
        h[headerPreInt[i] + 29] = u[2 * i + 1] ^ static_cast<int>((scram >> (2 * i + 1)) & 1);
    }
    uint8_t bytes[8] = {};
    for (int k = 0; k < 58; ++k) {
        const int bit = k + 6;
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (h[k] << (7 - bit % 8)));
    }
    const int crc = QuorCrc_getCrc16(bytes, 6, 0xFFFF) & 0xFFFF;
    return Header{(static_cast<uint32_t>(bytes[4] & 0x3F) << 8) | bytes[5],
                  (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3], bytes[1],
                  bytes[6] == (crc & 0xFF) && bytes[7] == (crc >> 8)};
}

// The chunk shuffle is a Fisher-Yates run seeded with the chunk number:
// replay its draws and undo the swaps in reverse order.
std::vector<uint8_t> unshuffle(std::vector<uint8_t> chunk, uint32_t chunkId)
{
    const uint32_t n = static_cast<uint32_t>(chunk.size());
    std::vector<uint32_t> draws;
    init_genrand(chunkId);
    for (uint32_t m = n; m >= 2; --m) {
        draws.push_back(static_cast<uint32_t>(genrand_int31()) % m);
    }
    for (uint32_t m = 2, d = static_cast<uint32_t>(draws.size()); m <= n; ++m) {
        std::swap(chunk[m - 1], chunk[draws[--d]]);
    }
    return chunk;
}

// Collects the systematic stream from the window part of each chunk.
class SystematicCollector {
public:
    explicit SystematicCollector(uint32_t K) : K_(K), bits_(K, 0), seen_(K, false) {}

    void add(const std::vector<uint8_t> &unshuffled, uint32_t chunkId)
    {
        uint32_t P1 = 1, P2 = 1, P3 = 1;
        choosePruningP(K_, 1, &P1, &P2, &P3);
        uint32_t g = static_cast<uint32_t>((static_cast<uint64_t>(chunkId) * 4493) % K_);
        for (int i = 0; i < 4493; ++i) {
            const uint32_t pos = pruningSystematic(g, K_, P1, 257 % K_);
            if (seen_[pos]) {
                EXPECT_EQ(bits_[pos], unshuffled[i]) << "position " << pos << " seen twice with two values";
            }
            bits_[pos] = unshuffled[i];
            seen_[pos] = true;
            g = g + 1 == K_ ? 0 : g + 1;
        }
    }

    bool complete() const
    {
        for (bool s : seen_) {
            if (!s) {
                return false;
            }
        }
        return true;
    }

    // The stream holds the container's bits from the end: element m is bit
    // K - 1 - m, most significant bit of byte 0 first.
    std::vector<uint8_t> container() const
    {
        std::vector<uint8_t> bytes(K_ / 8, 0);
        for (uint32_t m = 0; m < K_; ++m) {
            const uint32_t k = K_ - 1 - m;
            bytes[k / 8] = static_cast<uint8_t>(bytes[k / 8] | (bits_[m] << (7 - k % 8)));
        }
        return bytes;
    }

private:
    uint32_t K_;
    std::vector<uint8_t> bits_;
    std::vector<bool> seen_;
};

struct RoundTripCase {
    const char *name;
    std::string message;
    uint32_t firstChunk;  // a receiver may start listening at any frame
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class GridRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(GridRoundTrip, ReceiverRecoversTheMessage)
{
    const RoundTripCase &rc = GetParam();
    OxTx tx;
    const int K = ox::test::openWithMessage(&tx, rc.message.c_str());
    ASSERT_GT(K, 0);
    tx.chunkId = rc.firstChunk;

    SystematicCollector collector(static_cast<uint32_t>(K));
    const int frames = (K + 4492) / 4493;
    for (int f = 0; f < frames; ++f) {
        OxTx_prepareFrame_fxp(&tx, &tx.frameGrid);
        const FrameBits bits = readGrid(tx.frameGrid);
        ASSERT_EQ(bits.chunk.size(), size_t{OX_CHUNK_BITS});
        ASSERT_EQ(bits.header.size(), size_t{OX_HEADER_BITS});
        for (int i = 256; i < OX_HEADER_BITS; ++i) {
            ASSERT_EQ(bits.header[i], bits.header[i % 256]) << "repetition bit " << i;
        }

        const Header h = decodeHeader(bits.header);
        ASSERT_TRUE(h.crcOk) << "frame " << f;
        EXPECT_EQ(h.chunkId, (rc.firstChunk + f) % 16384);
        ASSERT_EQ(h.units * 48, static_cast<uint32_t>(K));
        EXPECT_EQ(h.hash, tx.containerHash);
        collector.add(unshuffle(bits.chunk, h.chunkId), h.chunkId);
    }
    ASSERT_TRUE(collector.complete()) << "the windows of " << frames << " frames cover the stream";

    std::vector<uint8_t> bytes = collector.container();
    bvec container{bytes.data(), static_cast<int32_t>(bytes.size())};
    ASSERT_EQ(checkCapsuleCrc(&container), 1);
    const int capsuleLength = getCapsuleLength(&container);
    ASSERT_EQ(capsuleLength, static_cast<int>(rc.message.size()) + 5);
    derandomizeCapsule(bytes.data(), capsuleLength, OX_WHITENING_SEED);
    EXPECT_EQ(getObjectType(&container), OX_OBJECT_MESSAGE);
    EXPECT_EQ(bytes[4], 2);  // the message type openWithMessage packs with
    EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + capsuleLength), rc.message);
    OxTx_close(&tx);
}

std::string longMessage()
{
    std::string s;
    for (int i = 0; s.size() < 3000; ++i) {
        s += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog. ";
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Messages, GridRoundTrip,
                         testing::Values(RoundTripCase{"Short", "Hello", 0},
                                         RoundTripCase{"ShortAcrossTheCounterWrap", "Hello", 16383},
                                         RoundTripCase{"ThreeKilobytes", longMessage(), 5}),
                         [](const testing::TestParamInfo<RoundTripCase> &info) { return info.param.name; });

}  // namespace
