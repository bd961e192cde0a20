#include "vantor/app/VantorApplication.h"
#include "vantor/app/DeviceLocalPairClient.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "BusPeers.h"
#include "clientsdk/cloud/teststack/TestCloud.h"
#include "audiomgr/AudioManager.h"
#include "clientsdk/Configuration.h"
#include "lyrantdevice/LyrantFactory.h"
#include "mipc.h"
#include "port/port_path.h"
#include "port/testbus.h"
#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/session.h"
#include "port/testing/temp_root.h"
#include "ujo_vipc_clock.h"
#include "vantor/alerts/AlertsEndpointHandler.h"
#include "vantor/bluetooth/BluetoothLayer.h"
#include "vantor/connectivity/AudioInputPowerManager.h"
#include "vantor/connectivity/InternetConnectionMonitor.h"
#include "vantor/connectivity/LPMSoundStateEventHandler.h"
#include "vantor/connectivity/OrlinEndpointManager.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"
#include "vantor/connectivity/RegistrationStatusMonitor.h"
#include "vantor/connectivity/ThrottleDownloadsIndicator.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/hybridrouter/HybridMessageRouterFactory.h"
#include "vantor/interaction/ClientControl.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/interaction/MixerRecordWrapper.h"
#include "vantor/interaction/MultichannelConfigurer.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/metrics/GadgetManager.h"
#include "vantor/metrics/MetricSink.h"
#include "vantor/metrics/SystemMonitors.h"
#include "vantor/multiroom/QRNMediaPlayerFactory.h"
#include "vantor/pending/PlaceholderMediaPlayer.h"
#include "vantor/playback/TtsPlayer.h"
#include "vantor/plugins/PluginAgents.h"
#include "vantor/settings/EqualizerSettings.h"
#include "vantor/settings/SettingAgents.h"
#include "vantor/spotify/SpotifyAdapter.h"
#include "vantor/spotify/VantorChannelVolume.h"
#include "vantor/statepublishing/DevicePublishers.h"
#include "vantor/statepublishing/DeviceStateObservers.h"
#include "vantor/statepublishing/StatePublishers.h"
#include "vantor/statepublishing/TimeObservers.h"
#include "vantor/wakeword/LocaleAssets.h"
#include "vantor/wakeword/RavixComponents.h"
#include "vantorutil/System.h"

using namespace corvane::vantorApp;
using corvane::util::System;
using port::testing::eventually;

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);
// The audio manager client's transport outlives the private bus.
static const bool kQuietEnd = port::testing::endWithVerdictWhenBusGoes(MipcSetTerminationHandler);

namespace {

using Counters = std::vector<std::pair<std::string, int64_t>>;

// The start's records. The microphone record wrapper's error count, which
// its record thread writes whenever it ends (with the application, after
// a failed start's record), is left out, and so are the records made on
// the client's connection threads whenever they run: the authorisation's
// failed token reads of a device not registered and the endpoint
// manager's count of each connection change.
std::vector<Counters> records() {
    std::vector<Counters> out;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        Counters counters;
        const std::string source = (*record).HasMember("source") && (*record)["source"].IsString()
                                       ? (*record)["source"].GetString()
                                       : "";
        // The socket-IPC wrapper counts each call to a daemon the test does
        // not run (the UX event daemon's events, first of all).
        bool leftOut = source == "OrlinEndpointManager" || source == "vipcWrapper";
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            // A text beside the counters (a part's class or type) is not counted.
            if (!point["value"].IsInt64()) continue;
            counters.emplace_back(point["name"].GetString(), point["value"].GetInt64());
            leftOut |= counters.back().first == "ERROR.recordStreamErrors";
            leftOut |= counters.back().first == "getAuthTokenFailed";
            // The interaction manager counts the microphones turned on (the
            // privacy switch's state applied at start) on its own thread, in
            // no fixed order with the rest.
            leftOut |= counters.back().first == "enableMicrophone";
        }
        if (!leftOut) out.push_back(counters);
    }
    return out;
}

constexpr const char* kDeviceProperties = R"({"serialNumber":"SN0042","deviceTypeId":"TYPE7","productName":"Echo"})";
constexpr const char* kWakeWordMap = "/system/etc/locale_to_available_wakewords_map.json";
constexpr const char* kTranscriptions = "/system/etc/transcription_config.json";
constexpr const char* kTranscriptionTable = R"({"en-US":{"VANTOR":"Vantor"}})";
constexpr const char* kBaseConfig = R"({"miscDatabase":{"databaseFilePath":"/data/misc.db"},)"
                                    R"("deviceSettings":{"databaseFilePath":"/data/settings.db"},)"
                                    R"("capabilitiesDelegate":{"databaseFilePath":"/data/capabilities.db"},)"
                                    R"("certifiedSender":{"databaseFilePath":"/data/certified.db"},)"
                                    // Nothing connects yet: the gateway only has to be named.
                                    R"("ozl":{"endpoint":"https://127.0.0.1:9"},)"
                                    R"("qvxGatewayManager":{"qvxGateway":"https://127.0.0.1:9"}})";
const Counters kGatewayCreated{{"ERROR.Init.qvxGatewayManager", 0}};
// Without the shared-memory service the stream lives in private memory.
const Counters kSharedMemoryRefused{{"ERROR.shm_open", 1}};
const Counters kMicStreamPrivate{{"ERROR.Init.createSharedMemory_vantor-micStream", 1}};
const Counters kAlertsEndpointCreated{{"ERROR.Init.AlertsEndpointHandler", 0}};
const Counters kAudioInputPowerManagerCreated{{"ERROR.Init.AudioInputPowerManager", 0}};
// The local command observer's checks of its parts, each passed.
const std::vector<Counters> kLocalCommandObserverCreated{{{"ERROR.Create.nullDefaultClient", 0}},
                                                         {{"ERROR.Create.nullAlertsEndpointHandler", 0}}};
// The interaction manager's stop of every activity at the client.
constexpr const char* kActivitiesStopped = "stopForeground:stopping all activities";
// The UX event arbitrator's do-not-disturb observer: the client's device
// settings have no such setting yet.
const Counters kDoNotDisturbObserverRefused{{"ERROR.Create.addSettingsCallbackFailed", 1}};
// The setup flow: the setup daemon's status cannot be read (no daemon), the
// Wi-Fi update manager is made, and a device not registered enables setup
// mode as it starts.
const std::vector<Counters> kSetupFlowCreated{{{"status", 1}}, {{"CreateFailed", 0}}};
const Counters kSetupModeEnabled{{"enableSetupModeSuccess", 1}};
// The microphone record wrapper's, made and started on the private stream.
const std::vector<Counters> kRecordWrapperCreated{{{"ERROR.Create.mixerCrashedEventSubscriptionFailed", 0}},
                                                  {{"ERROR.Create.nullAudioInputStream", 0}},
                                                  {{"ERROR.Create.uninitializedMixerRecordWrapper", 0}},
                                                  {{"ERROR.Init.nullMixerHandler", 0}},
                                                  {{"ERROR.Init.nullAudioStreamWriter", 0}}};
const Counters kInitialized{{"VantorAppInitialized", 1}};
// The connection manager told the internet's state at once by the monitor,
// once through the client, once by the application: no network here.
const std::vector<Counters> kConnectionManagerCreated{{{"connectedToInternet", 0}}, {{"connectedToInternet", 0}}};
// A start on a private stream, in order.
std::vector<Counters> privateStreamStartRecords() {
    std::vector<Counters> out{kGatewayCreated, kSharedMemoryRefused, kMicStreamPrivate};
    out.insert(out.end(), kRecordWrapperCreated.begin(), kRecordWrapperCreated.end());
    out.insert(out.end(), kSetupFlowCreated.begin(), kSetupFlowCreated.end());
    out.push_back(kDoNotDisturbObserverRefused);
    out.insert(out.end(), kConnectionManagerCreated.begin(), kConnectionManagerCreated.end());
    out.push_back(kAlertsEndpointCreated);
    out.insert(out.end(), kLocalCommandObserverCreated.begin(), kLocalCommandObserverCreated.end());
    out.insert(out.end(), {kSetupModeEnabled, kAudioInputPowerManagerCreated, kInitialized});
    return out;
}
// The default client's owners, as counted and logged (an error unless 1).
int64_t defaultClientOwners(const std::vector<Counters>& got, port::testing::LogCapture& log) {
    if (got.empty() || got.back().size() != 1 || got.back()[0].first != "Init.DefaultClientOwners") return -1;
    const auto count = got.back()[0].second;
    const bool logged =
        log.contains("Default client owners:count=" + std::to_string(count), count == 1 ? UJO_LOG_INFO : UJO_LOG_ERROR);
    return logged ? count : -1;
}
const Counters kInitializeFailed{{"VantorAppInitialized", 0}, {"VantorAppInitializeFailed", 1}};

int busctlSetInitialized(const std::string& value) {
    return port::testing::runProgram("/usr/bin/busctl", {"--system", "call", "--", "com.corvane.vantor", "/default",
                                                         "com.corvane.vantor", "setInitializedInt", "i", value})
        .code;
}

using orlinClientSDK::qvxCommon::qvx::initialization::OrlinClientSDKInit;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
namespace bluetooth = corvane::bluetooth;
using lyrant::LyrantSpeakerMipc;
using ::vantor::pending::PlaceholderControl;

// Every placeholder a test may switch to fail or count the calls of.
std::vector<PlaceholderControl*> placeholders() {
    using namespace orlinClientSDK::equalizer;
    return {&MetricResubmitter::placeholder(),
            &MetricSink::placeholder(),
            &SDKConfigEqualizerConfiguration::placeholder(),
            &MiscDBEqualizerStorage::placeholder(),
            &AlertsRescheduler::placeholder(),
            &SntpdObserver::placeholder(),
            &QRNMediaPlayerFactory::placeholder(),
            &VantorChannelVolumeFactory::placeholder(),
            &ConnectionObserver::placeholder(),
            &IdleStateIndicator::placeholder(),
            &SpotifyDisplayNameUpdater::placeholder(),
            &SpotifyController::placeholder(),
            &OxaStateObserver::placeholder(),
            &bluetooth::UjoBTSessionManager::placeholder(),
            &bluetooth::UjoBTCallbackRegistry::placeholder(),
            &bluetooth::BluetoothDeviceManager::placeholder(),
            &bluetooth::BluetoothHostController::placeholder(),
            &bluetooth::HeadlessBluetoothKeyEventObserver::placeholder(),
            &bluetooth::BluetoothOxaCommsManager::placeholder(),
            &bluetooth::BluetoothPeriodicMetricHandler::placeholder(),
            &orlinClientSDK::capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage::placeholder(),
            &LocaleChangeRequestor::placeholder(),
            &WakeWordCapabilities::placeholder(),
            &LocaleAssetsManager::placeholder(),
            &corvane::vantorApp::smarthub::SmartHubProvider::placeholder(),
            &corvane::vantorApp::GadgetManager::placeholder(),
            &corvane::vantorApp::SystemMonitorManager::placeholder(),
            &orlinClientSDK::hybridRouter::HybridMessageRouterFactory::placeholder(),
            &orlinClientSDK::hybridRouter::LocalCapabilitiesDelegate::placeholder(),
            &corvane::vantorApp::SettingsChangeObserver::placeholder(),
            &corvane::vantorApp::TimeSequenceMetricSink::placeholder(),
            &corvane::vantorApp::PresenceObserver::placeholder(),
            &corvane::vantorApp::StateObserverAdapter::placeholder(),
            &corvane::vantorApp::AlertsPublisher::placeholder(),
            &corvane::vantorApp::SpeakerSettingsPublisher::placeholder(),
            &corvane::vantorApp::EqualizerChangePublisher::placeholder(),
            &corvane::vantorApp::VolumeInteractionHandler::placeholder(),
            &corvane::vantorApp::SettingsInteractionHandler::placeholder(),
            &corvane::vantorApp::AlertsEndpointHandler::placeholder(),
            &corvane::vantorApp::MediaPortabilityMetricRecorderDelegate::placeholder(),
            &orlinClientSDK::capabilityAgents::audioPlayer::AudioPlayer::placeholder(),
            &corvane::vantorApp::AudioOutputObserver::placeholder(),
            &corvane::vantorApp::RavixAudioStateObserver::placeholder(),
            &corvane::vantorApp::RavixManager::placeholder(),
            &corvane::vantorApp::WakeWordJSONParser::placeholder(),
            &corvane::vantorApp::TTSObserverAdapter::placeholder(),
            &::vantor::ttsplayer::TtsPlayer::placeholder(),
            &corvane::vantorApp::AFEDiagPublisher::placeholder(),
            &corvane::vantorApp::AFEVoiceMessagingModePublisher::placeholder(),
            &corvane::vantorApp::RavixAcousticEventManager::placeholder(),
            &corvane::vantorApp::AEDAssetsManager::placeholder(),
            &corvane::vantorApp::RavixAcousticEventStateAdapter::placeholder()};
}

