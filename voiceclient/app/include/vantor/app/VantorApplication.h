/* The voice client's one application object: it creates the components in
 * `initialize`, blocks the main thread in `run` until stopped, and tears
 * everything down in `doShutdown` (once, through `shutdown`).
 *
 * Every registration made while initialising that must be undone appends a
 * shutdown function to a queue; `doShutdown` runs the queue newest first,
 * before any component is shut down.
 *
 * A fatal initialisation step logs its text at critical level, records its
 * counter (when it has one) and makes `create` return nothing; `doShutdown`
 * does not run then. */
#ifndef VANTOR_APP_VANTOR_APPLICATION_H
#define VANTOR_APP_VANTOR_APPLICATION_H

#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "clientsdk/Configuration.h"
#include "clientsdk/Metrics.h"
#include "clientsdk/SQLite.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/assets/Client.h"
#include "clientsdk/core/Media.h"
#include "lyrantdevice/LyrantSpeakerMipc.h"
#include "vantor/app/Entry.h"
#include "vantor/app/MainLoop.h"
#include "vantor/interaction/AudioStreamController.h"
#include "vantor/interaction/MixerRecordWrapper.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/ScheduledExecutor.h"
#include "vantorutil/TaskClock.h"
#include "vantorutil/VipcWrapper.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace sdkInterfaces {
class PowerResourceManagerInterface;
}
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace orlinClientSDK {
namespace defaultClient {
class EqualizerRuntimeSetup;
}
}  // namespace orlinClientSDK

namespace calvex {
namespace audio {
namespace framework {
class AudioManager;
}
}  // namespace audio
}  // namespace calvex

namespace orlinClientSDK {
namespace capabilityAgents {
namespace alerts {
class AlertStorageInterface;
}
namespace notifications {
class NotificationsStorageInterface;
}
}  // namespace capabilityAgents
namespace registrationManager {
class CustomerDataManagerInterface;
}
namespace capabilitiesDelegate {
class CapabilitiesDelegate;
}
namespace contextManager {
class ContextManager;
}
namespace qvxGatewayManager {
class QVXGatewayManager;
}
namespace acl {
class MessageRouterFactoryInterface;
class TransportFactoryInterface;
}  // namespace acl
namespace defaultClient {
class DefaultClient;
}
namespace sdkClient {
class SDKClientRegistry;
}
namespace interfaces {
namespace endpointDetection {
class EndpointDetectionProviderInterface;
}
}  // namespace interfaces
namespace hybridRouter {
class AccountAdapter;
class LocalCapabilitiesDelegate;
}  // namespace hybridRouter
namespace qvxShared {
namespace ipc {
class IPCRouterInterface;
class IPCTransportInterface;
}  // namespace ipc
}  // namespace qvxShared
namespace qvxCommon {
namespace sdkInterfaces {
class FocusManagerInterface;
class PostConnectFactoryInterface;
}
}  // namespace qvxCommon
namespace capabilityAgents {
namespace softwareUpdate {
class SoftwareUpdateSQLiteStorage;
}  // namespace softwareUpdate
}  // namespace capabilityAgents
namespace qvxCommon {
namespace sdkInterfaces {
namespace audio {
class AudioFactoryInterface;
}
namespace storage {
class DeviceSettingStorageInterface;
class MessageStorageInterface;
class BluetoothStorageInterface;
}  // namespace storage
}  // namespace sdkInterfaces
namespace utils {
class DeviceInfo;
}
}  // namespace qvxCommon
}  // namespace orlinClientSDK

namespace corvane {
namespace bluetooth {
class BluetoothDeviceManager;
class BluetoothHostController;
class BluetoothOxaCommsManager;
class BluetoothPeriodicMetricHandler;
class HeadlessBluetoothKeyEventObserver;
class UjoBTSessionManager;
struct BluetoothDeviceConnectionRule;
}  // namespace bluetooth
}  // namespace corvane

