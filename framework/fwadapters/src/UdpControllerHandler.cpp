#include "vantorapp/UdpControllerHandler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <ujo_log.h>

namespace corvane {
namespace vantorApp {

namespace {

const char* const TAG = "UdpControllerHandler";
constexpr size_t MAX_DATAGRAM = 65507;
constexpr int MAX_PORT = 65535;

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::shared_ptr<UdpControllerHandler> UdpControllerHandler::create(const std::string& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "create: not an IPv4 address: %s", address.c_str());
        return nullptr;
    }
    return std::shared_ptr<UdpControllerHandler>(new UdpControllerHandler(parsed.s_addr));
}

bool UdpControllerHandler::sendBroadcast(const std::vector<uint8_t>& data, int port) {
    if (port <= 0 || port > MAX_PORT || data.size() > MAX_DATAGRAM) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "sendBroadcast: refused (port %d, %zu bytes)", port, data.size());
        return false;
    }
    Socket socket;
    const int on = 1;
    if (socket.fd() < 0 || ::setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "sendBroadcast: no socket: %s", std::strerror(errno));
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr.s_addr = m_address;
    const auto sent = ::sendto(socket.fd(), data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                               sizeof(target));
    if (sent != static_cast<ssize_t>(data.size())) {
        ujo_log(0, UJO_LOG_ERROR, TAG, "sendBroadcast: send failed: %s", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace vantorApp
}  // namespace corvane
