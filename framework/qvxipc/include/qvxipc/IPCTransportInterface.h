/* How router messages travel between processes. A transport delivers every
 * message it receives to its handler (the router), on a thread of its own,
 * and sends bytes to a process by name. */
#ifndef QVXIPC_IPC_TRANSPORT_INTERFACE_H
#define QVXIPC_IPC_TRANSPORT_INTERFACE_H

#include "qvxipc_export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class QVXIPC_EXPORT IPCMessageHandlerInterface {
public:
    virtual ~IPCMessageHandlerInterface() = default;
    // One message as received; the bytes may be anything a peer wrote.
    virtual void handleIPCMessage(const std::vector<uint8_t>& bytes) = 0;
};

class QVXIPC_EXPORT IPCTransportInterface {
public:
    virtual ~IPCTransportInterface() = default;
    // True when the bytes were handed to the destination process.
    virtual bool sendMessage(const std::vector<uint8_t>& bytes, const std::string& destinationProcess) = 0;
    // Sets the receiver of incoming messages; an empty pointer detaches it
    // (messages received meanwhile are dropped).
    virtual void setIPCMessageHandler(std::shared_ptr<IPCMessageHandlerInterface> handler) = 0;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
