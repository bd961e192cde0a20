#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "vantor/app/ObserverList.h"
#include "vantor/app/Setting.h"
#include "vantor/app/SupplementSettings.h"

using corvane::vantorApp::ObserverList;
using port::testing::LogCapture;

namespace {

struct Observer {
    explicit Observer(std::vector<std::string>* calls, std::string name) : calls_(calls), name_(std::move(name)) {}
    void onEvent(const int& value) {
        calls_->push_back(name_ + std::to_string(value));
        if (onCall) onCall();
    }
    std::vector<std::string>* calls_;
    std::string name_;
    std::function<void()> onCall;
};

TEST(ObserverListTest, HoldsEachLiveObserverOnceInOrderAndPrunesTheDead) {
    std::vector<std::string> calls;
    ObserverList<Observer> list;
    auto a = std::make_shared<Observer>(&calls, "a");
    auto b = std::make_shared<Observer>(&calls, "b");
    auto c = std::make_shared<Observer>(&calls, "c");
    list.addObserver(a);
    list.addObserver(b);
    list.addObserver(a);
    list.addObserver(c);
    list.addObserver(std::shared_ptr<Observer>());
    list.notifyObservers(&Observer::onEvent, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "c1"}));

    // b goes: not called, and the survivors keep their order.
    std::weak_ptr<Observer> watch = b;
    b.reset();
    calls.clear();
    list.notifyObservers(&Observer::onEvent, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "c2"}));
    EXPECT_TRUE(watch.expired()) << "the list keeps no observer alive";

    // An observer added again after its entry expired is appended anew.
    auto again = std::make_shared<Observer>(&calls, "b");
    list.addObserver(again);
    calls.clear();
    list.notifyObservers(&Observer::onEvent, 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a3", "c3", "b3"}));
}

TEST(ObserverListTest, ObserversMayAddAndDieDuringANotification) {
    std::vector<std::string> calls;
    ObserverList<Observer> list;
    auto a = std::make_shared<Observer>(&calls, "a");
    auto b = std::make_shared<Observer>(&calls, "b");
    auto late = std::make_shared<Observer>(&calls, "late");
    a->onCall = [&] {
        list.addObserver(late);
        b.reset();  // still called once from the snapshot
    };
    list.addObserver(a);
    list.addObserver(b);
    list.notifyObservers(&Observer::onEvent, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1"}));
    a->onCall = nullptr;
    calls.clear();
    list.notifyObservers(&Observer::onEvent, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a2", "late2"}));
}

/* The SDK's settings manager, as the shell reads and observes it: an
 * unsupported entry answers the caller's default with "getValueFailed", and
 * an empty observer is refused by the manager before the setting sees it. */
TEST(SettingAccessTest, UnsupportedEntriesAndEmptyObserversAreRefusedByIndex) {
    using namespace orlinClientSDK::settings;
    SupplementSettingsManager manager(nullptr);
    LogCapture log;
    EXPECT_EQ(manager.getValue<SETUP_MODE_PRIVILEGES>(SetupModePrivileges{}), std::make_pair(false, SetupModePrivileges{}));
    EXPECT_TRUE(log.containsAll({"getValueFailed", "invalidSetting", "settingIndex=0"})) << log.dump();

    struct Protocol : SettingProtocol {
        LocalChangeResult localChange(ApplyFunction, RevertFunction, NotifyFunction) override {
            return LocalChangeResult::UNSUPPORTED_OPERATION;
        }
        bool qvxChange(ApplyFunction, RevertFunction, NotifyFunction) override { return false; }
        bool restoreValue(RestoreFunction restore, NotifyFunction) override { return restore("").first; }
        bool clearData() override { return true; }
    };
    ASSERT_TRUE(manager.addSetting<BLE_DETECTION_MODE>(
        Setting<std::string>::create("OFF", std::make_unique<Protocol>())));
    log.clear();
    EXPECT_FALSE(manager.addObserver<BLE_DETECTION_MODE>(nullptr));
    EXPECT_TRUE(log.containsAll({"addObserverFailed", "invalidSetting", "settingIndex=3"})) << log.dump();
    EXPECT_FALSE(log.contains("nullObserver")) << log.dump();
    EXPECT_EQ(manager.getValue<BLE_DETECTION_MODE>("x"), std::make_pair(true, std::string("OFF")));
}

}  // namespace
