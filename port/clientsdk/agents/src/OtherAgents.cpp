#include "clientsdk/agents/OtherAgents.h"

#include "clientsdk/Json.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace capabilityAgents {

using qvxCommon::qvx::BlockingPolicy;
using qvxCommon::qvx::CapabilityConfiguration;
using qvxCommon::qvx::NamespaceAndName;
using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

std::shared_ptr<CapabilityConfiguration> interfaceOf(const std::string& name, const std::string& version) {
    return std::make_shared<CapabilityConfiguration>(CapabilityConfiguration::QVX_INTERFACE_TYPE, name, version);
}

bool missing(const char* tag, std::initializer_list<std::pair<bool, const char*>> checks) {
    for (const auto& check : checks) {
        if (!check.first) {
            ocsdkError(LogEntry(tag, "createFailed").d("reason", check.second));
            return true;
        }
    }
    return false;
}

}  // namespace

MinimalCapabilityAgent::MinimalCapabilityAgent(
    const std::string& nameSpace, const std::string& version, std::set<std::string> directives,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender, Handler handle)
    : CapabilityAgent(nameSpace, std::move(exceptionSender)),
      RequiresShutdown(nameSpace),
      m_directives(std::move(directives)),
      m_handle(std::move(handle)),
      m_configuration(interfaceOf(nameSpace, version)) {}

qvxCommon::qvx::DirectiveHandlerConfiguration MinimalCapabilityAgent::getConfiguration() const {
    qvxCommon::qvx::DirectiveHandlerConfiguration configuration;
    for (const auto& name : m_directives) {
        configuration[NamespaceAndName(m_namespace, name)] = BlockingPolicy(BlockingPolicy::MEDIUMS_NONE, false);
    }
    return configuration;
}

std::unordered_set<std::shared_ptr<CapabilityConfiguration>> MinimalCapabilityAgent::getCapabilityConfigurations() {
    return {m_configuration};
}

void MinimalCapabilityAgent::handleDirective(std::shared_ptr<DirectiveInfo> info) {
    if (!info || !info->directive) return;
    if (!m_directives.count(info->directive->getName())) {
        sendExceptionEncounteredAndReportFailed(
            info, "unknown directive " + info->directive->getName(),
            sdk::ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION);
        return;
    }
    if (m_handle) m_handle(info->directive);
    if (info->result) info->result->setCompleted();
    removeCompletedDirective(info);
}

namespace legacyFlags {

LegacyFlagsCapabilityProvider::LegacyFlagsCapabilityProvider() : m_configuration(interfaceOf("LegacyFlags", "1.0")) {}

std::unordered_set<std::shared_ptr<CapabilityConfiguration>>
LegacyFlagsCapabilityProvider::getCapabilityConfigurations() {
    return {m_configuration};
}

}  // namespace legacyFlags

namespace deviceArtifactManager {

std::shared_ptr<DeviceArtifactManagerCapabilityAgent> DeviceArtifactManagerCapabilityAgent::create(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    if (missing("DeviceArtifactManagerCapabilityAgent", {{bool(exceptionSender), "nullExceptionSender"}}))
        return nullptr;
    return std::shared_ptr<DeviceArtifactManagerCapabilityAgent>(new DeviceArtifactManagerCapabilityAgent(
        "DeviceArtifactManager", "1.0", {"UpdateArtifacts"}, std::move(exceptionSender)));
}

}  // namespace deviceArtifactManager

namespace duckingController {

std::shared_ptr<DuckingControllerCapabilityAgent> DuckingControllerCapabilityAgent::create(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager, std::chrono::seconds timeout,
    std::shared_ptr<qvxCommon::utils::timing::MultiTimer> timer) {
    if (missing("DuckingControllerCapabilityAgent",
                {{bool(exceptionSender), "nullExceptionSender"}, {bool(focusManager), "nullFocusManager"}})) {
        return nullptr;
    }
    if (!timer) timer = std::make_shared<qvxCommon::utils::timing::MultiTimer>();
    return std::shared_ptr<DuckingControllerCapabilityAgent>(new DuckingControllerCapabilityAgent(
        std::move(exceptionSender), std::move(focusManager), timeout, std::move(timer)));
}

DuckingControllerCapabilityAgent::DuckingControllerCapabilityAgent(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> sender,
    std::shared_ptr<sdk::FocusManagerInterface> focusManager, std::chrono::seconds timeout,
    std::shared_ptr<qvxCommon::utils::timing::MultiTimer> timer)
    : MinimalCapabilityAgent("DuckingController", "1.0", {"StartDucking", "StopDucking"}, std::move(sender),
                             [this](std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) {
                                 duck(directive->getName() == "StartDucking");
                             }),
      m_focusManager(std::move(focusManager)),
      m_timeout(timeout),
      m_timer(std::move(timer)) {}

void DuckingControllerCapabilityAgent::duck(bool on) {
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_ducking->mutex);
        m_ducking->on = on;
        generation = ++m_ducking->generation;
    }
    if (!on) return;
    // Ends this ducking unless another change came first.
    std::weak_ptr<Ducking> weak = m_ducking;
    m_timer->submitTask(m_timeout, [weak, generation] {
        auto ducking = weak.lock();
        if (!ducking) return;
        std::lock_guard<std::mutex> lock(ducking->mutex);
        if (ducking->generation == generation) ducking->on = false;
    });
}

