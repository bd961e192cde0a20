// The account-switch stand-in against the light registration client: the
// registration changed from another process with ujo-qzplite, the handled
// account read back by a fresh process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "port/smarthome/AccountSwitchManager.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace {

// Tells main() that this process is a child asked for one state, not a test run.
constexpr char STATE_FLAG[] = "--account-state";

using accountutils::AccountSwitchManager;
using port::testing::eventually;
using port::testing::runProgram;

class AccountSwitchTest : public port::testing::PortRootTest {
protected:
    static void qzplite(const std::vector<std::string>& args) {
        const auto result = runProgram(UJO_QZPLITE, args);
        // ASSERT_EQ returns from this helper only; the calling test is marked failed but goes on.
        ASSERT_EQ(result.code, 0) << result.output;
    }
    // The state a manager of `name` made in a fresh process reads.
    static int stateInNewProcess(const std::string& name) {
        // The state comes back as the child's exit code; 99 means no manager could be made, which
        // cannot be mistaken for 0 or 1.
        auto child = port::testing::spawnSelf({STATE_FLAG, name});
        return child.wait();
    }
};

TEST_F(AccountSwitchTest, AnotherAccountIsASwitchUntilHandledAndTheHandledOneOutlivesTheProcess) {
    qzplite({"register", "account-A"});
    const auto manager = AccountSwitchManager::create("PROT_WIFI", nullptr);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->getAccountRegistrationState(), 0) << "the account found at creation counts as handled";

    std::atomic<int> calls{0};
    ASSERT_TRUE(manager->registerForRegStateChange([&calls] { ++calls; }));
    qzplite({"deregister"});
    // The callable runs on the delivery thread, so the test waits for the count before it goes on.
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_EQ(manager->getAccountRegistrationState(), 0) << "no account registered: nothing to clean up";

    qzplite({"register", "account-B"});
    ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
    EXPECT_EQ(manager->getAccountRegistrationState(), 1);
    EXPECT_EQ(stateInNewProcess("PROT_WIFI"), 1);
    EXPECT_EQ(stateInNewProcess("PROT_BLE"), 0) << "a name seen first takes account-B as handled";

    ASSERT_TRUE(manager->onAccountSwitchActionComplete());
    EXPECT_EQ(manager->getAccountRegistrationState(), 0);
    EXPECT_EQ(stateInNewProcess("PROT_WIFI"), 0);

    // Only the last handled account is kept, with no history: the file now holds account-B, so
    // account-A differs from it.
    qzplite({"register", "account-A"});
    ASSERT_TRUE(eventually([&] { return calls.load() == 3; }));
    EXPECT_EQ(manager->getAccountRegistrationState(), 1) << "going back to A is a switch too";
}

TEST_F(AccountSwitchTest, TheFirstAccountOfADeviceIsNoSwitch) {
    // Nothing is registered yet, so creation stores an empty handled account.
    const auto manager = AccountSwitchManager::create("PROT_BLE", nullptr);
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->getAccountRegistrationState(), 0);
    EXPECT_TRUE(manager->onAccountSwitchActionComplete()) << "nothing registered: nothing to record";
    qzplite({"register", "account-A"});
    // This call is a needed step as well as a check: it finds the empty handled account and stores
    // account-A. Without it, account-B would be the first account seen and the last states would
    // be 0, not 1.
    EXPECT_EQ(manager->getAccountRegistrationState(), 0);
    qzplite({"deregister"});
    qzplite({"register", "account-B"});
    EXPECT_EQ(manager->getAccountRegistrationState(), 1) << "measured against account-A";
    EXPECT_EQ(stateInNewProcess("PROT_BLE"), 1);
}

TEST_F(AccountSwitchTest, NamesThatAreNoPlainFileNameAreRefused) {
    // One name for each rule: empty, a path that climbs out, a leading dot, a slash inside, and a
    // space.
    for (const std::string name : {"", "../PROT_WIFI", ".hidden", "a/b", "PROT WIFI"}) {
        EXPECT_FALSE(AccountSwitchManager::create(name, nullptr)) << name;
    }
    EXPECT_TRUE(AccountSwitchManager::create("PROT_CHIP-2.x", nullptr));
}

TEST_F(AccountSwitchTest, RefusedRegistrationsCountDownThenSucceed) {
    const auto manager = AccountSwitchManager::create("PROT_MOCK", nullptr);
    ASSERT_TRUE(manager);
    // The count is shared by the whole process; the two refused calls below use it up, so none is
    // left for other tests.
    AccountSwitchManager::refuseRegistrationsForTesting(2);
    EXPECT_FALSE(manager->registerForRegStateChange([] {}));
    EXPECT_FALSE(manager->registerForRegStateChange([] {}));
    EXPECT_TRUE(manager->registerForRegStateChange([] {}));
    // An empty callable is turned down by itself, before the refusal count is looked at.
    EXPECT_FALSE(manager->registerForRegStateChange(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before GoogleTest starts, so a child answers with its exit code and runs no tests.
    if (argc == 3 && std::strcmp(argv[1], STATE_FLAG) == 0) {
        const auto manager = AccountSwitchManager::create(argv[2], nullptr);
        return manager ? manager->getAccountRegistrationState() : 99;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
