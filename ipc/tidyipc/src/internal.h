/* Helpers shared by the client and the server side. */
#ifndef TIDYIPC_INTERNAL_H
#define TIDYIPC_INTERNAL_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tidyipc/tidyipc_vipc.h"

struct ujoVipc_parameter;

namespace tidyipc {
namespace impl {

/* Descriptor messages of the socket IPC: asynchronous (kind 1) to a
 * service, callback (kind 2) to a client. Parcels never carry descriptors,
 * so a handler that receives them owns them and closes them all. */
enum : uint16_t {
    DESCRIPTORS_TO_SERVICE = 0xFFF5,
    DESCRIPTORS_TO_CLIENT = 0xFFF4,
};
/* True (and the descriptors closed) when p is such a message. */
bool closeReceivedDescriptors(const struct ujoVipc_parameter *p, bool toService);

/* Call tokens travel as the 32-bit user-data word. They are kept below
 * 0x80000000: the socket IPC passes such words through unchanged. */
uint32_t nextCallToken(uint32_t &counter, const std::function<bool(uint32_t)> &inUse);

/* Completes a pending call with a received reply parcel: success byte 1
 * gives the parcel (positioned after the byte); otherwise the error text
 * becomes dead_object or runtime_error. A reply too short to read becomes
 * the parcel's read error. */
void completeReply(ReplyPromise &promise, ParcelPtr reply);

using PromisePtr = std::shared_ptr<ReplyPromise>;

/* Starts a call: checks the parcel's size, registers a promise under a
 * fresh token (the table key is keyOf(token)) and hands the token to
 * `transmit`. A non-zero status from it unregisters the call again and goes
 * to `fail`, which throws. */
template <class Key, class KeyOf, class Transmit, class Fail>
ReplyFuture startCall(std::mutex &lock, std::map<Key, PromisePtr> &pending, uint32_t &counter, KeyOf keyOf,
                      const BinaryParcel &parcel, Transmit transmit, Fail fail) {
    if (parcel.size() > TIDYIPC_MAX_PARCEL) throw runtime_error("message is too big");
    auto promise = std::make_shared<ReplyPromise>();
    ReplyFuture future = promise->get_future();
    uint32_t token;
    {
        std::lock_guard<std::mutex> g(lock);
        token = nextCallToken(counter, [&](uint32_t t) { return pending.count(keyOf(t)) != 0; });
        pending[keyOf(token)] = promise;
    }
    int rc = transmit(token);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> g(lock);
            pending.erase(keyOf(token));
        }
        fail(rc);
    }
    return future;
}

/* Ends the pending call under `key` with the received reply bytes; a reply
 * nobody waits for (any more) is dropped. */
template <class Key>
void finishCall(std::mutex &lock, std::map<Key, PromisePtr> &pending, const Key &key, const uint8_t *data,
                uint32_t length) {
    auto reply = std::make_unique<BinaryParcel>();
    if (length) reply->buffer.assign(data, data + length);
    PromisePtr promise;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = pending.find(key);
        if (it == pending.end()) return;
        promise = std::move(it->second);
        pending.erase(it);
    }
    completeReply(*promise, std::move(reply));
}

/* Drops the pending calls whose key `which` selects; their waiters get
 * broken-promise errors once the lock is released. */
template <class Key, class Which>
void dropCalls(std::mutex &lock, std::map<Key, PromisePtr> &pending, Which which) {
    std::vector<PromisePtr> dropped;
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = pending.begin(); it != pending.end();) {
            if (which(it->first)) {
                dropped.push_back(std::move(it->second));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

/* Sends a parcel as an asynchronous call of a client connection. */
int sendAsync(int32_t handle, uint16_t functionId, const BinaryParcel &parcel, uint32_t callbackType,
              uint16_t callbackId, uint32_t token);
/* Sends a parcel as a callback (type id, `callbackId`) to a client. */
int sendCallback(int32_t handle, uint16_t clientId, uint16_t callbackId, const BinaryParcel &parcel,
                 uint32_t token);

/* Replaces `reply` by an error reply carrying `text`, cut so the reply
 * still fits one message. */
void makeErrorReply(BinaryParcel &reply, const char *text);

/* Runs `body` and turns what it throws into an error reply. */
void runToReply(BinaryParcel &reply, const std::function<void()> &body);

}  // namespace impl
}  // namespace tidyipc

#endif
