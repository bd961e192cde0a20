#include <string.h>
#include <unistd.h>

#include <chrono>

#include "internal.h"
#include "ujo_vipc.h"
#include "ujo_vipc_clock.h"

namespace tidyipc {

const char *const TIDYIPC_ROOT_NAME = "IRoot-0";

namespace impl {

bool closeReceivedDescriptors(const struct ujoVipc_parameter *p, bool toService) {
    if (!p) return false;
    bool isDescriptors = toService ? p->type == UJO_VIPC_MSG_ASYNC && p->function_id == DESCRIPTORS_TO_SERVICE &&
                                         !(p->callback && p->callback_id == DESCRIPTORS_TO_SERVICE)
                                   : p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == DESCRIPTORS_TO_CLIENT;
    if (!isDescriptors) return false;
    const auto *msg = static_cast<const ujoVipc_sharedFdMsg_t *>(p->data);
    if (!msg || !msg->fds) return true;
    for (int32_t i = 0; i < msg->num_fds && i < UJO_VIPC_MAX_SHARED_FD; i++)
        if (msg->fds[i] > 0) close(msg->fds[i]);
    return true;
}

uint32_t nextCallToken(uint32_t &counter, const std::function<bool(uint32_t)> &inUse) {
    do {
        counter = (counter + 1) & 0x7FFFFFFFu;
    } while (counter == 0 || inUse(counter));
    return counter;
}

void completeReply(ReplyPromise &promise, ParcelPtr reply) {
    try {
        uint8_t ok = 0;
        reply->readRaw(1, &ok);
        if (ok == 1) {
            promise.set_value(std::move(reply));
            return;
        }
        std::string text;
        reply->readString(text);
        if (text == DEAD_OBJECT_TEXT)
            promise.set_exception(std::make_exception_ptr(dead_object()));
        else
            promise.set_exception(std::make_exception_ptr(runtime_error(text)));
    } catch (const std::future_error &) {
        /* Already completed: nothing more to tell the waiter. */
    } catch (...) {
        try {
            promise.set_exception(std::current_exception());
        } catch (...) {
        }
    }
}

int sendAsync(int32_t handle, uint16_t functionId, const BinaryParcel &parcel, uint32_t callbackType,
              uint16_t callbackId, uint32_t token) {
    ujoVipc_rpcAsyncParams_t ap;
    memset(&ap, 0, sizeof(ap));
    ap.function_id = functionId;
    ap.data = const_cast<uint8_t *>(parcel.buffer.data());
    ap.data_length = (uint32_t)parcel.size();
    ap.callback_type = callbackType;
    ap.callback_id = callbackId;
    ap.user_data = (void *)(uintptr_t)token;
    return ujoVipc_rpcAsync(handle, &ap);
}

int sendCallback(int32_t handle, uint16_t clientId, uint16_t callbackId, const BinaryParcel &parcel,
                 uint32_t token) {
    ujoVipc_callbackParams_t cb;
    memset(&cb, 0, sizeof(cb));
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = callbackId;
    cb.data = const_cast<uint8_t *>(parcel.buffer.data());
    cb.data_length = (uint32_t)parcel.size();
    cb.user_data = (void *)(uintptr_t)token;
    return ujoVipc_callback(handle, clientId, &cb);
}

void makeErrorReply(BinaryParcel &reply, const char *text) {
    reply = BinaryParcel();
    const uint8_t zero = 0;
    reply.writeRaw(&zero, 1);
    /* success byte + length word */
    const size_t room = TIDYIPC_MAX_PARCEL - 1 - 4;
    if (text && strlen(text) > room) {
        std::string cut(text, room);
        reply.writeCString(cut.c_str());
    } else {
        reply.writeCString(text);
    }
}

void runToReply(BinaryParcel &reply, const std::function<void()> &body) {
    reply = BinaryParcel();
    const uint8_t one = 1;
    reply.writeRaw(&one, 1);
    try {
        body();
    } catch (const std::exception &e) {
        makeErrorReply(reply, e.what());
    } catch (...) {
        makeErrorReply(reply, "unknown exception");
    }
}

/* The second counts on the socket IPC's clock (ujo_vipc_clock.h). */
constexpr int64_t kReplyTimeoutMs = 1000;

std::unique_ptr<BinaryParcel> get_with_to(std::future<std::unique_ptr<BinaryParcel>> &f) {
    const int64_t until = ujoVipc_clockNowMs() + kReplyTimeoutMs;
    while (f.wait_for(std::chrono::milliseconds(ujoVipc_clockLookAgainMs(until))) != std::future_status::ready) {
        if (ujoVipc_clockNowMs() >= until) throw runtime_error("tidyipc: reply timeout");
    }
    return f.get();
}

std::unique_ptr<BinaryParcel> get_with_to(std::future<std::unique_ptr<BinaryParcel>> &&f) { return get_with_to(f); }

}  // namespace impl
}  // namespace tidyipc