// The calls of a placeholder that begin with `prefix`.
std::vector<std::string> callsStartingWith(const PlaceholderControl& placeholder, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& call : placeholder.calls())
        if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    return out;
}

// How often the application shut down (its players log their own).
size_t applicationShutdowns(const port::testing::LogCapture& log) {
    const auto texts = log.texts();
    return size_t(std::count(texts.begin(), texts.end(), "doShutdown"));
}

// Makes the creation of the named player fail: the engine makes every
// player it is asked for once its speaker exists.
std::function<void(ApplicationParts&)> failPlayer(const char* name) {
    return [name](ApplicationParts& parts) {
        parts.createPlayer = [name, make = parts.createPlayer](
                                 MetricRecorderPtr recorder, const std::string& player,
                                 std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                                 PowerResourceManagerPtr power) -> MediaPlayerPtr {
            return player == name ? nullptr : make(std::move(recorder), player, std::move(fading), std::move(power));
        };
    };
}

// Makes the creation of the named speaker fail while the audio daemon
// serves the others.
std::function<void(ApplicationParts&)> failSpeaker(const char* name) {
    return [name](ApplicationParts& parts) {
        parts.createSpeaker = [name, make = parts.createSpeaker](const std::string& player) {
            return player == name ? nullptr : make(player);
        };
    };
}

// The mixer the record wrapper reads: every fetch gives the same block of
// known samples, a little apart, until the wrapper closes it.
class ServingMixer : public MixerRecordLibrary {
public:
    static constexpr int kWords = 160;
    static int16_t sample(size_t index) { return int16_t(index * 37 + 11); }

    ServingMixer() {
        for (size_t i = 0; i < kWords; ++i) m_block[i] = sample(i);
    }
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }

    Handle openRec(const char*) override { return open(); }
    Handle openRecCh(const char*, unsigned) override { return open(); }
    void* getBufRecTimed(Handle handle, int* status, int* size, uint64_t* timestamp) override {
        *status = -1;
        *size = 0;
        if (!handle) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *status = 0;
        *size = int(sizeof(m_block));
        *timestamp = ++m_fetches;
        return m_block;
    }
    int releaseBufRec(Handle handle) override { return handle ? 0 : -1; }
    void close(Handle) override { ++m_closes; }
    int lpmControl(Handle handle, int) override { return handle ? 0 : -19; }
    int multiChannelAsrSetup(const int*, int, bool, int) override { return 0; }

private:
    Handle open() {
        ++m_opens;
        return &m_handleTarget;
    }

    int16_t m_block[kWords];
    std::atomic<int> m_opens{0};
    std::atomic<int> m_closes{0};
    std::atomic<uint64_t> m_fetches{0};
    int m_handleTarget = 0;
};

// The UX event daemon as a process of its own, printing each request the
// application's arbitrator sends it, in order.
class CuedPeer {
public:
    CuedPeer() : m_process({VUTIL_PEER, "cued"}) { m_ready = m_process.waitLine("READY") == "READY"; }
    bool ready() const { return m_ready; }
    // The requests it got up to the first whose text holds `needle`; empty
    // when none came.
    std::vector<std::string> readUntil(const std::string& needle) {
        std::vector<std::string> got;
        std::string line;
        while (m_process.readLine(line)) {
            if (line.compare(0, 4, "GOT ") != 0) continue;
            got.push_back(line);
            if (line.find(needle) != std::string::npos) return got;
        }
        return {};
    }
private:
    port::testing::Process m_process;
    bool m_ready = false;
};

// A UX event another process publishes over D-Bus once the start is over:
// the UX event daemon gets it after everything the start queued.
std::vector<std::string> uxEventsOfTheStart(CuedPeer& cued) {
    port::testing::Process publisher({UX_PEER, "mipc", "com.kiln42.smarthomeux"});
    std::string sent;
    if (publisher.waitLine("READY") != "READY" || !publisher.writeLine("event playUXEvent s:test-marker") ||
        !publisher.readLine(sent) || sent != "SENT 1")
        return {};
    return cued.readUntil("test-marker");
}

// How many of `got` clear the named event.
size_t clearsOf(const std::vector<std::string>& got, const std::string& name) {
    return std::count_if(got.begin(), got.end(), [&](const std::string& line) {
        return line.compare(0, 16, "GOT ClearUXEvent") == 0 &&
               line.find("\"name\":\"" + name + "\"") != std::string::npos;
    });
}

class VantorApplicationTest : public ::testing::Test {
public:
    // The SDK's configuration and the placeholders' switches are
    // process-wide: each test starts afresh.
    VantorApplicationTest() {
        // Daemons a test does not start are not waited for: a connect to one
        // gives up at once.
        const ujoVipc_clock_t skipping = ujoVipc_skippingClock();
        ujoVipc_setClock(&skipping);
        resetPlaceholders();
        root.writeFile("/deviceprop.json", kDeviceProperties);
        root.writeFile(kWakeWordMap, R"({"en-US":["VANTOR"]})");
        root.writeFile(kTranscriptions, kTranscriptionTable);
        root.makeDir("/data");
        EXPECT_EQ(buttond.waitFor("ready"), "ready");
    }
    ~VantorApplicationTest() override {
        OrlinClientSDKInit::uninitialize();
        resetPlaceholders();
        ujoVipc_setClock(nullptr);
    }
    static void resetPlaceholders() {
        for (auto* placeholder : placeholders()) placeholder->reset();
        VantorChannelVolumeFactory::setChannelVolumeFails(false);
        LocaleAssetsManager::setSetupFails(false);
        corvane::vantorApp::RavixAcousticEventManager::setLoadFails(false);
    }
    std::string writeConfig(const std::string& name, const std::string& json) {
        auto path = root.path() + "/" + name;
        std::ofstream(path) << json;
        return path;
    }
    // The stores the client needs, then an empty second file.
    std::string baseConfig() { return writeConfig("a.json", kBaseConfig); }
    std::vector<std::string> configs() { return {baseConfig(), writeConfig("b.json", "{}")}; }
    // The audio daemon host the speakers subscribe to, its calls recorded
    // under the test's root.
    void startAudioHost() {
        if (audioHost) return;
        root.makeDir("/data/mixer_meta");
        port::testing::Process::Options options;
        options.setEnv = {"PORT_ROOT=" + root.path()};
        options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
        options.stderrFile = root.path() + "/host.log";
        audioHost =
            std::make_unique<port::testing::Process>(std::vector<std::string>{AUDIOHOSTD_PATH, "--unpaced"}, options);
        ASSERT_EQ(audioHost->waitLine("ready", std::chrono::milliseconds(20000)), "ready");
        ASSERT_TRUE(eventually([] { return calvex::audio::framework::AudioManager::getInstance()->isServerReady(); }));
    }
    // The device's parts with the audio daemon running, the microphone
    // served by the test's mixer; the engine's speakers and players are
    // kept by name.
    ApplicationParts parts() {
        startAudioHost();
        return partsWithoutAudioHost();
    }
    ApplicationParts partsWithoutAudioHost() {
        auto parts = ApplicationParts::real();
        parts.mixerRecord.mixer = mixer;
        parts.createSpeaker = [this, make = parts.createSpeaker](const std::string& name) {
            auto speaker = make(name);
            std::lock_guard<std::mutex> lock(madeMutex);
            if (speaker) speakersMade[name] = speaker;
            return speaker;
        };
        parts.createPlayer = [this, make = parts.createPlayer](
                                 MetricRecorderPtr recorder, const std::string& name,
                                 std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                                 PowerResourceManagerPtr power) {
            auto player = make(std::move(recorder), name, std::move(fading), std::move(power));
            std::lock_guard<std::mutex> lock(madeMutex);
            if (player) playersMade.push_back(name);
            return player;
        };
        return parts;
    }
    size_t playersNamed(const std::string& name) {
        std::lock_guard<std::mutex> lock(madeMutex);
        return size_t(std::count(playersMade.begin(), playersMade.end(), name));
    }

public:
    port::testing::TempRoot root;
    port::testing::LogCapture log;
    // The button daemon, as on the device: the input client and the
    // low-power sound handler read its mute state at the start.
    port::testing::ProgramSession buttond{BUTTOND, {}};
    std::unique_ptr<port::testing::Process> audioHost;
    std::mutex madeMutex;
    std::map<std::string, std::shared_ptr<LyrantSpeakerMipc>> speakersMade;
    std::vector<std::string> playersMade;
    const std::shared_ptr<ServingMixer> mixer = std::make_shared<ServingMixer>();
    // A further configuration file a step's failure needs.
    std::string extraConfig = writeConfig("extra.json", "{}");
};

