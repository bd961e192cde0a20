#include "vantor/core/SDKComponents.h"

#include "ClientSdkAgents.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/Logger.h"
#include "vantor/core/Manufactory.h"

namespace orlinClientSDK {

using ocsdkManufactory::internal::CookBook;
using qvxCommon::utils::configuration::ConfigurationNode;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;
using ShutdownNotifier = std::shared_ptr<ocsdkShutdownManager::ShutdownNotifierInterface>;
using Registrar = endpoints::DefaultEndpointCapabilitiesRegistrarInterface;

namespace {

const char* const kTag = "SDKComponents";

// Logs the first missing dependency of a recipe; true when one is missing.
bool missing(const char* product, std::initializer_list<std::pair<bool, const char*>> checks) {
    for (const auto& check : checks) {
        if (check.first) continue;
        ocsdkError(LogEntry(kTag, "createFailed").d("product", product).d("reason", check.second));
        return true;
    }
    return false;
}

}  // namespace

namespace ocsdkShared {

CookBook getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&ocsdkShutdownManager::ShutdownNotifier::createShutdownNotifierInterface)
        .addRetainedFactory([]() -> std::shared_ptr<ConfigurationNode> {
            if (!ConfigurationNode::isInitialized()) {
                ocsdkError(
                    LogEntry(kTag, "createFailed").d("product", "ConfigurationNode").d("reason", "notInitialized"));
                return nullptr;
            }
            return std::make_shared<ConfigurationNode>(ConfigurationNode::getRoot());
        })
        .addRetainedFactory(&ocsdkStartupManager::StartupNotifier::createStartupNotifierInterface);
    return cookBook;
}

}  // namespace ocsdkShared

namespace ozsl {

namespace {

std::shared_ptr<capabilityAgents::aip::AudioInputProcessor> createAudioInputProcessor(
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer,
    std::shared_ptr<sdk::MessageSenderInterface> messageSender,
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager,
    std::shared_ptr<qvxCommon::qvx::DialogUXStateAggregator> dialogUXStateAggregator,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor, Registrar registrar,
    ShutdownNotifier shutdownNotifier,
    std::shared_ptr<sdk::ExpectSpeechTimeoutHandlerInterface> expectSpeechTimeoutHandler) {
    if (missing("AudioInputProcessor", {{static_cast<bool>(registrar), "nullEndpointCapabilitiesRegistrar"},
                                        {shutdownNotifier != nullptr, "nullShutdownNotifier"}})) {
        return nullptr;
    }
    auto processor = capabilityAgents::aip::AudioInputProcessor::create(
        std::move(sequencer), std::move(messageSender), std::move(contextManager), std::move(focusManager),
        dialogUXStateAggregator, std::move(exceptionSender), std::move(userInactivityMonitor),
        capabilityAgents::aip::AudioProvider::null(), "{}", std::move(expectSpeechTimeoutHandler));
    if (!processor) return nullptr;
    if (dialogUXStateAggregator) processor->addObserver(dialogUXStateAggregator);
    registrar->withCapability(processor, processor);
    shutdownNotifier->addObserver(processor);
    return processor;
}

}  // namespace

CookBook getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(
        [](std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
           ShutdownNotifier shutdownNotifier) -> std::shared_ptr<sdk::DirectiveSequencerInterface> {
            if (missing("DirectiveSequencerInterface", {{shutdownNotifier != nullptr, "nullShutdownNotifier"}})) {
                return nullptr;
            }
            std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer =
                qvxCommon::qvx::DirectiveSequencer::create(std::move(exceptionSender));
            if (sequencer) shutdownNotifier->addObserver(sequencer);
            return sequencer;
        });
    cookBook.addRequiredFactory(&createAudioInputProcessor);
    return cookBook;
}

}  // namespace ozsl

namespace ozfl {

CookBook getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory([](std::shared_ptr<qvxCommon::interruptModel::InterruptModel> interruptModel)
                                    -> std::shared_ptr<sdk::FocusManagerInterface> {
        return std::make_shared<qvxCommon::focusManager::FocusManager>(
            qvxCommon::focusManager::FocusManager::getDefaultAudioChannels(), std::move(interruptModel));
    });
    return cookBook;
}

}  // namespace ozfl

