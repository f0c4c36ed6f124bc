#include "fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace oxrx::detail {

Fft::Fft(std::size_t n) : n_(n), twiddle_(n / 2), reversed_(n)
{
    if (n < 2 || (n & (n - 1)) != 0) {
        throw std::invalid_argument("FFT size must be a power of two");
    }
    for (std::size_t k = 0; k < n / 2; ++k) {
        twiddle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    }
    int bits = 0;
    while ((std::size_t{1} << bits) < n) {
        ++bits;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b) {
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        }
        reversed_[i] = r;
    }
}

void Fft::run(Complex *data, bool inverse) const
{
    for (std::size_t i = 0; i < n_; ++i) {
        if (i < reversed_[i]) {
            std::swap(data[i], data[reversed_[i]]);
        }
    }
    for (std::size_t len = 2; len <= n_; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t step = n_ / len;
        for (std::size_t start = 0; start < n_; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                Complex w = twiddle_[k * step];
                if (inverse) {
                    w = std::conj(w);
                }
                const Complex a = data[start + k];
                const Complex b = data[start + k + half] * w;
                data[start + k] = a + b;
                data[start + k + half] = a - b;
            }
        }
    }
}

}  // namespace oxrx::detail
