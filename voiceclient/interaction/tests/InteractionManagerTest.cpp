// The interaction manager with the client and its neighbours as fakes that
// write into one record, the stop requests written by busctl and by a
// socket-IPC peer in another process, and the captive-portal checks as the
// network service stand-in publishes them.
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
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantor/interaction/UIManager.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/System.h"
#include "vantorutil/VipcWrapper.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using port::testing::ProgramSession;
using testing::Calls;
using testing::FakeClient;
using AudioProvider = orlinClientSDK::capabilityAgents::aip::AudioProvider;
using DialogUXState = orlinClientSDK::qvxCommon::sdkInterfaces::DialogUXStateObserverInterface::DialogUXState;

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
    bool enableSetupMode(int reason) override {
        calls->add("enableSetupMode " + std::to_string(reason));
        return enableResult;
    }
    bool disableSetupMode(int reason) override {
        calls->add("disableSetupMode " + std::to_string(reason));
        return false;
    }
    void removeSetupStateObserver(const std::shared_ptr<SetupStateObserverInterface>&) override {
        calls->add("removeSetupStateObserver");
    }
    std::shared_ptr<Calls> calls;
    std::atomic<bool> enableResult{true};
    std::atomic<bool> setupMode{false};
    std::atomic<int> state{0};
};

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
    void restoreVolumeSettingsToDefault(bool alertsOnly) override {
        calls->add("restoreVolume " + std::to_string(alertsOnly));
    }
    std::shared_ptr<Calls> calls;
};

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
    void buttonPressed(Button button) override { calls->add("button " + std::to_string(button)); }
    std::shared_ptr<Calls> calls;
};

// The setup-mode privileges: registered or not, and the values held.
class FakePrivileges : public interaction::SetupModePrivileges {
public:
    bool readSetupModePrivileges(std::vector<int>& out) override {
        out = privileges;
        return registered;
    }
    std::atomic<bool> registered{true};
    std::vector<int> privileges{0};
};

class FakeApplication : public interaction::ApplicationControl {
public:
    explicit FakeApplication(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    bool isShutdown() override { return shutDown; }
    void shutdown() override {
        calls->add("applicationShutdown");
        shutDown = true;
    }
    std::shared_ptr<Calls> calls;
    std::atomic<bool> shutDown{false};
};

class RecordingObserver : public InteractionManagerObserver {
public:
    explicit RecordingObserver(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void onDiscoMode() override { calls->add("onDiscoMode"); }
    void onEnterLowPowerMode() override { calls->add("onEnterLowPowerMode"); }
    void onMicrophoneStateChanged(bool muted) override { calls->add("onMicrophoneStateChanged " + std::to_string(muted)); }
    void onSetupModeChanged(bool on) override { calls->add("onSetupModeChanged"); }
    void onPrivacyEarcon(bool muted) override { calls->add("onPrivacyEarcon " + std::to_string(muted)); }
    void onTapRejected() override { calls->add("onTapRejected"); }
    void onTapToStart() override { calls->add("onTapToStart"); }
    std::shared_ptr<Calls> calls;
};

// The network service's captive-portal outcomes, as any process hears them.
class CaptiveChecks {
public:
    CaptiveChecks() {
        ujoEventMgr_subscriberParams_t params{};
        ujoEventMgr_setCallbackSubscribeParams(&params, &CaptiveChecks::onEvent, this);
        registered = ujoEventMgr_registerSubscriber(UJO_NETMGR_EVENT_MODULE, &params, &handle) == 0 &&
                     ujoEventMgr_subscribe(&handle, UJO_NETMGR_EVENT_GROUP_CAPTIVE_PORTAL, 0xffffffffu) == 0;
    }
    ~CaptiveChecks() {
        if (handle) ujoEventMgr_deregisterSubscriber(&handle);
    }
    static void onEvent(ujoEventMgr_eventParams_t*, void* self) { ++static_cast<CaptiveChecks*>(self)->count; }
    bool registered = false;
    std::atomic<int> count{0};
    ujoEventMgr_subscriberHandle_t handle = nullptr;
};

// Public: the rows of a table arrange the fixture's fakes.
class InteractionManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        mipc = util::MipcWrapper::create("com.corvane.vantor");
        ASSERT_TRUE(mipc);
        vipc = util::VipcWrapper::getInstance("com.corvane.vantor");
        ASSERT_TRUE(vipc);
    }
    void TearDown() override {
        manager.reset();
        if (vipc) vipc->deInitServer();
    }

