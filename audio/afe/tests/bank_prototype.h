// A filter bank's prototype coefficients as the front end's configurations
// name them in their files, shared by the tests and the benchmark.
#ifndef VOXDSP_TESTS_BANK_PROTOTYPE_H
#define VOXDSP_TESTS_BANK_PROTOTYPE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace afetest {

// A filter bank's prototype as "%f," lines: a Hamming-windowed sinc low-pass
// of `length` taps with its cut at one of `fft` bands, unit sum, scaled by
// sqrt(fft / 2) for unity gain through analysis and synthesis.
inline std::string bankPrototype(int32_t fft, int32_t length) {
    constexpr double kPi = 3.14159265358979323846;
    const double cut = 1.0 / fft;  // of the Nyquist frequency
    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0.0;
    for (int32_t n = 0; n < length; ++n) {
        const double m = n - (length - 1) / 2.0;
        const double sinc = m == 0.0 ? 1.0 : std::sin(kPi * cut * m) / (kPi * cut * m);
        h[n] = cut * sinc * (0.54 - 0.46 * std::cos(2.0 * kPi * n / (length - 1)));
        sum += h[n];
    }
    std::string text;
    char line[48];
    for (double v : h) {
        std::snprintf(line, sizeof line, "%.9g,\n", v / sum * std::sqrt(fft / 2.0));
        text += line;
    }
    return text;
}

}  // namespace afetest

#endif
