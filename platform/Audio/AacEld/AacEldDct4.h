#pragma once

#include <complex>
#include <vector>

namespace kestrune {

// Type-IV DCT of a fixed even size n: out[k] = sum_j in[j] * cos(pi/n * (j + 1/2) * (k + 1/2)),
// computed through a complex FFT of size n/2 (n/2 must be a power of two).
class AacEldDct4 {
public:
    explicit AacEldDct4(int n);
    int size() const { return n_; }
    // `in` and `out` hold size() values each; they may be the same buffer.
    void transform(const float* in, float* out);

private:
    void fft();

    int n_;
    std::vector<std::complex<float>> pre_;   // e^{-i pi m / n}
    std::vector<std::complex<float>> post_;  // e^{-i pi (k + 1/4) / n}
    std::vector<std::complex<float>> twiddle_;
    std::vector<int> bitReverse_;
    std::vector<std::complex<float>> work_;
};

}  // namespace kestrune
