// Header decoding: the five repetitions of the 256 coded header values
// combined, the library's Viterbi decoder, the descrambling and the CRC-16
// that tells a real frame from a sync candidate that was only noise.
//
// A header too weak to decode alone is heard across frames: the fields of a
// container (units, hash, flags) stay the same from frame to frame and the
// chunk number counts up by one per frame, so
//  - next to a frame whose header decoded, the failing frame's header is
//    known up to its position; it is re-encoded and scored against the soft
//    values (recoverHeader);
//  - several failing frames are added up: the code is linear over GF(2) and
//    the frames' headers differ only in the chunk number and the CRC, a
//    difference that depends on the first chunk number alone, so each class
//    of first chunk numbers flips the other frames' values onto the first
//    frame's code word before one Viterbi run (decodeHeaderJoint).
// A score is the correlation of the soft values with the code word's signs
// over the norm of the soft values: close to a unit normal variable when the
// code word is not the one sent, which bounds the false alarms.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "container.h"
#include "demod.h"
#include "feedback.h"
#include "ox/coding.h"

namespace oxrx::detail {
namespace {
constexpr int kHeaderBits = OX_HEADER_BITS;
constexpr int kCoded = OX_HEADER_CODED_BITS;
constexpr uint32_t kChunkPeriod = OX_CHUNK_ID_PERIOD;
// A hypothesis from a neighbour's header is one code word (four when the key
// bits are unknown): a unit normal score passes this once in ~10^8.
constexpr double kRecoverScore = 5.0;
// A frame taken along with a joint decode only has to look like part of it.
constexpr double kMemberScore = 2.0;
constexpr int kReach = 4;  // frames apart that still tell each other's headers
// A joint decode picks the best of 2^58 code words per class: its CRC-16,
// the class check and this score bound what noise passes.
constexpr double kJointScore = 9.5;
// The most likely code word of unit normal values scores about 7.6 +- 0.3.
// A hypothesis must also be close to the most likely code word: a header
// that differs in a few bits from the one sent scores high, but the most
// likely one then scores far higher.
constexpr double kRecoverGap = 3.0;

using CodeWord = std::array<uint8_t, kCoded>;

void setCrc(Header &h)
{
    const int crc = QuorCrc_getCrc16(h.bytes.data(), 6, OX_HEADER_CRC_MASK);
    h.bytes[6] = static_cast<uint8_t>(crc & 0xFF);
    h.bytes[7] = static_cast<uint8_t>((crc >> 8) & 0xFF);
}

// The 256 code bits of a header, in coded order.
CodeWord encode(const Header &h)
{
    std::array<int16_t, OX_HEADER_ENCODER_INPUT> u{};
    std::array<int16_t, kCoded> v{};
    scrambleHeader(h.bytes.data(), u.data());
    QuorConv_encode(u.data(), v.data());
    CodeWord c{};
    for (int i = 0; i < kCoded; ++i) {
        c[i] = static_cast<uint8_t>(v[i] & 1);
    }
    return c;
}

double norm(const HeaderSoft &s)
{
    double e = 0.0;
    for (double v : s) {
        e += v * v;
    }
    return std::sqrt(e);
}

double score(const HeaderSoft &s, const CodeWord &c, double n)
{
    if (!(n > 0.0) || !std::isfinite(n)) {
        return 0.0;
    }
    double r = 0.0;
    for (int i = 0; i < kCoded; ++i) {
        r += c[i] != 0 ? -s[i] : s[i];
    }
    return r / n;
}

// Viterbi decode and descrambling into header bytes; true when the tail is
// clean and the CRC checks.
bool viterbi(const HeaderSoft &combined, Header *out)
{
    double largest = 0.0;
    for (double v : combined) {
        largest = std::max(largest, std::abs(v));
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return false;
    }
    std::array<float, kCoded> input{};
    for (int i = 0; i < kCoded; ++i) {
        input[i] = static_cast<float>(combined[i] / largest * 1000.0);
    }
    std::array<int16_t, OX_HEADER_ENCODER_INPUT> u{};
    if (QuorConv_decode(input.data(), u.data()) != OX_HEADER_ENCODER_INPUT) {
        return false;
    }
    for (int t = OX_HEADER_SENT_BITS; t < OX_HEADER_ENCODER_INPUT; ++t) {
        if (u[t] != 0) {
            return false;
        }
    }
    static constexpr int kPreInt[OX_HEADER_HALF] = OX_HEADER_PRE_INT;
    static constexpr uint8_t kScram[OX_HEADER_BYTES] = OX_HEADER_SCRAM;
    uint64_t mask = 0;
    for (int i = 0; i < OX_HEADER_BYTES; ++i) {
        mask |= static_cast<uint64_t>(kScram[i]) << (8 * i);
    }
    std::array<int, OX_HEADER_SENT_BITS> h{};
    for (int i = 0; i < OX_HEADER_HALF; ++i) {
        h[kPreInt[i]] = (u[2 * i] & 1) ^ static_cast<int>((mask >> (2 * i)) & 1);
        h[kPreInt[i] + OX_HEADER_HALF] = (u[2 * i + 1] & 1) ^ static_cast<int>((mask >> (2 * i + 1)) & 1);
    }
    Header d;
    for (int k = 0; k < OX_HEADER_SENT_BITS; ++k) {
        const int bit = k + OX_HEADER_SKIPPED_BITS;  // most significant bit of byte 0 first
        d.bytes[bit / 8] = static_cast<uint8_t>(d.bytes[bit / 8] | (h[k] << (7 - bit % 8)));
    }
    const int crc = QuorCrc_getCrc16(d.bytes.data(), 6, OX_HEADER_CRC_MASK);
    if (d.bytes[6] != (crc & 0xFF) || d.bytes[7] != ((crc >> 8) & 0xFF)) {
        return false;
    }
    *out = d;
    return true;
}

uint32_t chunkAt(uint32_t chunk, int offset)
{
    const auto p = static_cast<int64_t>(kChunkPeriod);
    return static_cast<uint32_t>((((static_cast<int64_t>(chunk) + offset) % p) + p) % p);
}
}  // namespace

HeaderSoft combineHeader(const std::vector<double> &soft)
{
    HeaderSoft combined{};
    if (soft.size() != std::size_t{kHeaderBits}) {
        return combined;
    }
    // Output i of the interleaver is coded value kInt[i]; the five repetitions add.
    static constexpr int kInt[kCoded] = OX_HEADER_INT;
    for (int r = 0; r < OX_HEADER_REPETITIONS; ++r) {
        for (int i = 0; i < kCoded; ++i) {
            combined[kInt[i]] += soft[r * kCoded + i];
        }
    }
    return combined;
}

bool decodeHeader(const HeaderSoft &combined, Header *out)
{
    return out != nullptr && viterbi(combined, out);
}

bool decodeHeader(const std::vector<double> &soft, Header *out)
{
    if (soft.size() != std::size_t{kHeaderBits} || out == nullptr) {
        return false;
    }
    return viterbi(combineHeader(soft), out);
}

Header withChunk(const Header &h, uint32_t chunk)
{
    Header d = h;
    d.bytes[4] = static_cast<uint8_t>((h.bytes[4] & 0xC0u) | ((chunk >> 8) & 0x3Fu));
    d.bytes[5] = static_cast<uint8_t>(chunk & 0xFFu);
    setCrc(d);
    return d;
}

double headerScore(const HeaderSoft &soft, const Header &h) { return score(soft, encode(h), norm(soft)); }

std::array<int8_t, OX_HEADER_BITS> headerSigns(const Header &h)
{
    // Cell r kCoded + i of the header carries coded value kInt[i] (see combineHeader).
    static constexpr int kInt[kCoded] = OX_HEADER_INT;
    const CodeWord c = encode(h);
    std::array<int8_t, OX_HEADER_BITS> signs{};
    for (int r = 0; r < OX_HEADER_REPETITIONS; ++r) {
        for (int i = 0; i < kCoded; ++i) {
            signs[static_cast<std::size_t>(r * kCoded + i)] = c[kInt[i]] != 0 ? -1 : 1;
        }
    }
    return signs;
}

double bestCodeScore(const HeaderSoft &soft)
{
    double largest = 0.0;
    for (double v : soft) {
        largest = std::max(largest, std::abs(v));
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return 0.0;
    }
    std::array<float, kCoded> input{};
    for (int i = 0; i < kCoded; ++i) {
        input[i] = static_cast<float>(soft[i] / largest * 1000.0);
    }
    std::array<int16_t, OX_HEADER_ENCODER_INPUT> u{};
    std::array<int16_t, kCoded> v{};
    QuorConv_decode(input.data(), u.data());
    QuorConv_encode(u.data(), v.data());
    CodeWord c{};
    for (int i = 0; i < kCoded; ++i) {
        c[i] = static_cast<uint8_t>(v[i] & 1);
    }
    return score(soft, c, norm(soft));
}

namespace {
// The neighbour's fields at chunk number `chunk` and their score; for an
// encrypted container, whose key bits change with the chunk number, the key
// bits that fit best.
std::pair<Header, double> hypothesis(const HeaderSoft &soft, const Header &neighbour, uint32_t chunk, double n)
{
    Header h = withChunk(neighbour, chunk);
    const bool keyBits = (neighbour.flags() & OX_HEADER_FLAG_ENCRYPTED) != 0;
    Header best = h;
    double bestScore = -1e300;
    for (unsigned key = 0; key < (keyBits ? 4u : 1u); ++key) {
        if (keyBits) {
            h.bytes[4] = static_cast<uint8_t>((h.bytes[4] & 0x3Fu) | (key << 6));
            setCrc(h);
        }
        const double z = score(soft, encode(h), n);
        if (z > bestScore) {
            bestScore = z;
            best = h;
        }
    }
    return {best, bestScore};
}
}  // namespace

bool recoverHeader(const HeaderSoft &soft, const Header &neighbour, int offset, Header *out)
{
    if (out == nullptr) {
        return false;
    }
    const auto [best, bestScore] = hypothesis(soft, neighbour, chunkAt(neighbour.chunkId(), offset), norm(soft));
    if (!(bestScore > kRecoverScore) || !(bestCodeScore(soft) - bestScore < kRecoverGap)) {
        return false;
    }
    *out = best;
    return true;
}

bool decodeHeaderJoint(const std::vector<JointFrame> &frames, Header *out, double *jointScore)
{
    // Frame 0 is the one decoded; at most four others (their differences pack into 56 bits).
    if (out == nullptr || frames.empty() || frames.size() > 5 || frames[0].offset != 0) {
        return false;
    }
    const std::size_t m = frames.size();
    for (std::size_t j = 1; j < m; ++j) {
        if (frames[j].soft == nullptr || frames[j].offset == 0 || std::abs(frames[j].offset) > 7) {
            return false;
        }
    }
    // Classes of first chunk numbers with the same differences to the others.
    // With offsets below 8 the differences depend on the three low bits and
    // on how far a carry (a run of ones from bit 3) or a borrow (a run of
    // zeros) reaches, so these representatives cover every class.
    auto key = [&](uint32_t c0) {
        uint64_t k = 0;
        for (std::size_t j = 1; j < m; ++j) {
            k = (k << 14) | ((chunkAt(c0, frames[j].offset) ^ c0) & 0x3FFFu);
        }
        return k;
    };
    std::vector<std::pair<uint64_t, uint32_t>> classes;
    for (uint32_t low = 0; low < 8; ++low) {
        classes.emplace_back(key(low), low);
        for (uint32_t run = 1; run <= 11; ++run) {
            const uint32_t ones = low | (((1u << run) - 1u) << 3);  // a carry reaches bit 3 + run
            const uint32_t zeros = low | ((1u << (run + 2)) & 0x3FFFu);  // a borrow reaches bit 2 + run
            classes.emplace_back(key(ones), ones);
            classes.emplace_back(key(zeros), zeros);
        }
    }
    std::sort(classes.begin(), classes.end());
    Header zero;
    double bestScore = -1e300;
    Header best;
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (i > 0 && classes[i].first == classes[i - 1].first) {
            continue;
        }
        const uint32_t c0 = classes[i].second;
        const CodeWord base = encode(withChunk(zero, c0));
        HeaderSoft sum = *frames[0].soft;
        for (std::size_t j = 1; j < m; ++j) {
            const CodeWord other = encode(withChunk(zero, chunkAt(c0, frames[j].offset)));
            const HeaderSoft &s = *frames[j].soft;
            for (int b = 0; b < kCoded; ++b) {
                sum[b] += (base[b] ^ other[b]) != 0 ? -s[b] : s[b];
            }
        }
        Header h;
        if (!viterbi(sum, &h) || key(h.chunkId()) != classes[i].first) {
            continue;
        }
        const double z = score(sum, encode(h), norm(sum));
        if (z > bestScore) {
            bestScore = z;
            best = h;
        }
    }
    if (jointScore != nullptr) {
        *jointScore = bestScore;
    }
    if (!(bestScore > kJointScore)) {
        return false;
    }
    *out = best;
    return true;
}

