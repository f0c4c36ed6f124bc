// The receiver's own double-precision FFT: an iterative radix-2 transform of
// a power-of-two size. It stands in for the library's forward transforms,
// which the receiver does not need for precision; one object per size keeps
// its twiddles and bit-reversal table.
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