    std::shared_ptr<InteractionManager> make(std::weak_ptr<FakeClient> withClient) {
        return InteractionManager::create(withClient, application, privileges, setup, microphone, ui, mipc, vipc,
                                          network, volume, holdToTalk, tapToTalk, third, engine, router, clock);
    }
    void start() {
        manager = make(client);
        ASSERT_TRUE(manager);
        manager->addObserver(observer);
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
        for (int marker = 0; marker < 2; ++marker)
            recorded.erase(std::find(recorded.rbegin(), recorded.rend(), "restoreVolume 1").base() - 1);
        return recorded;
    }
    // The caller of `call` blocks on the manager's work; runs it on a thread
    // of its own and moves the manager's clock on by `by` once `reached` was
    // recorded (`reached` not yet in the record before).
    bool blockingCall(std::function<bool()> call, const std::string& reached, std::chrono::seconds by) {
        std::promise<bool> result;
        auto answered = result.get_future();
        std::thread caller([&] { result.set_value(call()); });
        const bool seen = calls->waitFor(reached);
        clock->advance(by);
        caller.join();
        return seen && answered.get();
    }
    // The timers of the button metrics named `name`, in order.
    std::vector<int64_t> timers(const std::string& name) {
        std::vector<int64_t> found;
        for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
            if (!record->HasMember("datapoints")) continue;
            for (const auto& point : (*record)["datapoints"].GetArray()) {
                if (std::string(point["type"].GetString()) == "timer" && point["name"].GetString() == name)
                    found.push_back(point["value"].GetInt64());
            }
        }
        return found;
    }

    port::testing::TempRoot root{"im"};
    port::testing::LogCapture log;
    std::shared_ptr<util::MipcWrapper> mipc;
    std::shared_ptr<util::VipcWrapper> vipc;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<Calls> calls = client->calls;
    std::shared_ptr<FakeSetup> setup = std::make_shared<FakeSetup>(calls);
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>(calls);
    std::shared_ptr<UIManager> ui = std::make_shared<UIManager>();
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>(calls);
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeRouter> router = std::make_shared<FakeRouter>(calls);
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(calls);
    std::shared_ptr<FakePrivileges> privileges = std::make_shared<FakePrivileges>();
    std::shared_ptr<FakeApplication> application = std::make_shared<FakeApplication>(calls);
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    // The providers differ in their flags only.
    AudioProvider holdToTalk{nullptr, {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::CLOSE_TALK, false, true,
                             false};
    AudioProvider tapToTalk{nullptr, {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::NEAR_FIELD, true, true,
                            true};
    // The third provider's stream only has to be there.
    using Stream = AudioProvider::AudioInputStream;
    std::vector<uint64_t> storage = std::vector<uint64_t>(Stream::calculateBufferSize(64, 2, 1) / 8 + 1);
    AudioProvider third{
        std::shared_ptr<Stream>(Stream::create(std::make_shared<orlinClientSDK::qvx_core::sds::Buffer>(
                                                   Stream::calculateBufferSize(64, 2, 1),
                                                   reinterpret_cast<uint8_t*>(storage.data())),
                                               2, 1)),
        {}, orlinClientSDK::capabilityAgents::aip::ASRProfile::FAR_FIELD, true, false, true};
    std::shared_ptr<InteractionManager> manager;
};

TEST_F(InteractionManagerTest, EveryCheckedPartIsNeeded) {
    const char* reasons[] = {"nullDefaultClient",        "nullSetupManager", "nullMixerRecordWrapper",
                             "nullUIManager",            "nullMipcWrapper",  "nullVipcWrapper",
                             "nullNetworkStateProvider", "nullVolumeInteractionHandler"};
    for (int missing = 0; missing < 8; ++missing) {
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(InteractionManager::create(
            missing == 0 ? std::weak_ptr<FakeClient>() : client, {}, nullptr, without(1, setup), without(2, microphone),
            without(3, ui), without(4, mipc), without(5, vipc), without(6, network), without(7, volume), holdToTalk,
            tapToTalk, third, engine, router));
        EXPECT_TRUE(log.containsAll({"createFailed", reasons[missing]})) << reasons[missing];
    }
    // Without an engine observer, router or application the manager works.
    EXPECT_TRUE(InteractionManager::create(client, {}, nullptr, setup, microphone, ui, mipc, vipc, network, volume,
                                           holdToTalk, tapToTalk, third, nullptr, nullptr));
}

// The far-field microphone streams from the start; a device without one
// does not start it, and a failed start leaves no manager.
TEST_F(InteractionManagerTest, InitializeStartsTheFarFieldStream) {
    {
        auto started = make(client);
        ASSERT_TRUE(started);
        EXPECT_EQ(calls->take(), std::vector<std::string>{"startStreaming"});
    }
    microphone->farField = false;
    {
        auto started = make(client);
        ASSERT_TRUE(started);
        EXPECT_TRUE(calls->take().empty());
        EXPECT_TRUE(log.contains("Device does not have a Far field mic, do not startStreamingMicrophoneData"));
    }
    microphone->farField = true;
    microphone->startResult = false;
    EXPECT_FALSE(make(client));
    EXPECT_TRUE(log.contains("Failed to start streaming Microphone Data"));
    EXPECT_TRUE(log.contains("uninitializedInteractionManager"));
    // A second manager would find the stop request taken.
    microphone->startResult = true;
    start();
    EXPECT_FALSE(make(client));
    EXPECT_TRUE(log.containsAll({"VipcRegisterIntProperty_failed", "stopForeground"}));
}

// Any value written to "stopForeground" over either IPC stops every
// activity once.
TEST_F(InteractionManagerTest, StopRequestsFromOtherProcessesStopEverything) {
    ASSERT_TRUE(vipc->initServer(10));
    start();
    const auto busctl = port::testing::runProgram(
        "/usr/bin/busctl",
        {"--system", "call", "--", "com.corvane.vantor", "/default", "com.corvane.vantor", "setstopForegroundInt", "i",
         "-4"});
    EXPECT_EQ(busctl.code, 0);
    ASSERT_TRUE(calls->waitForCount(1));
    EXPECT_TRUE(log.contains("Received external mipc to kill foreground activity"));

    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    ASSERT_TRUE(peer.send("setint stopForeground 12345"));
    EXPECT_EQ(peer.waitFor("WROTE"), "WROTE 1");
    ASSERT_TRUE(calls->waitForCount(2));
    EXPECT_TRUE(log.contains("Received external vipc to kill foreground activity"));
    EXPECT_EQ(calls->get(), (std::vector<std::string>{"stopAllActivities", "stopAllActivities"}));
}

// The first rule that applies decides a tap; each row starts from a
// connected, idle device and ends before the next.
TEST_F(InteractionManagerTest, ATapDoesWhatTheStateAsks) {
    CaptiveChecks captive;
    ASSERT_TRUE(captive.registered);
    start();
    struct Row {
        const char* what;
        std::function<void(InteractionManagerTest&)> arrange;
        std::vector<std::string> expected;
        int captiveChecks;
    };
    const std::vector<Row> rows = {
        {"an alert sounding, in setup mode and listening",
         [](InteractionManagerTest& t) {
             t.manager->setAlertState(true, true);
             t.setup->setupMode = true;
             t.manager->onDialogUXStateChanged(DialogUXState::LISTENING);
         },
         {"stopActiveAlert"},
         0},
        {"an alert that cannot be stopped, while listening",
         [](InteractionManagerTest& t) {
             t.manager->setAlertState(true, false);
             t.manager->onDialogUXStateChanged(DialogUXState::LISTENING);
         },
         {"talkEnd"},
         0},
        {"setup mode", [](InteractionManagerTest& t) { t.setup->setupMode = true; }, {"repeatInstructions"}, 0},
        {"setup mode for a lost network",
         [](InteractionManagerTest& t) {
             t.setup->setupMode = true;
             t.setup->state = interaction::SetupModeSource::OOBE_STARTED_FOR_NETWORK_DISCONNECT;
         },
         {"onTapToStart", "tapToTalk 111 now"},
         0},
        {"music for an alarm", [](InteractionManagerTest& t) { t.manager->setContentState(true, true); },
         {"stopMusicAlarm"}, 0},
        {"ordinary music", [](InteractionManagerTest& t) { t.manager->setContentState(true, false); },
         {"onTapToStart", "tapToTalk 111 now"}, 0},
        {"external music for an alarm", [](InteractionManagerTest& t) { t.manager->setExternalMediaState(true, true); },
         {"button 1"}, 0},
        {"no engine can take the utterance", [](InteractionManagerTest& t) { t.engine->canProcess = false; },
         {"onTapRejected"}, 0},
        {"the cloud away and the local engine unavailable",
         [](InteractionManagerTest& t) {
             t.network->cloudConnected = false;
             t.engine->localUnavailable = true;
         },
         {"onTapRejected"}, 1},
        {"the cloud away, the local engine there",
         [](InteractionManagerTest& t) { t.network->cloudConnected = false; },
         {"onTapToStart", "tapToTalk 111 now"}, 0},
        {"disconnected", [](InteractionManagerTest& t) { t.network->status = 0; }, {"onTapRejected"}, 1},
    };
    // A check's event may reach its subscriber after the check returned.
    int checks = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange(*this);
        manager->tap();
        EXPECT_EQ(settled(), row.expected);
        checks += row.captiveChecks;
        EXPECT_TRUE(eventually([&] { return captive.count == checks; })) << captive.count;
        // Back to a connected, idle device.
        manager->setAlertState(false, false);
        manager->setContentState(false, false);
        manager->setExternalMediaState(false, false);
        manager->onDialogUXStateChanged(DialogUXState::IDLE);
        setup->setupMode = false;
        setup->state = 0;
        network->status = interaction::NetworkState::CONNECTED;
        network->cloudConnected = true;
        engine->canProcess = true;
        engine->localUnavailable = false;
    }

    // Pairing the accessory stops everything; a tap meanwhile does nothing.
    manager->enterQuilletPairing();
    ASSERT_TRUE(calls->waitForCount(1));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"stopAllActivities"});
    manager->tap();
    EXPECT_TRUE(settled().empty());
    // A tap decides on the state as it is: the end of pairing is queued.
    manager->exitQuilletPairing();
    EXPECT_TRUE(settled().empty());
    manager->tap();
    EXPECT_EQ(settled(), (std::vector<std::string>{"onTapToStart", "tapToTalk 111 now"}));
}

