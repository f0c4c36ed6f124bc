#include "demod.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

#include "ox/coding.h"
#include "ox/modem.h"

namespace oxrx::detail {
namespace {

constexpr int kHeaderBits = OX_HEADER_BITS;
constexpr int kChunkBits = OX_CHUNK_BITS;
constexpr int kCoded = OX_HEADER_CODED_BITS;

enum class Cell : uint8_t { Sync, Pilot, Header, One, Two };

// What every cell of the grid carries, in the order the transmitter fills it.
struct Layout {
    Cell kind[kSymbols][kCarriers];
    int16_t index[kSymbols][kCarriers];  // header or chunk bit index
    int8_t sign[kSymbols][kCarriers];    // known value of sync and pilot cells
    Layout()
    {
        int i = 0;
        int h = 0;
        for (int c = 0; c < kCarriers; ++c) {
            kind[0][c] = Cell::Sync;
            sign[0][c] = syncVector[c] != 0 ? -1 : 1;
            index[0][c] = 0;
        }
        for (int s = 1; s < kSymbols; ++s) {
            int k = s;
            for (int c = 0; c < kCarriers; ++c) {
                sign[s][c] = 0;
                if (c % 2 == 1) {
                    kind[s][c] = Cell::Two;
                    index[s][c] = static_cast<int16_t>(i);
                    i += 2;
                } else if (isPilotPos(s, c) != 0) {
                    kind[s][c] = Cell::Pilot;
                    sign[s][c] = pnPilot[k] != 0 ? -1 : 1;
                    index[s][c] = 0;
                    k = k == OX_PILOT_LENGTH - 1 ? 0 : k + 1;
                } else if (isHeaderPos(s, c) != 0) {
                    kind[s][c] = Cell::Header;
                    index[s][c] = static_cast<int16_t>(h++);
                } else {
                    kind[s][c] = Cell::One;
                    index[s][c] = static_cast<int16_t>(i++);
                }
            }
        }
    }
};

const Layout &layout()
{
    static const Layout table;
    return table;
}

// The conjugated phase factors of both paths: frame path step 365 s + c + 1,
// symbol path step c + 1 (the symbol path's row 0 serves every symbol).
struct PhaseTables {
    std::vector<Complex> frame;   // kSymbols x kCarriers
    std::vector<Complex> symbol;  // kCarriers
    PhaseTables() : frame(std::size_t{kSymbols} * kCarriers), symbol(kCarriers)
    {
        static constexpr int16_t re[OX_PHASE_FACTORS] = OX_PHASE_REAL;
        static constexpr int16_t im[OX_PHASE_FACTORS] = OX_PHASE_IMAG;
        uint32_t state = OX_PHASE_SEED;
        for (int n = 0; n < kSymbols * kCarriers; ++n) {
            state = state * OX_PHASE_MULTIPLIER + OX_PHASE_INCREMENT;
            const uint32_t i = (state >> OX_PHASE_INDEX_SHIFT) % OX_PHASE_FACTORS;
            const double a = ((state >> OX_PHASE_REAL_SIGN_BIT) & 1u) != 0 ? -re[i] : re[i];
            const double b = ((state >> OX_PHASE_IMAG_SIGN_BIT) & 1u) != 0 ? -im[i] : im[i];
            frame[static_cast<std::size_t>(n)] = std::conj(Complex(a, b)) / 32767.0;
        }
        std::copy(frame.begin(), frame.begin() + kCarriers, symbol.begin());
    }
};

const PhaseTables &phases()
{
    static const PhaseTables tables;
    return tables;
}

// The sync body as sent (weighted, scrambled), in the analytic form
// q[n] = sum_c conj(X_c) e^{j 2 pi (144 + c) n / 1024}, whose real part is
// the body's waveform.
std::vector<Complex> syncReference()
{
    const PhaseTables &p = phases();
    std::vector<Complex> spectrum(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        const double s = syncVector[c] != 0 ? -1.0 : 1.0;
        // p.frame holds the conjugate factor; the sent value is s w f.
        spectrum[c] = s * weightVector_fxp[c] / 65536.0 * std::conj(p.frame[c]);
    }
    std::vector<Complex> q(kBody);
    for (int n = 0; n < kBody; ++n) {
        Complex sum = 0;
        for (int c = 0; c < kCarriers; ++c) {
            const int k = OX_FIRST_BIN + c;
            sum += std::conj(spectrum[c]) * std::polar(1.0, 2.0 * std::numbers::pi * ((k * n) % kBody) / kBody);
        }
        q[n] = sum;
    }
    return q;
}

// The correlation with q is two real ones, with its real part a (the body's
// waveform) and its imaginary part b (a's Hilbert transform): sum_n x[t + n]
// conj(q[n]) = r_a[t] - j r_b[t]. Each runs block by block (overlap-save) on
// the library's 8192-point sync transforms; the templates' spectra are
// taken once by the same forward transform and kept in double precision, as
// standard bins conj(A[k]), so that a block's product is X[k] conj(A[k]),
// the spectrum of the correlation, which the inverse returns as it is.
struct SyncTemplates {
    std::vector<Complex> a;  // conj(A[k]), k < 4096
    std::vector<Complex> b;  // conj(B[k])
    bool ok = false;
};

constexpr int kSyncBlock = 8192;
constexpr int kSyncBins = kSyncBlock / 2;
// The inverse's first step combines mirrored bins into sums of up to about
// 2.4 times the largest component before its own halvings; products are
// scaled to this peak so that step stays within 16 bits.
constexpr double kProductPeak = 8192.0;

// A real signal of at most 8192 values, scaled to the 16-bit range, through
// QuorFft_fftSync_fxp: its standard bins X[k] (the transform's conjugated
// output with the scales divided out) or false when memory runs out. A
// non-finite value is taken as silence. All-zero input gives zero bins.
bool forwardSync(const float *x, std::size_t n, vec16 *in, cvec16 *out, Complex *bins)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(x[i])) {
            peak = std::max(peak, std::abs(x[i]));
        }
    }
    vec16_set_length(in, kSyncBlock);
    if (vec16_length(in) != kSyncBlock) {
        return false;
    }
    const double gain = peak > 0.0f ? 32767.0 / peak : 1.0;
    for (std::size_t i = 0; i < std::size_t{kSyncBlock}; ++i) {
        const bool have = i < n && std::isfinite(x[i]);
        in->data[i] = have ? static_cast<int16_t>(std::lround(x[i] * gain)) : int16_t{0};
    }
    const int shift = QuorFft_fftSync_fxp(in, out);
    if (shift < 0) {
        return false;
    }
    const double back = std::ldexp(1.0, shift) / gain;
    for (int k = 0; k < kSyncBins; ++k) {
        bins[k] = Complex(out->data[k].re, -out->data[k].im) * back;
    }
    return true;
}

