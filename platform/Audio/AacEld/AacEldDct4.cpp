#include "platform/Audio/AacEld/AacEldDct4.h"

#include <cmath>
#include <stdexcept>

namespace kestrune {

AacEldDct4::AacEldDct4(int n) : n_(n) {
    const int m = n / 2;
    if (n < 4 || (m & (m - 1)) != 0)
        throw std::invalid_argument("AacEldDct4: size must be twice a power of two");
    pre_.resize(m);
    post_.resize(m);
    for (int k = 0; k < m; ++k) {
        pre_[k] = std::polar(1.0, -M_PI * k / n);
        post_[k] = std::polar(1.0, -M_PI * (k + 0.25) / n);
    }
    twiddle_.resize(m / 2);
    for (int k = 0; k < m / 2; ++k) twiddle_[k] = std::polar(1.0, -2.0 * M_PI * k / m);
    bitReverse_.resize(m);
    int bits = 0;
    while ((1 << bits) < m) ++bits;
    for (int k = 0; k < m; ++k) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (k & (1 << b)) r |= 1 << (bits - 1 - b);
        bitReverse_[k] = r;
    }
    work_.resize(m);
}

// Splitting the input into even samples and reversed odd samples turns the DCT-IV into a complex
// transform of half the size: Y[k] = e^{-i pi (k+1/4)/n} * FFT_{n/2}(v[m] e^{-i pi m/n}), with
// v[m] = in[2m] + i in[n-1-2m]; then out[2k] = Re Y[k] and out[n-1-2k] = -Im Y[k].
void AacEldDct4::transform(const float* in, float* out) {
    const int m = n_ / 2;
    auto* data = reinterpret_cast<float*>(work_.data());
    const auto* pre = reinterpret_cast<const float*>(pre_.data());
    const auto* post = reinterpret_cast<const float*>(post_.data());
    for (int k = 0; k < m; ++k) {
        const float re = in[2 * k], im = in[n_ - 1 - 2 * k];
        const int r = bitReverse_[k];
        data[2 * r] = re * pre[2 * k] - im * pre[2 * k + 1];
        data[2 * r + 1] = re * pre[2 * k + 1] + im * pre[2 * k];
    }
    fft();
    for (int k = 0; k < m; ++k) {
        const float re = data[2 * k], im = data[2 * k + 1];
        out[2 * k] = re * post[2 * k] - im * post[2 * k + 1];
        out[n_ - 1 - 2 * k] = -(re * post[2 * k + 1] + im * post[2 * k]);
    }
}

// In-place radix-2 decimation in time; work_ is already in bit-reversed order. Products are written
// out by hand: std::complex multiplication checks for NaN on every call.
void AacEldDct4::fft() {
    const int m = n_ / 2;
    auto* data = reinterpret_cast<float*>(work_.data());
    const auto* tw = reinterpret_cast<const float*>(twiddle_.data());
    for (int len = 2; len <= m; len <<= 1) {
        const int half = len / 2;
        const int step = m / len;
        for (int start = 0; start < m; start += len) {
            float* a = data + 2 * start;
            float* b = a + 2 * half;
            for (int j = 0; j < half; ++j) {
                const float wr = tw[2 * j * step], wi = tw[2 * j * step + 1];
                const float tr = b[2 * j] * wr - b[2 * j + 1] * wi;
                const float ti = b[2 * j] * wi + b[2 * j + 1] * wr;
                const float ur = a[2 * j], ui = a[2 * j + 1];
                a[2 * j] = ur + tr;
                a[2 * j + 1] = ui + ti;
                b[2 * j] = ur - tr;
                b[2 * j + 1] = ui - ti;
            }
        }
    }
}

}  // namespace kestrune
