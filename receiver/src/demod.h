// Frame demodulation, channel and noise estimation and header decoding:
// one frame's cells from its samples (demod.cpp), the channel and noise
// estimate and the soft values (estimate.cpp), the frame header's decode
// (header.cpp).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "body_transform.h"
#include "ox/protocol.h"
#include "ox/support.h"
#include "sync.h"

namespace oxrx::detail {

using Complex = std::complex<double>;

constexpr int kSymbols = OX_SYMBOLS_PER_FRAME;
constexpr int kCarriers = OX_CARRIERS;
constexpr int kBody = OX_FFT_SIZE;
constexpr int kSymbolLength = OX_SYMBOL_LENGTH;
constexpr int kFrameLength = OX_FRAME_LENGTH;
// Samples a frame needs from the start of its sync body to the end of its last body.
constexpr std::size_t kFrameSpan = std::size_t{kSymbolLength} * (kSymbols - 1) + kBody;

// How the phase scrambling runs: on through the frame (frame and masked
// paths) or restarted at every symbol (symbol path).
enum class Path { Frame, Symbol };

struct Header {
    std::array<uint8_t, OX_HEADER_BYTES> bytes{};
    uint8_t flags() const { return static_cast<uint8_t>((bytes[0] & 3) | ((bytes[4] >> 6) << 2)); }
    uint8_t hash() const { return bytes[1]; }
    uint32_t units() const { return (uint32_t{bytes[2]} << 8) | bytes[3]; }
    uint32_t chunkId() const { return (uint32_t{bytes[4] & 0x3Fu} << 8) | bytes[5]; }
};

// What a steady frame's channel estimate leaves for the frames after it of
// the same transmission (a room or a phone lying still is the same channel
// in every frame): per carrier the sum of its known cells turned onto its
// gain (the frames' before it included, as far as they were kept), their
// count, and the noise of one cell.
struct ChannelMemory {
    std::vector<Complex> sum;
    std::vector<double> count;
    std::vector<double> noise;
    bool valid = false;
};

// One frame's cells, demodulated. Soft values are log-likelihood ratios in
// natural units, positive favouring bit 0, weighted by each carrier's
// estimated signal-to-noise ratio.
class FrameDemod {
public:
    FrameDemod();
    FrameDemod(const FrameDemod &) = delete;
    FrameDemod &operator=(const FrameDemod &) = delete;
    // Transforms the 35 bodies from bodyStart; false when they do not fit.
    bool load(const float *x, std::size_t n, std::size_t bodyStart);
    // The same for a sender whose clock runs slower than ours by `clock`
    // (recorded samples per sent sample, near 1): the bodies are read at
    // bodyStart + clock * (sent sample), interpolated. Samples outside
    // [0, n) count as silence (a slow sender's frame may reach a little past
    // the end); false when n - bodyStart is less than a frame's span.
    // fine: with the long kernel, which keeps the top carriers (four times
    // the work).
    bool load(const float *x, std::size_t n, std::size_t bodyStart, double clock, bool fine = false);
    // Recorded samples one frame of the sender spans at `clock`: what a
    // read at that clock waits for.
    static std::size_t span(double clock);
    // The clock ratio error left in the loaded frame under a path (the
    // clock to load at is the one used times 1 + this): the pilots' phase
    // against the sync symbol's, searched within +-maxError, from their
    // slope over carriers and symbols. *clarity (when given): how far the
    // best drift's measure stands above its mean over the range (about 5 in
    // noise alone).
    double clockError(Path path, double maxError, double *clarity = nullptr) const;
    // Turns the loaded cells as if the frame had been read at the clock used
    // times 1 + error: each body's delay, error * (its start in sent samples),
    // taken out of its carriers' phases. For small errors only (a few tens of
    // ppm: the spacing of the carriers, which changes with the clock, is left).
    void shift(double error);
    // Derandomises under a path, estimates the channel and computes the soft values.
    void demodulate(Path path);
    // The same from the cells of a transmitter's grid (35 x 365, column
    // major, before scrambling and weighting), as if sent over a flat channel.
    void demodulateGrid(const cplx16 *grid);
    const std::vector<double> &header() const { return header_; }  // 1280 values
    const std::vector<double> &chunk() const { return chunk_; }    // 14207 values
    // Mean signal-to-noise ratio over the carriers, in dB (diagnostic).
    double snrDb() const { return snrDb_; }
    // A frame before (or after) this one of the same transmission: the
    // following demodulations of a steady frame take its channel as a prior,
    // turned by `delay` (the samples this frame was read later than the
    // prior's against a whole number of the sender's frames) and weighed by
    // how much the channel is seen to have changed; nullptr for none. Held
    // by pointer until replaced.
    void setPrior(const ChannelMemory *prior, double delay = 0.0)
    {
        prior_ = prior;
        priorDelay_ = delay;
    }
    // The channel the last demodulation estimated (not valid after a frame
    // whose levels moved from symbol to symbol, nor before any).
    const ChannelMemory &memory() const { return memory_; }
    // The share of the prior's cells the last demodulation kept (0 without
    // one; near 1 when the channel did not change).
    double priorShare() const { return priorShare_; }
    // The derandomised cells (kSymbols x kCarriers) the estimate used, and
    // whether it was the steady one (every carrier's gain kept for the frame).
    const std::vector<Complex> &cells() const { return z_; }
    bool steadyEstimate() const { return !tracked_; }
    // Each carrier's gain and the variance of its cells' noise, the gain's
    // error included, from the known cells' sums and counts (cells whose
    // value is only expected count as a fraction). *deviation (when given):
    // the power of the carriers' own deviations from their neighbourhood's
    // gain over that gain's, over the band (about 0 without a room).
    static void blend(const std::vector<Complex> &sum, const std::vector<double> &count, const std::vector<double> &noise,
                      std::vector<Complex> *gain, std::vector<double> *variance, double *deviation);
    // Each carrier's noise per cell from its known cells' spread around
    // their own mean (spread, over count - 1 cells), pooled over its
    // neighbourhood: over the carriers whose level is close to its own,
    // so that where the band falls steeply (a converter's edge filters the
    // noise with the signal) a carrier is not given its louder
    // neighbours' noise. sum and count: the known cells' sums and counts.
    static void poolNoise(const std::vector<Complex> &sum, const std::vector<double> &count,
                          const std::vector<double> &spread, std::vector<double> *noise);
    // Bytes held.
    static constexpr std::size_t footprint()
    {
        return std::size_t{2} * kSymbols * kCarriers * sizeof(Complex) +
               (std::size_t{OX_HEADER_BITS} + OX_CHUNK_BITS) * sizeof(double) +
               std::size_t{kCarriers} * (sizeof(Complex) + 2 * sizeof(double));
    }

private:
    // Symbol s's body transformed and its carriers' values into raw_;
    // false when its largest magnitude, peak, is not finite.
    bool transformBody(int s, const float *body, float peak);
    // Channel and noise estimates and the soft values, from z_.
    void estimate();
    // The symbol-by-symbol estimate and soft values of a frame whose
    // carrier levels move from symbol to symbol; false (nothing stored)
    // for a steady one.
    bool track(const std::vector<Complex> &gain);
    // The estimate and soft values of a steady frame from its known cells'
    // sums and counts per carrier and their neighbourhood mean.
    void steady(const std::vector<Complex> &sum, const std::vector<int> &count);
    // The soft values from each carrier's gain and noise variance.
    void soft(const std::vector<Complex> &gain, const std::vector<double> &variance);
    // Adds the prior's cells, turned and weighed, to a frame's known cells'
    // sums and counts, and its noise to the frame's.
    void addPrior(std::vector<Complex> *sum, std::vector<double> *count, std::vector<double> *noise);

