// The receiver's own double-precision FFT: an iterative radix-2 transform of
// a power-of-two size, one object per size keeping its twiddles and
// bit-reversal table. Only the sync correlation uses it: that needs the
// complex correlation with the analytic sync body (its magnitude, whatever
// the carrier phase), while the library's sync transforms go from a real
// signal to its half spectrum and back to a real signal; building the
// complex result from them would take a second inverse transform per block
// and a product spectrum requantised to 16 bits. The symbols themselves go
// through the library's QuorFft_fft_fxp_new.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace oxrx::detail {

using Complex = std::complex<double>;

class Fft {
public:
    explicit Fft(std::size_t n);
    std::size_t size() const { return n_; }
    // In place: X[k] = sum_n x[n] e^{-j 2 pi k n / N} (inverse: e^{+j...}, unscaled).
    void forward(Complex *data) const { run(data, false); }
    void inverse(Complex *data) const { run(data, true); }

private:
    void run(Complex *data, bool inverse) const;
    std::size_t n_;
    std::vector<Complex> twiddle_;  // e^{-j 2 pi k / N}, k < N / 2
    std::vector<std::size_t> reversed_;
};

}  // namespace oxrx::detail
