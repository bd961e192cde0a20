// One datagram from a peer, as the socket IPC receives it: the task block
// and its payload are decoded and checked, then read as the handlers read
// them (parameter record, shared-buffer and proxy records).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "ujo_log.h"
#include "vipc_internal.h"

namespace {
int g_pair[2] = {-1, -1};
uint8_t g_payload[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ujoLog_setLevel(9);  // the refusals log a line each
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_pair);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t n = std::min(size, (size_t)VIPC_TASK_BLOCK_SIZE + UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 8);
    if (n == 0 || g_pair[0] < 0) return 0;
    if (send(g_pair[1], data, n, MSG_DONTWAIT) < 0) return 0;
    ujoVipc_taskBlock_t tb{};
    tb.payload = g_payload;
    int fd = -1;
    int got = recvMsgEx(g_pair[0], &tb, &fd, false);
    if (fd >= 0) close(fd);
    if (got <= 0) return 0;
    ujoVipc_parameter_t p{};
    marshallerToParameter(&p, &tb);
    logRecv(&tb, 1);
    if (tb.payload_len >= VIPC_SHBUF_WIRE_SIZE) {
        ujoVipc_sharedBuffer_t buffer;
        decodeSharedBuffer(tb.payload, &buffer);
    }
    if (tb.payload_len >= VIPC_PROXY_SERVICE_SIZE) {
        vipc_proxy_service_t service;
        decodeProxyService(tb.payload, &service);
    }
    return 0;
}
