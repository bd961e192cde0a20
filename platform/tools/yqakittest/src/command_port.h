// The TCP command port of the accessory kit test program: a server thread
// that takes up to three connections, queues every piece of text read from
// them (at most 1024 bytes, as one message of the program's queue) and ends
// after reading "exit"; and the output side, which sends every result line
// to each connection as one zero-padded 1024-byte block.
#ifndef YQAKITTEST_COMMAND_PORT_H
#define YQAKITTEST_COMMAND_PORT_H

#include "ujo_osal.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yqakittest {

constexpr size_t kMessageSize = 1024;
constexpr size_t kMaxConnections = 3;
constexpr uint32_t kQueueWaitMs = 2000;

class CommandPort {
public:
    explicit CommandPort(ujoMq_t queue) : queue_(queue) {}
    ~CommandPort();
    CommandPort(const CommandPort &) = delete;
    CommandPort &operator=(const CommandPort &) = delete;

    // Starts the server thread on `port` (0: any free port, for tests); a
    // port that cannot be served queues "exit" and ends the thread.
    bool start(uint16_t port);
    // Blocks until the server thread has ended.
    void join();
    // Ends the server thread as "exit" would, without queueing anything.
    void stop();
    // The port being served once the thread listens; 0 before (or on failure).
    uint16_t boundPort() const { return bound_; }
    // Sends one output line to every connection.
    void broadcast(const std::string &text);

private:
    void serve(uint16_t port);
    int listenOn(uint16_t port);
    void queueText(const char *text);
    bool readFrom(size_t place);
    void closeAll();

    ujoMq_t queue_;
    std::thread thread_;
    std::atomic<uint16_t> bound_{0};
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::mutex connectionsMutex_;
    std::array<int, kMaxConnections> connections_{{-1, -1, -1}};
    std::vector<int> unserved_;
};

}  // namespace yqakittest

#endif
