/* SEQPACKET sockets under port::path: a server that takes any number of
 * clients on one thread of its own and hands each packet to a callback
 * with the connection it came on; a client with a reader thread. */
#ifndef PORT_DREML_PACKET_CHANNEL_H
#define PORT_DREML_PACKET_CHANNEL_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace port {
namespace dreml {

// One end of a connection; sending on a closed one fails quietly.
class Connection {
public:
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection();
    bool send(const std::string& packet);
    void close();
    int fd() const { return m_fd; }

private:
    std::mutex m_mutex;
    int m_fd;
    bool m_open = true;
};

class PacketServer {
public:
    using OnPacket = std::function<void(const std::shared_ptr<Connection>&, const std::string&)>;
    // Once per connection, when its client has gone.
    using OnClosed = std::function<void(const std::shared_ptr<Connection>&)>;
    PacketServer(std::string devicePath, OnPacket onPacket, OnClosed onClosed = nullptr);
    // Serves until the process ends. False when the socket cannot listen.
    bool start();

private:
    static void serve(int listener, const OnPacket& onPacket, const OnClosed& onClosed);

    std::string m_devicePath;
    OnPacket m_onPacket;
    OnClosed m_onClosed;
};

class PacketClient {
public:
    using OnPacket = std::function<void(const std::string&)>;
    using OnClosed = std::function<void()>;
    // Null when nothing listens at the path. `onClosed`, when given, runs
    // on the reader once the host has gone (not when this end is closed).
    static std::unique_ptr<PacketClient> connect(const std::string& devicePath, OnPacket onPacket,
                                                 OnClosed onClosed = nullptr);
    // Ends the reader; not from inside its own callback.
    ~PacketClient();
    bool send(const std::string& packet) { return m_connection->send(packet); }

private:
    PacketClient(int fd, OnPacket onPacket, OnClosed onClosed);
    void read();

    std::shared_ptr<Connection> m_connection;
    OnPacket m_onPacket;
    OnClosed m_onClosed;
    std::atomic<bool> m_closing{false};
    std::thread m_reader;
};

}  // namespace dreml
}  // namespace port

#endif
