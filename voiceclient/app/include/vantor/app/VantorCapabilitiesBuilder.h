/* The device's own capabilities: everything particular to this speaker that
 * the default client registers beside its standard agents. The application
 * creates the builder and gives it the device's parts; the default client
 * gives it five of its own and builds once, getting the capability records
 * of the default endpoint and the objects to shut down with the client. The
 * build makes the supplementary settings and their state report, the
 * device's agents in a fixed order, calling, multi-room and the external
 * capabilities; any failure but the connected-device ones ends it with two
 * empty lists and the built flag false. No lock: everything runs on the
 * thread that initialises the application and the client. */
#ifndef VANTOR_APP_VANTOR_CAPABILITIES_BUILDER_H
#define VANTOR_APP_VANTOR_CAPABILITIES_BUILDER_H

#include <memory>
#include <string>

#include "clientsdk/agents/QRN.h"
#include "clientsdk/core/DeviceLocalPair.h"
#include "vantor/agents/DeviceAgents.h"
#include "vantor/app/DeviceLocalPairClient.h"
#include "vantor/app/SupplementSettings.h"
#include "vantor/connectivity/RegistrationStatusMonitor.h"
#include "vantor/core/ExternalCapabilitiesBuilderInterface.h"
#include "vantor/metrics/GadgetManager.h"
#include "vantor/plugins/PluginAgents.h"
#include "vantor/settings/SettingAgents.h"
#include "vantor/statepublishing/CapabilityPublishers.h"
#include "vantorapp/ExternalCapabilityConfigurator.h"

