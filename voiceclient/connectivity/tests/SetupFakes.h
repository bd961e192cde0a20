// The setup flow's collaborators as the tests play them: every call is
// recorded, in order, as one line.
#ifndef VANTOR_CONNECTIVITY_TESTS_SETUP_FAKES_H
#define VANTOR_CONNECTIVITY_TESTS_SETUP_FAKES_H

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "vantor/connectivity/HeadlessSetupManager.h"
#include "vantor/connectivity/SoftwareUpdateController.h"

namespace corvane {
namespace vantorApp {
namespace setupfakes {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using Strings = std::vector<std::string>;

// All fakes of a test hold a reference to one Calls, so its list shows the order of calls across
// different collaborators. It must outlive them, and the lock lets them record from several
// threads.
struct Calls {
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(call);
    }
    // Swapping under the lock hands over the list and empties it in one step. No call is lost or
    // seen twice, and each take returns only what came since the last one.
    Strings take() {
        std::lock_guard<std::mutex> lock(mutex);
        Strings out;
        out.swap(list);
        return out;
    }
    // Leaves the list as it is, so a test can poll for one call and still take the whole sequence
    // afterwards.
    bool has(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(list.begin(), list.end(), call) != list.end();
    }
    std::mutex mutex;
    Strings list;
};

struct Arbitrator : SetupUXInterface {
    explicit Arbitrator(Calls& calls) : calls(calls) {}
    void raiseUXEvent(const std::string& name) override { calls.add("raise " + name); }
    void retractUXEvent(const std::string& name) override { calls.add("retract " + name); }
    void clearAllUXEvents() override { calls.add("clearAll"); }
    void setSetupResult(int result) override { calls.add("setupResult " + std::to_string(result)); }
    // std::to_string turns the bool into 1 or 0, so done with a first of 3 is recorded as "bootup
    // 1 3".
    void handleBootupAnimations(bool done, int first) override {
        calls.add("bootup " + std::to_string(done) + " " + std::to_string(first));
    }
    Calls& calls;
};

struct Locale : LocaleAssetsSyncInterface {
    explicit Locale(Calls& calls) : calls(calls) {}
    void onSetupStarted() override { calls.add("localeSetupStarted"); }
    // The answer is the public field below, true unless a test clears it, and it does not depend
    // on the argument.
    bool syncOnSetupComplete(bool initiated) override {
        calls.add(std::string("sync ") + (initiated ? "1" : "0"));
        return present;
    }
    Calls& calls;
    bool present = true;
};

struct DeviceSetup : DeviceSetupHandlerInterface {
    explicit DeviceSetup(Calls& calls) : calls(calls) {}
    // The value is set before the future is returned, so a caller that waits on it goes on at
    // once. The shared state outlives the local promise.
    std::future<bool> sendDeviceSetupComplete(int assisted) override {
        calls.add("deviceSetupComplete " + std::to_string(assisted));
        std::promise<bool> done;
        done.set_value(true);
        return done.get_future();
    }
    Calls& calls;
};

// Only setVolume and setMute with notification options are recorded and change the settings. The
// other setters just report success, so calls through them leave no trace in the list.
struct Speaker : sdk::SpeakerManagerInterface {
    using Source = sdk::SpeakerManagerObserverInterface::Source;
    explicit Speaker(Calls& calls) : calls(calls) {}
    // The future is already fulfilled, so get() never blocks and no other thread is needed.
    static std::future<bool> ready() {
        std::promise<bool> done;
        done.set_value(true);
        return done.get_future();
    }
    // The new volume is kept, so a later getSpeakerSettings returns it. to_string widens the
    // int8_t to int, so 30 is recorded as "setVolume 30" and not as a character.
    std::future<bool> setVolume(sdk::ChannelVolumeType, int8_t volume, const sdk::SpeakerNotificationOptions&) override {
        calls.add("setVolume " + std::to_string(volume));
        settings.volume = volume;
        return ready();
    }
    void onExternalSpeakerSettingsUpdate(sdk::ChannelVolumeType, const sdk::SpeakerInterface::SpeakerSettings&,
                                         const sdk::SpeakerNotificationOptions&) override {}
    std::future<bool> adjustVolume(sdk::ChannelVolumeType, int8_t, const sdk::SpeakerNotificationOptions&) override {
        return ready();
    }
    std::future<bool> setMute(sdk::ChannelVolumeType, bool mute, const sdk::SpeakerNotificationOptions&) override {
        calls.add(std::string("setMute ") + (mute ? "1" : "0"));
        settings.mute = mute;
        return ready();
    }
    std::future<bool> setVolume(sdk::ChannelVolumeType, int8_t, bool, Source) override { return ready(); }
    std::future<bool> adjustVolume(sdk::ChannelVolumeType, int8_t, bool, Source) override { return ready(); }
    std::future<bool> setMute(sdk::ChannelVolumeType, bool, bool, Source) override { return ready(); }
    std::future<bool> setMaximumVolumeLimit(int8_t) override { return ready(); }
    // One settings object stands for every channel type: a volume set on one channel is read back
    // on all.
    std::future<bool> getSpeakerSettings(sdk::ChannelVolumeType, sdk::SpeakerInterface::SpeakerSettings* out) override {
        *out = settings;
        return ready();
    }
    // Observers are dropped, so setting the volume or mute never leads to a notification.
    void addSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface>) override {}
    void removeSpeakerManagerObserver(std::shared_ptr<sdk::SpeakerManagerObserverInterface>) override {}
    void addChannelVolumeInterface(std::shared_ptr<sdk::ChannelVolumeInterface>) override {}
    Calls& calls;
    sdk::SpeakerInterface::SpeakerSettings settings;
};

// A test may change the account or the registration while another thread reads them. The flag is
// atomic, and the string needs the mutex because it cannot be copied safely during a write.
struct Auth : AuthInfoRetriever {
    bool isDeviceRegistered() override { return registered; }
    std::string getDeviceAccountId() override {
        std::lock_guard<std::mutex> lock(mutex);
        return account;
    }
    std::string getDeviceName() override { return ""; }
    void setAccount(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        account = id;
    }
    std::atomic<bool> registered{true};
    std::mutex mutex;
    std::string account = "amzn1.account.A";
};

// One object implements both observer interfaces, so state changes and the results of switching
// the setup mode land in one ordered list. States are recorded by name: 4 gives "state
// APPLYING_DAY0_OTA".
struct StateObserver : SetupStateObserverInterface, SetupModeObserverInterface {
    explicit StateObserver(Calls& calls) : calls(calls) {}
    void onSetupStateChange(int state) override { calls.add("state " + setupStateToString(state)); }
    void onNewAccountRegistered() override { calls.add("newAccount"); }
    void onSetupModeEnabled() override { calls.add("modeEnabled"); }
    void onSetupModeEnableFailed() override { calls.add("modeEnableFailed"); }
    void onSetupModeDisabled() override { calls.add("modeDisabled"); }
    void onSetupModeDisableFailed() override { calls.add("modeDisableFailed"); }
    Calls& calls;
};

// Sleeping only moves the stored time and returns at once, so a polling loop reaches its deadline
// without real waiting. Time stands still otherwise: a loop that watches now() without sleeping
// would not end.
struct NoWaits : SoftwareUpdateController::Clock {
    std::chrono::steady_clock::time_point now() override { return at; }
    void sleepFor(std::chrono::milliseconds duration) override { at += duration; }
    std::chrono::steady_clock::time_point at{};
};

}  // namespace setupfakes
}  // namespace vantorApp
}  // namespace corvane

#endif
