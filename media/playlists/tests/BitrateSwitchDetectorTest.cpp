/*
 * Checks how a reader is held at the byte where one bitrate ends and the next begins, and how the
 * stretches played are reported. enableABR() has to come first. addNewBitrate() then sets the
 * seam, addBytesRead() moves the reader towards it, and doneReadingBitrate() crosses it.
 */
#include "media/playlists/BitrateSwitchDetector.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
VariantInfo variant(uint32_t index, int bitrate) {
    VariantInfo info;
    info.index = index;
    info.bitrate = bitrate;
    return info;
}

// The recorder is there before a test makes its first call, so the log entries of the disabled
// detector are seen as well.
class BitrateSwitchDetectorTest : public ::testing::Test {
protected:
    BitrateSwitchDetector detector;
    Media::Testing::LogRecorder recorder;
    VariantInfo a = variant(0, 64000);
    VariantInfo b = variant(1, 128000);
};
}  // namespace

TEST_F(BitrateSwitchDetectorTest, DisabledNeverLimits) {
    // Starts as true so that the check below proves the call itself clears it.
    bool end = true;
    EXPECT_EQ(4096u, detector.remainingBytesInBitrate(4096, end));
    EXPECT_FALSE(end);
    EXPECT_TRUE(detector.getLatestBitrateSwitchReports(milliseconds(100)).empty());
    detector.addNewBitrate(a, b, 1.0f, 10);
    detector.doneReadingBitrate();
    EXPECT_EQ(2u, recorder.count("BitrateSwitchDetector:addNewBitrate", "reason=abrIsDisabled") +
                      recorder.count("BitrateSwitchDetector:doneReadingBitrate", "reason=abrIsDisabled"));
    EXPECT_FALSE(detector.getCurrentVariantInfo().isValid());
}

// The seam is at 50000. After 49000 bytes a request for 4096 is cut to 1000 and marked as the end;
// exactly on the seam 0 are left, which is not an overflow. Only doneReadingBitrate() lifts the
// limit and makes the second variant current.
TEST_F(BitrateSwitchDetectorTest, ReadsStopAtTheSeam) {
    detector.setSourceId("7");
    detector.enableABR(a);
    detector.addNewBitrate(a, b, 10.0f, 50000);
    detector.addBytesRead(49000);
    bool end = false;
    EXPECT_TRUE(detector.willBitrateSwitch(4096));
    EXPECT_EQ(1000u, detector.remainingBytesInBitrate(4096, end));
    EXPECT_TRUE(end);
    detector.addBytesRead(1000);
    EXPECT_EQ(0u, detector.remainingBytesInBitrate(4096, end));
    EXPECT_TRUE(end);
    EXPECT_FALSE(recorder.has("BitrateSwitchDetector:remainingBytesInBitrate", "reason=overflow"));
    detector.doneReadingBitrate();
    EXPECT_EQ(128000, detector.getCurrentVariantInfo().bitrate);
    EXPECT_EQ(4096u, detector.remainingBytesInBitrate(4096, end));
    EXPECT_FALSE(end);
    EXPECT_TRUE(recorder.has("BitrateSwitchDetector:addNewBitrate", "id=7"));
}

// 51000 is 1000 past the seam: the answer is 0, not a wrapped unsigned difference, and the
// overflow is logged.
TEST_F(BitrateSwitchDetectorTest, ReaderPastTheSeamGetsNothing) {
    detector.enableABR(a);
    detector.addNewBitrate(a, b, 10.0f, 50000);
    detector.addBytesRead(51000);
    bool end = false;
    EXPECT_EQ(0u, detector.remainingBytesInBitrate(4096, end));
    EXPECT_TRUE(recorder.has("BitrateSwitchDetector:remainingBytesInBitrate", "reason=overflow"));
}

TEST_F(BitrateSwitchDetectorTest, ReportsAreGapless) {
    detector.enableABR(a);
    // 9.9996 s is cut to 9999 ms, not rounded to 10000. The same value ends the first report and
    // starts the second, so no gap appears between them.
    detector.addNewBitrate(a, b, 9.9996f, 100);
    detector.doneReadingBitrate();
    auto first = detector.getLatestBitrateSwitchReports(milliseconds(15000));
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(0, first[0].startOffset.count());
    EXPECT_EQ(9999, first[0].endOffset.count());
    EXPECT_EQ(64000, first[0].variantInfo.bitrate);
    EXPECT_EQ(9999, first[1].startOffset.count());
    EXPECT_EQ(15000, first[1].endOffset.count());
    // Reports go on from where the last call ended: 15000 to 20000, now for the second variant
    // only.
    auto second = detector.getLatestBitrateSwitchReports(milliseconds(20000));
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(15000, second[0].startOffset.count());
    EXPECT_EQ(128000, second[0].variantInfo.bitrate);
    // Moves the start of the next report, here past the 20000 already reported.
    detector.setStartOffset(milliseconds(30000));
    EXPECT_EQ(30000, detector.getLatestBitrateSwitchReports(milliseconds(31000))[0].startOffset.count());
    detector.reset();
    EXPECT_TRUE(detector.getLatestBitrateSwitchReports(milliseconds(1)).empty());
}
