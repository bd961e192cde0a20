#include "vantor/app/VantorCapabilitiesBuilder.h"
#include "vantor/connectivity/UjoWiFiManager.h"

#include <chrono>
#include <utility>

#include "clientsdk/Logger.h"
#include "clientsdk/core/WiFiProfileManager.h"
#include "vantor/connecteddevice/Dreml.h"
#include "vantor/multiroom/QRNHandlerProxy.h"
#include "vantorapp/CommunicationsController.h"
#include "vantorapp/EndpointDetection.h"

namespace corvane {
namespace vantorApp {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace agents = orlinClientSDK::capabilityAgents;
namespace settings = orlinClientSDK::settings;
using orlinClientSDK::qvxCommon::utils::RequiresShutdown;
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;

namespace {

const char* const TAG = "VantorCapabilitiesBuilder";
const char* const BUILD_FAILED = "buildCapabilitiesFailed";
const char* const CALLING_FAILED = "initializeFailed";
const char* const SPOTIFY_ADAPTER = "spotify_esdk";
const char* const ASSET_MANAGER_INSTANCE = "asset-manager";
constexpr int8_t DEFAULT_MAXIMUM_VOLUME_LIMIT = 100;
constexpr std::chrono::seconds DUCKING_TIMEOUT{30};
// The time-sequence builder's own batching.
constexpr std::chrono::seconds ASSOCIATION_LIFETIME{30};
constexpr uint32_t BATCH_AGE_MINUTES = 10;
constexpr uint32_t STALE_AGE_MINUTES = 15;
constexpr uint32_t BATCH_SIZE = 100;
constexpr std::chrono::seconds BATCH_TIMER_PERIOD{30};

bool failed(const char* reason, const char* event = BUILD_FAILED) {
    ocsdkError(LogEntry(TAG, event).d("reason", reason));
    return false;
}

/* The proactive detection setting as the on/off setting the endpoint
 * detector reads: on while detection is ENABLED. It follows the setting
 * through its observer and tells its own observers what the setting told;
 * a change asked through it goes to the setting while the setting lives. */
class ProactiveDetectionSwitch
    : public settings::SettingInterface<bool>,
      public settings::SettingObserverInterface<settings::SettingInterface<settings::ProactiveDetectionSettingType>> {
public:
    using Source = settings::SettingInterface<settings::ProactiveDetectionSettingType>;

    static std::shared_ptr<ProactiveDetectionSwitch> create(std::shared_ptr<Source> setting) {
        auto view = std::shared_ptr<ProactiveDetectionSwitch>(new ProactiveDetectionSwitch(setting));
        setting->addObserver(view);
        return view;
    }
    settings::LocalChangeResult setLocalChange(const bool& value) override {
        auto setting = m_setting.lock();
        return setting ? setting->setLocalChange(toSetting(value)) : settings::LocalChangeResult::UNAVAILABLE_SETTING;
    }
    bool setQvxChange(const bool& value) override {
        auto setting = m_setting.lock();
        return setting && setting->setQvxChange(toSetting(value));
    }
    bool clearData(const bool& value) override {
        auto setting = m_setting.lock();
        return setting && setting->clearData(toSetting(value));
    }
    void onSettingNotification(const settings::ProactiveDetectionSettingType& value,
                               settings::SettingNotifications notification) override {
        m_value = isOn(value);
        notifyObservers(notification);
    }

private:
    explicit ProactiveDetectionSwitch(std::shared_ptr<Source> setting)
            : SettingInterface<bool>(isOn(setting->get())), m_setting(std::move(setting)) {}
    static bool isOn(settings::ProactiveDetectionSettingType value) {
        return value == settings::ProactiveDetectionSettingType::ENABLED;
    }
    static settings::ProactiveDetectionSettingType toSetting(bool on) {
        return on ? settings::ProactiveDetectionSettingType::ENABLED : settings::ProactiveDetectionSettingType::DISABLED;
    }
    // Weak: the setting holds this view as its observer.
    std::weak_ptr<Source> m_setting;
};

}  // namespace

struct VantorCapabilitiesBuilder::BuildInputs {
    Ptr<agents::externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer;
    Ptr<sdk::QVXConnectionManagerInterface> connectionManager;
    Ptr<sdk::MessageSenderInterface> messageSender;
    Ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender;
    Ptr<orlinClientSDK::certifiedSender::CertifiedSender> certifiedSender;
    Ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager;
    Ptr<agents::system::ReportStateHandler> reportStateHandler;
    Ptr<agents::aip::AudioInputProcessor> audioInputProcessor;
    Ptr<sdk::SpeakerManagerInterface> speakerManager;
    Ptr<sdk::DirectiveSequencerInterface> directiveSequencer;
    Ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor;
    Ptr<sdk::ContextManagerInterface> contextManager;
    Ptr<sdk::QVXGatewayManagerInterface> gatewayManager;
    Ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer;
    Ptr<sdk::audio::AudioFactoryInterface> audioFactory;
    Ptr<sdk::ChannelVolumeInterface> ringtoneChannelVolume;
    Ptr<sdk::PowerResourceManagerInterface> powerResourceManager;
    Ptr<sdk::PlaybackRouterInterface> playbackRouter;
    Ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager;
    Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> callMetricRecorder;
};

// The build's two lists, filled as the steps succeed.
class VantorCapabilitiesBuilder::Lists {
public:
    Capabilities result;

