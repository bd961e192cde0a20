/*
 * Passes whole packets between processes over Unix SEQPACKET sockets, where one send arrives as
 * one receive. The server binds a socket file, then polls the listener and its clients from one
 * detached thread; the client connects first and then blocks in a reader thread of its own. Both
 * run their callbacks on that thread, so a slow callback holds up the packets behind it. Sending
 * may come from other threads, and the connection's mutex keeps a send and a close apart.
 */
#include "PacketChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "DremlWire.h"
#include "port/port_fs.h"
#include "port/port_path.h"

namespace port {
namespace dreml {

namespace {

// Owner and group: the daemon's clients share its group.
constexpr mode_t kSocketMode = 0660;

// False when the path and its terminating zero do not fit sun_path: with the 108 bytes of Linux,
// 107 characters pass and 108 fail.
bool addressOf(const std::string& hostPath, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (hostPath.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, hostPath.c_str(), hostPath.size() + 1);
    return true;
}

// One packet, or false at the end of the connection.
bool receive(int fd, std::string& packet) {
    packet.resize(wire::kMaxPacket);
    for (;;) {
        // MSG_TRUNC makes recv return the packet's real length even when it is longer than the
        // buffer, which is how an oversized one is noticed. Such a packet comes back as an empty
        // string with true, so the connection goes on.
        const ssize_t got = ::recv(fd, &packet[0], packet.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        // A packet larger than any this side takes is refused whole.
        packet.resize(static_cast<size_t>(got) > wire::kMaxPacket ? 0 : static_cast<size_t>(got));
        return true;
    }
}

}  // namespace

Connection::~Connection() { close(); }

bool Connection::send(const std::string& packet) {
    // Held through the send, so that close() cannot give the descriptor back between the check and
    // the call; its number could by then belong to another file.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || packet.size() > wire::kMaxPacket) {
        return false;
    }
    for (;;) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // process; this way the send just fails.
        const ssize_t sent = ::send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        return sent == static_cast<ssize_t>(packet.size());
    }
}

void Connection::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag makes a second close do nothing, which matters because the destructor also closes.
    if (m_open) {
        m_open = false;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }
}

PacketServer::PacketServer(std::string devicePath, OnPacket onPacket, OnClosed onClosed)
        : m_devicePath(std::move(devicePath)), m_onPacket(std::move(onPacket)), m_onClosed(std::move(onClosed)) {}

bool PacketServer::start() {
    const std::string hostPath = port::path(m_devicePath);
    const std::string folder = hostPath.substr(0, hostPath.rfind('/'));
    sockaddr_un address;
    if (!port::makeFolders(folder) || !addressOf(hostPath, address)) {
        return false;
    }
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return false;
    }
    ::unlink(hostPath.c_str());  // a socket left by an earlier run
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(hostPath.c_str(), kSocketMode) != 0 || ::listen(listener, SOMAXCONN) != 0) {
        ::close(listener);
        return false;
    }
    // The thread owns what it uses: it outlives this object at process exit.
    OnPacket onPacket = m_onPacket;
    OnClosed onClosed = m_onClosed;
    std::thread([onPacket, onClosed, listener] { serve(listener, onPacket, onClosed); }).detach();
    return true;
}

void PacketServer::serve(int listener, const OnPacket& onPacket, const OnClosed& onClosed) {
    std::vector<std::shared_ptr<Connection>> clients;
    std::string packet;
    for (;;) {
        // Rebuilt each round with the listener first, so fds[i] belongs to clients[i - 1].
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& client : clients) {
            fds.push_back({client->fd(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::vector<std::shared_ptr<Connection>> still;
        for (size_t i = 1; i < fds.size(); ++i) {
            const auto& client = clients[i - 1];
            // Hang-ups and errors are reported without being asked for; they go to receive() like
            // data, and its failure ends the client.
            if (fds[i].revents == 0) {
                still.push_back(client);
                continue;
            }
            if (!receive(client->fd(), packet)) {
                client->close();
                if (onClosed) onClosed(client);
                continue;
            }
            onPacket(client, packet);
            still.push_back(client);
        }
        clients.swap(still);
        // Accepted only after the clients are handled, so the indices above hold; the new client
        // is polled from the next round on.
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back(std::make_shared<Connection>(fd));
            }
        }
    }
}

std::unique_ptr<PacketClient> PacketClient::connect(const std::string& devicePath, OnPacket onPacket,
                                                    OnClosed onClosed) {
    sockaddr_un address;
    if (!addressOf(port::path(devicePath), address)) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<PacketClient>(new PacketClient(fd, std::move(onPacket), std::move(onClosed)));
}

PacketClient::PacketClient(int fd, OnPacket onPacket, OnClosed onClosed)
        : m_connection(std::make_shared<Connection>(fd)), m_onPacket(std::move(onPacket)),
          m_onClosed(std::move(onClosed)) {
    // Started in the body, when the other members are initialised, because read() uses them at
    // once.
    m_reader = std::thread([this] { read(); });
}

PacketClient::~PacketClient() {
    // Set before the shutdown that wakes the reader, so that read() finds it and leaves onClosed
    // out. The descriptor is closed only after the join, as the reader may still be using it.
    m_closing = true;
    ::shutdown(m_connection->fd(), SHUT_RDWR);
    if (m_reader.joinable()) {
        m_reader.join();
    }
    m_connection->close();
}

void PacketClient::read() {
    std::string packet;
    while (receive(m_connection->fd(), packet)) {
        m_onPacket(packet);
    }
    if (m_onClosed && !m_closing) m_onClosed();
}

}  // namespace dreml
}  // namespace port