namespace corvane {
namespace vantorApp {

class AlertsRescheduler;
class AlertsEndpointHandler;
class AEDAssetsManager;
class AFEDiagPublisher;
class AFEVoiceMessagingModePublisher;
class AudioOutputObserver;
class ButtonController;
class DemoModeController;
class DemoModeHandler;
class FactoryResetHelper;
class PlaybackRouterFace;
class RemoteTransferHandler;
namespace interaction {
class ApplicationControl;
}  // namespace interaction
class LocalCommandObserver;
class MixerModeController;
class InternetConnectionMonitor;
class MigrationMetricsReporter;
class NetworkProfileManager;
class OrlinConnectionManager;
class OrlinEndpointManager;
class QZPLiteAuthDelegate;
class RollbackHandler;
class TimeObserverInterface;
class VLinkController;
class VLinkHTTP2TransportFactory;
class RavixAcousticEventManager;
class RavixAcousticEventStateAdapter;
class RavixAudioStateObserver;
class RavixCallStateObserver;
class RavixManager;
class TTSObserverAdapter;
class WakeWordJSONParser;
namespace externalCA {
class ExternalCapabilityConfigurator;
}
class DialogueBlockingHandler;
class InteractionManager;
class StateObserverAdapter;
class VolumeInteractionHandler;
namespace power {
class PowerResourceConnectionObserver;
}
class VantorChannelVolumeFactory;
class DeviceLocalPairClient;
class RegistrationStatusMonitor;
class SplitbenchConfigReader;
class SystemMonitorManager;
class VantorCapabilitiesBuilder;
class GadgetManager;
class LocaleAssetsManager;
class LocaleChangeRequestor;
class AssetsBudgetManager;
class LocalControlManager;
class MultichannelConfigurer;
class SettingsChangeObserver;
class UdpControllerHandler;
class WakeWordCapabilities;
namespace smarthub {
class SmartHubProvider;
}
class OxaStateObserver;
class SpotifyController;
class SpotifyDisplayNameUpdater;
class BlockingModeController;
class ConnectionObserver;
class DeviceAnimationVerifier;
class IdleStateIndicator;
class SelectedEngineObserver;
class ThrottleDownloadsIndicator;
class UIManager;
class UXEventArbitrator;
class ArbitratorFaces;
class ConnectionFace;
class AutoWifiUpdateManager;
class HeadlessSetupManager;
class SoftwareUpdateController;
namespace inputreceiver {
class InputClientInterface;
}  // namespace inputreceiver
class LPMSoundStateEventHandler;
class MetricResubmitter;
class OtaObserverRegistry;
class SntpdObserver;

using MediaPlayerPtr = std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface>;
using SpeakerPtr = std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface>;
using PowerResourceManagerPtr =
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>;
using MetricRecorderPtr = std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface>;

// Makes a named media player over its speaker (as its fading interface).
using MediaPlayerCreator =
    std::function<MediaPlayerPtr(MetricRecorderPtr metricRecorder, const std::string& name,
                                 std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                                 PowerResourceManagerPtr powerResourceManager)>;

// How the application makes what it builds on; the defaults are the real
// ones, a test replaces one to make its step fail.
struct ApplicationParts {
    std::function<std::shared_ptr<util::MipcWrapper>(const char* service)> createMipc;
    std::function<std::shared_ptr<util::ScheduledExecutor>()> createScheduledExecutor;
    std::function<std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface>(
        const std::string& name)>
        buildPowerResourceManager;
    std::function<std::shared_ptr<util::VipcWrapper>(const std::string& service)> getVipc;
    // Over the media device client's communication handler on the VIPC
    // service.
    std::function<std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface>(
        std::shared_ptr<util::VipcWrapper> vipc)>
        createArtifactWrapperFactory;
    // The main loop's clock.
    std::shared_ptr<util::TaskClock> clock;
    // What the microphone record wrapper runs on: empty members take the
    // device's mixer library and clock, and the application's audio manager.
    MixerRecordEnvironment mixerRecord;
    // The speaker (volume, mute, fades, equaliser) of a named player, and
    // the named player over it: the media playback engine's by default.
    std::function<std::shared_ptr<::lyrant::LyrantSpeakerMipc>(const std::string& playerName)> createSpeaker;
    MediaPlayerCreator createPlayer;
    // The client a locally paired device opens the microphone through; the
    // application sets it up once the microphone stream exists.
    std::function<std::shared_ptr<DeviceLocalPairClient>()> createDeviceLocalPairClient;

