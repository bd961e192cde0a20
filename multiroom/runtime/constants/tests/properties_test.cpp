/*
 * Exercises the property readers end to end: a test writes raw text with property_set and checks
 * what SystemProperties, GetInt64Property or the test OS interface makes of it. The fixture
 * registers that interface in the global locator so that log lines can be checked as well. Because
 * the readers look at the property on every call, a test can overwrite a key several times and see
 * each new value at once.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "oxad/OSInterface.h"
#include "oxad/SystemProperties.h"
#include "oxad/Vp.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/temp_root.h"

namespace oxa {
namespace {

// Supplies a test OS interface that lives as long as the test object and is registered in the
// locator while the test body runs.
class PropertiesTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // OXAD_LOG drops its lines while this pointer is null, so without it the checks on logged
        // text would find nothing.
        Oxad::Vp::mosi = &os_;
    }
    void TearDown() override {
        // Cleared while os_ still exists, since os_ is destroyed only after TearDown and the
        // global pointer would otherwise dangle.
        Oxad::Vp::mosi = nullptr;
        PortRootTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
    // line; the key in the message shows which write failed.
    void set(const char *key, const char *value) { ASSERT_EQ(0, property_set(key, value)) << key; }
    Oxad::test::TestOSInterface os_;
};

TEST_F(PropertiesTest, KeysAreSpelledAsTheDeviceHasThem) {
    // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ("persist.corvane.oxad.force_drops", IS_FORCED_DROPOUTS);
    EXPECT_STREQ("persist.corvane.oxad.spotfy_idle", SPOTIFY_SWAP_IDLE_PROPERTY);
    EXPECT_STREQ("persist.corvane.oxa.mp.mode", MEDIA_STACK_MODE_PROP);
    EXPECT_STREQ("ro.cvzn_xo.value", TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY);
    EXPECT_STREQ("persist.corvane.oxad.splitbench_jit", SPLITBENCH_REFRESH_JITTER_PROPERTY);
}

// Relies on no property being set when the test starts, so it must not write one before these
// checks.
TEST_F(PropertiesTest, UnsetPropertiesGiveTheirDefaults) {
    EXPECT_FALSE(SystemProperties::isDropoutForced());
    EXPECT_EQ(-1, SystemProperties::getMaxPlaybackPausedSecOverride());
    EXPECT_EQ(-1, SystemProperties::getServerSwapIdleThresholdSecOverride());
    EXPECT_EQ(-1, SystemProperties::getSpotifySwapIdleThresholdSecOverride());
    EXPECT_EQ(-1, SystemProperties::splitbenchRefreshOverride());
    EXPECT_EQ(-1, SystemProperties::splitbenchRefreshJitterOverride());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(-1, SystemProperties::getTimeSyncRoundRobinParam(i));
    EXPECT_EQ("", SystemProperties::timeSyncDebugParams());
    EXPECT_TRUE(SystemProperties::isRoundRobinAnalysisEnabled());
    // The preset text shows that a failed read leaves the caller's string alone.
    std::string build = "kept";
    EXPECT_FALSE(SystemProperties::buildNumber(&build));
    EXPECT_EQ("kept", build);
    EXPECT_EQ("", SystemProperties::getTimeCrystalParams().id);
    EXPECT_EQ(0, SystemProperties::getOxaspOverride());
    EXPECT_EQ(0, SystemProperties::getTCPOxaspEnabled());
    EXPECT_EQ(0, SystemProperties::getHybridPipelineMode());
    EXPECT_TRUE(SystemProperties::shouldUseDemuxedDataSource());
    EXPECT_EQ("", SystemProperties::smoothMovePartner());
    EXPECT_EQ(-1, SystemProperties::mediaStackModeOverride());
    EXPECT_FALSE(SystemProperties::shouldReuseFetcherForSeek());
}

TEST_F(PropertiesTest, NonNumericValuesCountAsUnsetAndTrailingTextIsIgnored) {
    set(MAX_PAUSE_SEC_PROPERTY, "abc");
    // Text without a leading number counts as unset, so the fallback -1 comes through.
    EXPECT_EQ(-1, SystemProperties::getMaxPlaybackPausedSecOverride());
    set(MAX_PAUSE_SEC_PROPERTY, "  5abc");
    // Leading blanks and trailing text are accepted here, unlike in the colon-separated fields,
    // where parseInt demands that the whole field be used up.
    EXPECT_EQ(5, SystemProperties::getMaxPlaybackPausedSecOverride());
    set(MAX_PAUSE_SEC_PROPERTY, "4294967297");  // only the low 32 bits count
    // 4294967297 is 2^32 + 1, so its low 32 bits hold 1.
    EXPECT_EQ(1, SystemProperties::getMaxPlaybackPausedSecOverride());
    set(MAX_PAUSE_SEC_PROPERTY, "99999999999999999999");
    // Twenty nines do not fit 64 bits; the value counts as unset and is not cut down to its low
    // bits.
    EXPECT_EQ(-1, SystemProperties::getMaxPlaybackPausedSecOverride());
    int64_t value = 42;
    // The direct call returns 0 for the same text and leaves the preset 42, which is the behaviour
    // the fallback in int64Or rests on.
    EXPECT_EQ(0, GetInt64Property(MAX_PAUSE_SEC_PROPERTY, &value));
    EXPECT_EQ(42, value);
    set(SPLITBENCH_REFRESH_PROPERTY, "-30");
    EXPECT_EQ(1, GetInt64Property(SPLITBENCH_REFRESH_PROPERTY, &value));
    EXPECT_EQ(-30, value);
}

TEST_F(PropertiesTest, OnlyExactlyOneSwitchesTheOnOffProperties) {
    // The lambdas give all readers one bool signature; getTCPOxaspEnabled returns an int and is
    // therefore compared with 1.
    const std::pair<const char *, std::function<bool()>> switches[] = {
        {IS_FORCED_DROPOUTS, [] { return SystemProperties::isDropoutForced(); }},
        {ENABLE_TCP_OXASP_SYSTEM_PROPERTY, [] { return SystemProperties::getTCPOxaspEnabled() == 1; }},
        {REUSE_FETCHER_FOR_SEEK, [] { return SystemProperties::shouldReuseFetcherForSeek(); }},
    };
    for (const auto &entry : switches) {
        // Adds the property key to any failure message in this pass of the loop.
        SCOPED_TRACE(entry.first);
        set(entry.first, "2");
        // 2 is tried first, so a reader that took any nonzero number as on would fail here.
        EXPECT_FALSE(entry.second());
        set(entry.first, "1");
        EXPECT_TRUE(entry.second());
    }
    EXPECT_TRUE(os_.logged("VantorOSInterface:isDropoutForced:dropouts forced"));
}

TEST_F(PropertiesTest, DemuxedSourceAndRoundRobinAnalysisDefaults) {
    set(USE_DEMUXED_DATA_SOURCE, "0");
    EXPECT_FALSE(SystemProperties::shouldUseDemuxedDataSource());
    set(USE_DEMUXED_DATA_SOURCE, "7");
    // This switch treats every nonzero number as on, in contrast to the switches that accept only
    // 1.
    EXPECT_TRUE(SystemProperties::shouldUseDemuxedDataSource());
    set(DISABLE_ROUND_ROBIN_ANALYSIS_SYSTEM_PROPERTY, "0");
    // The property disables the analysis, so 0 leaves it on and 3 turns it off.
    EXPECT_TRUE(SystemProperties::isRoundRobinAnalysisEnabled());
    set(DISABLE_ROUND_ROBIN_ANALYSIS_SYSTEM_PROPERTY, "3");
    EXPECT_FALSE(SystemProperties::isRoundRobinAnalysisEnabled());
}

TEST_F(PropertiesTest, RoundRobinNeedsFourNumbers) {
    set(ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY, "10:20:30:40");
    EXPECT_EQ(30, SystemProperties::getTimeSyncRoundRobinParam(2));
    EXPECT_EQ(10, SystemProperties::getTimeSyncRoundRobinParam(0));
    // The value is well formed here; -1 comes from the index, which must lie in 0 to 3.
    EXPECT_EQ(-1, SystemProperties::getTimeSyncRoundRobinParam(4));
    // One sample for each way to fail: too few fields, too many, a field that is no number, an
    // empty last field, and a number too large for an int.
    for (const char *bad : {"10:20:30", "10:20:30:40:50", "10:x:30:40", "10:20:30:", "10:20:30:99999999999"}) {
        SCOPED_TRACE(bad);
        set(ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY, bad);
        // Indexes whose own field is fine are checked too: for "10:x:30:40", index 0 must give -1
        // and not 10.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(-1, SystemProperties::getTimeSyncRoundRobinParam(i));
    }
    EXPECT_TRUE(os_.logged("VantorOSInterface:getTimeSyncRoundRobinParam:reason=couldntParseParams", 1));
}

TEST_F(PropertiesTest, TheCrystalRecordNeedsFourFields) {
    set(TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY, "xo-7;1.5;-2.25;1e-3");
    TimeCrystalParams params = SystemProperties::getTimeCrystalParams();
    EXPECT_EQ("xo-7", params.id);
    EXPECT_DOUBLE_EQ(1.5, params.params[0]);
    EXPECT_DOUBLE_EQ(-2.25, params.params[1]);
    EXPECT_DOUBLE_EQ(0.001, params.params[2]);
    set(TIME_CRYSTAL_UNIQUE_ID_SYSTEM_PROPERTY, "xo-7;1.5;2");
    params = SystemProperties::getTimeCrystalParams();
    // Three fields instead of four give a fresh default record, with nothing carried over from the
    // good value read before.
    EXPECT_EQ("", params.id);
    EXPECT_EQ(0.0, params.params[0]);
    EXPECT_TRUE(os_.logged("getTimeCrystalParams:reason=invalidFormat", 1));
}

TEST_F(PropertiesTest, TextPropertiesAndTheSmcModeWrite) {
    set(TIME_SYNC_DEBUG_PROPERTY, "rt=1");
    EXPECT_EQ("rt=1", SystemProperties::timeSyncDebugParams());
    set(SMOOTH_MOVE_PARTNER, "cluster-9");
    EXPECT_EQ("cluster-9", SystemProperties::smoothMovePartner());
    set(BUILD_NUMBER_SYSTEM_PROPERTY, "1234");
    std::string build;
    EXPECT_TRUE(SystemProperties::buildNumber(&build));
    EXPECT_EQ("1234", build);
    // Mode 2 is the one that stores "1".
    EXPECT_TRUE(SystemProperties::writeSmcMode(2));
    char value[PROPERTY_VALUE_MAX];
    property_get(SMC_MODE_PROP, value, "");
    EXPECT_STREQ("1", value);
    // Writing "0" over the earlier "1" proves that the second call really changed the property.
    EXPECT_TRUE(SystemProperties::writeSmcMode(1));
    property_get(SMC_MODE_PROP, value, "");
    EXPECT_STREQ("0", value);
}

TEST_F(PropertiesTest, TheTestOsInterfaceReadsTheProperties) {
    // Read once before anything is set, so the later checks also show that the interface does not
    // hold on to its first answer.
    EXPECT_EQ(-1, os_.getTimeSyncSlotLengthMsOverride());
    EXPECT_TRUE(os_.shouldUseDemuxedDataSource());
    set(ROUND_ROBIN_PARAMS_SYSTEM_PROPERTY, "4:8:15:16");
    set(USE_DEMUXED_DATA_SOURCE, "0");
    set(MAX_PAUSE_SEC_PROPERTY, "90");
    // The four numbers differ, so reading the wrong field would show: the slots per cycle come
    // from the first field, 4, and the slot length from the third, 15.
    EXPECT_EQ(4, os_.getTimeSyncRapidExchangeSlotsPerCycleOverride());
    EXPECT_EQ(15, os_.getTimeSyncSlotLengthMsOverride());
    EXPECT_FALSE(os_.shouldUseDemuxedDataSource());
    EXPECT_EQ(90, os_.getMaxPlaybackPausedSecOverride());
}

}  // namespace
}  // namespace oxa
