// The SDK's Wi-Fi manager on the platform's stand-in: saved networks in the
// stand-in's file, connected events published from another process, the
// connect time-out run by the test's timer.
#include <gtest/gtest.h>

#include <ujo_wifimgr.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/connectivity/UjoWiFiManager.h"

namespace corvane {
namespace vantorApp {
namespace {

using Profile = UjoWiFiManager::WiFiProfile;
using Security = Profile::SecurityType;
using orlinClientSDK::wifiProfileManagerInterfaces::WiFiError;

// Runs nothing by itself: the test runs what was submitted.
class ManualTimer : public UjoWiFiManager::TimerQueue {
public:
    struct State {
        std::mutex mutex;
        std::vector<std::pair<int64_t, std::function<void()>>> tasks;
        std::vector<Token> cancelled;
        // While held, a submit waits (on the manager's thread) until released.
        bool held = false;
        bool entered = false;
        std::condition_variable changed;
    };
    Token submitTask(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->entered = true;
        state->changed.notify_all();
        state->changed.wait(lock, [this] { return !state->held; });
        state->tasks.emplace_back(delay.count(), std::move(task));
        return state->tasks.size();
    }
    void cancelTask(Token token) override {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->cancelled.push_back(token);
    }
    std::shared_ptr<State> state = std::make_shared<State>();
};

// The 76-byte connection record of a network, as hexadecimal digits.
std::string connectionHex(const std::string& ssid, uint32_t security, size_t size = 76) {
    std::vector<uint8_t> record(size, 0);
    for (size_t i = 0; i < ssid.size() && 6 + i < size; ++i) record[6 + i] = uint8_t(ssid[i]);
    for (int i = 0; i < 4 && size_t(40 + i) < size; ++i) record[40 + i] = uint8_t(security >> (8 * i));
    static const char* kDigits = "0123456789abcdef";
    std::string out = "hex:";
    for (uint8_t byte : record) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

class UjoWiFiManagerTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/wifi");
        auto timer = std::make_unique<ManualTimer>();
        timers = timer->state;
        manager = UjoWiFiManager::create(std::move(timer));
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        manager.reset();
        PortRootTest::TearDown();
    }
    void writeProfiles(const std::string& json) { std::ofstream(root_ + "/wifi/profiles.json") << json; }
    std::string jq(const std::string& filter) {
        return port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_ + "/wifi/profiles.json"}).output;
    }
    // Publishes the platform's connected event from another process.
    void publishConnected(const std::string& payload, const char* event = "2") {
        ASSERT_EQ(port::testing::runProgram(RUVO_EVENT_PUBLISHER, {"13", "2", event, payload}).code, 0);
    }
    static bool settled(const UjoWiFiManager::Outcome& outcome) {
        return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    size_t submitted() {
        std::lock_guard<std::mutex> lock(timers->mutex);
        return timers->tasks.size();
    }
    void runTimeout(size_t index) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(timers->mutex);
            EXPECT_EQ(timers->tasks.at(index).first, 15000);
            task = timers->tasks.at(index).second;
        }
        task();
    }

    port::testing::LogCapture log;
    std::shared_ptr<ManualTimer::State> timers;
    std::shared_ptr<UjoWiFiManager> manager;
};

TEST_F(UjoWiFiManagerTest, ListsTheSavedNetworksWithTheirSecurity) {
    const std::string longest(32, 'x');
    writeProfiles(R"({"profiles":[{"ssid":")" + longest +
                  R"(","security":3},{"ssid":"cafe","security":0},)"
                  R"({"ssid":"lab","security":4},{"ssid":"odd","security":5},{"ssid":"wep","security":1}]})");
    EXPECT_EQ(manager->getProfiles(), (std::vector<Profile>{{longest, Security::WPA2_PSK},
                                                            {"cafe", Security::OPEN},
                                                            {"lab", Security::WPA_EAP},
                                                            {"odd", Security::OTHER},
                                                            {"wep", Security::WEP}}));
    EXPECT_TRUE(manager->hasProfile({"cafe", Security::OPEN}));
    EXPECT_FALSE(manager->hasProfile({"cafe", Security::WPA2_PSK}));

    // A list that cannot be read: the caller's list stays, no profile is had.
    writeProfiles(R"({"listStatus":-1,"profiles":[{"ssid":"cafe","security":0}]})");
    std::vector<Profile> kept{{"mine", Security::WEP}};
    EXPECT_FALSE(manager->getProfiles(&kept));
    EXPECT_EQ(kept, (std::vector<Profile>{{"mine", Security::WEP}}));
    EXPECT_FALSE(manager->hasProfile({"cafe", Security::OPEN}));
    EXPECT_TRUE(log.contains("getProfiles:failedToGetDeviceProfiles=-1"));
}

TEST_F(UjoWiFiManagerTest, RemovesASavedNetworkAndSavesTheConfiguration) {
    writeProfiles(R"({"profiles":[{"ssid":"home","security":3},{"ssid":"cafe","security":0}]})");
    EXPECT_TRUE(manager->removeProfile({"home", Security::WPA2_PSK}));
    EXPECT_EQ(jq("[.profiles, .saves]"), "[[{\"ssid\":\"cafe\",\"security\":0}],1]\n");
    // Not saved under that security: refused, nothing saved.
    EXPECT_FALSE(manager->removeProfile({"cafe", Security::WEP}));
    EXPECT_TRUE(log.contains("removeProfile:failedToRemoveProfile=-1"));
    EXPECT_EQ(jq(".saves"), "1\n");
}

