/* Description of one routed method: its key (namespace, name, version), its
 * parameters, the value a caller gets when the call fails (whose type is the
 * method's result type) and how long a caller waits for the answer. */
#ifndef QVXIPC_IPC_CONFIG_H
#define QVXIPC_IPC_CONFIG_H

#include "qvxipc_export.h"

#include <chrono>
#include <string>
#include <vector>

#include "qvxipc/IPCTypes.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class QVXIPC_EXPORT IPCConfig {
public:
    IPCConfig(IPCVersion version, std::string rpcNamespace, std::string rpcName, std::vector<IPCParameter> parameters,
              IPCValue valueOnFail, std::chrono::milliseconds timeout);

    const IPCVersion& getVersion() const { return m_version; }
    const std::string& getRpcNamespace() const { return m_rpcNamespace; }
    const std::string& getRpcName() const { return m_rpcName; }
    const std::vector<IPCParameter>& getParameters() const { return m_parameters; }
    IPCValue getValueOnFail() const { return m_valueOnFail; }
    IPCType getReturnType() const { return m_valueOnFail.type; }
    std::chrono::milliseconds getTimeout() const { return m_timeout; }

    // True when the fields match the parameters in number and, position by
    // position, in value type (names are not compared). Logs why not.
    bool validateFields(const std::vector<IPCField>& fields) const;

private:
    IPCVersion m_version;
    std::string m_rpcNamespace;
    std::string m_rpcName;
    std::vector<IPCParameter> m_parameters;
    IPCValue m_valueOnFail;
    std::chrono::milliseconds m_timeout;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