// A VIPC service whose server cannot start.
class RefusingVipc : public corvane::util::VipcWrapper {
public:
    RefusingVipc() : VipcWrapper("com.corvane.vantor", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    bool initServer(int) override { return false; }
};

struct FatalCase {
    const char* name;
    std::function<void(ApplicationParts&)> breakPart;
    bool noPaths;
    // The device properties, when not the fixture's.
    const char* deviceProperties;
    bool missingSecondPath;
    const char* secondConfig;  // none for "{}"
    const char* text;
    const char* counter;                          // none for a failure without its own counter
    PlaceholderControl& (*failingPlaceholder)();  // none when a part or file fails instead
    bool afterGateway;                            // the gateway step recorded its success before
    // An event-manager module that cannot be subscribed to: a file stands
    // where its folder would be made (0 for none).
    int blockedEventModule = 0;
    // The audio daemon is not running: no speaker can be made.
    bool withoutAudioDaemon = false;
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationFatalTest : public VantorApplicationTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(VantorApplicationFatalTest, LogsItsTextCountsAndStopsAtTheStartStage) {
    const auto& c = GetParam();
    auto parts = c.withoutAudioDaemon ? partsWithoutAudioHost() : this->parts();
    if (c.breakPart) c.breakPart(parts);
    if (c.failingPlaceholder) c.failingPlaceholder().setCreateFails(true);
    std::vector<std::string> paths;
    if (!c.noPaths) paths = configs();
    if (c.missingSecondPath) paths[1] = root.path() + "/missing.json";
    if (c.secondConfig) writeConfig("b.json", c.secondConfig);
    if (c.deviceProperties) root.writeFile("/deviceprop.json", c.deviceProperties);
    if (c.blockedEventModule) root.writeFile("/dev/socket/eventmgr/" + std::to_string(c.blockedEventModule), "");

    EXPECT_FALSE(VantorApplication::create(paths, parts));

    std::string text = c.text;
    if (c.missingSecondPath) text += paths[1];
    EXPECT_TRUE(log.contains(text, UJO_LOG_ERROR)) << log.dump();
    EXPECT_TRUE(log.contains("Failed to initialize VantorApplication", UJO_LOG_ERROR));
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "START");
    std::vector<Counters> expected;
    if (c.afterGateway) expected.push_back(kGatewayCreated);
    if (c.counter) expected.push_back({{c.counter, 1}});
    expected.push_back(kInitializeFailed);
    // The metrics service writes its records after the call returns.
    EXPECT_TRUE(eventually([&] { return records().size() >= expected.size(); }));
    EXPECT_EQ(records(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationFatalTest,
    ::testing::Values(
        FatalCase{"Mipc", [](ApplicationParts& p) { p.createMipc = [](const char*) { return nullptr; }; }, false,
                  nullptr, false, nullptr, "Failed to initialize MIPC", "ERROR.Init.MIPC", nullptr, false},
        FatalCase{"NoConfigPaths", nullptr, true, nullptr, false, nullptr,
                  "initializeFailed:reason=no config paths supplied", nullptr, nullptr, false},
        FatalCase{"PowerResourceManager",
                  [](ApplicationParts& p) { p.buildPowerResourceManager = [](const std::string&) { return nullptr; }; },
                  false, nullptr, false, nullptr, "InitializeFailed:Failed to create PowerResourceManager",
                  "ERROR.Create.PowerResourceManager", nullptr, false},
        FatalCase{"MissingConfigFile", nullptr, false, nullptr, true, nullptr,
                  "initializeFailed:error while reading file=", nullptr, nullptr, false},
        FatalCase{"VipcCreate", [](ApplicationParts& p) { p.getVipc = [](const std::string&) { return nullptr; }; },
                  false, nullptr, false, nullptr, "Failed to create VIPCWrapper", "ERROR.Init.VIPCCreate", nullptr,
                  false},
        FatalCase{"VipcInit",
                  [](ApplicationParts& p) {
                      p.getVipc = [](const std::string&) { return std::make_shared<RefusingVipc>(); };
                  },
                  false, nullptr, false, nullptr, "Failed to initialize VIPCWrapper", "ERROR.Init.VIPCInit", nullptr,
                  false},
        FatalCase{"MalformedConfigFile", nullptr, false, nullptr, false, "{\"vantorApp\":", "Failed to initialize SDK!",
                  "ERROR.Init.OrlinClientSDK", nullptr, false},
        FatalCase{"ArtifactWrapperFactory",
                  [](ApplicationParts& p) {
                      p.createArtifactWrapperFactory = [](std::shared_ptr<corvane::util::VipcWrapper>) {
                          return nullptr;
                      };
                  },
                  false, nullptr, false, nullptr, "Failed to initialize ArtifactWrapperFactory",
                  "ERROR.Init.ArtifactWrapperFactory", nullptr, false},
        FatalCase{"AlertsRescheduler", nullptr, false, nullptr, false, nullptr, "Failed to create alertsRescheduler",
                  "ERROR.Init.alertsRescheduler", &AlertsRescheduler::placeholder, false},
        FatalCase{"TimeObserver", nullptr, false, nullptr, false, nullptr, "Failed to create LocalTimeObserver",
                  "ERROR.Init.localTimeObserver", &SntpdObserver::placeholder, false},
        // The speech player's speaker cannot subscribe to the audio manager,
        // and the engine makes no player without it.
        FatalCase{"SpeechPlayerWithoutTheAudioDaemon", nullptr, false, nullptr, false, nullptr,
                  "Failed to create media player for speech!", "ERROR.Init.speakerMediaPlayer", nullptr, false, 0,
                  true},
        FatalCase{"SpeechPlayer", failPlayer("SpeakMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create media player for speech!", "ERROR.Init.speakerMediaPlayer", nullptr, false},
        FatalCase{"AudioSpeaker", failSpeaker("AudioMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed To create AudioSpeaker", "ERROR.Init.audioMediaPlayer", nullptr, false},
        FatalCase{"LocalContentPlayers", failPlayer("AudioMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create LyrantMediaPlayer for content!", nullptr, nullptr, false},
        FatalCase{"MultiRoomContentPlayers", nullptr, false, nullptr, false, nullptr,
                  "Failed to create QRNMediaPlayer for content!", nullptr, &QRNMediaPlayerFactory::placeholder, false},
        FatalCase{"NotificationsPlayer", failPlayer("NotificationsMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create media player for notifications!", "ERROR.Init.notificationsMediaPlayer", nullptr,
                  false},
        FatalCase{"RingtonePlayer", failPlayer("RingtoneMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create media player for ringtones!", "ERROR.Init.ringtoneMediaPlayer", nullptr, false},
        FatalCase{"AlertsPlayer", failPlayer("AlertsMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create media player for alerts!", "ERROR.Init.alertsMediaPlayer", nullptr, false},
        FatalCase{"SystemSoundPlayer", failPlayer("SystemSoundMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create media player for earcons!", nullptr, nullptr, false},
        FatalCase{"AdapterPlayer", failPlayer("spotify_esdkMediaPlayer"), false, nullptr, false, nullptr,
                  "Failed to create mediaPlayer:playerId=spotify_esdk", "ERROR.Init.adapterMediaPlayer", nullptr,
                  false},
        FatalCase{"ChannelVolumeFactory", nullptr, false, nullptr, false, nullptr,
                  "Failed To create vantorChannelVolumeFactory", "ERROR.Init.vantorChannelVolumeFactory",
                  &VantorChannelVolumeFactory::placeholder, false},
        FatalCase{"AudioChannelVolume",
                  [](ApplicationParts&) { VantorChannelVolumeFactory::setChannelVolumeFails(true); }, false, nullptr,
                  false, nullptr, "Failed To create audioChannelVolumeInterface",
                  "ERROR.Init.audioChannelVolumeInterface", nullptr, false},
        FatalCase{"DeviceInfoWithoutSerial", nullptr, false, R"({"deviceTypeId":"TYPE7"})", false, nullptr,
                  "Failed to create DeviceInfo", "ERROR.Init.deviceInfo", nullptr, false},
        FatalCase{"DeviceInfoFromAnEmptyFile", nullptr, false, "", false, nullptr, "Failed to create DeviceInfo",
                  "ERROR.Init.deviceInfo", nullptr, false},
        FatalCase{"ConnectionObserver", nullptr, false, nullptr, false, nullptr, "Failed to create ConnectionObserver",
                  "ERROR.Init.connectionObserver", &ConnectionObserver::placeholder, false},
        FatalCase{"IdleStateIndicator", nullptr, false, nullptr, false, nullptr,
                  "Failed to create Idle State Indicator", nullptr, &IdleStateIndicator::placeholder, false},
        // The light authentication service's events.
        FatalCase{"AuthDelegate", nullptr, false, nullptr, false, nullptr, "Creation of AuthDelegate failed!",
                  "ERROR.Init.authDelegate", nullptr, false, 2},
        FatalCase{"CapabilitiesDelegateWithoutStorage", nullptr, false, nullptr, false,
                  R"({"capabilitiesDelegate":{"databaseFilePath":""}})", "Creation of CapabilitiesDelegate failed!",
                  "ERROR.Init.capabilitiesDelegate", nullptr, false},
        // The network manager's events.
        FatalCase{"InternetConnectionMonitor", nullptr, false, nullptr, false, nullptr,
                  "Failed to create InternetConnectionMonitor", "ERROR.Init.internetConnectionMonitor", nullptr, false,
                  34},
        FatalCase{"GatewayManagerWithoutStorage", nullptr, false, nullptr, false,
                  R"({"miscDatabase":{"databaseFilePath":""}})", "Creation of QVXGatewayManager failed.",
                  "ERROR.Init.qvxGatewayManager", nullptr, false},
        // The messaging service's account events.
        FatalCase{"VLinkController", nullptr, false, nullptr, false, nullptr, "Failed to create VLink Controller",
                  "ERROR.Init.vlinkController", nullptr, true, 11},
        FatalCase{"DisplayNameUpdater", nullptr, false, nullptr, false, nullptr,
                  "Failed to create a Spotify Display Name Updater.", "ERROR.Init.spotifyDisplayNameUpdater",
                  &SpotifyDisplayNameUpdater::placeholder, true},
        FatalCase{"SpotifyController", nullptr, false, nullptr, false, nullptr, "Failed to create SpotifyController",
                  "ERROR.Init.spotifyController", &SpotifyController::placeholder, true},
        FatalCase{"OxaStateObserver", nullptr, false, nullptr, false, nullptr, "Failed to create OxaStateObserver",
                  "ERROR.Init.OxaStateObserver", &OxaStateObserver::placeholder, true}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

struct BluetoothCase {
    const char* name;
    PlaceholderControl& (*failingPlaceholder)();
    const char* reason;
    const char* counter;
};

void PrintTo(const BluetoothCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationBluetoothTest : public VantorApplicationTest,
                                       public ::testing::WithParamInterface<BluetoothCase> {};

// A failed Bluetooth start-up is logged at error level, not critical:
// the level is the same here, the text and the counters tell them apart.
TEST_P(VantorApplicationBluetoothTest, FailsTheStartAtTheBluetoothStage) {
    const auto& c = GetParam();
    // Process-wide instances: made afresh under the switch.
    bluetooth::UjoBTCallbackRegistry::releaseInstance();
    bluetooth::UjoBTSessionManager::releaseInstance();
    c.failingPlaceholder().setCreateFails(true);

    EXPECT_FALSE(VantorApplication::create(configs(), parts()));

    EXPECT_TRUE(log.contains(std::string("Disable Bluetooth:reason=") + c.reason, UJO_LOG_ERROR)) << log.dump();
    EXPECT_TRUE(log.contains("Failed to initialize Bluetooth", UJO_LOG_ERROR));
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "BLUETOOTH_START");
    std::vector<Counters> expected{kGatewayCreated};
    if (c.counter) expected.push_back({{c.counter, 1}});
    expected.push_back({{"ERROR.Init.Bluetooth", 1}});
    expected.push_back(kInitializeFailed);
    EXPECT_TRUE(eventually([&] { return records().size() >= expected.size(); }));
    EXPECT_EQ(records(), expected);
    bluetooth::UjoBTCallbackRegistry::releaseInstance();
    bluetooth::UjoBTSessionManager::releaseInstance();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationBluetoothTest,
    ::testing::Values(BluetoothCase{"SessionManager", &bluetooth::UjoBTSessionManager::placeholder,
                                    "UjoBTSessionManager is nullptr", "ERROR.Init.UjoBTSessionManager"},
                      BluetoothCase{"CallbackRegistry", &bluetooth::UjoBTCallbackRegistry::placeholder,
                                    "UjoBTCallbackRegistry is nullptr", "ERROR.Init.UjoBTCallbackRegistry"},
                      BluetoothCase{"DeviceManager", &bluetooth::BluetoothDeviceManager::placeholder,
                                    "BluetoothDeviceManager is nullptr", "ERROR.Init.BluetoothDeviceManager"},
                      BluetoothCase{"HostController", &bluetooth::BluetoothHostController::placeholder,
                                    "BluetoothHostController is nullptr", "ERROR.Init.BluetoothHostController"}),
    [](const ::testing::TestParamInfo<BluetoothCase>& info) { return std::string(info.param.name); });

struct LaterFatalCase {
    const char* name;
    std::function<void(VantorApplicationTest&)> breakStep;
    const char* text;
    const char* counter;  // none for a failure without its own counter
};

void PrintTo(const LaterFatalCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationLaterFatalTest : public VantorApplicationTest,
                                        public ::testing::WithParamInterface<LaterFatalCase> {};

// The steps after the Bluetooth start-up leave its completed stage.
TEST_P(VantorApplicationLaterFatalTest, LogsItsTextCountsAndStopsAtTheBluetoothStage) {
    const auto& c = GetParam();
    c.breakStep(*this);
    auto paths = configs();
    paths.push_back(extraConfig);

    EXPECT_FALSE(VantorApplication::create(paths, parts()));

    EXPECT_TRUE(log.contains(c.text, UJO_LOG_ERROR)) << log.dump();
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "BLUETOOTH_COMPLETE");
    std::vector<Counters> expected{kGatewayCreated};
    if (c.counter) expected.push_back({{c.counter, 1}});
    expected.push_back(kInitializeFailed);
    EXPECT_TRUE(eventually([&] { return records().size() >= expected.size(); }));
    EXPECT_EQ(records(), expected);
}

std::function<void(VantorApplicationTest&)> failing(PlaceholderControl& (*placeholder)()) {
    return [placeholder](VantorApplicationTest&) { placeholder().setCreateFails(true); };
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationLaterFatalTest,
    ::testing::Values(
        LaterFatalCase{
            "SoftwareUpdateStorage",
            failing(&orlinClientSDK::capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage::placeholder),
            "Failed to create SoftwareUpdateStorage", "ERROR.Init.softwareUpdateStorage"},
        LaterFatalCase{"SmartHubProvider", failing(&corvane::vantorApp::smarthub::SmartHubProvider::placeholder),
                       "Failed to create SmartHubProvider", "ERROR.Init.smartHubProvider"},
        LaterFatalCase{"GadgetManager", failing(&corvane::vantorApp::GadgetManager::placeholder),
                       "Failed to create GadgetManager", "ERROR.Init.gadgetManager"},
        LaterFatalCase{"DeviceSettingStorage",
                       [](VantorApplicationTest& t) {
                           t.extraConfig = t.writeConfig("c.json", R"({"deviceSettings":{"databaseFilePath":""}})");
                       },
                       "Failed to create deviceSettingStorage", nullptr},
        LaterFatalCase{"LocaleChangeRequestor", failing(&LocaleChangeRequestor::placeholder),
                       "Failed to create localeChangeRequestor", "ERROR.Init.LocaleChangeRequestor"},
        LaterFatalCase{"SystemWakeWordsWithoutTheMap",
                       [](VantorApplicationTest& t) { std::remove(t.root.at(kWakeWordMap).c_str()); },
                       "Failed to create System WakeWordCapabilities", "ERROR.Init.SystemWakeWordCapabilities"},
        LaterFatalCase{"LocaleAssetsManager", failing(&LocaleAssetsManager::placeholder),
                       "Failed to create localeAssetsManager", "ERROR.Init.LocaleAssetsManager"},
        LaterFatalCase{"SystemMonitorStart", failing(&corvane::vantorApp::SystemMonitorManager::placeholder),
                       "Failed to start systemMonitorManager", "ERROR.Init.StartSystemMonitorManager"}),
    [](const ::testing::TestParamInfo<LaterFatalCase>& info) { return std::string(info.param.name); });

TEST_F(VantorApplicationTest, WithoutTheLocalisationFolderTheSystemWakeWordsAreMadeTwice) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    const std::string map = "create:" + root.at("/system/etc/") + "/locale_to_available_wakewords_map.json";
    EXPECT_EQ(WakeWordCapabilities::placeholder().count(map), 2u);
    EXPECT_TRUE(eventually([] { return records().size() >= 2; }));
    for (const auto& record : records())
        for (const auto& counter : record) EXPECT_NE(counter.first, "ERROR.Init.DownloadedWakeWordCapabilities");
    application->shutdown();
    EXPECT_EQ(LocaleAssetsManager::placeholder().count("shutdown"), 1u);
}

TEST_F(VantorApplicationTest, ALocalisationFolderWithoutTheMapFallsBackToTheSystemWakeWords) {
    root.makeDir("/data/i18n");
    System::setProperty("persist.vantor.i18nConfig", root.at("/data/i18n").c_str());
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(log.contains("Failed to create Downloaded WakeWordCapabilities", UJO_LOG_WARNING)) << log.dump();
    EXPECT_TRUE(eventually([] { return records().size() >= 3; }));
    EXPECT_EQ(records()[1], Counters({{"ERROR.Init.DownloadedWakeWordCapabilities", 1}}));
    application->shutdown();
}

struct RouterCase {
    const char* name;
    const char* mode;  // none for unset
    bool hybrid;
};

void PrintTo(const RouterCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationRouterTest : public VantorApplicationTest, public ::testing::WithParamInterface<RouterCase> {};

// Only "hybrid" exactly, or no choice, routes through the local engine as
// well; the account adapter follows the registration either way.
TEST_P(VantorApplicationRouterTest, PicksItsMessageRouterFactory) {
    const auto& c = GetParam();
    if (c.mode) System::setProperty("persist.vantor.MessageRouter", c.mode);
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(
        log.contains(std::string("initialize:persist.vantor.MessageRouter=") + (c.mode ? c.mode : ""), UJO_LOG_INFO))
        << log.dump();
    const size_t expected = c.hybrid ? 1u : 0u;
    EXPECT_EQ(orlinClientSDK::hybridRouter::HybridMessageRouterFactory::placeholder().count("construct"), expected);
    EXPECT_EQ(orlinClientSDK::hybridRouter::LocalCapabilitiesDelegate::placeholder().count("create"), expected);
    application->shutdown();
    EXPECT_EQ(corvane::vantorApp::SystemMonitorManager::placeholder().count("stop"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, VantorApplicationRouterTest,
                         ::testing::Values(RouterCase{"Cloud", "cloud", false},
                                           RouterCase{"Capitalised", "Hybrid", false},
                                           RouterCase{"Hybrid", "hybrid", true}, RouterCase{"Unset", nullptr, true}),
                         [](const ::testing::TestParamInfo<RouterCase>& info) { return std::string(info.param.name); });

TEST_F(VantorApplicationTest, ARefusedSharedMemoryKeepsTheStreamPrivateAndPublishesNothing) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(log.contains("Failed to create shared memory:name=vantor-micStream", UJO_LOG_ERROR)) << log.dump();
    EXPECT_FALSE(log.contains("Created shared memory for AudioInputStream"));
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "COMPLETE");
    auto size = port::testing::runProgram(
        "/usr/bin/busctl",
        {"--system", "call", "--", "com.corvane.vantor", "/default", "com.corvane.vantor", "getmicStreamShmSizeInt"});
    EXPECT_NE(size.output, "ui 0 0\n");
    EXPECT_EQ(size.output.find("ui 0 "), std::string::npos) << size.output;
    // The mixer's words go into the private stream all the same, whole
    // blocks in their order.
    auto stream = AudioStreamController::getInstance()->getAudioStream();
    ASSERT_TRUE(stream);
    auto reader = stream->createReader(MicrophoneStream::ReaderPolicy::BLOCKING, true);
    ASSERT_TRUE(reader);
    std::vector<int16_t> words(2 * ServingMixer::kWords);
    size_t got = 0;
    while (got < words.size()) {
        const auto n = reader->read(words.data() + got, words.size() - got, std::chrono::seconds(10));
        ASSERT_GT(n, 0) << "no microphone words";
        got += size_t(n);
    }
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], ServingMixer::sample(i % ServingMixer::kWords)) << "word " << i;
    EXPECT_EQ(mixer->opens(), 1);
    application->shutdown();
    // Shut down, the wrapper closes the mixer and its stream: readers get
    // what was written before (the record thread may have run ahead of the
    // reader, by at most the stream's whole capacity) and then nothing more.
    EXPECT_EQ(mixer->closes(), 1);
    int16_t word;
    size_t left = 0;
    const size_t capacity = stream->getDataSize();
    while (left <= capacity && reader->read(&word, 1, std::chrono::milliseconds(0)) > 0) ++left;
    EXPECT_LE(left, capacity) << "the stream went on after shutdown";
    EXPECT_EQ(reader->read(&word, 1, std::chrono::milliseconds(0)), 0);
}

// The audio daemon host on the private bus: its "mixerCrashed" reaches
// the application's record wrapper, which keeps the stream it is recording.
TEST_F(VantorApplicationTest, TheAudioDaemonsMixerCrashReachesTheRecordWrapper) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    ASSERT_TRUE(eventually([&] { return mixer->opens() == 1; }));
    ASSERT_TRUE(eventually([] { return calvex::audio::framework::AudioManager::getInstance()->isServerReady(); }));

    ASSERT_EQ(soundctltest::hostControl(root.at("/run/audiohost/control"), "event mixerCrashed"), "ok");
    EXPECT_TRUE(log.waitFor("RecoverStreamTask")) << log.dump();
    EXPECT_TRUE(log.waitFor("Actively Streaming.  Returning"));
    EXPECT_EQ(mixer->opens(), 1);
    EXPECT_EQ(mixer->closes(), 0);
    application->shutdown();
    EXPECT_EQ(mixer->closes(), 1);
}

// The throttle level as another process reads it from the running
// application's service.
std::string busctlThrottleLevel() {
    const auto result = port::testing::runProgram(
        "/usr/bin/busctl",
        {"--system", "call", "--", "com.corvane.vantor", "/default", "com.corvane.vantor",
         std::string("get") + ThrottleDownloadsIndicator::PROPERTY + "Str"},
        "", true);
    const auto quote = result.output.find('"');
    return quote == std::string::npos ? result.output
                                      : result.output.substr(quote + 1, result.output.rfind('"') - quote - 1);
}

TEST_F(VantorApplicationTest, PublishesTheThrottleLevelThatSoftwareUpdateStatusesMove) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_EQ(busctlThrottleLevel(), ThrottleDownloadsIndicator::NO_LIMIT);
    auto publishOta = [](const char* status) {
        return port::testing::runProgram(OTA_EVENT_PUBLISHER, {"7", "1", "1", status}).code;
    };
    // Downloading pauses the assets' downloads; no updates lifts it.
    ASSERT_EQ(publishOta("u32:9"), 0);
    EXPECT_TRUE(eventually([] { return busctlThrottleLevel() == ThrottleDownloadsIndicator::PAUSED; }));
    ASSERT_EQ(publishOta("u32:6"), 0);
    EXPECT_TRUE(eventually([] { return busctlThrottleLevel() == ThrottleDownloadsIndicator::NO_LIMIT; }));
    application->shutdown();
}

TEST_F(VantorApplicationTest, AClientThatCannotBeBuiltFailsTheStartAfterTheClientStage) {
    // No cloud endpoint: the client's message router cannot be made.
    auto paths = configs();
    paths.push_back(writeConfig("c.json", R"({"ozl":{"endpoint":""}})"));
    EXPECT_FALSE(VantorApplication::create(paths, parts()));
    EXPECT_TRUE(log.contains("Failed to build SDK Client!", UJO_LOG_ERROR)) << log.dump();
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "DEFAULT_CLIENT_COMPLETE");
    EXPECT_TRUE(eventually([] { return records().size() >= 5; }));
    auto got = records();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], Counters({{"ERROR.Init.clientRegistry", 1}}));
    EXPECT_EQ(got.back(), kInitializeFailed);
}

struct ClientStageCase {
    const char* name;
    PlaceholderControl& (*failingPlaceholder)();  // or none: `breakPart` breaks the step
    const char* text;  // none for a failure counted without a log entry
    const char* counter;
    std::function<void(ApplicationParts&)> breakPart = {};
};

void PrintTo(const ClientStageCase& c, std::ostream* out) { *out << c.name; }

// Another holder of an integer property on the application's VIPC service:
// the part that registers it cannot.
void takeIntProperty(ApplicationParts& parts, const char* name) {
    auto getVipc = parts.getVipc;
    parts.getVipc = [getVipc, name](const std::string& service) {
        auto vipc = getVipc(service);
        if (vipc)
            vipc->registerIntProperty(
                name, [](int& value, void*) { return value = 0, true; }, [](int, void*) { return false; }, nullptr);
        return vipc;
    };
}

// The microphone's mode: the multichannel configurer's.
void takeMultichannelModeProperty(ApplicationParts& parts) {
    takeIntProperty(parts, MultichannelConfigurer::MODE_PROPERTY);
}

// The stop request's: the interaction manager's.
void takeStopForegroundProperty(ApplicationParts& parts) {
    takeIntProperty(parts, corvane::vantorApp::InteractionManager::STOP_FOREGROUND_PROPERTY);
}

// Another holder of the endpoint's property on the application's VIPC
// service: the endpoint manager cannot register it.
void takeEndpointProperty(ApplicationParts& parts) {
    auto getVipc = parts.getVipc;
    parts.getVipc = [getVipc](const std::string& service) {
        auto vipc = getVipc(service);
        if (vipc)
            vipc->registerStringProperty(
                corvane::vantorApp::OrlinEndpointManager::PROPERTY, [](std::string&, void*) { return false; },
                [](std::string, void*) { return false; }, nullptr);
        return vipc;
    };
}

// The application's power resource manager with the audio input power
// manager's resource already taken.
void takeAudioInputResource(ApplicationParts& parts) {
    auto build = parts.buildPowerResourceManager;
    parts.buildPowerResourceManager = [build](const std::string& name) {
        auto manager = build(name);
        static std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface::PowerResourceId>
            taken;
        if (manager) {
            taken = manager->create(corvane::vantorApp::AudioInputPowerManager::RESOURCE_ID, false,
                                    orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface::
                                        PowerResourceLevel::STANDBY_MED);
        }
        return manager;
    };
}

class VantorApplicationClientStageTest : public VantorApplicationTest,
                                         public ::testing::WithParamInterface<ClientStageCase> {};

// The steps wiring the built client leave the client's completed stage.
TEST_P(VantorApplicationClientStageTest, LogsItsTextCountsAndStopsAtTheClientStage) {
    const auto& c = GetParam();
    if (c.failingPlaceholder) c.failingPlaceholder().setCreateFails(true);
    auto parts = this->parts();
    if (c.breakPart) c.breakPart(parts);

    EXPECT_FALSE(VantorApplication::create(configs(), parts));

    if (c.text) EXPECT_TRUE(log.contains(c.text, UJO_LOG_ERROR)) << log.dump();
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "DEFAULT_CLIENT_COMPLETE");
    // The metrics service writes its records after the call returns; the
    // failed start's is the last.
    EXPECT_TRUE(eventually([] {
        auto got = records();
        return got.size() >= 2 && got.back() == kInitializeFailed;
    }));
    auto got = records();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], Counters({{c.counter, 1}}));
    EXPECT_EQ(got.back(), kInitializeFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationClientStageTest,
    ::testing::Values(
        ClientStageCase{"MultichannelConfigurer", nullptr, "Failed to create MultichannelASRConfigurer!",
                        "ERROR.Init.multichannelASRConfigurer", takeMultichannelModeProperty},
        ClientStageCase{"SettingsChangeObserver", &corvane::vantorApp::SettingsChangeObserver::placeholder,
                        "Failed to create SettingsChangeObserver", "ERROR.Init.settingsChangeObserver"},
        ClientStageCase{"OrlinEndpointManager", nullptr, "Failed to create mOrlinEndpointManager",
                        "ERROR.Init.OrlinEndpointManager", takeEndpointProperty},
        ClientStageCase{"StateObserverAdapter", &corvane::vantorApp::StateObserverAdapter::placeholder,
                        "Failed to create stateObserverAdapter", "ERROR.Init.stateObserverAdapter"},
        ClientStageCase{"AlertsPublisher", &corvane::vantorApp::AlertsPublisher::placeholder,
                        "Failed to create alertsPublisher", "ERROR.Init.alertsPublisher"},
        ClientStageCase{"SpeakerSettingsPublisher", &corvane::vantorApp::SpeakerSettingsPublisher::placeholder,
                        "Failed to create speakerSettingsPublisher", "ERROR.Init.speakerSettingsPublisher"},
        ClientStageCase{"EqualizerChangePublisher", &corvane::vantorApp::EqualizerChangePublisher::placeholder,
                        "Failed to create EqualizerChangePublisher", "ERROR.Init.equalizerChangePublisher"},
        ClientStageCase{"VolumeInteractionHandler", &corvane::vantorApp::VolumeInteractionHandler::placeholder,
                        "Failed to create VolumeInteractionHandler", "ERROR.Init.VolumeInteractionHandler"},
        ClientStageCase{"InteractionManager", nullptr, "Failed to create InteractionManager",
                        "ERROR.Init.InteractionManager", takeStopForegroundProperty},
        ClientStageCase{"AlertsEndpointHandler", &corvane::vantorApp::AlertsEndpointHandler::placeholder,
                        "Failed to create AlertsEndpointHandler", "ERROR.Init.AlertsEndpointHandler"}),
    [](const ::testing::TestParamInfo<ClientStageCase>& info) { return std::string(info.param.name); });

TEST_F(VantorApplicationTest, HandsTheBuiltClientToTheLocaleChangeRequestor) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_FALSE(log.contains("Failed to build vantor only capabilities!"));
    EXPECT_EQ(LocaleChangeRequestor::placeholder().count("setDefaultClient"), 1u);
    // The parts made over it, each once and given all it needs.
    // The multichannel configurer took the requestor's locales once.
    EXPECT_EQ(LocaleChangeRequestor::placeholder().count("getLocales"), 1u);
    EXPECT_FALSE(log.contains("Failed to create MultichannelASRConfigurer!")) << log.dump();
    EXPECT_EQ(corvane::vantorApp::SettingsChangeObserver::placeholder().count("create"), 1u);
    EXPECT_EQ(corvane::vantorApp::SelectedEngineObserver::placeholder().count("setSettingsManager"), 1u);
    // The streaming controller follows the registration status: a
    // registration the platform's service publishes reaches it.
    port::testing::ProgramSession registration{UX_PEER, {"mipc", "com.kiln42.qzp.event"}};
    ASSERT_EQ(registration.waitFor("READY"), "READY");
    ASSERT_TRUE(registration.send("event UJO_QZP_EVENTS b:01000000"));
    ASSERT_EQ(registration.waitFor("SENT"), "SENT 1");
    EXPECT_TRUE(eventually([] { return SpotifyController::placeholder().count("onRegistrationStatusChanged") == 1; }));
    // Only the arbitrator's observer of the do-not-disturb setting, which the
    // client's device settings do not hold yet, is refused.
    EXPECT_EQ(log.count("addObserverFailed"), log.count("addObserverFailed:reason=invalidSetting,settingIndex=0"))
        << log.dump();
    // The recorder's second sink, over the time-sequence builder.
    EXPECT_EQ(corvane::vantorApp::TimeSequenceMetricSink::placeholder().count("create"), 1u);
    EXPECT_FALSE(log.contains("SettingsChangeObserver:createFailed")) << log.dump();
    EXPECT_FALSE(log.contains("Failed to create AssetsBudgetManager")) << log.dump();
    application->shutdown();
}

// The player service's requests reach the client's playback router through
// the local control manager: a pause and a seek given as text, each
// refused by the router, which has no local operations; an unknown word
// reaches nothing.
TEST_F(VantorApplicationTest, ThePlayerServicesRequestsReachThePlaybackRouter) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    port::testing::ProgramSession player{UX_PEER, {"mipc", "com.corvane.vantor.player"}};
    ASSERT_EQ(player.waitFor("READY"), "READY");
    for (const char* event : {"event playback s:Pause", "event playback s:pause", "event seekTo s:90000"}) {
        ASSERT_TRUE(player.send(event));
        ASSERT_EQ(player.waitFor("SENT"), "SENT 1") << event;
    }
    EXPECT_TRUE(eventually([&] {
        return log.contains("localOperation:reason=unsupportedByRouter,operation=1") &&
               log.contains("localSeekTo:reason=unsupportedByRouter,position=90000,fromStart=1");
    })) << log.dump();
    EXPECT_EQ(log.count("localOperation:"), 1u);
    EXPECT_TRUE(log.contains("UnknownOperation")) << log.dump();
    application->shutdown();
}

TEST_F(VantorApplicationTest, WithoutOptionalBluetoothPartsStillStarts) {
    bluetooth::HeadlessBluetoothKeyEventObserver::placeholder().setCreateFails(true);
    bluetooth::BluetoothOxaCommsManager::placeholder().setCreateFails(true);
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_EQ(bluetooth::BluetoothPeriodicMetricHandler::placeholder().count("start"), 1u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "COMPLETE");
    application->shutdown();
}

TEST_F(VantorApplicationTest, MergesTheConfigurationFilesInOrderWithTheInterruptModel) {
    auto first = writeConfig("first.json", R"({"vantorApp":{"a":1,"b":1,"c":1}})");
    auto second = writeConfig("second.json", R"({"vantorApp":{"b":2,"c":2}})");
    auto third = writeConfig("third.json", R"({"vantorApp":{"c":3}})");

    auto application = VantorApplication::create({baseConfig(), first, second, third}, parts());
    ASSERT_TRUE(application);

    auto node = ConfigurationNode::getRoot()["vantorApp"];
    int a = 0, b = 0, c = 0;
    EXPECT_TRUE(node.getInt("a", &a));
    EXPECT_TRUE(node.getInt("b", &b));
    EXPECT_TRUE(node.getInt("c", &c));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    EXPECT_TRUE(ConfigurationNode::getRoot()["interruptModel"]);
    application->shutdown();
}

TEST_F(VantorApplicationTest, WithoutAMetricResubmitterLogsAndGoesOn) {
    MetricResubmitter::placeholder().setCreateFails(true);
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(log.contains("InitializeFailed:Failed to create MetricRetryRecorder", UJO_LOG_ERROR)) << log.dump();
    // The recorder still gets its sink; no failure is counted.
    EXPECT_EQ(MetricSink::placeholder().count("construct"), 1u);
    EXPECT_TRUE(eventually([] { return records().size() >= privateStreamStartRecords().size() + 1; }));
    auto got = records();
    EXPECT_GT(defaultClientOwners(got, log), 0) << log.dump();
    got.pop_back();
    EXPECT_EQ(got, privateStreamStartRecords());
    application->shutdown();
}

TEST_F(VantorApplicationTest, MakesTheRecorderSinkAndObservesTheTimeForTheAlerts) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_FALSE(log.contains("MetricRetryRecorder"));
    EXPECT_EQ(MetricResubmitter::placeholder().count("create"), 1u);
    EXPECT_EQ(MetricSink::placeholder().count("construct"), 1u);
    // The alerts rescheduler, the state observer adapter and the
    // migration metrics reporter.
    EXPECT_EQ(SntpdObserver::placeholder().count("addObserver"), 3u);
    application->shutdown();
}

