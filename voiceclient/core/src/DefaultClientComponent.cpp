#include "vantor/core/DefaultClientComponent.h"

#include "clientsdk/Logger.h"
#include "vantor/agents/Captions.h"
#include "vantor/agents/InteractionModel.h"
#include "vantor/agents/TemplateRuntime.h"
#include "vantor/core/Manufactory.h"
#include "vantor/core/SDKComponents.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"
#include "vantor/mediaagents/MediaAgentsComponents.h"

namespace orlinClientSDK {
namespace defaultClient {

using ocsdkManufactory::internal::CookBook;
using qvxCommon::utils::configuration::ConfigurationNode;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;

namespace {

const char* const kTag = "DefaultClientComponent";
// The period of the user inactivity reports.
constexpr std::chrono::milliseconds kUserInactivityReportPeriod{3600000};

// Shuts a router down that is not itself a RequiresShutdown.
class RouterShutdown : public qvxCommon::utils::RequiresShutdown {
public:
    explicit RouterShutdown(std::shared_ptr<acl::MessageRouterInterface> router)
        : RequiresShutdown("MessageRouter"), m_router(std::move(router)) {}

protected:
    void doShutdown() override { m_router->doShutdown(); }

private:
    std::shared_ptr<acl::MessageRouterInterface> m_router;
};

std::shared_ptr<capabilityAgents::orlin::OrlinEventProcessedNotifierInterface> createEventProcessedNotifier(
    std::shared_ptr<sdk::CapabilitiesDelegateInterface> capabilitiesDelegate) {
    auto notifier = std::make_shared<OrlinEventProcessedNotifier>();
    notifier->addObserver(capabilitiesDelegate);
    return notifier;
}

std::shared_ptr<qvxCommon::interruptModel::InterruptModel> createInterruptModel(
    std::shared_ptr<ConfigurationNode> configurationRoot) {
    return qvxCommon::interruptModel::InterruptModel::createInterruptModel(
        configurationRoot ? (*configurationRoot)["interruptModel"] : ConfigurationNode());
}

std::shared_ptr<certifiedSender::CertifiedSender> createCertifiedSender(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<sdk::storage::MessageStorageInterface> messageStorage,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager) {
    return certifiedSender::CertifiedSender::create(std::move(messageSender), std::move(connectionManager),
                                                    std::move(messageStorage), std::move(customerDataManager));
}

std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> createDialogUXStateAggregator(
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
    std::shared_ptr<capabilityAgents::interactionModel::InteractionModelNotifierInterface> requestProcessingNotifier) {
    return qvxCommon::qvx::DialogUXStateAggregator::createDialogUXStateAggregator(
        std::move(metricRecorder), std::move(connectionManager), std::move(requestProcessingNotifier));
}

std::shared_ptr<sdk::SystemSoundPlayerInterface> createSystemSoundPlayer(
    std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface> audioPipelineFactory,
    std::shared_ptr<sdk::audio::AudioFactoryInterface> audioFactory) {
    return qvxCommon::utils::mediaPlayer::SystemSoundPlayer::createSystemSoundPlayerInterface<>(
        std::move(audioPipelineFactory), std::move(audioFactory));
}

std::shared_ptr<sdk::ApplicationAudioPipelineFactoryInterface> audioPipelineFactoryRecipe(
    const std::shared_ptr<StubApplicationAudioPipelineFactory>& stubFactory,
    std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
    std::shared_ptr<captions::CaptionManagerInterface> captionManager) {
    if (!speakerManager || !stubFactory) {
        ocsdkError(LogEntry(kTag, "getCreateApplicationAudioPipelineFactoryFailed")
                       .d("isStubAudioPipelineFactoryNull", !stubFactory)
                       .d("isSpeakerManagerNull", !speakerManager));
        return nullptr;
    }
    stubFactory->addSpeakerManager(std::move(speakerManager));
    stubFactory->setCaptionManager(std::move(captionManager));
    return stubFactory;
}

std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> deviceSettingStorageRecipe(
    const std::shared_ptr<sdk::storage::DeviceSettingStorageInterface>& storage) {
    if (!storage) {
        ocsdkError(LogEntry(kTag, "getCreateDeviceSettingStorageInterfaceFailed").d("isStorageNull", true));
        return nullptr;
    }
    if (!storage->open()) {
        ocsdkError(LogEntry(kTag, "getCreateDeviceSettingStorageInterfaceFailed").d("reason", "failed to open"));
        return nullptr;
    }
    return storage;
}

std::shared_ptr<acl::MessageRouterInterface> messageRouterRecipe(
    const std::shared_ptr<acl::MessageRouterFactoryInterface>& factory, ShutdownNotifier shutdownNotifier,
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager,
    std::shared_ptr<acl::TransportFactoryInterface> transportFactory) {
    const char* refused = !shutdownNotifier ? "nullShutdownNotifier" : !factory ? "nullMessageRouterFactory" : nullptr;
    if (refused) {
        ocsdkError(LogEntry(kTag, "createMessageRouterFailed").d("reason", refused));
        return nullptr;
    }
    auto router = factory->createMessageRouter(std::move(authDelegate), std::move(attachmentManager),
                                               std::move(transportFactory));
    if (!router) {
        ocsdkError(LogEntry(kTag, "createMessageRouterFailed").d("reason", "createMessageRouterFailed"));
        return nullptr;
    }
    auto shutdown = std::dynamic_pointer_cast<qvxCommon::utils::RequiresShutdown>(router);
    shutdownNotifier->addObserver(shutdown ? shutdown : std::make_shared<RouterShutdown>(router));
    return router;
}

}  // namespace

OrlinEventProcessedNotifier::OrlinEventProcessedNotifier() : m_data(notifier::createDataInterface()) {}

void OrlinEventProcessedNotifier::addObserver(const std::shared_ptr<Observer>& observer) {
    m_data->addObserver(observer);
}

void OrlinEventProcessedNotifier::removeObserver(const std::shared_ptr<Observer>& observer) {
    m_data->removeObserver(observer);
}

void OrlinEventProcessedNotifier::addWeakPtrObserver(const std::weak_ptr<Observer>& observer) {
    m_data->addWeakPtrObserver(std::weak_ptr<void>(observer.lock()));
}

void OrlinEventProcessedNotifier::removeWeakPtrObserver(const std::weak_ptr<Observer>& observer) {
    m_data->removeWeakPtrObserver(std::weak_ptr<void>(observer));
}

void OrlinEventProcessedNotifier::notifyObservers(Callback notify) {
    m_data->notifyObservers(notifier::NotifierTraits<Observer>::adaptFunction(std::move(notify)));
}

bool OrlinEventProcessedNotifier::notifyObserversInReverse(Callback notify) {
    return m_data->notifyObserversInReverse(notifier::NotifierTraits<Observer>::adaptFunction(std::move(notify)));
}

void OrlinEventProcessedNotifier::setAddObserverFunction(Callback addObserverFunction) {
    m_data->setAddObserverFunction(
        addObserverFunction ? notifier::NotifierTraits<Observer>::adaptFunction(std::move(addObserverFunction))
                            : notifierInterfaces::NotifierDataInterface::Callback());
}

CookBook DefaultClientComponent::getComponent(
    std::shared_ptr<sdk::AuthDelegateInterface> authDelegate,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::LocaleAssetsManagerInterface> localeAssetsManager,
    std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo,
    std::shared_ptr<registrationManager::CustomerDataManagerInterface> customerDataManager,
    std::shared_ptr<sdk::storage::MiscStorageInterface> miscStorage,
    std::shared_ptr<sdk::InternetConnectionMonitorInterface> internetConnectionMonitor,
    std::shared_ptr<sdk::QVXGatewayManagerInterface> gatewayManager,
    std::shared_ptr<sdk::CapabilitiesDelegateInterface> capabilitiesDelegate,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder,
    std::shared_ptr<acl::TransportFactoryInterface> transportFactory,
    std::shared_ptr<sdk::ChannelVolumeFactoryInterface> channelVolumeFactory,
    std::shared_ptr<sdk::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler,
    std::shared_ptr<EqualizerRuntimeSetup> equalizerRuntimeSetup,
    std::shared_ptr<qvxCommon::utils::mediaPlayer::PooledMediaResourceProviderInterface> audioMediaResourceProvider,
    std::shared_ptr<sdk::storage::MessageStorageInterface> messageStorage,
    std::shared_ptr<sdk::PowerResourceManagerInterface> powerResourceManager,
    std::shared_ptr<settings::SystemTimeZoneInterface> systemTimezone,
    std::shared_ptr<sdk::audio::AudioFactoryInterface> audioFactory,
    std::shared_ptr<capabilityAgents::alerts::AlertStorageInterface> alertStorage,
    std::shared_ptr<capabilityAgents::bluetooth::BluetoothConnectionRulesProviderInterface> bluetoothConnectionRules,
    std::shared_ptr<sdk::bluetooth::BluetoothDeviceManagerInterface> bluetoothDeviceManager,
    std::shared_ptr<sdk::storage::BluetoothStorageInterface> bluetoothStorage,
    std::shared_ptr<capabilityAgents::notifications::NotificationsStorageInterface> notificationsStorage,
    std::shared_ptr<crypto::CryptoFactoryInterface> cryptoFactory,
    std::shared_ptr<StubApplicationAudioPipelineFactory> stubAudioPipelineFactory,
    std::shared_ptr<sdk::storage::DeviceSettingStorageInterface> deviceSettingStorage,
    std::shared_ptr<acl::MessageRouterFactoryInterface> messageRouterFactory,
    const std::set<std::string>& externalMediaPlayerAdapterIds, bool startAlertSchedulingOnInitialization) {
    CookBook cookBook;
    // 1: the objects made before.
    auto bluetoothEventBus = bluetoothDeviceManager ? bluetoothDeviceManager->getEventBus() : nullptr;
    cookBook.addInstance(authDelegate)
        .addInstance(contextManager)
        .addInstance(localeAssetsManager)
        .addInstance(deviceInfo)
        .addInstance(customerDataManager)
        .addInstance(miscStorage)
        .addInstance(internetConnectionMonitor)
        .addInstance(gatewayManager)
        .addInstance(capabilitiesDelegate)
        .addInstance(metricRecorder)
        .addInstance(transportFactory)
        .addInstance(channelVolumeFactory)
        .addInstance(expectSpeechTimeoutHandler)
        .addInstance(equalizerRuntimeSetup)
        .addInstance(audioMediaResourceProvider)
        .addInstance(messageStorage)
        .addInstance(powerResourceManager)
        .addInstance(systemTimezone)
        .addInstance(audioFactory)
        .addInstance(alertStorage)
        .addInstance(bluetoothConnectionRules)
        .addInstance(bluetoothDeviceManager)
        .addInstance(bluetoothEventBus)
        .addInstance(bluetoothStorage)
        .addInstance(notificationsStorage)
        .addInstance(cryptoFactory);
    // 2, 3: the audio pipeline factory and the setting storage.
    cookBook
        .addRetainedFactory(
            [stubAudioPipelineFactory](std::shared_ptr<sdk::SpeakerManagerInterface> speakerManager,
                                       std::shared_ptr<captions::CaptionManagerInterface> captionManager) {
                return audioPipelineFactoryRecipe(stubAudioPipelineFactory, std::move(speakerManager),
                                                  std::move(captionManager));
            })
        .addRetainedFactory([deviceSettingStorage]() { return deviceSettingStorageRecipe(deviceSettingStorage); });
    // 4-10.
    cookBook.addCookBook(settings::DeviceSettingsManagerComponent::getComponent())
        .addCookBook(ocsdkShared::getComponent())
        .addRetainedFactory(&qvxCommon::qvx::SystemClockMonitor::createSystemClockMonitorInterface)
        .addRetainedFactory(&qvxCommon::qvx::SystemClockNotifier::createSystemClockNotifierInterface)
        .addCookBook(ozsl::getComponent())
        .addRetainedFactory(&createInterruptModel)
        .addCookBook(ozfl::getComponent());
    // 11-25: the messaging and endpoint parts.
    using capabilityAgents::orlin::OrlinInterfaceCapabilityAgent;
    using capabilityAgents::orlin::OrlinInterfaceMessageSender;
    cookBook.addRetainedFactory(&OrlinInterfaceMessageSender::createOrlinInterfaceMessageSender)
        .addRetainedFactory(&OrlinInterfaceMessageSender::createOrlinInterfaceMessageSenderInternalInterface)
        .addRequiredFactory(&OrlinInterfaceCapabilityAgent::createDefaultOrlinInterfaceCapabilityAgent)
        .addRetainedFactory(&endpoints::DefaultEndpointBuilder::createDefaultEndpointCapabilitiesRegistrarInterface)
        .addRetainedFactory(&endpoints::DefaultEndpointBuilder::createDefaultEndpointBuilderInterface)
        .addRetainedFactory(&qvxCommon::qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface)
        .addRetainedFactory(&acl::QVXConnectionManager::createQVXConnectionManagerInterface)
        .addRetainedFactory(&acl::QVXConnectionManager::createMessageSenderInterface)
        .addRetainedFactory(&qvxCommon::qvx::attachment::AttachmentManager::createInProcessAttachmentManagerInterface)
        .addRetainedFactory(&createCertifiedSender)
        .addRetainedFactory(&createEventProcessedNotifier)
        .addRetainedFactory(&qvxCommon::utils::libcurlUtils::DefaultSetCurlOptionsCallbackFactory::
                                createSetCurlOptionsCallbackFactoryInterface)
        .addRetainedFactory(&createDialogUXStateAggregator)
        .addRetainedFactory(&qvxCommon::utils::libcurlUtils::HTTPContentFetcherFactory::
                                createHTTPContentFetcherInterfaceFactoryInterface)
        .addRetainedFactory(
            [messageRouterFactory](ShutdownNotifier shutdownNotifier, std::shared_ptr<sdk::AuthDelegateInterface> auth,
                                   std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachments,
                                   std::shared_ptr<acl::TransportFactoryInterface> transports) {
                return messageRouterRecipe(messageRouterFactory, std::move(shutdownNotifier), std::move(auth),
                                           std::move(attachments), std::move(transports));
            });
    // 26-29.
    cookBook.addCookBook(registrationManager::getBackwardsCompatibleComponent())
        .addRetainedFactory(&createSystemSoundPlayer)
        .addUniqueFactory(&capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage::
                              createCapabilitiesDelegateStorageInterface)
        .addCookBook(audioEncoderComponent::getComponent());
    // 30: the client's own components.
    cookBook.addCookBook(captions::CaptionsComponent::getComponent())
        .addCookBook(capabilityAgents::alerts::AlertsComponent::getComponent(startAlertSchedulingOnInitialization))
        .addCookBook(capabilityAgents::audioPlayer::AudioPlayerComponent::getComponent())
        .addCookBook(capabilityAgents::bluetooth::BluetoothComponent::getComponent())
        .addCookBook(capabilityAgents::doNotDisturb::DoNotDisturbComponent::getComponent())
        .addCookBook(capabilityAgents::externalMediaPlayer::ExternalMediaPlayerComponent::getComponent(
            externalMediaPlayerAdapterIds))
        .addCookBook(capabilityAgents::interactionModel::InteractionModelComponent::getComponent())
        .addCookBook(capabilityAgents::notifications::NotificationsComponent::getComponent())
        .addCookBook(capabilityAgents::playbackController::PlaybackComponent::getComponent())
        .addCookBook(capabilityAgents::speakerManager::SpeakerManagerComponent::getComponent());
    // 31-33.
    cookBook.addCookBook(capabilityAgents::system::getComponent(kUserInactivityReportPeriod))
        .addRetainedFactory(&capabilityAgents::templateRuntime::createRenderPlayerInfoCardsProviderRegistrar)
        .addCookBook(capabilityAgents::deviceSetup::DeviceSetupComponent::getComponent());
    return cookBook;
}

}  // namespace defaultClient
}  // namespace orlinClientSDK
