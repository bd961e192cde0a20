/* Base of a method served through the router. A subclass implements
 * invokeImplementation; the router calls invoke, which checks the arguments
 * against the configuration first. */
#ifndef QVXIPC_IPC_CONCRETE_H
#define QVXIPC_IPC_CONCRETE_H

#include "qvxipc_export.h"

#include <vector>

#include "qvxipc/IPCConfig.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class QVXIPC_EXPORT IPCConcrete {
public:
    explicit IPCConcrete(IPCConfig config);
    virtual ~IPCConcrete();

    // False for a null result or fields that do not match the configuration;
    // otherwise the answer of invokeImplementation.
    bool invoke(const std::vector<IPCField>& fields, IPCValue* result);
    const IPCConfig& getConfig() const { return m_config; }

protected:
    // Handles one call; `result` is never null. True when the call succeeded
    // and `result` holds its answer.
    virtual bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue* result) = 0;

private:
    IPCConfig m_config;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
