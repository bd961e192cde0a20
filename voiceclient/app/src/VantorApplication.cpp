/*
 * Builds, wires and tears down the whole voice client as one object. create() runs initialize(), a
 * fixed chain of steps in which a failed mandatory step logs and ends the start. Early steps make
 * the platform wrappers, SDK, players and storage, createDefaultClient() hands them to the SDK,
 * and wireDefaultClient() and startDeviceFeatures() attach the rest to the finished client. The
 * members are the shared state: later steps read pointers that earlier ones set, so the order
 * matters. Many registrations queue an undo closure, and undoRegistrations() runs these newest
 * first, from doShutdown() or the destructor.
 */
#include "vantor/app/VantorApplication.h"

#include <ujo_log.h>

#include <port/port_path.h>

#include <sharedmem/sharedmem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "audiomgr/AudioManager.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/Storage.h"
#include "clientsdk/Strings.h"
#include "clientsdk/cloud/Curl.h"
#include "clientsdk/cloud/PostConnect.h"
#include "clientsdk/cloud/Router.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/Focus.h"
#include "lyrantdevice/LyrantFactory.h"
#include "qvxipc/IPCRouterInterface.h"
#include "qzmd/VipcQzmdCommunicationHandler.h"
#include "vantor/alerts/AlertsEndpointHandler.h"
#include "vantor/alerts/SQLiteAlertStorage.h"
#include "vantor/app/AppCallables.h"
#include "vantor/app/AppConstants.h"
#include "vantor/app/ArbitratorFaces.h"
#include "vantor/app/DeviceIdentity.h"
#include "vantor/app/DeviceLocalPairClient.h"
#include "vantor/app/InteractionFaces.h"
#include "vantor/app/RemoteStop.h"
#include "vantor/app/SetupFaces.h"
#include "vantor/app/VantorCapabilitiesBuilder.h"
#include "vantor/bluetooth/BluetoothLayer.h"
#include "vantor/bluetooth/BluetoothMediaPlayer.h"
#include "vantor/bluetooth/ConnectionRules.h"
#include "vantor/bluetooth/SQLiteBluetoothStorage.h"
#include "vantor/connectivity/AssetsBudgetManager.h"
#include "vantor/connectivity/AudioInputPowerManager.h"
#include "vantor/connectivity/AutoWifiUpdateManager.h"
#include "vantor/connectivity/HeadlessSetupManager.h"
#include "vantor/connectivity/InternetConnectionMonitor.h"
#include "vantor/connectivity/ContentPlayerFactoryCreator.h"
#include "vantor/connectivity/LPMSoundStateEventHandler.h"
#include "vantor/connectivity/NetworkProfileManager.h"
#include "vantor/connectivity/OrlinConnectionManager.h"
#include "vantor/connectivity/OrlinEndpointManager.h"
#include "vantor/connectivity/OtaObserverRegistry.h"
#include "vantor/connectivity/QZPLiteAuthDelegate.h"
#include "vantor/connectivity/RegistrationStatusMonitor.h"
#include "vantor/connectivity/RollbackHandler.h"
#include "vantor/connectivity/RemoteTransferHandler.h"
#include "vantor/connectivity/SoftwareUpdateController.h"
#include "vantor/connectivity/ThrottleDownloadsIndicator.h"
#include "vantor/connectivity/VLinkController.h"
#include "vantor/core/CapabilitiesDelegate.h"
#include "vantor/core/ContextManager.h"
#include "vantor/core/DefaultClient.h"
#include "vantor/core/EqualizerRuntimeSetup.h"
#include "vantor/core/QVXGatewayManager.h"
#include "vantor/core/SDKClientRegistry.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"
#include "vantor/earcons/EarconsAudioProvider.h"
#include "vantor/externalcapability/ExternalCapabilityManager.h"
#include "vantor/hybridrouter/HybridMessageRouterFactory.h"
#include "vantor/interaction/ButtonController.h"
#include "vantor/interaction/ClientControl.h"
#include "vantor/interaction/DemoModeController.h"
#include "vantor/interaction/DemoModeHandler.h"
#include "vantor/interaction/FactoryResetHelper.h"
#include "vantor/interaction/InteractionManager.h"
#include "vantor/interaction/LocalCommandObserver.h"
#include "vantor/interaction/LocalControlManager.h"
#include "vantor/interaction/OfflineModeSimulator.h"
#include "vantor/interaction/MixerModeController.h"
#include "vantor/interaction/StateMetrics.h"
#include "vantor/interaction/UIManager.h"
#include "vantor/interaction/UXEventArbitrator.h"
#include "vantor/metrics/GadgetManager.h"
#include "vantor/metrics/MetricSink.h"
#include "vantor/metrics/SplitbenchConfigReader.h"
#include "vantor/metrics/SystemMonitors.h"
#include "vantor/multiroom/QRNMediaPlayerFactory.h"
#include "vantor/playback/PlaybackObserverInterface.h"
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
#include "vantor/wakeword/ButtondClient.h"
#include "vantor/wakeword/LocaleAssets.h"
#include "vantor/wakeword/RavixComponents.h"
#include "vantorapp/DeviceProp.h"
#include "vantorapp/EndpointDetection.h"
#include "vantorapp/ExternalCapabilityConfigurator.h"
#include "vantorapp/UdpControllerHandler.h"
#include "vantorcommon/MipcIPCTransport.h"
#include "vantorcommon/PowerResourceConnectionObserver.h"
#include "vantorcommon/PowerResourceManager.h"
#include "vantorcommon/nanopb/NPBSerializer.h"
#include "vantorutil/EntropyReader.h"
#include "vantorutil/MetricsWrapper.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "VantorApplication";

// The migration metrics reporter told each new time of the time daemon.
class MigrationTimeObserver : public TimeObserverInterface {
public:
    explicit MigrationTimeObserver(std::weak_ptr<MigrationMetricsReporter> reporter)
        : m_reporter(std::move(reporter)) {}
    void onTimeSynchronized() override {
        // lock() makes a strong reference for the length of the call, so the reporter cannot be
        // destroyed while onTimeChanged() runs. Once the application has dropped its reporter,
        // later time events do nothing.
        if (auto reporter = m_reporter.lock()) reporter->onTimeChanged();
    }

private:
    // Weak on purpose: the time observer may hold this object, and that must not keep the reporter
    // alive. The application's m_migrationMetricsReporter is the strong reference.
    const std::weak_ptr<MigrationMetricsReporter> m_reporter;
};

// The equaliser setup's mode controller: the voice client's, which takes
// the mode as its number.
class EqualizerModes : public orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerModeControllerInterface {
public:
    bool setEqualizerMode(orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerMode mode) override {
        // The enumerator's own number is passed through without a table, so a change in the order
        // of the SDK's enumerators would change the mode the controller receives.
        return m_controller.setEqualizerMode(static_cast<int>(mode));
    }

private:
    EqualizerModeController m_controller;
};
constexpr const char* kMetricsSource = "setup";
// Shows how far a start got. A full run writes START, BLUETOOTH_START, BLUETOOTH_COMPLETE,
// DEFAULT_CLIENT_START, DEFAULT_CLIENT_COMPLETE, RAVIX_START, RAVIX_COMPLETE and COMPLETE in that
// order. A failed start writes no stage of its own, so the last value stays: a failure inside
// startBluetooth() leaves BLUETOOTH_START.
constexpr const char* kStageProperty = "com.corvane.vantor.INITIALIZE";
constexpr const char* kStageStart = "START";
constexpr const char* kStageComplete = "COMPLETE";
constexpr const char* kStageBluetoothStart = "BLUETOOTH_START";
constexpr const char* kStageBluetoothComplete = "BLUETOOTH_COMPLETE";
constexpr const char* kStageDefaultClientStart = "DEFAULT_CLIENT_START";
constexpr const char* kStageDefaultClientComplete = "DEFAULT_CLIENT_COMPLETE";
constexpr const char* kStageRavixStart = "RAVIX_START";
constexpr const char* kStageRavixComplete = "RAVIX_COMPLETE";
// Empty until a start has reached finishInitialisation(), which writes "1". initialize() reads it
// before that and keeps the answer in m_outOfBoxSetupEmpty, because later steps need the value
// from before this start.
constexpr const char* kOutOfBoxSetupProperty = "com.corvane.vantor.OOBE_SETUP";
// Any non-empty text counts as a crash. initialize() empties it straight after reading, so that
// the next start sees only a mark written after this one.
constexpr const char* kFromCrashProperty = "persist.vantor_app.from_crash";
constexpr const char* kCrashSignumProperty = "persist.vantor_app.crash_signum";
constexpr const char* kCrashPidProperty = "persist.vantor_app.crash_source_pid";
constexpr const char* kPowerResourceName = "VantorApp";
// The VIPC service's request threads.
constexpr int kVipcServerThreads = 10;

// The platform log's highest level stands for critical.
constexpr int kCritical = UJO_LOG_ERROR;

// The counters of one call share one metrics wrapper. Some callers pass 0 to an "ERROR." counter
// to mark that the step worked, so a counter of that kind being present does not by itself mean a
// failure; its value does.
void recordCounters(std::initializer_list<std::pair<const char*, int>> counters) {
    auto metrics = util::createAppMetricsWrapper(kMetricsSource);
    for (const auto& counter : counters) metrics->addCounter(counter.first, counter.second);
}

// A fatal step: its text at critical level and its counter, one record.
bool fatal(const char* text, const char* counter) {
    // The result is false whatever the input, so a step can log, count and leave with a single
    // "return fatal(...)".
    ujo_log(0, kCritical, kTag, "%s", text);
    recordCounters({{counter, 1}});
    return false;
}

using orlinClientSDK::qvxCommon::utils::mediaPlayer::Fingerprint;
using orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface;
using orlinClientSDK::qvxCommon::utils::mediaPlayer::PooledMediaPlayerFactory;

constexpr const char* kContentModeProperty = "persist.corvane.oxa.mp.mode";
constexpr int kContentModeExperiment = 0;
constexpr const char* kPlayerNameSuffix = "MediaPlayer";
constexpr const char* kSpotifyPlayerId = "spotify_esdk";
// 900000 ms is 15 minutes. createStatePublishers() hands it to the idle state indicator.
constexpr int64_t kIdleDelayMilliseconds = 900000;
constexpr const char* kWakeWordMapFile = "locale_to_available_wakewords_map.json";
constexpr const char* kLocalisationFolderProperty = "persist.vantor.i18nConfig";
// 86400 seconds is one day. With the sampling period of 1000 ms given to the two monitors, that
// makes 86400 sampling periods between two reports.
constexpr std::chrono::seconds kSystemMonitorReportInterval{86400};
constexpr const char* kMicStreamName = "vantor-micStream";
// 272000 words at 16000 samples a second hold 17 seconds of one-channel audio. With 2 bytes a word
// that is 544000 bytes of samples, to which calculateBufferSize() and the slack add their own
// room. A change of the sample rate in microphoneFormat() changes the seconds held, not the size.
constexpr size_t kMicStreamWords = 272000;
constexpr size_t kMicStreamWordSize = 2;
constexpr size_t kMicStreamReaders = 10;
constexpr size_t kMicStreamEphemeralReaders = 9;
// Room after the stream in its block.
constexpr size_t kMicStreamBlockSlack = 1024;
// Read and write for owner and group, nothing for others. The process umask could take bits away,
// which is why createSharedMemory() clears it around the open.
constexpr mode_t kSharedMemoryMode = 0660;
constexpr const char* kMicStreamSizeProperty = "micStreamShmSize";
constexpr const char* kMicStreamNameProperty = "micStreamShm";

// The stream's audio: 16 kHz, 16-bit linear PCM, one channel.
orlinClientSDK::qvxCommon::utils::AudioFormat microphoneFormat() {
    orlinClientSDK::qvxCommon::utils::AudioFormat format;
    format.encoding = orlinClientSDK::qvxCommon::utils::AudioFormat::Encoding::LPCM;
    format.endianness = orlinClientSDK::qvxCommon::utils::AudioFormat::Endianness::LITTLE;
    format.sampleRateHz = 16000;
    format.sampleSizeInBits = 16;
    format.numChannels = 1;
    format.dataSigned = false;
    format.layout = orlinClientSDK::qvxCommon::utils::AudioFormat::Layout::NON_INTERLEAVED;
    return format;
}

using orlinClientSDK::capabilityAgents::aip::ASRProfile;
using orlinClientSDK::capabilityAgents::aip::AudioProvider;

// The client's own provider of the microphone stream: always readable,
// never overriding, overridable.
AudioProvider clientAudioProvider(std::shared_ptr<MicrophoneStream> stream) {
    return AudioProvider(std::move(stream), microphoneFormat(), ASRProfile::NEAR_FIELD, true, false, true);
}

// The error comes in as an argument because callers run close() between the failing call and the
// log line, and close() may overwrite errno.
void logSharedMemoryError(const char* event, const char* message, int error) {
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s:errno=%d,error=%s:%s", event, error, std::strerror(error), message);
}
constexpr std::chrono::milliseconds kSystemMonitorSamplingPeriod{1000};
// createMessageRouterFactory() reads it once during the start. Empty or "hybrid" selects the
// hybrid router, other text the plain one, so a change takes effect at the next start.
constexpr const char* kMessageRouterProperty = "persist.vantor.MessageRouter";
constexpr const char* kHybridRouting = "hybrid";
constexpr const char* kHybridRouterConfigFile = "/system/etc/hybrid_router_config.json";

// Tells the account adapter each change of the registration status.
class RegistrationStatusForwarder : public RegistrationStatusObserverInterface {
public:
    explicit RegistrationStatusForwarder(std::shared_ptr<orlinClientSDK::hybridRouter::AccountAdapter> adapter)
        : m_adapter(std::move(adapter)) {}
    // The new status is not passed on. The adapter was given callbacks built on the auth delegate
    // in createMessageRouterFactory(), and this call tells it that the account has changed.
    void onRegistrationStatusChanged(RegistrationStatus) override { m_adapter->notifyAccountChanged(); }

private:
    const std::shared_ptr<orlinClientSDK::hybridRouter::AccountAdapter> m_adapter;
};

// The whole file, or "{}" when it cannot be read.
std::string readHybridRouterConfiguration() {
    std::ifstream file(port::path(kHybridRouterConfigFile));
    if (!file) return "{}";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
// An ordinary update check: the most attempts and the pause between two.
constexpr uint32_t kUpdateCheckAttempts = 15;
constexpr uint64_t kUpdateCheckPauseMilliseconds = 500;

// The process-wide creators of adapter players, by player id.
std::unordered_map<std::string, MediaPlayerCreator>& mediaPlayerCreators() {
    // A static inside the function is built on first use, so the order in which files initialise
    // their globals does not matter. The table outlives an application object; doShutdown() clears
    // it.
    static std::unordered_map<std::string, MediaPlayerCreator> creators;
    return creators;
}

// The process-wide creators of external media adapters, by player id,
// handed to the default client.
orlinClientSDK::capabilityAgents::externalMediaPlayer::AdapterCreationMap& externalMediaAdapterCreators() {
    // doShutdown() leaves this table alone. createStreamingAdapter() assigns by key, so a further
    // start in the same process replaces the Spotify entry and does not add a second one.
    static orlinClientSDK::capabilityAgents::externalMediaPlayer::AdapterCreationMap creators;
    return creators;
}

// A player that can be shut down is; one made elsewhere may not be.
void shutdownPlayer(const MediaPlayerPtr& player) {
    // The cast of an empty pointer is empty too, so callers may pass players that were never made.
    // doShutdown() relies on this for the named players.
    auto shutdown = std::dynamic_pointer_cast<orlinClientSDK::qvxCommon::utils::RequiresShutdown>(player);
    if (shutdown) shutdown->shutdown();
}

// Reads a restart-report property, logs it when set and empties it.
void reportRestartReason(const char* property, const char* key) {
    // Emptying the property after the log line keeps one crash from being reported again at the
    // next start. With signum "11", for instance, this start logs 11 and the next one finds an
    // empty value and returns early.
    auto value = util::System::getProperty(property, "");
    if (value.empty()) return;
    ujo_log(0, UJO_LOG_INFO, kTag, "VantorAppRestartReason:%s=%s", key, value.c_str());
    util::System::setProperty(property, "");
}

}  // namespace

