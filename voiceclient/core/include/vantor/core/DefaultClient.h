/* The assembled voice client: its builder takes every component the
 * application made, in one fixed order, and builds the client once for
 * the client registry; the client builds the rest through its cook book,
 * wires the gateway and the capabilities publication to the cloud
 * connection, connects after registering the default endpoint, forwards
 * each observer to the component that owns the state, and shuts all of it
 * down once. */
#ifndef VANTOR_CORE_DEFAULT_CLIENT_H
#define VANTOR_CORE_DEFAULT_CLIENT_H

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ClientSdkAgents.h"
#include "ClientSdkCloud.h"
#include "clientsdk/agents/DefaultClientInterface.h"
#include "clientsdk/core/Manufactory.h"
#include "vantor/alerts/AlertsComponent.h"
#include "vantor/bluetooth/BluetoothComponent.h"
#include "vantor/core/ApplicationAudioPipeline.h"
#include "vantor/core/EqualizerRuntimeSetup.h"
#include "vantor/core/ExternalCapabilitiesBuilderInterface.h"
#include "vantor/core/SDKClientRegistry.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/notifications/NotificationsComponent.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace defaultClient {

namespace sdkIf = qvxCommon::sdkInterfaces;
using MediaPlayerPtr = std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface>;
using SpeakerPtr = std::shared_ptr<sdkIf::SpeakerInterface>;

/* What the builder stores, in the order the application hands it over.
 * The inputs the application always leaves empty and the zero it passes
 * (named by their place in DefaultClientBuilder::create: 40, 43, 47, 50,
 * 52) are kept as given; nothing in the client reads them. */
struct DefaultClientInputs {
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo;
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager;
    std::unordered_map<std::string, MediaPlayerPtr> externalMusicProviderMediaPlayers;
    std::unordered_map<std::string, SpeakerPtr> externalMusicProviderSpeakers;
    capabilityAgents::externalMediaPlayer::AdapterCreationMap adapterCreationMap;
    MediaPlayerPtr speakMediaPlayer;
    std::unique_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface> audioMediaPlayerFactory;
    MediaPlayerPtr alertsMediaPlayer;
    MediaPlayerPtr notificationsMediaPlayer;
    MediaPlayerPtr bluetoothMediaPlayer;
    MediaPlayerPtr ringtoneMediaPlayer;
    MediaPlayerPtr systemSoundMediaPlayer;
    SpeakerPtr speakSpeaker;
    std::vector<SpeakerPtr> audioSpeakers;
    SpeakerPtr alertsSpeaker;
    SpeakerPtr notificationsSpeaker;
    SpeakerPtr bluetoothSpeaker;
    SpeakerPtr ringtoneSpeaker;
    SpeakerPtr systemSoundSpeaker;
    std::map<sdkIf::ChannelVolumeType, std::vector<SpeakerPtr>> additionalSpeakers;
    std::shared_ptr<EqualizerRuntimeSetup> equalizerRuntimeSetup;
    std::shared_ptr<sdkIf::audio::AudioFactoryInterface> audioFactory;
    std::shared_ptr<sdkIf::AuthDelegateInterface> authDelegate;
    std::shared_ptr<capabilityAgents::alerts::AlertStorageInterface> alertStorage;
    std::shared_ptr<sdkIf::storage::MessageStorageInterface> messageStorage;
    std::shared_ptr<capabilityAgents::notifications::NotificationsStorageInterface> notificationsStorage;
    std::shared_ptr<sdkIf::storage::DeviceSettingStorageInterface> deviceSettingStorage;
    std::shared_ptr<sdkIf::storage::BluetoothStorageInterface> bluetoothStorage;
    std::shared_ptr<sdkIf::storage::MiscStorageInterface> miscStorage;
    std::unordered_set<std::shared_ptr<sdkIf::DialogUXStateObserverInterface>> dialogStateObservers;
    std::unordered_set<std::shared_ptr<sdkIf::ConnectionStatusObserverInterface>> connectionObservers;
    std::shared_ptr<sdkIf::InternetConnectionMonitorInterface> internetConnectionMonitor;
    bool isGuiSupported = true;
    std::shared_ptr<sdkIf::CapabilitiesDelegateInterface> capabilitiesDelegate;
    std::shared_ptr<sdkIf::ContextManagerInterface> contextManager;
    std::shared_ptr<acl::TransportFactoryInterface> transportFactory;
    std::shared_ptr<sdkIf::QVXGatewayManagerInterface> gatewayManager;
    std::shared_ptr<sdkIf::LocaleAssetsManagerInterface> localeAssetsManager;
    std::unordered_set<std::shared_ptr<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface>>
        bluetoothConnectionRules;
    std::shared_ptr<void> input40;
    int firmwareVersion = 0;
    bool startAlertSchedulingOnInitialization = true;
    std::shared_ptr<void> input43;
    std::unique_ptr<sdkIf::bluetooth::BluetoothDeviceManagerInterface> bluetoothDeviceManager;
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder;
    std::shared_ptr<sdkIf::PowerResourceManagerInterface> powerResourceManager;
    std::shared_ptr<void> input47;
    std::shared_ptr<ExternalCapabilitiesBuilderInterface> deviceCapabilitiesBuilder;
    std::shared_ptr<sdkIf::ChannelVolumeFactoryInterface> channelVolumeFactory;
    int input50 = 0;
    std::shared_ptr<acl::MessageRouterFactoryInterface> messageRouterFactory;
    std::shared_ptr<void> input52;
    capabilityAgents::aip::AudioProvider firstInteractionAudioProvider = capabilityAgents::aip::AudioProvider::null();
    std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory;
};