// The update daemon's status reaches the software update controller through
// the registry: an update being installed clears every UX event at the UX
// event daemon and blocks the device, as the dialogue blocking hears.
TEST_F(VantorApplicationTest, TheUpdateDaemonsStatusReachesTheUpdateController) {
    CuedPeer cued;
    ASSERT_TRUE(cued.ready());
    System::setProperty("com.corvane.vantor.OOBE_SETUP", "done");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    port::testing::Process updates({UX_PEER, "vipc", "com.zephan.OTAUpdate"});
    ASSERT_EQ(updates.waitLine("READY"), "READY");
    ASSERT_TRUE(updates.writeLine("event otaUpdateStatusChanged i:3"));
    ASSERT_EQ(updates.waitLine("SENT"), "SENT 1");
    const auto got = cued.readUntil("\"name\":\"" + UXEventArbitrator::clearableEvents().back() + "\"");
    EXPECT_EQ(clearsOf(got, UXEventArbitrator::clearableEvents().front()), 1u);
    // The dialogue blocking handler enters the update's block and stops the
    // activities.
    EXPECT_TRUE(eventually([&] { return log.containsAll({"DialogueBlockingHandler", "enterBlockMode", "OTA_BLOCK"}); }));
    EXPECT_TRUE(eventually([&] { return log.count(kActivitiesStopped) == 1; })) << log.count(kActivitiesStopped);
    application->shutdown();
}