// The real correlation whose spectrum is `product` (standard bins), by
// QuorFft_ifftSync_fxp: 8192 values in `r`, or false when memory runs out.
bool inverseSync(const Complex *product, cvec16 *bins, vec16 *out, double *r)
{
    double largest = 0.0;
    for (int k = 0; k < kSyncBins; ++k) {
        largest = std::max({largest, std::abs(product[k].real()), std::abs(product[k].imag())});
    }
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        std::fill(r, r + kSyncBlock, 0.0);
        return true;
    }
    cvec16_set_length(bins, kSyncBins);
    if (cvec16_length(bins) != kSyncBins) {
        return false;
    }
    const double gain = kProductPeak / largest;
    for (int k = 0; k < kSyncBins; ++k) {
        bins->data[k].re = static_cast<int16_t>(std::lround(product[k].real() * gain));
        bins->data[k].im = static_cast<int16_t>(std::lround(product[k].imag() * gain));
    }
    // Bin 0 of a real signal's spectrum is real; the Nyquist bin, which the
    // half spectrum does not hold, lies far outside the sync band.
    bins->data[0].im = 0;
    const int shift = QuorFft_ifftSync_fxp(bins, out);
    if (shift < 0) {
        return false;
    }
    const double back = std::ldexp(1.0, shift) / kSyncBins / gain;
    for (int i = 0; i < kSyncBlock; ++i) {
        r[i] = out->data[i] * back;
    }
    return true;
}

// The library's vectors for the sync transforms, released on every path.
struct SyncBuffers {
    vec16 samples;
    cvec16 spectrum;
    SyncBuffers()
    {
        vec16_init(&samples);
        cvec16_init(&spectrum);
    }
    ~SyncBuffers()
    {
        cvec16_free(&spectrum);
        vec16_free(&samples);
    }
    SyncBuffers(const SyncBuffers &) = delete;
    SyncBuffers &operator=(const SyncBuffers &) = delete;
};