TEST_F(InteractionManagerTest, TalkAndTheAccessoryMicrophone) {
    start();
    // A refused recognition is not tried again.
    client->recognitionResult = false;
    manager->tapToTalk();
    EXPECT_EQ(settled(), (std::vector<std::string>{"onTapToStart", "tapToTalk 111 now"}));

    // With a far-field microphone the mixer is left alone.
    EXPECT_FALSE(manager->quilletMicStart());
    client->recognitionResult = true;
    EXPECT_TRUE(manager->quilletMicStart());
    manager->quilletMicStop();
    EXPECT_EQ(settled(), (std::vector<std::string>{"holdToTalk 010 now", "holdToTalk 010 now", "talkEnd"}));

    // Without one, the accessory's own path is opened and closed; a mixer
    // that cannot be opened asks nothing of the client.
    microphone->farField = false;
    EXPECT_TRUE(manager->quilletMicStart());
    manager->quilletMicStop();
    microphone->openResult = false;
    EXPECT_FALSE(manager->quilletMicStart());
    EXPECT_TRUE(log.contains("Failed to open/read quillet mic"));
    EXPECT_EQ(settled(), (std::vector<std::string>{"openMixer", "holdToTalk 010 now", "closeMixer", "talkEnd",
                                                   "openMixer"}));
}

