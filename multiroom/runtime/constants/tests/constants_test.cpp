/*
 * Pins the engine's constant names, lookup tables and metric identifiers to literal expected
 * values, so that an accidental edit of a spelling, code or table size fails here. The tests only
 * read constants and share no state, so their order does not matter. Larger tables are checked by
 * size plus a few sample entries, and the numbering and metric checks collect values in a set to
 * prove that they are distinct.
 */
#include <gtest/gtest.h>

#include <set>

#include "oxad/EngineConstants.h"
#include "oxad/SplitbenchManager.h"

namespace Oxad {
namespace {

using namespace constants;

TEST(ConstantsTest, VocabularyAsTheCloudAndThePlatformSpellIt) {
    EXPECT_EQ("Halvora.Skew", kHalvoraSkew);
    EXPECT_EQ("timeSinceLastUserActivityInSeconds", kTimeSinceLastUserActivityInSeconds);
    EXPECT_EQ("HOME_THEATER_CLUSTER", kHomeTheaterCluster);
    EXPECT_EQ("UIStartOffsetMs", kUIStartOffsetMs);
    EXPECT_EQ("20160207", kEnvelopeVersion);
    // ASSERT stops the test on a wrong size, because front() and back() on an empty container
    // would be undefined behaviour.
    ASSERT_EQ(42u, kVoiceClientAdapterNames.size());
    // First and last entries are pinned, so the order of the list matters as well as its length.
    EXPECT_EQ("Halvora", kVoiceClientAdapterNames.front());
    EXPECT_EQ("1360", kVoiceClientAdapterNames.back());
    EXPECT_EQ("tscache.json", kTimeSyncCacheFile);
    EXPECT_EQ("OXA_SOFTAP_REFACTOR_590409", kSoftApRefactorExperiment);
}

TEST(ConstantsTest, SuffixedNamesAreBuiltAtLoad) {
    EXPECT_EQ("PlayAudioDivergentTime_gapless", kPlayAudioDivergentTimeGapless);
    EXPECT_EQ("PlayAudioDivergentTime_seamless", kPlayAudioDivergentTimeSeamless);
    EXPECT_EQ("PlayAudioUnrecognizedTimeMaster_gapless", kPlayAudioUnrecognizedTimeMasterGapless);
    EXPECT_EQ("PlayAudioUnrecognizedTimeMaster_seamless", kPlayAudioUnrecognizedTimeMasterSeamless);
    EXPECT_EQ(17u, kPerDeviceMetricKeys.size());
    EXPECT_EQ(30u, kClusterMetricKeys.size());
    // Looking the key up by its assembled name shows that the table holds the finished text; a
    // table filled before the name was built would miss it.
    EXPECT_EQ(1u, kClusterMetricKeys.count(kPlayAudioUnrecognizedTimeMasterSeamless));
    EXPECT_EQ(0u, kPerDeviceMetricKeys.count("ClusterType"));
}

TEST(ConstantsTest, TablesOfEnumerationsAndStreamKinds) {
    EXPECT_EQ("Content", kFocusChannelNames.at(3));
    // Values 4 and 5 have no name. They are probed with count because at() would throw for a
    // missing key.
    EXPECT_EQ(0u, kPlaybackHistoryNames.count(4));
    EXPECT_EQ(0u, kPlaybackHistoryNames.count(5));
    EXPECT_EQ("USE_PROVIDED", kNamingBehaviorNames.at(2));
    EXPECT_EQ(29u, kStreamElementKindNames.size());
    // The table is keyed by the address of a kind object, with null as a valid key of its own. A
    // lookup succeeds only with the very object used to fill the table; another object with equal
    // contents would not be found.
    EXPECT_EQ("Uninitialized", kStreamElementKindNames.at(nullptr));
    EXPECT_EQ("History/UDPDataSink", kStreamElementKindNames.at(&kKindHistoryUDPDataSink));
    EXPECT_EQ("Throttle", kStreamElementKindNames.at(&kKindThrottle));
}

TEST(ConstantsTest, DeviceTypeCodesAreStable) {
    EXPECT_EQ(40u, kDeviceTypeCodes.size());
    EXPECT_EQ(0, kDeviceTypeCodes.at("UNKNOWN"));
    std::set<int> numbers;
    for (const auto &entry : kDeviceTypeCodes) {
        // Inserted before the UNKNOWN entry is skipped, so that its code 0 still takes part in the
        // numbering checks below.
        numbers.insert(entry.second);
        // "UNKNOWN" has 7 characters and would fail the length limits of 12 to 14 that the other
        // names keep.
        if (entry.first == "UNKNOWN") continue;
        EXPECT_GE(entry.first.size(), 12u);
        EXPECT_LE(entry.first.size(), 14u);
    }
    // Forty distinct integers with smallest 0 and largest 39 must be exactly 0 to 39, so these
    // three checks together rule out both duplicates and gaps.
    EXPECT_EQ(40u, numbers.size());
    EXPECT_EQ(0, *numbers.begin());
    EXPECT_EQ(39, *numbers.rbegin());
}

TEST(ConstantsTest, TreatmentTexts) {
    EXPECT_EQ("C", SplitbenchManager::kControl);
    EXPECT_EQ("T1", SplitbenchManager::kTreatment1);
    EXPECT_EQ("T5", SplitbenchManager::kTreatment5);
    EXPECT_EQ("", SplitbenchManager::kUnavailable);
}

TEST(MetricIdsTest, TheEngineIdentifiers) {
    // Holds pointers, so the constants themselves are examined. A new identifier is covered only
    // once it is listed here, and the expected count below must then grow with it.
    const metrics::TaviraIDs *all[] = {
        &metrics::kClusterTrackDownloadId, &metrics::kClusterTrackDownloadFailureId, &metrics::kPeerCapabilitiesId,
        &metrics::kPeerCapabilitiesLatencyId, &metrics::kMetricSanityId, &metrics::kPlaybackSessionId,
        &metrics::kDcmQueueId, &metrics::kDcmQueueStalledId, &metrics::kDistributionRestartIdleId,
        &metrics::kDistributionMemoryUsageId, &metrics::kDistributionPendingGaplessId,
        &metrics::kDistributionPlayedClusterId, &metrics::kPipelinePlayInitiatedId, &metrics::kPipelinePlayLatencyId,
        &metrics::kPipelineTransferId, &metrics::kPipelineManagerId, &metrics::kControlPlaneLatencyId,
        &metrics::kControlPlaneStalledId, &metrics::kDcmDreChangeId, &metrics::kDcmConsistencyCheckId,
        &metrics::kDcmHeartbeatsId, &metrics::kDcmStaleUpdateId, &metrics::kDcmLocalDiscoveryInfoId,
        &metrics::kDcmMissingAggregatedDiscoveryId, &metrics::kDcmVisibilityTestsId,
        &metrics::kDcmInconsistentClusterInfoId, &metrics::kDcmSslLoopbackId,
        &metrics::kDcmInconsistentClusterInfoGroupId, &metrics::kDcmSslLoopbackGroupId,
    };
    std::set<std::string> schemas;
    for (const metrics::TaviraIDs *id : all) {
        // The ids are streamed into the message because a failure inside the loop would otherwise
        // not tell which entry caused it.
        EXPECT_TRUE(id->isValid()) << id->groupId << " " << id->schemaId;
        EXPECT_TRUE(id->includeName);
        EXPECT_EQ(8u, id->groupId.size());
        schemas.insert(id->schemaId);
    }
    // The list has 29 entries, so 29 distinct schemas means that no two identifiers share one.
    // Group ids are not compared with each other.
    EXPECT_EQ(29u, schemas.size());
    EXPECT_EQ("4ytnujy4", metrics::kClusterTrackDownloadId.groupId);
    EXPECT_EQ("e54w/4/60059821", metrics::kClusterTrackDownloadId.schemaId);
    EXPECT_EQ("1f6y/2/02330400", metrics::kClusterTrackDownloadFailureId.schemaId);
}

}  // namespace
}  // namespace Oxad