namespace corvane {
namespace vantorApp {
class SoftwareUpdateController;

class VantorCapabilitiesBuilder : public orlinClientSDK::defaultClient::ExternalCapabilitiesBuilderInterface,
                                  public std::enable_shared_from_this<VantorCapabilitiesBuilder> {
public:
    template <typename T>
    using Ptr = std::shared_ptr<T>;
    using SdkCallManager = orlinClientSDK::capabilityAgents::callManager::CallManager;
    using SoftwareUpdateController = corvane::vantorApp::SoftwareUpdateController;
    using SoftwareUpdateStorage = orlinClientSDK::capabilityAgents::softwareUpdate::SoftwareUpdateSQLiteStorage;

    // Empty ("createFailed" "nullDependency") without the device-local-pair
    // client, the IPC router, the registration status monitor or the metric
    // recorder; the other five are not checked.
    static Ptr<VantorCapabilitiesBuilder> create(
        Ptr<DeviceLocalPairClient> deviceLocalPairClient,
        Ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> ipcRouter, Ptr<void> thirdDependency,
        Ptr<RegistrationStatusMonitor> registrationStatusMonitor,
        Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        Ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> deviceInfo,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface> audioChannelVolume,
        Ptr<util::VipcWrapper> vipcWrapper, Ptr<util::MipcWrapper> mipcWrapper);

    // The device's setters, called by the application right after `create`.
    VantorCapabilitiesBuilder& withUdpControllerHandler(
        Ptr<orlinClientSDK::interfaces::UDPController::UDPControllerHandlerInterface> handler);
    VantorCapabilitiesBuilder& withBleDetectionModeHandler(
        Ptr<orlinClientSDK::settings::BleDetectionModeHandlerInterface> handler);
    VantorCapabilitiesBuilder& withSmartHubProvider(Ptr<smarthub::SmartHubProvider> provider);
    VantorCapabilitiesBuilder& withSoftwareUpdate(Ptr<SoftwareUpdateController> controller,
                                                  Ptr<SoftwareUpdateStorage> storage);
    VantorCapabilitiesBuilder& withGadgetManager(Ptr<GadgetManager> manager);
    VantorCapabilitiesBuilder& withEndpointDetectionProvider(
        Ptr<orlinClientSDK::interfaces::endpointDetection::EndpointDetectionProviderInterface> provider);
    VantorCapabilitiesBuilder& withSpeechSpeaker(Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface> speaker);

    // The default client's side.
    VantorCapabilitiesBuilder& withSettingStorage(
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> settingStorage) override;
    VantorCapabilitiesBuilder& withTemplateRuntime(
        Ptr<orlinClientSDK::capabilityAgents::templateRuntime::TemplateRuntime> templateRuntime) override;
    Ptr<SdkCallManager> getCallManager() override;
    VantorCapabilitiesBuilder& withInternetConnectionMonitor(
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> monitor) override;
    VantorCapabilitiesBuilder& withOrlinInterfaceMessageSender(
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInterface> sender) override;
    VantorCapabilitiesBuilder& withDialogUXStateAggregator(
        Ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> aggregator) override;
    Capabilities buildCapabilities(
        Ptr<orlinClientSDK::capabilityAgents::externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        Ptr<orlinClientSDK::certifiedSender::CertifiedSender> certifiedSender,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> audioFocusManager,
        Ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerDataManager,
        Ptr<orlinClientSDK::capabilityAgents::system::ReportStateHandler> reportStateHandler,
        Ptr<orlinClientSDK::capabilityAgents::aip::AudioInputProcessor> audioInputProcessor,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> userInactivityMonitor,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> gatewayManager,
        Ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> audioFactory,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface> ringtoneChannelVolume,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SoftwareComponentReporterInterface> softwareComponentReporter,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::PlaybackRouterInterface> playbackRouter,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationManagerInterface>
            endpointRegistrationManager,
        Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> callMetricRecorder,
        Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DialogRequestIdManagerInterface> dialogRequestIdManager) override;

    // Read back by the application after the build.
    bool isBuilt() const { return m_built; }
    Ptr<orlinClientSDK::settings::SupplementSettingsManager> getSupplementSettingsManager() const {
        return m_supplementSettingsManager;
    }
    Ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent>
    getTimeSequenceBuilderCapabilityAgent() const {
        return m_timeSequenceBuilderAgent;
    }
    Ptr<orlinClientSDK::capabilityAgents::adaptiveVolume::AdaptiveVolume> getAdaptiveVolumeCapabilityAgent() const {
        return m_adaptiveVolumeAgent;
    }
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> getAudioFocusManager() const {
        return m_audioFocusManager;
    }
    Ptr<orlinClientSDK::capabilityAgents::qrn::QRNCapabilityAgent> getQRNCapabilityAgent() const { return m_qrnAgent; }
    Ptr<externalCA::ExternalCapabilityConfigurator> getExternalCapabilityConfigurator() const {
        return m_externalCapabilityConfigurator;
    }
    // The router observer of the hybrid message routing.
    Ptr<orlinClientSDK::capabilityAgents::localExecutionFlow::LocalExecutionFlow> getLocalExecutionFlowAgent() const {
        return m_localExecutionFlowAgent;
    }

private:
    struct BuildInputs;
    class Lists;
    VantorCapabilitiesBuilder() = default;

    bool buildAll(const BuildInputs& in, Lists& lists);
    bool buildSettings(const BuildInputs& in, Lists& lists);
    bool buildDetection(const BuildInputs& in, Lists& lists);
    bool buildOptionalAgents(const BuildInputs& in, Lists& lists);
    bool buildCalling(const BuildInputs& in, Lists& lists,
                      Ptr<orlinSipUserAgent::SipUserAgent>& sipUserAgent);
    bool buildMultiRoom(const BuildInputs& in, Lists& lists);
    bool buildDeviceAgents(const BuildInputs& in, Lists& lists);
    void buildConnectedDevice(const BuildInputs& in, Lists& lists);
    bool buildExternalCapabilities(const BuildInputs& in, Lists& lists);

    bool m_built = false;
    Ptr<DeviceLocalPairClient> m_deviceLocalPairClient;
    Ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> m_ipcRouter;
    Ptr<void> m_thirdDependency;
    Ptr<orlinClientSDK::interfaces::UDPController::UDPControllerHandlerInterface> m_udpControllerHandler;
    Ptr<RegistrationStatusMonitor> m_registrationStatusMonitor;
    Ptr<orlinClientSDK::settings::BleDetectionModeHandlerInterface> m_bleDetectionModeHandler;
    Ptr<orlinClientSDK::qvxCommon::utils::metrics::MetricRecorderInterface> m_metricRecorder;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::DialogRequestIdManagerInterface> m_dialogRequestIdManager;
    std::string m_defaultEndpointId;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> m_settingStorage;
    Ptr<orlinClientSDK::capabilityAgents::deviceArtifactManager::DeviceArtifactManagerCapabilityAgent>
        m_deviceArtifactManagerAgent;
    Ptr<orlinClientSDK::capabilityAgents::genericDeviceArtifactManager::GenericDeviceArtifactManagerCapabilityAgent>
        m_genericDeviceArtifactManagerAgent;
    Ptr<SoftwareUpdateController> m_softwareUpdateController;
    Ptr<SoftwareUpdateStorage> m_softwareUpdateStorage;
    Ptr<smarthub::SmartHubProvider> m_smartHubProvider;
    Ptr<orlinClientSDK::interfaces::endpointDetection::EndpointDetectionProviderInterface> m_endpointDetectionProvider;
    Ptr<GadgetManager> m_gadgetManager;
    Ptr<orlinClientSDK::capabilityAgents::adaptiveVolume::AdaptiveVolume> m_adaptiveVolumeAgent;
    Ptr<orlinClientSDK::capabilityAgents::acousticConfirmation::AcousticConfirmation> m_acousticConfirmationAgent;
    Ptr<orlinClientSDK::capabilityAgents::endpointDetector::EndpointDetector> m_endpointDetectorAgent;
    Ptr<orlinClientSDK::settings::SupplementSettingsManager> m_supplementSettingsManager;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::SpeakerInterface> m_speechSpeaker;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::FocusManagerInterface> m_audioFocusManager;
    Ptr<orlinClientSDK::qvxCommon::utils::DeviceInfo> m_deviceInfo;
    Ptr<WakeWordConfigurationPublisher> m_wakeWordConfigurationPublisher;
    Ptr<orlinClientSDK::capabilityAgents::templateRuntime::TemplateRuntime> m_templateRuntime;
    Ptr<SdkCallManager> m_callManager;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> m_internetConnectionMonitor;
    Ptr<orlinClientSDK::qvxCommon::qvx::DialogUXStateAggregator> m_dialogUXStateAggregator;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::ChannelVolumeInterface> m_audioChannelVolume;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::CapabilityConfigurationInterface> m_audioFrontEndController;
    Ptr<AudioFrontEndPublisher> m_audioFrontEndPublisher;
    Ptr<orlinClientSDK::qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInterface> m_orlinInterfaceMessageSender;
    Ptr<externalCA::ExternalCapabilityConfigurator> m_externalCapabilityConfigurator;
    Ptr<util::VipcWrapper> m_vipcWrapper;
    Ptr<util::MipcWrapper> m_mipcWrapper;
    Ptr<orlinClientSDK::capabilityAgents::localExecutionFlow::LocalExecutionFlow> m_localExecutionFlowAgent;
    Ptr<orlinClientSDK::capabilityAgents::timeSequenceBuilder::TimeSequenceBuilderCapabilityAgent>
        m_timeSequenceBuilderAgent;
    Ptr<orlinClientSDK::capabilityAgents::qrn::QRNCapabilityAgent> m_qrnAgent;
    // The settings the agents take, from the settings build.
    std::unique_ptr<orlinClientSDK::settings::SupplementSettingsManager::SettingConfigurations> m_settingConfigurations;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