TEST_F(InteractionManagerTest, KeysPlaybackAndTheAccessoryPlayPause) {
    start();
    manager->volumeUp();
    manager->setAlertState(true, true);
    manager->volumeUp();
    manager->volumeDown();
    manager->toggleMute();
    manager->setAlertState(true, false);
    manager->toggleMute();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"volumeUp 0", "volumeUp 1", "volumeDown 1", "toggleMute 1",
                                                       "toggleMute 0"}));

    manager->playButton();
    manager->pauseButton();
    manager->nextButton();
    manager->previousButton();
    manager->skipForwardButton();
    manager->skipBackwardButton();
    EXPECT_EQ(settled(),
              (std::vector<std::string>{"button 0", "button 1", "button 2", "button 3", "button 4", "button 5"}));

    // Play/pause on the accessory stops what sounds for an alert, else is
    // the caller's to handle.
    EXPECT_FALSE(manager->handleQuilletPlayPausePress());
    manager->setExternalMediaState(true, true);
    EXPECT_TRUE(manager->handleQuilletPlayPausePress());
    manager->setContentState(true, true);
    EXPECT_TRUE(manager->handleQuilletPlayPausePress());
    manager->setAlertState(true, true);
    EXPECT_TRUE(manager->handleQuilletPlayPausePress());
    EXPECT_EQ(settled(), (std::vector<std::string>{"button 1", "stopMusicAlarm", "stopActiveAlert"}));
    EXPECT_TRUE(log.contains("noAlertToStop"));

    manager->notifyMicrophoneState(true);
    manager->notifyPrivacyEarcon(false);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onMicrophoneStateChanged 1", "onPrivacyEarcon 0"}));
    manager->printInvalidOption();
    EXPECT_TRUE(log.waitFor("Invalid Option"));
}

// Queued work that finds the client gone is logged and dropped.
TEST_F(InteractionManagerTest, WorkForAClientThatIsGoneIsDropped) {
    start();
    client.reset();
    manager->tapToTalk();
    manager->stopForeground();
    EXPECT_FALSE(manager->quilletMicStart());
    EXPECT_TRUE(log.waitFor("Default client is null."));
    EXPECT_TRUE(eventually([&] { return log.count("Default client is null.") == 3; }));
    EXPECT_TRUE(calls->get().empty());
}

// The microphones off and on: told to the observers unless no indication is
// asked, an earcon unless silent, and the time they stayed off measured
// from a mute with an earcon only.
TEST_F(InteractionManagerTest, PrivacyTurnsTheMicrophonesOffAndMeasuresHowLong) {
    start();
    manager->disableMicrophone(false, false);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onMicrophoneStateChanged 1", "onPrivacyEarcon 1"}));
    EXPECT_FALSE(manager->isMicrophoneEnabled());
    // Privacy on: a connected tap queues the talk, which does nothing; a
    // disconnected one only logs; nor is disco mode told.
    manager->tap();
    network->status = 0;
    manager->tap();
    manager->notifyDiscoMode();
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(log.contains("Not connected, but the user turned on Privacy Mode"));

    clock->advance(std::chrono::seconds(5));
    manager->enableMicrophone(false, false);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onMicrophoneStateChanged 0", "onPrivacyEarcon 0"}));
    EXPECT_TRUE(manager->isMicrophoneEnabled());
    EXPECT_TRUE(eventually([&] { return timers("micMuteDuration") == std::vector<int64_t>{5000}; }));

    // A silent mute is not measured; no indication tells the observers nothing.
    manager->disableMicrophone(true, false);
    EXPECT_EQ(settled(), std::vector<std::string>{"onMicrophoneStateChanged 1"});
    clock->advance(std::chrono::seconds(3));
    manager->enableMicrophone(false, true);
    EXPECT_EQ(settled(), std::vector<std::string>{"onPrivacyEarcon 0"});
    manager->notifyDiscoMode();
    EXPECT_EQ(settled(), std::vector<std::string>{"onDiscoMode"});
    EXPECT_EQ(timers("micMuteDuration"), std::vector<int64_t>{5000});
}

TEST_F(InteractionManagerTest, PrivacyNeedsTheThirdProvidersStream) {
    third.stream.reset();
    start();
    manager->disableMicrophone(false, false);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(manager->isMicrophoneEnabled());
}

// Sound states are told by a direct call: no sender delivers them yet.
TEST_F(InteractionManagerTest, SilencePausesTheStreamAndSoundResumesIt) {
    start();
    manager->onSoundStateChange(SOUND_DETECTED);  // already streaming
    manager->onSoundStateChange(SILENCE);
    manager->onSoundStateChange(SILENCE);  // already paused
    manager->onSoundStateChange(LIMITED_SILENCE);
    manager->onSoundStateChange(LIMITED_SOUND_DETECTED);
    EXPECT_EQ(settled(), std::vector<std::string>{"pause 1"});
    manager->onSoundStateChange(SOUND_DETECTED);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"resume 3"});
    EXPECT_TRUE(log.contains("Already streaming data from Microphone"));
    EXPECT_TRUE(log.contains("Already NOT streaming data from Microphone"));
    EXPECT_TRUE(log.containsAll({"onSoundStateChange", "NewState", "LIMITED_SILENCE"}));
}

