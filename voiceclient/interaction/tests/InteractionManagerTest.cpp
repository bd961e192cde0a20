// The interaction manager with the client and its neighbours as fakes that
// write into one record, the stop requests written by busctl and by a
// socket-IPC peer in another process, and the captive-portal checks as the
// network service stand-in publishes them.
#include "InteractionFixture.h"

namespace corvane {
namespace vantorApp {
namespace {

using namespace testing;

TEST_F(InteractionManagerTest, EveryCheckedPartIsNeeded) {
    const char* reasons[] = {"nullDefaultClient",        "nullSetupManager",  "nullMixerRecordWrapper",
                             "nullUIManager",            "nullMipcWrapper",   "nullVipcWrapper",
                             "nullNetworkStateProvider", "nullVolumeInteractionHandler", "nullSettingsHandler"};
    for (int missing = 0; missing < 9; ++missing) {
        auto without = [missing](int part, auto value) { return part == missing ? nullptr : value; };
        EXPECT_FALSE(InteractionManager::create(
            missing == 0 ? std::weak_ptr<FakeClient>() : client, {}, nullptr, without(1, setup), without(2, microphone),
            without(3, ui), without(4, mipc), without(5, vipc), without(6, network), without(7, volume), holdToTalk,
            tapToTalk, third, engine, router, without(8, settings)));
        EXPECT_TRUE(log.containsAll({"createFailed", reasons[missing]})) << reasons[missing];
    }
    // Without an engine observer, router or application the manager works.
    EXPECT_TRUE(InteractionManager::create(client, {}, nullptr, setup, microphone, ui, mipc, vipc, network, volume,
                                           holdToTalk, tapToTalk, third, nullptr, nullptr, settings));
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

// A new account: the alerts volume and the served settings reset, the
// logout, and a second later the application's restart.
TEST_F(InteractionManagerTest, ANewAccountLogsOutAndRestartsTheApplication) {
    start();
    EXPECT_TRUE(blockingCall(
        [&] {
            manager->onNewAccountRegistered();
            return true;
        },
        "logout", InteractionManager::LOGOUT_PAUSE));
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"restoreVolume 1", "resetSettings", "logout", "applicationShutdown"}));
    EXPECT_TRUE(log.contains("onNewAccountRegistered::restarting VantorApp"));

    // Already shut down: nothing more; gone: logged.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) application.reset();
        EXPECT_TRUE(blockingCall([&] { return manager->onNewAccountRegistered(), true; }, "logout",
                                 InteractionManager::LOGOUT_PAUSE));
        EXPECT_EQ(calls->take(), (std::vector<std::string>{"restoreVolume 1", "resetSettings", "logout"}));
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


}  // namespace
}  // namespace vantorApp
}  // namespace corvane