TEST_F(VantorApplicationTest, APeersBlockModeReachesTheRegisteredObservers) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    // The skipping clock is for the connects the start makes to daemons
    // this test does not run. The peer's writes are served under the
    // library's lock limits, and on that clock, which every skipped wait of
    // the process moves on, a lock briefly held by the thread taking the new
    // peer in gives up at once: the write is dropped and the peer's call
    // ends unanswered.
    ujoVipc_setClock(nullptr);
    port::testing::Process peer({VC_VIPC_PEER});
    ASSERT_EQ(peer.waitLine("READY"), "READY");
    for (const auto& write :
         std::vector<std::pair<std::string, std::string>>{{"2", "ok"}, {"10", "fail"}, {"0", "ok"}}) {
        ASSERT_TRUE(peer.writeLine("setint blockMode " + write.first));
        std::string answer;
        ASSERT_TRUE(peer.readLine(answer));
        EXPECT_EQ(answer, write.second) << write.first;
    }
    const std::vector<std::pair<PlaceholderControl*, std::vector<std::string>>> observers = {
        {&bluetooth::BluetoothHostController::placeholder(), {"enterBlockMode", "exitBlockMode"}}};
    for (const auto& observer : observers) {
        EXPECT_TRUE(eventually([&] { return observer.first->count("exitBlockMode") == 1; }));
        std::vector<std::string> calls = callsStartingWith(*observer.first, "enterBlockMode");
        for (const auto& exit : callsStartingWith(*observer.first, "exitBlockMode")) calls.push_back(exit);
        EXPECT_EQ(calls, observer.second);
    }
    // The dialogue blocking handler, told first by the application itself
    // (the device is not set up), stops the activities on each block.
    EXPECT_TRUE(eventually([&] { return log.count(kActivitiesStopped) == 2; })) << log.count(kActivitiesStopped);
    application->shutdown();
}

