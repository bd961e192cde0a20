#include "vantor/connectivity/OrlinEndpointManager.h"

#include <mipc.h>

#include "clientsdk/Logger.h"
#include "vantorapp/DeviceProp.h"
#include "vantorutil/MetricsWrapper.h"

namespace corvane {
namespace vantorApp {

namespace {
using orlinClientSDK::qvxCommon::utils::logger::LogEntry;
using orlinClientSDK::qvxCommon::utils::logger::ocsdkError;
constexpr const char* kTag = "OrlinEndpointManager";
constexpr const char* kBuilderTag = "EndpointBuilder";
constexpr int kPowerResourceType = 1;
constexpr int kMipcOk = 0, kMipcFailed = 1;

const util::MetricsWrapper::Creator& metrics() {
    // Never destroyed: the client's threads may record after the process
    // has begun to end.
    static const auto* factory = new util::MetricsWrapper::Creator(util::makeMetricsWrapperFactory(kTag));
    return *factory;
}
const auto& g_metricsAtStartUp = metrics();

const char* const kReasonNames[] = {"NONE",
                                    "SUCCESS",
                                    "UNRECOVERABLE_ERROR",
                                    "OZL_CLIENT_REQUEST",
                                    "OZL_DISABLED",
                                    "DNS_TIMEDOUT",
                                    "CONNECTION_TIMEDOUT",
                                    "CONNECTION_THROTTLED",
                                    "INVALID_AUTH",
                                    "PING_TIMEDOUT",
                                    "WRITE_TIMEDOUT",
                                    "READ_TIMEDOUT",
                                    "FAILURE_PROTOCOL_ERROR",
                                    "INTERNAL_ERROR",
                                    "SERVER_INTERNAL_ERROR",
                                    "SERVER_SIDE_DISCONNECT",
                                    "SERVER_ENDPOINT_CHANGED"};
}  // namespace

std::string OrlinEndpointManager::reasonName(ChangedReason reason) {
    const int value = static_cast<int>(reason);
    if (value < 0 || size_t(value) >= sizeof kReasonNames / sizeof kReasonNames[0]) return "";
    return kReasonNames[value];
}

std::shared_ptr<OrlinEndpointManager> OrlinEndpointManager::create(
    std::shared_ptr<util::VipcWrapper> vipcWrapper, std::shared_ptr<util::MipcWrapper> mipcWrapper,
    std::shared_ptr<GatewayManager> gatewayManager, std::shared_ptr<util::PowerResourceWrapper> powerResource) {
    const char* reason = !gatewayManager ? "qvxGatewayManager null"
                         : !vipcWrapper  ? "vipc wrapper null"
                         : !mipcWrapper  ? "mipc wrapper null"
                                         : nullptr;
    if (reason) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", reason));
        return nullptr;
    }
    std::shared_ptr<OrlinEndpointManager> manager(new OrlinEndpointManager(std::move(gatewayManager)));
    if (!manager->initialize(*vipcWrapper, *mipcWrapper, std::move(powerResource))) {
        ocsdkError(LogEntry(kTag, "create").m("Failed to initialize EndpointManager"));
        return nullptr;
    }
    manager->m_mipc = mipcWrapper;
    return manager;
}

OrlinEndpointManager::OrlinEndpointManager(std::shared_ptr<GatewayManager> gatewayManager)
    : m_gatewayManager(std::move(gatewayManager)) {}

// The D-Bus property's handlers have this object as their context: it is
// given back before the object goes. (The socket-IPC property goes with
// the process's wrapper.)
OrlinEndpointManager::~OrlinEndpointManager() {
    // The property goes with the wrapper's connection when that is gone.
    auto mipc = m_mipc.lock();
    if (mipc && !m_mipcProperty.empty()) MipcUnregisterProperty(mipc->handle(), m_mipcProperty.c_str(), nullptr);
    if (m_powerResource && m_powerResource->isPowerResourceAcquired()) m_powerResource->releasePowerResource();
}

bool OrlinEndpointManager::initialize(util::VipcWrapper& vipc, util::MipcWrapper& mipc,
                                      std::shared_ptr<util::PowerResourceWrapper> powerResource) {
    setEndpoint(m_gatewayManager->getGatewayURL());
    const auto getter = [](std::string& out, void* context) {
        auto* self = static_cast<OrlinEndpointManager*>(context);
        if (!self) return false;
        const std::string url = self->m_gatewayManager->getGatewayURL();
        if (url.empty()) return false;
        out = url;
        return true;
    };
    const auto setter = [](std::string value, void* context) {
        auto* self = static_cast<OrlinEndpointManager*>(context);
        return self && self->setEndpoint(value);
    };
    if (!vipc.registerStringProperty(PROPERTY, getter, setter, this)) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to create VIPC QVXEndpoint prop").d("ErrorCode", false));
        return false;
    }
    if (MipcRegisterStringProperty(mipc.handle(), PROPERTY, &OrlinEndpointManager::mipcGet,
                                   &OrlinEndpointManager::mipcSet, this) != 0) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to create MIPC QVXEndpoint prop").d("ErrorCode", true));
        return false;
    }
    m_mipcProperty = PROPERTY;
    m_powerResource = powerResource ? std::move(powerResource) : util::PowerResourceWrapper::create(kTag, kPowerResourceType);
    if (!m_powerResource) {
        ocsdkError(LogEntry(kTag, "initialize").m("Failed to create Power Resource Wrapper"));
        return false;
    }
    return true;
}

