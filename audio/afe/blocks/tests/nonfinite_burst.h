// A burst of one non-finite value (NaN or an infinity) on one channel of a
// stereo stream of noise, through a block and through a twin given silence
// there instead: the block has recovered when, over the last five frames,
// its output is finite and the twin's.
#ifndef VOXDSP_TESTS_NONFINITE_BURST_H
#define VOXDSP_TESTS_NONFINITE_BURST_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "voxdsp/frame.h"

namespace voxdsp_test {

struct Burst {
    float value;
    int32_t frame, channel, first, last;  // samples first … last − 1 of that frame
};

template <typename Block>
void expectRecoveredFrom(Block &hit, Block &clean, const Burst &burst, int32_t frameLength, int32_t frames,
                         float level) {
    constexpr int32_t kChannels = 2, kCompared = 5;
    voxdsp::Frame<float> in(kChannels, frameLength), quiet(kChannels, frameLength), out(kChannels, frameLength),
        expected(kChannels, frameLength);
    uint32_t seed = 99;
    for (int32_t frame = 0; frame < frames; ++frame) {
        for (int32_t c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < frameLength; ++i) {
                seed = seed * 1664525u + 1013904223u;
                in.at(c, i) = quiet.at(c, i) = level * (2.0f * static_cast<float>(seed >> 8) / 16777216.0f - 1.0f);
            }
        if (frame == burst.frame)
            for (int32_t i = burst.first; i < burst.last; ++i) {
                in.at(burst.channel, i) = burst.value;
                quiet.at(burst.channel, i) = 0.0f;
            }
        hit.process(in, out);
        clean.process(quiet, expected);
        if (frame < frames - kCompared) continue;
        for (int32_t c = 0; c < kChannels; ++c)
            for (int32_t i = 0; i < frameLength; ++i) {
                ASSERT_TRUE(std::isfinite(out.at(c, i))) << burst.value << " frame " << frame << " " << c << " " << i;
                ASSERT_NEAR(out.at(c, i), expected.at(c, i), 1e-3f) << burst.value << " frame " << frame << " " << c;
            }
    }
}

}  // namespace voxdsp_test

#endif