class DefaultClient : public sdkClient::SDKClientInterface, public sdkIf::DefaultClientInterface {
public:
    // Empty (logged "initializeFailed" or with the step's reason) when a
    // part the client cannot do without is missing.
    static std::shared_ptr<DefaultClient> create(DefaultClientInputs inputs,
                                                 const std::shared_ptr<sdkClient::SDKClientRegistry>& registry);
    ~DefaultClient() override;

    bool configure(const std::shared_ptr<sdkClient::SDKClientRegistry>& registry) override;

    void connect(bool performReset = true) override;
    void disconnect() override;
    std::string getGatewayAddress() const override;
    void shutdown() override { qvxCommon::utils::RequiresShutdown::shutdown(); }

    std::future<bool> notifyOfWakeWord(AudioProvider wakeWordAudioProvider, Index beginIndex, Index endIndex,
                                       const std::string& keyword, SteadyTime startOfSpeechTimestamp,
                                       KWDMetadata KWDMetadata = nullptr) override;
    std::future<bool> notifyOfTapToTalk(AudioProvider tapToTalkAudioProvider, Index beginIndex,
                                        SteadyTime startOfSpeechTimestamp) override;
    std::future<bool> notifyOfHoldToTalk(AudioProvider holdToTalkAudioProvider, SteadyTime startOfSpeechTimestamp,
                                         Index beginIndex) override;
    std::future<bool> notifyOfTalkEnd() override;
    bool setEncodingAudioFormat(Encoding encoding) override;
    EncodingFormatResponse requestEncodingAudioFormats(const EncodingFormatRequest& request) override;

    void stopAllActivities() override;
    void stopActiveAlert() override;
    void stopMusicAlarm() override;
    std::string getActiveAlertToken() override;
    void onSystemClockSynchronized() override;

    std::shared_ptr<sdkIf::PlaybackRouterInterface> getPlaybackRouter() const override;
    std::shared_ptr<sdkIf::RegistrationManagerInterface> getRegistrationManager() override;
    std::shared_ptr<settings::DeviceSettingsManager> getDeviceSettingsManager() const override;
    std::shared_ptr<sdkIf::endpoints::EndpointBuilderInterface> getDefaultEndpointBuilder() override;
    std::unique_ptr<sdkIf::endpoints::EndpointBuilderInterface> createEndpointBuilder() override;
    std::shared_ptr<sdkIf::AudioPlayerInterface> getAudioPlayer() const override;
    std::shared_ptr<sdkIf::SpeakerManagerInterface> getSpeakerManager() override;
    std::shared_ptr<sdkIf::EqualizerControllerInterface> getEqualizerController() override;
    std::shared_ptr<sdkIf::DeviceSetupHandlerInterface> getDeviceSetupHandler() override;
    std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> getAudioInputProcessor() override;
    // The client's manufactory: every part its cook book makes.
    ocsdkManufactory::internal::RuntimeManufactory& getComponent() { return *m_manufactory; }