// Fills in the factories for a real device. The steps call these functions and not the concrete
// classes, so a caller of create() can hand in replacements. An empty function is allowed in the
// struct and is treated like a factory that returned null. The mixer record environment is left at
// its default here; createMicrophoneStream() completes it with the audio manager.
ApplicationParts ApplicationParts::real() {
    ApplicationParts parts;
    parts.createMipc = [](const char* service) { return util::MipcWrapper::create(service); };
    parts.createScheduledExecutor = [] { return util::ScheduledExecutor::create(); };
    parts.buildPowerResourceManager = [](const std::string& name) {
        return power::PowerResourceManagerBuilder::build(name);
    };
    parts.getVipc = [](const std::string& service) { return util::VipcWrapper::getInstance(service); };
    parts.createArtifactWrapperFactory = [](std::shared_ptr<util::VipcWrapper> vipc) {
        return orlinClientSDK::ocsdkAssets::client::ArtifactWrapperFactory::create(
            qzmd::VipcQzmdCommunicationHandler::create(std::move(vipc)));
    };
    parts.clock = util::TaskClock::steady();
    parts.createSpeaker = [](const std::string& playerName) {
        return ::lyrant::LyrantSpeakerMipc::create(playerName, "");
    };
    // The return type is spelled out because the lambda returns the Lyrant player as the general
    // player pointer. registerMediaPlayerCreator() later stores this same function as the creator
    // of the Spotify adapter's player, so its signature has to fit MediaPlayerCreator too.
    parts.createPlayer = [](MetricRecorderPtr metricRecorder, const std::string& name,
                            std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                            PowerResourceManagerPtr powerResourceManager) -> MediaPlayerPtr {
        return ::lyrant::LyrantFactory::create(std::move(metricRecorder), name, std::move(fading),
                                               std::move(powerResourceManager));
    };
    parts.createDeviceLocalPairClient = [] { return DeviceLocalPairClient::create(); };
    return parts;
}

// Does only what cannot fail; the steps that may fail are in initialize(), which create() calls
// once a shared pointer owns the object. The main loop exists from here on, so run(), stop() and
// running() have something to forward to.
VantorApplication::VantorApplication(ApplicationParts parts) : RequiresShutdown(kName), m_parts(std::move(parts)) {
    m_adapterMediaPlayers.max_load_factor(1.0f);
    m_adapterSpeakers.max_load_factor(1.0f);
    m_audioManager = calvex::audio::framework::AudioManager::getInstance();
    // The loop asks the connection manager once that exists; until then
    // no step counts as connected. The manager is set before the loop runs.
    m_mainLoop =
        std::make_shared<MainLoop>([this] { return m_connectionManager && m_connectionManager->isConnected(); },
                                   m_parts.clock ? m_parts.clock : util::TaskClock::steady());
}

// After a normal shutdown the undo queue is already empty and the first step does nothing. After a
// failed start the queue holds what had been registered up to the failure. The body runs before
// the members are destroyed, so the closures and detach calls can still use them.
VantorApplication::~VantorApplication() {
    // A start that failed never shut down: what it registered with the
    // client and the other parts is undone, or the client (which such a
    // start leaves with cycles of its own) would keep its observers.
    undoRegistrations();
    // The parts keep the arbitrator's faces; the arbitrator goes with the
    // application, on its thread.
    if (m_arbitratorFaces) m_arbitratorFaces->detach();
    // The face was built on the bare pointer of the setup manager. The client may hold the face
    // longer than this object lives, so the link is cut before the manager goes with the members.
    if (m_setupConnectionFace) m_setupConnectionFace->detach();
    // The transport and its router hold each other: a start that failed
    // after the router was made, which never shuts down, still lets both go.
    if (m_ipcTransport) m_ipcTransport->setIPCMessageHandler(nullptr);
    // The process-wide controller must not keep the stream past its memory.
    if (m_audioStreamController) m_audioStreamController->setAudioStream(nullptr);
}

// Runs the whole start and returns null on failure. The object must already be owned by a shared
// pointer when initialize() runs: initialize() calls weak_from_this() and createInteraction()
// calls shared_from_this(), which throws for an object without an owner.
std::shared_ptr<VantorApplication> VantorApplication::create(const std::vector<std::string>& configPaths,
                                                             ApplicationParts parts) {
    std::shared_ptr<VantorApplication> application(new VantorApplication(std::move(parts)));
    if (!application->initialize(configPaths)) {
        recordCounters({{"VantorAppInitialized", 0}, {"VantorAppInitializeFailed", 1}});
        ujo_log(0, kCritical, kTag, "Failed to initialize VantorApplication");
        return nullptr;
    }
    // Without this, a write to a pipe or socket whose other end has closed would kill the process.
    // With the signal ignored, the write fails with EPIPE and the writer can handle it. The
    // setting holds for the whole process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        recordCounters({{"VantorAppInitialized", 0}});
        ujo_log(0, kCritical, kTag, "Failed to set a signal handler for SIGPIPE");
        return nullptr;
    }
    application->logDefaultClientOwners();
    return application;
}

// A check for leaked references, made once the start is complete. A count of 1 is logged as
// information, another count, say 3, at error level, and the number itself goes into the counter.
// The start succeeds either way.
void VantorApplication::logDefaultClientOwners() {
    // The application should be the client's only owner.
    const long count = m_defaultClient.use_count();
    ujo_log(0, count == 1 ? UJO_LOG_INFO : UJO_LOG_ERROR, kTag, "Default client owners:count=%ld", count);
    recordCounters({{"Init.DefaultClientOwners", static_cast<int>(count)}});
}

// The order of the steps is the contract. For example, createMetricRecorder() passes m_vipc to its
// sink and so must follow initializeVipc(), and createDefaultClient() consumes nearly everything
// made before it. A step that fails returns false without tidying up; create() then drops the
// object and the destructor undoes the registrations.
bool VantorApplication::initialize(const std::vector<std::string>& configPaths) {
    ujo_log(0, UJO_LOG_INFO, kTag, "VantorApplication::initialize");
    util::System::setProperty(kStageProperty, kStageStart);

    // A missing factory and a factory that returned null end the same way, in the fatal branch
    // below.
    m_mipc = m_parts.createMipc ? m_parts.createMipc(kService) : nullptr;
    if (!m_mipc) return fatal("Failed to initialize MIPC", "ERROR.Init.MIPC");

    // Kept for the life of the process: a peer may write the property
    // while the application is going away.
    static std::shared_ptr<RemoteStop<VantorApplication>> initializedValidator;
    // The validator is given a weak reference, so a property that outlives the application does
    // not keep it alive. A later start in the same process replaces the static with one for the
    // new object.
    initializedValidator = std::make_shared<RemoteStop<VantorApplication>>(weak_from_this());
    // Starts at 0 and becomes 1 at the end of finishInitialisation(). A null property is accepted:
    // the start goes on and the final write is skipped.
    m_initializedProperty = m_mipc->registerProperty(kInitializedProperty, 0, initializedValidator);

    m_scheduledExecutor = m_parts.createScheduledExecutor ? m_parts.createScheduledExecutor() : nullptr;
    // This closure is queued first and therefore runs last, so the other undo closures run while
    // the executor still exists and has not been terminated. Without an executor the start goes on
    // and the components receive the null pointer.
    if (m_scheduledExecutor) {
        queueShutdown(1, [executor = m_scheduledExecutor] { executor->terminate(); });
    }

    // An empty list is refused before files are touched. openConfigurationStreams() itself would
    // accept it and leave the SDK with the built-in interrupt model alone.
    if (configPaths.empty()) {
        ujo_log(0, kCritical, kTag, "initializeFailed:reason=no config paths supplied");
        return false;
    }

    m_powerResourceManager =
        m_parts.buildPowerResourceManager ? m_parts.buildPowerResourceManager(kPowerResourceName) : nullptr;
    if (!m_powerResourceManager) {
        ujo_log(0, kCritical, kTag, "InitializeFailed:Failed to create PowerResourceManager");
        recordCounters({{"ERROR.Create.PowerResourceManager", 1}});
        return false;
    }
    m_powerResourceConnectionObserver = std::make_shared<power::PowerResourceConnectionObserver>();

    // Kept for three later uses: createUxEventArbitrator() pushes the events, createInteraction()
    // enters the block mode, and finishInitialisation() passes it to the setup manager. Reading
    // the property again at the end would be wrong, since finishInitialisation() writes to it.
    m_outOfBoxSetupEmpty = util::System::getProperty(kOutOfBoxSetupProperty, "").empty();

    m_fromCrash = !util::System::getProperty(kFromCrashProperty, "").empty();
    util::System::setProperty(kFromCrashProperty, "");
    reportRestartReason(kCrashSignumProperty, "crash triggered by signum");
    reportRestartReason(kCrashPidProperty, "crash source pid");

    // The streams are opened first because initializeSdk() passes them to the SDK's parameters.
    // They are kept in m_configStreams.
    if (!openConfigurationStreams(configPaths)) return false;
    createMetricResubmitter();
    if (!initializeSdk()) return false;

    // The root node has content only after initializeSdk() has handed over the JSON streams. The
    // storage and gateway steps below read from it, so they cannot move above that call.
    m_configRoot = orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::getRoot();
    m_appConfig = m_configRoot["vantorApp"];
    // Comes before the equaliser step, which builds its storage on m_miscStorage. The gateway
    // manager's storage uses it later as well.
    createMiscStorage();
    createEqualizerRuntimeSetup();

    if (!initializeVipc()) return false;
    createMetricRecorder();
    if (!createArtifactWrapperFactory()) return false;
    if (!createPlatformObservers()) return false;
    if (!createMediaPlayers()) return false;
    if (!createChannelVolume()) return false;
    createStorage();
    // Made before createDelegates(), which adds it as an observer of the capabilities delegate. It
    // is later handed to the default client and to the interaction manager.
    m_uiManager = std::make_shared<UIManager>();
    m_customerDataManager =
        orlinClientSDK::registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface();
    if (!createDeviceInfo()) return false;
    if (!createStatePublishers()) return false;
    if (!createDelegates()) return false;
    if (!createUxEventArbitrator()) return false;
    if (!createContextAndGateway()) return false;
    // The Spotify display name updater registers with this controller in the next step and the
    // transport factory receives it in the one after, so it has to exist by now.
    m_vlinkController = VLinkController::create(m_scheduledExecutor);
    if (!m_vlinkController) return fatal("Failed to create VLink Controller", "ERROR.Init.vlinkController");
    if (!createStreamingAdapter()) return false;
    if (!createTransportFactory()) return false;
    // Has to come before startBluetooth(), which adds the Bluetooth comms manager to it. The two
    // indicators added below were made in createStatePublishers().
    m_oxaStateObserver = OxaStateObserver::create(m_mipc);
    if (!m_oxaStateObserver) return fatal("Failed to create OxaStateObserver", "ERROR.Init.OxaStateObserver");
    m_oxaStateObserver->addObserver(m_idleStateIndicator);
    m_oxaStateObserver->addObserver(m_throttleIndicator);
    // A false result ends the whole start, not just the Bluetooth part. The device manager comes
    // back through the first argument and stays in the member until createDefaultClient() moves it
    // into the client.
    if (!startBluetooth(&m_btDeviceManager, m_deviceInfo, m_vipc, m_blockingModeController, m_powerResourceManager)) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Failed to initialize Bluetooth");
        recordCounters({{"ERROR.Init.Bluetooth", 1}});
        return false;
    }
    m_btConnectionRules = {bluetooth::audioConnectionRule(), bluetooth::hidSppConnectionRule(0),
                           bluetooth::hidSppConnectionRule(1)};
    if (!createDevicePlugins()) return false;
    if (!createWakeWordCapabilities()) return false;
    if (!createLocaleAssetsManager()) return false;
    if (!createIpcRouter()) return false;
    if (!createDeviceManagers()) return false;
    createCapabilitiesBuilder();
    // Follows the capabilities builder because the hybrid router's observers are built from it.
    // Both must be ready before createDefaultClient(), which takes them as arguments.
    createMessageRouterFactory();
    // Needs the pair client from createDeviceManagers(), to which it gives an audio provider, and
    // must precede createDefaultClient(), whose own provider reads from the stream.
    if (!createMicrophoneStream()) return false;
    if (!createDefaultClient()) return false;
    if (!wireDefaultClient()) return false;
    return startDeviceFeatures();
}

// Adds an observer to the client and queues the matching removal, so that the two cannot drift
// apart. The enable_if wrapper keeps the last parameter out of template deduction: Observer comes
// from the explicit argument, and a pointer to a derived class converts to it. The closure holds
// the observer by shared pointer, which keeps it alive until its removal even when no member
// refers to it.
template <typename Observer>
void VantorApplication::addClientObserver(int closure, ClientObserverCall<Observer> add,
                                          ClientObserverCall<Observer> remove,
                                          std::shared_ptr<typename std::enable_if<true, Observer>::type> observer) {
    (m_defaultClient.get()->*add)(observer);
    // The queue is run by the application itself, which is alive then.
    queueShutdown(closure, [this, remove, observer] { (m_defaultClient.get()->*remove)(observer); });
}

namespace {
using orlinClientSDK::defaultClient::DefaultClient;
namespace sdkIf = orlinClientSDK::qvxCommon::sdkInterfaces;
}  // namespace