SyncTemplates buildTemplates()
{
    SyncTemplates r;
    const std::vector<Complex> q = syncReference();
    std::vector<float> part(kBody);
    SyncBuffers buffers;
    std::vector<Complex> bins(kSyncBins);
    for (int which = 0; which < 2; ++which) {
        for (int i = 0; i < kBody; ++i) {
            part[i] = static_cast<float>(which == 0 ? q[i].real() : q[i].imag());
        }
        if (!forwardSync(part.data(), part.size(), &buffers.samples, &buffers.spectrum, bins.data())) {
            return r;
        }
        std::vector<Complex> &dst = which == 0 ? r.a : r.b;
        dst.resize(kSyncBins);
        for (int k = 0; k < kSyncBins; ++k) {
            dst[k] = std::conj(bins[k]);
        }
    }
    r.ok = true;
    return r;
}

// Built once; a build that ran out of memory is tried again by the next
// call rather than kept. Once built the templates are never written again.
const SyncTemplates *syncTemplates()
{
    static std::mutex guard;
    static SyncTemplates templates;
    const std::lock_guard<std::mutex> lock(guard);
    if (!templates.ok) {
        templates = buildTemplates();
    }
    return templates.ok ? &templates : nullptr;
}

}  // namespace

std::vector<float> syncCorrelation(const float *x, std::size_t n)
{
    if (x == nullptr || n < std::size_t{kBody}) {
        return {};
    }
    const SyncTemplates *templates = syncTemplates();
    if (templates == nullptr) {
        return {};
    }
    const SyncTemplates &T = *templates;
    constexpr std::size_t kStep = kSyncBlock - kBody + 1;
    const std::size_t outputs = n - kBody + 1;
    std::vector<float> out(outputs);
    SyncBuffers buffers;
    std::vector<Complex> bins(kSyncBins);
    std::vector<Complex> product(kSyncBins);
    std::vector<double> ra(kSyncBlock);
    std::vector<double> rb(kSyncBlock);
    for (std::size_t t0 = 0; t0 < outputs; t0 += kStep) {
        const std::size_t have = std::min<std::size_t>(kSyncBlock, n - t0);
        if (!forwardSync(x + t0, have, &buffers.samples, &buffers.spectrum, bins.data())) {
            return {};
        }
        for (int k = 0; k < kSyncBins; ++k) {
            product[k] = bins[k] * T.a[k];
        }
        if (!inverseSync(product.data(), &buffers.spectrum, &buffers.samples, ra.data())) {
            return {};
        }
        for (int k = 0; k < kSyncBins; ++k) {
            product[k] = bins[k] * T.b[k];
        }
        if (!inverseSync(product.data(), &buffers.spectrum, &buffers.samples, rb.data())) {
            return {};
        }
        for (std::size_t tau = 0; tau < kStep && t0 + tau < outputs; ++tau) {
            out[t0 + tau] = static_cast<float>((ra[tau] * ra[tau] + rb[tau] * rb[tau]) * 1e-12);
        }
    }
    return out;
}

FrameDemod::FrameDemod() : raw_(std::size_t{kSymbols} * kCarriers), z_(raw_.size()), header_(kHeaderBits), chunk_(kChunkBits)
{
    vec16_init(&body_);
    cvec16_init(&spectrum_);
}

FrameDemod::~FrameDemod()
{
    cvec16_free(&spectrum_);
    vec16_free(&body_);
}

bool FrameDemod::load(const float *x, std::size_t n, std::size_t bodyStart)
{
    if (x == nullptr || bodyStart > n || n - bodyStart < kFrameSpan) {
        return false;
    }
    vec16_set_length(&body_, kBody);
    if (vec16_length(&body_) != kBody) {
        return false;
    }
    for (int s = 0; s < kSymbols; ++s) {
        const float *body = x + bodyStart + std::size_t{kSymbolLength} * s;
        // The library's transform takes 16-bit samples: each body is scaled
        // to the full range (a noisy recording may exceed it, a quiet one
        // would lose bits) and the scale divided out of its bins.
        float peak = 0.0f;
        for (int i = 0; i < kBody; ++i) {
            peak = std::max(peak, std::abs(body[i]));
        }
        if (!std::isfinite(peak)) {
            return false;
        }
        const double gain = peak > 0.0f ? 32767.0 / peak : 1.0;
        for (int i = 0; i < kBody; ++i) {
            body_.data[i] = static_cast<int16_t>(std::lround(body[i] * gain));
        }
        const int shift = QuorFft_fft_fxp_new(&body_, &spectrum_);
        if (shift < 0) {
            return false;
        }
        // The bins are the conjugated transform divided by 2^shift; the
        // conjugation undoes the modulator's, leaving each carrier's value.
        const double back = std::ldexp(1.0, shift) / gain / 512.0;
        for (int c = 0; c < kCarriers; ++c) {
            const cplx16 v = spectrum_.data[OX_FIRST_BIN + c];
            raw_[s * kCarriers + c] = Complex(v.re, v.im) * back;
        }
    }
    return true;
}