// Each SDK type reaches the platform as the type that means the same; the
// ones it has no name for as its "unspecified" (6).
TEST_F(UjoWiFiManagerTest, ConnectPassesThePlatformsSecurityType) {
    const std::vector<std::pair<Security, int>> rows = {
        {Security::OPEN, 0},    {Security::WEP, 1},      {Security::WPA_PSK, 2},  {Security::WPA2_PSK, 3},
        {Security::WPA_EAP, 4}, {Security::WPA3_SAE, 6}, {Security::WPA2_EAP, 6}, {Security::WPA3_EAP, 6},
        {Security::OWE, 6},     {Security::OTHER, 6}};
    for (const auto& row : rows) {
        EXPECT_EQ(UjoWiFiManager::toPlatformSecurity(row.first), row.second) << int(row.first);
    }
    manager->connect({"cafe", Security::OPEN});
    manager->connect({"lab", Security::WPA3_SAE});
    ASSERT_TRUE(port::testing::eventually([&] { return submitted() == 2; }));
    EXPECT_EQ(jq(".connects"), "[{\"ssid\":\"cafe\",\"security\":0},{\"ssid\":\"lab\",\"security\":6}]\n");
}

// Only the platform's event for the very network settles the connect: the
// same name under another security does not, and the time-out rejects it
// and enables every network again.
TEST_F(UjoWiFiManagerTest, TheMatchingConnectedEventResolvesAndAMismatchTimesOut) {
    const auto connected = manager->connect({"home", Security::WPA2_PSK});
    ASSERT_TRUE(port::testing::eventually([&] { return submitted() == 1; }));
    publishConnected(connectionHex("home", 2));       // WPA, not WPA2
    publishConnected(connectionHex("home", 3), "1");  // another event of the group
    publishConnected(connectionHex("home", 3, 40));   // too short to be a record
    ASSERT_TRUE(port::testing::eventually([&] {
        return log.containsAll({"connectEventCallback", "length=40", "invalidParamsReceived"});
    }));
    EXPECT_FALSE(settled(connected));
    publishConnected(connectionHex("home", 3));
    ASSERT_TRUE(port::testing::eventually([&] { return settled(connected); }));
    EXPECT_TRUE(connected.get().succeeded());
    {
        std::lock_guard<std::mutex> lock(timers->mutex);
        EXPECT_EQ(timers->cancelled, (std::vector<ManualTimer::Token>{1}));
    }

    const auto timedOut = manager->connect({"cafe", Security::OPEN});
    ASSERT_TRUE(port::testing::eventually([&] { return submitted() == 2; }));
    publishConnected(connectionHex("cafe", 3));
    runTimeout(1);
    ASSERT_TRUE(port::testing::eventually([&] { return settled(timedOut); }));
    EXPECT_FALSE(timedOut.get().succeeded());
    ASSERT_TRUE(port::testing::eventually([&] { return jq(".enableAll") == "1\n"; }));
    // Its event, late: nothing is pending any more.
    publishConnected(connectionHex("cafe", 0));
}

// The last owner lets the manager go while its thread still starts a
// connect: that owner runs the destructor, which waits for the thread (the
// thread never ends the manager, nor itself).
TEST_F(UjoWiFiManagerTest, ReleasedWhileConnecting) {
    {
        std::lock_guard<std::mutex> lock(timers->mutex);
        timers->held = true;
    }
    const auto outcome = manager->connect({"home", Security::WPA2_PSK});
    {
        std::unique_lock<std::mutex> lock(timers->mutex);
        ASSERT_TRUE(timers->changed.wait_for(lock, port::testing::kDefaultWait, [&] { return timers->entered; }));
    }
    std::weak_ptr<UjoWiFiManager> watched = manager;
    bool released = false;
    std::thread opener([&] {
        released = port::testing::eventually([&] { return watched.expired(); });
        std::lock_guard<std::mutex> lock(timers->mutex);
        timers->held = false;
        timers->changed.notify_all();
    });
    manager.reset();
    opener.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(submitted(), 1u);
}

TEST_F(UjoWiFiManagerTest, ARefusedConnectIsRejectedAtOnceWithoutATimeout) {
    writeProfiles(R"({"connectStatus":-5})");
    const auto outcome = manager->connect({"home", Security::WPA2_PSK});
    ASSERT_TRUE(port::testing::eventually([&] { return settled(outcome); }));
    EXPECT_EQ(outcome.get().error, std::error_condition(WiFiError::REFUSED));
    EXPECT_TRUE(log.contains("executeConnectAsync:ujoConnectFail=-5"));
    EXPECT_EQ(submitted(), 0u);
}

TEST_F(UjoWiFiManagerTest, TheConnectedNetworkAndWhatIsNotOffered) {
    EXPECT_FALSE(manager->getConnectedProfile().hasValue());
    EXPECT_TRUE(log.contains("getConnectedProfile:failedToGetConnectedProfile=-1"));
    std::ofstream(root_ + "/wifi/connection.json")
        << R"({"ready":true,"bssid":"aa:bb:cc:dd:ee:ff","ssid":"home","auth":3,"frequency":2412})";
    const auto profile = manager->getConnectedProfile();
    ASSERT_TRUE(profile.hasValue());
    EXPECT_EQ(profile.value(), (Profile{"home", Security::WPA2_PSK}));

    const auto disconnected = manager->disconnect();
    ASSERT_TRUE(settled(disconnected));
    EXPECT_EQ(disconnected.get().error, std::error_condition(WiFiError::REFUSED));
    EXPECT_FALSE(manager->addProfile({"new", Security::OPEN}, "secret"));
    EXPECT_EQ(static_cast<int>(manager->getWifiState()), 4);
    for (const char* event : {"disconnect", "addProfile", "getWifiState"}) {
        EXPECT_TRUE(log.contains(std::string(event) + ":errorNotImplemented")) << event;
    }
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
