#include "qvxipc/IPCConcrete.h"

#include "Log.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

IPCConcrete::IPCConcrete(IPCConfig config) : m_config(std::move(config)) {}

IPCConcrete::~IPCConcrete() = default;

bool IPCConcrete::invoke(const std::vector<IPCField>& fields, IPCValue* result) {
    if (!result) {
        LogLine("IPCConcrete", "invokeFailed").m("return value was nullptr").error();
        return false;
    }
    if (!m_config.validateFields(fields)) {
        LogLine("IPCConcrete", "invokeFailed")
            .m("invalid parameters.")
            .d("rpcNamespace", m_config.getRpcNamespace())
            .d("rpcName", m_config.getRpcName())
            .error();
        return false;
    }
    return invokeImplementation(fields, result);
}

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK
