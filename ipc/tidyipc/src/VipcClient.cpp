#include <string.h>

#include <atomic>
#include <vector>

#include "internal.h"
#include "ujo_vipc.h"

namespace tidyipc {

VipcClient::VipcClient(uint16_t serviceId) {
    ujoVipc_clientConfig_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.service_uuid = serviceId;
    cfg.handler = &VipcClient::clientHandlerStatic;
    cfg.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    cfg.user_context = this;
    /* Marked before connecting: a server that goes away at once reports
     * it through the handler, possibly before ujoVipc_connect returns, and
     * that report must not be overwritten. */
    {
        std::lock_guard<std::mutex> g(pendingLock);
        connected = 1;
    }
    int rc = ujoVipc_connect(&handle, &cfg);
    if (rc != 0) {
        handle = -1;
        connected = 0;
        throw impl::runtime_error("tidyipc: failed to connect to server: " + std::to_string(rc));
    }
}

VipcClient::~VipcClient() {
    alive->store(false);
    /* Disconnect even after the server went away: it waits for a handler
     * that may still be running on this object (the library's own
     * disconnect after a server-down makes this a no-op). */
    /* On a copy: pool tasks still read the handle until the pool stops
     * (a call on a closed handle fails harmlessly). */
    int32_t h = handle;
    if (h >= 0) ujoVipc_disconnect(&h);
    dropAllCalls();
    pool.stop();
    std::lock_guard<std::mutex> g(proxiesLock);
    proxies.clear();
}

bool VipcClient::isConnected() const {
    std::lock_guard<std::mutex> g(const_cast<std::mutex &>(pendingLock));
    return connected != 0;
}

ReplyFuture VipcClient::send(ParcelPtr parcel) {
    if (!parcel) parcel = std::make_unique<BinaryParcel>();
    /* The socket IPC reports the server's death before it tears the
     * connection down; a send in between fails as a broken pipe. A client
     * that has heard of the death fails every call the same way, at once. */
    if (!isConnected()) throw dead_object();
    return impl::startCall(
        pendingLock, pending, nextToken, [](uint32_t t) { return t; }, *parcel,
        [&](uint32_t token) {
            return impl::sendAsync(handle, TIDYIPC_FID_REQUEST, *parcel, UJO_VIPC_CALLBACK_ID, TIDYIPC_FID_REPLY,
                                   token);
        },
        [this](int rc) {
            /* Also a send that failed because the death came meanwhile. */
            const bool gone = rc == UJO_STATUS_NOT_FOUND || rc == UJO_STATUS_OWNER_DEAD || !isConnected();
            if (gone) {
                std::lock_guard<std::mutex> g(pendingLock);
                connected = 0;
                throw dead_object();
            }
            throw impl::runtime_error("failed to send message: " + std::to_string(rc));
        });
}

int VipcClient::clientHandlerStatic(struct ujoVipc_parameter *param) {
    if (param && param->user_context) static_cast<VipcClient *>(param->user_context)->clientHandler(param);
    return 0;
}

void VipcClient::clientHandler(struct ujoVipc_parameter *p) {
    /* Runs on the library's thread: nothing may escape. */
    try {
        if (impl::closeReceivedDescriptors(p, false)) return;
        if (p->type == UJO_VIPC_MSG_CALLBACK) {
            const uint8_t *data = static_cast<const uint8_t *>(p->data);
            uint32_t length = p->data_length ? *p->data_length : 0;
            if (!data) length = 0;
            uint32_t token = (uint32_t)(uintptr_t)p->user_data;
            if (p->function_id == TIDYIPC_FID_REPLY)
                onReply(data, length, token);
            else if (p->function_id == TIDYIPC_FID_CALLBACK)
                onCallback(data, length, token);
        } else if (p->type >= UJO_VIPC_MSG_EVENT && p->type <= 5 && p->event_id == SERVER_DOWN) {
            runDeath();
        }
    } catch (...) {
    }
}

void VipcClient::onReply(const uint8_t *data, uint32_t length, uint32_t token) {
    impl::finishCall(pendingLock, pending, token, data, length);
}

void VipcClient::dropAllCalls() {
    {
        std::lock_guard<std::mutex> g(pendingLock);
        connected = 0;
    }
    impl::dropCalls(pendingLock, pending, [](uint32_t) { return true; });
}

/* Marks a handle's method as running on this thread for as long as it
 * lives. */
struct VipcClient::Running {
    VipcClient *c;
    VipcProxy *p;
    ~Running() {
        if (p) c->done(p);
    }
};

void VipcClient::done(VipcProxy *p) {
    {
        std::lock_guard<std::mutex> g(runLock);
        auto range = running.equal_range(p);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == std::this_thread::get_id()) {
                running.erase(it);
                break;
            }
        }
    }
    runCond.notify_all();
}