int OrlinEndpointManager::mipcGet(MipcHandleStruct*, const char*, char* buffer, unsigned* length, void* context) {
    auto* self = static_cast<OrlinEndpointManager*>(context);
    if (!self) return kMipcFailed;
    const std::string url = self->m_gatewayManager->getGatewayURL();
    if (url.empty()) return kMipcFailed;
    return util::MipcWrapper::populateMipcBuffer(url, buffer, length);
}

int OrlinEndpointManager::mipcSet(MipcHandleStruct*, const char*, const char* value, void* context) {
    auto* self = static_cast<OrlinEndpointManager*>(context);
    if (!self || !value) return kMipcFailed;
    return self->setEndpoint(value) ? kMipcOk : kMipcFailed;
}

bool OrlinEndpointManager::setEndpoint(const std::string& url) {
    if (url.empty()) return false;
    const std::string endpoint = url.rfind(HTTPS, 0) == 0 ? url : HTTPS + url;
    std::lock_guard<std::mutex> lock(m_endpointMutex);
    m_gatewayManager->setGatewayURL(endpoint);
    QVXEndpoint::s_currentQVXEndpoint = endpoint;
    return true;
}

void OrlinEndpointManager::onConnectionStatusChanged(Status status, ChangedReason reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_powerResource->isPowerResourceAcquired()) m_powerResource->acquirePowerResource();
    if (reason == ChangedReason::SERVER_ENDPOINT_CHANGED) m_endpointChangePending = true;
    metrics()()->addCounter(reasonName(reason), 1);
    if (status != Status::CONNECTED) return;
    if (m_endpointChangePending) {
        m_endpointChangePending = false;
        const std::string url = m_gatewayManager->getGatewayURL();
        std::string current;
        {
            std::lock_guard<std::mutex> endpointLock(m_endpointMutex);
            current = QVXEndpoint::s_currentQVXEndpoint;
        }
        if (!url.empty() && url != current) setEndpoint(url);
    }
    if (m_powerResource->isPowerResourceAcquired()) m_powerResource->releasePowerResource();
}

std::pair<std::list<orlinClientSDK::qvxCommon::sdkInterfaces::endpoints::Capability>,
          std::list<std::shared_ptr<orlinClientSDK::qvxCommon::utils::RequiresShutdown>>>
EndpointBuilder::buildCapabilities() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_built) ocsdkError(LogEntry(kBuilderTag, "buildCapabilities").d("buildCapabilitiesFailed reason", "Capabilities already built!"));
    m_built = true;
    return {};
}

}  // namespace vantorApp
}  // namespace corvane