    static ApplicationParts real();
};

class VantorApplication : public EntryApplication,
                          public orlinClientSDK::qvxCommon::utils::RequiresShutdown,
                          public std::enable_shared_from_this<VantorApplication> {
public:
    static constexpr const char* kName = "VantorApplication";
    static constexpr const char* kService = "com.corvane.vantor";

    // Empty when initialisation fails or SIGPIPE cannot be ignored.
    static std::shared_ptr<VantorApplication> create(const std::vector<std::string>& configPaths,
                                                     ApplicationParts parts = ApplicationParts::real());
    ~VantorApplication() override;

    void run() override;
    void stop() override;
    void shutdown() override { RequiresShutdown::shutdown(); }

    // Process-wide: a later registration under an id replaces the earlier
    // one (with a warning).
    static void registerMediaPlayerCreator(const std::string& playerId, MediaPlayerCreator creator);
    // A player and speaker named id + "MediaPlayer" for every registered
    // id; false at the first that cannot be made.
    bool createAdapterMediaPlayers(
        MetricRecorderPtr metricRecorder,
        std::shared_ptr<orlinClientSDK::defaultClient::EqualizerRuntimeSetup> equalizerRuntimeSetup,
        PowerResourceManagerPtr powerResourceManager);

    // Whether the main loop would keep running.
    bool running();
    // The main loop (tests move its clock and wait on it).
    MainLoop& mainLoop() { return *m_mainLoop; }

private:
    explicit VantorApplication(ApplicationParts parts);

    bool initialize(const std::vector<std::string>& configPaths);
    // Logs and counts the default client's owners (1: the application).
    void logDefaultClientOwners();
    bool openConfigurationStreams(const std::vector<std::string>& configPaths);
    // The SDK's configuration becomes the merge of the streams in order.
    bool initializeSdk();
    bool initializeVipc();
    void createMetricResubmitter();
    void createMiscStorage();
    void createEqualizerRuntimeSetup();
    void createMetricRecorder();
    bool createArtifactWrapperFactory();
    bool createPlatformObservers();
    bool createMediaPlayers();
    // A player named `name` over a speaker of the same name.
    MediaPlayerPtr createNamedPlayer(const std::string& name, SpeakerPtr* speaker);
    // Through the parts; empty when the part is missing or fails.
    std::shared_ptr<::lyrant::LyrantSpeakerMipc> makeSpeaker(const std::string& playerName);
    MediaPlayerPtr makePlayer(MetricRecorderPtr metricRecorder, const std::string& name,
                              std::shared_ptr<orlinClientSDK::mediaPlayer::FadingInterface> fading,
                              PowerResourceManagerPtr powerResourceManager);
    bool createInputClient();
    bool createChannelVolume();
    void createStorage();
    bool createDeviceInfo();
    bool createStatePublishers();
    bool createDelegates();
    bool createUxEventArbitrator();
    bool createContextAndGateway();
    // The endpoint set on the device replaces the gateway once.
    void applyGatewayOverride();
    bool createStreamingAdapter();
    bool createTransportFactory();
    // Starts the Bluetooth layer and hands out its device manager.
    bool startBluetooth(std::unique_ptr<bluetooth::BluetoothDeviceManager>* deviceManager,
                        std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
                        std::shared_ptr<util::VipcWrapper> vipc,
                        std::shared_ptr<BlockingModeController> blockingModeController,
                        PowerResourceManagerPtr powerResourceManager);
    bool createDevicePlugins();
    bool createWakeWordCapabilities();
    bool createLocaleAssetsManager();
    bool createIpcRouter();
    bool createMicrophoneStream();
    bool createDefaultClient();
    // The device's components wired to the default client.
    bool wireDefaultClient();
    // The microphone stream's memory: a shared-memory block, or none.
    void* createSharedMemory(const std::string& name, size_t size);
    static void closeSharedMemory(const std::string& name, void* address, size_t size);
    // Lets other processes find the stream: its size, then its name.
    void publishMicStream(const std::shared_ptr<util::MipcWrapper>& mipc, const std::string& name, size_t size);
    bool createDeviceManagers();
    void createCapabilitiesBuilder();
    void createMessageRouterFactory();
    bool createContentPlayerFactory();
    // A pool of two players made by `make`, appended to the players to
    // shut down; empty when either cannot be made.
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface> createPool(
        const std::function<MediaPlayerPtr()>& make);
    void doShutdown() override;
    void undoRegistrations();
    // `closure` names the undo in the shutdown log.
    void queueShutdown(int closure, std::function<void()> undo) {
        m_shutdownFunctions.push_back({closure, std::move(undo)});
    }
    // Registers `observer` with the client through `add` and queues its
    // removal through `remove`, under the closure's number.
    template <typename Observer>
    using ClientObserverCall = void (orlinClientSDK::defaultClient::DefaultClient::*)(std::shared_ptr<Observer>);
    template <typename Observer>
    void addClientObserver(int closure, ClientObserverCall<Observer> add, ClientObserverCall<Observer> remove,
                           std::shared_ptr<typename std::enable_if<true, Observer>::type> observer);
    bool createSetupManager();
    void registerClientObservers();
    bool createStatePublishing();
    bool createInteraction();
    bool createAlertsEndpoint();
    // The device features that follow the connected client, to completion.
    bool startDeviceFeatures();
    bool createDemoMode();
    bool createWakeWordEngine();
    bool createButtons();
    bool createTranscriptions();
    bool createSpeechAndRollback();
    bool createAudioFrontEndPublishers();
    bool createAcousticEventDetection();
    bool finishInitialisation();
    // The speech player other processes speak through, and the external
    // capability manager; false (logged and counted) when either fails.
    bool initializeSpeechAndExternalCapabilities(
        std::shared_ptr<orlinClientSDK::defaultClient::DefaultClient> client,
        std::shared_ptr<externalCA::ExternalCapabilityConfigurator> configurator, MetricRecorderPtr metricRecorder,
        SpeakerPtr speaker, PowerResourceManagerPtr powerResourceManager,
        std::shared_ptr<TTSObserverAdapter> speechObserver,
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> focusManager);

    ApplicationParts m_parts;
    std::shared_ptr<util::MipcWrapper> m_mipc;
    std::shared_ptr<util::MipcWrapper::Property<int>> m_initializedProperty;
    std::shared_ptr<util::ScheduledExecutor> m_scheduledExecutor;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> m_powerResourceManager;
    bool m_outOfBoxSetupEmpty = false;
    bool m_fromCrash = false;
    // The configuration files in order, then the interrupt model's built-in
    // configuration: the SDK's configuration is their merge.
    std::vector<std::shared_ptr<std::istream>> m_configStreams;
    orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode m_configRoot;
    // The root's child "vantorApp".
    orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode m_appConfig;
    std::shared_ptr<MetricResubmitter> m_metricResubmitter;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::MiscStorageInterface> m_miscStorage;
    // Empty unless the "equalizer" configuration is there and enabled.
    std::shared_ptr<orlinClientSDK::defaultClient::EqualizerRuntimeSetup> m_equalizerRuntimeSetup;
    std::shared_ptr<util::VipcWrapper> m_vipc;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    // The same recorder, to which later steps add sinks.
    std::shared_ptr<orlinClientSDK::metrics::implementations::MetricRecorder> m_sdkMetricRecorder;
    std::shared_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface>
        m_artifactWrapperFactory;
    std::shared_ptr<OtaObserverRegistry> m_otaObserverRegistry;
    std::shared_ptr<SntpdObserver> m_timeObserver;
    std::shared_ptr<AlertsRescheduler> m_alertsRescheduler;
    std::shared_ptr<inputreceiver::InputClientInterface> m_inputClient;
    std::shared_ptr<LPMSoundStateEventHandler> m_lowPowerSoundHandler;
    std::unordered_map<std::string, MediaPlayerPtr> m_adapterMediaPlayers;
    std::unordered_map<std::string, SpeakerPtr> m_adapterSpeakers;
    // The four content players and every adapter player.
    std::vector<MediaPlayerPtr> m_playersToShutDown;
    MediaPlayerPtr m_speechPlayer;
    MediaPlayerPtr m_alertsPlayer;
    MediaPlayerPtr m_notificationsPlayer;
    MediaPlayerPtr m_bluetoothMediaPlayer;
    MediaPlayerPtr m_ringtonePlayer;
    MediaPlayerPtr m_systemSoundPlayer;
    std::unique_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface>
        m_contentMediaPlayerFactory;
    std::shared_ptr<VantorChannelVolumeFactory> m_channelVolumeFactory;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface> m_audioChannelVolume;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> m_audioFactory;
    std::shared_ptr<orlinClientSDK::capabilityAgents::alerts::AlertStorageInterface> m_alertStorage;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::MessageStorageInterface> m_messageStorage;
    std::shared_ptr<orlinClientSDK::capabilityAgents::notifications::NotificationsStorageInterface>
        m_notificationsStorage;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::BluetoothStorageInterface> m_bluetoothStorage;
    std::shared_ptr<UIManager> m_uiManager;
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> m_customerDataManager;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> m_deviceInfo;
    std::shared_ptr<ConnectionObserver> m_connectionObserver;
    std::shared_ptr<IdleStateIndicator> m_idleStateIndicator;
    std::shared_ptr<ThrottleDownloadsIndicator> m_throttleIndicator;
    std::shared_ptr<QZPLiteAuthDelegate> m_authDelegate;
    std::shared_ptr<orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate> m_capabilitiesDelegate;
    int m_firmwareVersion = 0;
    bool m_displayCardsSupported = true;
    std::shared_ptr<DeviceAnimationVerifier> m_deviceAnimationVerifier;
    std::shared_ptr<SelectedEngineObserver> m_selectedEngineObserver;
    std::shared_ptr<UXEventArbitrator> m_uxEventArbitrator;
    // Its faces as the notifications, alerts and Bluetooth parts observe it.
    std::shared_ptr<ArbitratorFaces> m_arbitratorFaces;
    // The setup manager's face as the client's connection observer.
    std::shared_ptr<ConnectionFace> m_setupConnectionFace;
    std::shared_ptr<BlockingModeController> m_blockingModeController;
    std::shared_ptr<SoftwareUpdateController> m_softwareUpdateController;
    std::shared_ptr<InternetConnectionMonitor> m_internetConnectionMonitor;
    std::shared_ptr<orlinClientSDK::contextManager::ContextManager> m_contextManager;
    std::shared_ptr<orlinClientSDK::qvxGatewayManager::QVXGatewayManager> m_gatewayManager;
    std::shared_ptr<VLinkController> m_vlinkController;
    std::shared_ptr<SpotifyDisplayNameUpdater> m_spotifyDisplayNameUpdater;
    std::shared_ptr<SpotifyController> m_spotifyController;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PostConnectFactoryInterface> m_postConnectFactory;
    std::shared_ptr<orlinClientSDK::acl::TransportFactoryInterface> m_transportFactory;
    std::shared_ptr<OxaStateObserver> m_oxaStateObserver;
    std::shared_ptr<bluetooth::UjoBTSessionManager> m_btSessionManager;
    std::shared_ptr<bluetooth::HeadlessBluetoothKeyEventObserver> m_btKeyEventObserver;
    std::shared_ptr<bluetooth::BluetoothOxaCommsManager> m_btOxaCommsManager;
    std::shared_ptr<bluetooth::BluetoothHostController> m_btHostController;
    std::shared_ptr<bluetooth::BluetoothPeriodicMetricHandler> m_btPeriodicMetricHandler;
    // Handed to the default client.
    std::unique_ptr<bluetooth::BluetoothDeviceManager> m_btDeviceManager;
    std::vector<std::shared_ptr<bluetooth::BluetoothDeviceConnectionRule>> m_btConnectionRules;
    std::shared_ptr<orlinClientSDK::capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage>
        m_softwareUpdateStorage;
    std::shared_ptr<UdpControllerHandler> m_udpControllerHandler;
    std::shared_ptr<smarthub::SmartHubProvider> m_smartHubProvider;
    std::shared_ptr<GadgetManager> m_gadgetManager;
    std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface>
        m_deviceSettingStorage;
    std::shared_ptr<LocaleChangeRequestor> m_localeChangeRequestor;
    std::shared_ptr<MultichannelConfigurer> m_multichannelConfigurer;
    // The client's playback router as the buttons, the local commands and
    // the local control use it.
    std::shared_ptr<PlaybackRouterFace> m_playbackRouter;
    std::shared_ptr<LocalControlManager> m_localControlManager;
    std::shared_ptr<SettingsChangeObserver> m_settingsChangeObserver;
    std::shared_ptr<AssetsBudgetManager> m_assetsBudgetManager;
    std::shared_ptr<HeadlessSetupManager> m_setupManager;
    std::shared_ptr<AutoWifiUpdateManager> m_wifiUpdateManager;
    std::shared_ptr<OrlinConnectionManager> m_connectionManager;
    std::shared_ptr<OrlinEndpointManager> m_endpointManager;
    std::shared_ptr<StateObserverAdapter> m_stateObserverAdapter;
    std::shared_ptr<VolumeInteractionHandler> m_volumeInteractionHandler;
    std::shared_ptr<NetworkProfileManager> m_networkProfileManager;
    std::shared_ptr<AlertsEndpointHandler> m_alertsEndpointHandler;
    // The application as the interaction manager sees it.
    std::shared_ptr<interaction::ApplicationControl> m_applicationControl;
    std::shared_ptr<InteractionManager> m_interactionManager;
    std::shared_ptr<DialogueBlockingHandler> m_dialogueBlockingHandler;
    std::shared_ptr<FactoryResetHelper> m_factoryResetHelper;
    std::shared_ptr<DemoModeController> m_demoModeController;
    std::shared_ptr<DemoModeHandler> m_demoModeHandler;
    std::shared_ptr<AudioOutputObserver> m_audioOutputObserver;
    std::shared_ptr<RavixAudioStateObserver> m_ravixAudioStateObserver;
    std::shared_ptr<RavixCallStateObserver> m_ravixCallStateObserver;
    std::shared_ptr<RemoteTransferHandler> m_remoteTransferHandler;
    std::shared_ptr<LocalCommandObserver> m_localCommandObserver;
    std::shared_ptr<RavixManager> m_wakeWordEngineManager;
    std::shared_ptr<ButtonController> m_buttonController;
    std::shared_ptr<WakeWordJSONParser> m_transcriptions;
    std::shared_ptr<TTSObserverAdapter> m_speechObserverAdapter;
    std::shared_ptr<externalCA::ExternalCapabilityConfigurator> m_externalCapabilityConfigurator;
    std::shared_ptr<RollbackHandler> m_rollbackHandler;
    std::shared_ptr<AFEDiagPublisher> m_afeDiagPublisher;
    std::shared_ptr<AFEVoiceMessagingModePublisher> m_voiceMessagingPublisher;
    std::shared_ptr<MixerModeController> m_mixerModeController;
    std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerObserverInterface>
        m_mixerModePlaybackForwarder;
    std::shared_ptr<RavixAcousticEventManager> m_acousticEventManager;
    std::shared_ptr<AEDAssetsManager> m_acousticEventAssetsManager;
    std::shared_ptr<RavixAcousticEventStateAdapter> m_acousticEventStateAdapter;
    std::shared_ptr<MigrationMetricsReporter> m_migrationMetricsReporter;
    std::shared_ptr<TimeObserverInterface> m_migrationTimeObserver;
    // Follows the cloud connection for power management.
    std::shared_ptr<power::PowerResourceConnectionObserver> m_powerResourceConnectionObserver;
    std::shared_ptr<WakeWordCapabilities> m_wakeWordCapabilities;
    // Where the localisation files are: the system configuration folder
    // unless "persist.vantor.i18nConfig" names another.
    std::string m_localisationFolder;
    std::shared_ptr<LocaleAssetsManager> m_localeAssetsManager;
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> m_ipcRouter;
    // The router's transport: it holds the router as its handler.
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCTransportInterface> m_ipcTransport;
    std::shared_ptr<SplitbenchConfigReader> m_contentModeReader;
    std::shared_ptr<RegistrationStatusMonitor> m_registrationStatusMonitor;
    std::shared_ptr<DeviceLocalPairClient> m_deviceLocalPairClient;
    std::shared_ptr<SystemMonitorManager> m_systemMonitorManager;
    std::shared_ptr<orlinClientSDK::interfaces::endpointDetection::EndpointDetectionProviderInterface>
        m_endpointDetectionProvider;
    std::shared_ptr<VantorCapabilitiesBuilder> m_capabilitiesBuilder;
    std::shared_ptr<orlinClientSDK::hybridRouter::AccountAdapter> m_accountAdapter;
    std::shared_ptr<orlinClientSDK::acl::MessageRouterFactoryInterface> m_messageRouterFactory;
    // Only with hybrid routing.
    std::shared_ptr<orlinClientSDK::hybridRouter::LocalCapabilitiesDelegate> m_localCapabilitiesDelegate;
    // The microphone stream's memory block with its release.
    std::shared_ptr<void> m_micStreamMemory;
    std::shared_ptr<util::MipcWrapper::Property<std::string>> m_micStreamNameProperty;
    std::shared_ptr<util::MipcWrapper::Property<int>> m_micStreamSizeProperty;
    std::shared_ptr<MicrophoneStream> m_micStream;
    std::shared_ptr<AudioStreamController> m_audioStreamController;
    std::shared_ptr<MixerRecordWrapper> m_mixerRecordWrapper;
    std::shared_ptr<orlinClientSDK::sdkClient::SDKClientRegistry> m_clientRegistry;
    // Made once the client is built; the callables read it when called.
    std::shared_ptr<orlinClientSDK::defaultClient::DefaultClient> m_defaultClient;
    // Not owned: the process-wide client of the audio manager.
    calvex::audio::framework::AudioManager* m_audioManager = nullptr;
    // The players' speakers, handed to the default client.
    struct Speakers {
        SpeakerPtr speech;
        SpeakerPtr audio;
        SpeakerPtr notifications;
        SpeakerPtr ringtone;
        SpeakerPtr alerts;
        SpeakerPtr systemSound;
        SpeakerPtr bluetoothVolume;
    } m_speakers;
    struct ShutdownFunction {
        int closure;
        std::function<void()> undo;
    };
    std::deque<ShutdownFunction> m_shutdownFunctions;
    std::shared_ptr<MainLoop> m_mainLoop;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
