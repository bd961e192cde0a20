/*
 * Checks how the manager orders variants and picks one for an available bitrate. Filters for
 * format, codecs and sampling rates narrow the candidates first, then the bitrate limit decides
 * among what is left. The selected variant and the filters are state kept in the manager, so later
 * checks in a test build on earlier calls. The logged reason tells apart choices that give the
 * same variant.
 */
#include "media/playlists/PlaylistVariantManager.h"

#include <gtest/gtest.h>

#include "media/testing/LogRecorder.h"

using namespace Media::Sourcer;
using Media::Common::MediaConfigBuilder;
using Media::Testing::LogRecorder;

namespace {
// A rate of -1 stands for an unstated sampling rate, which passes a rate filter. The URL is built
// from the index, so a result can be traced to its variant.
PlaylistVariant variant(uint32_t index, int bitrate, const std::string &codecs = "", int rate = -1) {
    PlaylistVariant v;
    v.info.index = index;
    v.info.bitrate = bitrate;
    v.info.codecs = codecs;
    v.info.samplingRate = rate;
    v.url = "v" + std::to_string(index);
    return v;
}

class VariantManagerTest : public ::testing::Test {
protected:
    Media::Common::MediaConfig config = MediaConfigBuilder("7", "").build();
    PlaylistVariantManager manager{config};
    LogRecorder recorder;

    // Added out of bitrate order on purpose, so the sorted results below cannot come from
    // insertion order.
    void addThree() {
        manager.addVariant(variant(0, 64000));
        manager.addVariant(variant(1, 256000));
        manager.addVariant(variant(2, 128000));
    }
};
}  // namespace

TEST_F(VariantManagerTest, OrdersByFallingBitrateAndChoosesBelowNinetyPercent) {
    addThree();
    // The pair holds the lowest bitrate first and the highest second.
    EXPECT_EQ((std::pair<long, long>(64000, 256000)), manager.getPlayableBitrates());
    std::vector<int> order;
    for (const auto &info : manager.getAvailableBitrates()) order.push_back(info.bitrate);
    EXPECT_EQ((std::vector<int>{256000, 128000, 64000}), order);
    // A variant must lie below 90 percent of the available rate. 300000 gives 270000 and admits
    // 256000; 250000 gives 225000 and admits 128000; 140000 gives 126000, just short of 128000, so
    // 64000 is left. At 50000 the limit is 45000 and nothing fits, but the lowest is chosen
    // anyway.
    struct Case {
        long available;
        int chosen;
        const char *reason;
    } cases[] = {
        {300000, 256000, "reason=highestAvailableBitrate"},
        {250000, 128000, "reason=gotBitrate"},
        {140000, 64000, "reason=lowestBitrateAvailable"},
        {50000, 64000, "reason=lowestBitrateAvailable"},
    };
    for (const auto &c : cases) {
        recorder.clear();
        PlaylistVariant chosen = manager.getVariantForAvailableBitrate(c.available, false);
        EXPECT_EQ(c.chosen, chosen.info.bitrate) << c.available;
        EXPECT_TRUE(recorder.has("PlaylistVariantManager:getVariantForAvailableBitrate", c.reason)) << recorder.dump();
    }
    EXPECT_EQ("v1", manager.getVariantForAvailableBitrate(300000, false).url);
}

TEST_F(VariantManagerTest, StrictlyBelowTheHeadroom) {
    manager.addVariant(variant(0, 90000));
    manager.addVariant(variant(1, 10000));
    // Ninety percent of 100000 is exactly 90000, and an equal bitrate is not enough.
    EXPECT_EQ(10000, manager.getVariantForAvailableBitrate(100000, false).info.bitrate);
}

