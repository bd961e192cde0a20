/* Service runtime: start and stop of a service, its service thread, the
 * request loop and the hooks around the application handler. */
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ujo_osal.h"
#include "vipc_internal.h"

static pthread_rwlock_t g_svcLock = PTHREAD_RWLOCK_INITIALIZER;
static vipc_map_t *g_svcTable = nullptr;

extern "C" vipc_channel_t *socketGetServerChannel(int32_t handle) {
    return channelLookup(&g_svcLock, &g_svcTable, handle, true, false);
}

vipc_channel_t *getServerChannelRef(int32_t handle) { return channelLookup(&g_svcLock, &g_svcTable, handle, false, true); }

/* Dynamic-range services all carry uuid 0xFFFF; they are told apart by name. */
static vipc_channel_t *findServiceLocked(uint16_t uuid, const char *name) {
    for (vipc_map_entry_t *e = mapBegin(g_svcTable); e; e = e->next) {
        auto *ch = static_cast<vipc_channel_t *>(e->value);
        if (ch->service_uuid != uuid) continue;
        if ((int16_t)uuid < 0 && name && strncmp(ch->service_name, name, sizeof(ch->service_name)) != 0) continue;
        return ch;
    }
    return nullptr;
}

extern "C" int findServiceChannelFromServiceUuid(vipc_channel_t **out, uint16_t uuid) {
    if (rwlockTimedRdLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S) != 0) return 0;
    vipc_channel_t *ch = findServiceLocked(uuid, nullptr);
    pthread_rwlock_unlock(&g_svcLock);
    if (out) *out = ch;
    return ch ? 1 : 0;
}

extern "C" int socketRemoveServerChannel(int32_t handle) {
    int rc = rwlockTimedWrLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    mapErase(g_svcTable, handle);
    pthread_rwlock_unlock(&g_svcLock);
    return 0;
}

static vipc_channel_t *initChannel(uint32_t media, const ujoVipc_serverConfig_t *cfg, uint16_t own_id, int32_t handle) {
    if (media > 1) {
        VIPC_ERR(":Unsupported media type %d\n", (int)media);
        return nullptr;
    }
    auto *ch = new (std::nothrow) vipc_channel_t();
    if (!ch) return nullptr;
    channelInitLocks(ch);
    ch->media = media;
    ch->service_uuid = cfg->service_uuid;
    ch->own_id = cfg->service_uuid;
    (void)own_id;
    ch->log_accept = 1;
    if ((int16_t)cfg->service_uuid >= 0)
        snprintf(ch->service_name, sizeof(ch->service_name), "%d", cfg->service_uuid);
    else if (safeMemCopyAllowTrim(ch->service_name, sizeof(ch->service_name), cfg->service_name,
                                  strnlen(cfg->service_name, sizeof(cfg->service_name))) != 0) {
        channelUnref(ch);
        return nullptr;
    }
    ch->pid = getpid();
    ch->creator = pthread_self();
    ch->is_service = 1;
    ch->through_proxy = cfg->through_proxy == UJO_VIPC_OPTION_MARKER;
    ch->handle = handle;
    ch->handler = ch->queue_handler = cfg->service_handler;
    ch->user_context = cfg->user_context;
    ch->service_options = cfg->service_options;
    ch->reserved = cfg->reserved1;
    ch->single_thread = cfg->single_thread == UJO_VIPC_OPTION_MARKER;
    ch->thread_pool = cfg->thread_pool == UJO_VIPC_OPTION_MARKER;
    ch->sync_workers = ch->thread_pool ? cfg->thread_count : (ch->single_thread ? 0 : 1);
    vipcProgName(ch->prog_name);
    ch->addr.sun_family = AF_UNIX;
    if (genServerSocketName(ch->addr.sun_path, sizeof(ch->addr.sun_path), ch->service_name) != 0)
        ch->addr.sun_path[0] = 0;
    return ch;
}

