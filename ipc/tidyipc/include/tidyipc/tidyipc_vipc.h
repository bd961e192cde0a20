/* Parcel objects over the socket IPC.
 *
 * A server process publishes object types by name (VipcServer); a client
 * process (VipcClient) creates remote objects of those types through the
 * server's root object "IRoot-0" and calls their methods by name with a
 * parcel of arguments, answered by a parcel of results. VipcProxy is the
 * client side of one remote object, VipcImpl its server side; the server
 * side can call methods of the client-side handle as well. An object serves
 * only the client that created it and lives until that client destroys it
 * or goes away.
 *
 * Every call is an asynchronous socket-IPC message answered by one; the
 * caller gets a future and normally waits for it with impl::get_with_to (at
 * most one second). Failures are thrown. */
#ifndef TIDYIPC_TIDYIPC_VIPC_H
#define TIDYIPC_TIDYIPC_VIPC_H

#include "tidyipc_vipc_export.h"

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "tidyipc/BinaryParcel.h"
#include "tidyipc/TaskPool.h"
#include "tidyipc/bases.h"
#include "tidyipc/errors.h"

struct ujoVipc_parameter;

namespace tidyipc {

/* Socket-IPC function ids of the parcel protocol. */
enum : uint16_t {
    TIDYIPC_FID_REQUEST = 1,        /* client -> server call */
    TIDYIPC_FID_REPLY = 2,          /* server -> client answer */
    TIDYIPC_FID_CALLBACK = 3,       /* server -> client-side handle call */
    TIDYIPC_FID_CALLBACK_REPLY = 4, /* client -> server answer to it */
};

/* Largest parcel that travels. */
constexpr size_t TIDYIPC_MAX_PARCEL = 16384;
/* The root object every server answers. */
extern TIDYIPC_VIPC_EXPORT const char *const TIDYIPC_ROOT_NAME;

using ParcelPtr = std::unique_ptr<BinaryParcel>;
using ReplyFuture = std::future<ParcelPtr>;
using ReplyPromise = std::promise<ParcelPtr>;
/* A method: takes the argument parcel and, unless null, the reply parcel. */
using MethodFn = std::function<void(BinaryParcel &, BinaryParcel *)>;

class VipcClient;
class VipcServer;
class VipcProxy;

/* Server side of one remote object. Derive from it, bind methods in the
 * constructor and publish the type with VipcServer::addType. */
class TIDYIPC_VIPC_EXPORT VipcImpl : public ImplBase<VipcImpl, BinaryParcel> {
public:
    /* Records the owning server and client (the parcel is not used). */
    void onCreate(VipcServer *server, BinaryParcel &parcel, uint16_t clientId);
    /* Calls the client-side handle of this object. */
    ReplyFuture send(ParcelPtr parcel);

    std::string name;
    std::map<std::string, MethodFn> methods;
    VipcServer *server = nullptr;
    uint16_t clientId = 0;
};

/* Client side of one remote object. */
class TIDYIPC_VIPC_EXPORT VipcProxy : public ProxyBase<VipcClient, BinaryParcel> {
public:
    /* Creates a remote object of `typeName` and registers this handle under
     * its name. Throws what the creation threw. */
    VipcProxy(VipcClient *client, const std::string &typeName);
    /* Destroys the remote object (failures ignored) and unregisters. */
    ~VipcProxy();
    VipcProxy(const VipcProxy &) = delete;
    VipcProxy &operator=(const VipcProxy &) = delete;

    VipcClient *client;
    std::string name;
    /* Methods the server side may call; "death" runs when the server goes
     * away. */
    std::map<std::string, MethodFn> methods;
};

class TIDYIPC_VIPC_EXPORT VipcClient {
public:
    using Proxy = VipcProxy;

    /* Connects to service `serviceId`; throws on failure. */
    explicit VipcClient(uint16_t serviceId);
    ~VipcClient();
    VipcClient(const VipcClient &) = delete;
    VipcClient &operator=(const VipcClient &) = delete;

