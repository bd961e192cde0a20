/* The IPC router of one process: serves registered methods to other
 * processes and calls theirs through proxies.
 *
 * The router is the message handler of its transport: after create, hand it
 * to the transport with setIPCMessageHandler, and detach it again (empty
 * handler) when the process stops using the router. */
#ifndef QVXIPC_IPC_ROUTER_INTERFACE_H
#define QVXIPC_IPC_ROUTER_INTERFACE_H

#include "qvxipc_export.h"

#include <memory>
#include <string>

#include "qvxipc/IPCConcrete.h"
#include "qvxipc/IPCConfig.h"
#include "qvxipc/IPCProxy.h"
#include "qvxipc/IPCTransportInterface.h"
#include "qvxipc/SerializerInterface.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class QVXIPC_EXPORT IPCRouterInterface : public IPCMessageHandlerInterface {
public:
    // The router of this process; `processName` is the origin of its
    // messages. Empty for an empty name or a missing serializer or transport.
    static std::shared_ptr<IPCRouterInterface> create(std::string processName,
                                                      std::shared_ptr<SerializerInterface> serializer,
                                                      std::shared_ptr<IPCTransportInterface> transport);

    // Serves the handler under its configuration's (namespace, name,
    // version). False for a null handler, an empty name or a key already
    // served.
    virtual bool registerConcreteHandler(std::shared_ptr<IPCConcrete> handler) = 0;
    // Stops serving the configuration's key.
    virtual void deregisterConcreteHandler(const IPCConfig& config) = 0;
    // Calls of the configuration's key go to `processName`.
    virtual void setRpcProcessName(const IPCConfig& config, const std::string& processName) = 0;
    // A new proxy for calls of the configuration; never empty.
    virtual std::shared_ptr<IPCProxy> createIPCProxy(const IPCConfig& config) = 0;
    // Stops the router's threads; pending calls end with their value on
    // failure and nothing is served or sent afterwards.
    virtual void shutdown() = 0;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
