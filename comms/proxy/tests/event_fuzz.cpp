// Any event delivered to the proxy: the first two bytes are the event id,
// the rest is the payload exactly as long as it came (no NUL added).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "talkproxy/CommsVipcClientManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    ujoVipc_parameter_t task;
    std::memset(&task, 0, sizeof task);
    task.type = UJO_VIPC_MSG_EVENT;
    task.event_id = static_cast<uint16_t>(data[0] | (data[1] << 8));
    // Server down would start reconnecting: not an input a peer sends.
    if (task.event_id == SERVER_DOWN) task.event_id = 0;
    std::vector<uint8_t> payload(data + 2, data + size);
    uint32_t length = static_cast<uint32_t>(payload.size());
    task.data = payload.empty() ? nullptr : payload.data();
    task.data_length = &length;
    commsPackage::talkClientProxy::CommsVipcClientManager::vipcClientHandler(&task);
    return 0;
}
