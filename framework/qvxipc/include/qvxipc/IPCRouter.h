/* The router: requests run one at a time on a request executor, responses
 * are handled on a second executor (so a served method may itself make proxy
 * calls), and outgoing messages leave through a third. */
#ifndef QVXIPC_IPC_ROUTER_H
#define QVXIPC_IPC_ROUTER_H

#include "qvxipc_export.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "qvxipc/IPCMessage.h"
#include "qvxipc/IPCRouterInterface.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class SerialExecutor;

class QVXIPC_EXPORT IPCRouter : public IPCRouterInterface {
public:
    // Called once with the response, or with null when the router shuts down.
    using ResponseHandler = std::function<void(const IPCMessage* response)>;

    ~IPCRouter() override;

    bool registerConcreteHandler(std::shared_ptr<IPCConcrete> handler) override;
    void deregisterConcreteHandler(const IPCConfig& config) override;
    void setRpcProcessName(const IPCConfig& config, const std::string& processName) override;
    std::shared_ptr<IPCProxy> createIPCProxy(const IPCConfig& config) override;
    void shutdown() override;

    void handleIPCMessage(const std::vector<uint8_t>& bytes) override;

    // Serves one request (on the request executor).
    void executeHandleIPCMessage(const IPCMessage& message);

    // Used by proxies. False when the id is taken or the router is shut down.
    bool registerResponseHandler(const std::string& messageId, ResponseHandler handler);
    void deregisterResponseHandler(const std::string& messageId);
    // Sets origin and destination of a request and queues it for sending;
    // false when the destination of its key is not known.
    bool fillOriginAndDestinationAndExecuteSend(IPCMessage message);

    const std::string& getProcessName() const { return m_processName; }

private:
    friend class IPCRouterInterface;
    using Key = std::tuple<std::string, std::string, int, int>;
    static Key keyOf(const IPCConfig& config);
    static Key keyOf(const IPCMessage& message);

    IPCRouter(std::string processName, std::shared_ptr<SerializerInterface> serializer,
              std::shared_ptr<IPCTransportInterface> transport);
    void executeHandleResponse(const IPCMessage& message);
    void executeSend(const IPCMessage& message);

    const std::string m_processName;
    const std::shared_ptr<SerializerInterface> m_serializer;
    const std::shared_ptr<IPCTransportInterface> m_transport;
    std::weak_ptr<IPCRouter> m_self;

    std::mutex m_mutex;
    bool m_shutdown = false;
    std::map<Key, std::shared_ptr<IPCConcrete>> m_handlers;
    std::map<Key, std::string> m_destinations;
    std::map<std::string, ResponseHandler> m_responseHandlers;

    std::unique_ptr<SerialExecutor> m_requestExecutor;
    std::unique_ptr<SerialExecutor> m_responseExecutor;
    std::unique_ptr<SerialExecutor> m_sendExecutor;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
