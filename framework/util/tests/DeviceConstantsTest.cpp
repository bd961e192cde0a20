/*
 * Checks the text and integer conversions of the device constants, the match of a stored group
 * against lists of allowed pools, and an event subscription that lasts as long as its wrapper. The
 * constants tests compare fixed tables and need no set-up. The pool and event tests each make a
 * TempRoot first, and the pool test then goes from an empty store to one value and on to its
 * replacement, so its steps depend on their order. Event callbacks report through two file-level
 * counters, which the test polls.
 */
#include "vantorutil/DeviceConstants.h"
#include "vantorutil/EventManagerWrapper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <ujohal_kv_storage.h>

#include <atomic>

using namespace corvane;
using namespace std::chrono_literals;

TEST(DeviceConstants, BlockConditionsAndDemoStatus) {
    using namespace vantorApp::blocking;
    const char* names[] = {"NOT_BLOCKED",
                           "DEVICE_INITIATED_BLOCK",
                           "OTA_BLOCK",
                           "KIVS_BLOCK",
                           "DAY0_OTA_TIMEDOUT_BLOCK",
                           "DAY0_OTA_PAUSED_BLOCK",
                           "DAY0_OTA_FAILED_BLOCK",
                           "UIO_BLOCK",
                           "QVX_CONNECTING_BLOCK",
                           "DEVICE_STANDBY_BLOCK"};
    // The array index is the enumerator's value, so reordering either the enum or this list breaks
    // the match. The values 10 and -1 below lie just outside the range on each side and must give
    // the fallback text.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(blockConditionToString(static_cast<BlockCondition>(i)), names[i]);
    EXPECT_EQ(blockConditionToString(static_cast<BlockCondition>(10)), "Unknown Blocking Condition");
    EXPECT_EQ(blockConditionToString(static_cast<BlockCondition>(-1)), "Unknown Blocking Condition");

    using vantorApp::demo::DemoConstants;
    EXPECT_EQ(DemoConstants::demoStatusToString(DemoConstants::ORLIN_TELLS), "ORLIN_TELLS");
    EXPECT_EQ(DemoConstants::demoStatusToString(static_cast<DemoConstants::DemoStatus>(3)), "UNKNOWN");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DemoConstants::intToDemoStatus(i), i);
    // Valid integers are 0 to 2 and come back unchanged; the nearest values outside, -1 and 3,
    // both give -1.
    EXPECT_EQ(DemoConstants::intToDemoStatus(-1), -1);
    EXPECT_EQ(DemoConstants::intToDemoStatus(3), -1);
    EXPECT_STREQ(DemoConstants::UNKNOWN_VALUE_TIME_LAST_UPDATED_PROPERTY, "UKNOWN");
    EXPECT_EQ(DemoConstants::VIPC_DEMO_SETTINGS_UUID, 143);
}

TEST(DeviceConstants, ConfigurationServiceMaps) {
    using util::dcs::DeviceConfigServiceConstants;
    const auto& groups = DeviceConfigServiceConstants::keyToGrpNamesMap;
    const auto& keys = DeviceConfigServiceConstants::processedKeyNamesMap;
    const std::tuple<const char*, const char*, const char*> rows[] = {
        {"persist.vantor.locale", "configuration", "locale"},
        {"Locale", "configuration", "locale"},
        {"TimeZone", "configuration", "time-zone"},
        {"TimeFormat", "configuration", "hour-clock-system"},
        {"WakeWord", "vantor-app", "wakeword"},
    };
    // With the size fixed at five, finding the five distinct keys below proves that neither map
    // holds anything else.
    EXPECT_EQ(groups.size(), 5u);
    EXPECT_EQ(keys.size(), 5u);
    // Each row is key, group, processed name: "TimeFormat" must give "configuration" from the
    // first map and "hour-clock-system" from the second.
    for (const auto& row : rows) {
        EXPECT_EQ(groups.at(std::get<0>(row)), std::get<1>(row));
        EXPECT_EQ(keys.at(std::get<0>(row)), std::get<2>(row));
    }
    EXPECT_EQ(DeviceConfigServiceConstants::KEY_TIMEFORMAT, "hour-clock-system");
    EXPECT_EQ(DeviceConfigServiceConstants::GROUP_VANTOR, "vantor-app");
}