    BodyCarriers transform_;    // the kernel, chosen at every load
    std::vector<Complex> raw_;  // kSymbols x kCarriers, conjugated bins
    std::vector<Complex> z_;    // derandomised
    std::vector<double> header_;
    std::vector<double> chunk_;
    double snrDb_ = 0.0;
    const ChannelMemory *prior_ = nullptr;
    double priorDelay_ = 0.0;
    ChannelMemory memory_;
    double priorShare_ = 0.0;
    bool tracked_ = false;  // the last estimate followed the signal symbol by symbol
};

// Combines the five repetitions, decodes and checks the CRC-16; false when
// the header is not a valid one.
bool decodeHeader(const std::vector<double> &soft, Header *out);

// One frame's 256 header values in coded order, the five repetitions added.
using HeaderSoft = std::array<double, OX_HEADER_CODED_BITS>;
HeaderSoft combineHeader(const std::vector<double> &soft);  // zeros for a wrong size
bool decodeHeader(const HeaderSoft &combined, Header *out);
// The header with another chunk number (and its CRC).
Header withChunk(const Header &h, uint32_t chunk);
// Correlation of the soft values with the header's code word over their norm:
// about a unit normal value for a header that was not sent.
double headerScore(const HeaderSoft &soft, const Header &h);
// The score of the most likely code word (CRC or not).
double bestCodeScore(const HeaderSoft &soft);
// The header of a frame `offset` frames after (before, when negative) a
// frame whose header is `neighbour`, when its soft values bear it out.
bool recoverHeader(const HeaderSoft &soft, const Header &neighbour, int offset, Header *out);
// The header of frames[0] decoded from the soft values of frames of one
// transmission at the given offsets (frames[0].offset == 0, at most five
// frames, offsets distinct and within 7); jointScore, when given, receives the best score.
struct JointFrame {
    const HeaderSoft *soft;
    int offset;
};
bool decodeHeaderJoint(const std::vector<JointFrame> &frames, Header *out, double *jointScore = nullptr);

// A frame position heard, in frames from a common origin, with its header's
// soft values under both paths; `known` when its header is.
struct HeardFrame {
    int index = 0;
    std::array<HeaderSoft, 2> soft{};  // Path::Frame, Path::Symbol
    bool known = false;
    Header header;
    Path path = Path::Frame;
};
// Fills in what the frames' headers tell about each other (distinct
// indices): the unknown ones next to a known one, then groups of unknown
// ones decoded jointly. Returns the indices into `frames` of those filled in.
std::vector<std::size_t> recoverAcross(std::vector<HeardFrame> &frames);

}  // namespace oxrx::detail
