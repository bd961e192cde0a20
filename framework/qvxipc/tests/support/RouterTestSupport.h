// Building blocks of the router tests: method configurations, methods
// served by a lambda, and a router over a given transport.
#ifndef QVXIPC_TESTS_ROUTER_TEST_SUPPORT_H
#define QVXIPC_TESTS_ROUTER_TEST_SUPPORT_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vantorcommon/nanopb/NPBSerializer.h>

#include "qvxipc/IPCRouter.h"

namespace qvxipctest {

using namespace orlinClientSDK::qvxShared::ipc;

inline IPCConfig config(const std::string& name, std::vector<IPCParameter> parameters, IPCValue valueOnFail,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                        IPCVersion version = IPCVersion(1, 0)) {
    return IPCConfig(version, "test", name, std::move(parameters), std::move(valueOnFail), timeout);
}

class Lambda : public IPCConcrete {
public:
    using Function = std::function<bool(const std::vector<IPCField>&, IPCValue*)>;
    Lambda(IPCConfig config, Function function) : IPCConcrete(std::move(config)), m_function(std::move(function)) {}

protected:
    bool invokeImplementation(const std::vector<IPCField>& fields, IPCValue* result) override {
        return m_function(fields, result);
    }

private:
    Function m_function;
};

inline std::shared_ptr<IPCConcrete> serve(IPCConfig config, Lambda::Function function) {
    return std::make_shared<Lambda>(std::move(config), std::move(function));
}

inline std::shared_ptr<IPCRouter> makeRouter(const std::string& name,
                                             std::shared_ptr<IPCTransportInterface> transport) {
    return std::dynamic_pointer_cast<IPCRouter>(IPCRouterInterface::create(
        name, std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>(), std::move(transport)));
}

}  // namespace qvxipctest

#endif