static int openBindServerSocket(vipc_channel_t *ch, uint16_t uuid) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        VIPC_ERR("Socket error\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    char path[sizeof(ch->addr.sun_path)];
    if (genServerSocketName(path, sizeof(path), ch->service_name) != 0) {
        VIPC_ERR("Can not generate socket name, thread creation failed.\n");
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    VIPC_INFO(" server socket file name is %s\n", path);
    unlinkIfExist(path);
    char dir[sizeof(ch->addr.sun_path)];
    int rc = checkSocketPath(dir, sizeof(dir), ch->service_name);
    if (rc != 0 && rc != -109) {
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    mode_t old = umask(0);
    rmdir(dir); /* only succeeds when empty */
    int mk = mkdir(dir, uuid == UJO_VIPC_PROXY_SERVICE_UUID ? 0711 : 0710);
    int mkErr = errno;
    umask(old);
    if (mk != 0 && mkErr != EEXIST) {
        VIPC_ERR("create socket path %s Failed %s\n", dir, strerror(mkErr));
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    /* The socket is bound under a name of its own and renamed into place
     * once it listens: a client finding the service's name is never
     * refused by a socket that is bound but not listening yet (it would
     * then wait for a folder event that never comes). */
    char bound[sizeof(ch->addr.sun_path)];
    const int n = snprintf(bound, sizeof(bound), "%s.%d", path, (int)getpid());
    const bool renamed = n > 0 && (size_t)n < sizeof(bound);
    if (!renamed) memcpy(bound, path, strlen(path) + 1);
    unlinkIfExist(bound);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, bound, strlen(bound) + 1);
    old = umask(0);
    rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    int bErr = errno;
    umask(old);
    if (rc != 0) {
        VIPC_ERR("Socket bind %s error %s\n", bound, strerror(bErr));
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (listen(fd, 32) != 0) {
        VIPC_ERR("listen error. %s", strerror(errno));
        unlink(bound);
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (renamed && rename(bound, path) != 0) {
        VIPC_ERR("Socket rename to %s error %s\n", path, strerror(errno));
        unlink(bound);
        close(fd);
        return UJO_STATUS_GENERAL_ERROR;
    }
    ch->listen_fd_owned_path = true;
    ch->listen_fd = fd;
    return 0;
}

static int socketAddServerChannel(vipc_channel_t *ch) {
    if (rwlockTimedWrLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S) != 0) {
        VIPC_ERR("rwlockTimedWrLock error\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    int32_t h;
    for (;;) {
        uint32_t r;
        if (ujoRand_get(&r, sizeof(r), 1) != 0) {
            VIPC_ERR("%s(): Get random failed\n", __func__);
            pthread_rwlock_unlock(&g_svcLock);
            return UJO_STATUS_GENERAL_ERROR;
        }
        h = (int32_t)(r & 0x7FFFFFFF);
        if (mapFind(g_svcTable, h, nullptr) != 0) break;
    }
    int rc = mapInsert(g_svcTable, h, ch);
    pthread_rwlock_unlock(&g_svcLock);
    if (rc != 0) return UJO_STATUS_OUT_OF_RESOURCES;
    ch->handle = h;
    return 0;
}

static void markEnded(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->end_lock);
    ch->ended = true;
    pthread_cond_broadcast(&ch->end_cond);
    pthread_mutex_unlock(&ch->end_lock);
}

/* A client connection closed: CLIENT_DOWN is raised once per client. */
void serverClientGone(vipc_channel_t *ch, int conn) {
    vipc_client_entry_t *c = nullptr;
    bool post = false;
    if (findClientFromChannel(0, ch, (uint16_t)conn, &c) == 0) {
        post = !c->down_posted;
        c->down_posted = 1;
        pthread_rwlock_unlock(&ch->client_tbl_lock);
    }
    if (post) notifyProcessingThread(ch, (uint16_t)conn, ch->service_uuid, CLIENT_DOWN, 0, 0);
}

static void processData(vipc_channel_t *ch, int conn, int32_t own_pid, uint8_t *buf, vipc_msg_t **held);

static void *serverThread(void *arg) {
    auto *ch = static_cast<vipc_channel_t *>(arg);
    VIPC_INFO(" server thread starting,  pid %d, service_uuid %d\n", (int)getpid(), ch->service_uuid);
    vipc_msg_t *held = allocMsg(); /* the receive buffer */
    if (!held) {
        VIPC_ERR("Can't allocate buffer");
        channelSetThreadState(ch, 2);
        markEnded(ch);
        return nullptr;
    }
    ch->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    ch->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = ch->epoll_fd >= 0 && ch->stop_fd >= 0;
    if (ok) {
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.fd = ch->listen_fd;
        /* A service served through the proxy listens nowhere: its clients
         * arrive as descriptors from the proxy. */
        if (ch->listen_fd >= 0) ok = epoll_ctl(ch->epoll_fd, EPOLL_CTL_ADD, ch->listen_fd, &ev) == 0;
        ev.data.fd = ch->stop_fd;
        ok = ok && epoll_ctl(ch->epoll_fd, EPOLL_CTL_ADD, ch->stop_fd, &ev) == 0;
    }
    if (!ok) {
        freeMsg(held);
        channelSetThreadState(ch, 2);
        markEnded(ch);
        return nullptr;
    }
    channelSetThreadState(ch, 1);
    int32_t pid = getpid();
    while (!ch->stop.load()) {
        struct epoll_event evs[16];
        int n = vipcEpollWait(ch->epoll_fd, evs, 16, &ch->read_spin);
        if (n < 0) {
            if (errno == EINTR) continue;
            VIPC_ERR("epoll_wait error: %s\n", strerror(errno));
            break;
        }
        bool leave = false;
        for (int i = 0; i < n && !leave; i++) {
            int fd = evs[i].data.fd;
            uint32_t m = evs[i].events;
            if (fd == ch->stop_fd) {
                leave = true;
            } else if (ch->listen_fd >= 0 && fd == ch->listen_fd) {
                if (m & (EPOLLERR | EPOLLHUP))
                    leave = true;
                else
                    processServerEvent(ch, &evs[i], -1);
            } else if (m == EPOLLIN) {
                processData(ch, fd, pid, nullptr, &held);
            } else if (m & (EPOLLERR | EPOLLHUP)) {
                /* Read what the client sent before it went away, so that a
                 * last request is not lost, then report it down. */
                if (m & EPOLLIN) processData(ch, fd, pid, nullptr, &held);
                serverClientGone(ch, fd);
            } else {
                VIPC_ERR("unexpected event 0x%x", m);
            }
        }
        if (leave || ch->stop.load()) break;
    }
    channelSetThreadState(ch, 2);
    freeMsg(held);
    VIPC_INFO(" Socket server thread pid %d exited, service_uuid %d\n", (int)getpid(), ch->service_uuid);
    markEnded(ch);
    return nullptr;
}

/* Answers a synchronous call that was not queued with `status` and no data. */
static void answerRefusedCall(vipc_channel_t *ch, const ujoVipc_parameter_t *p, int32_t status) {
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    cb.callback_id = VIPC_FID_SYNC_REPLY;
    cb.callback = p->callback;
    cb.user_data = p->user_data;
    socketCallbackPrivate(ch, p->client_id, &cb, status);
}

/* Wakes the workers for what one read of a connection queued, once that
 * read is done: a worker woken at once could take the CPU from the reader
 * before it has finished (on one CPU, a switch there and back per
 * request), and several requests read together need one wake-up. A long
 * burst wakes them every few messages, and whatever runs a handler on the
 * reading thread wakes them first. Queues outlive their reader. */
class DeferredWakes {
public:
    ~DeferredWakes() { flush(); }
    void add(vipc_msg_queue_t *q) {
        Pending *slot = nullptr;
        for (Pending &w : pending_)
            if (w.q == q || !w.q) {
                slot = &w;
                break;
            }
        if (!slot) {
            flush();
            slot = &pending_[0];
        }
        slot->q = q;
        slot->n++;
        if (++total_ >= kBurst) flush();
    }
    void flush() {
        for (Pending &w : pending_) {
            if (w.q) msgQueueWake(w.q, w.n);
            w = Pending{};
        }
        total_ = 0;
    }

private:
    static const int kBurst = 16;
    struct Pending {
        vipc_msg_queue_t *q = nullptr;
        int n = 0;
    };
    Pending pending_[2]; /* a service has two queues */
    int total_ = 0;
};

/* Reads and handles the waiting messages of one connection. With `held`
 * the messages are received into that queue message, which a queued
 * request then takes over without copying its payload (`held` is given a
 * fresh one); otherwise into `buf`. */
static void processData(vipc_channel_t *ch, int conn, int32_t own_pid, uint8_t *buf, vipc_msg_t **held) {
    DeferredWakes wakes;
    for (;;) {
        if (held) buf = (*held)->payload;
        ujoVipc_taskBlock_t tb{};
        tb.payload = buf;
        int n = recvMsgEx(conn, &tb, nullptr);
        if (n == -2) continue;
        if (n < 0) return;
        /* Descriptors that arrived with a message we drop are closed: they
         * are ours now and no handler will see them. */
        bool fdMsg = isFdMsgBlock(&tb, true);
        if (isFdMsgBlock(&tb, false)) {
            closeFdMsgPayload(tb.payload, tb.payload_len);
            logRecv(&tb, own_pid);
            continue;
        }
        if (tb.event_id >= VIPC_EVT_RESERVED_FIRST) {
            VIPC_ERR("Invalid event ID %d received from client %d, skip!\n", tb.event_id, conn);
            VIPC_ERR("Invalid client %d, skip!\n", conn);
            if (fdMsg) closeFdMsgPayload(tb.payload, tb.payload_len);
            continue;
        }
        if (validateClient(ch, &tb, conn) != 0) {
            VIPC_ERR("Invalid client %d, skip!\n", conn);
            if (fdMsg) closeFdMsgPayload(tb.payload, tb.payload_len);
            continue;
        }
        if (tb.kind >= UJO_VIPC_MSG_ASYNC && tb.kind <= VIPC_MSG_KIND_LAST) {
            ujoVipc_parameter_t p{};
            p.user_context = ch->user_context;
            marshallerToParameter(&p, &tb);
            setClientCredentialForTask(&p, ch, (uint16_t)conn);
            bool appSync = tb.kind == UJO_VIPC_MSG_ASYNC && p.callback && p.callback_id == VIPC_FID_SYNC_REPLY;
            if (appSync) p.type = UJO_VIPC_MSG_SYNC;
            if (ch->single_thread && !(appSync && ch->sync_queue && ch->sync_queue->nworkers > 0)) {
                /* Handled here and now; the handler writes its reply into
                 * the receive buffer, which holds 16384 bytes. */
                wakes.flush();
                st_server_process_msg(ch, &p);
                continue;
            }
            vipc_msg_queue_t *q = appSync && ch->sync_queue ? ch->sync_queue : ch->async_queue;
            int rc = msgQueueEnqueReceived(q, &p, held, false);
            if (rc == 0) {
                wakes.add(q);
            } else {
                logRecv(&tb, own_pid);
                if (fdMsg) closeFdMsgPayload(tb.payload, tb.payload_len);
                /* A caller waiting for its answer hears why at once. */
                if (appSync) answerRefusedCall(ch, &p, rc);
            }
            continue;
        }
        if (tb.kind != UJO_VIPC_MSG_SYNC) {
            logRecv(&tb, own_pid);
            VIPC_ERR("Unsupported message type %d\n", (int)tb.kind);
            continue;
        }
        wakes.flush(); /* what follows may run a handler here */
        ujoVipc_parameter_t p{};
        p.user_context = ch->user_context;
        marshallerToParameter(&p, &tb);
        int rc = 0;
        int attach = -1;
        /* CLIENT_UP is raised only once the registration answer is on the
         * socket: its handler may send to the client at once, and the client
         * must have its token before such a message reaches it. */
        bool upAfterReply = false;
        switch (tb.function_id) {
        case VIPC_FID_SUBSCRIBE:
            setClientCredentialForTask(&p, ch, (uint16_t)conn);
            rc = serverSubscribe(ch, (uint16_t)conn, &tb);
            break;
        case VIPC_FID_UNSUBSCRIBE:
            setClientCredentialForTask(&p, ch, (uint16_t)conn);
            rc = serverUnsubscribe(ch, (uint16_t)conn, &tb);
            break;
        case VIPC_FID_BUF_REQUEST:
            rc = serviceHandleRequestShmBuf(ch, (uint16_t)conn, tb.payload, tb.payload_len, true, &attach);
            if (rc == 0) tb.payload_len = VIPC_SHBUF_WIRE_SIZE;
            break;
        case VIPC_FID_REGISTER:
            rc = updateClientTable(ch, conn, &tb);
            tb.status = rc;
            memcpy(tb.name, ch->prog_name, sizeof(tb.name));
            upAfterReply = true;
            break;
        default: {
            if (isProxyRequest(ch, &p)) {
                /* The proxy's requests come as synchronous calls only: their
                 * post hook hands on and closes what the pre hook made. */
                VIPC_ERR("proxy request 0x%x from client %d is not a synchronous call, refused\n",
                         tb.function_id, conn);
                tb.status = UJO_STATUS_NOT_SUPPORTED;
                break;
            }
            setClientCredentialForTask(&p, ch, (uint16_t)conn);
            vipc_task_flags_t f{};
            serverDefaultHandler(nullptr, ch, &p, &f);
            if (!f.skip_handler) app_callback_run_wrapper(ch, ch->handler, &p);
            break;
        }
        }
        if (rc != 0) {
            /* The request is dropped without a reply; the client's own wait
             * bounds it. The next message of the connection is still read. */
            logRecv(&tb, own_pid);
        } else if (tb.payload_len > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
            logRecv(&tb, own_pid);
        } else {
            tb.payload = buf;
            if (!sendMsg(conn, &tb, attach)) logRecv(&tb, own_pid);
        }
        if (upAfterReply) notifyProcessingThread(ch, (uint16_t)conn, ch->service_uuid, CLIENT_UP, 0, 0);
    }
}

extern "C" void serverProcessData(vipc_channel_t *ch, int conn, int32_t own_pid, uint8_t *buf) {
    processData(ch, conn, own_pid, buf, nullptr);
}

/* CLIENT_DOWN is queued to each of the service's queues behind what the
 * client sent there before it went; the handler hears it from the worker
 * that comes to it last, so that no message of the client reaches the
 * handler after its CLIENT_DOWN (a synchronous call still queued when the
 * asynchronous worker came to the event, say). A client no longer in the
 * table is not waited for. */
static bool lastQueueToReachDown(vipc_channel_t *ch, uint16_t client_id) {
    int queues = (ch->async_queue && ch->async_queue->nworkers > 0 ? 1 : 0) +
                 (ch->sync_queue && ch->sync_queue->nworkers > 0 ? 1 : 0);
    vipc_client_entry_t *c = nullptr;
    if (findClientFromChannel(0, ch, client_id, &c) != 0) return true;
    bool last = ++c->down_reached >= queues;
    pthread_rwlock_unlock(&ch->client_tbl_lock);
    return last;
}

extern "C" void serverDefaultHandler(vipc_msg_queue_t *q, vipc_channel_t *ch, ujoVipc_parameter_t *p,
                                     vipc_task_flags_t *f) {
    if (!f) {
        VIPC_ERR("flags is NULL\n");
        return;
    }
    if (!ch || !p) return;
    if (vipcIsEventKind(p->type)) {
        switch (p->event_id) {
        case VIPC_EVT_TERMINATE:
            f->skip_handler = 1;
            f->stop = 1;
            return;
        case VIPC_EVT_REMOVE_CLIENT:
            removeClient(ch, p->client_id);
            if (ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID && !ch->through_proxy)
                proxy_remove_service_by_client_id(p->client_id);
            f->skip_handler = 1;
            return;
        case CLIENT_DOWN:
            if (!q && ch->single_thread) {
                f->skip_post = 0; /* the post hook removes the client */
                return;
            }
            if (q && !lastQueueToReachDown(ch, p->client_id)) {
                f->skip_handler = 1;
            } else {
                VIPC_INFO(" client %d is down\n", p->client_id);
            }
            if (q && q->sync_queue) {
                /* Removed once the handler is done with its CLIENT_DOWN. */
                f->skip_post = 0;
                f->remove_client = 1;
            }
            return;
        case CLIENT_UP: {
            vipc_client_entry_t *c = nullptr;
            if (findClientFromChannel(0, ch, p->client_id, &c) != 0) {
                f->skip_handler = 1;
                return;
            }
            if (c->up_notified) {
                pthread_rwlock_unlock(&ch->client_tbl_lock);
                f->skip_handler = 1;
                return;
            }
            if (ch->single_thread)
                VIPC_INFO(" client %d is up\n", p->client_id);
            else
                VIPC_INFO(" client %d is up is_sync_queue %d\n", p->client_id, q ? (int)q->sync_queue : -1);
            f->skip_post = 0;
            f->holds_client_lock = 1;
            ch->up_holder = pthread_self();
            ch->up_held.store(true);
            return;
        }
        default:
            break;
        }
    }
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == VIPC_FID_BUF_REQUEST) {
        serviceHandleRequestShmBuf(ch, p->client_id, static_cast<uint8_t *>(p->data),
                                   p->data_length ? *p->data_length : 0, false, nullptr);
        f->skip_handler = 1;
        return;
    }
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == VIPC_FID_BUF_RELEASE) {
        if (servicePreReleaseBuffer(ch, p) != 0) f->skip_handler = 1;
        return;
    }
    if (isFdMsgParam(p, true)) {
        fdMsgView(p);
        return;
    }
    if (p->callback && p->callback_id == VIPC_FID_SYNC_REPLY) f->skip_post = 0;
    if (isProxyRequest(ch, p) && !proxyPreHook(ch, p)) {
        f->skip_handler = 1;
        f->skip_post = 1; /* no answer: the caller's own wait ends it */
    }
}

extern "C" void serverPostHandler(vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f) {
    if (!ch || !p || !f) {
        VIPC_ERR("serverPostHandler NULL parameter, channel %p, task %p flags %p\n", (void *)ch, (void *)p, (void *)f);
        return;
    }
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == CLIENT_DOWN) {
        if (ch->single_thread)
            removeClient(ch, p->client_id);
        else if (f->remove_client)
            notifyProcessingThread(ch, p->client_id, ch->service_uuid, VIPC_EVT_REMOVE_CLIENT, 0, 0);
        else
            VIPC_ERR("CLIENT_DOWN is not expected in post handler in multi-thread mode\n");
        return;
    }
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == CLIENT_UP) {
        if (!f->holds_client_lock) {
            VIPC_ERR("Expect to hold lock in post handling CLIENT_UP!\n");
            return;
        }
        vipc_client_entry_t *c = nullptr;
        if (findClientFromChannel(2, ch, p->client_id, &c) == 0)
            c->up_notified = 1;
        else
            VIPC_ERR("failed to find client while holding lock!\n");
        ch->up_held.store(false);
        pthread_rwlock_unlock(&ch->client_tbl_lock);
        return;
    }
    if (isProxyRequest(ch, p)) proxyPostHook(ch, p, f->handler_result);
    if (p->callback && p->callback_id == VIPC_FID_SYNC_REPLY) {
        ujoVipc_callbackParams_t cb{};
        cb.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
        cb.callback_id = VIPC_FID_SYNC_REPLY;
        cb.callback = p->callback;
        cb.data = p->data;
        cb.data_length = p->data_length ? *p->data_length : 0;
        cb.user_data = p->user_data;
        int32_t status = p->status ? *p->status : 0;
        if (cb.data_length > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
            VIPC_ERR("Data length %d exceed the limit %d\n", (int)cb.data_length, UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
            return;
        }
        /* The reply goes only to the connection that made the call: a client
         * id reused by a new connection (other credentials) gets nothing. */
        vipc_client_entry_t *c = nullptr;
        if (findClientFromChannel(1, ch, p->client_id, &c) != 0) {
            VIPC_INFO(" client ID %d was reclaimed, drop this callback\n", p->client_id);
            return;
        }
        bool same = c->pid == p->pid && c->uid == p->uid && c->gid == p->gid &&
                    strncmp(c->label, p->cred, sizeof(p->cred)) == 0;
        if (!same) {
            VIPC_ERR("Inconsistent pid/uid/gid/cred, task: %d/%d/%d/%s local: %d/%d/%d/%s\n", p->pid, p->uid, p->gid,
                     p->cred, c->pid, c->uid, c->gid, c->label);
            pthread_rwlock_unlock(&ch->client_tbl_lock);
            VIPC_INFO(" client ID %d was reclaimed, drop this callback\n", p->client_id);
            return;
        }
        pthread_rwlock_unlock(&ch->client_tbl_lock);
        socketCallbackPrivate(ch, p->client_id, &cb, status);
    }
}

struct TermSync {
    sem_t sem;
    std::atomic<int> refs{2};
};
static void termRelease(TermSync *t) {
    if (t->refs.fetch_sub(1) == 1) {
        sem_destroy(&t->sem);
        delete t;
    }
}
static void termCompletion(vipc_completion_t *c) {
    auto *t = static_cast<TermSync *>(c->context);
    if (!t) return;
    sem_post(&t->sem);
    termRelease(t);
}

/* Queues one terminate task at the front of q; waits up to 3 s for a worker
 * to take it unless the caller is one of the queue's own workers. */
static void terminateOne(vipc_msg_queue_t *q, uint16_t id1, uint16_t id2, const char *what) {
    ujoVipc_parameter_t p{};
    p.type = UJO_VIPC_MSG_EVENT;
    p.event_id = VIPC_EVT_TERMINATE;
    p.client_id = id1;
    p.remote_uuid = id2;
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    if (q->nworkers == 0) return; /* single-thread mode: no worker to stop */
    if (queueIsWorker(q)) {
        msgQueueEnque(q, &p, 1);
        return;
    }
    auto *t = new TermSync();
    sem_init(&t->sem, 0, 0);
    p.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    p.callback = reinterpret_cast<void *>(&termCompletion);
    p.user_context = t;
    if (msgQueueEnque(q, &p, 1) != 0) {
        termRelease(t);
        termRelease(t);
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += VIPC_LOCK_TIMEOUT_S;
    int rc;
    while ((rc = sem_timedwait(&t->sem, &ts)) != 0 && errno == EINTR) {
    }
    if (rc != 0) VIPC_ERR("%s thread termination timeout [%d] [%s]", what, errno, strerror(errno));
    termRelease(t);
}

extern "C" void terminate_threads(vipc_channel_t *ch, uint16_t id1, uint16_t id2) {
    if (!ch) return;
    if (ch->async_queue) terminateOne(ch->async_queue, id1, id2, "ASYNC");
    if (ch->sync_queue) {
        int n = ch->sync_queue->nworkers;
        for (int i = 0; i < n; i++) terminateOne(ch->sync_queue, id1, id2, "SYNC");
    }
    channelRemove(ch);
}

extern "C" int stopServiceListener(vipc_channel_t *ch) {
    if (!ch) return UJO_STATUS_NULL_POINTER;
    if (ch->single_thread) {
        if (ch->stop.exchange(1)) return 0;
        return stLeave(ch, ch->listen_fd);
    }
    return stopChannelThread(ch, __func__, "server");
}

int stopChannelThread(vipc_channel_t *ch, const char *fn, const char *side) {
    if (!ch->thread_valid && ujoAtomic_get(&ch->thread_state) == 0) {
        VIPC_ERR_IN(fn, "%s thread is already stopped!\n", side);
        return 0;
    }
    ch->stop.store(1);
    if (ch->stop_fd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(ch->stop_fd, &one, sizeof(one));
        (void)w;
    }
    if (channelAwaitThreadState(ch, 2) != 2) {
        VIPC_ERR_IN(fn,
                    "error: stop %s thread timeout for %dms. !!!Potential memory leak!!! consider increasing "
                    "UJO_VIPC_MAX_START_STOP_TIMEOUT_MS\n",
                    side, VIPC_THREAD_WAIT_BOUND_MS);
        return UJO_STATUS_TIMEOUT;
    }
    if (ch->thread_valid) {
        /* A thread that stops its own channel cannot join itself. */
        int rc = pthread_equal(ch->thread, pthread_self()) ? pthread_detach(ch->thread) : pthread_join(ch->thread, nullptr);
        if (rc != 0) VIPC_ERR_IN(fn, "%s(): !!!thread join status=%d [%s]\n", fn, rc, strerror(rc));
    }
    channelSetThreadState(ch, 0); /* and no thread any more */
    return 0;
}

/* The running service of that number or name, held; null when none (or
 * when the lock or the table failed: *rc tells, *tableFailed for the
 * latter). */
static vipc_channel_t *findRunningService(const ujoVipc_serverConfig_t *cfg, int *rc, bool *tableFailed) {
    *rc = rwlockTimedWrLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S);
    if (*rc != 0) {
        VIPC_ERR_IN("socketStartService", "error=%d\n", *rc);
        return nullptr;
    }
    vipc_channel_t *existing = nullptr;
    if (!g_svcTable && mapInit(&g_svcTable) != 0) {
        *rc = UJO_STATUS_GENERAL_ERROR;
        *tableFailed = true;
    } else {
        existing = findServiceLocked(cfg->service_uuid, cfg->service_name);
        if (existing) channelRef(existing);
    }
    pthread_rwlock_unlock(&g_svcLock);
    return existing;
}

/* A service channel with its client, subscriber and buffer tables. */
static vipc_channel_t *newServiceChannel(const ujoVipc_serverConfig_t *cfg) {
    vipc_channel_t *ch = initChannel(1, cfg, 0xFFFF, -1);
    if (!ch || mapInit(&ch->buf_pool) != 0) {
        if (ch) channelUnref(ch);
        return nullptr;
    }
    if (rwlockTimedWrLock(&ch->client_tbl_lock, VIPC_LOCK_TIMEOUT_S) == 0) {
        mapInit(&ch->client_tbl);
        pthread_rwlock_unlock(&ch->client_tbl_lock);
    } else {
        VIPC_ERR_IN("socketStartService", "client_tbl rw lock failed in init client table\n");
    }
    if (mapInit(&ch->sub_tbl) == 0) ch->sub_lock_ok = true;
    ch->starting = true;
    return ch;
}

/* The start has its thread running or has undone itself. */
static void markStarted(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->end_lock);
    ch->starting = false;
    pthread_cond_broadcast(&ch->end_cond);
    pthread_mutex_unlock(&ch->end_lock);
}