    void addConnectionObserver(std::shared_ptr<sdkIf::ConnectionStatusObserverInterface> observer) override;
    void removeConnectionObserver(std::shared_ptr<sdkIf::ConnectionStatusObserverInterface> observer) override;
    void addInternetConnectionObserver(std::shared_ptr<sdkIf::InternetConnectionObserverInterface> observer) override;
    void removeInternetConnectionObserver(std::shared_ptr<sdkIf::InternetConnectionObserverInterface> observer) override;
    void addDialogUXStateObserver(std::shared_ptr<sdkIf::DialogUXStateObserverInterface> observer) override;
    void removeDialogUXStateObserver(std::shared_ptr<sdkIf::DialogUXStateObserverInterface> observer) override;
    void addAudioPlayerObserver(std::shared_ptr<sdkIf::AudioPlayerObserverInterface> observer) override;
    void removeAudioPlayerObserver(std::shared_ptr<sdkIf::AudioPlayerObserverInterface> observer) override;
    void addExternalMediaPlayerObserver(std::shared_ptr<sdkIf::ExternalMediaPlayerObserverInterface> observer) override;
    void removeExternalMediaPlayerObserver(std::shared_ptr<sdkIf::ExternalMediaPlayerObserverInterface> observer) override;
    void addAlertsObserver(std::shared_ptr<sdkIf::AlertObserverInterface> observer) override;
    void removeAlertsObserver(std::shared_ptr<sdkIf::AlertObserverInterface> observer) override;
    void addNotificationsObserver(std::shared_ptr<sdkIf::NotificationsObserverInterface> observer) override;
    void removeNotificationsObserver(std::shared_ptr<sdkIf::NotificationsObserverInterface> observer) override;
    void addSpeakerManagerObserver(std::shared_ptr<sdkIf::SpeakerManagerObserverInterface> observer) override;
    void removeSpeakerManagerObserver(std::shared_ptr<sdkIf::SpeakerManagerObserverInterface> observer) override;
    void addSpeechSynthesizerObserver(std::shared_ptr<sdkIf::SpeechSynthesizerObserverInterface> observer) override;
    void removeSpeechSynthesizerObserver(std::shared_ptr<sdkIf::SpeechSynthesizerObserverInterface> observer) override;
    void addEqualizerControllerListener(
        std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) override;
    void removeEqualizerControllerListener(
        std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) override;
    void addCallStateObserver(std::shared_ptr<sdkIf::CallStateObserverInterface> observer) override;
    void removeCallStateObserver(std::shared_ptr<sdkIf::CallStateObserverInterface> observer) override;
    void addEndpointRegistrationManagerObserver(
        std::shared_ptr<sdkIf::endpoints::EndpointRegistrationObserverInterface> observer) override;
    void removeEndpointRegistrationManagerObserver(
        std::shared_ptr<sdkIf::endpoints::EndpointRegistrationObserverInterface> observer) override;
    void addAudioInputProcessorObserver(std::shared_ptr<sdkIf::AudioInputProcessorObserverInterface> observer) override;
    void removeAudioInputProcessorObserver(std::shared_ptr<sdkIf::AudioInputProcessorObserverInterface> observer) override;
    void addRevokeAuthorizationObserver(std::shared_ptr<sdkIf::RevokeAuthorizationObserverInterface> observer) override;
    void removeRevokeAuthorizationObserver(std::shared_ptr<sdkIf::RevokeAuthorizationObserverInterface> observer) override;

protected:
    void doShutdown() override;

private:
    DefaultClient();
    bool initialize(DefaultClientInputs& inputs, const std::shared_ptr<sdkClient::SDKClientRegistry>& registry);
    bool registerMediaPlayers(const DefaultClientInputs& inputs);
    // Runs the device's capabilities builder once and registers what it made.
    void buildDeviceCapabilities(const DefaultClientInputs& inputs);
    void wireCloud();
    void publish(const std::shared_ptr<sdkClient::SDKClientRegistry>& registry);
    // The default endpoint registered, once; false (logged) otherwise.
    bool registerDefaultEndpoint();