TEST(ZotaPoolChecker, ComparesTheStoredGroupExactly) {
    port::testing::TempRoot root;
    using util::ZotaPoolChecker;
    const char* pools[] = {"beta", "alpha"};
    // Nothing stored: never allowed.
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool({"alpha"}));
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool({}));
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool(pools, 2));
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool(pools, 0));

    // The length 5 leaves out the terminating NUL.
    ASSERT_EQ(ujoKeyValueDsHal_set("ota_group", "alpha", 5), 0);
    EXPECT_TRUE(ZotaPoolChecker::isInAllowedZotaPool({"alpha", "gamma"}));
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool({"Alpha"}));
    EXPECT_TRUE(ZotaPoolChecker::isInAllowedZotaPool(pools, 2));
    // A count of 1 exposes only "beta", so the stored "alpha" at index 1 must not be found.
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool(pools, 1));
    // The value ends at its first NUL.
    ASSERT_EQ(ujoKeyValueDsHal_set("ota_group", "beta\0junk", 9), 0);
    EXPECT_TRUE(ZotaPoolChecker::isInAllowedZotaPool(pools, 1));
    // This std::string keeps all nine bytes, NUL included, so it differs from the stored value,
    // which reads as the four bytes of "beta".
    EXPECT_FALSE(ZotaPoolChecker::isInAllowedZotaPool({std::string("beta\0junk", 9)}));
}

namespace {
std::atomic<int> gDelivered{0};
std::atomic<int> gWitnessed{0};
// The context is compared by address, which tells the two subscriptions apart though they share
// this callback. The counters are atomic because the event thread raises them while the test's
// thread reads them.
void onEvent(ujoEventMgr_eventParams_s*, void* context) {
    if (context == &gDelivered) ++gDelivered;
    if (context == &gWitnessed) ++gWitnessed;
}
}  // namespace

TEST(EventManagerWrapper, SubscribesUntilDestroyed) {
    port::testing::TempRoot root;
    port::testing::LogCapture log;
    // The counters are globals, so a repeated run in the same process would otherwise start from
    // old counts.
    gDelivered = 0;
    gWitnessed = 0;
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(2001, &publisher), 0);
    auto publish = [&] { return ujoEventMgr_publish(&publisher, 7, 2, nullptr); };
    {
        // Leaving this block destroys the wrapper, and that alone must end the subscription:
        // nothing here unsubscribes explicitly.
        auto wrapper = util::EventManagerWrapper::create(2001, 7);
        ASSERT_TRUE(wrapper->subscribeEvent(onEvent, &gDelivered, 2));
        ASSERT_EQ(publish(), 0);
        EXPECT_TRUE(port::testing::eventually([] { return gDelivered.load() != 0; }));
        EXPECT_EQ(gDelivered.load(), 1);
    }
    // A subscriber that stays, to a later event of the same publisher: the
    // gone subscriber's socket, had it stayed, would have got the first event
    // before the witness's socket got the second, and this process's one
    // event thread takes them in that order or in the same round.
    auto witness = util::EventManagerWrapper::create(2001, 7);
    ASSERT_TRUE(witness->subscribeEvent(onEvent, &gWitnessed, 4));
    ASSERT_EQ(publish(), 0);
    ASSERT_EQ(ujoEventMgr_publish(&publisher, 7, 4, nullptr), 0);
    EXPECT_TRUE(port::testing::eventually([] { return gWitnessed.load() != 0; }));
    // Still 1 after event 2 was published twice: the second one found no subscriber.
    EXPECT_EQ(gDelivered.load(), 1);
    witness.reset();
    // The witness was still subscribed when destroyed, so its destructor must not log this
    // message.
    EXPECT_FALSE(log.contains("Already unsubscribed in destructor"));

    {
        util::EventManagerWrapper failing(2001, 7);
        EXPECT_FALSE(failing.subscribeEvent(nullptr, nullptr, 2));
        EXPECT_TRUE(log.contains("event=failed to", 4));
        EXPECT_FALSE(failing.isSubscribed());
    }
    // Looked for only after the block ends, since the destructor of the wrapper that never
    // subscribed writes it.
    EXPECT_TRUE(log.contains("EventManagerWrapper::~EventManagerWrapper - Already unsubscribed in destructor", 2));
    ujoEventMgr_deregisterPublisher(&publisher);
}
