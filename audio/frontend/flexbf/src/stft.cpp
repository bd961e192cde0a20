// The transforms use the front end's radix-2 FFT; the windows are a squared
// sine (periodic Hann with a half-sample offset) scaled to sum to 32, whose
// square overlaps to a constant at a hop of 32, so analysis followed by
// synthesis reconstructs exactly.
#include "flexbf/stft.h"

#include <cmath>
#include <cstring>

#include "voxdsp/fft.h"

namespace flexbf {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWindowPeak = 0.25;          // Σ w = 128 · 0.25 = 32
constexpr double kSynthesisScale = 16.0 / 3;  // 1 / (8 · 0.25² · 3/8)

struct Windows {
    float analysis[kFrame];
    float synthesis[kFrame];
    Windows() {
        for (int n = 0; n < kFrame; ++n) {
            const double s = std::sin(kPi * (n + 0.5) / kFrame);
            analysis[n] = static_cast<float>(kWindowPeak * s * s);
            synthesis[n] = static_cast<float>(kWindowPeak * s * s * kSynthesisScale);
        }
    }
};

const Windows &windows() {
    static const Windows w;
    return w;
}

}  // namespace

const float *analysisWindow() { return windows().analysis; }
const float *synthesisWindow() { return windows().synthesis; }

// Each frame goes through the real-input transform (one 128-point complex
// FFT and a split step); the upper half follows by conjugate symmetry.
void fft256x5(const float *frames, cfloat *spectra) {
    for (int c = 0; c < kChannels; ++c) {
        cfloat *x = spectra + c * kFrame;
        float *z = &x[0].re;
        std::memcpy(z, frames + c * kFrame, sizeof(float) * kFrame);
        voxdsp::fftRealInPlace(z, kFrame, 1);
        const float nyquist = z[1];
        x[0].im = 0.0f;
        x[kFrame / 2] = {nyquist, 0.0f};
        for (int k = 1; k < kFrame / 2; ++k) x[kFrame - k] = {x[k].re, -x[k].im};
    }
}

void ifft256(const cfloat *spectrum, cfloat *signal) {
    std::memcpy(signal, spectrum, sizeof(cfloat) * kFrame);
    float *z = &signal[0].re;
    voxdsp::fftComplexInPlace(z, kFrame, 1);
    for (int i = 0; i < 2 * kFrame; ++i) z[i] *= 0.00390625f;
}

void reverse127(cfloat *values) {
    for (int i = 0; i < 63; ++i) {
        const cfloat t = values[i];
        values[i] = values[126 - i];
        values[126 - i] = t;
    }
}

void stftAnalysisStep(StftAnalysisState &state, const float *input, cfloat *output) {
    static thread_local float buffer[kChannels][kHistory + kBlock];
    static thread_local float frames[kChannels * kFrame];
    static thread_local cfloat spectra[kChannels * kFrame];
    const float *w = analysisWindow();
    for (int c = 0; c < kChannels; ++c) {
        std::memcpy(buffer[c], state.history[c], sizeof(state.history[c]));
        std::memcpy(buffer[c] + kHistory, input + c * kBlock, sizeof(float) * kBlock);
    }
    std::memset(output, 0, sizeof(cfloat) * kChannels * kFrames * kBins);
    for (int f = 0; f < kFrames && kHop * f + kFrame <= kHistory + kBlock; ++f) {
        for (int c = 0; c < kChannels; ++c)
            for (int n = 0; n < kFrame; ++n) frames[c * kFrame + n] = buffer[c][kHop * f + n] * w[n];
        fft256x5(frames, spectra);
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(output + (c * kFrames + f) * kBins, spectra + c * kFrame, sizeof(cfloat) * kBins);
    }
    for (int c = 0; c < kChannels; ++c) std::memcpy(state.history[c], buffer[c] + kBlock, sizeof(state.history[c]));
}

// Only the real part of the inverse of the Hermitian spectrum (bins 0..127,
// bin 128 zero, the upper half mirrored) is used, which is what the
// real-input inverse computes directly from bins 0..127.
void stftSynthesisStep(StftSynthesisState &state, const cfloat *spectra, float *output) {
    static thread_local float buffer[kHistory + kBlock];
    static thread_local float signal[kFrame];
    const float *w = synthesisWindow();
    std::memcpy(buffer, state.history, sizeof(state.history));
    std::memset(buffer + kHistory, 0, sizeof(float) * kBlock);
    for (int f = 0; f < kFrames; ++f) {
        std::memcpy(signal, spectra + f * kBins, sizeof(cfloat) * kBins);
        signal[1] = 0.0f;  // bin 128 (the imaginary part of bin 0 is not used)
        voxdsp::fftRealInPlace(signal, kFrame, -1);
        for (int n = 0; n < kFrame; ++n) buffer[kHop * f + n] += signal[n] * w[n];
    }
    std::memcpy(output, buffer, sizeof(float) * kBlock);
    std::memcpy(state.history, buffer + kBlock, sizeof(state.history));
}

}  // namespace flexbf
