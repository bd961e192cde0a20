/* Test-only router transport over one end of a Unix sequenced-packet socket
 * pair: the process at the other end is the only one reachable. */
#ifndef QVXIPC_TESTS_SOCKET_TRANSPORT_H
#define QVXIPC_TESTS_SOCKET_TRANSPORT_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "qvxipc/IPCTransportInterface.h"

namespace qvxipctest {

class SocketTransport : public orlinClientSDK::qvxShared::ipc::IPCTransportInterface {
public:
    // Owns `fd`; `peerName` is the process name of the other end.
    SocketTransport(int fd, std::string peerName);
    ~SocketTransport() override;

    bool sendMessage(const std::vector<uint8_t>& bytes, const std::string& destinationProcess) override;
    void setIPCMessageHandler(
        std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCMessageHandlerInterface> handler) override;

    // Starts delivering incoming messages.
    void start();
    // Blocks until the peer closed its end.
    void waitUntilClosed();
    // Stops reading and closes the socket.
    void stop();

private:
    void readLoop();

    int m_fd;
    const std::string m_peerName;
    std::mutex m_mutex;
    std::condition_variable m_closedChanged;
    bool m_closed = false;
    std::shared_ptr<orlinClientSDK::qvxShared::ipc::IPCMessageHandlerInterface> m_handler;
    std::thread m_reader;
};

}  // namespace qvxipctest

#endif
