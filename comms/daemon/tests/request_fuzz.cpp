// Any task delivered to talkd's service: the first three bytes pick the
// task kind and the function id, the rest is the payload exactly as long as
// it came (no NUL added). No proxy is connected, so requests are refused
// after their payload is read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "talkd/CommsVipcServiceManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    ujoVipc_parameter_t task;
    std::memset(&task, 0, sizeof task);
    task.type = data[0] % 5;
    task.function_id = static_cast<uint16_t>(data[1] | (data[2] << 8));
    task.event_id = task.type == UJO_VIPC_MSG_EVENT ? static_cast<uint16_t>(0xFFF0 + (data[1] & 0xF)) : 0;
    if (task.event_id == CLIENT_UP) task.event_id = 0;  // no client in a fuzz run
    std::vector<uint8_t> payload(data + 3, data + size);
    uint32_t length = static_cast<uint32_t>(payload.size());
    task.data = payload.empty() ? nullptr : payload.data();
    task.data_length = &length;
    commsPackage::TalkDaemon::CommsVipcServiceManager::vipcServiceHandler(&task);
    return 0;
}
