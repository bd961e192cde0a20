#include "orlincomm/DremlRemoteCalls.h"

namespace orlincomm {

namespace {

using ipc::IPCParameter;
using ipc::IPCType;
using ipc::IPCValue;

const ipc::IPCVersion kVersion(1, 0);

IPCParameter text(const char* name) {
    return IPCParameter(name, IPCType::STRING);
}

}  // namespace

ipc::IPCConfig sendMessageToCloudConfig() {
    return ipc::IPCConfig(kVersion, kDremlCaNamespace, kSendMessageToCloud,
                          {text("eventSender"), text("namespace"), text("name"), text("instance"), text("payload"),
                           text("payloadVersion"), text("eventCorrelationToken"), text("uri"), text("messageId"),
                           IPCParameter("guaranteeDelivery", IPCType::BOOL), text("endpointId")},
                          IPCValue(false), kRemoteCallTimeout);
}

ipc::IPCConfig getInitStateConfig() {
    return ipc::IPCConfig(kVersion, kDremlCaNamespace, kGetInitState, {}, IPCValue(false), kRemoteCallTimeout);
}

ipc::IPCConfig sendEventResultConfig(const std::string& rpcNamespace) {
    return ipc::IPCConfig(kVersion, rpcNamespace, kSendEventResult,
                          {IPCParameter("eventResultCode", IPCType::UINT64), text("messageId")},
                          IPCValue(IPCType::VOID), kRemoteCallTimeout);
}

ipc::IPCConfig handleDirectiveConfig(const std::string& rpcNamespace) {
    return ipc::IPCConfig(kVersion, rpcNamespace, kHandleDirective,
                          {text("namespace"), text("name"), text("instance"), text("payload"), text("payloadVersion"),
                           text("eventCorrelationToken")},
                          IPCValue(false), kRemoteCallTimeout);
}

}  // namespace orlincomm