void DuckingControllerCapabilityAgent::onDialogUXStateChanged(DialogUXState newState) {
    if (newState == DialogUXState::IDLE) duck(false);
}

bool DuckingControllerCapabilityAgent::isDucking() const {
    std::lock_guard<std::mutex> lock(m_ducking->mutex);
    return m_ducking->on;
}

}  // namespace duckingController

namespace gadgetManager {

std::shared_ptr<GadgetManagerCapabilityAgent> GadgetManagerCapabilityAgent::create(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<interfaces::gadgetManager::GadgetManagerInterface> gadgetManager) {
    if (missing("GadgetManagerCapabilityAgent",
                {{bool(exceptionSender), "nullExceptionSender"}, {bool(gadgetManager), "nullGadgetManager"}})) {
        return nullptr;
    }
    return std::shared_ptr<GadgetManagerCapabilityAgent>(new GadgetManagerCapabilityAgent(
        "Gadget", "1.0", {"SetIndicator", "ClearIndicator", "StartInputHandler"}, std::move(exceptionSender),
        [gadgetManager](std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) {
            gadgetManager->handleDirective(std::move(directive));
        }));
}

}  // namespace gadgetManager

namespace smartHub {

std::shared_ptr<SmartHubCapabilityAgent> SmartHubCapabilityAgent::create(
    std::shared_ptr<interfaces::smartHub::SmartHubProviderInterface> provider,
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender) {
    if (missing("SmartHubCapabilityAgent",
                {{bool(provider), "nullSmartHubProvider"}, {bool(exceptionSender), "nullExceptionSender"}})) {
        return nullptr;
    }
    return std::shared_ptr<SmartHubCapabilityAgent>(
        new SmartHubCapabilityAgent("SmartHub", "1.0", {"Discover", "Control"}, std::move(exceptionSender),
                                    [provider](std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) {
                                        provider->handleDirective(std::move(directive));
                                    }));
}

}  // namespace smartHub

namespace endpointDetector {

std::shared_ptr<EndpointDetectorEventSender> EndpointDetectorEventSender::create(
    std::shared_ptr<sdk::MessageSenderInterface> messageSender) {
    if (missing("EndpointDetectorEventSender", {{bool(messageSender), "nullMessageSender"}})) return nullptr;
    return std::shared_ptr<EndpointDetectorEventSender>(new EndpointDetectorEventSender(std::move(messageSender)));
}

bool EndpointDetectorEventSender::sendEndpointsDetected(const std::string& payload) {
    const auto event = qvxCommon::qvx::buildJsonEventString("EndpointDetector", "EndpointsDetected", "", payload);
    if (event.second.empty()) return false;
    m_sender->sendMessage(std::make_shared<qvxCommon::qvx::MessageRequest>(event.second));
    return true;
}

std::shared_ptr<EndpointDetector> EndpointDetector::create(
    std::shared_ptr<sdk::ExceptionEncounteredSenderInterface> exceptionSender,
    std::shared_ptr<ProactiveDetectionSetting> proactiveDetectionSetting,
    std::shared_ptr<interfaces::endpointDetection::EndpointDetectionProviderInterface> provider,
    std::shared_ptr<EndpointDetectorEventSender> eventSender) {
    if (missing("EndpointDetector", {{bool(exceptionSender), "nullExceptionSender"},
                                     {bool(proactiveDetectionSetting), "nullProactiveDetectionSetting"},
                                     {bool(provider), "nullEndpointDetectionProvider"},
                                     {bool(eventSender), "nullEventSender"}})) {
        return nullptr;
    }
    return std::shared_ptr<EndpointDetector>(new EndpointDetector(
        "EndpointDetector", "1.0", {"DetectEndpoints"}, std::move(exceptionSender),
        [proactiveDetectionSetting, provider](std::shared_ptr<qvxCommon::qvx::QVXDirective> directive) {
            if (proactiveDetectionSetting->get()) provider->detect(directive->getPayload());
        }));
}

settings::SettingEventMetadata EndpointDetector::getProactiveDetectionSettingEventMetadata() {
    return {"EndpointDetector", "ProactiveDetectionChanged", "ProactiveDetectionReport", "proactiveDetection"};
}

}  // namespace endpointDetector
}  // namespace capabilityAgents
}  // namespace orlinClientSDK
