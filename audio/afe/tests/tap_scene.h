// A tap scene for the front end's tests: room noise on two microphones at
// 16 kHz with loud decaying bursts at microphone 0 (a tenth of them at
// microphone 1), fed to processASR in frames of 128 samples.
#ifndef VOXDSP_TESTS_TAP_SCENE_H
#define VOXDSP_TESTS_TAP_SCENE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "voxdsp/audio_front_end.h"
#include "voxdsp/frame.h"

namespace tapscene {

constexpr int32_t kRate = 16000, kFrame = 128;

// Two microphone channels of `seconds`, a tap starting at each time of `taps`.
inline std::vector<std::vector<float>> tapScene(double seconds, const std::vector<double> &taps) {
    std::vector<std::vector<float>> mic(2, std::vector<float>(static_cast<size_t>(seconds * kRate)));
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.001f), burst(0.0f, 1.0f);
    for (auto &ch : mic)
        for (float &s : ch) s = noise(rng);
    for (double at : taps)
        for (size_t n = 0, start = static_cast<size_t>(at * kRate); n < 480; ++n) {
            const float v = 0.5f * std::exp(-static_cast<float>(n) / 48.0f) * burst(rng);
            mic[0][start + n] += v;
            mic[1][start + n] += 0.05f * v;
        }
    return mic;
}

// Every whole frame of `mic` through processASR, with a silent reference.
inline void drive(voxdsp::AudioFrontEndBase &afe, const std::vector<std::vector<float>> &mic) {
    voxdsp::Frame<float> m(2, kFrame), r(1, kFrame), out(2, kFrame), aec(2, kFrame);
    for (size_t f = 0; f < mic[0].size() / kFrame; ++f) {
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t j = 0; j < kFrame; ++j) m.at(c, j) = mic[c][f * kFrame + j];
        afe.processASR(m, r, out, aec);
    }
}

}  // namespace tapscene

#endif