TEST_F(InteractionManagerTest, TheSetupModeToggleFollowsThePrivileges) {
    start();
    struct Row {
        const char* what;
        bool registered;
        std::vector<int> privileges;
        bool setupMode;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"an empty set: setup mode disabled", true, {}, false, {}},
        {"all settings", true, {0}, false, {"enableSetupMode 2", "stopAllActivities"}},
        {"a privilege, in setup mode", true, {3}, true, {"buttonHold"}},
        {"no setting registered", false, {}, false, {"enableSetupMode 2", "stopAllActivities"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        privileges->registered = row.registered;
        privileges->privileges = row.privileges;
        setup->setupMode = row.setupMode;
        manager->setupModeToggle();
        EXPECT_EQ(settled(), row.expected);
    }
    EXPECT_TRUE(log.containsAll({"getValueFailed", "invalidSetting"}));
    setup->enableResult = false;
    manager->setupModeToggle();
    settled();
    EXPECT_TRUE(log.contains("setupModeToggle::Failed to start OOBE"));
}

// Power save after 13 s on the manager's clock: the property, the platform
// shutdown recorded, the event on both IPCs; the reboot out of it.
TEST_F(InteractionManagerTest, PowerSaveAndTheRebootOutOfIt) {
    ASSERT_TRUE(vipc->initServer(10));
    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    ASSERT_TRUE(peer.send("subscribe com.corvane.vantor ENTER_POWER_SAVE"));
    ASSERT_EQ(peer.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    ProgramSession monitor("/usr/bin/dbus-monitor", {"--system", "member='ENTER_POWER_SAVE'"});
    ASSERT_FALSE(monitor.waitFor("NameAcquired").empty());
    start();
    const std::string requests = port::path("/data/power/requests");

    // In setup mode the way in ends at once, in time.
    setup->setupMode = true;
    EXPECT_TRUE(manager->enterLowPowerMode());
    EXPECT_FALSE(manager->isInLowPowerMode());
    setup->setupMode = false;

    EXPECT_TRUE(blockingCall([&] { return manager->enterLowPowerMode(); }, "onEnterLowPowerMode",
                             InteractionManager::POWER_SAVE_DELAY));
    EXPECT_TRUE(manager->isInLowPowerMode());
    EXPECT_EQ(util::System::getProperty(InteractionManager::POWER_SAVE_PROPERTY, ""), "1");
    EXPECT_EQ(peer.waitFor("EVENT"), "EVENT ENTER_POWER_SAVE");
    EXPECT_FALSE(monitor.waitFor("ENTER_POWER_SAVE").empty());
    EXPECT_EQ(settled(), (std::vector<std::string>{"onEnterLowPowerMode", "stopAllActivities"}));

    EXPECT_TRUE(manager->rebootDevice());
    EXPECT_FALSE(manager->isInLowPowerMode());
    std::ifstream recorded(requests);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "shutdown 0 \nreboot 0 \n");
}

// A new account: the alerts volume reset, the logout, and a second later
// the application's restart.
TEST_F(InteractionManagerTest, ANewAccountLogsOutAndRestartsTheApplication) {
    start();
    EXPECT_TRUE(blockingCall(
        [&] {
            manager->onNewAccountRegistered();
            return true;
        },
        "logout", InteractionManager::LOGOUT_PAUSE));
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"restoreVolume 1", "logout", "applicationShutdown"}));
    EXPECT_TRUE(log.contains("onNewAccountRegistered::restarting VantorApp"));

    // Already shut down: nothing more; gone: logged.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) application.reset();
        EXPECT_TRUE(blockingCall([&] { return manager->onNewAccountRegistered(), true; }, "logout",
                                 InteractionManager::LOGOUT_PAUSE));
        EXPECT_EQ(calls->take(), (std::vector<std::string>{"restoreVolume 1", "logout"}));
    }
    EXPECT_TRUE(log.contains("onNewAccountRegistered::m_serviceProcess expired"));
}

TEST_F(InteractionManagerTest, ShutdownLetsGoOfTheClientAndTheObservers) {
    start();
    manager->shutdown();
    EXPECT_EQ(calls->take(), std::vector<std::string>{"removeSetupStateObserver"});
    manager->tapToTalk();
    manager->notifyMicrophoneState(true);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(log.contains("Default client is null."));
}

// The input receiver's client as the button controller meets it: inputs
// pressed by the test, the mute state, consumed inputs and its release.
class FakeInputClient : public inputreceiver::InputClientInterface {
public:
    explicit FakeInputClient(std::shared_ptr<Calls> calls)
        : InputClientInterface("buttons"), calls(std::move(calls)) {}
    bool initialize() override { return true; }
    bool deinitialize() override {
        calls->add("deinitialize");
        return true;
    }
    int getMuteState() override { return muteState; }
    void addButtonComboObserver(const std::shared_ptr<inputreceiver::ButtonComboObserverInterface>& o) override {
        combinations = o;
    }
    bool processButtonCombo(const std::string&, int) override { return consume; }
    // Any input first, then the input's own operation, as the receiver calls them.
    void uber(int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onInputStateChange, std::string("UBER"), state);
        notifyObservers(&inputreceiver::InputClientObserver::onUberInputStateChange, state);
    }
    void volume(const std::string& name, int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onInputStateChange, name, state);
        notifyObservers(&inputreceiver::InputClientObserver::onVolumeInputStateChange, name, state);
    }
    void privacy(int state) {
        notifyObservers(&inputreceiver::InputClientObserver::onPrivacyInputStateChange, state);
    }
    std::shared_ptr<Calls> calls;
    std::atomic<int> muteState{inputreceiver::InputConstants::MIC_ON};
    std::atomic<bool> consume{false};
    std::weak_ptr<inputreceiver::ButtonComboObserverInterface> combinations;
};

class ButtonControllerTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        ASSERT_TRUE(vipc->initServer(10));
        start();
        blockingController = BlockingModeController::create(vipc);
        blockingHandler = DialogueBlockingHandler::create(manager);
        demoHandler = DemoModeHandler::create(manager, vipc);
        simulator = OfflineModeSimulator::create(vipc);
        ASSERT_TRUE(blockingController && blockingHandler && demoHandler && simulator);
    }
    // What the start applied (the switch's state) once it has run.
    std::vector<std::string> makeController() {
        buttons = ButtonController::create(blockingHandler, blockingController, demoHandler, manager, simulator,
                                           input, vipc);
        EXPECT_TRUE(buttons);
        input->addObserver(buttons);
        return settled();
    }
    void block(blocking::BlockCondition condition) {
        blockingController->setBlockMode(condition);
        ASSERT_TRUE(eventually([&] { return blockingController->getBlockCondition() == condition; }));
    }
    int64_t counted(const std::string& counter) {
        int64_t total = 0;
        for (const auto& event : port::metrics::readQmetEvents()) {
            auto found = event.counters.find(counter);
            if (found != event.counters.end()) total += found->second;
        }
        return total;
    }

    std::shared_ptr<FakeInputClient> input = std::make_shared<FakeInputClient>(calls);
    std::shared_ptr<BlockingModeController> blockingController;
    std::shared_ptr<DialogueBlockingHandler> blockingHandler;
    std::shared_ptr<DemoModeHandler> demoHandler;
    std::shared_ptr<OfflineModeSimulator> simulator;
    std::shared_ptr<ButtonController> buttons;
};

