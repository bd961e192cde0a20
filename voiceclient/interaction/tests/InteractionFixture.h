// The interaction manager's neighbours as fakes that write into one record
// with the client's, and the fixture that builds a manager on them; the
// tests of the parts built on the manager share it.
#ifndef VANTOR_INTERACTION_TESTS_INTERACTION_FIXTURE_H
#define VANTOR_INTERACTION_TESTS_INTERACTION_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "FakeClient.h"
#include "port/testing/child.h"
#include "port/port_path.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_eventmgr.h"
#include "ujo_metric_reader.h"
#include "ujo_netmgr.h"
#include "vantor/interaction/BlockingModeController.h"
#include "vantor/interaction/ButtonController.h"
#include "vantor/interaction/DemoModeHandler.h"
#include "vantor/interaction/DialogueBlockingHandler.h"
#include "vantor/interaction/FactoryResetHelper.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/interaction/LocalCommandObserver.h"
#include "vantorapp/LocaleConstants.h"
#include "vantorutil/MetricsQueue.h"
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantor/interaction/UIManager.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace testing {

using port::testing::eventually;
using port::testing::ProgramSession;
using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;
using DialogUXState = orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface::DialogUXState;

// Records the requests and answers from the public fields. Enabling or disabling does not change
// `setupMode` or `state`: a test that needs the mode to follow has to set the field itself.
class FakeSetup : public interaction::SetupModeSource {
public:
    explicit FakeSetup(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    bool isSetupModeEnabled() override { return setupMode; }
    int getSetupState() override { return state; }
    bool sendRepeatInstructions() override {
        calls->add("repeatInstructions");
        return true;
    }
    bool oobeButtonHoldEvent() override {
        calls->add("buttonHold");
        return true;
    }
    // The reason is part of the entry, so a test can tell which path asked; a refusal through
    // enableResult is recorded just the same.
    bool enableSetupMode(int reason) override {
        calls->add("enableSetupMode " + std::to_string(reason));
        return enableResult;
    }
    // Answers false every time, which takes callers down their failure path; the request is still
    // recorded.
    bool disableSetupMode(int reason) override {
        calls->add("disableSetupMode " + std::to_string(reason));
        return false;
    }
    // Only notes the call; no observer is kept, so there is nothing to remove.
    void removeSetupStateObserver(const std::shared_ptr<SetupStateObserverInterface>&) override {
        calls->add("removeSetupStateObserver");
    }
    std::shared_ptr<Calls> calls;
    std::atomic<bool> enableResult{true};
    std::atomic<bool> setupMode{false};
    std::atomic<int> state{0};
};

// Starting the stream and opening the mixer can be made to fail separately; pausing and resuming
// succeed every time. The mode number is recorded as passed.
class FakeMicrophone : public interaction::MicrophoneSource {
public:
    explicit FakeMicrophone(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    bool hasFarfieldMic() override { return farField; }
    bool startStreamingMicrophoneData() override {
        calls->add("startStreaming");
        return startResult;
    }
    bool openMixerAndStartStreaming() override {
        calls->add("openMixer");
        return openResult;
    }
    void stopStreamingAndCloseMixer() override { calls->add("closeMixer"); }
    bool pauseStreamingMicrophoneData(int mode) override {
        calls->add("pause " + std::to_string(mode));
        return true;
    }
    bool resumeStreamingMicrophoneData(int mode) override {
        calls->add("resume " + std::to_string(mode));
        return true;
    }
    std::shared_ptr<Calls> calls;
    std::atomic<bool> farField{true};
    std::atomic<bool> startResult{true};
    std::atomic<bool> openResult{true};
};

// Leaves no trace in the record, since it is only queried. The connection status and the cloud
// status are separate fields, so a test can set up a network that is connected without the cloud.
class FakeNetwork : public interaction::NetworkState {
public:
    int getConnectionStatus() override { return status; }
    std::string getCloudStatus() override { return cloudConnected ? "CONNECTED" : "DISCONNECTED"; }
    std::atomic<int> status{CONNECTED};
    std::atomic<bool> cloudConnected{true};
};

class FakeVolume : public interaction::VolumeControl {
public:
    explicit FakeVolume(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void volumeUp(int type) override { calls->add("volumeUp " + std::to_string(type)); }
    void volumeDown(int type) override { calls->add("volumeDown " + std::to_string(type)); }
    void toggleMute(int type) override { calls->add("toggleMute " + std::to_string(type)); }
    // A bool is written as 0 or 1, so restoring the alerts only reads "restoreVolume 1". settled()
    // searches for exactly this text; change both together.
    void restoreVolumeSettingsToDefault(bool alertsOnly) override {
        calls->add("restoreVolume " + std::to_string(alertsOnly));
    }
    std::shared_ptr<Calls> calls;
};

// The two answers are independent and start as an engine that can process and is available
// locally.
class FakeEngine : public ux::SelectedEngineObserver {
public:
    bool canProcessUtterance() override { return canProcess; }
    bool isLocalEngineUnavailable() override { return localUnavailable; }
    std::atomic<bool> canProcess{true};
    std::atomic<bool> localUnavailable{false};
};

class FakeRouter : public interaction::PlaybackButtons {
public:
    explicit FakeRouter(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    // Recorded by the button's numeric value, so renumbering the enumeration changes the expected
    // entries.
    void buttonPressed(Button button) override { calls->add("button " + std::to_string(button)); }
    std::shared_ptr<Calls> calls;
};

// The setup-mode privileges: registered or not, and the values held.
class FakePrivileges : public interaction::SetupModePrivileges {
public:
    // Fills `out` even when `registered` is false, so a caller has to go by the return value and
    // not by whether values came back.
    bool readSetupModePrivileges(std::vector<int>& out) override {
        out = privileges;
        return registered;
    }
    std::atomic<bool> registered{true};
    // Not atomic, unlike the flag above: change it only while no other thread can be reading it.
    std::vector<int> privileges{0};
};

class FakeSettingsHandler : public interaction::SettingsReset {
public:
    explicit FakeSettingsHandler(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void resetSettings() override { calls->add("resetSettings"); }
    std::shared_ptr<Calls> calls;
};

class FakeApplication : public interaction::ApplicationControl {
public:
    explicit FakeApplication(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    bool isShutdown() override { return shutDown; }
    // The entry is written before the flag is set, so whoever sees isShutdown() answer true will
    // also find the entry, unless it has been taken already. The flag stays set until a test
    // clears it.
    void shutdown() override {
        calls->add("applicationShutdown");
        shutDown = true;
    }
    std::shared_ptr<Calls> calls;
    std::atomic<bool> shutDown{false};
};

// Shares the record with the fakes, so notifications can be ordered against the calls made to the
// neighbours.
class RecordingObserver : public InteractionManagerObserver {
public:
    explicit RecordingObserver(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void onDiscoMode() override { calls->add("onDiscoMode"); }
    void onEnterLowPowerMode() override { calls->add("onEnterLowPowerMode"); }
    void onMicrophoneStateChanged(bool muted) override { calls->add("onMicrophoneStateChanged " + std::to_string(muted)); }
    // Notes the change without its value, unlike the microphone and earcon entries, so a test
    // cannot tell on from off here.
    void onSetupModeChanged(bool on) override { calls->add("onSetupModeChanged"); }
    void onPrivacyEarcon(bool muted) override { calls->add("onPrivacyEarcon " + std::to_string(muted)); }
    void onTapRejected() override { calls->add("onTapRejected"); }
    void onTapToStart() override { calls->add("onTapToStart"); }
    std::shared_ptr<Calls> calls;
};

// The network service's captive-portal outcomes, as any process hears them.
class CaptiveChecks {
public:
    // Hands its own address to the event manager as the callback's argument, so the object has to
    // stay in place until its destructor deregisters it. `registered` is true only if both calls
    // return 0, and the subscription is not tried when the registration failed. Check it before
    // trusting a count of zero.
    CaptiveChecks() {
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, &CaptiveChecks::onEvent, this);
        registered = ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle) == 0 &&
                     ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL, 0xffffffffu) == 0;
    }
    ~CaptiveChecks() {
        // The handle may exist although the subscription failed, so this tests the handle and not
        // `registered`.
        if (handle) ujoEventMgr_deregisterSubscriber(&handle);
    }
    // `self` is the pointer given in the constructor. The counter is atomic so that a test can
    // read it while events arrive.
    static void onEvent(ujoEventMgr_eventParams_t*, void* self) { ++static_cast<CaptiveChecks*>(self)->count; }
    bool registered = false;
    std::atomic<int> count{0};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
};

// Public: the rows of a table arrange the fixture's fakes.
class InteractionManagerTest : public ::testing::Test {
public:
    // Makes only the IPC wrappers. The manager waits for start() or make(), which lets a test
    // arrange the fakes before they are first used.
    void SetUp() override {
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc);
    }
    void TearDown() override {
        // The manager goes before the server it was given is shut down. The check on `vipc`
        // matters because TearDown also runs after an ASSERT in SetUp has failed.
        manager.reset();
        if (vipc) vipc->deInitServer();
        // The manager's metrics go out on the process's metrics queue: they
        // are out before the root goes, or one written while the root is
        // being removed makes its folder again (the root outlives the test).
        EXPECT_TRUE(util::waitForQueuedMetrics(port::testing::scaled(port::testing::kDefaultWait)));
    }

    // The client is a parameter so that a test can pass an empty one; the other parts are read
    // from the members at the time of the call, so a test may replace or null one first. The
    // result is not stored in `manager`.
    std::shared_ptr<InteractionManager> make(std::weak_ptr<FakeClient> withClient) {
        return InteractionManager::create(withClient, application, privileges, setup, microphone, ui, mipc, vipc,
                                          network, volume, holdToTalk, tapToTalk, third, engine, router, settings, clock);
    }
    void start() {
        manager = make(client);
        ASSERT_TRUE(manager);
        manager->addObserver(observer);
        // Drops what creating the manager recorded, so that a test's expectations start from an
        // empty record.
        calls->take();
    }
    // Everything the manager queued so far has run once the stop queued
    // behind it reached the client; what came before it is returned.
    // Two rounds of a volume restore that is waited for: work that queued
    // more work (a notification) has had that run too.
    std::vector<std::string> settled() {
        manager->restoreVolumeSettingsToDefault(true, true);
        manager->restoreVolumeSettingsToDefault(true, true);
        auto recorded = calls->take();
        // Searches from the back, so restores the test itself caused stay in place. base() points
        // one past the entry found, hence the - 1. From {"a", "restoreVolume 1", "restoreVolume
        // 1"} the first pass erases the third entry and the second pass the second, leaving {"a"}.
        // It relies on both markers being in the record, so `volume` has to be the recording fake.
        for (int marker = 0; marker < 2; ++marker)
            recorded.erase(std::find(recorded.rbegin(), recorded.rend(), "restoreVolume 1").base() - 1);
        return recorded;
    }
    // The caller of `call` blocks on the manager's work; runs it on a thread
    // of its own and moves the manager's clock on by `by` once `reached` was
    // recorded (`reached` not yet in the record before).
    bool blockingCall(std::function<bool()> call, const std::string& reached, std::chrono::seconds by) {
        // The thread captures these locals by reference, which holds because it is joined before
        // the function returns.
        std::promise<bool> result;
        auto answered = result.get_future();
        std::thread caller([&] { result.set_value(call()); });
        const bool seen = calls->waitFor(reached);
        // Done even if `reached` was not seen, so that a caller waiting on this clock can still
        // time out and the join below can end.
        clock->advance(by);
        caller.join();
        // False means either that `reached` was not recorded in time or that the call itself
        // answered false.
        return seen && answered.get();
    }
    // The timers of the button metrics named `name`, in order.
    std::vector<int64_t> timers(const std::string& name) {
        std::vector<int64_t> found;
        // Reads the file as it is now, without waiting, so the metrics in question must have been
        // written already.
        for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
            // Looking up a missing member is an error in the JSON library, so records without
            // datapoints are passed over first.
            if (!record->HasMember("datapoints")) continue;
            for (const auto& point : (*record)["datapoints"].GetArray()) {
                // The type becomes a std::string because comparing two C strings with == would
                // compare pointers; `name` already is one.
                if (std::string(point["type"].GetString()) == "timer" && point["name"].GetString() == name)
                    found.push_back(point["value"].GetInt64());
            }
        }
        return found;
    }

    // Declared first, so it is destroyed after the members below, which may still write under it.
    port::testing::TempRoot root{"im"};
    port::testing::LogCapture log;
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    // The client's own record, handed to the fakes below, which is what puts the calls to
    // different neighbours in one order. Holding it here keeps it alive after a test drops the
    // client.
    std::shared_ptr<Calls> calls = client->calls;
    std::shared_ptr<FakeSetup> setup = std::make_shared<FakeSetup>(calls);
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>(calls);
    // The real class, not a fake; what it does is not written to the record.
    std::shared_ptr<UIManager> ui = std::make_shared<UIManager>();
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>(calls);
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeRouter> router = std::make_shared<FakeRouter>(calls);
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(calls);
    std::shared_ptr<FakePrivileges> privileges = std::make_shared<FakePrivileges>();
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(calls);
    std::shared_ptr<FakeSettingsHandler> settings = std::make_shared<FakeSettingsHandler>(calls);
    // Its time moves when a test advances it, as blockingCall() does, so timeouts can be reached
    // without waiting for them.
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    // The providers differ in their flags only.
    AudioProvider holdToTalk{nullptr, {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::CLOSE_TALK, false, true,
                             false};
    AudioProvider tapToTalk{nullptr, {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::NEAR_FIELD, true, true,
                            true};
    // The third provider's stream only has to be there.
    using Stream = AudioProvider::AudioInputStream;
    // Words of 8 bytes give the stream's buffer suitable alignment. The division rounds down and
    // the + 1 makes up for it: 100 bytes would give 12 + 1 words, or 104 bytes. The stream below
    // gets a raw pointer into this vector, so it must stay declared before `third`, keep the same
    // size arguments and not be resized.
    std::vector<uint64_t> storage = std::vector<uint64_t>(Stream::calculateBufferSize(64, 2, 1) / 8 + 1);
    AudioProvider third{
        std::shared_ptr<Stream>(Stream::create(std::make_shared<orlinClientSDK::qvx_core::sds::Buffer>(
                                                   Stream::calculateBufferSize(64, 2, 1),
                                                   reinterpret_cast<uint8_t*>(storage.data())),
                                               2, 1)),
        {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::FAR_FIELD, true, false, true};
    // Declared last, so if it is still set when the fixture is destroyed it goes first, while the
    // parts it was given still exist.
    std::shared_ptr<InteractionManager> manager;
};


}  // namespace testing
}  // namespace vantorApp
}  // namespace corvane

#endif