    std::shared_ptr<EqualizerRuntimeSetup> m_equalizerRuntimeSetup;
    std::shared_ptr<StubApplicationAudioPipelineFactory> m_audioPipelineFactory;
    std::unique_ptr<ocsdkManufactory::internal::RuntimeManufactory> m_manufactory;
    std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface> m_shutdownNotifier;
    std::shared_ptr<sdkIf::QVXConnectionManagerInterface> m_connectionManager;
    std::shared_ptr<sdkIf::InternetConnectionMonitorInterface> m_internetConnectionMonitor;
    std::shared_ptr<sdkIf::QVXGatewayManagerInterface> m_gatewayManager;
    std::shared_ptr<sdkIf::CapabilitiesDelegateInterface> m_capabilitiesDelegate;
    std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> m_dialogUXStateAggregator;
    std::shared_ptr<sdkIf::SpeakerManagerInterface> m_speakerManager;
    std::shared_ptr<settings::DeviceSettingsManager> m_deviceSettingsManager;
    std::shared_ptr<capabilityAgents::notifications::NotificationsCapabilityAgent> m_notifications;
    std::shared_ptr<sdkIf::AudioPlayerInterface> m_audioPlayer;
    std::shared_ptr<capabilityAgents::externalMediaPlayer::ExternalMediaPlayer> m_externalMediaPlayer;
    std::shared_ptr<capabilityAgents::alerts::AlertsCapabilityAgentInterface> m_alerts;
    std::shared_ptr<sdkIf::PlaybackRouterInterface> m_playbackRouter;
    std::shared_ptr<sdkIf::DeviceSetupHandlerInterface> m_deviceSetupHandler;
    std::shared_ptr<sdkIf::RegistrationManagerInterface> m_registrationManager;
    std::shared_ptr<sdkIf::endpoints::EndpointRegistrationManagerInterface> m_endpointRegistrationManager;
    std::shared_ptr<sdkIf::endpoints::EndpointBuilderInterface> m_defaultEndpointBuilder;
    std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> m_audioInputProcessor;
    std::shared_ptr<sdkIf::FocusManagerInterface> m_audioFocusManager;
    std::shared_ptr<sdkIf::SystemClockMonitorInterface> m_systemClockMonitor;
    std::shared_ptr<capabilityAgents::system::RevokeAuthorizationHandler> m_revokeAuthorizationHandler;
    std::shared_ptr<ConnectionRetryTrigger> m_connectionRetryTrigger;
    std::shared_ptr<qvxCommon::qvx::MessageInterpreter> m_messageInterpreter;
    std::shared_ptr<qvxCommon::utils::RequiresShutdown> m_apiGateway;
    std::shared_ptr<qvxCommon::utils::DeviceInfo> m_deviceInfo;
    std::shared_ptr<sdkIf::ContextManagerInterface> m_contextManager;
    std::shared_ptr<sdkIf::ExceptionEncounteredSenderInterface> m_exceptionSender;
    std::shared_ptr<sdkIf::OrlinInterfaceMessageSenderInternalInterface> m_orlinMessageSender;
    std::shared_ptr<capabilityAgents::templateRuntime::TemplateRuntime> m_templateRuntime;
    std::list<std::shared_ptr<qvxCommon::utils::RequiresShutdown>> m_deviceCapabilitiesShutdown;
    // Only an endpoint still to register is kept; connect submits it once.
    std::mutex m_endpointMutex;
    bool m_defaultEndpointRegistered = false;
};

