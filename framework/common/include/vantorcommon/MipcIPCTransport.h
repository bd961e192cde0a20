/* IPC router transport over the D-Bus property/event IPC.
 *
 * Every process that takes part publishes the character-array property
 * "MipcIPCTransport" on its service; a message for another process is
 * written into that property of the destination's service, and the bytes
 * written into this process's property are handed to the message handler
 * (the router) on the IPC's callback thread. */
#ifndef VANTORCOMMON_MIPC_IPC_TRANSPORT_H
#define VANTORCOMMON_MIPC_IPC_TRANSPORT_H

#include "vantorcommon_export.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qvxipc/IPCTransportInterface.h>
#include <vantorutil/MipcWrapper.h>

namespace corvane {
namespace vantor {
namespace common {

class VANTORCOMMON_EXPORT MipcIPCTransport : public orlinClientSDK::qvxShared::ipc::IPCTransportInterface {
public:
    // Name of the property messages are written into, on every service.
    static constexpr const char* PROPERTY_NAME = "MipcIPCTransport";

    // The transport of the wrapper's service; empty when the wrapper is
    // empty or the property cannot be published.
    static std::shared_ptr<MipcIPCTransport> create(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper);

    // Stops receiving (waiting for a delivery in progress) and withdraws the
    // property.
    ~MipcIPCTransport() override;
    MipcIPCTransport(const MipcIPCTransport&) = delete;
    MipcIPCTransport& operator=(const MipcIPCTransport&) = delete;

    // Writes the bytes into the property of the destination's service; false
    // when the destination did not take them.
    bool sendMessage(const std::vector<uint8_t>& bytes, const std::string& destinationProcess) override;

    // The receiver of incoming messages, or none. Once this returns, the
    // previous handler gets no further message (unless it is called from
    // that handler's own delivery). While no handler is set, writes into the
    // property are refused, so that the sender learns its message went
    // nowhere.
    void setIPCMessageHandler(
        std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCMessageHandlerInterface> handler) override;

private:
    struct Receiver;

    MipcIPCTransport(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper, std::unique_ptr<Receiver> receiver);

    const std::shared_ptr<corvane::util::MipcWrapper> m_mipcWrapper;
    const std::unique_ptr<Receiver> m_receiver;
};

}  // namespace common
}  // namespace vantor
}  // namespace corvane

#endif
