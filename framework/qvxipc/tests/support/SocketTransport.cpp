#include "SocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qvxipctest {

using orlinClientSDK::qvxShared::ipc::IPCMessageHandlerInterface;

SocketTransport::SocketTransport(int fd, std::string peerName) : m_fd(fd), m_peerName(std::move(peerName)) {}

SocketTransport::~SocketTransport() { stop(); }

bool SocketTransport::sendMessage(const std::vector<uint8_t>& bytes, const std::string& destinationProcess) {
    if (destinationProcess != m_peerName) return false;
    ssize_t sent;
    do {
        sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

void SocketTransport::setIPCMessageHandler(std::shared_ptr<IPCMessageHandlerInterface> handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void SocketTransport::start() { m_reader = std::thread(&SocketTransport::readLoop, this); }

void SocketTransport::waitUntilClosed() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closedChanged.wait(lock, [this] { return m_closed; });
}

void SocketTransport::stop() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    ::close(m_fd);
    m_fd = -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler.reset();
}

void SocketTransport::readLoop() {
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::shared_ptr<IPCMessageHandlerInterface> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = m_handler;
        }
        if (handler) handler->handleIPCMessage(std::vector<uint8_t>(buffer.begin(), buffer.begin() + got));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_closedChanged.notify_all();
}

}  // namespace qvxipctest
