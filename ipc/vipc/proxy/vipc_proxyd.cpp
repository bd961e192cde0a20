/* vipc_proxyd: runs the connection proxy of the socket IPC (service uuid
 * 32). Services register with it by uuid or name and clients reach them
 * through it; the library does the work, this program only decides what is
 * allowed. This build allows every request. Runs until killed. */
#include <stdio.h>
#include <string.h>

#include "ujo_log.h"
#include "ujo_vipc.h"

static int proxyHandler(ujoVipc_parameter_t *p) {
    (void)p;
    return 0; /* 0 allows register, unregister and connect requests */
}

int main(void) {
    ujoVipc_serverConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = UJO_VIPC_PROXY_SERVICE_UUID;
    c.service_handler = proxyHandler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.thread_option = UJO_VIPC_THREAD_BLOCKING;
    c.thread_pool = UJO_VIPC_OPTION_MARKER;
    c.thread_count = 2;
    int32_t h = -1;
    ujo_status_t rc = ujoVipc_start(&h, &c);
    if (rc != UJO_STATUS_OK) {
        fprintf(stderr, "vipc_proxyd: cannot start the proxy service: %d\n", (int)rc);
        return 1;
    }
    return 0;
}