/* A stop that meets a start still under way lets it finish first, so the
 * two never tear down and set up the same channel at once: the stop then
 * stops a running service, or finds that the failed start removed it. */
static bool awaitStarted(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->end_lock);
    bool done = vipcAwait(&ch->end_cond, &ch->end_lock, [&] { return !ch->starting; });
    pthread_mutex_unlock(&ch->end_lock);
    return done;
}

/* The socket (or the proxy's map), the table entry and the queues. */
static int setUpServiceChannel(vipc_channel_t *ch, const ujoVipc_serverConfig_t *cfg) {
    if (cfg->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID || ch->through_proxy) {
        if (proxy_init_service_map() != 0) {
            if (ch->through_proxy)
                VIPC_ERR_IN("socketStartService", "server through proxy init failed\n");
            else
                VIPC_ERR_IN("socketStartService", "proxy init failed\n");
            return UJO_STATUS_GENERAL_ERROR;
        }
    }
    if (!ch->through_proxy) {
        int rc = openBindServerSocket(ch, cfg->service_uuid);
        if (rc != 0) return rc;
    }
    int rc = socketAddServerChannel(ch);
    if (rc != 0) return rc;
    if (createMsgQueue(0, ch, nullptr, nullptr, serverDefaultHandler, serverPostHandler, 0) != 0) {
        VIPC_ERR_IN("socketStartService", "fail to create message queue\n");
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    if ((!ch->single_thread || ch->thread_pool) &&
        createMsgQueue(0, ch, nullptr, nullptr, serverDefaultHandler, serverPostHandler, 1) != 0) {
        VIPC_ERR_IN("socketStartService", "fail to create sync message queue\n");
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    return 0;
}

static int joinSingleThread(vipc_channel_t *ch) {
    /* Edge-triggered: accept until nothing is left, never block. */
    if (ch->listen_fd >= 0) fcntl(ch->listen_fd, F_SETFL, fcntl(ch->listen_fd, F_GETFL) | O_NONBLOCK);
    int rc = stJoin(ch, ch->listen_fd);
    if (rc != 0) {
        VIPC_ERR_IN("socketStartService", "Failed to start single thread\n");
        socketRemoveServerChannel(ch->handle);
    }
    return rc;
}

static int startServiceThread(vipc_channel_t *ch, const ujoVipc_serverConfig_t *cfg) {
    if (ujoAtomic_get(&ch->thread_state) == 1) {
        VIPC_ERR_IN("socketStartService", ":Socket server is already started.\n");
        return UJO_STATUS_ALREADY_EXISTS;
    }
    pthread_attr_t attr;
    if (initThreadAttr(&attr, 0) != 0) return UJO_STATUS_GENERAL_ERROR;
    int e = pthread_create(&ch->thread, &attr, serverThread, ch);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        VIPC_ERR_IN("socketStartService", "error in creating server thread err = %d, %s", e, strerror(e));
        return UJO_STATUS_GENERAL_ERROR;
    }
    ch->thread_valid = true;
    VIPC_INFO(" Service UUID %d, waiting for thread to start ...\n", cfg->service_uuid);
    /* No stop can meet this wait (see awaitStarted): a thread that is not
     * running ended on its own, or never got going within the bound. */
    const int32_t state = channelAwaitThreadState(ch, 1);
    if (state == 1) return 0;
    if (state == 2)
        VIPC_ERR_IN("socketStartService", "error: service thread ended before it started\n");
    else
        VIPC_ERR_IN("socketStartService", "error: start service thread timeout for %dms\n", VIPC_THREAD_WAIT_BOUND_MS);
    stopServiceListener(ch);
    socketRemoveServerChannel(ch->handle);
    return state == 2 ? UJO_STATUS_GENERAL_ERROR : UJO_STATUS_TIMEOUT;
}

/* A new service: the channel set up and its listener running. */
static int startNewService(const ujoVipc_serverConfig_t *cfg, vipc_channel_t **out) {
    vipc_channel_t *ch = newServiceChannel(cfg);
    if (!ch) return UJO_STATUS_OUT_OF_RESOURCES;
    int rc = setUpServiceChannel(ch, cfg);
    if (rc == 0) rc = ch->single_thread ? joinSingleThread(ch) : startServiceThread(ch, cfg);
    if (rc != 0) {
        /* Held over the teardown: a stop waiting in awaitStarted must not
         * see the record freed under it. */
        channelRef(ch);
        terminate_threads(ch, cfg->service_uuid, 0xFFFF);
        markStarted(ch);
        channelUnref(ch);
        return rc;
    }
    markStarted(ch);
    channelRef(ch); /* released by the caller like a service found running */
    *out = ch;
    return 0;
}

/* Returns when the service thread ends; a stop joins it. */
static void waitForServiceEnd(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->end_lock);
    while (!ch->ended) pthread_cond_wait(&ch->end_cond, &ch->end_lock);
    pthread_mutex_unlock(&ch->end_lock);
}

