/*
 * Checks burst detection and burst matching, each on its own. Detection is compared with a Python
 * script that both writes a raw capture and prints the burst times it expects, so the detector is
 * held to an independent result on the same samples. Matching needs no files: the tests pass short
 * lists of times and look at the pairs and delays that come back, including the cases where no
 * shift may be chosen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oxad/BurstDetection.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace {

// The numpy reference writes the capture and gives its own burst times.
std::vector<float> reference(const std::string &path, const char *dtype, int channels, const char *kind, bool invert) {
    // The arguments are positional: path, sample type, channels, rate, kind of signal and the
    // inversion flag. The script's output is then read as whitespace-separated numbers up to the
    // first thing that is not one.
    auto result = port::testing::runProgram(
        "/usr/bin/python3",
        {BURST_REFERENCE_PY, path, dtype, std::to_string(channels), "16000", kind, invert ? "1" : "0"}, "", true);
    // EXPECT is used because gtest's ASSERT macros cannot return from a function with a result; a
    // failed script shows up here and again in the comparisons of the caller.
    EXPECT_EQ(result.code, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<float> times;
    for (float v; in >> v;) times.push_back(v);
    return times;
}

class BurstDetectorTest : public port::testing::PortRootTest {
protected:
    test::EngineRuntime runtime_{false};
};

TEST_F(BurstDetectorTest, AgreesWithNumpyOnSyntheticCaptures) {
    struct Case {
        const char *dtype;
        int channels;
        const char *kind;
        bool invert;
    } cases[] = {{"int16", 1, "bursts", false}, {"int16", 2, "noise", false}, {"int32", 2, "clipping", false},
                 {"int32", 1, "bursts", true},  {"int16", 1, "silence", false}};
    for (const Case &c : cases) {
        std::string path = root_ + "/capture.raw";
        std::vector<float> want = reference(path, c.dtype, c.channels, c.kind, c.invert);
        std::vector<float> got;
        // The sample type is a template parameter, so the type name of the case has to select the
        // instantiation; both must agree with what the script wrote.
        if (std::string(c.dtype) == "int16") {
            got = DiamondBurstDetector<int16_t>(path, c.channels, 16000, c.invert, 2.0f).getBurstTimes(0, 3);
        } else {
            got = DiamondBurstDetector<int32_t>(path, c.channels, 16000, c.invert, 2.0f).getBurstTimes(0, 3);
        }
        ASSERT_EQ(got.size(), want.size()) << c.kind << " " << c.dtype;
        // Floats between 2 and 4 are about 2.4e-7 apart, so 1e-6 allows for rounding of a few
        // steps and no more.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << c.kind << " " << i;
        if (std::string(c.kind) == "silence") {
            EXPECT_TRUE(got.empty());
        } else if (!c.invert) {
            // The first time of each burst is its onset.
            ASSERT_GE(got.size(), 3u) << c.kind;
            // 0.0002 s is about three samples at 16 kHz.
            EXPECT_NEAR(got[0], 0.3, 0.0002) << c.kind;
        }
    }
}

TEST_F(BurstDetectorTest, RangeOffsetsAndUnreadableFiles) {
    std::string path = root_ + "/capture.raw";
    reference(path, "int16", 2, "bursts", false);
    auto from1 = DiamondBurstDetector<int16_t>(path, 2, 16000, false, 2.0f).getBurstTimes(1, 3);
    ASSERT_FALSE(from1.empty());
    EXPECT_GT(from1.front(), 1.2f);
    EXPECT_LT(from1.front(), 1.26f);
    EXPECT_TRUE(DiamondBurstDetector<int16_t>(path, 2, 16000, false, 2.0f).getBurstTimes(5, 6).empty());
    // A missing file is not an error at construction: getBurstTimes answers with an empty list,
    // while getMax logs and throws.
    DiamondBurstDetector<int16_t> missing(root_ + "/none.raw", 1, 16000, false, 2.0f);
    EXPECT_TRUE(missing.getBurstTimes(0, 1).empty());
    EXPECT_THROW(missing.getMax(0, 1), std::runtime_error);
    EXPECT_TRUE(runtime_.os().logged("DiamondBurstDetector:getMax:Failed to open file at url", 1));
    // The crossing is interpolated on a straight line: from -1 to 3 the zero lies a quarter of the
    // way, hence 4.25. Two equal values have no slope to divide by, and the first position is
    // returned.
    EXPECT_FLOAT_EQ(DiamondBurstDetector<int16_t>::findZeroCrossing(4, 5, -1, 3), 4.25f);
    EXPECT_FLOAT_EQ(DiamondBurstDetector<int16_t>::findZeroCrossing(4, 5, 0, 0), 4.0f);
}

TEST(BurstMatcherTest, AnchoredShiftWhenNoneIsClearlyBest) {
    DefaultBurstMatcher matcher(2.0f);
    auto result = matcher.matchBursts({1.000f, 2.000f, 3.000f}, {1.0005f, 2.0005f, 3.0005f});
    ASSERT_EQ(result.size(), 2u);
    // The first list holds the matched reference times, latest first, and the second the playback
    // time minus the reference time of each pair.
    EXPECT_EQ(result[0], (std::vector<float>{3.0f, 2.0f, 1.0f}));
    for (float d : result[1]) EXPECT_NEAR(d, 0.0005f, 1e-6);
}

TEST(BurstMatcherTest, ClearlyBestShiftAndFailures) {
    DefaultBurstMatcher matcher(2.0f);
    // Playback 100 ms late, one burst lost and one extra: with irregular
    // gaps only one shift lines many bursts up, so it wins by far.
    std::vector<float> ref{1.0f};
    // Nine gaps after the start give ten reference bursts; their different lengths keep a wrong
    // shift from lining up more than a few.
    for (float gap : {0.31f, 0.47f, 0.62f, 0.353f, 0.519f, 0.707f, 0.431f, 0.557f, 0.663f}) ref.push_back(ref.back() + gap);
    std::vector<float> play;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (i != 4) play.push_back(ref[i] + 0.1f + 0.0001f * float(i % 3));
    }
    // The extra burst goes right after the one belonging to ref[6], which keeps the list sorted.
    // Ten playback bursts remain, nine of them with a true partner.
    play.insert(play.begin() + 6, ref[6] + 0.3f);
    auto result = matcher.matchBursts(ref, play);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].size(), 9u);
    EXPECT_FLOAT_EQ(result[0].front(), ref.back());
    // The delays cycle through 0.1000, 0.1001 and 0.1002 s, so the bound around the middle value
    // covers all three.
    for (float d : result[1]) EXPECT_NEAR(d, 0.1001f, 0.00015f);
    EXPECT_TRUE(matcher.matchBursts({}, play).empty());
    // Regular bursts with no anchor: every shift is equally plausible.
    EXPECT_TRUE(matcher.matchBursts({1.0f, 2.0f, 3.0f}, {1.5f, 2.5f, 3.5f}).empty());
}

TEST(BurstMatcherTest, Steps) {
    DefaultBurstMatcher matcher(2.0f);
    EXPECT_FLOAT_EQ(DefaultBurstMatcher::scoreCalculator(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(DefaultBurstMatcher::scoreCalculator(1.0f, 1.002f), 0.0f);
    EXPECT_EQ(matcher.findClosestBackwardsFrom(1.0f, {1.0005f, 2.0f, 3.0f}, 2), 0);
    EXPECT_EQ(matcher.findClosestBackwardsFrom(2.0f, {1.0f, 2.0005f, 3.0f}, 2), 1);
    // The nearest entries are 0.5 s away, too far to count as a match, so the answer is -1 and not
    // the closest index.
    EXPECT_EQ(matcher.findClosestBackwardsFrom(2.5f, {1.0f, 2.0f, 3.0f}, 2), -1);
    std::vector<int> refs, plays;
    for (int i = 0; i < 5; ++i) {
        refs.push_back(DefaultBurstMatcher::getRefBurstToMatch(i, 3, 3));
        plays.push_back(DefaultBurstMatcher::getPlaybackBurstToMatch(i, 3, 3));
    }
    // Three bursts against three allow 3 + 3 - 1 = 5 alignments. Read together, the lists give the
    // pair each one starts from: (0,2), (1,2), (2,2), (2,1), (2,0); the middle one sets last
    // against last.
    EXPECT_EQ(refs, (std::vector<int>{0, 1, 2, 2, 2}));
    EXPECT_EQ(plays, (std::vector<int>{2, 2, 2, 1, 0}));
    EXPECT_EQ(DefaultBurstMatcher::alignBurstEnds({0, 2}, {0, 4}), (std::vector<float>{0, 2}));
}

}  // namespace
}  // namespace Oxad
