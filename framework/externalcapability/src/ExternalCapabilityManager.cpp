#include "vantor/externalcapability/ExternalCapabilityManager.h"

#include <utility>

#include <ujo_log.h>

namespace vantor {
namespace externalcapability {
namespace api {
namespace server {

namespace {
const char* const TAG = "ExternalCapabilityManager";
}  // namespace

void ExternalCapabilityManager::setEndpointInterfaces(
    std::shared_ptr<sdk::endpoints::EndpointRegistrationManagerInterface> registrar,
    EndpointBuilderProvider builderProvider, EndpointDecorator decorator) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registrar = std::move(registrar);
    m_builderProvider = std::move(builderProvider);
    m_decorator = std::move(decorator);
}

void ExternalCapabilityManager::provideDefaultClient(std::shared_ptr<sdk::DefaultClientInterface> client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_client = std::move(client);
}

void ExternalCapabilityManager::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started || isShutdown()) return;
    m_started = true;
    ujo_log(0, UJO_LOG_INFO, TAG, "started (no external registrations are served yet)");
}

bool ExternalCapabilityManager::isStarted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_started;
}

void ExternalCapabilityManager::doShutdown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The client holds this manager through its shutdown list: the client
    // and its interfaces are let go so neither keeps the other alive.
    m_client.reset();
    m_registrar.reset();
    m_builderProvider = nullptr;
    m_decorator = nullptr;
}

const ExternalCapabilityManager::Agents& ExternalCapabilityManager::getExternalCapabilityAgents(
    const std::string& /*hostName*/) const {
    static const Agents none;
    return none;
}

}  // namespace server
}  // namespace api
}  // namespace externalcapability
}  // namespace vantor