extern "C" int socketStartService(int32_t *handle, const ujoVipc_serverConfig_t *cfg) {
    if (!handle || !cfg || !cfg->service_handler) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    bool st = cfg->single_thread == UJO_VIPC_OPTION_MARKER;
    VIPC_INFO(" Service UUID = %d single_thread %d\n", cfg->service_uuid, st ? 1 : 0);
    int rc = 0;
    bool tableFailed = false;
    vipc_channel_t *ch = findRunningService(cfg, &rc, &tableFailed);
    if (tableFailed) *handle = -1;
    if (rc != 0) return rc;
    bool fresh = !ch;
    if (fresh) {
        rc = startNewService(cfg, &ch);
        if (rc != 0) {
            *handle = -1;
            return rc;
        }
    }
    *handle = ch->handle;
    /* A single-thread service never blocks its caller. */
    bool singleThreadStarted = fresh && ch->single_thread;
    VIPC_INFO(" Service with UUID %d single_thread %d, started\n", cfg->service_uuid,
              singleThreadStarted ? 1 : (st ? 1 : 0));
    if (!singleThreadStarted && cfg->thread_option == UJO_VIPC_THREAD_BLOCKING) waitForServiceEnd(ch);
    channelUnref(ch);
    return 0;
}

static bool serviceStillListed(int32_t handle, const vipc_channel_t *ch) {
    if (rwlockTimedRdLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S) != 0) return true; /* the stop finds out */
    vipc_map_entry_t *e = nullptr;
    bool listed = g_svcTable && mapFind(g_svcTable, handle, &e) == 0 && e->value == ch;
    pthread_rwlock_unlock(&g_svcLock);
    return listed;
}

