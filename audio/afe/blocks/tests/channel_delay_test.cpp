// Per-channel delays alone and after a biquad cascade: exact offsets from
// the first frame on, in-place runs, reset and bypass.
#include <gtest/gtest.h>

#include <vector>

#include "voxdsp/channel_delay.h"

namespace {

using voxdsp::ChannelDelay;
using voxdsp::ConfBiquad;
using voxdsp::ConfDelay;
using voxdsp::EqWithChannelDelay;
using voxdsp::Frame;

constexpr int32_t kFrame = 32;

ConfDelay delays(std::initializer_list<int32_t> values) {
    ConfDelay r;
    r.frameLength = kFrame;
    r.numChannels = static_cast<int32_t>(values.size());
    r.delays.resize(r.numChannels, 16);
    int32_t i = 0;
    for (int32_t v : values) r.delays.ints()[i++] = v;
    return r;
}

TEST(ChannelDelay, EachChannelIsLateByItsOwnDelay) {
    ChannelDelay block(delays({0, 10, 45}));
    Frame<float> frame(3, kFrame);
    std::vector<float> got[3];
    for (int32_t f = 0; f < 4; ++f) {
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < kFrame; ++i) frame.at(c, i) = static_cast<float>(f * kFrame + i + 1);
        block.process(frame, frame);  // in place
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < kFrame; ++i) got[c].push_back(frame.at(c, i));
    }
    for (int32_t c = 0; c < 3; ++c) {
        const int32_t d = block.delay(c);
        for (size_t i = 0; i < got[c].size(); ++i)
            EXPECT_EQ(got[c][i], i < static_cast<size_t>(d) ? 0.0f : static_cast<float>(i - d + 1)) << c << " " << i;
    }
    // Reset clears the rings but keeps the delays.
    block.reset();
    for (int32_t i = 0; i < kFrame; ++i) frame.at(1, i) = 7.0f;
    block.process(frame, frame);
    EXPECT_EQ(frame.at(1, 9), 0.0f);
    EXPECT_EQ(frame.at(1, 10), 7.0f);
}

TEST(EqWithChannelDelay, EqualisesThenAlignsAndBypassCopies) {
    // One common set: a 0.5 gain section and three pass-through sections.
    alignas(16) float sets[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    ConfBiquad r;
    r.frameLength = kFrame;
    r.numChannels = 2;
    r.nSets = 1;
    r.coefficients = sets;
    r.commonCoefficients = true;
    r.delay = delays({0, 10});
    EqWithChannelDelay block(r);
    Frame<float> in(2, kFrame), out(2, kFrame);
    in.at(0, 0) = in.at(1, 0) = 1.0f;
    block.process(in, out);
    // The pipelined cascade is three samples late; channel 1 ten more.
    EXPECT_EQ(out.at(0, 3), 0.5f);
    EXPECT_EQ(out.at(1, 13), 0.5f);
    EXPECT_EQ(out.at(1, 3), 0.0f);
    block.setBypass(true);
    block.process(in, out);
    EXPECT_EQ(out.at(1, 0), 1.0f);
    EXPECT_EQ(out.at(0, 0), 1.0f);
}

}  // namespace