TEST_F(VantorApplicationTest, NamesEachSpeakersChannelUntilShutdown) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    // The engine's speakers the application made, by their channel's name.
    const auto channelsNamed = [this] {
        std::map<std::string, std::string> channels;
        std::lock_guard<std::mutex> lock(madeMutex);
        for (const auto& made : speakersMade) {
            const auto name = VantorChannelVolumeManager::channelNameOf(made.second);
            if (!name.empty()) channels[made.first] = name;
        }
        return channels;
    };
    EXPECT_EQ(channelsNamed(), (std::map<std::string, std::string>{{"AudioMediaPlayer", "Music"},
                                                                   {"RingtoneMediaPlayer", "Earcon"},
                                                                   {"BluetoothVolumeControlMediaPlayer", "Music"},
                                                                   {"spotify_esdkMediaPlayer", "Music"}}));
    application->shutdown();
    EXPECT_TRUE(channelsNamed().empty());
}

// Each speaker the application made drives its player's volume type at the
// audio daemon, marked as the speaker's own request: speech the TTS type,
// alerts and notifications the alarm type, the rest the default one.
TEST_F(VantorApplicationTest, ItsSpeakersSetTheirRolesVolumeAtTheAudioDaemon) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    const struct {
        const char* player;
        int volumeType;
        int level;
    } cases[] = {{"SpeakMediaPlayer", 3, 31}, {"AlertsMediaPlayer", 6, 32},   {"NotificationsMediaPlayer", 6, 33},
                 {"AudioMediaPlayer", 1, 34}, {"RingtoneMediaPlayer", 1, 35}, {"spotify_esdkMediaPlayer", 1, 36}};
    const auto recorded = [this] {
        std::ifstream in(root.at("/data/audiohost/plugin.jsonl"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.player);
        std::shared_ptr<LyrantSpeakerMipc> speaker;
        {
            std::lock_guard<std::mutex> lock(madeMutex);
            auto found = speakersMade.find(c.player);
            if (found != speakersMade.end()) speaker = found->second;
        }
        ASSERT_TRUE(speaker);
        ASSERT_TRUE(speaker->setVolume(int8_t(c.level)));
        const std::string record = "VolumeType=" + std::to_string(c.volumeType) +
                                   ";VolumeLevel=" + std::to_string(c.level) + ";VolumeFlags=257";
        EXPECT_TRUE(eventually([&] { return recorded().find(record) != std::string::npos; })) << recorded();
    }
    application->shutdown();
}

TEST_F(VantorApplicationTest, TheStreamingAdapterPiecesAreRegisteredUntilShutdown) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(SpotifyESDKAdapterFactory::instance());
    // The display-name updater and the remote transfer handler hear an
    // account event of the messaging service, from another process; the
    // updater is told the authorisation's state when it is added.
    const auto accountEvent = [] {
        return port::testing::runProgram(OTA_EVENT_PUBLISHER, {"11", "1", "1", "account"}).code;
    };
    ASSERT_EQ(accountEvent(), 0);
    EXPECT_TRUE(
        eventually([] { return SpotifyDisplayNameUpdater::placeholder().count("onRuvoAccountEventReceived") == 1; }));
    // The transfer handler reads the event and finds no transfer in it.
    EXPECT_TRUE(eventually([&] { return log.contains("RUVO message not a transfer CRED, ignoring"); })) << log.dump();
    EXPECT_GE(SpotifyDisplayNameUpdater::placeholder().count("onAuthStateChange"), 1u);

    application->shutdown();

    // Undone in reverse: the factory released, the controller shut down,
    // the updater removed from the authorisation, then from the link.
    EXPECT_FALSE(SpotifyESDKAdapterFactory::instance());
    EXPECT_EQ(SpotifyController::placeholder().count("shutdown"), 1u);
    // Neither hears the link once it is undone.
    const auto ignored = log.count("RUVO message not a transfer CRED, ignoring");
    ASSERT_EQ(accountEvent(), 0);
    EXPECT_EQ(SpotifyDisplayNameUpdater::placeholder().count("onRuvoAccountEventReceived"), 1u);
    EXPECT_EQ(log.count("RUVO message not a transfer CRED, ignoring"), ignored);
}

TEST_F(VantorApplicationTest, ASecondCreatorUnderOneIdWinsWithAWarningAndShutdownEmptiesTheRegistry) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    std::vector<std::string> made;
    // A creator's own players play nothing.
    PlaceholderControl silentPlayers;
    auto creator = [&made, &silentPlayers](const char* which) {
        return [&made, &silentPlayers, which](MetricRecorderPtr, const std::string& name,
                                              std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface>,
                                              PowerResourceManagerPtr) -> MediaPlayerPtr {
            made.push_back(std::string(which) + ":" + name);
            return std::make_shared<::vantor::pending::PlaceholderMediaPlayer>(name, silentPlayers);
        };
    };
    // The one initialisation registered stays until shutdown.
    VantorApplication::registerMediaPlayerCreator("spotify_esdk", creator("first"));
    EXPECT_TRUE(log.contains("MediaPlayer already exists:playerId=spotify_esdk", UJO_LOG_WARNING)) << log.dump();
    VantorApplication::registerMediaPlayerCreator("spotify_esdk", creator("second"));
    EXPECT_TRUE(application->createAdapterMediaPlayers(nullptr, nullptr, nullptr));
    EXPECT_EQ(made, std::vector<std::string>({"second:spotify_esdkMediaPlayer"}));

    application->shutdown();
    made.clear();
    // Nothing registered: nothing made, and that is no failure.
    EXPECT_TRUE(application->createAdapterMediaPlayers(nullptr, nullptr, nullptr));
    EXPECT_TRUE(made.empty());
}

struct EqualizerCase {
    const char* name;
    const char* config;
    bool runtimeSetup;
};

void PrintTo(const EqualizerCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationEqualizerTest : public VantorApplicationTest,
                                       public ::testing::WithParamInterface<EqualizerCase> {};

// The storage is made only for the runtime setup of an enabled equalizer.
TEST_P(VantorApplicationEqualizerTest, SetsUpTheEqualizerOnlyWhenEnabled) {
    auto application = VantorApplication::create({baseConfig(), writeConfig("eq.json", GetParam().config)}, parts());
    ASSERT_TRUE(application);
    EXPECT_EQ(orlinClientSDK::equalizer::MiscDBEqualizerStorage::placeholder().count("create"),
              GetParam().runtimeSetup ? 1u : 0u);
    application->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Configurations, VantorApplicationEqualizerTest,
                         ::testing::Values(EqualizerCase{"Missing", "{}", false},
                                           EqualizerCase{"Disabled", R"({"equalizer":{"enabled":false}})", false},
                                           EqualizerCase{"Enabled", R"({"equalizer":{"enabled":true}})", true}),
                         [](const ::testing::TestParamInfo<EqualizerCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(VantorApplicationTest, AfterACrashLogsTheRestartReasonsAndEmptiesThem) {
    System::setProperty("persist.vantor_app.from_crash", "1");
    System::setProperty("persist.vantor_app.crash_signum", "11");
    System::setProperty("persist.vantor_app.crash_source_pid", "4242");

    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);

    EXPECT_TRUE(log.contains("VantorAppRestartReason:crash triggered by signum=11", UJO_LOG_INFO)) << log.dump();
    EXPECT_TRUE(log.contains("VantorAppRestartReason:crash source pid=4242", UJO_LOG_INFO));
    for (const char* property :
         {"persist.vantor_app.from_crash", "persist.vantor_app.crash_signum", "persist.vantor_app.crash_source_pid"})
        EXPECT_EQ(System::getProperty(property, ""), "") << property;
    application->shutdown();
}

// Each push clears every clearable UX event at the UX event daemon once,
// the first and the last of them alike.
TEST_F(VantorApplicationTest, AfterACrashOfADeviceNotSetUpPushesEveryUxEventTwice) {
    CuedPeer cued;
    ASSERT_TRUE(cued.ready());
    System::setProperty("persist.vantor_app.from_crash", "1");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    const auto got = uxEventsOfTheStart(cued);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(clearsOf(got, UXEventArbitrator::clearableEvents().front()), 2u);
    EXPECT_EQ(clearsOf(got, UXEventArbitrator::clearableEvents().back()), 2u);
    application->shutdown();
}

TEST_F(VantorApplicationTest, OnASetUpDeviceAfterACrashPushesEveryUxEventOnce) {
    CuedPeer cued;
    ASSERT_TRUE(cued.ready());
    System::setProperty("com.corvane.vantor.OOBE_SETUP", "done");
    System::setProperty("persist.vantor_app.from_crash", "1");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    const auto got = uxEventsOfTheStart(cued);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(clearsOf(got, UXEventArbitrator::clearableEvents().front()), 1u);
    EXPECT_EQ(clearsOf(got, UXEventArbitrator::clearableEvents().back()), 1u);
    application->shutdown();
}

TEST_F(VantorApplicationTest, WithoutACrashOnASetUpDevicePushesNoUxEvent) {
    CuedPeer cued;
    ASSERT_TRUE(cued.ready());
    System::setProperty("com.corvane.vantor.OOBE_SETUP", "done");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    auto got = uxEventsOfTheStart(cued);
    // The marker alone, beside the microphones' state the buttons apply at
    // start (on: "mics-off-end"), which may come before or after it.
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& line) {
                                 return line.find("\"name\":\"mics-off-end\"") != std::string::npos;
                             }),
              got.end());
    EXPECT_EQ(got.size(), 1u);
    application->shutdown();
}

TEST_F(VantorApplicationTest, TheEndpointOverrideReachesTheGatewayOnce) {
    System::setProperty("persist.vantor.endpoint", "https://override.example:8443");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    // Applied, stored as the gateway, and reset so that no later start
    // applies it again.
    EXPECT_EQ(System::getProperty("persist.vantor.endpoint", ""), "");
    orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage misc(root.at("/data/misc.db"));
    std::string stored;
    ASSERT_TRUE(misc.open());
    ASSERT_TRUE(misc.get("qvxGatewayManager", "verificationState", "state", &stored));
    EXPECT_NE(stored.find("https://override.example:8443"), std::string::npos) << stored;
    application->shutdown();
}