TEST_F(VariantManagerTest, FiltersFormatCodecsAndRates) {
    manager.addVariant(variant(0, 128000, "mp4a.40.2", 44100));
    manager.addVariant(variant(1, 384000, "ec-3", 48000));
    manager.addVariant(variant(2, 96000, "mp4a.40.2,ec-3", -1));
    // Nothing has been selected yet, so asking for the same format does not restrict the choice.
    EXPECT_EQ(384000, manager.getVariantForAvailableBitrate(1000000, true).info.bitrate);
    VariantInfo current = variant(0, 128000, "mp4a.40.2", 44100).info;
    manager.selectVariant(current);
    // With a selected variant, true keeps the choice to its format. Only the first variant matches
    // mp4a.40.2 at 44100, so it wins although 384000 would fit the bitrate.
    EXPECT_EQ(128000, manager.getVariantForAvailableBitrate(1000000, true).info.bitrate);
    EXPECT_TRUE(recorder.has("PlaylistVariantManager:getVariantForAvailableBitrate", "reason=onlyOneVariant"));

    // Excludes the third variant too, since one banned codec in its list is enough; only 128000
    // remains.
    manager.nonAllowedCodecs({"ec-3"});
    EXPECT_EQ(128000, manager.getVariantForAvailableBitrate(1000000, false).info.bitrate);
    // Each call replaces the previous list, so an empty one lifts the filter.
    manager.nonAllowedCodecs({});
    manager.allowedSamplingRatesHz({48000});
    EXPECT_FALSE(manager.isSamplingRateAllowed(44100));
    EXPECT_TRUE(manager.isSamplingRateAllowed(-1));
    EXPECT_EQ(384000, manager.getVariantForAvailableBitrate(1000000, false).info.bitrate);
    // The limit is 180000, which rules out 384000. The 128000 variant fails the rate filter at
    // 44100, so 96000 wins, its unstated rate being accepted.
    EXPECT_EQ(96000, manager.getVariantForAvailableBitrate(200000, false).info.bitrate);

    manager.allowedSamplingRatesHz({});
    manager.nonAllowedCodecs({""});
    // When the filters leave nothing, the result is an invalid variant; the fallback to the lowest
    // bitrate does not apply.
    EXPECT_FALSE(manager.getVariantForAvailableBitrate(1000000, false).info.isValid());
    EXPECT_TRUE(recorder.has("PlaylistVariantManager:getVariantForAvailableBitrate", "reason=filteredVariantsAreEmpty"));
}

TEST_F(VariantManagerTest, PriorityAndRankingComeBeforeBitrate) {
    // The higher priority number comes first and no priority comes last, so 999000 ends up at the
    // back. Within priority 1 the ranked 32000 goes ahead of the unranked 512000.
    PlaylistVariant low = variant(0, 64000);
    low.info.selectionPriority = 2;
    PlaylistVariant high = variant(1, 512000);
    high.info.selectionPriority = 1;
    PlaylistVariant none = variant(2, 999000);
    PlaylistVariant ranked = variant(3, 32000);
    ranked.info.selectionPriority = 1;
    ranked.info.qualityRanking = 1;
    for (const auto &v : {none, high, low, ranked}) manager.addVariant(v);
    manager.sortVariantsByBitrate();
    std::vector<uint32_t> order;
    for (const auto &info : manager.getAvailableBitrates()) order.push_back(info.index);
    EXPECT_EQ((std::vector<uint32_t>{0, 3, 1, 2}), order);
}

TEST_F(VariantManagerTest, LookupRemoveUpdateAndEmpty) {
    EXPECT_FALSE(manager.getVariantForAvailableBitrate(1, false).info.isValid());
    EXPECT_TRUE(recorder.has("PlaylistVariantManager:getVariantForAvailableBitrate", "reason=emptyVariants"));
    EXPECT_EQ((std::pair<long, long>(0, 0)), manager.getPlayableBitrates());
    addThree();
    // Index 2 is already taken, so this one is ignored: 128000 is still found below, and removing
    // one variant leaves two rather than three.
    manager.addVariant(variant(2, 1));
    // This lookup needs the exact bitrate and does not round to a neighbour.
    EXPECT_FALSE(manager.getVariantFromBitrate(127999).info.isValid());
    EXPECT_EQ(2u, manager.getVariantFromBitrate(128000).info.index);
    manager.updateVariant(variant(9, 0), {PlaylistEntry("x", 1, false, {}, false)});
    EXPECT_TRUE(recorder.has("PlaylistVariantManager:updateVariant", "reason=variantNotFound"));
    // The variant is found by index; its bitrate of 0 here differs from the stored 64000 and plays
    // no part. Removal below works the same way.
    manager.updateVariant(variant(0, 0), {PlaylistEntry("x", 1, false, {}, false)});
    EXPECT_EQ(1u, manager.getVariantFromBitrate(64000).entries.size());
    manager.removeVariant(variant(2, 0));
    EXPECT_EQ(2u, manager.getAvailableBitrates().size());
}

TEST_F(VariantManagerTest, MultichannelCodecsAndTextForm) {
    // Letter case is ignored and a codec may carry a suffix, as mha1 does. The text eac3 counts as
    // multichannel but ac3 does not.
    struct Case {
        const char *codecs;
        bool multichannel;
    } cases[] = {{"EC-3", true}, {"mha1.0x0D", true}, {"eac3", true}, {"mp4a.40.2", false}, {"ac3", false}};
    for (const auto &c : cases) {
        // The answer depends on the selected variant alone; none has been added to the manager
        // here, and selecting still works.
        manager.selectVariant(variant(0, 1, c.codecs).info);
        EXPECT_EQ(c.multichannel, manager.is3DPlayback()) << c.codecs;
    }
    EXPECT_EQ("invalidVariantInfo", toString(VariantInfo()));
    EXPECT_EQ("{index:2,bitrate:128000,samplingRate:44100,codecs:mp4a.40.2}",
              toString(variant(2, 128000, "mp4a.40.2", 44100).info));
}
