#include "service_link.h"

#include "ujo_vipc.h"

namespace netclient {
namespace {

constexpr uint16_t kServiceId = 1;
constexpr int kFail = -1;

int ignoreCallbacks(ujoVipc_parameter_t *) { return 0; }

}  // namespace

int ServiceLink::connect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ >= 0) return 0;
    ujoVipc_clientConfig_t config{};
    config.service_uuid = kServiceId;
    config.handler = ignoreCallbacks;
    config.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    if (ujoVipc_connect(&handle_, &config) == 0) return 0;
    handle_ = -1;
    return kFail;
}

int ServiceLink::disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle_ < 0) return 0;
    const int rc = ujoVipc_disconnect(&handle_);
    handle_ = -1;
    return rc == 0 ? 0 : kFail;
}

int32_t ServiceLink::handle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handle_;
}

int ServiceLink::sync(uint16_t function, void *buffer, uint32_t *length) {
    const int32_t h = handle();
    if (h < 0) return kFail;
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = function;
    p.request = buffer;
    p.request_length = *length;
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    if (ujoVipc_rpcSync(h, &p) != 0) return kFail;
    *length = p.request_length;
    return p.response_mode;
}

int ServiceLink::async(uint16_t function, const void *data, uint32_t length) {
    const int32_t h = handle();
    if (h < 0) return kFail;
    ujoVipc_rpcAsyncParams_t p{};
    p.function_id = function;
    p.data = const_cast<void *>(data);
    p.data_length = length;
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    return ujoVipc_rpcAsync(h, &p) == 0 ? 0 : kFail;
}

}  // namespace netclient
