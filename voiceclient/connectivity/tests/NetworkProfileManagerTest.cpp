// The network profile manager on the Wi-Fi manager and key-value stand-ins:
// registration events published from another process, the owner records
// read as the store's files, the saved networks with jq.
#include <gtest/gtest.h>

#include <ujo_wifimgr.h>
#include <ujohal_kv_storage.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/connectivity/NetworkProfileManager.h"

namespace corvane {
namespace vantorApp {
namespace {

class Account : public AuthInfoRetriever {
public:
    bool isDeviceRegistered() override { return true; }
    std::string getDeviceAccountId() override {
        std::unique_lock<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        return id;
    }
    std::string getDeviceName() override { return "speaker"; }
    void set(const std::string& account) {
        std::lock_guard<std::mutex> lock(mutex);
        id = account;
    }
    // While held, the manager's work waits in its question for the account.
    void hold() {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
        asked = false;
    }
    bool waitAsked() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, port::testing::kDefaultWait, [this] { return asked; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string id = "acc-new";
    bool held = false;
    bool asked = false;
};

class NetworkProfileManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/wifi");
        manager = NetworkProfileManager::create(account);
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        manager.reset();
        PortRootTest::TearDown();
    }
    void writeProfiles(const std::string& json) { std::ofstream(root_ + "/wifi/profiles.json") << json; }
    static void own(const std::string& key, const std::string& owner) {
        ASSERT_EQ(ujoKeyValueDsHal_set(key.c_str(), owner.data(), owner.size()), 0);
    }
    // The store's files: each owner record by its key.
    std::map<std::string, std::string> ownerFiles() {
        std::map<std::string, std::string> records;
        const std::string folder = root_ + "/data/kv";
        if (!std::filesystem::exists(folder)) return records;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(entry.path());
            records[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return records;
    }
    std::string jq(const std::string& filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_ + "/wifi/profiles.json"}).output;
    }
    void publishRegistration(const char* value) {
        ASSERT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"2", "1", value, "registration"}).code, 0);
    }
    // The manager's thread handles work in order: once a profile update
    // posted after earlier work is done, so is that work.
    void drain() {
        const std::string marker = "drain-" + std::to_string(++drains);
        ujoWifiMgrControl_profileUpdated(marker.c_str(), 3, 0);
        ASSERT_TRUE(port::testing::eventually([&] { return ownerFiles().count(marker + ",WPA2") == 1; }));
        ASSERT_EQ(ujoKeyValueDsHal_remove((marker + ",WPA2").c_str()), 0);
    }

    port::testing::LogCapture log;
    std::shared_ptr<Account> account = std::make_shared<Account>();
    std::shared_ptr<NetworkProfileManager> manager;
    int drains = 0;
};

// A device registered to a new account forgets the networks another
// account saved; its own stay, unowned ones (and those the platform lets
// be adopted) are taken over; each security type is a record of its own.
TEST_F(NetworkProfileManagerTest, ARegistrationRemovesTheNetworksOfAnotherAccount) {
    writeProfiles(R"({"profiles":[{"ssid":"home","security":3},{"ssid":"home","security":2},)"
                  R"({"ssid":"cafe","security":0},{"ssid":"lab","security":4},)"
                  R"({"ssid":"guest","security":3,"ownerCheck":0},{"ssid":"odd","security":9}]})");
    own("home,WPA2", "acc-old");
    own("cafe,OPEN", "acc-new");
    own("guest,WPA2", "acc-old");

    publishRegistration("1");
    ASSERT_TRUE(port::testing::eventually([&] { return log.contains("numProfilesRemoved=1"); })) << log.dump();
    EXPECT_EQ(ownerFiles(), (std::map<std::string, std::string>{{"home,WPA", "acc-new"},
                                                                {"cafe,OPEN", "acc-new"},
                                                                {"lab,EAP", "acc-new"},
                                                                {"guest,WPA2", "acc-new"},
                                                                {"odd,UNKNOWN", "acc-new"}}));
    EXPECT_EQ(jq("[[.profiles[] | .ssid + \",\" + (.security | tostring)], .saves]"),
              "[[\"home,2\",\"cafe,0\",\"lab,4\",\"guest,3\",\"odd,9\"],1]\n");

    // Registered again under the same account: nothing more is removed.
    publishRegistration("1");
    ASSERT_TRUE(port::testing::eventually([&] { return log.contains("numProfilesRemoved=0"); }));
    EXPECT_EQ(jq(".saves"), "1\n");
}

// A value other than "registered", or a device without an account, changes
// nothing.
TEST_F(NetworkProfileManagerTest, NoAccountOrNoRegistrationLeavesEverything) {
    writeProfiles(R"({"profiles":[{"ssid":"home","security":3}]})");
    own("home,WPA2", "acc-old");
    publishRegistration("0");
    drain();
    account->set("");
    publishRegistration("1");
    ASSERT_TRUE(port::testing::eventually([&] { return log.contains("reason=emptyAccountID"); }));
    EXPECT_EQ(ownerFiles(), (std::map<std::string, std::string>{{"home,WPA2", "acc-old"}}));
    EXPECT_EQ(jq(".profiles | length"), "1\n");
    EXPECT_FALSE(log.contains("numProfilesRemoved"));
}

// The platform's profile changes keep the records: saved and updated take
// the current account (over an older one), removed drops it.
TEST_F(NetworkProfileManagerTest, ProfileChangesKeepTheOwnerRecords) {
    own("work,WPA2", "acc-old");
    ujoWifiMgrControl_profileUpdated("work", 3, 2);
    ujoWifiMgrControl_profileUpdated("new", 1, 0);
    ujoWifiMgrControl_profileUpdated("new", 1, 7);
    drain();
    EXPECT_EQ(ownerFiles(), (std::map<std::string, std::string>{{"work,WPA2", "acc-new"}, {"new,WEP", "acc-new"}}));
    EXPECT_TRUE(log.containsAll({"reason=UnsupportedProfileAction", "profileAction=7"}));
    ujoWifiMgrControl_profileUpdated("work", 3, 1);
    drain();
    EXPECT_EQ(ownerFiles(), (std::map<std::string, std::string>{{"new,WEP", "acc-new"}}));
}

// The manager's last owner lets it go while its thread still handles a
// change: that owner runs the destructor, which waits for the change to be
// kept (the thread never ends the manager, nor itself).
TEST_F(NetworkProfileManagerTest, ReleasedWhileHandlingAChange) {
    account->hold();
    ujoWifiMgrControl_profileUpdated("work", 3, 0);
    ASSERT_TRUE(account->waitAsked());
    std::weak_ptr<NetworkProfileManager> watched = manager;
    bool released = false;
    std::thread opener([&] {
        released = port::testing::eventually([&] { return watched.expired(); });
        account->release();
    });
    manager.reset();
    opener.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(ownerFiles(), (std::map<std::string, std::string>{{"work,WPA2", "acc-new"}}));
}

TEST(NetworkProfileManagerCreation, NeedsTheRetriever) {
    port::testing::LogCapture log;
    EXPECT_FALSE(NetworkProfileManager::create(nullptr));
    EXPECT_TRUE(log.contains("create:nullAuthInfoRetriever"));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