// Attaches what needs a finished client. Objects made earlier without one, such as the locale
// change requestor and the arbitrator, receive it here, and new ones are built from its managers.
// connect() comes last, so the observers registered in this method are in place before the client
// starts to connect.
bool VantorApplication::wireDefaultClient() {
    // The audio player's metrics carry the content player mode.
    auto audioPlayer = std::dynamic_pointer_cast<orlinClientSDK::capabilityAgents::audioPlayer::AudioPlayer>(
        m_defaultClient->getAudioPlayer());
    // The cast is empty when the client's audio player is of another class. Playback then goes on,
    // but its metrics lack the content mode.
    if (audioPlayer) {
        audioPlayer->setMetricRecorderDelegate(
            std::make_shared<MediaPortabilityMetricRecorderDelegate>(m_metricRecorder, m_contentModeReader));
    }
    // The builder went into the default client's builder, so this is the first point at which its
    // result can be asked for. The test also catches the null that createCapabilitiesBuilder()
    // lets pass.
    if (!m_capabilitiesBuilder || !m_capabilitiesBuilder->isBuilt())
        return fatal("Failed to build vantor only capabilities!", "ERROR.Init.vantorCapabilities");
    // Breaks a circle: the locale assets manager needs the requestor, the client needs the locale
    // assets manager, and the requestor needs the client. It is therefore made without a client in
    // createDevicePlugins() and given one here.
    m_localeChangeRequestor->setDefaultClient(m_defaultClient);
    m_multichannelConfigurer = MultichannelConfigurer::create(m_vipc, m_audioStreamController, m_localeChangeRequestor);
    if (!m_multichannelConfigurer)
        return fatal("Failed to create MultichannelASRConfigurer!", "ERROR.Init.multichannelASRConfigurer");
    // One face over the client's playback router serves the local control manager, the interaction
    // manager and the local command observer.
    m_playbackRouter = std::make_shared<PlaybackRouterFace>(m_defaultClient->getPlaybackRouter());
    m_localControlManager = LocalControlManager::create(m_mipc, m_playbackRouter);
    if (!m_localControlManager) return fatal("Failed to create LocalControlManager", "ERROR.Init.localControlManager");
    auto settings = m_capabilitiesBuilder->getSupplementSettingsManager();
    m_settingsChangeObserver = SettingsChangeObserver::create(m_mipc, m_vipc, m_defaultClient, settings);
    if (!m_settingsChangeObserver)
        return fatal("Failed to create SettingsChangeObserver", "ERROR.Init.settingsChangeObserver");
    SelectedEngineObserver::setSettingsManager(settings);
    m_registrationStatusMonitor->addObserver(m_spotifyController);
    // Added now and not in createMetricRecorder(), because the sink is built on an agent that
    // belongs to the capabilities builder and exists only after the client was built.
    m_sdkMetricRecorder->addSink(
        createTimeSequenceMetricSink(m_capabilitiesBuilder->getTimeSequenceBuilderCapabilityAgent()));
    m_assetsBudgetManager = AssetsBudgetManager::create(m_vipc);
    if (!m_assetsBudgetManager) return fatal("Failed to create AssetsBudgetManager", "ERROR.Init.AssetsBudgetManager");
    // Comes before registerClientObservers(), which wraps m_setupManager in a face for the client,
    // and before startDeviceFeatures(), which adds further observers to it.
    if (!createSetupManager()) return false;
    registerClientObservers();
    // The arbitrator was made long before the client. This second phase supplies the audio focus
    // manager, the device settings and the error suppressions that did not exist then.
    m_uxEventArbitrator->init_phase_2(m_capabilitiesBuilder->getAudioFocusManager(),
                                      m_defaultClient->getDeviceSettingsManager(), errorSuppressions(settings));
    if (!m_internetConnectionMonitor->setSettingsManager(m_defaultClient)) {
        ujo_log(0, kCritical, kTag, "Failed to set SettingsManager for InternetConnectionMonitor");
        return false;
    }
    addClientObserver<sdkIf::InternetConnectionObserverInterface>(20, &DefaultClient::addInternetConnectionObserver,
                                                                  &DefaultClient::removeInternetConnectionObserver,
                                                                  m_authDelegate);
    // Presence detection is optional: if the observer cannot be added, the failure is logged and
    // the start goes on, unlike the steps around it.
    auto presence = PresenceObserver::create(m_vipc, m_mipc, settings);
    const bool presenceAdded =
        settings->addObserver<orlinClientSDK::settings::SupplementSettingIndex::BLE_DETECTION_MODE>(presence);
    ujo_log(0, UJO_LOG_INFO, kTag, "%s",
            presenceAdded ? "Successfully constructed PresenceObserver" : "Failed to construct PresenceObserver");
    addClientObserver<sdkIf::RevokeAuthorizationObserverInterface>(
        21, &DefaultClient::addRevokeAuthorizationObserver, &DefaultClient::removeRevokeAuthorizationObserver,
        std::make_shared<RevokeAuthorizationForwarder>(m_defaultClient->getRegistrationManager()));
    addClientObserver<sdkIf::SpeakerManagerObserverInterface>(
        22, &DefaultClient::addSpeakerManagerObserver, &DefaultClient::removeSpeakerManagerObserver, m_uiManager);
    addClientObserver<sdkIf::NotificationsObserverInterface>(23, &DefaultClient::addNotificationsObserver,
                                                             &DefaultClient::removeNotificationsObserver, m_uiManager);
    // From here on the question the constructor gave to the main loop, whether there is a
    // connection, gets a real answer; until now it was false because the pointer was null.
    m_connectionManager = OrlinConnectionManager::create(m_defaultClient, m_authDelegate, true);
    if (!m_connectionManager)
        return fatal("Failed to create OrlinConnectionManager", "ERROR.Init.OrlinConnectionManager");
    m_internetConnectionMonitor->addObserver(m_connectionManager);
    m_endpointManager = OrlinEndpointManager::create(m_vipc, m_mipc, m_gatewayManager);
    if (!m_endpointManager) return fatal("Failed to create mOrlinEndpointManager", "ERROR.Init.OrlinEndpointManager");
    addClientObserver<sdkIf::ConnectionStatusObserverInterface>(
        24, &DefaultClient::addConnectionObserver, &DefaultClient::removeConnectionObserver, m_endpointManager);
    // Must come before createInteraction(), because it makes the volume handler that the
    // interaction manager takes. It also makes the state observer adapter on which most later
    // features hang their observers.
    if (!createStatePublishing()) return false;
    if (!createInteraction()) return false;
    if (!createAlertsEndpoint()) return false;
    // Set only when createMessageRouterFactory() chose the hybrid router. It is registered before
    // connect() below, so that it is there when the client registers its default endpoint.
    if (m_localCapabilitiesDelegate) {
        addClientObserver<sdkIf::endpoints::EndpointRegistrationObserverInterface>(
            42, &DefaultClient::addEndpointRegistrationManagerObserver,
            &DefaultClient::removeEndpointRegistrationManagerObserver, m_localCapabilitiesDelegate);
    }
    if (auto endpointBuilder = m_defaultClient->getDefaultEndpointBuilder()) {
        endpointBuilder->withEndpointCapabilitiesBuilder(std::make_shared<EmptyEndpointCapabilitiesBuilder>());
    }
    // The client builds and registers its default endpoint and connects.
    m_defaultClient->connect(true);
    return true;
}

// Builds the features on top of the connected client, in dependency order. The buttons need the
// demo mode handler, the speech step needs the transcriptions and the button controller, and the
// locale assets manager's setup needs both the wake word engine and the speech observer. Swapping
// two of these steps would pass null pointers on.
bool VantorApplication::startDeviceFeatures() {
    m_factoryResetHelper = FactoryResetHelper::create(m_blockingModeController, m_volumeInteractionHandler,
                                                      m_defaultClient, setupModeSource(m_setupManager),
                                                      m_scheduledExecutor, m_vipc);
    if (!m_factoryResetHelper) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "failed to create factoryResetHelper");
        recordCounters({{"ERROR.Init.FactoryResetHelper", 1}});
        return false;
    }
    m_factoryResetHelper->addObserver(m_uxEventArbitrator);
    m_factoryResetHelper->addObserver(m_smartHubProvider);
    if (!createDemoMode()) return false;
    m_audioOutputObserver = AudioOutputObserver::create(m_defaultClient->getSpeakerManager(), m_audioManager);
    if (!m_audioOutputObserver) return fatal("Failed to create AudioOutputObserver", "ERROR.Init.AudioOutputObserver");
    m_setupManager->addObserver(m_audioOutputObserver);
    // Made ahead of createWakeWordEngine(), which puts it, together with the call state observer
    // below, into the engine's inputs.
    m_ravixAudioStateObserver = RavixAudioStateObserver::create();
    if (!m_ravixAudioStateObserver)
        return fatal("Failed to create Ravix Audio State Observer", "ERROR.Init.ravixAudioStateObserver");
    m_stateObserverAdapter->addObserver(m_ravixAudioStateObserver);
    m_ravixCallStateObserver = std::make_shared<RavixCallStateObserver>();
    addClientObserver<sdkIf::CallStateObserverInterface>(43, &DefaultClient::addCallStateObserver,
                                                         &DefaultClient::removeCallStateObserver,
                                                         m_ravixCallStateObserver);
    m_remoteTransferHandler = RemoteTransferHandler::create(m_interactionManager);
    if (!m_remoteTransferHandler)
        return fatal("Failed to create remoteTransferHandler", "ERROR.Init.remoteTransferHandler");
    m_vlinkController->registerTodoAccountObserver(m_remoteTransferHandler);
    // The closure reads both members when it runs and not now. undoRegistrations() runs before
    // doShutdown() resets members, so they are still set.
    queueShutdown(44, [this] { m_vlinkController->deregisterTodoAccountObserver(m_remoteTransferHandler); });
    if (!createWakeWordEngine()) return false;
    if (!createButtons()) return false;
    if (!createTranscriptions()) return false;
    if (!createSpeechAndRollback()) return false;
    if (!createAudioFrontEndPublishers()) return false;
    // The second half of the manager's start. createLocaleAssetsManager() made it early because
    // the client needed it; the engine and the speech observer it works with exist only now.
    if (!m_localeAssetsManager->setup(m_wakeWordEngineManager, m_speechObserverAdapter, m_localisationFolder)) {
        recordCounters({{"ERROR.Init.LocaleAssetsManager", 1}});
        ujo_log(0, kCritical, kTag, "Failed to setup localeAssetsManager!");
        return false;
    }
    if (!createAcousticEventDetection()) return false;
    return finishInitialisation();
}

// Creates the controller and handler for the demo mode and connects them. The handler is also an
// input of createButtons(), so this has to run first.
bool VantorApplication::createDemoMode() {
    auto clientWrapper = DefaultClientWrapper::create(m_defaultClient);
    m_demoModeController = DemoModeController::create(m_vipc, bluetoothAdapter(m_btHostController),
                                                      m_volumeInteractionHandler, m_interactionManager, clientWrapper);
    if (!m_demoModeController) return fatal("Failed to create DemoModeController", "ERROR.Init.demoModeController");
    m_demoModeHandler = DemoModeHandler::create(m_interactionManager, m_vipc);
    m_demoModeController->addObserver(m_demoModeHandler);
    m_demoModeController->addObserver(m_connectionManager);
    m_demoModeController->addObserver(m_wifiUpdateManager);
    m_uxEventArbitrator->addBootupUXCompleteObserver(m_demoModeController);
    // startBluetooth() ran before the interaction manager existed, so the two Bluetooth objects
    // get it here. The key event observer may be null, because startBluetooth() accepts a failed
    // creation.
    if (m_btKeyEventObserver) m_btKeyEventObserver->setInteractionManager(m_interactionManager, m_blockingModeController);
    if (m_btHostController) m_btHostController->setInteractionManager(m_interactionManager);
    return true;
}

// Creates the keyword detector and the local command observer, then gathers the engine's inputs in
// one struct. The detector's provider and the engine's input use the same stream and the same
// format, so positions the engine reports refer to the audio the client reads.
bool VantorApplication::createWakeWordEngine() {
    auto keywordDetector = KeywordDetector::create(m_defaultClient, clientAudioProvider(m_micStream),
                                                   m_connectionObserver, m_dialogueBlockingHandler, m_vipc,
                                                   m_blockingModeController, m_metricRecorder, m_selectedEngineObserver,
                                                   m_mixerRecordWrapper, nullptr);
    m_localCommandObserver = LocalCommandObserver::create(m_defaultClient, m_alertsEndpointHandler, m_playbackRouter);
    // Local commands are optional. If creation failed, the null pointer still goes into the inputs
    // below and the registrations are skipped.
    if (m_localCommandObserver) {
        m_stateObserverAdapter->addObserver(m_localCommandObserver);
        addClientObserver<sdkIf::DialogUXStateObserverInterface>(45, &DefaultClient::addDialogUXStateObserver,
                                                                 &DefaultClient::removeDialogUXStateObserver,
                                                                 m_localCommandObserver);
    }
    util::System::setProperty(kStageProperty, kStageRavixStart);
    RavixInputs inputs;
    inputs.stream = m_micStream;
    inputs.format = microphoneFormat();
    inputs.setJsonDataObserver = SetJsondataObserver::create(m_mipc);
    inputs.keywordDetector = keywordDetector;
    inputs.authDelegate = m_authDelegate;
    inputs.executor = m_scheduledExecutor;
    inputs.audioStateObserver = m_ravixAudioStateObserver;
    inputs.callStateObserver = m_ravixCallStateObserver;
    inputs.localCommandObserver = m_localCommandObserver;
    inputs.metricRecorder = m_metricRecorder;
    inputs.mipcWrapper = m_mipc;
    inputs.attributesPath = RAVIX_ATTRIBUTES_PATH;
    m_wakeWordEngineManager = RavixManager::create(inputs);
    // Written whether or not the engine was made.
    util::System::setProperty(kStageProperty, kStageRavixComplete);
    if (!m_wakeWordEngineManager) return fatal("Failed to create Ravix Keyword Manager", "ERROR.Init.keywordManager");
    return true;
}

// The simulator is a local variable: after this method only the button controller can hold it. The
// controller is then attached to the input client, which was made much earlier in
// createInputClient().
bool VantorApplication::createButtons() {
    auto offlineModeSimulator = OfflineModeSimulator::create(m_vipc);
    if (!offlineModeSimulator) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "initialize:Failed to create offline mode simulator");
        return false;
    }
    m_buttonController =
        ButtonController::create(m_dialogueBlockingHandler, m_blockingModeController, m_demoModeHandler,
                                 m_interactionManager, offlineModeSimulator, m_inputClient, m_vipc);
    if (!m_buttonController) return fatal("Failed to create ButtonController!", "ERROR.Init.buttonManager");
    m_inputClient->addObserver(m_buttonController);
    // The second registration of the interaction manager; its removal is
    // harmless after the first.
    addClientObserver<sdkIf::DialogUXStateObserverInterface>(46, &DefaultClient::addDialogUXStateObserver,
                                                             &DefaultClient::removeDialogUXStateObserver,
                                                             m_interactionManager);
    m_stateObserverAdapter->addObserver(m_interactionManager);
    addClientObserver<sdkIf::SpeechSynthesizerObserverInterface>(47, &DefaultClient::addSpeechSynthesizerObserver,
                                                                 &DefaultClient::removeSpeechSynthesizerObserver,
                                                                 m_gadgetManager);
    return true;
}

// Looks for the transcription file in the localisation folder first and in the system folder
// second. When both are the same folder, the second look is skipped, so a failure there records
// both counters and ends the start. When they differ, a bad downloaded file costs a warning and
// the system file takes over.
bool VantorApplication::createTranscriptions() {
    const std::string etc = util::System::etcFolder();
    const std::string file = "transcription_config.json";
    m_transcriptions = WakeWordJSONParser::create(m_localisationFolder + "/" + file);
    if (m_transcriptions) return true;
    recordCounters({{"ERROR.Init.DownloadedWWTranscription", 1}});
    ujo_log(0, UJO_LOG_WARNING, kTag, "Failed to create DownloadedWWTranscription");
    if (m_localisationFolder != etc) m_transcriptions = WakeWordJSONParser::create(etc + "/" + file);
    if (m_transcriptions) return true;
    recordCounters({{"ERROR.Init.SystemWWTranscription", 1}});
    ujo_log(0, kCritical, kTag, "Failed to create SystemWWTranscription");
    return false;
}

// Builds the speech observer, the second speech player with the external capabilities, and the
// rollback handler, then connects the two state indicators to the client. It needs
// m_transcriptions from the step before.
bool VantorApplication::createSpeechAndRollback() {
    m_speechObserverAdapter = TTSObserverAdapter::create(m_vipc, m_defaultClient, m_transcriptions);
    if (m_speechObserverAdapter) {
        m_speechPlayer->addObserver(m_speechObserverAdapter);
        addClientObserver<sdkIf::SpeechSynthesizerObserverInterface>(48, &DefaultClient::addSpeechSynthesizerObserver,
                                                                     &DefaultClient::removeSpeechSynthesizerObserver,
                                                                     m_speechObserverAdapter);
    }
    if (!initializeSpeechAndExternalCapabilities(
            m_defaultClient, m_capabilitiesBuilder->getExternalCapabilityConfigurator(), m_metricRecorder,
            m_speakers.speech, m_powerResourceManager, m_speechObserverAdapter,
            m_capabilitiesBuilder->getAudioFocusManager()))
        return false;
    if (!m_externalCapabilityConfigurator->getExternalCapabilityManager()) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Null external capability manager");
        return false;
    }
    m_rollbackHandler = RollbackHandler::create(m_authDelegate, m_scheduledExecutor);
    if (!m_rollbackHandler) {
        ujo_log(0, kCritical, kTag, "Failed to create RollbackHandler");
        return false;
    }
    m_setupManager->addObserver(m_rollbackHandler);
    addClientObserver<sdkIf::ConnectionStatusObserverInterface>(50, &DefaultClient::addConnectionObserver,
                                                                &DefaultClient::removeConnectionObserver,
                                                                m_rollbackHandler);
    // The handler is registered with the setup manager and the client before this check, so a
    // change of state that arrives around the check can already reach it.
    m_rollbackHandler->checkIfMigrationSuccessful();
    m_buttonController->addObserver(m_rollbackHandler);
    // The idle indicator was made before the client. It already listens to the input client, the
    // OXA state and the Bluetooth bus; here it also gets the state adapter, calls, notifications
    // and speaker changes. The throttle indicator below is connected in the same way to a smaller
    // set of sources.
    m_stateObserverAdapter->addObserver(m_idleStateIndicator);
    addClientObserver<sdkIf::CallStateObserverInterface>(51, &DefaultClient::addCallStateObserver,
                                                         &DefaultClient::removeCallStateObserver, m_idleStateIndicator);
    addClientObserver<sdkIf::NotificationsObserverInterface>(52, &DefaultClient::addNotificationsObserver,
                                                             &DefaultClient::removeNotificationsObserver,
                                                             m_idleStateIndicator);
    addClientObserver<sdkIf::SpeakerManagerObserverInterface>(53, &DefaultClient::addSpeakerManagerObserver,
                                                              &DefaultClient::removeSpeakerManagerObserver,
                                                              m_idleStateIndicator);
    m_stateObserverAdapter->addObserver(m_throttleIndicator);
    addClientObserver<sdkIf::CallStateObserverInterface>(54, &DefaultClient::addCallStateObserver,
                                                         &DefaultClient::removeCallStateObserver, m_throttleIndicator);
    m_localeAssetsManager->addObserver(m_throttleIndicator);
    return true;
}

