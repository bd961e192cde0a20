#include <string.h>
#include <unistd.h>

#include <atomic>
#include <shared_mutex>
#include <vector>

#include "internal.h"
#include "ujo_vipc.h"

namespace tidyipc {

namespace {
/* Object numbers are unique in the process, whichever server creates. */
std::atomic<uint32_t> g_objectCounter{0};
}  // namespace

void VipcImpl::onCreate(VipcServer *owner, BinaryParcel &, uint16_t client) {
    server = owner;
    clientId = client;
}

ReplyFuture VipcImpl::send(ParcelPtr parcel) {
    if (!server) throw dead_object();
    return server->send(clientId, std::move(parcel));
}

VipcServer::VipcServer(uint16_t serviceId) {
    ujoVipc_serverConfig_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.service_uuid = serviceId;
    cfg.service_handler = &VipcServer::serviceHandlerStatic;
    cfg.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    cfg.reserved2 = 128;
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    cfg.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    cfg.user_context = this;
    int rc = ujoVipc_start(&handle, &cfg);
    if (rc != 0) {
        handle = -1;
        throw impl::runtime_error("failed to start server: " + std::to_string(rc));
    }
}

VipcServer::~VipcServer() {
    /* On a copy: pool tasks still read the handle until the pool stops. */
    int32_t h = handle;
    if (h >= 0) ujoVipc_stop(&h);
    impl::dropCalls(pendingLock, pending, [](const std::pair<uint16_t, uint32_t> &) { return true; });
    pool.stop();
    std::map<std::string, std::shared_ptr<VipcImpl>> gone;
    {
        std::lock_guard<std::mutex> g(objectLock);
        gone.swap(objects);
    }
}

void VipcServer::run() {
    for (;;) sleep(1);
}

size_t VipcServer::objectCount() {
    std::lock_guard<std::mutex> g(objectLock);
    return objects.size();
}

ReplyFuture VipcServer::send(uint16_t clientId, ParcelPtr parcel) {
    if (!parcel) parcel = std::make_unique<BinaryParcel>();
    return impl::startCall(
        pendingLock, pending, nextToken, [clientId](uint32_t t) { return std::make_pair(clientId, t); }, *parcel,
        [&](uint32_t token) { return impl::sendCallback(handle, clientId, TIDYIPC_FID_CALLBACK, *parcel, token); },
        [](int rc) { throw impl::runtime_error("failed to call callback: " + std::to_string(rc)); });
}

int VipcServer::serviceHandlerStatic(struct ujoVipc_parameter *param) {
    if (param && param->user_context) static_cast<VipcServer *>(param->user_context)->serviceHandler(param);
    return 0;
}

void VipcServer::serviceHandler(struct ujoVipc_parameter *p) {
    /* Runs on the library's thread: nothing may escape. */
    try {
        if (impl::closeReceivedDescriptors(p, true)) return;
        if (p->type == UJO_VIPC_MSG_ASYNC) {
            const uint8_t *data = static_cast<const uint8_t *>(p->data);
            uint32_t length = p->data_length ? *p->data_length : 0;
            if (!data) length = 0;
            uint32_t token = (uint32_t)(uintptr_t)p->user_data;
            if (p->function_id == TIDYIPC_FID_REQUEST)
                onRequest(data, length, p->client_id, token);
            else if (p->function_id == TIDYIPC_FID_CALLBACK_REPLY)
                onCallbackReply(data, length, p->client_id, token);
        } else if (p->type >= UJO_VIPC_MSG_EVENT && p->type <= 5 && p->event_id == CLIENT_DOWN) {
            uint16_t c = p->client_id;
            impl::dropCalls(pendingLock, pending, [c](const std::pair<uint16_t, uint32_t> &k) { return k.first == c; });
            std::vector<std::shared_ptr<VipcImpl>> gone;
            {
                /* Waits for the replies going out: none still on its way
                 * once the id can be handed to a new client. */
                std::unique_lock<std::shared_mutex> recording(replyLock);
                std::lock_guard<std::mutex> g(objectLock);
                departures[c]++;
                for (auto it = objects.begin(); it != objects.end();) {
                    if (it->second->clientId == c) {
                        gone.push_back(it->second);
                        it = objects.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
    } catch (...) {
    }
}

void VipcServer::onRequest(const uint8_t *data, uint32_t length, uint16_t clientId, uint32_t token) {
    std::vector<uint8_t> payload(data, data + length);
    /* Requests and client-down reports come in order on this thread: the
     * count tells whether the sender left before its request ran. */
    uint32_t session;
    {
        std::lock_guard<std::mutex> g(objectLock);
        session = departuresOf(clientId);
    }
    pool.queue([this, payload = std::move(payload), clientId, token, session]() mutable {
        BinaryParcel request;
        request.buffer = std::move(payload);
        BinaryParcel reply;
        impl::runToReply(reply, [&] { execute(request, clientId, session, reply); });
        sendReply(clientId, session, token, reply);
    });
}

uint32_t VipcServer::departuresOf(uint16_t clientId) const {
    auto it = departures.find(clientId);
    return it == departures.end() ? 0 : it->second;
}

void VipcServer::sendReply(uint16_t clientId, uint32_t session, uint32_t token, const BinaryParcel &reply) {
    /* The socket IPC gives a departed client's id to the next client once
     * the departure is handled: a reply to a client that left meanwhile
     * would reach that one, as the answer to its own call of that token. */
    std::shared_lock<std::shared_mutex> sending(replyLock);
    {
        std::lock_guard<std::mutex> g(objectLock);
        if (departuresOf(clientId) != session) return;
    }
    (void)impl::sendCallback(handle, clientId, TIDYIPC_FID_REPLY, reply, token);
}

void VipcServer::execute(BinaryParcel &request, uint16_t clientId, uint32_t session, BinaryParcel &reply) {
    std::string objectName;
    request.readString(objectName);
    if (objectName != TIDYIPC_ROOT_NAME) {
        std::shared_ptr<VipcImpl> obj;
        {
            std::lock_guard<std::mutex> g(objectLock);
            /* Only the client that created an object may use it; to any
             * other it does not exist. */
            auto it = objects.find(objectName);
            if (it == objects.end() || it->second->clientId != clientId) throw dead_object();
            obj = it->second;
        }
        std::string method;
        request.readString(method);
        auto m = obj->methods.find(method);
        if (m == obj->methods.end()) throw impl::out_of_range("cannot find " + method);
        m->second(request, &reply);
    } else {
        std::string method;
        request.readString(method);
        if (method == "create") {
            std::string type;
            request.readString(type);
            std::string name = type + "-" + std::to_string(g_objectCounter.fetch_add(1) + 1);
            auto f = factories.find(type);
            if (f == factories.end()) throw impl::out_of_range("cannot find " + type);
            std::shared_ptr<VipcImpl> obj = f->second();
            if (!obj) throw impl::out_of_range("cannot find " + type);
            obj->name = name;
            obj->onCreate(this, request, clientId);
            std::shared_ptr<VipcImpl> replaced;
            {
                std::lock_guard<std::mutex> g(objectLock);
                /* A client that went away meanwhile would never have its
                 * object removed (its id may even belong to a new client
                 * by now): the object is not kept. */
                if (departuresOf(clientId) != session) throw dead_object();
                auto &slot = objects[name];
                replaced.swap(slot);
                slot = obj;
            }
            reply.writeString(name);
        } else if (method == "destroy") {
            std::string name;
            request.readString(name);
            std::shared_ptr<VipcImpl> gone;
            std::lock_guard<std::mutex> g(objectLock);
            auto it = objects.find(name);
            if (it != objects.end() && it->second->clientId == clientId) {
                gone = it->second;
                objects.erase(it);
            }
        } else {
            throw impl::out_of_range("unsupported root method " + method);
        }
    }
    if (reply.size() > TIDYIPC_MAX_PARCEL) throw impl::runtime_error("reply is too big");
}

void VipcServer::onCallbackReply(const uint8_t *data, uint32_t length, uint16_t clientId, uint32_t token) {
    /* Only the client that was called can answer the call. */
    impl::finishCall(pendingLock, pending, std::make_pair(clientId, token), data, length);
}

}  // namespace tidyipc