TEST_F(ButtonControllerTest, EveryPartButTheSimulatorIsNeeded) {
    const char* reasons[] = {"nullBlockingHandler", "nullblockingController", "nullDemoHandler",
                             "nullInteractionManager", "nullInputClient", "nullVipcWrapper"};
    for (int missing = 0; missing < 6; ++missing) {
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(ButtonController::create(without(0, blockingHandler), without(1, blockingController),
                                              without(2, demoHandler), without(3, manager), simulator,
                                              missing == 4 ? std::weak_ptr<FakeInputClient>() : input,
                                              without(5, vipc)));
        EXPECT_TRUE(log.containsAll({"createFailed", reasons[missing]})) << reasons[missing];
    }
    EXPECT_TRUE(ButtonController::create(blockingHandler, blockingController, demoHandler, manager, nullptr, input, vipc));
}

// The privacy switch as it stands at start is applied quietly; a change is
// told with its earcon, published, and ignored in the tells demo.
TEST_F(ButtonControllerTest, ThePrivacySwitchIsAppliedAndPublished) {
    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    input->muteState = inputreceiver::InputConstants::MIC_OFF;
    EXPECT_EQ(makeController(), std::vector<std::string>{"onMicrophoneStateChanged 1"});
    ASSERT_TRUE(peer.send("getint PRIVACY"));
    EXPECT_EQ(peer.waitFor("VALUE"), "VALUE 9");

    input->privacy(inputreceiver::InputConstants::MIC_ON);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onMicrophoneStateChanged 0", "onPrivacyEarcon 0"}));
    ASSERT_TRUE(peer.send("getint PRIVACY"));
    EXPECT_EQ(peer.waitFor("VALUE"), "VALUE 8");
    input->privacy(inputreceiver::InputConstants::CLICK);
    EXPECT_TRUE(log.contains("muteState invalid value"));

    demoHandler->setDemoMode(demo::DemoConstants::ORLIN_TELLS);
    ASSERT_TRUE(eventually([&] { return demoHandler->isOrlinTells(); }));
    settled();
    input->privacy(inputreceiver::InputConstants::MIC_OFF);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(manager->isMicrophoneEnabled());
}

TEST_F(ButtonControllerTest, TheActionButtonTapsAndHolds) {
    makeController();
    input->uber(inputreceiver::InputConstants::CLICK);
    EXPECT_EQ(settled(), (std::vector<std::string>{"onTapToStart", "tapToTalk 111 now"}));

    // Blocked dialogue: a tap only stops a sounding alert.
    blockingHandler->enterBlockMode(blocking::OTA_BLOCK);
    ASSERT_TRUE(calls->waitFor("stopAllActivities"));
    calls->take();
    input->uber(inputreceiver::InputConstants::CLICK);
    manager->setAlertState(true, true);
    input->uber(inputreceiver::InputConstants::DOUBLE_CLICK);
    EXPECT_EQ(settled(), std::vector<std::string>{"stopActiveAlert"});
    manager->setAlertState(false, false);
    blockingHandler->exitBlockMode();

    // A long hold toggles setup mode, unless blocked; a consumed input is
    // the input client's.
    input->uber(inputreceiver::InputConstants::LONG_HOLD);
    EXPECT_EQ(settled(), (std::vector<std::string>{"enableSetupMode 2", "stopAllActivities"}));
    block(blocking::OTA_BLOCK);
    input->uber(inputreceiver::InputConstants::LONG_HOLD);
    EXPECT_TRUE(settled().empty());
    EXPECT_TRUE(eventually([&] { return counted("setupModeBlockedByUio") == 1; }));
    block(blocking::NOT_BLOCKED);
    input->consume = true;
    input->uber(inputreceiver::InputConstants::CLICK);
    EXPECT_TRUE(settled().empty());
}

TEST_F(ButtonControllerTest, VolumeKeysHeldTogetherChangeNothing) {
    makeController();
    using IC = inputreceiver::InputConstants;
    input->volume(IC::VOLUME_DOWN, IC::BUTTON_DOWN);
    input->volume(IC::VOLUME_UP, IC::CLICK);
    input->volume(IC::VOLUME_DOWN, IC::BUTTON_UP);
    input->volume(IC::VOLUME_UP, IC::CLICK);
    input->volume(IC::VOLUME_DOWN, IC::REPEAT);
    manager->setAlertState(true, true);
    input->volume(IC::VOLUME_UP, IC::REPEAT);
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"volumeUp 0", "volumeDown 0", "volumeUp 1"}));
    EXPECT_EQ(log.count("invalid name"), 1u);
}

// Standby: power save entered, the standby block set; the next key down
// reboots once.
TEST_F(ButtonControllerTest, StandbyAndTheRebootOnTheNextKey) {
    makeController();
    auto combinations = input->combinations.lock();
    ASSERT_TRUE(combinations);
    EXPECT_TRUE(blockingCall(
        [&] {
            combinations->onStandbyCombination();
            return true;
        },
        "onEnterLowPowerMode", InteractionManager::POWER_SAVE_DELAY));
    EXPECT_TRUE(eventually([&] { return blockingController->getBlockCondition() == blocking::DEVICE_STANDBY_BLOCK; }));
    EXPECT_TRUE(manager->isInLowPowerMode());

    input->uber(inputreceiver::InputConstants::BUTTON_DOWN);
    EXPECT_FALSE(manager->isInLowPowerMode());
    input->volume(inputreceiver::InputConstants::VOLUME_UP, inputreceiver::InputConstants::BUTTON_DOWN);
    std::ifstream recorded(port::path("/data/power/requests"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(recorded), {}), "shutdown 0 \nreboot 0 \n");
    EXPECT_EQ(log.count("Rebooting to clear low power mode"), 1u);
}

