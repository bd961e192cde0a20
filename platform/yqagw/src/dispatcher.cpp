// The stack's dispatcher: messages obtained from and posted through the
// host's dispatcher, and the handler that runs them on its thread.
#include "gateway.h"

#include "yqagw_os.h"

#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kModule = "dispatcher";

int handlerTrampoline(uint32_t event, ujoYqaDispatcherMsg_t *message) {
    return gateway().dispatcherHandler(event, message);
}

bool isTransportEvent(uint32_t event) {
    return event >= YQA_DISPATCH_CONNECT_ADDRESS && event <= YQA_DISPATCH_SEND_RESPONSE && event != 701;
}

}  // namespace

int Gateway::setDispatcherOperations(const ujoYqaDispatcherOps_t *operations) {
    if (operations == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    ops_ = *operations;
    return YQA_STATUS_SUCCESS;
}

ujoYqaDispatcherMsg_t *Gateway::dispatcherGetMsg() {
    ujoYqaDispatcherMsg_t *message = ops_.allocate != nullptr ? ops_.allocate() : nullptr;
    if (message == nullptr) {
        GW_LOG(kModule, 4, "%s failed allocating msg", __func__);
        return nullptr;
    }
    std::memset(message, 0, sizeof *message);
    return message;
}

int Gateway::dispatcherPost(uint32_t event, ujoYqaDispatcherMsg_t *message) {
    if (ops_.post == nullptr) {
        if (ops_.release != nullptr && message != nullptr) ops_.release(message);
        return -25;
    }
    const int result = ops_.post(event, message, sizeof *message, 0, handlerTrampoline);
    if (result != 0 && ops_.release != nullptr) ops_.release(message);
    return result;
}

int Gateway::dispatcherFreeData(void *pointer) {
    GW_LOG(kModule, 1, "%s()", __func__);
    if (pointer == nullptr) {
        GW_LOG(kModule, 4, "%s NULL ptr", __func__);
        return -11;
    }
    ujoYqaDispatcherMsg_t *message = dispatcherGetMsg();
    if (message == nullptr) return -4;
    message->data = pointer;
    message->dataOwned = 1;
    return dispatcherPost(kHandledFreeEvent, message);
}

int Gateway::dispatcherHandler(uint32_t event, ujoYqaDispatcherMsg_t *message) {
    if (message == nullptr) {
        GW_LOG(kModule, 4, "%s() Null message", __func__);
        return -11;
    }
    GW_LOG(kModule, 1, "%s() process message event=%d", __func__, static_cast<int>(event));
    if (isTransportEvent(event)) {
        transportDispatch(event, *message);
    } else if (event == YQA_DISPATCH_EVALUATE) {
        MainLock lock(*this);
        builder_.evaluate();
    } else {
        GW_LOG(kModule, 4, "%s() Invalid Event ID", __func__);
        return -1;
    }
    if (message->dataOwned != 0 && message->data != nullptr) {
        osMemFree(message->data);
        message->data = nullptr;
    }
    return 0;
}

void Gateway::mainMutexAcquire() {
    if (mainMutex_ == nullptr || ujoMutex_acquire(mainMutex_) != 0)
        GW_LOG(kModule, 4, "%s Failed to acquire mutex", __func__);
}

void Gateway::mainMutexRelease() {
    if (mainMutex_ == nullptr || ujoMutex_release(mainMutex_) != 0)
        GW_LOG(kModule, 4, "%s Failed to release mutex", __func__);
}

void Gateway::postEvaluate() {
    ujoYqaDispatcherMsg_t *message = dispatcherGetMsg();
    if (message != nullptr) dispatcherPost(YQA_DISPATCH_EVALUATE, message);
}

int Gateway::postCommand(uint32_t event, uint8_t kind, const uint8_t *address, uint16_t value) {
    ujoYqaDispatcherMsg_t *message = dispatcherGetMsg();
    if (message == nullptr) return -4;
    message->transport = kind;
    if (address != nullptr) std::memcpy(message->address, address, sizeof message->address);
    message->value = value;
    return dispatcherPost(event, message);
}

}  // namespace yqagw
