// Requests as the socket IPC hands them to the service: a type byte, the
// mixed function and interface identifier, the caller's group, then the
// request bytes. Nothing may read beyond the request or write beyond the
// library's reply room.
#include "netsvc_internal.h"

#include "ujo_vipc.h"

#include <cstring>
#include <vector>

extern "C" int ujoNetSvc_vipcServiceHandler(ujoVipc_parameter_t *message);

namespace {

bool setUp() {
    ujoLog_setLevel(5);  // quiet
    netcore::netSvcInit();
    netcore::wifiSvcInit();
    netcore::stationEvent(121, nullptr, 0);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    if (size < 4) return 0;
    // The reply room the library offers is its largest payload; the request
    // sits at its start and the rest is left as the library leaves it.
    std::vector<uint8_t> buffer(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE, 0);
    const size_t length = std::min(size - 4, buffer.size());
    std::memcpy(buffer.data(), data + 4, length);
    uint32_t dataLength = static_cast<uint32_t>(length);
    int32_t status = 0;
    ujoVipc_parameter_t message{};
    message.type = data[0] % 5;
    message.function_id = static_cast<uint16_t>(data[1] | data[2] << 8);
    message.gid = data[3] == 0 ? 0 : 1000 + data[3];
    message.data = buffer.data();
    message.data_length = &dataLength;
    message.status = &status;
    ujoNetSvc_vipcServiceHandler(&message);
    return 0;
}