TEST_F(ButtonControllerTest, CombinationsAndTheControllersEnd) {
    ProgramSession peer(UX_PEER, {"vipc", "com.corvane.ledd"});
    ASSERT_EQ(peer.waitFor("READY"), "READY");
    ASSERT_TRUE(peer.send("subscribe com.corvane.vantor simulateOfflineMode"));
    ASSERT_EQ(peer.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
    makeController();
    auto combinations = input->combinations.lock();
    ASSERT_TRUE(combinations);
    combinations->onSimulateOfflineCombination();
    EXPECT_EQ(peer.waitFor("EVENT"), "EVENT simulateOfflineMode i:1");
    combinations->onDiscoModeCombination();
    combinations->onVolumeResetCombination();
    block(blocking::UIO_BLOCK);
    combinations->onFactoryResetCombination();
    combinations->onDiscoModeCombination();  // blocked
    EXPECT_EQ(settled(), (std::vector<std::string>{"onDiscoMode", "restoreVolume 0"}));
    EXPECT_TRUE(eventually([&] { return counted("factoryResetIssuedDuringUio") == 1; }));
    EXPECT_EQ(counted("factoryResetButtons"), 1);

    combinations.reset();
    buttons.reset();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"removeSetupStateObserver", "deinitialize"}));
}

class ResetObserver : public FactoryResetObserverInterface {
public:
    explicit ResetObserver(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    void onFactoryResetStateChanged(int state, int type) override {
        calls->add("reset " + std::to_string(state) + " " + std::to_string(type));
    }
    std::shared_ptr<Calls> calls;
};

// The factory reset service is a socket-IPC peer in another process, which
// also hears the stop of every activity.
class FactoryResetHelperTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        ASSERT_TRUE(vipc->initServer(10));
        ASSERT_EQ(service.waitFor("READY"), "READY");
        ASSERT_TRUE(service.send("subscribe com.corvane.vantor StoppedAllActivities"));
        ASSERT_EQ(service.waitFor("SUBSCRIBED"), "SUBSCRIBED 1");
        blockingController = BlockingModeController::create(vipc);
        helper = FactoryResetHelper::create(blockingController, volume, client, setup, executor, vipc);
        ASSERT_TRUE(helper);
        helper->addObserver(resetObserver);
    }
    void send(const std::string& line) {
        ASSERT_TRUE(service.send("event " + line));
        ASSERT_EQ(service.waitFor("SENT"), "SENT 1");
    }

    ProgramSession service{UX_PEER, {"vipc", "com.corvane.factoryreset"}};
    std::shared_ptr<util::ScheduledExecutor> executor = util::ScheduledExecutor::create();
    std::shared_ptr<BlockingModeController> blockingController;
    std::shared_ptr<ResetObserver> resetObserver = std::make_shared<ResetObserver>(calls);
    std::shared_ptr<FactoryResetHelper> helper;
};

TEST_F(FactoryResetHelperTest, EveryPartIsNeeded) {
    const char* messages[] = {"blockingModeController", "volumeInteractionHandler", "defaultClient",
                              "setupManager",           "scheduledExecutor",        "vipcWrapper"};
    for (int missing = 0; missing < 6; ++missing) {
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(FactoryResetHelper::create(without(0, blockingController), without(1, volume),
                                                missing == 2 ? std::weak_ptr<FakeClient>() : client, without(3, setup),
                                                without(4, executor), without(5, vipc)));
        EXPECT_TRUE(log.contains(std::string("init failed. ") + messages[missing] + " = nullptr")) << missing;
    }
    struct Row {
        const char* text;
        int code;
    };
    for (const Row& row : {Row{"SUPER_DEEP", 0}, Row{"DEEP", 1}, Row{"SHALLOW", 2}, Row{"", 3}, Row{"deep", 3}})
        EXPECT_EQ(FactoryResetHelper::resetTypeCode(row.text), row.code) << row.text;
}

// A deep reset in setup mode: the observers told, setup mode left, every
// activity stopped and said so, interaction blocked, volumes restored, the
// account logged out.
TEST_F(FactoryResetHelperTest, AStartedResetQuietsTheDevice) {
    setup->setupMode = true;
    send("FactoryResetStarted s:DEEP");
    ASSERT_TRUE(calls->waitFor("logout"));
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"reset 1 1", "disableSetupMode 5", "stopAllActivities",
                                                       "restoreVolume 1", "logout"}));
    EXPECT_TRUE(log.contains("failed to disable setup mode"));
    EXPECT_EQ(service.waitFor("EVENT"), "EVENT StoppedAllActivities");
    EXPECT_TRUE(eventually(
        [&] { return blockingController->getBlockCondition() == blocking::DEVICE_INITIATED_BLOCK; }));

    // Outside setup mode, an unlisted type; a failure changes nothing else.
    setup->setupMode = false;
    send("FactoryResetStarted s:FACTORY");
    ASSERT_TRUE(calls->waitFor("logout"));
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"reset 1 3", "stopAllActivities", "restoreVolume 1", "logout"}));
    send("FactoryResetFailed");
    ASSERT_TRUE(calls->waitFor("reset 2 3"));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"reset 2 3"});
    EXPECT_EQ(blockingController->getBlockCondition(), blocking::DEVICE_INITIATED_BLOCK);
}

