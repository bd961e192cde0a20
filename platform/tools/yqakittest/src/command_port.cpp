#include "command_port.h"

#include "ujo_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yqakittest {
namespace {

constexpr const char *kTag = "yqakit_test_server";
constexpr int kBacklog = 2;

#define PORT_LOG(level, ...) ujoLog_log(0, level, kTag, __VA_ARGS__)

}  // namespace

CommandPort::~CommandPort() {
    stop();
    join();
    closeAll();
    for (int &fd : stopPipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void CommandPort::stop() {
    if (stopPipe_[1] < 0) return;
    const char byte = 1;
    ssize_t ignored = write(stopPipe_[1], &byte, 1);
    (void)ignored;
}

bool CommandPort::start(uint16_t port) {
    if (thread_.joinable()) return false;
    if (stopPipe_[0] < 0 && pipe2(stopPipe_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this, port] { serve(port); });
    pthread_setname_np(thread_.native_handle(), "server_thread");
    return true;
}

void CommandPort::join() {
    if (thread_.joinable()) thread_.join();
}

void CommandPort::queueText(const char *text) {
    char message[kMessageSize] = {};
    std::strncpy(message, text, sizeof message - 1);
    const int status = ujoMq_put(queue_, message, kQueueWaitMs);
    if (status != 0) PORT_LOG(4, "Failed to add %s to queue.Status:%d", message, status);
}

int CommandPort::listenOn(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        PORT_LOG(4, "Failed to create socket errno: %u", static_cast<unsigned>(errno));
        return -1;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        PORT_LOG(4, "setsockopt(SO_REUSEADDR) failed");
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        PORT_LOG(4, "Failed to bind socket errno: %u", static_cast<unsigned>(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, kBacklog) != 0) {
        PORT_LOG(4, "Failed to listen errno: %u", static_cast<unsigned>(errno));
        close(fd);
        return -1;
    }
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    PORT_LOG(2, "Server Socket Listening on port %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    bound_ = ntohs(addr.sin_port);
    return fd;
}

// False once "exit" has been read.
bool CommandPort::readFrom(size_t place) {
    // One byte short of a message, so that the text keeps its terminator
    // and nothing read is dropped: the rest comes as the next message.
    char text[kMessageSize] = {};
    const int fd = connections_[place];
    const ssize_t n = read(fd, text, kMessageSize - 1);
    if (n <= 0) {
        PORT_LOG(2, "bytes_read is 0");
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        close(fd);
        connections_[place] = -1;
        return true;
    }
    queueText(text);
    return std::strncmp(text, "exit", 4) != 0;
}

void CommandPort::serve(uint16_t port) {
    listen_ = listenOn(port);
    if (listen_ < 0) {
        const char exitText[kMessageSize] = "exit";
        const int status = ujoMq_put(queue_, exitText, kQueueWaitMs);
        if (status != 0) PORT_LOG(4, "Failed to add 'exit' to queue.Status:%d", status);
        return;
    }
    PORT_LOG(2, "child process socket");
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listen_, &readable);
        FD_SET(stopPipe_[0], &readable);
        int highest = std::max(listen_, stopPipe_[0]);
        for (int fd : connections_) {
            if (fd < 0) continue;
            FD_SET(fd, &readable);
            highest = std::max(highest, fd);
        }
        if (select(highest + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            if (errno != EINTR) PORT_LOG(4, "select error");
            continue;
        }
        if (FD_ISSET(stopPipe_[0], &readable)) return;
        if (FD_ISSET(listen_, &readable)) {
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                PORT_LOG(4, "Failed to accept new socket errno: %u", static_cast<unsigned>(errno));
            } else {
                std::lock_guard<std::mutex> lock(connectionsMutex_);
                auto free = std::find(connections_.begin(), connections_.end(), -1);
                // Beyond three the connection is accepted and held, never served.
                if (free != connections_.end())
                    *free = fd;
                else
                    unserved_.push_back(fd);
            }
        }
        for (size_t place = 0; place < connections_.size(); ++place) {
            const int fd = connections_[place];
            if (fd < 0 || !FD_ISSET(fd, &readable)) continue;
            if (!readFrom(place)) {
                close(listen_);
                listen_ = -1;
                return;
            }
        }
    }
}

void CommandPort::broadcast(const std::string &text) {
    char block[kMessageSize] = {};
    std::memcpy(block, text.data(), std::min(text.size(), kMessageSize - 1));
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (int fd : connections_) {
        if (fd < 0) continue;
        if (send(fd, block, sizeof block, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof block))
            PORT_LOG(4, "write failed %d", errno);
    }
}

void CommandPort::closeAll() {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (int &fd : connections_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    for (int fd : unserved_) close(fd);
    unserved_.clear();
    if (listen_ >= 0) close(listen_);
    listen_ = -1;
}

}  // namespace yqakittest
