/* The message the routers of two processes exchange: a request for a method
 * or the response to one. */
#ifndef QVXIPC_IPC_MESSAGE_H
#define QVXIPC_IPC_MESSAGE_H

#include "qvxipc_export.h"

#include <optional>
#include <string>
#include <vector>

#include "qvxipc/IPCTypes.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

enum class IPCMessageType : int { REQUEST = 1, RESPONSE = 2 };

struct QVXIPC_EXPORT IPCMessage {
    IPCMessageType type = IPCMessageType::REQUEST;
    // A fresh UUID per message.
    std::string messageId;
    // Responses only: the message id of the request answered.
    std::string responseToId;
    // Process names of the sender and the receiver.
    std::string origin;
    std::string destination;
    IPCVersion version;
    std::string rpcNamespace;
    std::string rpcName;
    // Request: the arguments. Response: "responseField" with the result when
    // the method's result type is not VOID.
    std::vector<IPCField> fields;
    // Requests only: the expected result when the result type is not VOID.
    std::optional<IPCParameter> resultParameter;

    bool operator==(const IPCMessage& other) const;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