// Gives the external capability configurator a speech player and starts its manager. The caller
// passes in members, but the method works on its arguments, except that it stores the configurator
// in m_externalCapabilityConfigurator. That happens before the null test, so the caller may use
// the member only after a true result.
bool VantorApplication::initializeSpeechAndExternalCapabilities(
    std::shared_ptr<orlinClientSDK::defaultClient::DefaultClient> client,
    std::shared_ptr<externalCA::ExternalCapabilityConfigurator> configurator, MetricRecorderPtr metricRecorder,
    SpeakerPtr speaker, PowerResourceManagerPtr powerResourceManager, std::shared_ptr<TTSObserverAdapter> speechObserver,
    std::shared_ptr<sdkIf::FocusManagerInterface> focusManager) {
    m_externalCapabilityConfigurator = configurator;
    if (!configurator) {
        ujo_log(0, kCritical, kTag, "Failed to get ExternalCapabilityConfigurator");
        recordCounters({{"ERROR.Init.externalCapabilityConfigurator", 1}});
        return false;
    }
    // The speaker of the first speech player is reused: the new player gets it as its fading
    // interface, so both players act on one speaker. If the speaker does not support fading, the
    // cast gives null and the player is made without it.
    auto fading = std::dynamic_pointer_cast<orlinClientSDK::mediaPlayer::FadingInterface>(speaker);
    auto player = makePlayer(metricRecorder, "SpeakMediaPlayer", fading, powerResourceManager);
    if (!player) {
        ujo_log(0, kCritical, kTag, "Failed to create media player for TtsSpeakMediaPlayer!");
        recordCounters({{"ERROR.Init.ttsSpeakMediaPlayer", 1}});
        return false;
    }
    player->addObserver(speechObserver);
    // No member holds this player and m_playersToShutDown does not list it. The closure is what
    // shuts it down, and its copy of the pointer keeps the player alive until then.
    queueShutdown(49, [player] { shutdownPlayer(player); });
    auto speechPlayer = ::vantor::ttsplayer::TtsPlayer::create(player, focusManager);
    if (!speechPlayer) {
        ujo_log(0, kCritical, kTag, "Failed to create ttsPlayer");
        recordCounters({{"ERROR.Init.ttsPlayer", 1}});
        return false;
    }
    configurator->setTtsPlayerInterface(speechPlayer);
    auto manager = configurator->getExternalCapabilityManager();
    // Without a manager nothing starts; the caller reports it.
    if (!manager) return true;
    // A new builder for each endpoint an external process registers.
    auto builderProvider = [client] { return client->createEndpointBuilder(); };
    // The interfaces and the client are supplied before start(), so the manager has them when it
    // begins work. The provider captures the client by shared pointer, so a stored copy of it
    // counts as an owner in logDefaultClientOwners().
    manager->setEndpointInterfaces(configurator->getEndpointRegistrationManager(), builderProvider, nullptr);
    manager->provideDefaultClient(client);
    manager->start();
    return true;
}

// Makes the two publishers for the audio front end and the mixer mode controller. Each one is
// mandatory, and the first that fails ends the start; the registrations made before it are undone
// by the destructor.
bool VantorApplication::createAudioFrontEndPublishers() {
    m_afeDiagPublisher = AFEDiagPublisher::create(m_mipc);
    if (!m_afeDiagPublisher) {
        ujo_log(0, kCritical, kTag, "Failed to create AFEDiagPublisher!");
        recordCounters({{"ERROR.Init.AFEDiagPublisher", 1}});
        return false;
    }
    addClientObserver<sdkIf::DialogUXStateObserverInterface>(55, &DefaultClient::addDialogUXStateObserver,
                                                             &DefaultClient::removeDialogUXStateObserver,
                                                             m_afeDiagPublisher);
    m_voiceMessagingPublisher =
        AFEVoiceMessagingModePublisher::create(m_mipc, m_defaultClient->getAudioInputProcessor());
    if (!m_voiceMessagingPublisher) {
        ujo_log(0, kCritical, kTag, "Failed to create AFEVoiceMessagingModePublisher!");
        // The same counter as the diagnostics publisher's.
        recordCounters({{"ERROR.Init.AFEDiagPublisher", 1}});
        return false;
    }
    addClientObserver<sdkIf::AudioInputProcessorObserverInterface>(56, &DefaultClient::addAudioInputProcessorObserver,
                                                                   &DefaultClient::removeAudioInputProcessorObserver,
                                                                   m_voiceMessagingPublisher);
    m_mixerModeController = MixerModeController::create(m_audioManager);
    if (!m_mixerModeController) {
        ujo_log(0, kCritical, kTag, "Failed to create MixerModeController!");
        recordCounters({{"ERROR.Init.mixerModeController", 1}});
        return false;
    }
    m_stateObserverAdapter->addObserver(m_mixerModeController);
    // The player tells its own observers; the forwarder passes the
    // playback notifications on to the controller.
    m_mixerModePlaybackForwarder = std::make_shared<PlaybackObserverForwarder>(m_mixerModeController);
    m_notificationsPlayer->addObserver(m_mixerModePlaybackForwarder);
    return true;
}