class DefaultClientBuilder : public sdkClient::SDKClientBuilderBase {
public:
    // The inputs in the application's order; never empty.
    static std::unique_ptr<DefaultClientBuilder> create(
        std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        const std::unordered_map<std::string, MediaPlayerPtr>& externalMusicProviderMediaPlayers,
        const std::unordered_map<std::string, SpeakerPtr>& externalMusicProviderSpeakers,
        const capabilityAgents::externalMediaPlayer::AdapterCreationMap& adapterCreationMap,
        MediaPlayerPtr speakMediaPlayer,
        std::unique_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface> audioMediaPlayerFactory,
        MediaPlayerPtr alertsMediaPlayer, MediaPlayerPtr notificationsMediaPlayer, MediaPlayerPtr bluetoothMediaPlayer,
        MediaPlayerPtr ringtoneMediaPlayer, MediaPlayerPtr systemSoundMediaPlayer, SpeakerPtr speakSpeaker,
        std::vector<SpeakerPtr> audioSpeakers, SpeakerPtr alertsSpeaker, SpeakerPtr notificationsSpeaker,
        SpeakerPtr bluetoothSpeaker, SpeakerPtr ringtoneSpeaker, SpeakerPtr systemSoundSpeaker,
        const std::map<sdkIf::ChannelVolumeType, std::vector<SpeakerPtr>>& additionalSpeakers,
        std::shared_ptr<EqualizerRuntimeSetup> equalizerRuntimeSetup,
        std::shared_ptr<sdkIf::audio::AudioFactoryInterface> audioFactory,
        std::shared_ptr<sdkIf::AuthDelegateInterface> authDelegate,
        std::shared_ptr<capabilityAgents::alerts::AlertStorageInterface> alertStorage,
        std::shared_ptr<sdkIf::storage::MessageStorageInterface> messageStorage,
        std::shared_ptr<capabilityAgents::notifications::NotificationsStorageInterface> notificationsStorage,
        std::shared_ptr<sdkIf::storage::DeviceSettingStorageInterface> deviceSettingStorage,
        std::shared_ptr<sdkIf::storage::BluetoothStorageInterface> bluetoothStorage,
        std::shared_ptr<sdkIf::storage::MiscStorageInterface> miscStorage,
        const std::unordered_set<std::shared_ptr<sdkIf::DialogUXStateObserverInterface>>& dialogStateObservers,
        const std::unordered_set<std::shared_ptr<sdkIf::ConnectionStatusObserverInterface>>& connectionObservers,
        std::shared_ptr<sdkIf::InternetConnectionMonitorInterface> internetConnectionMonitor, bool isGuiSupported,
        std::shared_ptr<sdkIf::CapabilitiesDelegateInterface> capabilitiesDelegate,
        std::shared_ptr<sdkIf::ContextManagerInterface> contextManager,
        std::shared_ptr<acl::TransportFactoryInterface> transportFactory,
        std::shared_ptr<sdkIf::QVXGatewayManagerInterface> gatewayManager,
        std::shared_ptr<sdkIf::LocaleAssetsManagerInterface> localeAssetsManager,
        const std::unordered_set<std::shared_ptr<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface>>&
            bluetoothConnectionRules,
        std::shared_ptr<void> input40, int firmwareVersion, bool startAlertSchedulingOnInitialization,
        std::shared_ptr<void> input43,
        std::unique_ptr<sdkIf::bluetooth::BluetoothDeviceManagerInterface> bluetoothDeviceManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<sdkIf::PowerResourceManagerInterface> powerResourceManager, std::shared_ptr<void> input47,
        std::shared_ptr<ExternalCapabilitiesBuilderInterface> deviceCapabilitiesBuilder,
        std::shared_ptr<sdkIf::ChannelVolumeFactoryInterface> channelVolumeFactory, int input50,
        std::shared_ptr<acl::MessageRouterFactoryInterface> messageRouterFactory, std::shared_ptr<void> input52,
        const capabilityAgents::aip::AudioProvider& firstInteractionAudioProvider,
        std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory);

    std::string name() override { return "DefaultClientBuilder"; }
    // The client, once; empty afterwards ("constructFailed").
    std::shared_ptr<DefaultClient> construct(const std::shared_ptr<sdkClient::SDKClientRegistry>& registry);

private:
    explicit DefaultClientBuilder(DefaultClientInputs inputs) : m_inputs(std::move(inputs)) {}

    DefaultClientInputs m_inputs;
    bool m_constructed = false;
};

}  // namespace defaultClient
}  // namespace orlinClientSDK

#endif
