#include "vantor/connectivity/OrlinConnectionManager.h"

#include "clientsdk/Logger.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {

using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkInfo;
constexpr const char* kTag = "OrlinConnectionManager";
constexpr auto kPowerResourceType = static_cast<util::ujoPWR_resourceType_t>(1);
constexpr int kLastSetupState = OOBE_STARTED_FOR_NETWORK_DISCONNECT;

const util::MetricsWrapper::Creator& metrics() {
    // Never destroyed: the client's threads may record after the process
    // has begun to end.
    static const auto* factory = new util::MetricsWrapper::Creator(util::makeMetricsWrapperFactory(kTag));
    return *factory;
}
const auto& g_metricsAtStartUp = metrics();

bool setupAllows(int setupState) {
    return setupState == AWAITING_OOBE_TERMINATION || setupState == SETUP_COMPLETE || setupState == CONNECTING ||
           setupState == OOBE_STARTED_FOR_NETWORK_DISCONNECT;
}

}  // namespace

std::shared_ptr<OrlinConnectionManager> OrlinConnectionManager::create(
    std::weak_ptr<Client> client, std::shared_ptr<AuthInfoRetriever> authInfoRetriever, bool initiallyConnected,
    std::shared_ptr<util::PowerResourceWrapper> powerResource) {
    auto owner = client.lock();
    if (!owner) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "default client null"));
        return nullptr;
    }
    if (!authInfoRetriever) ocsdkError(LogEntry(kTag, "createFailed").d("reason", "auth info retriever null"));
    if (!powerResource) powerResource = util::PowerResourceWrapper::create(POWER_RESOURCE_NAME, kPowerResourceType);
    if (!powerResource) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to create Power Resource Wrapper"));
        ocsdkError(LogEntry(kTag, "create").m("Failed to initialize Connection Manager"));
        return nullptr;
    }
    std::shared_ptr<OrlinConnectionManager> manager(new OrlinConnectionManager(
        std::move(client), std::move(authInfoRetriever), initiallyConnected, std::move(powerResource)));
    owner->addInternetConnectionObserver(manager);
    owner->addConnectionObserver(manager);
    return manager;
}

OrlinConnectionManager::OrlinConnectionManager(std::weak_ptr<Client> client,
                                               std::shared_ptr<AuthInfoRetriever> authInfoRetriever,
                                               bool initiallyConnected,
                                               std::shared_ptr<util::PowerResourceWrapper> powerResource)
    : m_client(std::move(client)),
      m_connected(initiallyConnected),
      m_authInfoRetriever(std::move(authInfoRetriever)),
      m_powerResource(std::move(powerResource)) {}

bool OrlinConnectionManager::isConnected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientStatus == Status::CONNECTED;
}

bool OrlinConnectionManager::connectConditionLocked() {
    if (!m_setupAllows || m_blocked || m_demoStatus == demo::DemoConstants::ORLIN_TELLS) return false;
    // Without a retriever the registration is unknown: no connection is
    // asked for.
    return m_authInfoRetriever && m_authInfoRetriever->isDeviceRegistered();
}

void OrlinConnectionManager::handleConnectionLocked() {
    auto client = m_client.lock();
    if (!client) {
        ocsdkError(LogEntry(kTag, "handleConnectionLocked").m("null default client"));
        return;
    }
    if (connectConditionLocked()) {
        if (m_connected) return;
        ocsdkInfo(LogEntry(kTag, "handleConnectionLocked").m("initiate qvx connection"));
        client->connect(true);
        m_connected = true;
        return;
    }
    if (!m_connected) return;
    ocsdkInfo(LogEntry(kTag, "handleConnectionLocked").m("disconnecting from qvx"));
    client->disconnect();
    m_connected = false;
}

void OrlinConnectionManager::acquireLocked() {
    if (!m_powerResource->isPowerResourceAcquired()) m_powerResource->acquirePowerResource();
}

void OrlinConnectionManager::restartLocked(const std::shared_ptr<Client>& client) {
    client->disconnect();
    client->connect(false);
}

void OrlinConnectionManager::onSetupStateChange(int setupState) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (setupState >= INITIALIZING && setupState <= kLastSetupState) {
        m_setupAllows = setupAllows(setupState);
        if (setupState == AWAITING_OOBE_TERMINATION) m_blocked = false;
    }
    handleConnectionLocked();
}

void OrlinConnectionManager::enterBlockMode(blocking::BlockCondition condition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocked = condition != blocking::NOT_BLOCKED && condition != blocking::QVX_CONNECTING_BLOCK;
    handleConnectionLocked();
}

void OrlinConnectionManager::exitBlockMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocked = false;
    handleConnectionLocked();
}

void OrlinConnectionManager::setDemoMode(demo::DemoConstants::DemoStatus status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_demoStatus = status;
    handleConnectionLocked();
}

void OrlinConnectionManager::onNetworkConnectionStateChanged(NetworkConnectionState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto client = m_client.lock();
    if (!client) {
        ocsdkError(LogEntry(kTag, "onNetworkConnectionStateChanged").m("null default client"));
        return;
    }
    if (state == NetworkConnectionState::DISCONNECTED && state != m_networkState) {
        acquireLocked();
        if (connectConditionLocked()) {
            ocsdkInfo(LogEntry(kTag, "onNetworkConnectionStateChanged").m("initiate qvx re-connection"));
            restartLocked(client);
        }
    }
    m_networkState = state;
}

void OrlinConnectionManager::onConnectionStatusChanged(bool connected) {
    metrics()()->addCounter("connectedToInternet", connected ? 1 : 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto client = m_client.lock();
    if (!client) {
        ocsdkError(LogEntry(kTag, "onConnectionStatusChanged").m("null default client"));
        return;
    }
    if (!connected) {
        acquireLocked();
        return;
    }
    if (connectConditionLocked() && m_clientStatus != Status::CONNECTED) {
        ocsdkInfo(LogEntry(kTag, "onConnectionStatusChanged")
                      .m("wifi status connected, but orlin connection disconnected, initiate qvx re-connect"));
        acquireLocked();
        restartLocked(client);
    }
}

void OrlinConnectionManager::onConnectionStatusChanged(Status status, ChangedReason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    acquireLocked();
    m_clientStatus = status;
    if (status == Status::CONNECTED) m_powerResource->releasePowerResource();
}

}  // namespace vantorApp
}  // namespace corvane