    /* Sends a request parcel (object name, method name, arguments). */
    ReplyFuture send(ParcelPtr parcel);

    static int clientHandlerStatic(struct ujoVipc_parameter *param);
    void clientHandler(struct ujoVipc_parameter *param);
    void onReply(const uint8_t *data, uint32_t length, uint32_t token);
    void onCallback(const uint8_t *data, uint32_t length, uint32_t token);

    bool isConnected() const;

    std::mutex proxiesLock;
    std::map<std::string, VipcProxy *> proxies;
    int32_t handle = -1;
    impl::TaskPool pool{3};
    uint8_t connected = 0;
    std::mutex pendingLock;
    /* Pending calls by call token. */
    std::map<uint32_t, std::shared_ptr<ReplyPromise>> pending;

private:
    friend class VipcProxy;
    /* A handle's method runs on a copy taken under proxiesLock; the handle
     * is marked busy on that thread until done(), and a handle being
     * destroyed waits for its methods running on other threads. */
    struct Running;
    void done(VipcProxy *p);
    void waitIdle(VipcProxy *p);
    bool stillMarked(VipcProxy *p);
    void runDeath();
    /* Marks the client disconnected and drops every pending call. */
    void dropAllCalls();

    std::mutex runLock;
    std::condition_variable runCond;
    std::multimap<VipcProxy *, std::thread::id> running;
    uint32_t nextToken = 0;
    /* Cleared when the client is destroyed; a "death" run may outlive it. */
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

class TIDYIPC_VIPC_EXPORT VipcServer : public ServerBase<VipcServer, VipcImpl, BinaryParcel> {
public:
    /* Starts service `serviceId`; throws on failure. */
    explicit VipcServer(uint16_t serviceId);
    ~VipcServer();
    VipcServer(const VipcServer &) = delete;
    VipcServer &operator=(const VipcServer &) = delete;

    /* Parks the calling thread for good. */
    [[noreturn]] void run();

    /* Calls a client-side handle of client `clientId` (call parcel: handle
     * name, method name, arguments). */
    ReplyFuture send(uint16_t clientId, ParcelPtr parcel);

    static int serviceHandlerStatic(struct ujoVipc_parameter *param);
    void serviceHandler(struct ujoVipc_parameter *param);
    void onRequest(const uint8_t *data, uint32_t length, uint16_t clientId, uint32_t token);
    void onCallbackReply(const uint8_t *data, uint32_t length, uint16_t clientId, uint32_t token);

    /* Number of live objects (for status and tests). */
    size_t objectCount();

    std::map<std::string, std::function<std::shared_ptr<VipcImpl>()>> factories;
    std::map<std::string, std::shared_ptr<VipcImpl>> objects;
    std::mutex objectLock;
    int32_t handle = -1;
    impl::TaskPool pool{3};
    std::mutex pendingLock;
    /* Pending calls by (client id, call token). */
    std::map<std::pair<uint16_t, uint32_t>, std::shared_ptr<ReplyPromise>> pending;

private:
    void execute(BinaryParcel &request, uint16_t clientId, uint32_t session, BinaryParcel &reply);
    /* Sends the reply to a request made in `session` of the client, unless
     * the client has left since. */
    void sendReply(uint16_t clientId, uint32_t session, uint32_t token, const BinaryParcel &reply);
    /* The client's entry of `departures` (0 when none; under objectLock). */
    uint32_t departuresOf(uint16_t clientId) const;
    /* Times each client id was reported down (under objectLock). */
    std::map<uint16_t, uint32_t> departures;
    /* Held shared while a reply goes out, exclusively while a departure is
     * recorded. A departure so waits only for sends under way, as the
     * socket IPC's own client table already makes it. */
    std::shared_mutex replyLock;
    uint32_t nextToken = 0;
};

}  // namespace tidyipc

#endif