// Separates what is needed from what is not. Without the event manager or its assets manager the
// start fails; a model that does not load or a missing state adapter is logged and counted, and
// the start goes on.
bool VantorApplication::createAcousticEventDetection() {
    auto observer = std::make_shared<AcousticEventObserver>(m_mipc, clientAudioProvider(m_micStream));
    m_acousticEventManager = RavixAcousticEventManager::create(m_micStream, microphoneFormat(), {observer}, {},
                                                               m_artifactWrapperFactory, m_authDelegate);
    if (!m_acousticEventManager) {
        recordCounters({{"ERROR.Init.RavixAcousticEventManager", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create RavixAcousticEventManager!");
        return false;
    }
    if (!m_acousticEventManager->load("")) {
        // Detection stays off; the start goes on.
        recordCounters({{"ERROR.Init.LoadAcousticEventDetector", 1}});
        ujo_log(0, kCritical, kTag, "Failed to load AED model!");
    }
    // Made whether or not the load above worked, and given the event manager to work on. As a
    // setup observer it also hears of changes in the device's setup state.
    m_acousticEventAssetsManager = AEDAssetsManager::create(m_artifactWrapperFactory, m_vipc, m_acousticEventManager);
    if (!m_acousticEventAssetsManager) {
        recordCounters({{"ERROR.Init.AEDAssetsManager", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create aedAssetsManager");
        return false;
    }
    m_setupManager->addObserver(m_acousticEventAssetsManager);
    m_acousticEventStateAdapter = RavixAcousticEventStateAdapter::create(m_mipc, m_acousticEventManager);
    if (m_acousticEventStateAdapter) {
        m_acousticEventManager->addObserver(m_acousticEventStateAdapter);
    } else {
        recordCounters({{"ERROR.Init.RavixAcousticEventStateAdapter", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create RavixAcousticEventStateAdapter!");
    }
    return true;
}

// The last step, whose order matters. The remaining observers are attached, the setup manager
// starts, then the main loop, and only after that is the start recorded and shown to peers. A
// failure of the setup manager is the one thing that can still end the start here.
bool VantorApplication::finishInitialisation() {
    // The handler was made in createInputClient(), before its three listeners. The earlier steps
    // end the start when one of these is null, so no test is needed.
    m_lowPowerSoundHandler->addLPMSoundEventObserver(m_interactionManager);
    m_lowPowerSoundHandler->addLPMSoundEventObserver(m_wakeWordEngineManager);
    m_lowPowerSoundHandler->addLPMSoundEventObserver(m_acousticEventManager);
    // Do-not-disturb is one of the client's device settings; unread, off.
    bool doNotDisturb = false;
    if (auto deviceSettings = m_defaultClient->getDeviceSettingsManager()) {
        // The result is a pair: whether the setting could be read, and its value. Both must be
        // true, so a pair of false and true still counts as off. The outcome is used for the log
        // line below only.
        const auto value = deviceSettings->getValue<orlinClientSDK::settings::DeviceSettingIndex::DO_NOT_DISTURB>(false);
        doNotDisturb = value.first && value.second;
    }
    ujo_log(0, UJO_LOG_INFO, kTag, "initialize:DNDEnable=%d", doNotDisturb ? 1 : 0);
    if (!m_setupManager->initialize(m_outOfBoxSetupEmpty))
        return fatal("Failed to initialize setupManager", "ERROR.Init.setupManager");

    // The loop may run from here on.
    m_mainLoop->start();
    // From the next start on the property is no longer empty, so the steps for a new device are
    // skipped. A failed write is counted but does not end the start; the next start then takes the
    // device for a new one again.
    if (!util::System::setProperty(kOutOfBoxSetupProperty, "1")) {
        ujo_log(0, UJO_LOG_INFO, kTag, "initialize:Failed to start oobe_setup =%s", kOutOfBoxSetupProperty);
        recordCounters({{"ERROR.Init.oobeSetupProperty", 1}});
    }
    // The rescheduler has been receiving time changes since createPlatformObservers(), without a
    // client. This gives it the one it works with.
    m_alertsRescheduler->setDefaultClient(m_defaultClient);
    auto audioInputPowerManager = AudioInputPowerManager::create(m_powerResourceManager);
    // Optional. The counter is recorded in both cases, with 0 for success and 1 for failure. No
    // member keeps the manager; the undo closure of addClientObserver() holds it.
    if (audioInputPowerManager) {
        recordCounters({{"ERROR.Init.AudioInputPowerManager", 0}});
        addClientObserver<sdkIf::AudioInputProcessorObserverInterface>(
            57, &DefaultClient::addAudioInputProcessorObserver, &DefaultClient::removeAudioInputProcessorObserver,
            audioInputPowerManager);
    } else {
        ujo_log(0, kCritical, kTag, "Failed to initialize AudioInputPowerManager");
        recordCounters({{"ERROR.Init.AudioInputPowerManager", 1}});
    }
    // Kept in a member because the time observer made from it holds a weak reference only. As a
    // local variable it would be gone at the end of this method and time changes would have no
    // effect.
    m_migrationMetricsReporter = MigrationMetricsReporter::create();
    m_migrationTimeObserver = std::make_shared<MigrationTimeObserver>(m_migrationMetricsReporter);
    m_timeObserver->addObserver(m_migrationTimeObserver);

    // Peers see the application as initialised.
    if (m_initializedProperty) m_initializedProperty->setValue(1);
    recordCounters({{"VantorAppInitialized", 1}});
    util::System::setProperty(kStageProperty, kStageComplete);
    return true;
}

// Makes the setup manager and the Wi-Fi update manager and links them. The assets budget manager
// must exist already, as it is the first observer added.
bool VantorApplication::createSetupManager() {
    m_setupManager = HeadlessSetupManager::create(m_vipc, m_mipc, m_uxEventArbitrator, m_softwareUpdateController,
                                                  m_localeAssetsManager, deviceSetupReport(m_defaultClient->getDeviceSetupHandler()),
                                                  m_defaultClient->getSpeakerManager(), m_authDelegate);
    if (!m_setupManager) {
        recordCounters({{"ERROR.Init.SetupManager", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create SetupManager");
        return false;
    }
    m_setupManager->addObserver(m_assetsBudgetManager);
    m_setupManager->addObserver(m_authDelegate);
    m_setupManager->addObserver(m_lowPowerSoundHandler);
    // The link goes both ways: the setup manager was given the locale assets manager above and now
    // also observes it.
    m_localeAssetsManager->addObserver(m_setupManager);
    m_wifiUpdateManager = AutoWifiUpdateManager::create(m_setupManager, m_scheduledExecutor, m_authDelegate, m_vipc);
    if (!m_wifiUpdateManager) {
        // Counted only: the manager logs its own reason.
        recordCounters({{"ERROR.Init.AutoWifiUpdateManager", 1}});
        return false;
    }
    m_setupManager->addObserver(m_wifiUpdateManager);
    return true;
}

// Queues the closures 9 to 19. The arbitrator's faces are one object that implements seven
// observer interfaces; the explicit template argument of each call picks the interface, and so the
// overload of addClientObserver() and the base pointer. The adaptive volume agent is registered
// only when the builder made one.
void VantorApplication::registerClientObservers() {
    if (auto adaptiveVolume = m_capabilitiesBuilder->getAdaptiveVolumeCapabilityAgent()) {
        addClientObserver<sdkIf::SpeechSynthesizerObserverInterface>(9, &DefaultClient::addSpeechSynthesizerObserver,
                                                                     &DefaultClient::removeSpeechSynthesizerObserver,
                                                                     adaptiveVolume);
    }
    using Connection = sdkIf::ConnectionStatusObserverInterface;
    const auto addConnection = &DefaultClient::addConnectionObserver;
    const auto removeConnection = &DefaultClient::removeConnectionObserver;
    // The client gets this face and not the setup manager itself. The face holds a bare pointer,
    // which the destructor cuts with detach(), so a client that lives longer cannot call into a
    // destroyed manager.
    m_setupConnectionFace = std::make_shared<ConnectionFace>(m_setupManager.get());
    addClientObserver<Connection>(10, addConnection, removeConnection, m_setupConnectionFace);
    addClientObserver<Connection>(11, addConnection, removeConnection, m_connectionObserver);
    addClientObserver<Connection>(12, addConnection, removeConnection, m_powerResourceConnectionObserver);
    addClientObserver<Connection>(13, addConnection, removeConnection, m_arbitratorFaces);
    addClientObserver<sdkIf::DialogUXStateObserverInterface>(
        14, &DefaultClient::addDialogUXStateObserver, &DefaultClient::removeDialogUXStateObserver, m_arbitratorFaces);
    addClientObserver<sdkIf::NotificationsObserverInterface>(
        15, &DefaultClient::addNotificationsObserver, &DefaultClient::removeNotificationsObserver, m_arbitratorFaces);
    addClientObserver<sdkIf::SpeakerManagerObserverInterface>(16, &DefaultClient::addSpeakerManagerObserver,
                                                              &DefaultClient::removeSpeakerManagerObserver,
                                                              m_arbitratorFaces);
    addClientObserver<sdkIf::AlertObserverInterface>(17, &DefaultClient::addAlertsObserver,
                                                     &DefaultClient::removeAlertsObserver, m_arbitratorFaces);
    addClientObserver<sdkIf::CallStateObserverInterface>(18, &DefaultClient::addCallStateObserver,
                                                         &DefaultClient::removeCallStateObserver, m_arbitratorFaces);
    addClientObserver<orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface>(
        19, &DefaultClient::addEqualizerControllerListener, &DefaultClient::removeEqualizerControllerListener,
        m_arbitratorFaces);
}

// Connects the client's events to the publishers that pass them on to other processes. The state
// observer adapter is the central one and is registered for most kinds of event; the alerts,
// speaker and equaliser publishers take one kind each. The volume interaction handler is made at
// the end for the next step.
bool VantorApplication::createStatePublishing() {
    m_stateObserverAdapter = StateObserverAdapter::create(m_mipc, m_vipc);
    if (!m_stateObserverAdapter)
        return fatal("Failed to create stateObserverAdapter", "ERROR.Init.stateObserverAdapter");
    m_timeObserver->addObserver(m_stateObserverAdapter);
    if (auto stateMetrics = m_uxEventArbitrator->getStateMetrics()) m_stateObserverAdapter->addObserver(stateMetrics);
    addClientObserver<sdkIf::ConnectionStatusObserverInterface>(
        25, &DefaultClient::addConnectionObserver, &DefaultClient::removeConnectionObserver, m_stateObserverAdapter);
    addClientObserver<sdkIf::DialogUXStateObserverInterface>(26, &DefaultClient::addDialogUXStateObserver,
                                                             &DefaultClient::removeDialogUXStateObserver,
                                                             m_stateObserverAdapter);
    addClientObserver<sdkIf::AudioPlayerObserverInterface>(
        27, &DefaultClient::addAudioPlayerObserver, &DefaultClient::removeAudioPlayerObserver, m_stateObserverAdapter);
    addClientObserver<sdkIf::AlertObserverInterface>(28, &DefaultClient::addAlertsObserver,
                                                     &DefaultClient::removeAlertsObserver, m_stateObserverAdapter);
    if (auto multiRoom = m_capabilitiesBuilder->getQRNCapabilityAgent())
        multiRoom->addActivityObserver(m_stateObserverAdapter);
    m_spotifyController->addObserver(m_stateObserverAdapter);
    // This closure is queued after closure 5, which shuts the controller down, and so runs before
    // it. The observer is therefore taken off while the controller still works.
    queueShutdown(29, [this, controller = m_spotifyController] { controller->removeObserver(m_stateObserverAdapter); });
    addClientObserver<sdkIf::ExternalMediaPlayerObserverInterface>(30, &DefaultClient::addExternalMediaPlayerObserver,
                                                                   &DefaultClient::removeExternalMediaPlayerObserver,
                                                                   m_stateObserverAdapter);
    addClientObserver<sdkIf::NotificationsObserverInterface>(31, &DefaultClient::addNotificationsObserver,
                                                             &DefaultClient::removeNotificationsObserver,
                                                             m_stateObserverAdapter);

    // This publisher and the two after it are local variables. The undo closure that
    // addClientObserver() queues holds each of them until its removal.
    auto alertsPublisher = AlertsPublisher::create(m_vipc);
    if (!alertsPublisher) return fatal("Failed to create alertsPublisher", "ERROR.Init.alertsPublisher");
    addClientObserver<sdkIf::AlertObserverInterface>(32, &DefaultClient::addAlertsObserver,
                                                     &DefaultClient::removeAlertsObserver, alertsPublisher);
    auto speakerSettingsPublisher = SpeakerSettingsPublisher::create(m_mipc, m_vipc);
    if (!speakerSettingsPublisher)
        return fatal("Failed to create speakerSettingsPublisher", "ERROR.Init.speakerSettingsPublisher");
    addClientObserver<sdkIf::SpeakerManagerObserverInterface>(33, &DefaultClient::addSpeakerManagerObserver,
                                                              &DefaultClient::removeSpeakerManagerObserver,
                                                              speakerSettingsPublisher);
    auto equalizerPublisher =
        EqualizerChangePublisher::create(m_mipc, m_vipc, m_defaultClient->getEqualizerController());
    if (!equalizerPublisher)
        return fatal("Failed to create EqualizerChangePublisher", "ERROR.Init.equalizerChangePublisher");
    addClientObserver<orlinClientSDK::ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface>(
        34, &DefaultClient::addEqualizerControllerListener, &DefaultClient::removeEqualizerControllerListener,
        equalizerPublisher);
    // startBluetooth() accepts a missing comms manager, so it may be null here; call states then
    // do not reach Bluetooth.
    if (m_btOxaCommsManager) {
        addClientObserver<sdkIf::CallStateObserverInterface>(
            36, &DefaultClient::addCallStateObserver, &DefaultClient::removeCallStateObserver, m_btOxaCommsManager);
    }
    m_volumeInteractionHandler =
        VolumeInteractionHandler::create(m_defaultClient->getSpeakerManager(), m_mipc, m_audioManager);
    if (!m_volumeInteractionHandler)
        return fatal("Failed to create VolumeInteractionHandler", "ERROR.Init.VolumeInteractionHandler");
    addClientObserver<sdkIf::SpeechSynthesizerObserverInterface>(37, &DefaultClient::addSpeechSynthesizerObserver,
                                                                 &DefaultClient::removeSpeechSynthesizerObserver,
                                                                 m_volumeInteractionHandler);
    // The arbitrator was made before the volume handler, which needs the client's speaker manager.
    // The function is therefore handed over here and not when the arbitrator is created.
    m_uxEventArbitrator->setCanBeHeard(m_volumeInteractionHandler->canBeHeard(0));
    return true;
}

// Makes the interaction manager, the object that brings user actions together with the client, and
// then links it with the observers made earlier. It must follow createStatePublishing(), which
// sets m_volumeInteractionHandler.
bool VantorApplication::createInteraction() {
    m_networkProfileManager = NetworkProfileManager::create(m_authDelegate);
    if (!m_networkProfileManager)
        return fatal("Failed to create NetworkProfileManager", "ERROR.Init.NetworkProfileManager");
    // The three flags follow the order used in clientAudioProvider(): always readable, may
    // override, may be overridden. Close talk is not always readable, may override others and
    // cannot be overridden; near field has all three. The client's own provider differs from near
    // field in that it may not override.
    const AudioProvider closeTalk(m_micStream, microphoneFormat(), ASRProfile::CLOSE_TALK, false, true, false);
    const AudioProvider nearField(m_micStream, microphoneFormat(), ASRProfile::NEAR_FIELD, true, true, true);
    auto settings = m_capabilitiesBuilder->getSupplementSettingsManager();
    m_applicationControl = applicationControl(shared_from_this());
    m_interactionManager = InteractionManager::create(
        m_defaultClient, m_applicationControl, setupModePrivileges(settings), setupModeSource(m_setupManager),
        microphoneSource(m_mixerRecordWrapper), m_uiManager, m_mipc, m_vipc, networkState(m_connectionObserver),
        m_volumeInteractionHandler, closeTalk, nearField, clientAudioProvider(m_micStream), m_selectedEngineObserver,
        m_playbackRouter, SettingsInteractionHandler::create(settings));
    if (!m_interactionManager) return fatal("Failed to create InteractionManager", "ERROR.Init.InteractionManager");
    // Not checked: the handler is made from the manager alone.
    m_dialogueBlockingHandler = DialogueBlockingHandler::create(m_interactionManager);

    if (m_dialogueBlockingHandler) m_blockingModeController->addObserver(m_dialogueBlockingHandler);
    m_blockingModeController->addObserver(m_uxEventArbitrator);
    m_blockingModeController->addObserver(m_connectionManager);
    m_localeAssetsManager->addObserver(m_uxEventArbitrator);
    using SetupStateObserver = std::shared_ptr<SetupStateObserverInterface>;
    // The list names its element type, so that five pointers of different classes convert to the
    // common base and can go through one loop. They are added in the order written.
    for (const SetupStateObserver& observer : std::initializer_list<SetupStateObserver>{
             m_connectionManager, m_interactionManager, m_blockingModeController, m_internetConnectionMonitor,
             m_uxEventArbitrator}) {
        m_setupManager->addObserver(observer);
    }
    // Closure 38. createButtons() registers the same manager again as closure 46, and since the
    // queue runs backwards, that later registration is undone first.
    addClientObserver<sdkIf::DialogUXStateObserverInterface>(38, &DefaultClient::addDialogUXStateObserver,
                                                             &DefaultClient::removeDialogUXStateObserver,
                                                             m_interactionManager);

    m_interactionManager->addObserver(m_lowPowerSoundHandler);
    m_otaObserverRegistry->addObserver(m_softwareUpdateController);
    // The arbitrator is added before enterBlockMode() below, so on a device that is not set up it
    // is already an observer when the handler enters the mode.
    if (m_dialogueBlockingHandler) m_dialogueBlockingHandler->addObserver(m_uxEventArbitrator);
    m_interactionManager->addObserver(m_uxEventArbitrator);

    // A device not set up yet blocks dialogues until it is.
    if (m_outOfBoxSetupEmpty && m_dialogueBlockingHandler) {
        m_dialogueBlockingHandler->enterBlockMode(blocking::DEVICE_INITIATED_BLOCK);
    }
    return true;
}

// Makes the handler that follows what the client plays and which alerts it has. It must run before
// createWakeWordEngine(), whose local command observer takes the handler.
bool VantorApplication::createAlertsEndpoint() {
    ujo_log(0, UJO_LOG_INFO, kTag, "initialize:Creating AlertsEndpointHandler");
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::libcurlUtils::HttpPutInterface> httpPut =
        orlinClientSDK::qvxCommon::utils::libcurlUtils::HttpPut::create();
    m_alertsEndpointHandler = AlertsEndpointHandler::create(m_authDelegate, httpPut);
    if (!m_alertsEndpointHandler) {
        recordCounters({{"ERROR.Init.AlertsEndpointHandler", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create AlertsEndpointHandler");
        return false;
    }
    recordCounters({{"ERROR.Init.AlertsEndpointHandler", 0}});
    addClientObserver<sdkIf::AudioPlayerObserverInterface>(
        39, &DefaultClient::addAudioPlayerObserver, &DefaultClient::removeAudioPlayerObserver, m_alertsEndpointHandler);
    addClientObserver<sdkIf::ExternalMediaPlayerObserverInterface>(40, &DefaultClient::addExternalMediaPlayerObserver,
                                                                   &DefaultClient::removeExternalMediaPlayerObserver,
                                                                   m_alertsEndpointHandler);
    addClientObserver<sdkIf::AlertObserverInterface>(41, &DefaultClient::addAlertsObserver,
                                                     &DefaultClient::removeAlertsObserver, m_alertsEndpointHandler);
    return true;
}

// Opens the files and leaves the reading to the SDK. The first file that cannot be opened ends the
// start, even if the others are fine. The built-in interrupt model follows as the last stream,
// after the files in the order they were given.
bool VantorApplication::openConfigurationStreams(const std::vector<std::string>& configPaths) {
    for (const auto& path : configPaths) {
        auto stream = std::make_shared<std::ifstream>(path);
        if (!stream->is_open()) {
            ujo_log(0, kCritical, kTag, "initializeFailed:error while reading file=%s", path.c_str());
            return false;
        }
        m_configStreams.push_back(std::move(stream));
    }
    m_configStreams.push_back(std::make_shared<std::istringstream>(
        orlinClientSDK::qvxCommon::interruptModel::InterruptModelConfiguration::configurationJsonSupportsDucking));
    return true;
}

// Passes the opened streams to the SDK and initialises it. It must succeed before the
// configuration root is read in initialize().
bool VantorApplication::initializeSdk() {
    using namespace orlinClientSDK::qvxCommon::qvx::initialization;
    auto builder = InitializationParametersBuilder::create();
    if (!builder) {
        ujo_log(0, kCritical, kTag, "Failed to initialize SDK!:reason=nullParamsBuilder");
        return false;
    }
    builder->withJsonStreams(m_configStreams);
    if (!OrlinClientSDKInit::initialize(builder->build())) {
        return fatal("Failed to initialize SDK!", "ERROR.Init.OrlinClientSDK");
    }
    return true;
}

// Gets the wrapper and starts its server. It precedes the metric recorder, the artifact factory
// and the many components that take m_vipc in their create calls.
bool VantorApplication::initializeVipc() {
    m_vipc = m_parts.getVipc ? m_parts.getVipc(kService) : nullptr;
    if (!m_vipc) return fatal("Failed to create VIPCWrapper", "ERROR.Init.VIPCCreate");
    if (!m_vipc->initServer(kVipcServerThreads))
        return fatal("Failed to initialize VIPCWrapper", "ERROR.Init.VIPCInit");
    return true;
}

void VantorApplication::createMetricResubmitter() {
    m_metricResubmitter = MetricResubmitter::create(m_scheduledExecutor);
    // Metrics go on without retries.
    if (!m_metricResubmitter) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "InitializeFailed:Failed to create MetricRetryRecorder");
    }
}

void VantorApplication::createMiscStorage() {
    // Not checked here: the components that take it cope with none.
    m_miscStorage = orlinClientSDK::storage::sqliteStorage::SQLiteMiscStorage::create(m_configRoot);
}

// Leaves m_equalizerRuntimeSetup null when the configuration is missing or turned off. The steps
// that add speakers test for that, and the default client receives the null pointer as it is.
void VantorApplication::createEqualizerRuntimeSetup() {
    auto configuration = orlinClientSDK::equalizer::SDKConfigEqualizerConfiguration::create(m_configRoot["equalizer"]);
    if (!configuration || !configuration->isEnabled()) return;
    m_equalizerRuntimeSetup = std::make_shared<orlinClientSDK::defaultClient::EqualizerRuntimeSetup>(true);
    m_equalizerRuntimeSetup->setStorage(orlinClientSDK::equalizer::MiscDBEqualizerStorage::create(m_miscStorage));
    m_equalizerRuntimeSetup->setConfiguration(configuration);
    m_equalizerRuntimeSetup->setModeController(std::make_shared<EqualizerModes>());
}

// The same recorder is kept under two types. m_sdkMetricRecorder has the concrete class, whose
// addSink() wireDefaultClient() needs later; m_metricRecorder is the form handed to other
// components.
void VantorApplication::createMetricRecorder() {
    auto recorder = std::make_shared<orlinClientSDK::metrics::implementations::MetricRecorder>();
    recorder->addSink(std::make_unique<MetricSink>(m_metricResubmitter, m_mipc, m_vipc));
    m_sdkMetricRecorder = recorder;
    m_metricRecorder = recorder;
}

bool VantorApplication::createArtifactWrapperFactory() {
    m_artifactWrapperFactory =
        m_parts.createArtifactWrapperFactory ? m_parts.createArtifactWrapperFactory(m_vipc) : nullptr;
    if (!m_artifactWrapperFactory) {
        return fatal("Failed to initialize ArtifactWrapperFactory", "ERROR.Init.ArtifactWrapperFactory");
    }
    return true;
}

// Makes the observers of the platform's alerts, time and updates. The alerts rescheduler comes
// first because it is registered with the time observer as soon as that exists.
bool VantorApplication::createPlatformObservers() {
    m_alertsRescheduler = AlertsRescheduler::create(m_vipc);
    if (!m_alertsRescheduler) return fatal("Failed to create alertsRescheduler", "ERROR.Init.alertsRescheduler");
    m_timeObserver = SntpdObserver::create(m_mipc);
    if (!m_timeObserver) return fatal("Failed to create LocalTimeObserver", "ERROR.Init.localTimeObserver");
    m_timeObserver->addObserver(m_alertsRescheduler);
    m_otaObserverRegistry = OtaObserverRegistry::create(m_vipc);
    if (!m_otaObserverRegistry) return fatal("Failed to initialize OtaObserverRegistry", "ERROR.Init.OTAObserver");
    return true;
}

// Returns null when no factory was given. The caller decides what that means: a missing audio
// speaker ends the start, a missing Bluetooth volume speaker does not.
std::shared_ptr<::lyrant::LyrantSpeakerMipc> VantorApplication::makeSpeaker(const std::string& playerName) {
    return m_parts.createSpeaker ? m_parts.createSpeaker(playerName) : nullptr;
}

MediaPlayerPtr VantorApplication::makePlayer(MetricRecorderPtr metricRecorder, const std::string& name,
                                             std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                                             PowerResourceManagerPtr powerResourceManager) {
    if (!m_parts.createPlayer) return nullptr;
    return m_parts.createPlayer(std::move(metricRecorder), name, std::move(fading), std::move(powerResourceManager));
}

// One speaker object plays two parts: it goes out through the pointer as the volume speaker and
// into the player as its fading interface. The output is written before the player is made, so it
// is set even when the method returns null.
MediaPlayerPtr VantorApplication::createNamedPlayer(const std::string& name, SpeakerPtr* speaker) {
    auto lyrantSpeaker = makeSpeaker(name);
    *speaker = lyrantSpeaker;
    return makePlayer(m_metricRecorder, name, lyrantSpeaker, m_powerResourceManager);
}

// Makes the players and speakers the client will take, each under its own name. Most are a pair
// from createNamedPlayer(); the content player, the Bluetooth volume speaker and the adapters'
// players are made differently. createChannelVolume() reads the speakers afterwards.
bool VantorApplication::createMediaPlayers() {
    m_speechPlayer = createNamedPlayer("SpeakMediaPlayer", &m_speakers.speech);
    if (!m_speechPlayer) return fatal("Failed to create media player for speech!", "ERROR.Init.speakerMediaPlayer");
    if (!createInputClient()) return false;

    // Made on its own because the two local players of the content pool share it. The pool casts
    // it to the fading interface, and it goes to the equaliser before the players exist.
    auto audioSpeaker = makeSpeaker("AudioMediaPlayer");
    if (!audioSpeaker) return fatal("Failed To create AudioSpeaker", "ERROR.Init.audioMediaPlayer");
    m_speakers.audio = audioSpeaker;
    if (m_equalizerRuntimeSetup) m_equalizerRuntimeSetup->addEqualizer(audioSpeaker);
    if (!createContentPlayerFactory()) return false;

    m_notificationsPlayer = createNamedPlayer("NotificationsMediaPlayer", &m_speakers.notifications);
    if (!m_notificationsPlayer) {
        return fatal("Failed to create media player for notifications!", "ERROR.Init.notificationsMediaPlayer");
    }
    m_bluetoothMediaPlayer = std::make_shared<bluetooth::BluetoothMediaPlayer>();
    m_ringtonePlayer = createNamedPlayer("RingtoneMediaPlayer", &m_speakers.ringtone);
    if (!m_ringtonePlayer)
        return fatal("Failed to create media player for ringtones!", "ERROR.Init.ringtoneMediaPlayer");
    m_alertsPlayer = createNamedPlayer("AlertsMediaPlayer", &m_speakers.alerts);
    if (!m_alertsPlayer) return fatal("Failed to create media player for alerts!", "ERROR.Init.alertsMediaPlayer");
    m_systemSoundPlayer = createNamedPlayer("SystemSoundMediaPlayer", &m_speakers.systemSound);
    if (!m_systemSoundPlayer) {
        ujo_log(0, kCritical, kTag, "Failed to create media player for earcons!");
        return false;
    }
    // Only its volume is controlled: no player, not checked.
    m_speakers.bluetoothVolume = makeSpeaker("BluetoothVolumeControlMediaPlayer");

    // The creator is registered just before createAdapterMediaPlayers() walks the table, so the
    // Spotify player is made in this same start.
    registerMediaPlayerCreator(kSpotifyPlayerId, m_parts.createPlayer);
    if (!createAdapterMediaPlayers(m_metricRecorder, m_equalizerRuntimeSetup, m_powerResourceManager)) {
        return fatal("Could not create mediaPlayers for adapters", "ERROR.Init.adapterMediaPlayer");
    }
    return true;
}

bool VantorApplication::createInputClient() {
    m_inputClient = ButtondClient::create(m_mipc);
    if (!m_inputClient) return fatal("initialize:Input client creation failed", "ERROR.Init.InputClientCreateFailed");
    m_lowPowerSoundHandler = LPMSoundStateEventHandler::create(m_mipc, m_inputClient);
    if (!m_lowPowerSoundHandler) {
        return fatal("Failed to create LPMSoundStateEventHandler", "ERROR.Init.LPMSoundEventHandlerCreate");
    }
    return true;
}

// Makes a pool of exactly two players from one function. Neither player is put on the shutdown
// list until both exist, so a failure leaves the list as it was. The list is needed because the
// pool is later moved into the client inside the content factory, and doShutdown() must still
// reach the players.
std::shared_ptr<MediaPlayerFactoryInterface> VantorApplication::createPool(
    const std::function<MediaPlayerPtr()>& make) {
    auto first = make();
    if (!first) return nullptr;
    auto second = make();
    if (!second) return nullptr;
    m_playersToShutDown.push_back(first);
    m_playersToShutDown.push_back(second);
    // The fingerprint of the first player (empty when it reports none).
    Fingerprint fingerprint = first->getFingerprint();
    return std::shared_ptr<MediaPlayerFactoryInterface>(PooledMediaPlayerFactory::create({first, second}, fingerprint));
}

// Puts a pool of local players and a pool of multi-room players behind one dynamic factory. The
// lambdas capture this, which is fine because createPool() calls them before it returns.
bool VantorApplication::createContentPlayerFactory() {
    auto localPool = createPool([this] {
        return makePlayer(m_metricRecorder, "AudioMediaPlayer",
                          std::dynamic_pointer_cast<orlinClientSDK::mediaPlayer::FadingInterface>(m_speakers.audio),
                          m_powerResourceManager);
    });
    if (!localPool) {
        ujo_log(0, kCritical, kTag, "Failed to create LyrantMediaPlayer for content!");
        return false;
    }
    auto multiRoomPool = createPool([this] { return QRNMediaPlayerFactory::create(m_metricRecorder, nullptr); });
    if (!multiRoomPool) {
        ujo_log(0, kCritical, kTag, "Failed to create QRNMediaPlayer for content!");
        return false;
    }
    auto creator = std::make_shared<ContentPlayerFactoryCreator>(localPool, multiRoomPool);
    // Kept in a member since others use it as well: createDeviceManagers() adds it to the
    // registration monitor, and the audio player's metric delegate in wireDefaultClient() takes
    // it.
    m_contentModeReader = std::make_shared<SplitbenchConfigReader>(
        kContentModeProperty, std::map<std::string, int>{{"C", -1}, {"T1", 2}}, kContentModeExperiment);
    m_contentMediaPlayerFactory =
        orlinClientSDK::qvxCommon::utils::mediaPlayer::DynamicMediaPlayerFactory::createUnique(
            m_metricRecorder, creator, m_contentModeReader);
    if (!m_contentMediaPlayerFactory) {
        return fatal("Failed to create media player factory for content!", "ERROR.Init.contentMediaPlayerFactory");
    }
    return true;
}

// Maps each speaker to the name of its volume channel and registers the map for the whole process.
// With one adapter and no Bluetooth speaker, the table first has four entries: audio, ringtone,
// the null key and the adapter. Erasing the null key leaves three.
bool VantorApplication::createChannelVolume() {
    VantorChannelVolumeManager::SpeakerTable table{
        {m_speakers.audio, "Music"}, {m_speakers.ringtone, "Earcon"}, {m_speakers.bluetoothVolume, "Music"}};
    for (const auto& adapter : m_adapterSpeakers) table[adapter.second] = "Music";
    // An uncreated Bluetooth volume speaker names no channel.
    table.erase(nullptr);
    // The table is static and would keep the speakers after the application is gone, so closure 2
    // clears it on the way down.
    VantorChannelVolumeManager::registerSpeakers(table);
    queueShutdown(2, [] { VantorChannelVolumeManager::clearSpeakers(); });

    m_channelVolumeFactory = VantorChannelVolumeFactory::create(m_audioManager);
    if (!m_channelVolumeFactory) {
        return fatal("Failed To create vantorChannelVolumeFactory", "ERROR.Init.vantorChannelVolumeFactory");
    }
    // Made for the audio speaker alone, with the speaker volume type. createCapabilitiesBuilder()
    // takes it later.
    m_audioChannelVolume = m_channelVolumeFactory->createChannelVolumeInterface(
        m_speakers.audio, orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeType::QVX_SPEAKER_VOLUME, nullptr);
    if (!m_audioChannelVolume) {
        return fatal("Failed To create audioChannelVolumeInterface", "ERROR.Init.audioChannelVolumeInterface");
    }
    return true;
}

void VantorApplication::createStorage() {
    // None is checked here: an empty one is handed on as it is.
    m_audioFactory = std::make_shared<DeviceAudioFactory>(m_artifactWrapperFactory, m_vipc);
    // Takes the alert sounds from the audio factory, which is why the factory is created just
    // above it.
    m_alertStorage = orlinClientSDK::capabilityAgents::alerts::storage::SQLiteAlertStorage::create(
        m_configRoot, m_audioFactory->alerts(), m_metricRecorder);
    m_messageStorage = orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage::create(m_configRoot);
    m_notificationsStorage =
        orlinClientSDK::capabilityAgents::notifications::SQLiteNotificationsStorage::create(m_configRoot);
    m_bluetoothStorage = bluetooth::SQLiteBluetoothStorage::create(m_configRoot);
}

bool VantorApplication::createDeviceInfo() {
    // The namespace is needed: this method has the same name as the free function, and an
    // unqualified call would find the method itself.
    m_deviceInfo = vantorApp::createDeviceInfo();
    if (!m_deviceInfo) return fatal("Failed to create DeviceInfo", "ERROR.Init.deviceInfo");
    // The salt and the entropy source for UUIDs are set as soon as the serial number is known, so
    // that identifiers generated after this step depend on the device.
    orlinClientSDK::qvxCommon::utils::uuidGeneration::setSalt(m_deviceInfo->getDeviceSerialNumber());
    orlinClientSDK::qvxCommon::utils::uuidGeneration::setEntropyReader(util::readEntropy);
    return true;
}

// Makes the publishers that need no client yet. The idle indicator is attached to the input client
// at once; its other sources follow in later steps.
bool VantorApplication::createStatePublishers() {
    m_connectionObserver = ConnectionObserver::create(m_vipc);
    if (!m_connectionObserver) return fatal("Failed to create ConnectionObserver", "ERROR.Init.connectionObserver");
    m_idleStateIndicator = IdleStateIndicator::create(m_mipc, m_vipc, m_scheduledExecutor, kIdleDelayMilliseconds);
    if (!m_idleStateIndicator) {
        ujo_log(0, kCritical, kTag, "Failed to create Idle State Indicator");
        return false;
    }
    m_inputClient->addObserver(m_idleStateIndicator);
    m_throttleIndicator = ThrottleDownloadsIndicator::create(m_mipc);
    if (!m_throttleIndicator) {
        return fatal("Failed to create ThrottleDownloadsIndicator", "ERROR.Init.throttleDownloadsIndicator");
    }
    return true;
}

// Makes the authorisation and capabilities delegates. The first goes into the second, into the
// arbitrator and into many later components, so both come before those steps.
bool VantorApplication::createDelegates() {
    m_authDelegate = QZPLiteAuthDelegate::create();
    if (!m_authDelegate) return fatal("Creation of AuthDelegate failed!", "ERROR.Init.authDelegate");
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface> storage =
        orlinClientSDK::capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage::create(m_configRoot);
    m_capabilitiesDelegate = orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate::create(m_authDelegate, storage,
                                                                                                m_customerDataManager);
    if (!m_capabilitiesDelegate)
        return fatal("Creation of CapabilitiesDelegate failed!", "ERROR.Init.capabilitiesDelegate");
    m_capabilitiesDelegate->addCapabilitiesObserver(m_uiManager);
    return true;
}

bool VantorApplication::createUxEventArbitrator() {
    // The defaults apply when the key is missing: firmware version 0, and display cards supported.
    // Both values go unchanged into the default client in createDefaultClient().
    m_appConfig.getInt("firmwareVersion", &m_firmwareVersion, 0);
    m_configRoot["vantorApp"].getBool("displayCardsSupported", &m_displayCardsSupported, true);
    m_deviceAnimationVerifier = DeviceAnimationVerifier::create(m_scheduledExecutor);
    m_selectedEngineObserver = SelectedEngineObserver::create(m_metricRecorder);
    m_uxEventArbitrator = UXEventArbitrator::create(
        m_metricRecorder, m_mipc, m_vipc, m_connectionObserver, m_idleStateIndicator, m_scheduledExecutor,
        capabilitiesPresence(m_capabilitiesDelegate), m_authDelegate, m_deviceAnimationVerifier,
        m_selectedEngineObserver);
    if (!m_uxEventArbitrator) return fatal("Failed to create UXEvent Controller", "ERROR.Init.uxEventArbitrator");
    // The other parts get this object in place of the arbitrator. It keeps a bare pointer, which
    // the destructor cuts, so a part that still holds the faces does not keep the arbitrator
    // alive.
    m_arbitratorFaces = std::make_shared<ArbitratorFaces>(m_uxEventArbitrator.get());
    // It logs its own failure to connect.
    m_uxEventArbitrator->initialize();
    // Each condition pushes every event once: after a crash of a device
    // not set up yet, they are pushed twice.
    if (m_fromCrash) m_uxEventArbitrator->pushAllUXEvents();
    if (m_outOfBoxSetupEmpty) m_uxEventArbitrator->pushAllUXEvents();

    // Not tested here. A null controller is caught by startBluetooth(), which refuses to run
    // without one and so ends the start.
    m_blockingModeController = BlockingModeController::create(m_vipc);
    m_softwareUpdateController = SoftwareUpdateController::create(
        m_vipc, m_scheduledExecutor, m_blockingModeController, m_uxEventArbitrator, kUpdateCheckAttempts,
        std::chrono::milliseconds(kUpdateCheckPauseMilliseconds));
    if (!m_softwareUpdateController) {
        return fatal("Failed to create SoftwareUpdateController", "ERROR.Init.softwareUpdateController");
    }
    m_internetConnectionMonitor = InternetConnectionMonitor::create();
    if (!m_internetConnectionMonitor) {
        return fatal("Failed to create InternetConnectionMonitor", "ERROR.Init.internetConnectionMonitor");
    }
    m_internetConnectionMonitor->addNetworkConnectionObserver(m_uxEventArbitrator);
    return true;
}

// Makes the context manager before the gateway step because createTransportFactory() needs both.
// The override is applied once the gateway manager exists and long before the client connects.
bool VantorApplication::createContextAndGateway() {
    auto multiTimer = std::make_shared<orlinClientSDK::qvxCommon::utils::timing::MultiTimer>();
    m_contextManager =
        orlinClientSDK::contextManager::ContextManager::create(m_deviceInfo, multiTimer, m_metricRecorder);
    if (!m_contextManager) return fatal("Creation of ContextManager failed.", "ERROR.Init.contextManager");
    auto storage = orlinClientSDK::qvxGatewayManager::QVXGatewayManagerStorage::create(m_miscStorage);
    m_gatewayManager = orlinClientSDK::qvxGatewayManager::QVXGatewayManager::create(
        storage, m_customerDataManager, m_configRoot, nullptr, m_metricRecorder);
    if (!m_gatewayManager) return fatal("Creation of QVXGatewayManager failed.", "ERROR.Init.qvxGatewayManager");
    applyGatewayOverride();
    return true;
}

void VantorApplication::applyGatewayOverride() {
    // An empty result means that no override is set, and the gateway manager keeps its own
    // address.
    const auto url = DeviceProp::getEndpoint("");
    if (!url.empty()) {
        // Reset whatever the manager made of it: the override applies once.
        m_gatewayManager->setGatewayURL(url);
        DeviceProp::resetEndpoint();
    }
    // The gateway step's success record.
    recordCounters({{"ERROR.Init.qvxGatewayManager", 0}});
}

// Sets up Spotify in the order updater, controller, adapter factory. The undo closures 3 to 6 run
// the other way round: the factory is released first, then the controller is shut down, then the
// updater leaves the auth delegate and the VLink controller. The factory was given both of the
// others, so it has to go before them.
bool VantorApplication::createStreamingAdapter() {
    m_spotifyDisplayNameUpdater = SpotifyDisplayNameUpdater::create();
    if (!m_spotifyDisplayNameUpdater) {
        return fatal("Failed to create a Spotify Display Name Updater.", "ERROR.Init.spotifyDisplayNameUpdater");
    }
    m_vlinkController->registerTodoAccountObserver(m_spotifyDisplayNameUpdater);
    queueShutdown(3, [this, updater = m_spotifyDisplayNameUpdater] {
        if (m_vlinkController) m_vlinkController->deregisterTodoAccountObserver(updater);
    });
    m_authDelegate->addAuthObserver(m_spotifyDisplayNameUpdater);
    queueShutdown(4, [delegate = m_authDelegate, updater = m_spotifyDisplayNameUpdater] {
        delegate->removeAuthObserver(updater);
    });

    m_spotifyController = SpotifyController::create(m_mipc);
    if (!m_spotifyController) return fatal("Failed to create SpotifyController", "ERROR.Init.spotifyController");
    queueShutdown(5, [controller = m_spotifyController] { controller->shutdown(); });

    // It keeps itself as the process-wide factory.
    SpotifyESDKAdapterFactory::create(m_metricRecorder, m_spotifyDisplayNameUpdater, m_spotifyController,
                                      m_powerResourceManager);
    queueShutdown(6, [] { SpotifyESDKAdapterFactory::releaseInstance(); });
    // The key is the same player id under which createMediaPlayers() registered the player. The
    // client receives the players, speakers and adapter creators as separate maps, and the id is
    // what links the entries.
    externalMediaAdapterCreators()[kSpotifyPlayerId] = SpotifyESDKAdapterFactory::createSpotifyEsdkAdapter;
    return true;
}

bool VantorApplication::createTransportFactory() {
    auto synchronizeStateSenderFactory =
        orlinClientSDK::acl::SynchronizeStateSenderFactory::create(m_contextManager, m_metricRecorder);
    if (!synchronizeStateSenderFactory) {
        return fatal("Creation of SynchronizeStateSenderFactory failed", "ERROR.Init.synchronizeStateSenderFactory");
    }
    // The three entries are the parts that have work to do after a connection is made: the state
    // synchroniser, the gateway manager and the capabilities delegate. Their order in the braces
    // should not be relied on.
    m_postConnectFactory = orlinClientSDK::acl::PostConnectSequencerFactory::create(
        {synchronizeStateSenderFactory, m_gatewayManager, m_capabilitiesDelegate}, m_metricRecorder);
    if (!m_postConnectFactory) return fatal("Failed to create postConnectFactory", "ERROR.Init.postConnectFactory");
    auto connectionFactory =
        std::make_shared<orlinClientSDK::qvxCommon::utils::libcurlUtils::LibcurlHTTP2ConnectionFactory>();
    m_transportFactory = std::make_shared<VLinkHTTP2TransportFactory>(
        m_metricRecorder, connectionFactory, m_postConnectFactory, m_vlinkController,
        std::shared_ptr<sdkIf::MessageObserverInterface>());
    return true;
}

// Makes the storage, handlers and providers that the capabilities builder and the client take
// later. Each is mandatory apart from the opening of the update storage, whose result is not
// looked at.
bool VantorApplication::createDevicePlugins() {
    m_softwareUpdateStorage =
        orlinClientSDK::capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage::create(m_configRoot);
    if (!m_softwareUpdateStorage)
        return fatal("Failed to create SoftwareUpdateStorage", "ERROR.Init.softwareUpdateStorage");
    // The storage reports its own trouble.
    m_softwareUpdateStorage->openOrCreate();
    m_udpControllerHandler = UdpControllerHandler::create();
    if (!m_udpControllerHandler)
        return fatal("Failed to create UdpControllerHandler", "ERROR.Init.UdpControllerHandler");
    m_smartHubProvider = smarthub::SmartHubProvider::create(m_vipc);
    if (!m_smartHubProvider) return fatal("Failed to create SmartHubProvider", "ERROR.Init.smartHubProvider");
    m_gadgetManager = GadgetManager::create(m_vipc, m_contextManager);
    if (!m_gadgetManager) return fatal("Failed to create GadgetManager", "ERROR.Init.gadgetManager");
    m_deviceSettingStorage = orlinClientSDK::storage::sqliteStorage::SQLiteDeviceSettingStorage::create(m_configRoot);
    if (!m_deviceSettingStorage) {
        ujo_log(0, kCritical, kTag, "Failed to create deviceSettingStorage");
        return false;
    }
    m_localeChangeRequestor = LocaleChangeRequestor::create(m_mipc, m_vipc);
    if (!m_localeChangeRequestor) {
        recordCounters({{"ERROR.Init.LocaleChangeRequestor", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create localeChangeRequestor");
        return false;
    }
    return true;
}

// Chooses between the system's wake word map and a downloaded one. The system map is read first
// without a locale and must be readable in every case, since it is the fallback. If the property
// names no other folder, the system map is read again with the locale. Otherwise the downloaded
// map is used, or the first system object when that fails.
bool VantorApplication::createWakeWordCapabilities() {
    const std::string etc = util::System::etcFolder();
    const std::string systemMap = etc + "/" + kWakeWordMapFile;
    auto system = WakeWordCapabilities::create(systemMap, "", "");
    if (!system) {
        recordCounters({{"ERROR.Init.SystemWakeWordCapabilities", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create System WakeWordCapabilities");
        return false;
    }
    const auto locale = util::System::getProperty(DeviceProp::SYS_PROP_VANTOR_LOCALE, "");
    const auto deviceDataLocale = DeviceProp::getDivuLocale();
    // Falls back to the system folder, so comparing the two paths below tells whether another
    // folder was configured. createTranscriptions() and the locale assets manager's setup use this
    // member too.
    m_localisationFolder = util::System::getProperty(kLocalisationFolderProperty, etc.c_str());
    if (m_localisationFolder == etc) {
        m_wakeWordCapabilities = WakeWordCapabilities::create(systemMap, locale, deviceDataLocale);
        if (!m_wakeWordCapabilities) {
            recordCounters({{"ERROR.Init.SystemWakeWordCapabilities", 1}});
            ujo_log(0, kCritical, kTag, "Failed to create System WakeWordCapabilities with defaultLocale");
            return false;
        }
        return true;
    }
    auto downloaded =
        WakeWordCapabilities::create(m_localisationFolder + "/" + kWakeWordMapFile, locale, deviceDataLocale);
    recordCounters({{"ERROR.Init.DownloadedWakeWordCapabilities", downloaded ? 0 : 1}});
    if (!downloaded) {
        // The system's, made without the locale, serve instead.
        ujo_log(0, UJO_LOG_WARNING, kTag, "Failed to create Downloaded WakeWordCapabilities");
        m_wakeWordCapabilities = system;
        return true;
    }
    m_wakeWordCapabilities = downloaded;
    return true;
}

// Made before the client, which takes it as an argument. Closure 7 shuts it down after the
// observers of the later steps have been removed.
bool VantorApplication::createLocaleAssetsManager() {
    auto earcons = EarconsAudioProvider::getInstance(m_artifactWrapperFactory, m_vipc);
    m_localeAssetsManager =
        LocaleAssetsManager::create(m_artifactWrapperFactory, m_vipc, m_mipc, m_localeChangeRequestor, earcons,
                                    m_wakeWordCapabilities, m_deviceInfo, m_scheduledExecutor);
    if (!m_localeAssetsManager) {
        recordCounters({{"ERROR.Init.LocaleAssetsManager", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create localeAssetsManager");
        return false;
    }
    queueShutdown(7, [manager = m_localeAssetsManager] { manager->shutdown(); });
    return true;
}

// Sets up the audio path: a block of memory, the stream inside it, then the parts that write to or
// read from the stream. Shared memory lets other processes read the same audio; if it cannot be
// made, a heap block of the same size takes its place.
bool VantorApplication::createMicrophoneStream() {
    using orlinClientSDK::capabilityAgents::aip::ASRProfile;
    using orlinClientSDK::capabilityAgents::aip::AudioProvider;
    const size_t bufferSize =
        MicrophoneStream::calculateBufferSize(kMicStreamWords, kMicStreamWordSize, kMicStreamReaders);
    const size_t blockSize = bufferSize + kMicStreamBlockSlack;
    const std::string counter = std::string("ERROR.Init.createSharedMemory_") + kMicStreamName;
    void* address = createSharedMemory(kMicStreamName, blockSize);
    const bool shared = address != nullptr;
    if (shared) {
        ujo_log(0, UJO_LOG_INFO, kTag, "Created shared memory for AudioInputStream");
        recordCounters({{counter.c_str(), 0}});
        // The release function carries the name and the full block size, because unmapping needs
        // the same size that was mapped. It runs when the last holder of the memory lets go, which
        // may be after the application is gone.
        m_micStreamMemory = std::shared_ptr<void>(
            address, makeSharedMemoryRelease(&VantorApplication::closeSharedMemory, kMicStreamName, blockSize));
    } else {
        ujo_log(0, kCritical, kTag, "Failed to create shared memory:name=%s", kMicStreamName);
        recordCounters({{counter.c_str(), 1}});
        // The stream then lives in this process only.
        m_micStreamMemory = std::shared_ptr<void>(std::calloc(1, blockSize), makeHeapRelease());
    }
    // The buffer gets a bare pointer and owns nothing. The stream's deleter below therefore keeps
    // a copy of m_micStreamMemory.
    auto buffer = std::make_shared<orlinClientSDK::qvx_core::sds::Buffer>(
        bufferSize, static_cast<uint8_t*>(m_micStreamMemory.get()));
    auto stream = MicrophoneStream::create(buffer, kMicStreamWordSize, kMicStreamReaders, kMicStreamEphemeralReaders);
    if (!stream) return fatal("Failed to create shared data stream!", "ERROR.Init.sharedDataStream");
    // The stream's holders (the client, the pair client, the controller)
    // may outlive the application: the memory goes with the last of them.
    m_micStream = std::shared_ptr<MicrophoneStream>(
        stream.release(), [memory = m_micStreamMemory](MicrophoneStream* released) { delete released; });
    // Skipped for the heap block, which other processes could not open. The size announced is that
    // of the stream's buffer, without the slack that was added to the block.
    if (shared) publishMicStream(m_mipc, kMicStreamName, bufferSize);

    m_audioStreamController = AudioStreamController::getInstance();
    m_audioStreamController->setAudioStream(m_micStream);
    m_deviceLocalPairClient->setAudioProvider(
        AudioProvider(m_micStream, microphoneFormat(), ASRProfile::NEAR_FIELD, true, true, true));
    // Works on a copy, so the parts keep what they were given. An audio manager set by the caller
    // is used; otherwise the process-wide one is filled in.
    auto recordEnvironment = m_parts.mixerRecord;
    if (!recordEnvironment.audioManager) recordEnvironment.audioManager = m_audioManager;
    m_mixerRecordWrapper = MixerRecordWrapper::create(m_micStream, static_cast<int>(RecordStreamType::MIC_ASR),
                                                      m_audioStreamController, nullptr, recordEnvironment);
    if (!m_mixerRecordWrapper) return fatal("Failed to create MixerRecordWrapper!", "ERROR.Init.mixedRecordWrapper");
    // Recording starts before the client exists. Audio that arrives in the meantime goes into the
    // stream, which the client's provider reads from.
    m_mixerRecordWrapper->startStreamingMicrophoneData();
    return true;
}

// Collects the results of the earlier steps into the SDK's builder and builds the client. The long
// argument list is positional, and several neighbours have the same type, so two swapped speakers
// would still compile.
bool VantorApplication::createDefaultClient() {
    using namespace orlinClientSDK;
    const auto clientProvider = clientAudioProvider(m_micStream);
    util::System::setProperty(kStageProperty, kStageDefaultClientStart);
    auto cryptoFactory = crypto::createCryptoFactory();
    // Copied from the list into a set because the builder takes a set.
    std::unordered_set<std::shared_ptr<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface>> rules(
        m_btConnectionRules.begin(), m_btConnectionRules.end());
    std::shared_ptr<qvxCommon::sdkInterfaces::storage::MessageStorageInterface> messageStorage = m_messageStorage;
    // Two arguments are moved: the content player factory and the Bluetooth device manager. Their
    // members are empty after this call and must not be used; m_btHostController was kept
    // separately in startBluetooth() for that reason.
    auto builder = defaultClient::DefaultClientBuilder::create(
        m_deviceInfo, m_customerDataManager, m_adapterMediaPlayers, m_adapterSpeakers, externalMediaAdapterCreators(),
        m_speechPlayer, std::move(m_contentMediaPlayerFactory), m_alertsPlayer, m_notificationsPlayer,
        m_bluetoothMediaPlayer, m_ringtonePlayer, m_systemSoundPlayer, m_speakers.speech, {m_speakers.audio},
        m_speakers.alerts, m_speakers.notifications, m_speakers.bluetoothVolume, m_speakers.ringtone,
        m_speakers.systemSound, {}, m_equalizerRuntimeSetup, m_audioFactory, m_authDelegate, m_alertStorage,
        messageStorage, m_notificationsStorage, m_deviceSettingStorage, m_bluetoothStorage, m_miscStorage, {},
        {m_uiManager}, m_internetConnectionMonitor, m_displayCardsSupported, m_capabilitiesDelegate, m_contextManager,
        m_transportFactory, m_gatewayManager, m_localeAssetsManager, rules, nullptr, m_firmwareVersion, true, nullptr,
        std::move(m_btDeviceManager), m_metricRecorder, m_powerResourceManager, nullptr, m_capabilitiesBuilder,
        m_channelVolumeFactory, 0, m_messageRouterFactory, nullptr, clientProvider, cryptoFactory);
    if (!builder) return fatal("Failed to create default client builder!", "ERROR.Init.defaultClientBuilder");

    sdkClient::SDKClientBuilder clients;
    clients.withFeature(sdkClient::SDKClientBuildEntry::create<defaultClient::DefaultClient>(std::move(builder)));
    m_clientRegistry = clients.build();
    // Written before the result is looked at.
    util::System::setProperty(kStageProperty, kStageDefaultClientComplete);
    if (!m_clientRegistry) return fatal("Failed to build SDK Client!", "ERROR.Init.clientRegistry");
    // The registry builds the client and the application takes its pointer from it. The callbacks
    // that were given the address of m_defaultClient find the client once this line has run.
    m_defaultClient = m_clientRegistry->getClient<defaultClient::DefaultClient>();
    if (!m_defaultClient) return fatal("Failed to create default SDK client!", "ERROR.Init.defaultClient");
    return true;
}

// Returns the mapped address, or null after logging and counting the call that failed. The
// descriptor is closed on each path after a successful open, and the caller unmaps the block
// through closeSharedMemory().
void* VantorApplication::createSharedMemory(const std::string& name, size_t size) {
    // A region an earlier run left does not survive.
    SharedMem::shm_unlink(name.c_str());
    // With a umask of 022 the mode 0660 would become 0640 and the group could not write. The umask
    // belongs to the whole process, so it is put back directly after the open.
    const mode_t previousMask = ::umask(0);
    const int descriptor = SharedMem::shm_open(name.c_str(), O_RDWR | O_CREAT, kSharedMemoryMode);
    ::umask(previousMask);
    if (descriptor == -1) {
        logSharedMemoryError("createSharedMemory", "shm_open", errno);
        recordCounters({{"ERROR.shm_open", 1}});
        return nullptr;
    }
    if (SharedMem::shm_set_size(descriptor, static_cast<int>(size)) == -1) {
        // Saved before close(), which may set errno itself and so hide the reason.
        const int error = errno;
        ::close(descriptor);
        logSharedMemoryError("createSharedMemory", "shm_set_size", error);
        recordCounters({{"ERROR.shm_set_size", 1}});
        return nullptr;
    }
    void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    // Read at once for the same reason. Closing the descriptor afterwards is fine, because a
    // mapping stays valid without it.
    const int error = errno;
    ::close(descriptor);
    if (address == MAP_FAILED) {
        logSharedMemoryError("createSharedMemory", "mmap", error);
        recordCounters({{"ERROR.mmap", 1}});
        return nullptr;
    }
    return address;
}

// Counterpart of createSharedMemory(), run by the release function of m_micStreamMemory. The name
// is removed even when unmapping failed. Errors can only be logged, as no caller is left to act on
// them.
void VantorApplication::closeSharedMemory(const std::string& name, void* address, size_t size) {
    if (::munmap(address, size) != 0) {
        const int error = errno;
        ujo_log(0, UJO_LOG_ERROR, kTag, "closeSharedMemory:munmap failed with error=%d:%s", error,
                std::strerror(error));
    }
    if (SharedMem::shm_unlink(name.c_str()) != 0) {
        const int error = errno;
        ujo_log(0, UJO_LOG_ERROR, kTag, "closeSharedMemory:unlink failed with error=%d:%s", error,
                std::strerror(error));
    }
}

// The size is set before the name. A process that waits for the change of the name can then read a
// size that is already right. If a property cannot be registered, its value is not published and
// the start goes on.
void VantorApplication::publishMicStream(const std::shared_ptr<util::MipcWrapper>& mipc, const std::string& name,
                                         size_t size) {
    // Read, not announced: no change event for the size.
    m_micStreamSizeProperty = mipc->registerProperty(kMicStreamSizeProperty, 0, nullptr);
    if (m_micStreamSizeProperty) m_micStreamSizeProperty->setValue(static_cast<int>(size));
    m_micStreamNameProperty = mipc->registerProperty(kMicStreamNameProperty, std::string(), nullptr);
    if (!m_micStreamNameProperty) return;
    // Announced once empty, then with the name.
    m_micStreamNameProperty->enableOnChangeEvent("Changed");
    m_micStreamNameProperty->setValue(name);
}

// The router gets the transport and the transport gets the router as its handler, which is a cycle
// of shared pointers. Closure 8 breaks it at shutdown, and m_ipcTransport lets the destructor do
// so too.
bool VantorApplication::createIpcRouter() {
    auto transport = vantor::common::MipcIPCTransport::create(m_mipc);
    auto serializer = std::make_shared<vantor::common::nanopb::NPBSerializer>();
    m_ipcRouter = orlinClientSDK::qvxShared::ipc::IPCRouterInterface::create(kService, serializer, transport);
    if (!m_ipcRouter) {
        recordCounters({{"ERROR.Init.IpcRouter", 1}});
        ujo_log(0, kCritical, kTag, "Failed to create IPCRouter");
        return false;
    }
    transport->setIPCMessageHandler(m_ipcRouter);
    m_ipcTransport = transport;
    queueShutdown(8, [transport] { transport->setIPCMessageHandler(nullptr); });
    return true;
}

// Makes the registration monitor, the pair client, the system monitors and the endpoint detection
// provider. The capabilities builder takes three of these, and the message router step adds an
// observer to the monitor, so both follow.
bool VantorApplication::createDeviceManagers() {
    m_registrationStatusMonitor = RegistrationStatusMonitor::create(m_mipc);
    if (!m_registrationStatusMonitor) {
        return fatal("Failed to create RegistrationStatusMonitor", "ERROR.Init.registrationStatusMonitor");
    }
    // The content mode reader looks its experiment up once registered.
    m_registrationStatusMonitor->addObserver(m_contentModeReader);
    if (m_parts.createDeviceLocalPairClient) m_deviceLocalPairClient = m_parts.createDeviceLocalPairClient();
    if (!m_deviceLocalPairClient)
        return fatal("Failed to create deviceLocalPairClient", "ERROR.Init.deviceLocalPairClient");

    m_systemMonitorManager = std::make_shared<SystemMonitorManager>(kSystemMonitorReportInterval);
    const std::vector<int> percentiles{50, 75, 90, 99, 100};
    m_systemMonitorManager->addMonitor(std::make_shared<MemoryMonitor>(kSystemMonitorSamplingPeriod, percentiles));
    m_systemMonitorManager->addMonitor(std::make_shared<CPUMonitor>(kSystemMonitorSamplingPeriod, percentiles));
    if (!m_systemMonitorManager->start()) {
        return fatal("Failed to start systemMonitorManager", "ERROR.Init.StartSystemMonitorManager");
    }
    m_endpointDetectionProvider = std::make_shared<detection::EndpointDetectionProvider>();
    return true;
}

void VantorApplication::createCapabilitiesBuilder() {
    // The third dependency is never set in this system.
    m_capabilitiesBuilder =
        VantorCapabilitiesBuilder::create(m_deviceLocalPairClient, m_ipcRouter, nullptr, m_registrationStatusMonitor,
                                          m_metricRecorder, m_deviceInfo, m_audioChannelVolume, m_vipc, m_mipc);
    // A null builder is not reported here. It goes to the client as it is, and wireDefaultClient()
    // ends the start because of it.
    if (!m_capabilitiesBuilder) return;
    m_capabilitiesBuilder->withUdpControllerHandler(m_udpControllerHandler)
        .withBleDetectionModeHandler(nullptr)
        .withSmartHubProvider(m_smartHubProvider)
        .withSoftwareUpdate(m_softwareUpdateController, m_softwareUpdateStorage)
        .withGadgetManager(m_gadgetManager)
        .withEndpointDetectionProvider(m_endpointDetectionProvider)
        .withSpeechSpeaker(m_speakers.speech);
}

// Chooses how messages are routed. Both routes share the account adapter, which is created first
// and told of registration changes. The hybrid route adds a local engine with its own capabilities
// delegate and post-connect sequence.
void VantorApplication::createMessageRouterFactory() {
    m_accountAdapter = std::make_shared<orlinClientSDK::hybridRouter::AccountAdapter>(
        makeRegisteredCheck(m_authDelegate), makeAccountId(m_authDelegate), makeRegionCode());
    m_registrationStatusMonitor->addObserver(std::make_shared<RegistrationStatusForwarder>(m_accountAdapter));

    const auto mode = util::System::getProperty(kMessageRouterProperty, "");
    ujo_log(0, UJO_LOG_INFO, kTag, "initialize:%s=%s", kMessageRouterProperty, mode.c_str());
    // Both conditions must hold for the plain router. An unset property and "hybrid" fall through
    // to the hybrid router; another text, for instance "cloud", ends here with the plain one.
    if (!mode.empty() && mode != kHybridRouting) {
        m_messageRouterFactory = std::make_shared<orlinClientSDK::acl::MessageRouterFactory>();
        return;
    }
    m_localCapabilitiesDelegate = orlinClientSDK::hybridRouter::LocalCapabilitiesDelegate::create();
    auto localPostConnectFactory =
        orlinClientSDK::acl::PostConnectSequencerFactory::create({m_localCapabilitiesDelegate}, m_metricRecorder);
    // The client does not exist yet, so the address of the member is passed and not its value. The
    // callbacks can look there when they are called, after createDefaultClient() has filled it in.
    // The member must stay in place as long as they may be called.
    auto settingsProvider = makeDeviceSettingsProvider(&m_defaultClient);
    auto localEngineServices = std::make_shared<orlinClientSDK::hybridRouter::LocalEngineServices>(
        m_deviceInfo->getDeviceSerialNumber(), m_deviceInfo->getProductId(), util::System::hybridrouterFolder(),
        [settingsProvider]() -> std::shared_ptr<void> { return settingsProvider(); });
    m_messageRouterFactory = std::make_shared<orlinClientSDK::hybridRouter::HybridMessageRouterFactory>(
        localPostConnectFactory, localEngineServices, makeSetEncoding(&m_defaultClient),
        makeRequestEncodings(&m_defaultClient), makeRouterObservers(m_capabilitiesBuilder, m_selectedEngineObserver),
        m_accountAdapter, readHybridRouterConfiguration());
}

namespace {

// Bluetooth stays off: the reason at error level, and its counter when
// it has one.
bool disableBluetooth(const char* reason, const char* counter = nullptr) {
    ujo_log(0, UJO_LOG_ERROR, kTag, "Disable Bluetooth:reason=%s", reason);
    if (counter) recordCounters({{counter, 1}});
    return false;
}

}  // namespace

// Starts Bluetooth and hands the device manager back through the first argument. The checks at the
// top cover the arguments and the two members that become listeners below. A false result can
// leave members set that were made before the failure; the caller ends the start then.
bool VantorApplication::startBluetooth(std::unique_ptr<bluetooth::BluetoothDeviceManager>* deviceManager,
                                       std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
                                       std::shared_ptr<util::VipcWrapper> vipc,
                                       std::shared_ptr<BlockingModeController> blockingModeController,
                                       PowerResourceManagerPtr powerResourceManager) {
    using orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventType;
    util::System::setProperty(kStageProperty, kStageBluetoothStart);
    if (!deviceInfo) return disableBluetooth("Bluetooth.DeviceInfo is nullptr");
    if (!vipc) return disableBluetooth("Bluetooth.VipcWrapper is nullptr");
    if (!blockingModeController) return disableBluetooth("Bluetooth.BlockingModeController is nullptr");
    if (!powerResourceManager) return disableBluetooth("Bluetooth.PowerResourceManager is nullptr");
    if (!m_uxEventArbitrator) return disableBluetooth("Bluetooth.UXEventArbitrator is nullptr");
    if (!m_idleStateIndicator) return disableBluetooth("Bluetooth.IdleStateIndicator is nullptr");

    // The service session and the callbacks exist before any Bluetooth
    // object is made.
    m_btSessionManager = bluetooth::UjoBTSessionManager::getInstance();
    if (!m_btSessionManager)
        return disableBluetooth("UjoBTSessionManager is nullptr", "ERROR.Init.UjoBTSessionManager");
    // Asked for only to make sure that the registry exists; the pointer is not kept. doShutdown()
    // releases it together with the session manager.
    if (!bluetooth::UjoBTCallbackRegistry::getInstance()) {
        return disableBluetooth("UjoBTCallbackRegistry is nullptr", "ERROR.Init.UjoBTCallbackRegistry");
    }
    auto bus = std::make_shared<orlinClientSDK::qvxCommon::utils::bluetooth::BluetoothEventBus>();
    *deviceManager = bluetooth::BluetoothDeviceManager::create(bus, deviceInfo, powerResourceManager);
    if (!*deviceManager)
        return disableBluetooth("BluetoothDeviceManager is nullptr", "ERROR.Init.BluetoothDeviceManager");
    // Kept in a member of its own, because the device manager is moved into the client later while
    // the application goes on using the host controller.
    m_btHostController = (*deviceManager)->hostController();
    if (!m_btHostController) {
        return disableBluetooth("BluetoothHostController is nullptr", "ERROR.Init.BluetoothHostController");
    }
    m_btKeyEventObserver = bluetooth::HeadlessBluetoothKeyEventObserver::create(bus);

    // The host controller follows the blocking mode before any listener is
    // on the bus, and the listeners are there before the rest starts.
    blockingModeController->addObserver(m_btHostController);
    bus->addListener({BluetoothEventType::DEVICE_STATE_CHANGED, BluetoothEventType::SCANNING_STATE_CHANGED},
                     m_arbitratorFaces);
    bus->addListener({BluetoothEventType::DEVICE_STATE_CHANGED, BluetoothEventType::A2DP_STREAM_STATE_CHANGED},
                     m_idleStateIndicator);
    m_btOxaCommsManager = bluetooth::BluetoothOxaCommsManager::create(bus);
    if (m_btOxaCommsManager) m_oxaStateObserver->addObserver(m_btOxaCommsManager);
    // The handler gets the host controller before it is started, so its first report already has a
    // source.
    m_btPeriodicMetricHandler = std::make_shared<bluetooth::BluetoothPeriodicMetricHandler>();
    m_btPeriodicMetricHandler->setHostController(m_btHostController);
    m_btPeriodicMetricHandler->start();
    m_btHostController->addObserver(m_arbitratorFaces);
    // No media component exists yet to observe.
    if (m_btKeyEventObserver) {
        m_btKeyEventObserver->addObserver(m_arbitratorFaces);
        m_btKeyEventObserver->setHostController(m_btHostController);
    }
    util::System::setProperty(kStageProperty, kStageBluetoothComplete);
    return true;
}

// A second registration for the same id replaces the first and logs a warning. doShutdown()
// empties the table, so a start that follows a full shutdown registers without one.
void VantorApplication::registerMediaPlayerCreator(const std::string& playerId, MediaPlayerCreator creator) {
    auto& creators = mediaPlayerCreators();
    if (creators.count(playerId)) {
        ujo_log(0, UJO_LOG_WARNING, kTag, "MediaPlayer already exists:playerId=%s", playerId.c_str());
    }
    creators[playerId] = std::move(creator);
}

// Makes one speaker and one player for each registered creator. The first creator that fails ends
// the loop, with the pairs made so far still in the maps. The order in which an unordered map is
// walked is not fixed, so nothing may depend on which adapter comes first.
bool VantorApplication::createAdapterMediaPlayers(
    MetricRecorderPtr metricRecorder,
    std::shared_ptr<orlinClientSDK::defaultClient::EqualizerRuntimeSetup> equalizerRuntimeSetup,
    PowerResourceManagerPtr powerResourceManager) {
    for (const auto& entry : mediaPlayerCreators()) {
        const auto& playerId = entry.first;
        // The name is the id plus the suffix: "spotify_esdk" gives "spotify_esdkMediaPlayer".
        // Speaker and player share it.
        const std::string name = playerId + kPlayerNameSuffix;
        auto speaker = makeSpeaker(name);
        auto player = entry.second(metricRecorder, name, speaker, powerResourceManager);
        if (!player) {
            ujo_log(0, kCritical, kTag, "Failed to create mediaPlayer:playerId=%s", playerId.c_str());
            return false;
        }
        m_adapterMediaPlayers[playerId] = player;
        m_adapterSpeakers[playerId] = speaker;
        m_playersToShutDown.push_back(player);
        if (equalizerRuntimeSetup) equalizerRuntimeSetup->addEqualizer(speaker);
    }
    return true;
}

void VantorApplication::run() { m_mainLoop->run(); }

void VantorApplication::stop() { m_mainLoop->stop(); }

bool VantorApplication::running() { return m_mainLoop->running(); }

// Newest first: the registrations are undone in reverse order.
void VantorApplication::undoRegistrations() {
    while (!m_shutdownFunctions.empty()) {
        // The entry is taken off the queue before it runs, so a closure cannot be run twice, and a
        // second call, such as the destructor's after doShutdown(), finds the queue empty.
        auto function = std::move(m_shutdownFunctions.back());
        m_shutdownFunctions.pop_back();
        // The number only identifies the closure in the log. The order comes from the position in
        // the queue.
        ujo_log(0, UJO_LOG_DEBUG, kTag, "shutdownFunction:closure=%d", function.closure);
        function.undo();
    }
}

// Takes the application down after a successful start. Registrations go first, so that components
// being shut down no longer notify each other through the client. Then the router, the microphone,
// the delegates and the client registry stop, and the players follow. The null tests allow for
// optional parts and for members that were never set.
void VantorApplication::doShutdown() {
    ujo_log(0, UJO_LOG_INFO, kTag, "doShutdown");
    // Before any component is shut down.
    undoRegistrations();
    if (m_ipcRouter) m_ipcRouter->shutdown();
    if (m_mixerModeController) m_mixerModeController->shutdown();
    if (m_mixerRecordWrapper) {
        m_mixerRecordWrapper->shutdown();
        // The application's reference is dropped right away, so the wrapper does not hold the
        // microphone stream through the rest of the shutdown.
        m_mixerRecordWrapper.reset();
    }
    if (m_capabilitiesDelegate) m_capabilitiesDelegate->shutdown();
    if (m_demoModeController) m_demoModeController->shutdown();
    if (m_alertsEndpointHandler) m_alertsEndpointHandler->shutdown();
    // Comes before the players are shut down, so the clients in the registry are told to stop
    // while the players they use still work.
    if (m_clientRegistry) m_clientRegistry->shutdown();
    m_buttonController.reset();
    // These maps only refer to the adapters' players and speakers. The players are also in
    // m_playersToShutDown, which the loop below goes through.
    m_adapterMediaPlayers.clear();
    m_adapterSpeakers.clear();
    for (const auto& player : m_playersToShutDown) shutdownPlayer(player);
    // The content and adapter players were covered by the list above. These five have members of
    // their own, and shutdownPlayer() skips an empty one.
    for (const auto& player :
         {m_speechPlayer, m_alertsPlayer, m_notificationsPlayer, m_systemSoundPlayer, m_ringtonePlayer}) {
        shutdownPlayer(player);
    }
    if (m_systemMonitorManager) m_systemMonitorManager->stop();
    if (m_wakeWordEngineManager) m_wakeWordEngineManager->shutdown();
    if (m_localCommandObserver) m_localCommandObserver->shutdown();
    if (m_acousticEventManager) m_acousticEventManager->shutdown();
    // Lets go of the creators before the platform's factories are released below, so that no
    // player can be made from the table any more.
    mediaPlayerCreators().clear();
    while (!m_playersToShutDown.empty()) m_playersToShutDown.pop_back();
    // The process-wide Bluetooth objects go only after the registry has shut the client down,
    // since the client was given the device manager that works with them.
    bluetooth::UjoBTCallbackRegistry::releaseInstance();
    bluetooth::UjoBTSessionManager::releaseInstance();
    ::lyrant::LyrantFactory::shutdown();
    if (m_defaultClient) m_defaultClient->shutdown();
    // Ends the loop if it is still running, for example when the shutdown was not started by
    // stop().
    m_mainLoop->stop();
}

}  // namespace vantorApp
}  // namespace corvane