void VipcClient::waitIdle(VipcProxy *p) {
    std::unique_lock<std::mutex> g(runLock);
    runCond.wait(g, [this, p] {
        auto range = running.equal_range(p);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second != std::this_thread::get_id()) return false;
        return true;
    });
    /* What is left is this thread's: the handle is going away inside one of
     * its own methods or inside another handle's "death"; a "death" of it
     * not yet run must not run any more. */
    running.erase(p);
}

bool VipcClient::stillMarked(VipcProxy *p) {
    std::lock_guard<std::mutex> g(runLock);
    auto range = running.equal_range(p);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == std::this_thread::get_id()) return true;
    return false;
}

void VipcClient::onCallback(const uint8_t *data, uint32_t length, uint32_t token) {
    std::vector<uint8_t> payload(data, data + length);
    pool.queue([this, payload = std::move(payload), token]() mutable {
        BinaryParcel call;
        call.buffer = std::move(payload);
        BinaryParcel reply;
        impl::runToReply(reply, [&] {
            std::string handleName;
            call.readString(handleName);
            MethodFn fn;
            Running run{this, nullptr};
            {
                std::lock_guard<std::mutex> g(proxiesLock);
                auto it = proxies.find(handleName);
                if (it == proxies.end()) throw dead_object();
                std::string method;
                call.readString(method);
                auto m = it->second->methods.find(method);
                if (m == it->second->methods.end()) throw impl::out_of_range("cannot find " + method);
                fn = m->second;
                std::lock_guard<std::mutex> r(runLock);
                running.emplace(it->second, std::this_thread::get_id());
                run.p = it->second;
            }
            fn(call, &reply);
        });
        (void)impl::sendAsync(handle, TIDYIPC_FID_CALLBACK_REPLY, reply, UJO_VIPC_CALLBACK_NONE, 0, token);
    });
}

void VipcClient::runDeath() {
    dropAllCalls();

    std::vector<std::pair<VipcProxy *, MethodFn>> deaths;
    {
        std::lock_guard<std::mutex> g(proxiesLock);
        for (auto &e : proxies) {
            auto m = e.second->methods.find("death");
            if (m == e.second->methods.end()) continue;
            deaths.emplace_back(e.second, m->second);
            std::lock_guard<std::mutex> r(runLock);
            running.emplace(e.second, std::this_thread::get_id());
        }
        proxies.clear();
    }
    /* A "death" may drop other handles or the client itself. */
    std::shared_ptr<std::atomic<bool>> life = alive;
    for (auto &d : deaths) {
        if (!stillMarked(d.first)) continue;
        BinaryParcel arg;
        arg.writeCString("death");
        arg.position = (uint32_t)arg.size();
        try {
            d.second(arg, nullptr);
        } catch (...) {
        }
        if (!life->load()) return;
        done(d.first);
    }
}

/* ---- client side of one remote object ---- */

VipcProxy::VipcProxy(VipcClient *c, const std::string &typeName) : client(c) {
    auto p = std::make_unique<BinaryParcel>();
    p->writeString(TIDYIPC_ROOT_NAME);
    p->writeString("create");
    p->writeString(typeName);
    auto reply = impl::get_with_to(client->send(std::move(p)));
    reply->readString(name);
    std::lock_guard<std::mutex> g(client->proxiesLock);
    client->proxies[name] = this;
}

VipcProxy::~VipcProxy() {
    try {
        auto p = std::make_unique<BinaryParcel>();
        p->writeString(TIDYIPC_ROOT_NAME);
        p->writeString("destroy");
        p->writeString(name);
        impl::get_with_to(client->send(std::move(p)));
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> g(client->proxiesLock);
        auto it = client->proxies.find(name);
        if (it != client->proxies.end() && it->second == this) client->proxies.erase(it);
    }
    client->waitIdle(this);
}

}  // namespace tidyipc