TEST_F(VantorApplicationTest, WithoutACrashLogsNoRestartReason) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_FALSE(log.contains("VantorAppRestartReason"));
    // Only the completion is counted, and the stage says so.
    EXPECT_TRUE(eventually([] { return records().size() >= privateStreamStartRecords().size() + 1; }));
    auto got = records();
    EXPECT_GT(defaultClientOwners(got, log), 0) << log.dump();
    got.pop_back();
    EXPECT_EQ(got, privateStreamStartRecords());
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "COMPLETE");
    application->shutdown();
}

TEST_F(VantorApplicationTest, WritingZeroToInitializedStopsTheRunningApplication) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    std::thread runner([&] { application->run(); });
    ASSERT_TRUE(eventually([&] { return application->mainLoop().looping(); }));

    EXPECT_EQ(busctlSetInitialized("5"), 0);
    EXPECT_TRUE(application->running());
    EXPECT_EQ(busctlSetInitialized("0"), 0);
    runner.join();
    EXPECT_FALSE(application->running());
    EXPECT_TRUE(log.contains("run - exit loop"));
    application->shutdown();
}

TEST_F(VantorApplicationTest, ShutdownRunsOnceTerminatesTheExecutorAndEndsTheLoop) {
    auto parts = this->parts();
    std::shared_ptr<corvane::util::ScheduledExecutor> executor;
    parts.createScheduledExecutor = [&] { return executor = corvane::util::ScheduledExecutor::create(); };
    auto application = VantorApplication::create(configs(), parts);
    ASSERT_TRUE(application);
    ASSERT_TRUE(executor);
    std::thread runner([&] { application->run(); });
    ASSERT_TRUE(eventually([&] { return application->mainLoop().looping(); }));

    // The players' engine keeps its delegates until the application ends.
    EXPECT_TRUE(lyrant::LyrantFactory::delegateManager());

    application->shutdown();
    runner.join();
    application->shutdown();

    EXPECT_EQ(applicationShutdowns(log), 1u);
    EXPECT_FALSE(lyrant::LyrantFactory::delegateManager());
    EXPECT_FALSE(executor->createTask(std::chrono::milliseconds(1), [] {}));
}

// The numbers of the shutdown functions, in the order they ran.
std::vector<int> shutdownClosures(const port::testing::LogCapture& log) {
    std::vector<int> out;
    const std::string key = "shutdownFunction:closure=";
    std::istringstream lines(log.dump());
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(key);
        if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + key.size())));
    }
    return out;
}

struct ClosureCase {
    const char* name;
    const char* router;     // "persist.vantor.MessageRouter", none unset
    bool withoutWholeHome;  // the whole-home Bluetooth manager not made
    std::vector<int> absent;
};

void PrintTo(const ClosureCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationClosureTest : public VantorApplicationTest, public ::testing::WithParamInterface<ClosureCase> {};

// Every registration is undone newest first; the optional ones only when
// they were made (35 is never used).
TEST_P(VantorApplicationClosureTest, ShutdownUndoesTheRegistrationsNewestFirst) {
    const auto& c = GetParam();
    if (c.router) System::setProperty("persist.vantor.MessageRouter", c.router);
    if (c.withoutWholeHome) bluetooth::BluetoothOxaCommsManager::placeholder().setCreateFails(true);
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(shutdownClosures(log).empty());
    application->shutdown();

    std::vector<int> expected;
    for (int closure = 57; closure >= 1; --closure) {
        if (closure == 35 || std::count(c.absent.begin(), c.absent.end(), closure)) continue;
        expected.push_back(closure);
    }
    EXPECT_EQ(shutdownClosures(log), expected) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Devices, VantorApplicationClosureTest,
                         ::testing::Values(ClosureCase{"Hybrid", "hybrid", false, {}},
                                           ClosureCase{"CloudOnly", "cloud", false, {42}},
                                           ClosureCase{"WithoutWholeHome", nullptr, true, {36}}),
                         [](const ::testing::TestParamInfo<ClosureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(VantorApplicationTest, WiresTheDeviceToTheBuiltClient) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    using orlinClientSDK::capabilityAgents::audioPlayer::AudioPlayer;
    EXPECT_EQ(AudioPlayer::placeholder().count("setMetricRecorderDelegate"), 1u);
    // The arbitrator's second phase reads the client's do-not-disturb setting.
    EXPECT_TRUE(log.contains("init_phase_2")) << log.dump();
    // The state metrics; later the wake-word engine's audio state, the
    // local commands, the interaction manager, the idle and throttle
    // indicators and the mixer mode.
    EXPECT_EQ(corvane::vantorApp::StateObserverAdapter::placeholder().count("addObserver"), 7u);
    EXPECT_TRUE(log.contains("Successfully constructed PresenceObserver", UJO_LOG_INFO)) << log.dump();
    EXPECT_TRUE(log.contains("initialize:Creating AlertsEndpointHandler", UJO_LOG_INFO));
    application->shutdown();
    EXPECT_EQ(corvane::vantorApp::AlertsEndpointHandler::placeholder().count("shutdown"), 1u);
}

// A locally paired device opens the microphone through the application's
// pair client, as its carrier calls it: refused while the client is not set
// up (made, but the microphone stream not yet there), then, once the
// application is connected to the test cloud, a recognise reaches the cloud.
TEST_F(VantorApplicationTest, APairedDevicesMicRequestIsRefusedBeforeSetUpThenRecognisesAtTheCloud) {
    root.makeDir("/data/testcloud");
    root.writeFile("/qzplite.json", R"({"state":2,"account":"account-1","accessToken":"token-of-this-test"})");
    cloudteststack::TestCloud cloud(UJO_TESTCLOUD, root.path() + "/data/testcloud");
    ASSERT_TRUE(cloud.ready());
    const std::string cloudConfig = writeConfig(
        "cloud.json", R"({"ozl":{"endpoint":")" + cloud.url() +
                          R"(","caFile":"/data/testcloud/certs/ca.pem"},"qvxGatewayManager":{"qvxGateway":")" +
                          cloud.url() + R"("}})");
    // A registered device asks the update daemon for a day-zero update (none
    // here) and the asset daemon for the assets' budget as it starts.
    port::testing::Process updates({UX_PEER, "vipc", "com.zephan.OTAUpdate", "str:updateVersion=",
                                    "int:checkForUpdates=-1", "int:isUpdateAvailable=4", "int:isForceUpdate=0"});
    ASSERT_EQ(updates.waitLine("READY"), "READY");
    port::testing::Process assets({UX_PEER, "vipc", "com.corvane.stashd", "int:BudgetMB=80"});
    ASSERT_EQ(assets.waitLine("READY"), "READY");

    auto parts = this->parts();
    std::shared_ptr<corvane::vantorApp::DeviceLocalPairClient> pairClient;
    bool refusedBeforeSetUp = false;
    parts.createDeviceLocalPairClient = [&, make = parts.createDeviceLocalPairClient] {
        pairClient = make();
        refusedBeforeSetUp = pairClient && !pairClient->requestToOpenMic("paired-device");
        return pairClient;
    };
    auto application = VantorApplication::create({baseConfig(), cloudConfig}, parts);
    ASSERT_TRUE(application);
    ASSERT_TRUE(pairClient);
    EXPECT_TRUE(refusedBeforeSetUp);
    EXPECT_TRUE(log.containsAll({"requestToOpenMic", "Failed, speechRecognize not init"})) << log.dump();

    // Connected: the state synchronisation is the connection's last step.
    ASSERT_TRUE(cloud.waitForRecords("System.SynchronizeState", 1)) << cloud.recordText();
    // The router counts the connection as up only once that exchange is
    // done; an event sent before is refused as not connected.
    ASSERT_TRUE(log.waitFor("MessageRouter:connectionStatusChanged:status=2")) << log.dump();
    // The refused request started nothing.
    const char* const kRecognize = "SpeechRecognizer.Recognize";
    EXPECT_TRUE(cloud.recordsOf(kRecognize).empty());
    EXPECT_TRUE(pairClient->requestToOpenMic("paired-device"));
    // The recognise streams its audio; once some is up the cloud stops it
    // and has the event, with the audio.
    auto receiving = [&] {
        const std::string status = cloud.command(R"({"cmd":"status"})");
        const std::string key = "\"receiving\": ";
        const auto at = status.find(key);
        return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
    };
    EXPECT_TRUE(eventually([&] { return receiving() > 0; }, cloudteststack::kLongWait));
    EXPECT_NE(cloud.command(R"({"cmd":"push","directive":{"directive":{"header":{)"
                            R"("namespace":"SpeechRecognizer","name":"StopCapture","messageId":"stop-1"},)"
                            R"("payload":{}}}})"),
              "");
    ASSERT_TRUE(cloud.waitForRecords(kRecognize, 1)) << cloud.recordText();
    const auto recognised = cloud.recordsOf(kRecognize);
    ASSERT_EQ(recognised.size(), 1u);
    const auto& attachments = (*recognised[0])["attachments"];
    ASSERT_TRUE(attachments.IsArray() && attachments.Size() == 1) << cloud.recordText();
    EXPECT_STREQ(attachments[0]["name"].GetString(), "audio");
    EXPECT_GT(attachments[0]["size"].GetInt(), 0);
    // The request's token is the recognition's initiator token.
    const auto& record = *recognised[0];
    ASSERT_TRUE(record.HasMember("json") && record["json"].HasMember("event")) << cloud.recordText();
    const auto& initiator = record["json"]["event"]["payload"]["initiator"];
    ASSERT_TRUE(initiator.IsObject() && initiator.HasMember("payload") && initiator["payload"].HasMember("token"))
        << cloud.recordText();
    EXPECT_STREQ(initiator["payload"]["token"].GetString(), "paired-device");
    application->shutdown();
}

// The button daemon's presses reach the buttons and the idle indicator
// through the input client the application made: a volume key's press
// raises the speaker's volume at the volume handler, once.
TEST_F(VantorApplicationTest, TheButtonDaemonsPressesReachTheButtons) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    // A click (3) of the key.
    ASSERT_TRUE(buttond.send("button VOLUME_UP 3"));
    ASSERT_EQ(buttond.waitFor("ok"), "ok");
    const auto& volume = corvane::vantorApp::VolumeInteractionHandler::placeholder();
    EXPECT_TRUE(eventually([&] {
        return volume.count("volumeUp:0") == 1 &&
               corvane::vantorApp::IdleStateIndicator::placeholder().count("onInputEvent") == 1;
    })) << log.dump();
    EXPECT_EQ(volume.count("volumeDown:0"), 0u);
    application->shutdown();
}

TEST_F(VantorApplicationTest, ADeviceNotSetUpBlocksDialoguesBeforeTheAlertsEndpoint) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(eventually([&] {
        return log.containsAll({"DialogueBlockingHandler", "enterBlockMode", "DEVICE_INITIATED_BLOCK"});
    })) << log.dump();
    application->shutdown();
}

TEST_F(VantorApplicationTest, ASetUpDeviceDoesNotBlockDialogues) {
    System::setProperty("com.corvane.vantor.OOBE_SETUP", "1");
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_FALSE(log.containsAll({"DialogueBlockingHandler", "enterBlockMode", "DEVICE_INITIATED_BLOCK"}));
    application->shutdown();
}

TEST_F(VantorApplicationTest, APresenceObserverThatCannotBeAddedOnlyLogs) {
    corvane::vantorApp::PresenceObserver::placeholder().setCreateFails(true);
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    EXPECT_TRUE(log.contains("Failed to construct PresenceObserver", UJO_LOG_INFO)) << log.dump();
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "COMPLETE");
    application->shutdown();
}

struct FeatureCase {
    const char* name;
    std::function<void()> fail;
    const char* text;
    const char* counter;  // none for a failure without a counter of its own
    const char* stage;
};