extern "C" int socketStopService(int32_t *handle) {
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    vipc_channel_t *ch = getServerChannelRef(*handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", *handle);
        return UJO_STATUS_BAD_PARAM;
    }
    if (!awaitStarted(ch)) {
        VIPC_ERR("service start still under way after %dms\n", VIPC_THREAD_WAIT_BOUND_MS);
        channelUnref(ch);
        return UJO_STATUS_TIMEOUT;
    }
    if (!serviceStillListed(*handle, ch)) { /* the start failed and undid itself */
        VIPC_ERR("service with handle %d failed to start\n", *handle);
        channelUnref(ch);
        *handle = -1;
        return UJO_STATUS_BAD_PARAM;
    }
    if (ch->through_proxy) proxy_unregister_service(ch->service_uuid, ch->service_name);
    int rc = stopServiceListener(ch);
    if (rc != 0) {
        channelUnref(ch);
        return rc;
    }
    /* Out of the table first, so no new call reaches a channel being
     * released; a concurrent stop of the same handle then finds nothing. */
    rwlockTimedWrLock(&g_svcLock, VIPC_LOCK_TIMEOUT_S);
    vipc_map_entry_t *e = nullptr;
    bool mine = mapFind(g_svcTable, *handle, &e) == 0 && e->value == ch;
    if (mine) mapErase(g_svcTable, *handle);
    pthread_rwlock_unlock(&g_svcLock);
    if (mine) terminate_threads(ch, ch->service_uuid, 0xFFFF);
    channelUnref(ch);
    *handle = -1;
    return mine ? 0 : UJO_STATUS_BAD_PARAM;
}