std::vector<std::size_t> recoverAcross(std::vector<HeardFrame> &frames)
{
    std::vector<std::size_t> filled;
    auto plausible = [](const Header &h) {
        return h.units() != 0 && h.units() * uint32_t{OX_HEADER_UNIT_BITS} <= maxContainerBits();
    };
    auto pathIndex = [](Path p) { return p == Path::Frame ? 0 : 1; };
    for (;;) {
        bool progress = false;
        // Next to a known header: the nearest one's fields at this position.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            HeardFrame &f = frames[i];
            if (f.known) {
                continue;
            }
            const HeardFrame *near = nullptr;
            for (const HeardFrame &g : frames) {
                const int d = std::abs(g.index - f.index);
                if (g.known && d > 0 && d <= kReach && (near == nullptr || d < std::abs(near->index - f.index))) {
                    near = &g;
                }
            }
            if (near == nullptr) {
                continue;
            }
            for (Path p : {near->path, near->path == Path::Frame ? Path::Symbol : Path::Frame}) {
                Header h;
                if (recoverHeader(f.soft[pathIndex(p)], near->header, f.index - near->index, &h)) {
                    f.known = true;
                    f.header = h;
                    f.path = p;
                    filled.push_back(i);
                    progress = true;
                    break;
                }
            }
        }
        if (progress) {
            continue;
        }
        // No known header near: unknown ones decoded together.
        for (std::size_t i = 0; i < frames.size() && !progress; ++i) {
            HeardFrame &f = frames[i];
            if (f.known) {
                continue;
            }
            std::vector<std::size_t> group;
            for (std::size_t j = 0; j < frames.size(); ++j) {
                const int d = std::abs(frames[j].index - f.index);
                if (j != i && !frames[j].known && d > 0 && d <= kReach) {
                    group.push_back(j);
                }
            }
            if (group.empty()) {
                continue;
            }
            std::sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
                return std::abs(frames[a].index - f.index) < std::abs(frames[b].index - f.index);
            });
            group.resize(std::min<std::size_t>(group.size(), 4));
            for (Path p : {Path::Frame, Path::Symbol}) {
                std::vector<JointFrame> joint{{&f.soft[pathIndex(p)], 0}};
                for (std::size_t j : group) {
                    joint.push_back({&frames[j].soft[pathIndex(p)], frames[j].index - f.index});
                }
                Header h;
                if (!decodeHeaderJoint(joint, &h) || !plausible(h)) {
                    continue;
                }
                f.known = true;
                f.header = h;
                f.path = p;
                filled.push_back(i);
                for (std::size_t j : group) {
                    const HeaderSoft &s = frames[j].soft[pathIndex(p)];
                    const auto [g, z] = hypothesis(s, h, chunkAt(h.chunkId(), frames[j].index - f.index), norm(s));
                    if (z > kMemberScore) {
                        frames[j].known = true;
                        frames[j].header = g;
                        frames[j].path = p;
                        filled.push_back(j);
                    }
                }
                progress = true;
                break;
            }
        }
        if (!progress) {
            return filled;
        }
    }
}

}  // namespace oxrx::detail
