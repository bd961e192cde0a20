// The AEC and ARA level monitor: reference and microphone activity and
// ratios, the level histogram over the training window, and route changes.
#include <gtest/gtest.h>

#include "voxdsp/aec_ara_utils.h"

namespace {

using voxdsp::AecAraUtilsV2;
using voxdsp::Frame;

voxdsp::ConfAECARAUtilsV2 record() {
    voxdsp::ConfAECARAUtilsV2 r;
    r.words[0].f = 0.01f;   // reference threshold
    r.words[2].f = 0.5f;    // reference alpha fast
    r.words[4].f = 0.9f;    // reference alpha slow
    r.words[6].f = 0.01f;   // microphone threshold
    r.words[7].f = 0.001f;  // microphone average threshold
    r.words[8].f = 0.5f;
    r.words[10].f = 0.0f;  // the slow microphone power follows at once
    r.words[15].f = 0.1f;   // high level
    r.words[16].f = 0.01f;  // low level
    r.words[19].u = 3;      // training seconds
    r.words[20].f = 0.6f;   // section probability threshold
    r.words[21].f = 0.5f;   // margin
    r.words[22].u = 30;     // total levels: 3 seconds of 10 frames
    r.words[23].u = 10;     // frames per second
    return r;
}

Frame<float> constant(float value) {
    Frame<float> f(2, 128);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t n = 0; n < 128; ++n) f.at(c, n) = value;
    return f;
}

TEST(AecAraUtilsV2, ReferenceAndMicrophoneActivity) {
    AecAraUtilsV2 utils(record(), 256, 16000);
    utils.updateReference(constant(0.0f));
    EXPECT_EQ(utils.referenceRatio(), 0.0f);
    EXPECT_FALSE(utils.isReferenceActive());
    EXPECT_TRUE(utils.hasReferenceFrame());
    utils.updateReference(constant(1.0f));  // fast power 0.5
    EXPECT_EQ(utils.referenceRatio(), 1.0f);
    EXPECT_TRUE(utils.isReferenceActive());
    utils.updateMicrophone(constant(0.1f));  // fast 0.005, slow 0.01
    EXPECT_NEAR(utils.micLevelRatio(), 0.5f, 1e-5);
    EXPECT_FALSE(utils.isMicrophoneActive());
    EXPECT_TRUE(utils.isMicrophoneAverageActive());
}

TEST(AecAraUtilsV2, SharesWaitForTheWholeWindow) {
    AecAraUtilsV2 utils(record(), 256, 16000);
    const Frame<float> loud = constant(1.0f), quiet = constant(0.0f), middle = constant(0.2f);
    for (int32_t f = 0; f < 29; ++f) {
        utils.updateMicrophone(loud);
        utils.updateLevelSections(false);
        ASSERT_EQ(utils.highShare(), 0.0f) << f;
        ASSERT_EQ(utils.lowShare(), 1.0f);
    }
    utils.updateLevelSections(true);  // forced
    EXPECT_EQ(utils.highShare(), 1.0f);
    EXPECT_EQ(utils.lowShare(), 0.0f);
    EXPECT_EQ(utils.secondsStored(), 3);
    utils.updateLevelSections(false);
    // The 128-entry minimum still holds the zeros of the start: low frames.
    EXPECT_EQ(utils.lowShare(), 1.0f);
    for (int32_t f = 0; f < 200; ++f) {
        utils.updateMicrophone(loud);
        utils.updateLevelSections(false);
    }
    EXPECT_EQ(utils.highShare(), 1.0f);
    for (int32_t f = 0; f < 200; ++f) {
        utils.updateMicrophone(middle);  // 0.04: between the levels
        utils.updateLevelSections(false);
    }
    EXPECT_FLOAT_EQ(utils.highShare(), 0.5f);  // (0 + 30 · 0.5) / 30
    EXPECT_FLOAT_EQ(utils.lowShare(), 0.5f);
    for (int32_t f = 0; f < 200; ++f) {
        utils.updateMicrophone(quiet);
        utils.updateLevelSections(false);
    }
    EXPECT_EQ(utils.lowShare(), 1.0f);
}

TEST(AecAraUtilsV2, RouteChangesResetTheHistogramOnlyOnANewMode) {
    AecAraUtilsV2 utils(record(), 256, 16000);
    for (int32_t f = 0; f < 20; ++f) utils.updateLevelSections(false);
    EXPECT_EQ(utils.secondsStored(), 2);
    utils.setRoute(false, 0);  // no reference yet: mode 0, as at construction
    EXPECT_EQ(utils.secondsStored(), 2);
    utils.updateReference(constant(1.0f));
    struct Case {
        bool oxa;
        int32_t device, mode;
    } cases[] = {{false, 0, 1}, {false, 128, 2}, {false, 8, 2}, {true, 64, 4}, {true, 1, 3}};
    for (const Case &k : cases) {
        for (int32_t f = 0; f < 10; ++f) utils.updateLevelSections(false);
        const int32_t before = utils.secondsStored();
        const int32_t previous = utils.routeMode();
        utils.setRoute(k.oxa, k.device);
        EXPECT_EQ(utils.routeMode(), k.mode);
        EXPECT_EQ(utils.secondsStored(), previous == k.mode ? before : 0);
    }
    utils.setRoute(true, 1);
    for (int32_t f = 0; f < 10; ++f) utils.updateLevelSections(false);
    utils.setRoute(true, 1);
    EXPECT_EQ(utils.secondsStored(), 1);
    EXPECT_EQ(utils.referenceRatio(), 1.0f);  // reset sets the ratios to 1
}

}  // namespace