namespace registrationManager {

CookBook getBackwardsCompatibleComponent() {
    CookBook cookBook;
    cookBook
        .addRetainedFactory([](std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer,
                               std::shared_ptr<sdk::QVXConnectionManagerInterface> connectionManager,
                               std::shared_ptr<CustomerDataManagerInterface> customerDataManager)
                                -> std::shared_ptr<sdk::RegistrationManagerInterface> {
            return RegistrationManager::create(std::move(sequencer), std::move(connectionManager),
                                               std::move(customerDataManager));
        })
        .addRetainedFactory([](std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer,
                               std::shared_ptr<sdk::CapabilitiesDelegateInterface> capabilitiesDelegate,
                               std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo)
                                -> std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> {
            if (missing("EndpointRegistrationManagerInterface", {{deviceInfo != nullptr, "nullDeviceInfo"}})) {
                return nullptr;
            }
            return endpoints::EndpointRegistrationManager::create(std::move(sequencer), std::move(capabilitiesDelegate),
                                                                  deviceInfo->getDefaultEndpointId());
        });
    return cookBook;
}

}  // namespace registrationManager

namespace audioEncoderComponent {

CookBook getComponent() {
    CookBook cookBook;
    cookBook.addRetainedFactory(&speechencoder::LpcmEncoder::create);
    return cookBook;
}

}  // namespace audioEncoderComponent

namespace capabilityAgents {
namespace system {

namespace {

// The "System" interface on the default endpoint, its directives to the
// inactivity monitor.
std::shared_ptr<SystemCapabilityProvider> createSystemCapabilityProvider(
    std::shared_ptr<sdk::LocaleAssetsManagerInterface> localeAssetsManager, Registrar registrar,
    std::shared_ptr<sdk::UserInactivityMonitorInterface> userInactivityMonitor) {
    auto handler = std::dynamic_pointer_cast<sdk::DirectiveHandlerInterface>(userInactivityMonitor);
    if (missing("SystemCapabilityProvider", {{localeAssetsManager != nullptr, "nullLocaleAssetsManager"},
                                             {static_cast<bool>(registrar), "nullEndpointCapabilitiesRegistrar"},
                                             {handler != nullptr, "nullUserInactivityMonitor"}})) {
        return nullptr;
    }
    const auto supported = localeAssetsManager->supportedLocaleSet();
    auto provider = SystemCapabilityProvider::create(std::vector<std::string>(supported.begin(), supported.end()));
    if (provider) registrar->withCapability(provider, handler);
    return provider;
}

std::shared_ptr<RevokeAuthorizationHandler> createRevokeAuthorizationHandler(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer) {
    if (missing("RevokeAuthorizationHandler", {{sequencer != nullptr, "nullDirectiveSequencer"}})) return nullptr;
    auto handler = RevokeAuthorizationHandler::create(std::move(exceptionSender));
    if (handler) sequencer->addDirectiveHandler(handler);
    return handler;
}

}  // namespace

CookBook getComponent(std::chrono::milliseconds userInactivityReportPeriod) {
    CookBook cookBook;
    cookBook.addRetainedFactory(
        [userInactivityReportPeriod](
            std::shared_ptr<sdk::MessageSenderInterface> messageSender,
            std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
            ShutdownNotifier shutdownNotifier) -> std::shared_ptr<sdk::UserInactivityMonitorInterface> {
            if (missing("UserInactivityMonitorInterface", {{shutdownNotifier != nullptr, "nullShutdownNotifier"}})) {
                return nullptr;
            }
            auto monitor = UserInactivityMonitor::create(std::move(messageSender), std::move(exceptionSender),
                                                         userInactivityReportPeriod);
            if (monitor) shutdownNotifier->addObserver(monitor);
            return monitor;
        });
    cookBook.addRequiredFactory(&createSystemCapabilityProvider).addRequiredFactory(&createRevokeAuthorizationHandler);
    return cookBook;
}

}  // namespace system
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