void PrintTo(const FeatureCase& c, std::ostream* out) { *out << c.name; }

std::function<void()> failCreate(PlaceholderControl& (*placeholder)()) {
    return [placeholder] { placeholder().setCreateFails(true); };
}

class VantorApplicationFeatureTest : public VantorApplicationTest, public ::testing::WithParamInterface<FeatureCase> {};

// The device features' steps stop the start with their text and counter,
// at the stage reached; nothing is shut down.
TEST_P(VantorApplicationFeatureTest, LogsItsTextCountsAndStopsAtItsStage) {
    const auto& c = GetParam();
    c.fail();

    EXPECT_FALSE(VantorApplication::create(configs(), parts()));

    EXPECT_TRUE(log.contains(c.text, UJO_LOG_ERROR)) << log.dump();
    EXPECT_EQ(applicationShutdowns(log), 0u);
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), c.stage);
    EXPECT_TRUE(eventually([] {
        auto got = records();
        return got.size() >= 2 && got.back() == kInitializeFailed;
    }));
    auto got = records();
    ASSERT_GE(got.size(), 2u);
    // Without a counter of its own, the last record before is the alerts
    // endpoint's.
    EXPECT_EQ(got[got.size() - 2], c.counter ? Counters({{c.counter, 1}}) : kAlertsEndpointCreated);
    EXPECT_EQ(got.back(), kInitializeFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VantorApplicationFeatureTest,
    ::testing::Values(
        FeatureCase{"AudioOutputObserver", failCreate(&corvane::vantorApp::AudioOutputObserver::placeholder),
                    "Failed to create AudioOutputObserver", "ERROR.Init.AudioOutputObserver",
                    "DEFAULT_CLIENT_COMPLETE"},
        FeatureCase{"RavixAudioStateObserver", failCreate(&corvane::vantorApp::RavixAudioStateObserver::placeholder),
                    "Failed to create Ravix Audio State Observer", "ERROR.Init.ravixAudioStateObserver",
                    "DEFAULT_CLIENT_COMPLETE"},
        // The stage says the engine's step was reached, made or not.
        FeatureCase{"RavixManager", failCreate(&corvane::vantorApp::RavixManager::placeholder),
                    "Failed to create Ravix Keyword Manager", "ERROR.Init.keywordManager", "RAVIX_COMPLETE"},
        FeatureCase{"TtsPlayer", failCreate(&::vantor::ttsplayer::TtsPlayer::placeholder), "Failed to create ttsPlayer",
                    "ERROR.Init.ttsPlayer", "RAVIX_COMPLETE"},
        FeatureCase{"AFEDiagPublisher", failCreate(&corvane::vantorApp::AFEDiagPublisher::placeholder),
                    "Failed to create AFEDiagPublisher!", "ERROR.Init.AFEDiagPublisher", "RAVIX_COMPLETE"},
        // Under the diagnostics publisher's counter.
        FeatureCase{"AFEVoiceMessagingModePublisher",
                    failCreate(&corvane::vantorApp::AFEVoiceMessagingModePublisher::placeholder),
                    "Failed to create AFEVoiceMessagingModePublisher!", "ERROR.Init.AFEDiagPublisher",
                    "RAVIX_COMPLETE"},
        FeatureCase{"LocaleAssetsSetup", [] { LocaleAssetsManager::setSetupFails(true); },
                    "Failed to setup localeAssetsManager!", "ERROR.Init.LocaleAssetsManager", "RAVIX_COMPLETE"},
        FeatureCase{
            "RavixAcousticEventManager", failCreate(&corvane::vantorApp::RavixAcousticEventManager::placeholder),
            "Failed to create RavixAcousticEventManager!", "ERROR.Init.RavixAcousticEventManager", "RAVIX_COMPLETE"},
        FeatureCase{"AEDAssetsManager", failCreate(&corvane::vantorApp::AEDAssetsManager::placeholder),
                    "Failed to create aedAssetsManager", "ERROR.Init.AEDAssetsManager", "RAVIX_COMPLETE"}),
    [](const ::testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.name); });

// The records after the alerts endpoint's and the local command
// observer's, which every start that reaches the device features makes.
std::vector<Counters> featureRecords() {
    const auto got = records();
    auto at = std::find(got.begin(), got.end(), kAlertsEndpointCreated);
    if (at == got.end()) return {};
    ++at;
    for (const auto& checked : kLocalCommandObserverCreated) {
        if (at == got.end() || *at != checked) return {};
        ++at;
    }
    return std::vector<Counters>(at, got.end());
}

struct TranscriptionCase {
    const char* name;
    bool ownFolder;    // a localisation folder of its own
    bool systemTable;  // the system's table is there
    std::vector<Counters> counted;
    bool starts;
    size_t parsed;  // files read
};

void PrintTo(const TranscriptionCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationTranscriptionTest : public VantorApplicationTest,
                                           public ::testing::WithParamInterface<TranscriptionCase> {};

TEST_P(VantorApplicationTranscriptionTest, ReadsTheLocalisationFolderThenTheSystem) {
    const auto& c = GetParam();
    if (!c.systemTable) ::unlink((root.path() + kTranscriptions).c_str());
    if (c.ownFolder) {
        // The folder has the wake-word map but no transcriptions.
        root.writeFile("/data/i18n/locale_to_available_wakewords_map.json", R"({"en-US":["VANTOR"]})");
        System::setProperty("persist.vantor.i18nConfig", (root.path() + "/data/i18n").c_str());
    }
    auto application = VantorApplication::create(configs(), parts());
    EXPECT_EQ(application != nullptr, c.starts) << log.dump();
    EXPECT_TRUE(log.contains("Failed to create DownloadedWWTranscription", UJO_LOG_WARNING));
    EXPECT_EQ(callsStartingWith(corvane::vantorApp::WakeWordJSONParser::placeholder(), "create:").size(), c.parsed);
    EXPECT_TRUE(eventually([&] { return featureRecords().size() >= c.counted.size(); }));
    auto got = featureRecords();
    got.resize(std::min(got.size(), c.counted.size()));
    EXPECT_EQ(got, c.counted);
    if (application) application->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, VantorApplicationTranscriptionTest,
    ::testing::Values(
        // The system's folder is not read twice.
        TranscriptionCase{"SystemFolderWithoutTable",
                          false,
                          false,
                          {{{"ERROR.Init.DownloadedWWTranscription", 1}}, {{"ERROR.Init.SystemWWTranscription", 1}}},
                          false,
                          1},
        TranscriptionCase{"OwnFolderWithoutTable",
                          true,
                          true,
                          {{{"ERROR.Init.DownloadedWWTranscription", 1}}, kSetupModeEnabled,
                           kAudioInputPowerManagerCreated},
                          true,
                          2}),
    [](const ::testing::TestParamInfo<TranscriptionCase>& info) { return std::string(info.param.name); });

struct OptionalFeatureCase {
    const char* name;
    std::function<void()> fail;
    const char* text;
    Counters counted;
    int level = UJO_LOG_ERROR;
    std::function<void(ApplicationParts&)> breakPart = {};
};

void PrintTo(const OptionalFeatureCase& c, std::ostream* out) { *out << c.name; }

class VantorApplicationOptionalFeatureTest : public VantorApplicationTest,
                                             public ::testing::WithParamInterface<OptionalFeatureCase> {};

// A feature that does not come up is logged and counted, and the start
// completes.
TEST_P(VantorApplicationOptionalFeatureTest, LogsCountsAndStillCompletes) {
    const auto& c = GetParam();
    c.fail();
    auto parts = this->parts();
    if (c.breakPart) c.breakPart(parts);
    auto application = VantorApplication::create(configs(), parts);
    ASSERT_TRUE(application) << log.dump();
    EXPECT_TRUE(log.contains(c.text, c.level)) << log.dump();
    EXPECT_EQ(System::getProperty("com.corvane.vantor.INITIALIZE", ""), "COMPLETE");
    EXPECT_TRUE(eventually([] { return records().size() >= privateStreamStartRecords().size() + 1; }));
    const auto got = records();
    EXPECT_NE(std::find(got.begin(), got.end(), c.counted), got.end());
    application->shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Features, VantorApplicationOptionalFeatureTest,
    ::testing::Values(OptionalFeatureCase{"AcousticModel",
                                          [] { corvane::vantorApp::RavixAcousticEventManager::setLoadFails(true); },
                                          "Failed to load AED model!",
                                          {{"ERROR.Init.LoadAcousticEventDetector", 1}}},
                      OptionalFeatureCase{"AcousticStateAdapter",
                                          failCreate(&corvane::vantorApp::RavixAcousticEventStateAdapter::placeholder),
                                          "Failed to create RavixAcousticEventStateAdapter!",
                                          {{"ERROR.Init.RavixAcousticEventStateAdapter", 1}}},
                      OptionalFeatureCase{"AudioInputPowerManager",
                                          [] {},
                                          "Failed to initialize AudioInputPowerManager",
                                          {{"ERROR.Init.AudioInputPowerManager", 1}},
                                          UJO_LOG_ERROR,
                                          takeAudioInputResource},
                      // A folder where the property's file would be: the
                      // marker cannot be written.
                      OptionalFeatureCase{
                          "SetupMarker",
                          [] {
                              ::mkdir(port::path("/data/property").c_str(), 0755);
                              ::mkdir(port::path("/data/property/com.corvane.vantor.OOBE_SETUP").c_str(), 0755);
                          },
                          "initialize:Failed to start oobe_setup =com.corvane.vantor.OOBE_SETUP",
                          {{"ERROR.Init.oobeSetupProperty", 1}},
                          UJO_LOG_INFO}),
    [](const ::testing::TestParamInfo<OptionalFeatureCase>& info) { return std::string(info.param.name); });

TEST_F(VantorApplicationTest, WithoutTheAudioInputPowerManagerItsRegistrationIsNotUndone) {
    auto parts = this->parts();
    takeAudioInputResource(parts);
    auto application = VantorApplication::create(configs(), parts);
    ASSERT_TRUE(application);
    application->shutdown();
    const auto closures = shutdownClosures(log);
    ASSERT_FALSE(closures.empty());
    EXPECT_EQ(closures.front(), 56);
}

TEST_F(VantorApplicationTest, StartsTheDeviceFeaturesAndShutsThemDown) {
    auto application = VantorApplication::create(configs(), parts());
    ASSERT_TRUE(application);
    // The setup flow starts for a device not set up yet, then the marker
    // says it was started.
    // A device not registered asks the setup daemon to start, as set up at boot.
    EXPECT_EQ(System::getProperty("com.corvane.vantor.WELCOMERD_START", ""), "on_boot");
    EXPECT_EQ(System::getProperty("com.corvane.vantor.OOBE_SETUP", ""), "1");
    EXPECT_TRUE(log.contains("initialize:DNDEnable=0", UJO_LOG_INFO)) << log.dump();
    EXPECT_EQ(AlertsRescheduler::placeholder().count("setDefaultClient"), 1u);
    // The migration is checked: none here.
    EXPECT_TRUE(log.contains("checkIfMigrationSuccessful:Success file not present", UJO_LOG_INFO));
    EXPECT_EQ(corvane::vantorApp::RavixAcousticEventManager::placeholder().count("load"), 1u);
    // The speech adapter follows the speech player of 6.103 and the one
    // made for other processes.
    EXPECT_EQ(playersNamed("SpeakMediaPlayer"), 2u);
    EXPECT_EQ(bluetooth::BluetoothHostController::placeholder().count("setInteractionManager"), 1u);

    application->shutdown();
    for (auto* placeholder :
         {&corvane::vantorApp::RavixManager::placeholder(),
          &corvane::vantorApp::RavixAcousticEventManager::placeholder()})
        EXPECT_EQ(placeholder->count("shutdown"), 1u);
}

}  // namespace
