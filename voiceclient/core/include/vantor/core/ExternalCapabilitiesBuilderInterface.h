/* The builder of the capabilities particular to a device: the default
 * client gives it five of its parts as they are made, then builds once with
 * 23 more, and registers what comes back: each record that carries a
 * capability configuration on its default endpoint, each other record with
 * its directive sequencer, and shuts the second list down with itself. */
#ifndef VANTOR_CORE_EXTERNAL_CAPABILITIES_BUILDER_INTERFACE_H
#define VANTOR_CORE_EXTERNAL_CAPABILITIES_BUILDER_INTERFACE_H

#include <list>
#include <memory>
#include <utility>

#include "clientsdk/Metrics.h"
#include "clientsdk/Power.h"
#include "clientsdk/Shutdown.h"
#include "clientsdk/Storage.h"
#include "clientsdk/agents/AudioInputProcessor.h"
#include "clientsdk/agents/Calling.h"
#include "clientsdk/agents/ReportState.h"
#include "clientsdk/core/CertifiedSender.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Context.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "clientsdk/core/Focus.h"
#include "clientsdk/core/Media.h"
#include "clientsdk/core/Observers.h"
#include "clientsdk/core/OrlinInterface.h"
#include "clientsdk/core/Registration.h"
#include "clientsdk/core/SystemSound.h"
#include "vantor/agents/DeviceAgents.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"
#include "vantor/settings/SettingsComponents.h"

namespace orlinClientSDK {
namespace defaultClient {

// Gives the device's own code one place to add capabilities to the client without the client
// knowing their types. The class holds no state: an implementation stores what the with functions
// hand it and uses it when buildCapabilities runs, since none of those five parts is passed again
// there. The result is a pair of lists, the first for registration and the second for shutdown.
// Nothing in the types links the two, so an object that needs both has to be put in both.
class ExternalCapabilitiesBuilderInterface {
public:
    using Capability = qvxCommon::sdkInterfaces::endpoints::Capability;
    using Capabilities = std::pair<std::list<Capability>, std::list<std::shared_ptr<qvxCommon::utils::RequiresShutdown>>>;

    // Virtual because the builder is used through this interface: deleting an implementation
    // through a base pointer would otherwise be undefined behaviour.
    virtual ~ExternalCapabilitiesBuilderInterface() = default;
    // Returns the builder itself, so calls can be chained, though only with functions of this
    // interface. The pointer comes by value, so an implementation can move it into a member.
    virtual ExternalCapabilitiesBuilderInterface& withSettingStorage(
        std::shared_ptr<qvxCommon::sdkInterfaces::storage::DeviceSettingStorageInterface> settingStorage) = 0;
    virtual ExternalCapabilitiesBuilderInterface& withTemplateRuntime(
        std::shared_ptr<capabilityAgents::templateRuntime::TemplateRuntime> templateRuntime) = 0;
    // Returns a pointer and not the builder, so it ends a chain. The type allows an empty result,
    // which a caller has to test for before use.
    virtual std::shared_ptr<capabilityAgents::callManager::CallManager> getCallManager() = 0;
    virtual ExternalCapabilitiesBuilderInterface& withInternetConnectionMonitor(
        std::shared_ptr<qvxCommon::sdkInterfaces::InternetConnectionMonitorInterface> internetConnectionMonitor) = 0;
    // Not the same as the messageSender given to buildCapabilities: the two have different
    // interface types, and an implementation that needs both keeps them apart.
    virtual ExternalCapabilitiesBuilderInterface& withOrlinInterfaceMessageSender(
        std::shared_ptr<qvxCommon::sdkInterfaces::OrlinInterfaceMessageSenderInterface> messageSender) = 0;
    virtual ExternalCapabilitiesBuilderInterface& withDialogUXStateAggregator(
        std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator) = 0;
    // The arguments are shared pointers taken by value, so a part lives on after the call only if
    // something built here, or another owner, keeps a copy. The return type has no error value:
    // two empty lists can mean nothing to add or a failed build, and the caller cannot tell which.
    // For example, one agent with a configuration that also needs shutdown gives one entry in each
    // list. A new parameter here changes the signature that every implementation overrides.
    virtual Capabilities buildCapabilities(
        std::shared_ptr<capabilityAgents::externalMediaPlayer::ExternalPlayerRegistry> externalMediaPlayer,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXConnectionManagerInterface> connectionManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::MessageSenderInterface> messageSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::ExceptionEncounteredSenderInterface> exceptionSender,
        std::shared_ptr<certifiedSender::CertifiedSender> certifiedSender,
        std::shared_ptr<qvxCommon::sdkInterfaces::FocusManagerInterface> audioFocusManager,
        std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
        std::shared_ptr<capabilityAgents::system::ReportStateHandler> reportStateHandler,
        std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> audioInputProcessor,
        std::shared_ptr<qvxCommon::sdkInterfaces::SpeakerManagerInterface> speakerManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
        std::shared_ptr<qvxCommon::sdkInterfaces::UserInactivityMonitorInterface> userInactivityMonitor,
        std::shared_ptr<qvxCommon::sdkInterfaces::ContextManagerInterface> contextManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::QVXGatewayManagerInterface> gatewayManager,
        std::shared_ptr<qvxCommon::utils::mediaPlayer::MediaPlayerInterface> ringtoneMediaPlayer,
        std::shared_ptr<qvxCommon::sdkInterfaces::audio::AudioFactoryInterface> audioFactory,
        std::shared_ptr<qvxCommon::sdkInterfaces::ChannelVolumeInterface> ringtoneChannelVolume,
        std::shared_ptr<qvxCommon::sdkInterfaces::PowerResourceManagerInterface> powerResourceManager,
        std::shared_ptr<qvxCommon::sdkInterfaces::SoftwareComponentReporterInterface> softwareComponentReporter,
        std::shared_ptr<qvxCommon::sdkInterfaces::PlaybackRouterInterface> playbackRouter,
        std::shared_ptr<qvxCommon::sdkInterfaces::endpoints::EndpointRegistrationManagerInterface>
            endpointRegistrationManager,
        std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
        std::shared_ptr<qvxCommon::sdkInterfaces::DialogRequestIdManagerInterface> dialogRequestIdManager) = 0;
};

}  // namespace defaultClient
}  // namespace orlinClientSDK

#endif