void FrameDemod::demodulate(Path path)
{
    const PhaseTables &P = phases();
    for (int s = 0; s < kSymbols; ++s) {
        const Complex *f = path == Path::Frame ? &P.frame[std::size_t{kCarriers} * s] : P.symbol.data();
        for (int c = 0; c < kCarriers; ++c) {
            z_[s * kCarriers + c] = raw_[s * kCarriers + c] * f[c];
        }
    }
    estimate();
}

void FrameDemod::demodulateGrid(const cplx16 *grid)
{
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const cplx16 v = grid[s + c * kSymbols];
            z_[s * kCarriers + c] = Complex(v.re, v.im) / 32768.0;
        }
    }
    estimate();
}

void FrameDemod::estimate()
{
    const Layout &L = layout();
    // Channel: every known cell (sync and pilots) gives z * sign; averaged
    // over the carrier and its neighbours (the channel and the carrier
    // weights change slowly with frequency).
    std::vector<Complex> sum(kCarriers, 0.0);
    std::vector<int> count(kCarriers, 0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                sum[c] += z_[s * kCarriers + c] * static_cast<double>(L.sign[s][c]);
                ++count[c];
            }
        }
    }
    constexpr int kChannelSpan = 2;
    std::vector<Complex> gain(kCarriers);
    for (int c = 0; c < kCarriers; ++c) {
        Complex g = 0;
        int m = 0;
        for (int d = std::max(0, c - kChannelSpan); d <= std::min(kCarriers - 1, c + kChannelSpan); ++d) {
            g += sum[d];
            m += count[d];
        }
        gain[c] = g / static_cast<double>(std::max(m, 1));
    }
    // Noise: the spread of the known cells around that estimate, pooled over
    // a wider span of carriers.
    std::vector<double> residual(kCarriers, 0.0);
    for (int s = 0; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            if (L.sign[s][c] != 0) {
                residual[c] += std::norm(z_[s * kCarriers + c] * static_cast<double>(L.sign[s][c]) - gain[c]);
            }
        }
    }
    constexpr int kNoiseSpan = 8;
    std::vector<double> weight(kCarriers);  // 1 / noise variance
    double snrSum = 0.0;
    for (int c = 0; c < kCarriers; ++c) {
        double v = 0.0;
        int m = 0;
        for (int d = std::max(0, c - kNoiseSpan); d <= std::min(kCarriers - 1, c + kNoiseSpan); ++d) {
            v += residual[d];
            m += count[d];
        }
        const double power = std::norm(gain[c]);
        // A floor keeps a noise-free recording finite: the 16-bit samples
        // themselves carry noise of about this size relative to the carrier.
        const double variance = std::max(v / std::max(m, 1), power * 1e-6 + 1e-30);
        weight[c] = 1.0 / variance;
        snrSum += power / variance;
    }
    snrDb_ = 10.0 * std::log10(snrSum / kCarriers + 1e-30);

    const double kOne = 4.0;
    const double kTwo = 2.0 * std::numbers::sqrt2;
    for (int s = 1; s < kSymbols; ++s) {
        for (int c = 0; c < kCarriers; ++c) {
            const Complex y = std::conj(gain[c]) * z_[s * kCarriers + c] * weight[c];
            switch (L.kind[s][c]) {
            case Cell::Two:
                chunk_[L.index[s][c]] = kTwo * y.real();
                chunk_[L.index[s][c] + 1] = kTwo * y.imag();
                break;
            case Cell::One:
                chunk_[L.index[s][c]] = kOne * y.real();
                break;
            case Cell::Header:
                header_[L.index[s][c]] = kOne * y.real();
                break;
            default:
                break;
            }
        }
    }
}

bool decodeHeader(const std::vector<double> &soft, Header *out)
{
    if (soft.size() != std::size_t{kHeaderBits} || out == nullptr) {
        return false;
    }
    static constexpr int kInt[kCoded] = OX_HEADER_INT;
    static constexpr int kPreInt[OX_HEADER_HALF] = OX_HEADER_PRE_INT;
    static constexpr uint8_t kScram[OX_HEADER_BYTES] = OX_HEADER_SCRAM;
    // Output i of the interleaver is coded value kInt[i]; the five repetitions add.
    std::array<double, kCoded> combined{};
    for (int r = 0; r < OX_HEADER_REPETITIONS; ++r) {
        for (int i = 0; i < kCoded; ++i) {
            combined[kInt[i]] += soft[r * kCoded + i];
        }
    }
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

}  // namespace oxrx::detail
