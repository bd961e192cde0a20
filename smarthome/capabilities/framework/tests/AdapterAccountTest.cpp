// The account switch, driven by ujo-qzplite from another process: found at
// start-up (the tables dropped, the adapter reset at boot-up), detected
// while running (the paired devices cleaned up, the adapter reset), and a
// registration of the change callback refused.
#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "hearthbase/StringUtils.h"
#include "port/smarthome/AccountSwitchManager.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;

class AdapterAccountTest : public AdapterTest {
protected:
    void TearDown() override {
        AccountSwitchManager::refuseRegistrationsForTesting(0);
        AdapterTest::TearDown();
    }
    static void qzplite(const std::vector<std::string>& args) {
        const auto result = port::testing::runProgram(UJO_QZPLITE, args);
        ASSERT_EQ(result.code, 0) << result.output;
    }
    static int32_t switchState() {
        const auto manager = AccountSwitchManager::create("PROT_WIFI", nullptr);
        return manager ? manager->getAccountRegistrationState() : -1;
    }
    std::string tables() const {
        return captest::sqlite(databaseFile("PROT_WIFI"),
                               "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'CAP_%' ORDER BY name;");
    }
    // The rows of every capability table.
    size_t storedRows() const {
        size_t rows = 0;
        for (const auto& table : StringUtils::split(tables(), '\n')) {
            rows += std::stoul(captest::sqlite(databaseFile("PROT_WIFI"), "SELECT count(*) FROM " + table + ";"));
        }
        return rows;
    }
};

TEST_F(AdapterAccountTest, AnAccountSwitchFoundAtStartUpDropsTheTablesAndResetsTheAdapterAtBootUp) {
    qzplite({"register", "account-A"});
    start();
    pairDevice("lamp-1");
    EXPECT_EQ(tables(), "CAP_ADAPTER\nCAP_BASIC_CAPABILITY\nCAP_CONN\nCAP_ENDPOINT_HEALTH\nCAP_POWER_CONTROLLER\n");
    EXPECT_GE(storedRows(), 5u);
    stop();
    qzplite({"register", "account-B"});
    ASSERT_EQ(switchState(), 1);
    log_.clear();
    start();
    ASSERT_TRUE(eventually([&] { return adapter_->restores.size() == 2; }));
    EXPECT_EQ(adapter_->restores.last(), "0") << "nothing stored is left to restore";
    EXPECT_TRUE(log_.contains("initializeAndHandleAccountSwitchCleanup:event=AccountChangeIdentified"));
    EXPECT_TRUE(log_.contains("triggerAccountSwitchFactoryReset:FactoryResetCleanupStatus=1"));
    EXPECT_TRUE(log_.contains("initializeAndHandleAccountSwitchCleanup:AccountSwitchFactoryResetStatus=1"));
    const auto calls = adapter_->calls.entries();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "factoryReset:true"), calls.end());
    EXPECT_EQ(adapterRows(), "");
    EXPECT_EQ(storedRows(), 0u) << "every table emptied";
    EXPECT_EQ(switchState(), 0);
    EXPECT_EQ(eventCount("accountChangeCleanup"), 0u);
}

TEST_F(AdapterAccountTest, AnAccountChangeWhileRunningCleansUpThePairedDevicesAndReportsTheEnd) {
    qzplite({"register", "account-A"});
    start();
    pairDevice("lamp-1");
    pairDevice("lamp-2");
    qzplite({"register", "account-B"});
    ASSERT_TRUE(waitForEvent("accountChangeCleanup", R"({"isInAccountChangeCleanup":false})"));
    EXPECT_EQ(eventCount("accountChangeCleanup", R"({"isInAccountChangeCleanup":true})"), 1u);
    const auto names = eventNames();
    const std::vector<std::string> tail(names.end() - 4, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"accountChangeCleanup", "deviceDeleted", "deviceDeleted",
                                              "accountChangeCleanup"}));
    EXPECT_TRUE(log_.waitFor("handleAccountChangeDetectedEvent:AccountSwitchFactoryResetStatus=1"));
    const auto calls = adapter_->calls.entries();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "factoryReset:false"), calls.end());
    EXPECT_TRUE(waitForState(".paired", "[]"));
    EXPECT_EQ(adapterRows(), "");
    EXPECT_EQ(switchState(), 0);
    // The cleanup's end was told once.
    settleAll();
    cloud_->settle();
    EXPECT_EQ(eventCount("accountChangeCleanup"), 2u);
}

// A reset the adapter refuses still completes the switch.
TEST_F(AdapterAccountTest, AnAccountChangeWithoutPairedDevicesOnlyResetsTheAdapter) {
    qzplite({"register", "account-A"});
    start();
    adapter_->accept = false;
    qzplite({"register", "account-B"});
    ASSERT_TRUE(log_.waitFor("handleAccountChangeDetectedEvent:AccountSwitchFactoryResetStatus=1"));
    EXPECT_TRUE(log_.contains("triggerAccountSwitchFactoryReset:FactoryResetCleanupStatus=0"));
    const auto calls = adapter_->calls.entries();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "factoryReset:false"), calls.end());
    settleAll();
    cloud_->settle();
    EXPECT_EQ(eventCount("accountChangeCleanup"), 0u);
    EXPECT_EQ(switchState(), 0);
}

TEST_F(AdapterAccountTest, ARefusedRegistrationIsTriedFourTimesFiveSecondsApart) {
    AccountSwitchManager::refuseRegistrationsForTesting(100);
    start();
    const char* const refused = "setupAccountRegCallback:error=registerForRegStateChangeFailed";
    EXPECT_EQ(log_.count(refused), 1u);
    for (size_t attempt = 2; attempt <= 4; ++attempt) {
        advance(Instance::REG_CALLBACK_RETRY_MS - 1);
        EXPECT_EQ(log_.count(refused), attempt - 1);
        advance(1);
        EXPECT_EQ(log_.count(refused), attempt);
    }
    advance(Instance::REG_CALLBACK_RETRY_MS * 4);
    EXPECT_EQ(log_.count(refused), 4u);
    EXPECT_FALSE(log_.contains("DeviceRegistrationEventSetupSuccessful"));
    // The restore went on all the same.
    EXPECT_EQ(adapter_->restores.last(), "0");
}

}  // namespace
}  // namespace smarthome
