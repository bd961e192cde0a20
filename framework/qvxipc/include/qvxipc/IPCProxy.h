/* Caller side of one routed method. invoke blocks the calling thread until
 * the answer arrives or the configuration's time-out has passed. */
#ifndef QVXIPC_IPC_PROXY_H
#define QVXIPC_IPC_PROXY_H

#include "qvxipc_export.h"

#include <memory>
#include <vector>

#include "qvxipc/IPCConfig.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class IPCRouter;

class QVXIPC_EXPORT IPCProxyInterface {
public:
    virtual ~IPCProxyInterface() = default;
    // True with the answer in `result`; false with the configuration's value
    // on failure in `result` (when `result` is not null).
    virtual bool invoke(const std::vector<IPCField>& fields, IPCValue* result) = 0;
};

class QVXIPC_EXPORT IPCProxy : public IPCProxyInterface {
public:
    IPCProxy(IPCConfig config, std::shared_ptr<IPCRouter> router);
    bool invoke(const std::vector<IPCField>& fields, IPCValue* result) override;
    const IPCConfig& getConfig() const { return m_config; }

private:
    IPCConfig m_config;
    std::shared_ptr<IPCRouter> m_router;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
