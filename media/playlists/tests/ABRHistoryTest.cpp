/*
 * Checks how a history of bitrate stretches is opened, extended, purged and closed. enableABR()
 * has to come first; addBitrate() then closes the current stretch and opens the next, and end()
 * closes the last one.
 */
#include "media/playlists/ABRHistory.h"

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
}  // namespace

// Before enableABR(), switches, start offset and end are dropped without a log entry, while
// playlist type and source id are still taken.
TEST(ABRHistoryTest, InactiveHistoryIgnoresSwitches) {
    Media::Testing::LogRecorder recorder;
    ABRHistory history;
    EXPECT_EQ(INVALID, history.getPlaylistType());
    history.addBitrate(milliseconds(5), variant(1, 1), 10);
    history.setStartOffset(milliseconds(7));
    history.end();
    EXPECT_TRUE(history.getABRItems().empty());
    EXPECT_EQ(0, history.getStartOffset().count());
    EXPECT_FALSE(history.isHistoryComplete());
    EXPECT_EQ(0u, recorder.count("ABRHistory:addBitrate") + recorder.count("ABRHistory:end"));
    history.updatePlaylistType(HLS);
    history.setSourceId("8");
    EXPECT_EQ(HLS, history.getPlaylistType());
    EXPECT_EQ("8", history.getId());
}

TEST(ABRHistoryTest, StretchesArePurgedOnceClosed) {
    ABRHistory history;
    history.enableABR(milliseconds(0), variant(0, 64000));
    // 12.5 is exact in a float, so the cast gives 12500 with no rounding.
    history.addBitrate(milliseconds(static_cast<long long>(12.5f * 1000)), variant(1, 128000), 90000);
    ASSERT_EQ(2u, history.getABRItems().size());
    EXPECT_EQ(12500, history.getABRItems()[0].endTime.count());
    EXPECT_EQ(90000u, history.getABRItems()[0].byteOffset);
    // A closed stretch goes once the purge time reaches its end: 12499 keeps it, 12500 removes it.
    history.purgeABRHistory(milliseconds(12499));
    EXPECT_EQ(2u, history.getABRItems().size());
    history.purgeABRHistory(milliseconds(12500));
    ASSERT_EQ(1u, history.getABRItems().size());
    EXPECT_EQ(128000, history.getABRItems()[0].variantInfo.bitrate);
    history.purgeABRHistory(milliseconds(1000000));
    EXPECT_EQ(1u, history.getABRItems().size());  // the open stretch stays
    history.setStartOffset(milliseconds(20000));
    EXPECT_EQ(20000, history.getABRItems()[0].startTime.count());
    // end() takes the last download duration as the end of the open stretch.
    history.updateDownloadDuration(milliseconds(30000));
    history.end();
    EXPECT_TRUE(history.isHistoryComplete());
    EXPECT_EQ(30000, history.getABRItems()[0].endTime.count());
    history.setPlayableBitrateRange({64000, 128000});
    EXPECT_EQ(128000, history.getPlayableBitrateRange().second);
}