    // One record per configuration, without a handler.
    void addConfigurations(const Ptr<sdk::CapabilityConfigurationInterface>& provider) {
        for (const auto& configuration : provider->getCapabilityConfigurations()) {
            result.first.push_back({*configuration, nullptr});
        }
    }
    // One record per configuration of the agent, the agent its handler.
    template <typename Agent>
    void addAgent(const Ptr<Agent>& agent) {
        Ptr<sdk::DirectiveHandlerInterface> handler = agent;
        for (const auto& configuration : agent->getCapabilityConfigurations()) {
            result.first.push_back({*configuration, handler});
        }
    }
    void addHandlerOnly(Ptr<sdk::DirectiveHandlerInterface> handler) { result.first.push_back({{}, std::move(handler)}); }
    void addShutdown(Ptr<RequiresShutdown> object) { result.second.push_back(std::move(object)); }
};

VantorCapabilitiesBuilder::Ptr<VantorCapabilitiesBuilder> VantorCapabilitiesBuilder::create(
    Ptr<DeviceLocalPairClient> deviceLocalPairClient, Ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> ipcRouter,
    Ptr<void> thirdDependency, Ptr<RegistrationStatusMonitor> registrationStatusMonitor,
    Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    Ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo, Ptr<sdk::ChannelVolumeInterface> audioChannelVolume,
    Ptr<util::VipcWrapper> vipcWrapper, Ptr<util::MipcWrapper> mipcWrapper) {
    if (!deviceLocalPairClient || !ipcRouter || !registrationStatusMonitor || !metricRecorder) {
        ocsdkError(LogEntry(TAG, "createFailed").d("reason", "nullDependency"));
        return nullptr;
    }
    auto builder = Ptr<VantorCapabilitiesBuilder>(new VantorCapabilitiesBuilder());
    builder->m_deviceLocalPairClient = std::move(deviceLocalPairClient);
    builder->m_ipcRouter = std::move(ipcRouter);
    builder->m_thirdDependency = std::move(thirdDependency);
    builder->m_registrationStatusMonitor = std::move(registrationStatusMonitor);
    builder->m_metricRecorder = std::move(metricRecorder);
    if (deviceInfo) builder->m_defaultEndpointId = deviceInfo->getDefaultEndpointId();
    builder->m_deviceInfo = std::move(deviceInfo);
    builder->m_audioChannelVolume = std::move(audioChannelVolume);
    builder->m_vipcWrapper = std::move(vipcWrapper);
    builder->m_mipcWrapper = std::move(mipcWrapper);
    return builder;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withUdpControllerHandler(
    Ptr<orlinClientSDK::interfaces::UDPController::UDPControllerHandlerInterface> handler) {
    m_udpControllerHandler = std::move(handler);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withBleDetectionModeHandler(
    Ptr<settings::BleDetectionModeHandlerInterface> handler) {
    m_bleDetectionModeHandler = std::move(handler);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withSmartHubProvider(Ptr<smarthub::SmartHubProvider> provider) {
    m_smartHubProvider = std::move(provider);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withSoftwareUpdate(Ptr<SoftwareUpdateController> controller,
                                                                        Ptr<SoftwareUpdateStorage> storage) {
    m_softwareUpdateController = std::move(controller);
    m_softwareUpdateStorage = std::move(storage);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withGadgetManager(Ptr<GadgetManager> manager) {
    m_gadgetManager = std::move(manager);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withEndpointDetectionProvider(
    Ptr<orlinClientSDK::interfaces::endpointDetection::EndpointDetectionProviderInterface> provider) {
    m_endpointDetectionProvider = std::move(provider);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withSpeechSpeaker(Ptr<sdk::SpeakerInterface> speaker) {
    m_speechSpeaker = std::move(speaker);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withSettingStorage(
    Ptr<sdk::storage::DeviceSettingStorageInterface> settingStorage) {
    m_settingStorage = std::move(settingStorage);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withTemplateRuntime(
    Ptr<agents::templateRuntime::TemplateRuntime> templateRuntime) {
    m_templateRuntime = std::move(templateRuntime);
    return *this;
}

VantorCapabilitiesBuilder::Ptr<VantorCapabilitiesBuilder::SdkCallManager> VantorCapabilitiesBuilder::getCallManager() {
    return m_callManager;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withInternetConnectionMonitor(
    Ptr<sdk::InternetConnectionMonitorInterface> monitor) {
    m_internetConnectionMonitor = std::move(monitor);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withOrlinInterfaceMessageSender(
    Ptr<sdk::OrlinInterfaceMessageSenderInterface> sender) {
    m_orlinInterfaceMessageSender = std::move(sender);
    return *this;
}

VantorCapabilitiesBuilder& VantorCapabilitiesBuilder::withDialogUXStateAggregator(
    Ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> aggregator) {
    m_dialogUXStateAggregator = std::move(aggregator);
    return *this;
}

VantorCapabilitiesBuilder::Capabilities VantorCapabilitiesBuilder::buildCapabilities(
    Ptr<agents::externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer,
    Ptr<sdk::QVXConnectionManagerInterface> connectionManager, Ptr<sdk::MessageSenderInterface> messageSender,
    Ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    Ptr<orlinClientSDK::certifiedSender::CertifiedSender> certifiedSender,
    Ptr<sdk::FocusManagerInterface> audioFocusManager,
    Ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager,
    Ptr<agents::system::ReportStateHandler> reportStateHandler, Ptr<agents::aip::AudioInputProcessor> audioInputProcessor,
    Ptr<sdk::SpeakerManagerInterface> speakerManager, Ptr<sdk::DirectiveSequencerInterface> directiveSequencer,
    Ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor, Ptr<sdk::ContextManagerInterface> contextManager,
    Ptr<sdk::QVXGatewayManagerInterface> gatewayManager,
    Ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer,
    Ptr<sdk::audio::AudioFactoryInterface> audioFactory, Ptr<sdk::ChannelVolumeInterface> ringtoneChannelVolume,
    Ptr<sdk::PowerResourceManagerInterface> powerResourceManager, Ptr<sdk::SoftwareComponentReporterInterface>,
    Ptr<sdk::PlaybackRouterInterface> playbackRouter,
    Ptr<sdk::endpoints::EndpointRegistrationManagerInterface> endpointRegistrationManager,
    Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> callMetricRecorder,
    Ptr<sdk::DialogRequestIdManagerInterface> dialogRequestIdManager) {
    // Arguments 2, 3, 4, 5, 7, 8, 9, 10 and 6, in this order.
    if (!connectionManager || !messageSender || !exceptionSender || !certifiedSender || !customerDataManager ||
        !reportStateHandler || !audioInputProcessor || !speakerManager || !audioFocusManager) {
        failed("nullParameter");
        return {};
    }
    m_audioFocusManager = audioFocusManager;
    m_dialogRequestIdManager = std::move(dialogRequestIdManager);

    BuildInputs in{std::move(externalMediaPlayer), std::move(connectionManager), std::move(messageSender),
                   std::move(exceptionSender),     std::move(certifiedSender),   std::move(customerDataManager),
                   std::move(reportStateHandler),  std::move(audioInputProcessor), std::move(speakerManager),
                   std::move(directiveSequencer),  std::move(userInactivityMonitor), std::move(contextManager),
                   std::move(gatewayManager),      std::move(ringtoneMediaPlayer), std::move(audioFactory),
                   std::move(ringtoneChannelVolume), std::move(powerResourceManager), std::move(playbackRouter),
                   std::move(endpointRegistrationManager), std::move(callMetricRecorder)};
    Lists lists;
    if (!buildAll(in, lists)) return {};
    m_built = true;
    return std::move(lists.result);
}

bool VantorCapabilitiesBuilder::buildAll(const BuildInputs& in, Lists& lists) {
    Ptr<orlinSipUserAgent::SipUserAgent> sipUserAgent;
    if (!buildSettings(in, lists) || !buildDetection(in, lists) || !buildOptionalAgents(in, lists)) return false;

    auto discovery = agents::deviceDiscovery::DeviceDiscoveryCA::create(in.externalMediaPlayer, in.exceptionSender);
    if (!discovery) return failed("unableToCreateDeviceDiscoveryCA");
    lists.addAgent(discovery);
    lists.addShutdown(discovery);

    auto udpController = agents::udpController::UDPControllerCapabilityAgent::create(
        m_metricRecorder, in.messageSender, in.exceptionSender, m_udpControllerHandler);
    if (!udpController) return failed("unableToCreateUDPControllerCapabilityAgent");
    lists.addAgent(udpController);
    lists.addShutdown(udpController);

    if (!buildCalling(in, lists, sipUserAgent)) return false;

    auto wifiManager = UjoWiFiManager::create();
    if (!wifiManager) return failed("unableToCreateUjoWifiManager");
    auto wifi = orlinClientSDK::wifiProfileManager::WiFiProfileManagerFactory::create(
        wifiManager, in.connectionManager, in.messageSender, in.exceptionSender);
    if (!wifi.hasValue()) return failed("unableToCreateWiFiProfileManagerCapabilityAgent");
    lists.addAgent(std::get<2>(wifi.value()));
    in.connectionManager->addConnectionStatusObserver(std::get<3>(wifi.value()));
    lists.addShutdown(std::get<4>(wifi.value()));

    if (!buildMultiRoom(in, lists) || !buildDeviceAgents(in, lists)) return false;
    buildConnectedDevice(in, lists);

    // The controller is not checked: the monitor refuses an empty observer.
    m_registrationStatusMonitor->addObserver(callManager::CommunicationsController::create(sipUserAgent));
    return buildExternalCapabilities(in, lists);
}

bool VantorCapabilitiesBuilder::buildSettings(const BuildInputs& in, Lists& lists) {
    lists.addConfigurations(std::make_shared<agents::legacyFlags::LegacyFlagsCapabilityProvider>());

    m_audioFrontEndPublisher = AudioFrontEndPublisher::create(m_mipcWrapper, in.messageSender);
    if (!m_audioFrontEndPublisher) return failed("createAudioFrontEndPublisherFailed");
    auto controller = agents::audioFrontEnd::AudioFrontEndControllerFactory::create(m_audioFrontEndPublisher);
    if (!controller.hasValue() || !controller.value()) {
        return failed("unableToCreateAudioFrontEndControllerFactoryCapabilityAgent");
    }
    m_audioFrontEndController = controller.value();
    lists.addConfigurations(m_audioFrontEndController);

    // The limit's apply function waits for the speaker manager's answer; it
    // holds the manager weakly, so the settings never keep the client's
    // speaker manager alive.
    std::weak_ptr<sdk::SpeakerManagerInterface> weakSpeakerManager = in.speakerManager;
    settings::SupplementSettingsManagerBuilder settingsBuilder(m_settingStorage, in.messageSender,
                                                               in.connectionManager, in.customerDataManager,
                                                               m_metricRecorder);
    settingsBuilder.withSetupModePrivilegesSetting()
        .withErrorSuppressionSetting()
        .withBleDetectionModeSetting(m_bleDetectionModeHandler)
        .withAcousticConfirmationSetting()
        .withProactiveDetectionSetting()
        .withFollowUpModeSetting()
        .withAudioProcessingModeSetting()
        .withAssistantsVoiceSetting()
        .withAdaptiveListeningSetting()
        .withLocaleAccentSetting()
        .withMaximumVolumeLimitSetting(DEFAULT_MAXIMUM_VOLUME_LIMIT, [weakSpeakerManager](int8_t limit) {
            auto speakerManager = weakSpeakerManager.lock();
            return speakerManager && speakerManager->setMaximumVolumeLimit(limit).get();
        });
    m_supplementSettingsManager = settingsBuilder.build();
    if (!m_supplementSettingsManager) return failed("createSupplemetSettingsManagerFailed");
    m_settingConfigurations =
        std::make_unique<settings::SupplementSettingsManager::SettingConfigurations>(settingsBuilder.getConfigurations());

    auto generator = settings::StateReportGenerator::create(m_supplementSettingsManager, *m_settingConfigurations);
    if (!generator.hasValue()) return failed("unableToCreateSupplementSettingsStateReportGenerator");
    in.reportStateHandler->addStateReportGenerator(generator.value());

    const auto& limit = std::get<settings::MAXIMUM_VOLUME_LIMIT>(*m_settingConfigurations).setting;
    // Applied again at build time, without waiting for the answer.
    if (limit) in.speakerManager->setMaximumVolumeLimit(limit->get());

    auto managedDevice = agents::managedDevice::ManagedDevice::create(
        in.exceptionSender, std::get<settings::SETUP_MODE_PRIVILEGES>(*m_settingConfigurations).setting,
        std::get<settings::ERROR_SUPPRESSION>(*m_settingConfigurations).setting, limit);
    if (!managedDevice) return failed("unableToCreateManagedDeviceCA");
    lists.addAgent(managedDevice);
    lists.addShutdown(managedDevice);

    m_acousticConfirmationAgent = agents::acousticConfirmation::AcousticConfirmation::create(
        in.exceptionSender, std::get<settings::ACOUSTIC_CONFIRMATION>(*m_settingConfigurations).setting);
    if (!m_acousticConfirmationAgent) return failed("unableToCreateAcousticConfirmationCA");
    lists.addAgent(m_acousticConfirmationAgent);
    lists.addShutdown(m_acousticConfirmationAgent);
    return true;
}

bool VantorCapabilitiesBuilder::buildDetection(const BuildInputs& in, Lists& lists) {
    if (!m_endpointDetectionProvider) return failed("unableToCreateEndpointDetectorProvider");
    const auto& proactive = std::get<settings::PROACTIVE_DETECTION>(*m_settingConfigurations).setting;
    if (!proactive) return failed("unableToCreateProactiveDetectionSetting");

    auto eventSender = agents::endpointDetector::EndpointDetectorEventSender::create(in.messageSender);
    if (!eventSender) return failed("unableToCreateEndpointDetectionEventSender");
    m_endpointDetectorAgent = agents::endpointDetector::EndpointDetector::create(
        in.exceptionSender, ProactiveDetectionSwitch::create(proactive), m_endpointDetectionProvider, eventSender);
    if (!m_endpointDetectorAgent) return failed("unableToCreateEndpointDetectorCA");
    auto reportObserver = detection::EndpointDetectionReportObserver::create(eventSender);
    if (!reportObserver) return failed("unableToCreateEndpointDetectectionEventObserver");
    m_endpointDetectionProvider->addReportObserver(reportObserver);
    lists.addAgent(m_endpointDetectorAgent);
    lists.addShutdown(m_endpointDetectorAgent);

    ocsdkInfo(LogEntry(TAG, "buildCapabilities").m("initializingDuckingControllerCapabilityAgent"));
    auto ducking = agents::duckingController::DuckingControllerCapabilityAgent::create(
        in.exceptionSender, m_audioFocusManager, DUCKING_TIMEOUT);
    if (!ducking) return failed("unableToCreateDuckingControllerCapabilityAgent");
    lists.addAgent(ducking);
    lists.addShutdown(ducking);
    if (m_dialogUXStateAggregator) m_dialogUXStateAggregator->addObserver(ducking);

    m_timeSequenceBuilderAgent = agents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent::create(
        in.messageSender, in.exceptionSender, m_metricRecorder, nullptr, ASSOCIATION_LIFETIME, BATCH_AGE_MINUTES,
        STALE_AGE_MINUTES, BATCH_SIZE, BATCH_TIMER_PERIOD);
    if (!m_timeSequenceBuilderAgent) return failed("unableToCreateTimeSequenceBuilderCapabilityAgent");
    lists.addAgent(m_timeSequenceBuilderAgent);
    lists.addShutdown(m_timeSequenceBuilderAgent);
    return true;
}

bool VantorCapabilitiesBuilder::buildOptionalAgents(const BuildInputs& in, Lists& lists) {
    if (m_softwareUpdateController) {
        auto softwareUpdate = agents::softwareUpdate::SoftwareUpdateManager::create(
            m_softwareUpdateController, in.messageSender, m_softwareUpdateStorage, in.certifiedSender,
            in.exceptionSender);
        if (!softwareUpdate) return failed("unableToCreateSoftwareUpdateManager");
        softwareUpdate->checkInProgressUpdate();
        lists.addAgent(softwareUpdate);
    }
    if (m_smartHubProvider) {
        auto smartHub = agents::smartHub::SmartHubCapabilityAgent::create(m_smartHubProvider, in.exceptionSender);
        if (!smartHub) return failed("unableToCreateSmartHubCapabilityAgent");
        if (!m_smartHubProvider->initialize(in.messageSender)) return failed("unableToInitializeSmartHubProvider");
        lists.addAgent(smartHub);
    }
    if (m_gadgetManager) {
        auto gadgets = agents::gadgetManager::GadgetManagerCapabilityAgent::create(in.exceptionSender, m_gadgetManager);
        if (!gadgets) return failed("unableToCreateGadgetManagerCapabilityAgent");
        m_gadgetManager->setMessageSender(in.messageSender);
        lists.addHandlerOnly(gadgets);
        lists.addShutdown(gadgets);
    }
    return true;
}

bool VantorCapabilitiesBuilder::buildCalling(const BuildInputs& in, Lists& lists,
                                             Ptr<orlinSipUserAgent::SipUserAgent>& sipUserAgent) {
    if (!in.ringtoneMediaPlayer) return failed("nullRingtoneMediaPlayer", CALLING_FAILED);
    sipUserAgent = std::make_shared<orlinSipUserAgent::SipUserAgent>();
    const bool created = SdkCallManager::create(
        sipUserAgent, in.ringtoneMediaPlayer, in.messageSender, in.contextManager, m_audioFocusManager, nullptr,
        in.exceptionSender, in.audioFactory ? in.audioFactory->communications() : nullptr,
        in.gatewayManager ? in.gatewayManager->getGatewayURL() : std::string(), m_dialogUXStateAggregator,
        in.speakerManager, in.ringtoneChannelVolume, in.powerResourceManager, in.callMetricRecorder);
    if (!created) return failed("unableToCreateCallManager", CALLING_FAILED);
    auto callManager = SdkCallManager::getInstance();
    if (!callManager) return failed("unableToCreateCallManager", CALLING_FAILED);
    in.connectionManager->addConnectionStatusObserver(callManager);
    if (m_internetConnectionMonitor) m_internetConnectionMonitor->addInternetConnectionObserver(callManager);
    m_callManager = callManager;
    lists.addAgent(callManager);
    lists.addShutdown(callManager);
    return true;
}

bool VantorCapabilitiesBuilder::buildMultiRoom(const BuildInputs& in, Lists& lists) {
    auto handler = agents::qrn::QRNHandlerProxy::create(
        in.connectionManager, in.messageSender, in.directiveSequencer, in.userInactivityMonitor, in.contextManager,
        m_audioFocusManager, in.speakerManager, m_audioChannelVolume, m_ipcRouter, m_metricRecorder, in.playbackRouter,
        m_defaultEndpointId, in.endpointRegistrationManager);
    if (!handler) return failed("UnableToCreateQrnHandler");
    if (in.externalMediaPlayer) {
        const auto adapters = in.externalMediaPlayer->getAdapters();
        const auto spotify = adapters.find(SPOTIFY_ADAPTER);
        if (spotify != adapters.end() && spotify->second) handler->setSpotifyAdapter(spotify->second);
    }
    m_qrnAgent = agents::qrn::QRNCapabilityAgent::create(std::move(handler), in.speakerManager,
                                                         in.userInactivityMonitor, in.exceptionSender);
    if (!m_qrnAgent) return failed("unableToCreateQRNCapabilityAgent");
    if (m_templateRuntime) m_templateRuntime->addRenderPlayerInfoCardsProvider(m_qrnAgent);
    if (m_callManager) m_callManager->addObserver(m_qrnAgent);
    if (m_dialogUXStateAggregator) m_dialogUXStateAggregator->addObserver(m_qrnAgent);
    lists.addAgent(m_qrnAgent);
    lists.addShutdown(m_qrnAgent);
    return true;
}

bool VantorCapabilitiesBuilder::buildDeviceAgents(const BuildInputs& in, Lists& lists) {
    const auto& configurations = *m_settingConfigurations;
    m_adaptiveVolumeAgent = agents::adaptiveVolume::AdaptiveVolume::create(in.exceptionSender, in.messageSender,
                                                                           m_speechSpeaker, m_metricRecorder);
    if (!m_adaptiveVolumeAgent) return failed("unableToCreateAdaptiveVolumeCA");
    in.speakerManager->addSpeakerManagerObserver(m_adaptiveVolumeAgent);
    lists.addAgent(m_adaptiveVolumeAgent);
    lists.addShutdown(m_adaptiveVolumeAgent);

    m_deviceLocalPairClient->setAudioInputProcessor(in.audioInputProcessor);
    auto pairHandler = agents::deviceLocalPair::DeviceLocalPairHandler::create(m_ipcRouter, in.messageSender,
                                                                              in.certifiedSender, m_deviceLocalPairClient);
    if (!pairHandler) return failed("unableToCreateDeviceLocalPairHandler");
    auto pairAgent = agents::deviceLocalPair::DeviceLocalPairCapabilityAgent::create(pairHandler, in.exceptionSender,
                                                                                    m_defaultEndpointId, nullptr);
    if (!pairAgent) return failed("unableToCreateDeviceLocalPairCapabilityAgent");
    lists.addAgent(pairAgent);

    Ptr<agents::presence::PresenceCapabilityAgent> presence = agents::presence::PresenceCapabilityAgent::create(
        std::get<settings::BLE_DETECTION_MODE>(configurations).setting, in.customerDataManager, in.exceptionSender);
    if (!presence) return failed("unableToCreatePresenceCapabilityAgent");
    lists.addAgent(presence);

    m_deviceArtifactManagerAgent =
        agents::deviceArtifactManager::DeviceArtifactManagerCapabilityAgent::create(in.exceptionSender);
    if (!m_deviceArtifactManagerAgent) return failed("unableToCreateDeviceArtifactManagerCapabilityAgent");
    lists.addAgent(m_deviceArtifactManagerAgent);

    m_genericDeviceArtifactManagerAgent =
        agents::genericDeviceArtifactManager::GenericDeviceArtifactManagerCapabilityAgent::create(
            in.exceptionSender, ASSET_MANAGER_INSTANCE);
    auto artifactObserver = VantorDeviceArtifactNotificationObserver::create(m_vipcWrapper);
    if (!m_genericDeviceArtifactManagerAgent || !artifactObserver) {
        return failed("unableToCreateGenericDeviceArtifactManagerCapabilityAgentForVantor");
    }
    m_genericDeviceArtifactManagerAgent->setObserver(artifactObserver);
    lists.addAgent(m_genericDeviceArtifactManagerAgent);

    m_wakeWordConfigurationPublisher = WakeWordConfigurationPublisher::create(m_vipcWrapper, in.audioInputProcessor);
    if (!m_wakeWordConfigurationPublisher) return failed("unableToCreateWakeWordConfigurationPublisher");

    auto orchestration = agents::multiDeviceOrchestration::MultiDeviceOrchestration::create();
    if (!orchestration) return failed("unableToCreateMultiDeviceOrchestration");
    lists.addAgent(orchestration);
    lists.addShutdown(orchestration);

    m_localExecutionFlowAgent = agents::localExecutionFlow::LocalExecutionFlow::create(
        m_defaultEndpointId, std::get<settings::AUDIO_PROCESSING_MODE>(configurations).setting, in.exceptionSender,
        in.messageSender, in.contextManager, m_metricRecorder);
    if (!m_localExecutionFlowAgent) return failed("unableToCreateLocalExecutionFlowCA");
    lists.addAgent(m_localExecutionFlowAgent);
    lists.addShutdown(m_localExecutionFlowAgent);

    auto followUp = agents::followUpMode::FollowUpMode::create(
        std::get<settings::FOLLOW_UP_MODE>(configurations).setting, in.exceptionSender);
    if (!followUp) return failed("unableToCreateFollowUpModeCA");
    lists.addAgent(followUp);
    lists.addShutdown(followUp);
    auto voice = agents::assistantsVoice::AssistantsVoice::create(
        std::get<settings::ASSISTANTS_VOICE>(configurations).setting, in.exceptionSender);
    if (!voice) return failed("unableToCreateAssistantsVoiceCA");
    lists.addAgent(voice);
    lists.addShutdown(voice);
    auto listening = agents::adaptiveListening::AdaptiveListening::create(
        std::get<settings::ADAPTIVE_LISTENING>(configurations).setting, in.exceptionSender);
    if (!listening) return failed("unableToCreateAdaptiveListeningCA");
    lists.addAgent(listening);
    lists.addShutdown(listening);
    auto localization = agents::orlinLocalization::OrlinLocalization::create(
        std::get<settings::LOCALE_ACCENT>(configurations).setting, in.exceptionSender);
    if (!localization) return failed("unableToCreateOrlinLocalizationCA");
    lists.addAgent(localization);
    lists.addShutdown(localization);
    return true;
}

void VantorCapabilitiesBuilder::buildConnectedDevice(const BuildInputs& in, Lists& lists) {
    // The connected-device capability is optional: the build goes on without it.
    auto handler = agents::dreml::DremlHandler::create(m_ipcRouter, in.messageSender, in.connectionManager,
                                                       in.certifiedSender);
    if (!handler) {
        failed("unableToCreateDremlHandler");
        return;
    }
    auto agent = agents::dreml::DremlCA::create(handler, in.exceptionSender, m_defaultEndpointId);
    if (!agent) {
        failed("unableToCreateDremlCA");
        return;
    }
    lists.addAgent(agent);
    lists.addShutdown(agent);
}

bool VantorCapabilitiesBuilder::buildExternalCapabilities(const BuildInputs& in, Lists& lists) {
    m_externalCapabilityConfigurator = externalCA::ExternalCapabilityConfigurator::create(
        m_deviceInfo, in.contextManager, m_audioFocusManager, in.messageSender, in.exceptionSender, m_metricRecorder,
        in.endpointRegistrationManager);
    if (!m_externalCapabilityConfigurator) return failed("Unable to create external CA configurator");
    auto& configurator = *m_externalCapabilityConfigurator;
    if (m_dialogUXStateAggregator) configurator.setDialogUXStateAggregator(m_dialogUXStateAggregator);
    if (m_orlinInterfaceMessageSender) configurator.setOrlinInterfaceMessageSender(m_orlinInterfaceMessageSender);
    configurator.setConnectionManager(in.connectionManager);
    configurator.setCustomerDataManager(in.customerDataManager);
    if (m_settingStorage) configurator.setSettingStorage(m_settingStorage);
    configurator.setReportStateHandler(in.reportStateHandler);
    if (m_dialogRequestIdManager) configurator.setDialogRequestIdManagerInterface(m_dialogRequestIdManager);
    if (!configurator.buildExternalCapabilities()) return failed("Unable to build external capabilities");
    auto manager = configurator.getExternalCapabilityManager();
    if (!manager) return failed("externalCapabilityManagerNull");
    lists.addShutdown(manager);
    for (const auto& agent : manager->getExternalCapabilityAgents("")) lists.addAgent(agent);
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
