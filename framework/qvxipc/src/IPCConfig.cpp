#include "qvxipc/IPCConfig.h"

#include "Log.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

IPCConfig::IPCConfig(IPCVersion version, std::string rpcNamespace, std::string rpcName,
                     std::vector<IPCParameter> parameters, IPCValue valueOnFail, std::chrono::milliseconds timeout)
    : m_version(version),
      m_rpcNamespace(std::move(rpcNamespace)),
      m_rpcName(std::move(rpcName)),
      m_parameters(std::move(parameters)),
      m_valueOnFail(std::move(valueOnFail)),
      m_timeout(timeout) {}

bool IPCConfig::validateFields(const std::vector<IPCField>& fields) const {
    if (fields.size() != m_parameters.size()) {
        LogLine("IPCConfig", "validateFieldsFailed")
            .d("expected field count:", m_parameters.size())
            .d("actual field count:", fields.size())
            .error();
        return false;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].value.type != m_parameters[i].type) {
            LogLine("IPCConfig", "validateFieldsFailed")
                .d("parameter mismatch in position:", i)
                .d("expected", m_parameters[i].type)
                .d("actual", fields[i].value.type)
                .error();
            return false;
        }
    }
    return true;
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