TEST_F(FactoryResetHelperTest, ABadEventOrAGoneClientStopsEarly) {
    send("FactoryResetStarted i:1");
    EXPECT_TRUE(log.waitFor("VipcGetStringParamFailed reason"));
    client.reset();
    send("FactoryResetStarted s:SHALLOW");
    EXPECT_TRUE(log.waitFor("Default client is null."));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"reset 1 2"});
    EXPECT_EQ(blockingController->getBlockCondition(), blocking::NOT_BLOCKED);
}

class FakeSnoozer : public interaction::AlertSnoozer {
public:
    explicit FakeSnoozer(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
    int snooze(const std::string& token) override {
        calls->add("snooze '" + token + "'");
        return answer;
    }
    std::shared_ptr<Calls> calls;
    std::atomic<int> answer{SNOOZED};
};

class LocalCommandObserverTest : public InteractionManagerTest {
public:
    void SetUp() override {
        InteractionManagerTest::SetUp();
        observer = LocalCommandObserver::create(client, snoozer, router);
        ASSERT_TRUE(observer);
    }
    // What the command did once the observer's queued stops have run.
    std::vector<std::string> command(const std::string& word) {
        observer->onLocalCommandDetected(word, 10, 20);
        // A snooze with no token queued behind the stops marks their end.
        snoozer->answer = interaction::AlertSnoozer::INVALID_TOKEN;
        observer->onLocalCommandDetected(Words::LOCAL_COMMAND_SNOOZE, 10, 20);
        auto recorded = calls->take();
        EXPECT_FALSE(recorded.empty());
        if (!recorded.empty() && recorded.back() == "snooze ''") recorded.pop_back();
        return recorded;
    }
    using Words = localewakeword::LocaleConstants;
    std::shared_ptr<FakeSnoozer> snoozer = std::make_shared<FakeSnoozer>(calls);
    std::shared_ptr<LocalCommandObserver> observer;
};

TEST_F(LocalCommandObserverTest, NeedsALiveClientAndTheAlertsHandler) {
    EXPECT_FALSE(LocalCommandObserver::create(std::weak_ptr<FakeClient>(), snoozer));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullDefaultClient"}));
    EXPECT_FALSE(LocalCommandObserver::create(client, nullptr));
    EXPECT_TRUE(log.containsAll({"createFailed", "nullAlertsEndpointHandler"}));
}

// The first row that applies, for a stop and for a snooze the endpoint took.
TEST_F(LocalCommandObserverTest, StopAndSnoozeActOnWhatRings) {
    struct Row {
        const char* what;
        bool idle, alert, musicAlarm, externalAlarm;
        std::vector<std::string> stop;
        std::vector<std::string> snooze;  // after the endpoint's "snooze ''"
    };
    const std::vector<Row> rows = {
        {"an alert and a music alarm", true, true, true, false, {"stopActiveAlert"}, {}},
        {"a music alarm", true, false, true, true, {"stopMusicAlarm"}, {"stopMusicAlarm"}},
        {"an external music alarm", true, false, false, true, {"button 1"}, {"button 1"}},
        {"an alert while the user is answered", false, true, true, true, {}, {}},
        {"nothing ringing", true, false, false, false, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        observer->onDialogUXStateChanged(row.idle ? DialogUXState::IDLE : DialogUXState::SPEAKING);
        observer->setAlertState(row.alert ? 1 : 3, 1);
        observer->setContentState(1, row.musicAlarm);
        observer->setExternalMediaState(row.externalAlarm ? 1 : 2, true);
        EXPECT_EQ(command(Words::LOCAL_COMMAND_STOP), row.stop);
        EXPECT_EQ(command(Words::LOCAL_COMMAND_CANCEL), row.stop);
        snoozer->answer = interaction::AlertSnoozer::SNOOZED;
        auto expected = row.snooze;
        expected.insert(expected.begin(), "snooze ''");
        EXPECT_EQ(command(Words::LOCAL_COMMAND_SNOOZE), expected);
    }
    EXPECT_TRUE(log.contains("Stopped alert locally."));
    EXPECT_TRUE(log.contains("Snoozing external music alarm locally."));
}

TEST_F(LocalCommandObserverTest, AFailedSnoozeOrBadInputChangesNothing) {
    observer->onDialogUXStateChanged(DialogUXState::IDLE);
    observer->setContentState(1, true);
    for (int answer : {interaction::AlertSnoozer::INVALID_TOKEN, interaction::AlertSnoozer::FAILED}) {
        snoozer->answer = answer;
        EXPECT_EQ(command(Words::LOCAL_COMMAND_SNOOZE), std::vector<std::string>{"snooze ''"});
    }
    EXPECT_TRUE(log.contains("Failed to snooze due to invalid token"));
    EXPECT_TRUE(log.contains("Failed to snooze"));

    const uint64_t allOnes = ~uint64_t{0};
    const std::vector<std::pair<uint64_t, uint64_t>> badIndices = {{5, 5}, {6, 5}, {allOnes, allOnes}, {1, allOnes}};
    for (const auto& indices : badIndices)
        observer->onLocalCommandDetected(Words::LOCAL_COMMAND_STOP, indices.first, indices.second);
    EXPECT_EQ(log.count("Invalid indexes received"), badIndices.size());
    observer->onLocalCommandDetected("dance", 1, 2);
    EXPECT_TRUE(log.contains("Received an unsupported command."));
    EXPECT_TRUE(calls->get().empty());

    // Shut down, the client is let go: a stop logs and does nothing.
    observer->shutdown();
    observer->onLocalCommandDetected(Words::LOCAL_COMMAND_STOP, 1, 2);
    EXPECT_TRUE(log.waitFor("null default client"));
    EXPECT_TRUE(calls->get().empty());
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
