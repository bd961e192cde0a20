#include "vantor/core/DefaultClient.h"

#include "clientsdk/Logger.h"
#include "vantor/core/ApiGateway.h"
#include "vantor/core/DefaultClientComponent.h"
#include "vantor/core/Manufactory.h"

namespace orlinClientSDK {
namespace defaultClient {

using ocsdkManufactory::internal::RuntimeManufactory;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkCritical;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkWarn;
using RegistrationResult = sdkIf::endpoints::EndpointRegistrationManagerInterface::RegistrationResult;
using Initiator = capabilityAgents::aip::Initiator;

namespace {

const char* const kTag = "DefaultClient";
const char* const kBuilderTag = "DefaultClientBuilder";

// The players every client registers with the audio pipeline factory, in
// this order; the external adapters' follow.
struct NamedPlayer {
    const char* name;
    MediaPlayerPtr DefaultClientInputs::*player;
    SpeakerPtr DefaultClientInputs::*speaker;
};
const NamedPlayer kPlayers[] = {
    {"NotificationsMediaPlayer", &DefaultClientInputs::notificationsMediaPlayer,
     &DefaultClientInputs::notificationsSpeaker},
    {"AlertsMediaPlayer", &DefaultClientInputs::alertsMediaPlayer, &DefaultClientInputs::alertsSpeaker},
    {"SpeakMediaPlayer", &DefaultClientInputs::speakMediaPlayer, &DefaultClientInputs::speakSpeaker},
    {"SystemSoundMediaPlayer", &DefaultClientInputs::systemSoundMediaPlayer,
     &DefaultClientInputs::systemSoundSpeaker},
    {"BluetoothMediaPlayer", &DefaultClientInputs::bluetoothMediaPlayer, &DefaultClientInputs::bluetoothSpeaker},
};
const char* const kMediaPlayerSuffix = "MediaPlayer";

// The content player factory as the agents' pool of players.
class PlayerPool : public qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface {
public:
    using Factory = qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface;
    using Observer = qvxCommon::utils::mediaPlayer::MediaPlayerFactoryObserverInterface;
    explicit PlayerPool(std::unique_ptr<Factory> factory) : m_factory(std::move(factory)) {}
    MediaPlayerPtr acquireMediaPlayer() override { return m_factory->acquireMediaPlayer(); }
    bool releaseMediaPlayer(MediaPlayerPtr player) override { return m_factory->releaseMediaPlayer(std::move(player)); }
    bool isMediaPlayerAvailable() override { return m_factory->isMediaPlayerAvailable(); }
    void addObserver(std::shared_ptr<Observer> observer) override { m_factory->addObserver(std::move(observer)); }
    void removeObserver(std::shared_ptr<Observer> observer) override { m_factory->removeObserver(std::move(observer)); }

private:
    std::unique_ptr<Factory> m_factory;
};

std::future<bool> settled(bool value) {
    std::promise<bool> promise;
    promise.set_value(value);
    return promise.get_future();
}

void failed(const char* event, const char* reason) {
    ocsdkError(LogEntry(kTag, event).d("reason", reason));
}

}  // namespace

DefaultClient::DefaultClient() : SDKClientInterface(kTag) {}

DefaultClient::~DefaultClient() = default;

std::shared_ptr<DefaultClient> DefaultClient::create(DefaultClientInputs inputs,
                                                     const std::shared_ptr<sdkClient::SDKClientRegistry>& registry) {
    std::shared_ptr<DefaultClient> client(new DefaultClient());
    if (!client->initialize(inputs, registry)) {
        // What was made goes down with the parts that were started.
        client->shutdown();
        return nullptr;
    }
    return client;
}

bool DefaultClient::registerMediaPlayers(const DefaultClientInputs& inputs) {
    m_audioPipelineFactory = StubApplicationAudioPipelineFactory::create(inputs.channelVolumeFactory);
    if (!m_audioPipelineFactory) {
        failed("initializeFailed", "nullAudioPipelineFactory");
        return false;
    }
    for (const auto& named : kPlayers) {
        m_audioPipelineFactory->addApplicationMediaInterfaces(named.name, inputs.*named.player, inputs.*named.speaker);
    }
    // Sorted, so that the adapters go in an order that does not depend on hashing.
    std::map<std::string, MediaPlayerPtr> adapters(inputs.externalMusicProviderMediaPlayers.begin(),
                                                   inputs.externalMusicProviderMediaPlayers.end());
    for (const auto& adapter : adapters) {
        const auto speaker = inputs.externalMusicProviderSpeakers.find(adapter.first);
        const char* refused = !adapter.second ? "nullMediaPlayer"
                              : speaker == inputs.externalMusicProviderSpeakers.end() || !speaker->second
                                  ? "nullSpeaker"
                                  : nullptr;
        if (refused) {
            ocsdkError(LogEntry(kTag, "externalMediaAdapterCreationFailed")
                           .d("playerId", adapter.first)
                           .d("reason", refused));
            continue;
        }
        m_audioPipelineFactory->addApplicationMediaInterfaces(adapter.first + kMediaPlayerSuffix, adapter.second,
                                                              speaker->second);
    }
    // A speaker without a player has no adapter either.
    for (const auto& speaker : inputs.externalMusicProviderSpeakers) {
        if (!inputs.externalMusicProviderMediaPlayers.count(speaker.first)) {
            ocsdkError(LogEntry(kTag, "externalMediaAdapterCreationFailed")
                           .d("playerId", speaker.first)
                           .d("reason", "nullMediaPlayer"));
        }
    }
    return true;
}

bool DefaultClient::initialize(DefaultClientInputs& inputs,
                               const std::shared_ptr<sdkClient::SDKClientRegistry>& registry) {
    m_equalizerRuntimeSetup =
        inputs.equalizerRuntimeSetup ? inputs.equalizerRuntimeSetup : std::make_shared<EqualizerRuntimeSetup>(false);
    if (!registerMediaPlayers(inputs)) return false;

    std::shared_ptr<qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface> contentPlayers;
    if (inputs.audioMediaPlayerFactory) contentPlayers = std::make_shared<PlayerPool>(std::move(inputs.audioMediaPlayerFactory));
    std::shared_ptr<sdkIf::bluetooth::BluetoothDeviceManagerInterface> bluetoothDeviceManager =
        std::move(inputs.bluetoothDeviceManager);
    // The cook book takes one rules provider; the application's set holds
    // at most the one the Bluetooth agent asks for.
    auto bluetoothRules = inputs.bluetoothConnectionRules.empty() ? nullptr : *inputs.bluetoothConnectionRules.begin();
    std::set<std::string> adapterIds;
    for (const auto& creator : inputs.adapterCreationMap) adapterIds.insert(creator.first);

    auto cookBook = DefaultClientComponent::getComponent(
        inputs.authDelegate, inputs.contextManager, inputs.localeAssetsManager, inputs.deviceInfo,
        inputs.customerDataManager, inputs.miscStorage, inputs.internetConnectionMonitor, inputs.gatewayManager,
        inputs.capabilitiesDelegate, inputs.metricRecorder, inputs.transportFactory, inputs.channelVolumeFactory,
        nullptr, m_equalizerRuntimeSetup, contentPlayers, inputs.messageStorage, inputs.powerResourceManager, nullptr,
        inputs.audioFactory, inputs.alertStorage, bluetoothRules, bluetoothDeviceManager, inputs.bluetoothStorage,
        inputs.notificationsStorage, inputs.cryptoFactory, m_audioPipelineFactory, inputs.deviceSettingStorage,
        inputs.messageRouterFactory, adapterIds, inputs.startAlertSchedulingOnInitialization);
    if (!cookBook.checkCompleteness()) {
        failed("initializeFailed", "checkCompletenessFailed");
        return false;
    }
    m_manufactory = RuntimeManufactory::create(cookBook);
    if (!m_manufactory) {
        failed("initializeFailed", "createManufactoryFailed");
        return false;
    }
    auto& made = *m_manufactory;
    m_shutdownNotifier = made.get<std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>>();

    m_speakerManager = made.get<std::shared_ptr<sdkIf::SpeakerManagerInterface>>();
    if (!m_speakerManager) {
        failed("initializeFailed", "nullSpeakerManager");
        return false;
    }
    m_deviceSettingsManager = made.get<std::shared_ptr<settings::DeviceSettingsManager>>();
    if (!m_deviceSettingsManager) {
        failed("initializeFailed", "createDeviceSettingsManagerFailed");
        return false;
    }
    m_notifications = made.get<std::shared_ptr<capabilityAgents::notifications::NotificationsCapabilityAgent>>();
    if (!m_notifications) failed("initializeFailed", "unableToCreateNotificationsCapabilityAgent");
    if (m_equalizerRuntimeSetup->isEnabled()) {
        // The equalizer controller and its agent are not part of this
        // client yet: it goes on without an equalizer.
        failed("createEqualizerFailed", "unableToCreateEqualizerController");
    }

    m_connectionManager = made.get<std::shared_ptr<sdkIf::QVXConnectionManagerInterface>>();
    m_audioInputProcessor = made.get<std::shared_ptr<capabilityAgents::aip::AudioInputProcessor>>();
    m_connectionRetryTrigger = ConnectionRetryTrigger::create(m_connectionManager, m_audioInputProcessor);
    if (!m_connectionRetryTrigger) {
        failed("initializeFailed", "unableToCreateConnectionRetryTrigger");
        return false;
    }
    m_internetConnectionMonitor = inputs.internetConnectionMonitor;
    m_gatewayManager = inputs.gatewayManager;
    m_capabilitiesDelegate = inputs.capabilitiesDelegate;
    m_deviceInfo = inputs.deviceInfo;
    m_contextManager = inputs.contextManager;
    m_dialogUXStateAggregator = made.get<std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator>>();
    m_audioPlayer = made.get<std::shared_ptr<sdkIf::AudioPlayerInterface>>();
    m_externalMediaPlayer = made.get<std::shared_ptr<capabilityAgents::externalMediaPlayer::ExternalMediaPlayer>>();
    m_alerts = made.get<std::shared_ptr<capabilityAgents::alerts::AlertsCapabilityAgentInterface>>();
    m_playbackRouter = made.get<std::shared_ptr<sdkIf::PlaybackRouterInterface>>();
    m_deviceSetupHandler = made.get<std::shared_ptr<sdkIf::DeviceSetupHandlerInterface>>();
    m_registrationManager = made.get<std::shared_ptr<sdkIf::RegistrationManagerInterface>>();
    m_endpointRegistrationManager = made.get<std::shared_ptr<sdkIf::endpoints::EndpointRegistrationManagerInterface>>();
    m_defaultEndpointBuilder = made.get<endpoints::DefaultEndpointBuilderInterface>();
    m_audioFocusManager = made.get<std::shared_ptr<sdkIf::FocusManagerInterface>>();
    m_systemClockMonitor = made.get<std::shared_ptr<sdkIf::SystemClockMonitorInterface>>();
    m_revokeAuthorizationHandler = made.get<std::shared_ptr<capabilityAgents::system::RevokeAuthorizationHandler>>();
    m_exceptionSender = made.get<std::shared_ptr<sdkIf::ExceptionEncounteredSenderInterface>>();
    m_orlinMessageSender = made.get<std::shared_ptr<sdkIf::OrlinInterfaceMessageSenderInternalInterface>>();
    if (!m_connectionManager || !m_endpointRegistrationManager || !m_defaultEndpointBuilder) {
        failed("initializeFailed", "nullConnectionParts");
        return false;
    }
    // The default endpoint needs a display category to be published at all;
    // the device information's type is the one it has.
    if (m_deviceInfo && !m_deviceInfo->getDeviceType().empty()) {
        m_defaultEndpointBuilder->withDisplayCategory({m_deviceInfo->getDeviceType()});
    }
    m_templateRuntime = std::make_shared<capabilityAgents::templateRuntime::TemplateRuntime>();
    if (inputs.deviceCapabilitiesBuilder) buildDeviceCapabilities(inputs);
    for (const auto& observer : inputs.dialogStateObservers) addDialogUXStateObserver(observer);
    for (const auto& observer : inputs.connectionObservers) addConnectionObserver(observer);
    wireCloud();
    publish(registry);
    return true;
}

void DefaultClient::buildDeviceCapabilities(const DefaultClientInputs& inputs) {
    auto& builder = *inputs.deviceCapabilitiesBuilder;
    auto& made = *m_manufactory;
    builder.withOrlinInterfaceMessageSender(m_orlinMessageSender)
        .withTemplateRuntime(m_templateRuntime)
        .withSettingStorage(inputs.deviceSettingStorage)
        .withInternetConnectionMonitor(inputs.internetConnectionMonitor)
        .withDialogUXStateAggregator(m_dialogUXStateAggregator);
    auto directiveSequencer = made.get<std::shared_ptr<sdkIf::DirectiveSequencerInterface>>();
    auto built = builder.buildCapabilities(
        m_externalMediaPlayer, m_connectionManager, made.get<std::shared_ptr<sdkIf::MessageSenderInterface>>(),
        m_exceptionSender, made.get<std::shared_ptr<certifiedSender::CertifiedSender>>(), m_audioFocusManager,
        inputs.customerDataManager, std::make_shared<capabilityAgents::system::ReportStateHandler>(),
        m_audioInputProcessor, m_speakerManager, directiveSequencer,
        made.get<std::shared_ptr<sdkIf::UserInactivityMonitorInterface>>(), m_contextManager, m_gatewayManager,
        inputs.ringtoneMediaPlayer, inputs.audioFactory, nullptr, inputs.powerResourceManager, nullptr,
        m_playbackRouter, m_endpointRegistrationManager, inputs.metricRecorder, nullptr);
    // A record with a configuration is a capability of the default endpoint;
    // one without only takes its directives.
    for (auto& capability : built.first) {
        if (capability.configuration.hasValue()) {
            m_defaultEndpointBuilder->withCapability(capability.configuration.value(), capability.directiveHandler);
        } else if (directiveSequencer && capability.directiveHandler) {
            directiveSequencer->addDirectiveHandler(capability.directiveHandler);
        }
    }
    m_deviceCapabilitiesShutdown = std::move(built.second);
}

void DefaultClient::wireCloud() {
    auto messageSender = m_manufactory->get<std::shared_ptr<sdkIf::MessageSenderInterface>>();
    // The cloud's directives (EventProcessed, SetGateway, ...) reach the
    // sequencer, and through it the agents of the registered endpoints.
    m_messageInterpreter = std::make_shared<qvxCommon::qvx::MessageInterpreter>(
        m_exceptionSender, m_manufactory->get<std::shared_ptr<sdkIf::DirectiveSequencerInterface>>(),
        m_manufactory->get<std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface>>());
    m_connectionManager->addMessageObserver(m_messageInterpreter);
    if (m_capabilitiesDelegate) {
        m_capabilitiesDelegate->setMessageSender(messageSender);
        if (auto observer = std::dynamic_pointer_cast<sdkIf::ConnectionStatusObserverInterface>(m_capabilitiesDelegate)) {
            m_connectionManager->addConnectionStatusObserver(observer);
        }
    }
    if (!m_gatewayManager) return;
    // Without an assigner a new gateway never reaches the connection.
    m_gatewayManager->setQVXGatewayAssigner(m_connectionManager);
    if (auto observer = std::dynamic_pointer_cast<sdkIf::QVXGatewayObserverInterface>(m_capabilitiesDelegate)) {
        m_gatewayManager->addObserver(observer);
    }
    auto agent = capabilityAgents::apiGateway::ApiGateway::create(m_gatewayManager, m_exceptionSender);
    if (!agent) {
        ocsdkWarn(LogEntry(kTag, "initialize").d("reason", "unableToCreateApiGateway"));
        return;
    }
    m_defaultEndpointBuilder->withCapability(agent, agent);
    m_apiGateway = agent;
}

void DefaultClient::publish(const std::shared_ptr<sdkClient::SDKClientRegistry>& registry) {
    if (!registry) return;
    registry->registerComponent<sdkIf::QVXConnectionManagerInterface>(m_connectionManager);
    registry->registerComponent<sdkIf::SpeakerManagerInterface>(m_speakerManager);
    registry->registerComponent<settings::DeviceSettingsManager>(m_deviceSettingsManager);
    registry->registerComponent<sdkIf::RegistrationManagerInterface>(m_registrationManager);
    registry->registerComponent<sdkIf::endpoints::EndpointRegistrationManagerInterface>(m_endpointRegistrationManager);
    registry->registerComponent<capabilityAgents::aip::AudioInputProcessor>(m_audioInputProcessor);
    registry->registerComponent<qvxCommon::qvx::DialogUXStateAggregator>(m_dialogUXStateAggregator);
    registry->registerComponent<sdkIf::FocusManagerInterface>(m_audioFocusManager);
    registry->registerComponent<sdkIf::ContextManagerInterface>(m_contextManager);
    registry->registerComponent<sdkIf::CapabilitiesDelegateInterface>(m_capabilitiesDelegate);
    registry->registerComponent<sdkIf::QVXGatewayManagerInterface>(m_gatewayManager);
    registry->registerComponent<sdkIf::InternetConnectionMonitorInterface>(m_internetConnectionMonitor);
    registry->registerComponent<sdkIf::ApplicationAudioPipelineFactoryInterface>(
        std::static_pointer_cast<sdkIf::ApplicationAudioPipelineFactoryInterface>(m_audioPipelineFactory));
}

bool DefaultClient::configure(const std::shared_ptr<sdkClient::SDKClientRegistry>&) {
    return true;
}

bool DefaultClient::registerDefaultEndpoint() {
    std::lock_guard<std::mutex> lock(m_endpointMutex);
    if (m_defaultEndpointRegistered) return true;
    std::shared_ptr<sdkIf::endpoints::EndpointInterface> endpoint = m_defaultEndpointBuilder->build();
    if (!endpoint) {
        ocsdkCritical(LogEntry(kTag, "connectFailed").d("reason", "couldNotBuildDefaultEndpoint"));
        return false;
    }
    // The registration manager settles once the delegate took the endpoint;
    // its publication waits for the connection.
    const auto result = m_endpointRegistrationManager->registerEndpoint(endpoint).get();
    if (result != RegistrationResult::SUCCEEDED) {
        ocsdkCritical(LogEntry(kTag, "connectFailed")
                          .d("reason", "registrationFailed")
                          .d("result", sdkIf::endpoints::registrationResultToString(result)));
        return false;
    }
    m_defaultEndpointRegistered = true;
    return true;
}

void DefaultClient::connect(bool performReset) {
    if (isShutdown()) return;
    if (performReset && !registerDefaultEndpoint()) return;
    m_connectionManager->enable();
}

void DefaultClient::disconnect() {
    if (m_connectionManager) m_connectionManager->disable();
}

std::string DefaultClient::getGatewayAddress() const {
    return m_gatewayManager ? m_gatewayManager->getGatewayURL() : std::string();
}

std::future<bool> DefaultClient::notifyOfWakeWord(AudioProvider provider, Index beginIndex, Index endIndex,
                                                  const std::string& keyword, SteadyTime startOfSpeechTimestamp,
                                                  KWDMetadata metadata) {
    if (!m_connectionManager || !m_connectionManager->isConnected() || !m_audioInputProcessor) return settled(false);
    return m_audioInputProcessor->recognize(provider, Initiator::WAKEWORD, startOfSpeechTimestamp, beginIndex, endIndex,
                                            keyword, std::move(metadata));
}

std::future<bool> DefaultClient::notifyOfTapToTalk(AudioProvider provider, Index beginIndex,
                                                   SteadyTime startOfSpeechTimestamp) {
    if (!m_audioInputProcessor) return settled(false);
    return m_audioInputProcessor->recognize(provider, Initiator::TAP, startOfSpeechTimestamp, beginIndex);
}

std::future<bool> DefaultClient::notifyOfHoldToTalk(AudioProvider provider, SteadyTime startOfSpeechTimestamp,
                                                    Index beginIndex) {
    if (!m_audioInputProcessor) return settled(false);
    return m_audioInputProcessor->recognize(provider, Initiator::PRESS_AND_HOLD, startOfSpeechTimestamp, beginIndex);
}

std::future<bool> DefaultClient::notifyOfTalkEnd() {
    if (!m_audioInputProcessor) return settled(false);
    return m_audioInputProcessor->stopCapture();
}

bool DefaultClient::setEncodingAudioFormat(Encoding encoding) {
    return m_audioInputProcessor && m_audioInputProcessor->setEncodingAudioFormat(encoding);
}

DefaultClient::EncodingFormatResponse DefaultClient::requestEncodingAudioFormats(const EncodingFormatRequest& request) {
    return m_audioInputProcessor ? m_audioInputProcessor->requestEncodingAudioFormats(request)
                                 : EncodingFormatResponse();
}

void DefaultClient::stopAllActivities() {
    if (m_audioFocusManager) m_audioFocusManager->stopAllActivities();
}

void DefaultClient::stopActiveAlert() {
    if (m_alerts) m_alerts->onLocalStop();
}

void DefaultClient::stopMusicAlarm() {
    // This client has no music-alarm component.
}

std::string DefaultClient::getActiveAlertToken() {
    return m_alerts ? m_alerts->getActiveAlertToken() : std::string();
}

void DefaultClient::onSystemClockSynchronized() {
    if (m_systemClockMonitor) m_systemClockMonitor->notifySystemClockSynchronized();
}

std::shared_ptr<sdkIf::PlaybackRouterInterface> DefaultClient::getPlaybackRouter() const {
    return m_playbackRouter;
}

std::shared_ptr<sdkIf::RegistrationManagerInterface> DefaultClient::getRegistrationManager() {
    return m_registrationManager;
}

std::shared_ptr<settings::DeviceSettingsManager> DefaultClient::getDeviceSettingsManager() const {
    return m_deviceSettingsManager;
}

std::shared_ptr<sdkIf::endpoints::EndpointBuilderInterface> DefaultClient::getDefaultEndpointBuilder() {
    return m_defaultEndpointBuilder;
}

std::unique_ptr<sdkIf::endpoints::EndpointBuilderInterface> DefaultClient::createEndpointBuilder() {
    return endpoints::EndpointBuilder::create(m_deviceInfo, m_contextManager, m_exceptionSender, m_orlinMessageSender);
}

std::shared_ptr<sdkIf::AudioPlayerInterface> DefaultClient::getAudioPlayer() const {
    return m_audioPlayer;
}

std::shared_ptr<sdkIf::SpeakerManagerInterface> DefaultClient::getSpeakerManager() {
    return m_speakerManager;
}

std::shared_ptr<sdkIf::EqualizerControllerInterface> DefaultClient::getEqualizerController() {
    return nullptr;
}

std::shared_ptr<sdkIf::DeviceSetupHandlerInterface> DefaultClient::getDeviceSetupHandler() {
    return m_deviceSetupHandler;
}

std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> DefaultClient::getAudioInputProcessor() {
    return m_audioInputProcessor;
}

void DefaultClient::addConnectionObserver(std::shared_ptr<sdkIf::ConnectionStatusObserverInterface> observer) {
    if (m_connectionManager) m_connectionManager->addConnectionStatusObserver(std::move(observer));
}

void DefaultClient::removeConnectionObserver(std::shared_ptr<sdkIf::ConnectionStatusObserverInterface> observer) {
    if (m_connectionManager) m_connectionManager->removeConnectionStatusObserver(std::move(observer));
}

void DefaultClient::addInternetConnectionObserver(std::shared_ptr<sdkIf::InternetConnectionObserverInterface> observer) {
    if (m_internetConnectionMonitor) m_internetConnectionMonitor->addInternetConnectionObserver(std::move(observer));
}

void DefaultClient::removeInternetConnectionObserver(
    std::shared_ptr<sdkIf::InternetConnectionObserverInterface> observer) {
    if (m_internetConnectionMonitor) m_internetConnectionMonitor->removeInternetConnectionObserver(std::move(observer));
}

void DefaultClient::addDialogUXStateObserver(std::shared_ptr<sdkIf::DialogUXStateObserverInterface> observer) {
    if (m_dialogUXStateAggregator) m_dialogUXStateAggregator->addObserver(std::move(observer));
}

void DefaultClient::removeDialogUXStateObserver(std::shared_ptr<sdkIf::DialogUXStateObserverInterface> observer) {
    if (m_dialogUXStateAggregator) m_dialogUXStateAggregator->removeObserver(std::move(observer));
}

void DefaultClient::addAudioPlayerObserver(std::shared_ptr<sdkIf::AudioPlayerObserverInterface> observer) {
    if (m_audioPlayer) m_audioPlayer->addObserver(std::move(observer));
}

void DefaultClient::removeAudioPlayerObserver(std::shared_ptr<sdkIf::AudioPlayerObserverInterface> observer) {
    if (m_audioPlayer) m_audioPlayer->removeObserver(std::move(observer));
}

void DefaultClient::addExternalMediaPlayerObserver(
    std::shared_ptr<sdkIf::ExternalMediaPlayerObserverInterface> observer) {
    if (m_externalMediaPlayer) m_externalMediaPlayer->addObserver(std::move(observer));
}

void DefaultClient::removeExternalMediaPlayerObserver(
    std::shared_ptr<sdkIf::ExternalMediaPlayerObserverInterface> observer) {
    if (m_externalMediaPlayer) m_externalMediaPlayer->removeObserver(std::move(observer));
}

void DefaultClient::addAlertsObserver(std::shared_ptr<sdkIf::AlertObserverInterface> observer) {
    if (m_alerts) m_alerts->addObserver(std::move(observer));
}

void DefaultClient::removeAlertsObserver(std::shared_ptr<sdkIf::AlertObserverInterface> observer) {
    if (m_alerts) m_alerts->removeObserver(std::move(observer));
}

void DefaultClient::addNotificationsObserver(std::shared_ptr<sdkIf::NotificationsObserverInterface> observer) {
    if (m_notifications) m_notifications->getNotificationsNotifierInterface()->addObserver(observer);
}

void DefaultClient::removeNotificationsObserver(std::shared_ptr<sdkIf::NotificationsObserverInterface> observer) {
    if (m_notifications) m_notifications->getNotificationsNotifierInterface()->removeObserver(observer);
}

void DefaultClient::addSpeakerManagerObserver(std::shared_ptr<sdkIf::SpeakerManagerObserverInterface> observer) {
    m_speakerManager->addSpeakerManagerObserver(std::move(observer));
}

void DefaultClient::removeSpeakerManagerObserver(std::shared_ptr<sdkIf::SpeakerManagerObserverInterface> observer) {
    m_speakerManager->removeSpeakerManagerObserver(std::move(observer));
}

void DefaultClient::addSpeechSynthesizerObserver(std::shared_ptr<sdkIf::SpeechSynthesizerObserverInterface>) {
    // This client has no speech synthesizer yet.
    ocsdkWarn(LogEntry(kTag, "addSpeechSynthesizerObserver").d("reason", "noSpeechSynthesizer"));
}

void DefaultClient::removeSpeechSynthesizerObserver(std::shared_ptr<sdkIf::SpeechSynthesizerObserverInterface>) {
    ocsdkWarn(LogEntry(kTag, "removeSpeechSynthesizerObserver").d("reason", "noSpeechSynthesizer"));
}

void DefaultClient::addEqualizerControllerListener(
    std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) {
    // Nothing without an equalizer controller, which this client has not.
    if (!listener) failed("addListener", "nullListener");
}

void DefaultClient::removeEqualizerControllerListener(
    std::shared_ptr<ocsdkEqualizerInterfaces::EqualizerControllerListenerInterface> listener) {
    if (!listener) failed("removeListener", "nullListener");
}

void DefaultClient::addCallStateObserver(std::shared_ptr<sdkIf::CallStateObserverInterface>) {
    // Nothing without a call manager, which this client has not.
}

void DefaultClient::removeCallStateObserver(std::shared_ptr<sdkIf::CallStateObserverInterface>) {}

void DefaultClient::addEndpointRegistrationManagerObserver(
    std::shared_ptr<sdkIf::endpoints::EndpointRegistrationObserverInterface> observer) {
    m_endpointRegistrationManager->addObserver(std::move(observer));
}

void DefaultClient::removeEndpointRegistrationManagerObserver(
    std::shared_ptr<sdkIf::endpoints::EndpointRegistrationObserverInterface> observer) {
    m_endpointRegistrationManager->removeObserver(observer);
}

void DefaultClient::addAudioInputProcessorObserver(
    std::shared_ptr<sdkIf::AudioInputProcessorObserverInterface> observer) {
    if (m_audioInputProcessor) m_audioInputProcessor->addObserver(std::move(observer));
}

void DefaultClient::removeAudioInputProcessorObserver(
    std::shared_ptr<sdkIf::AudioInputProcessorObserverInterface> observer) {
    if (m_audioInputProcessor) m_audioInputProcessor->removeObserver(std::move(observer));
}

void DefaultClient::addRevokeAuthorizationObserver(
    std::shared_ptr<sdkIf::RevokeAuthorizationObserverInterface> observer) {
    if (!m_revokeAuthorizationHandler) {
        failed("addRevokeAuthorizationObserver", "revokeAuthorizationNotSupported");
        return;
    }
    m_revokeAuthorizationHandler->addObserver(std::move(observer));
}

void DefaultClient::removeRevokeAuthorizationObserver(
    std::shared_ptr<sdkIf::RevokeAuthorizationObserverInterface> observer) {
    if (!m_revokeAuthorizationHandler) {
        failed("removeRevokeAuthorizationObserver", "revokeAuthorizationNotSupported");
        return;
    }
    m_revokeAuthorizationHandler->removeObserver(std::move(observer));
}

void DefaultClient::doShutdown() {
    if (m_connectionManager && m_capabilitiesDelegate) {
        if (auto observer = std::dynamic_pointer_cast<sdkIf::ConnectionStatusObserverInterface>(m_capabilitiesDelegate)) {
            m_connectionManager->removeConnectionStatusObserver(observer);
        }
    }
    if (m_gatewayManager) {
        if (auto observer = std::dynamic_pointer_cast<sdkIf::QVXGatewayObserverInterface>(m_capabilitiesDelegate)) {
            m_gatewayManager->removeObserver(observer);
        }
    }
    if (m_connectionManager && m_messageInterpreter) m_connectionManager->removeMessageObserver(m_messageInterpreter);
    if (m_apiGateway) m_apiGateway->shutdown();
    // The device's own capabilities go before the parts they were built on.
    for (const auto& object : m_deviceCapabilitiesShutdown) object->shutdown();
    m_deviceCapabilitiesShutdown.clear();
    if (m_connectionManager) m_connectionManager->disable();
    // Every part the manufactory made and started goes down with its notifier.
    if (m_shutdownNotifier) ocsdkShutdownManager::ShutdownManager::createShutdownManagerInterface(m_shutdownNotifier)->shutdown();
    if (auto delegate = std::dynamic_pointer_cast<qvxCommon::utils::RequiresShutdown>(m_capabilitiesDelegate)) {
        delegate->shutdown();
    }
}

std::unique_ptr<DefaultClientBuilder> DefaultClientBuilder::create(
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
    std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory) {
    DefaultClientInputs inputs;
    inputs.deviceInfo = std::move(deviceInfo);
    inputs.customerDataManager = std::move(customerDataManager);
    inputs.externalMusicProviderMediaPlayers = externalMusicProviderMediaPlayers;
    inputs.externalMusicProviderSpeakers = externalMusicProviderSpeakers;
    inputs.adapterCreationMap = adapterCreationMap;
    inputs.speakMediaPlayer = std::move(speakMediaPlayer);
    inputs.audioMediaPlayerFactory = std::move(audioMediaPlayerFactory);
    inputs.alertsMediaPlayer = std::move(alertsMediaPlayer);
    inputs.notificationsMediaPlayer = std::move(notificationsMediaPlayer);
    inputs.bluetoothMediaPlayer = std::move(bluetoothMediaPlayer);
    inputs.ringtoneMediaPlayer = std::move(ringtoneMediaPlayer);
    inputs.systemSoundMediaPlayer = std::move(systemSoundMediaPlayer);
    inputs.speakSpeaker = std::move(speakSpeaker);
    inputs.audioSpeakers = std::move(audioSpeakers);
    inputs.alertsSpeaker = std::move(alertsSpeaker);
    inputs.notificationsSpeaker = std::move(notificationsSpeaker);
    inputs.bluetoothSpeaker = std::move(bluetoothSpeaker);
    inputs.ringtoneSpeaker = std::move(ringtoneSpeaker);
    inputs.systemSoundSpeaker = std::move(systemSoundSpeaker);
    inputs.additionalSpeakers = additionalSpeakers;
    inputs.equalizerRuntimeSetup = std::move(equalizerRuntimeSetup);
    inputs.audioFactory = std::move(audioFactory);
    inputs.authDelegate = std::move(authDelegate);
    inputs.alertStorage = std::move(alertStorage);
    inputs.messageStorage = std::move(messageStorage);
    inputs.notificationsStorage = std::move(notificationsStorage);
    inputs.deviceSettingStorage = std::move(deviceSettingStorage);
    inputs.bluetoothStorage = std::move(bluetoothStorage);
    inputs.miscStorage = std::move(miscStorage);
    inputs.dialogStateObservers = dialogStateObservers;
    inputs.connectionObservers = connectionObservers;
    inputs.internetConnectionMonitor = std::move(internetConnectionMonitor);
    inputs.isGuiSupported = isGuiSupported;
    inputs.capabilitiesDelegate = std::move(capabilitiesDelegate);
    inputs.contextManager = std::move(contextManager);
    inputs.transportFactory = std::move(transportFactory);
    inputs.gatewayManager = std::move(gatewayManager);
    inputs.localeAssetsManager = std::move(localeAssetsManager);
    inputs.bluetoothConnectionRules = bluetoothConnectionRules;
    inputs.input40 = std::move(input40);
    inputs.firmwareVersion = firmwareVersion;
    inputs.startAlertSchedulingOnInitialization = startAlertSchedulingOnInitialization;
    inputs.input43 = std::move(input43);
    inputs.bluetoothDeviceManager = std::move(bluetoothDeviceManager);
    inputs.metricRecorder = std::move(metricRecorder);
    inputs.powerResourceManager = std::move(powerResourceManager);
    inputs.input47 = std::move(input47);
    inputs.deviceCapabilitiesBuilder = std::move(deviceCapabilitiesBuilder);
    inputs.channelVolumeFactory = std::move(channelVolumeFactory);
    inputs.input50 = input50;
    inputs.messageRouterFactory = std::move(messageRouterFactory);
    inputs.input52 = std::move(input52);
    inputs.firstInteractionAudioProvider = firstInteractionAudioProvider;
    inputs.cryptoFactory = std::move(cryptoFactory);
    return std::unique_ptr<DefaultClientBuilder>(new DefaultClientBuilder(std::move(inputs)));
}

std::shared_ptr<DefaultClient> DefaultClientBuilder::construct(
    const std::shared_ptr<sdkClient::SDKClientRegistry>& registry) {
    if (m_constructed) {
        ocsdkError(LogEntry(kBuilderTag, "constructFailed").d("reason", "Repeated call to construct()"));
        return nullptr;
    }
    m_constructed = true;
    return DefaultClient::create(std::move(m_inputs), registry);
}

}  // namespace defaultClient
}  // namespace orlinClientSDK
