// Requests of service 14 from outside: a client's events and calls with any
// payload, handed to the service's handler as the IPC library would.
#include <cstdint>
#include <cstring>
#include <vector>

#include "lurex_ipc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    ujoVipc_parameter_t p;
    std::memset(&p, 0, sizeof(p));
    p.client_id = data[0] % 4;
    const uint8_t kind = data[1] % 4;
    std::vector<uint8_t> payload(data + 3, data + size);
    uint32_t length = uint32_t(payload.size());
    int32_t status = 0;
    p.data = payload.empty() ? nullptr : payload.data();
    p.data_length = &length;
    p.status = &status;
    if (kind == 0) {  // a client comes or goes
        p.type = UJO_VIPC_MSG_EVENT;
        p.event_id = (data[2] & 1) ? CLIENT_UP : CLIENT_DOWN;
    } else {
        p.type = kind == 3 ? UJO_VIPC_MSG_SYNC : UJO_VIPC_MSG_ASYNC;
        p.function_id = (data[2] & 1) ? LUREX_IPC_FUNC_ANALYZE : LUREX_IPC_FUNC_ACTION;
    }
    lurexIpc_handler(&p);
    lurexIpc_handler(nullptr);
    return 0;
}
