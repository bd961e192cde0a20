/* The bridge's single implementation. */
#ifndef ORLINCOMM_ORLIN_COMM_IMPL_H
#define ORLINCOMM_ORLIN_COMM_IMPL_H

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "orlincomm/OrlinComm.h"
#include "qvxipc/IPCRouterInterface.h"

namespace corvane {
namespace util {
class MipcWrapper;
}
}  // namespace corvane

namespace orlincomm {

class OrlinCommImpl : public OrlinComm {
public:
    OrlinCommImpl() = default;

    bool initialize() override;
    bool initialize(const std::string& daemonName, std::chrono::seconds timeout) override;
    bool updateEndpoint(const OrlinEvent& event, std::shared_ptr<EndptModificationData> modificationData,
                        EventResultCallback callback) override;
    bool sendEvent(const OrlinEvent& event, EventResultCallback callback) override;
    bool sendEvent(const OrlinEvent& event) override;
    bool registerEndpoint(const OrlinEvent& event, const EndpointConfig& endpointConfig,
                          const std::vector<DirectiveConfig>& directiveConfigs,
                          RegistrationCallback registrationCallback, DirectiveCallback directiveCallback) override;
    void registerResetHandler(const std::string& name, std::function<void()> callback) override;
    bool isOrlinConnected() override;
    void registerForOrlinConnectivity(std::function<void(bool)> callback) override;
    // True when an earlier endpoint registration claimed the directive: its
    // callback is then replaced.
    bool replaceEndpointDirective(const DirectiveConfig& config, const DirectiveCallback& callback);
    bool registerForDirectives(const std::string& nameSpace, const std::string& name,
                               DirectiveCallback callback) override;

    // Served to the agent.
    bool dispatchDirective(const std::string& nameSpace, const std::string& name, const std::string& instance,
                           const std::string& payload, const std::string& payloadVersion,
                           const std::string& eventCorrelationToken);
    bool dispatchEventResult(const std::string& messageId, uint64_t resultCode);

    // How the readiness wait sleeps between polls (the thread's sleep
    // unless a test sets its own clock).
    using Sleep = std::function<void(std::chrono::seconds)>;
    void setSleep(Sleep sleep);

private:
    using Proxy = orlinClientSDK::qvxShared::ipc::IPCProxy;
    using Config = orlinClientSDK::qvxShared::ipc::IPCConfig;

    // The caller holds m_mutex.
    bool setupIPC();
    void shutdownIPC();
    std::shared_ptr<Proxy> setupIPCProxy(const Config& config, const char* apiLabel);
    // Called without m_mutex.
    bool getCAInitState();
    bool waitForCAInit(int waitTime, int interval);

    std::shared_ptr<corvane::util::MipcWrapper> m_mipc;
    // Kept to detach the router from it again when the IPC is shut down.
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCTransportInterface> m_transport;
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCRouterInterface> m_router;
    std::shared_ptr<Proxy> m_sendMsgToCloudProxy;
    std::shared_ptr<Proxy> m_getInitStateProxy;
    std::unordered_map<std::string, DirectiveCallback> m_directiveCallbacks;
    // Keys an endpoint registration claimed: registering the endpoint again
    // (after a reset or a failed attempt) takes them over with its new
    // callback, where a plain second registration is refused.
    std::unordered_set<std::string> m_endpointDirectives;
    bool m_ipcSetUp = false;
    std::unordered_map<std::string, EventResultCallback> m_eventResultCallbacks;
    bool m_initialized = false;
    std::string m_daemonName;
    std::mutex m_mutex;
    Sleep m_sleep;
};

}  // namespace orlincomm

#endif
