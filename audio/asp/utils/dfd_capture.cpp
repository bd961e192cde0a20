// The external capture server hands over four descriptors, one per message,
// each as SCM_RIGHTS ancillary data.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <port/port_path.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "utils_log.h"
#include "voxdsp/asp/asp_utils.h"

namespace asp {

const char *const kDfdServerPath = "/data/dfd/domain_server";

namespace {

// A stream socket needs at least one ordinary byte to carry ancillary data, so a few payload bytes
// are read; their content is ignored.
constexpr size_t kPayloadMax = 16;
constexpr int kDescriptorCount = 4;
// A server that stops answering must not hold the IPC thread for ever.
constexpr int kReceiveTimeoutSeconds = 2;

void onHangup(int signal) { UTILS_INFO("Signal received: %d", signal); }

// The default action of SIGHUP ends the process; with this handler the process carries on. The
// handler is process-wide, and call_once keeps later captures from installing it again.
void installHangupHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onHangup;
        sigemptyset(&action.sa_mask);
        sigaction(SIGHUP, &action, nullptr);
    });
}

// One descriptor from one message; -1 when none came. Any further
// descriptors in the message are closed so none leaks.
int receiveDescriptor(int sock) {
    constexpr const char *fn = "getStreamingSockets";
    char payload[kPayloadMax];
    iovec io{payload, sizeof(payload)};
    // Room for four descriptors although one is expected, so that extra ones arrive here and can
    // be closed. The alignment is what the cmsghdr access below needs.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive, leaving no gap in
    // which a forked child could inherit them.
    const ssize_t got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (got <= 0) {
        UTILS_ERR("%s(): Failed to receive msg for file descriptor. client socket=%d", fn, sock);
        return -1;
    }
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // CMSG_LEN(0) is the header part, so the rest is the descriptor array: 8 bytes after it
        // mean two 4-byte descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (fd < 0)
                fd = received;
            else
                close(received);
        }
    }
    if (fd < 0) {
        UTILS_ERR("%s(): Received empty message. client socket=%d", fn, sock);
        return -1;
    }
    UTILS_INFO("%s(): Received message successfully. fd=%d, client socket=%d", fn, fd, sock);
    return fd;
}

}  // namespace

// Leaves -1 in each slot that got no descriptor, and reports failure in no other way. The caller
// owns the descriptors it gets and must close them.
void initiateDfdCapture(asp_pipeline_type_t type, int fds[4]) {
    constexpr const char *fn = "initiateDfdCapture";
    for (int i = 0; i < kDescriptorCount; ++i) fds[i] = -1;
    installHangupHandler();
    const std::string path = port::path(kDfdServerPath);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        UTILS_ERR("%s(): Error connecting to dfd domain server %s, pipeline=%d", fn, path.c_str(), type);
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and its last byte is not written, so sun_path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    UTILS_INFO("%s(): Connecting to external dfd_cmd domain server %s, pipeline=%d", fn, path.c_str(), type);
    if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        UTILS_ERR("%s(): Error connecting to dfd domain server %s, pipeline=%d", fn, path.c_str(), type);
        close(sock);
        return;
    }
    UTILS_INFO("%s(): Connection successful on socket=%d, pipeline=%d", fn, sock, type);
    // The limit applies to each recvmsg, not to the whole exchange.
    timeval timeout{kReceiveTimeoutSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    UTILS_ERR("%s(): client socket=%d", "getStreamingSockets", sock);
    for (int i = 0; i < kDescriptorCount; ++i) {
        // A message without a descriptor also gives -1 but does not set errno. Clearing it first
        // keeps an old EAGAIN from looking like a timeout.
        errno = 0;
        fds[i] = receiveDescriptor(sock);
        if (fds[i] < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the server went quiet
    }
    if (shutdown(sock, SHUT_RDWR) != 0)
        UTILS_ERR("%s(): Shutdown failed on socket %d. error: %s", fn, sock, std::strerror(errno));
    close(sock);
}

}  // namespace asp
