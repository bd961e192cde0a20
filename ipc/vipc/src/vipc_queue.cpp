/* Message queues of a channel and their workers, and the release of a
 * channel once its workers are stopped. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ujo_osal.h"
#include "vipc_internal.h"

void channelInitLocks(vipc_channel_t *ch) {
    pthread_rwlock_init(&ch->sub_lock, nullptr);
    pthread_rwlock_init(&ch->connect_lock, nullptr);
    pthread_mutex_init(&ch->reply_lock, nullptr);
    vipcInitCond(&ch->reply_cond);
    pthread_mutex_init(&ch->pool_lock, nullptr);
    pthread_mutex_init(&ch->cb_lock, nullptr);
    vipcInitCond(&ch->call_cond);
    pthread_mutex_init(&ch->call_lock, nullptr);
    pthread_mutex_init(&ch->read_lock, nullptr);
    pthread_rwlock_init(&ch->client_tbl_lock, nullptr);
    pthread_mutex_init(&ch->sync_call_lock, nullptr);
    pthread_mutex_init(&ch->end_lock, nullptr);
    vipcInitCond(&ch->end_cond);
}

void channelSetThreadState(vipc_channel_t *ch, int32_t state) {
    pthread_mutex_lock(&ch->end_lock);
    if (state == 0) ch->thread_valid = false;
    ujoAtomic_set(&ch->thread_state, state);
    pthread_cond_broadcast(&ch->end_cond);
    pthread_mutex_unlock(&ch->end_lock);
}

int32_t channelAwaitThreadState(vipc_channel_t *ch, int32_t want) {
    pthread_mutex_lock(&ch->end_lock);
    /* A start also ends when another thread (a hang-up's disconnect) has
     * stopped the thread meanwhile: its state is back at 0 and nothing
     * would ever set it. */
    vipcAwait(&ch->end_cond, &ch->end_lock, [&] {
        const int32_t s = ujoAtomic_get(&ch->thread_state);
        return s == want || s == 2 || (s == 0 && !ch->thread_valid);
    });
    const int32_t state = ujoAtomic_get(&ch->thread_state);
    pthread_mutex_unlock(&ch->end_lock);
    return state;
}

void channelRef(vipc_channel_t *ch) { ch->refs.fetch_add(1); }

void channelUnref(vipc_channel_t *ch) {
    if (ch->refs.fetch_sub(1) != 1) return;
    pthread_rwlock_destroy(&ch->sub_lock);
    pthread_rwlock_destroy(&ch->connect_lock);
    pthread_mutex_destroy(&ch->reply_lock);
    pthread_cond_destroy(&ch->reply_cond);
    pthread_mutex_destroy(&ch->pool_lock);
    pthread_mutex_destroy(&ch->cb_lock);
    pthread_cond_destroy(&ch->call_cond);
    pthread_mutex_destroy(&ch->call_lock);
    pthread_mutex_destroy(&ch->read_lock);
    pthread_rwlock_destroy(&ch->client_tbl_lock);
    pthread_mutex_destroy(&ch->sync_call_lock);
    pthread_mutex_destroy(&ch->end_lock);
    pthread_cond_destroy(&ch->end_cond);
    delete ch;
}

vipc_channel_t *channelLookup(pthread_rwlock_t *lock, vipc_map_t *const *table, int32_t handle, bool writeLock,
                              bool takeRef) {
    int locked = writeLock ? rwlockTimedWrLock(lock, VIPC_LOCK_TIMEOUT_S) : rwlockTimedRdLock(lock, VIPC_LOCK_TIMEOUT_S);
    if (locked != 0) return nullptr;
    vipc_map_entry_t *e = nullptr;
    vipc_channel_t *ch = nullptr;
    if (mapFind(*table, handle, &e) == 0) {
        ch = static_cast<vipc_channel_t *>(e->value);
        if (takeRef) channelRef(ch);
    }
    pthread_rwlock_unlock(lock);
    return ch;
}

extern "C" vipc_msg_t *allocMsg(void) {
    auto *m = static_cast<vipc_msg_t *>(malloc(sizeof(vipc_msg_t)));
    if (m) memset(m, 0, offsetof(vipc_msg_t, payload));
    return m;
}

extern "C" void freeMsg(vipc_msg_t *m) { free(m); }

#define VIPC_QUEUE_SPARES 8

static void recycleMsg(vipc_msg_queue_t *q, vipc_msg_t *m) {
    pthread_mutex_lock(&q->lock);
    if (q->running && q->nspare < VIPC_QUEUE_SPARES) {
        m->next = q->spare;
        q->spare = m;
        q->nspare++;
        m = nullptr;
    }
    pthread_mutex_unlock(&q->lock);
    if (m) freeMsg(m);
}

static void freeSpares(vipc_msg_queue_t *q) {
    while (q->spare) {
        vipc_msg_t *n = q->spare->next;
        freeMsg(q->spare);
        q->spare = n;
    }
    q->nspare = 0;
}

static void queueUnref(vipc_msg_queue_t *q) {
    if (q->refs.fetch_sub(1) != 1) return;
    freeSpares(q);
    pthread_mutex_destroy(&q->lock);
    pthread_cond_destroy(&q->cond);
    vipc_channel_t *ch = q->channel;
    delete q;
    if (ch) channelUnref(ch);
}

/* A message of the queue's spares, or a new one; null when none can be had. */
static vipc_msg_t *takeMsg(vipc_msg_queue_t *q) {
    vipc_msg_t *m = nullptr;
    pthread_mutex_lock(&q->lock);
    if (q->spare) {
        m = q->spare;
        q->spare = m->next;
        q->nspare--;
    }
    pthread_mutex_unlock(&q->lock);
    if (m)
        memset(m, 0, offsetof(vipc_msg_t, payload));
    else
        m = allocMsg();
    return m;
}

/* Queues p. `own`, when given, is a message whose payload already holds
 * p's data (the reader received into it): it becomes the queued message
 * without a copy. It is never freed here: on failure it stays the
 * caller's. */
/* How many received messages one sender may have waiting in a queue:
 * UJO_VIPC_MAX_QUEUED_PER_SENDER, 1024 (16 MB of payload) unless set. A
 * sender past it has its further requests refused until the handler
 * catches up, so one connection cannot fill the process's memory. */
static uint32_t maxQueuedPerSender(void) {
    static const uint32_t limit = [] {
        const char *v = getenv("UJO_VIPC_MAX_QUEUED_PER_SENDER");
        long n = v ? strtol(v, nullptr, 10) : 0;
        return n > 0 ? (uint32_t)n : 1024u;
    }();
    return limit;
}

/* Lock held. */
static bool senderAtBound(vipc_msg_queue_t *q, uint16_t sender) {
    auto it = q->queued_by_sender.find(sender);
    return it != q->queued_by_sender.end() && it->second >= maxQueuedPerSender();
}

static int enque(vipc_msg_queue_t *q, const ujoVipc_parameter_t *p, int front, vipc_msg_t *own,
                 bool bounded = false, bool wake = true) {
    if (!q || !p) {
        VIPC_ERR_IN("msgQueueEnque", ":NULL Pointer as input\n");
        return UJO_STATUS_BAD_PARAM;
    }
    vipc_msg_t *m = own;
    if (m)
        memset(m, 0, offsetof(vipc_msg_t, payload));
    else
        m = takeMsg(q);
    if (!m) {
        VIPC_ERR_IN("msgQueueEnque", "Can't allocate vipc_msg_t");
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    auto drop = [&] {
        if (m != own) freeMsg(m);
    };
    m->param = *p;
    if (p->status) m->status = *p->status;
    if (p->data_length && p->data) {
        uint32_t len = *p->data_length;
        if (len > UJO_VIPC_MAX_MSG_PAYLOAD_SIZE) {
            VIPC_ERR_IN("msgQueueEnque", ":data_length(%d) exceeds UJO_VIPC_MAX_MSG_PAYLOAD_SIZE(%d)", (int)len,
                     UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
            drop();
            return UJO_STATUS_GENERAL_ERROR;
        }
        m->data_length = len;
        if (len && m->payload != p->data) memcpy(m->payload, p->data, len);
    }
    m->param.data_length = &m->data_length;
    m->param.status = &m->status;
    m->param.data = m->payload;
    if (isFdMsgParam(p, !q->is_client_queue)) {
        uint32_t len = m->data_length;
        const uint8_t *b = m->payload;
        int32_t n = len >= 4 ? (int32_t)((uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                                         ((uint32_t)b[3] << 24))
                             : -1;
        uint32_t meta = len >= 8 ? ((uint32_t)b[4] | ((uint32_t)b[5] << 8) | ((uint32_t)b[6] << 16) |
                                    ((uint32_t)b[7] << 24))
                                 : 0;
        if (n < 0 || n > VIPC_FDMSG_OUTER_LIMIT) {
            VIPC_ERR_IN("msgQueueEnque", ":number of fds is negative or larger than a single process can open");
            drop();
            return UJO_STATUS_BAD_PARAM;
        }
        if ((uint64_t)meta + 4u * (uint64_t)n + VIPC_FDMSG_HEAD_SIZE != len) {
            VIPC_ERR_IN("msgQueueEnque", ":number of fds does not match msg size, %i != %i", (int)len,
                     (int)(meta + 4 * n + VIPC_FDMSG_HEAD_SIZE));
            drop();
            return UJO_STATUS_BAD_PARAM;
        }
    }
    if (mutexTimedLock(&q->lock, 0) != 0) {
        drop();
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (bounded) {
        if (senderAtBound(q, p->client_id)) {
            pthread_mutex_unlock(&q->lock);
            drop();
            return UJO_STATUS_BUSY;
        }
        q->queued_by_sender[p->client_id]++;
        m->counted = 1;
    }
    if (!q->first) {
        q->first = q->last = m;
    } else if (front) {
        m->next = q->first;
        q->first = m;
    } else {
        q->last->next = m;
        q->last = m;
    }
    pthread_mutex_unlock(&q->lock);
    /* Counted and signalled after unlocking, so that neither the worker
     * watching the count nor the woken one blocks on the lock we still hold.
     * The queue outlives this call (its owner enqueues). */
    q->enqueued.fetch_add(1, std::memory_order_release);
    if (wake) pthread_cond_signal(&q->cond);
    return 0;
}

void msgQueueWake(vipc_msg_queue_t *q, int queued) {
    if (queued > 1)
        pthread_cond_broadcast(&q->cond);
    else if (queued == 1)
        pthread_cond_signal(&q->cond);
}

extern "C" int msgQueueEnque(vipc_msg_queue_t *q, const ujoVipc_parameter_t *p, int front) {
    return enque(q, p, front, nullptr);
}

int msgQueueEnqueReceived(vipc_msg_queue_t *q, const ujoVipc_parameter_t *p, vipc_msg_t **held, bool wake) {
    if (!q || !p) return enque(q, p, 0, nullptr);
    /* Refused before anything is allocated for it. */
    pthread_mutex_lock(&q->lock);
    bool full = senderAtBound(q, p->client_id);
    pthread_mutex_unlock(&q->lock);
    if (full) {
        VIPC_ERR_IN("msgQueueEnque", "client %d has %u messages waiting, request refused\n", (int)p->client_id,
                    maxQueuedPerSender());
        return UJO_STATUS_BUSY;
    }
    if (!held || !*held || p->data != (*held)->payload) return enque(q, p, 0, nullptr, true, wake);
    vipc_msg_t *next = takeMsg(q);
    if (!next) return enque(q, p, 0, nullptr, true, wake);
    int rc = enque(q, p, 0, *held, true, wake);
    if (rc == 0)
        *held = next;
    else
        freeMsg(next);
    return rc;
}

void msgQueueTaken(vipc_msg_queue_t *q, vipc_msg_t *m) {
    if (!m->counted) return;
    m->counted = 0;
    auto it = q->queued_by_sender.find(m->param.client_id);
    if (it != q->queued_by_sender.end() && --it->second == 0) q->queued_by_sender.erase(it);
}

extern "C" int msgQueueDeque(vipc_msg_queue_t *q, vipc_msg_t **out) {
    if (!q || !out) return UJO_STATUS_BAD_PARAM;
    pthread_mutex_lock(&q->lock);
    int64_t start = vipcNowNs();
    bool spun = false;
    if (!q->first && q->running && q->sync_queue) {
        /* Synchronous calls: the next request of a busy caller usually
         * arrives within the spin, sparing the wake-up. */
        uint32_t seen = q->enqueued.load(std::memory_order_relaxed);
        pthread_mutex_unlock(&q->lock);
        spun = vipcSpin([&] { return q->enqueued.load(std::memory_order_acquire) != seen; }, &q->spin, start);
        pthread_mutex_lock(&q->lock);
    }
    bool slept = false;
    while (!q->first && q->running) {
        slept = true;
        if (pthread_cond_wait(&q->cond, &q->lock) != 0) break;
    }
    if (q->sync_queue && !spun && (slept || q->first)) vipcSpinRecord(&q->spin, start);
    if (!q->first || !q->running) {
        pthread_mutex_unlock(&q->lock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    vipc_msg_t *m = q->first;
    q->first = m->next;
    if (!q->first) q->last = nullptr;
    m->next = nullptr;
    msgQueueTaken(q, m);
    pthread_mutex_unlock(&q->lock);
    *out = m;
    return 0;
}

extern "C" int app_callback_run_wrapper(vipc_channel_t *ch, ujoVipc_handler_t h, ujoVipc_parameter_t *p) {
    if (!ch || !h || !p) {
        VIPC_ERR("NULL parameter in app_callback_run_wrapper, channel %p, handler %p task %p\n", (void *)ch,
                 (void *)h, (void *)p);
        return -1;
    }
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    int rc = h(p);
    clock_gettime(CLOCK_MONOTONIC, &b);
    if (b.tv_sec - a.tv_sec >= 3) {
        VIPC_INFO(" task processing time is long (approx. %d second), client_id %d, remote_uuid %d, type %d, "
                  "function_id %d, event_id %d,  data_length %u, status %d, callback_type %d, callback_id %d\n",
                  (int)(b.tv_sec - a.tv_sec), p->client_id, p->remote_uuid, (int)p->type, p->function_id,
                  p->event_id, p->data_length ? *p->data_length : 0, p->status ? *p->status : 0,
                  (int)p->callback_type, p->callback_id);
    }
    return rc;
}

struct WorkerArg {
    vipc_msg_queue_t *q;
};

static void *msgQueueLoop(void *arg) {
    vipc_msg_queue_t *q = static_cast<vipc_msg_queue_t *>(arg);
    vipc_channel_t *ch = q->channel;
    VIPC_INFO(" Creating msgQueue, pid %d, service_uuid %d, sync_queue %d channel %p is_client_queue %d\n",
              (int)getpid(), ch->service_uuid, q->sync_queue, (void *)ch, q->is_client_queue);
    for (;;) {
        pthread_mutex_lock(&q->lock);
        bool running = q->running;
        pthread_mutex_unlock(&q->lock);
        if (!running) break;
        vipc_task_flags_t f{};
        f.skip_post = 1;
        vipc_msg_t *m = nullptr;
        if (msgQueueDeque(q, &m) != 0) continue;
        f.msg = m;
        vipc_pre_hook_t pre = q->is_client_queue ? q->client_pre : q->service_pre;
        vipc_post_hook_t post = q->is_client_queue ? q->client_post : q->service_post;
        if (pre) pre(q, ch, &m->param, &f);
        if (!f.skip_handler) {
            f.handler_result = app_callback_run_wrapper(ch, q->handler, &m->param);
            if (f.msg != m)
                VIPC_ERR("CRITICAL ERROR: callback function modified VIPC internal variables. msg %p/%p,  queue "
                         "%p/%p, channel %p/%p\n",
                         (void *)f.msg, (void *)m, (void *)q, (void *)q, (void *)ch, (void *)ch);
        }
        if (!f.skip_post && post) post(ch, &m->param, &f);
        if (f.stop) {
            if (m->param.callback) {
                vipc_completion_t c{m->param.user_context, nullptr};
                reinterpret_cast<vipc_completion_fn>(m->param.callback)(&c);
            }
            freeMsg(m);
            break;
        }
        recycleMsg(q, m);
    }
    VIPC_INFO(" msgQueue thread exit, pid %d, service_uuid %d, sync_queue %d channel %p is_client_queue %d\n",
              (int)getpid(), ch->service_uuid, q->sync_queue, (void *)ch, q->is_client_queue);
    queueUnref(q);
    return nullptr;
}

bool queueIsWorker(vipc_msg_queue_t *q) {
    if (!q) return false;
    pthread_t self = pthread_self();
    for (int i = 0; i < q->nworkers; i++)
        if (pthread_equal(q->workers[i], self)) return true;
    return false;
}

extern "C" int createMsgQueue(uint8_t is_client_queue, vipc_channel_t *ch, vipc_pre_hook_t client_pre,
                              vipc_post_hook_t client_post, vipc_pre_hook_t service_pre,
                              vipc_post_hook_t service_post, uint8_t sync_queue) {
    if (!ch || !ch->queue_handler) {
        VIPC_ERR(":NULL Pointer as input\n");
        return UJO_STATUS_BAD_PARAM;
    }
    pthread_attr_t attr;
    errno = 0;
    if (initThreadAttr(&attr, 1) != 0) {
        VIPC_ERR("error in pthread_attr_init, err=%s", strerror(errno ? errno : EINVAL));
        return UJO_STATUS_GENERAL_ERROR;
    }
    auto *q = new (std::nothrow) vipc_msg_queue_t();
    if (!q) {
        pthread_attr_destroy(&attr);
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    pthread_mutex_init(&q->lock, nullptr);
    pthread_cond_init(&q->cond, nullptr);
    q->handler = ch->queue_handler;
    q->channel = ch;
    channelRef(ch);
    q->client_pre = client_pre;
    q->client_post = client_post;
    q->service_pre = service_pre;
    q->service_post = service_post;
    q->running = 1;
    q->is_client_queue = is_client_queue;
    q->sync_queue = sync_queue;
    q->refs = 1;
    int want = sync_queue ? ch->sync_workers : (ch->single_thread ? 0 : 1);
    if (want > 5) want = 5;
    int rc = 0;
    /* Workers are registered before any of them runs, so that a worker can
     * tell it is one of them. */
    pthread_mutex_lock(&q->lock);
    for (int i = 0; i < want; i++) {
        q->refs.fetch_add(1);
        int e = pthread_create(&q->workers[i], &attr, msgQueueLoop, q);
        if (e != 0) {
            q->refs.fetch_sub(1);
            VIPC_ERR("error in pthread_create, err = %d, %s", e, strerror(e));
            rc = UJO_STATUS_GENERAL_ERROR;
            break;
        }
        q->nworkers++;
    }
    pthread_mutex_unlock(&q->lock);
    int e = pthread_attr_destroy(&attr);
    if (e != 0) VIPC_ERR("error in pthread_attr_destroy, err = %d, %s", e, strerror(e));
    if (rc != 0) {
        /* Workers that did start leave once the queue stops running; the
         * last one out frees it. */
        destroyMsgQueue(q);
        return rc;
    }
    if (sync_queue)
        ch->sync_queue = q;
    else
        ch->async_queue = q;
    return 0;
}

extern "C" void destroyMsgQueue(vipc_msg_queue_t *q) {
    if (!q) {
        VIPC_ERR(":NULL Pointer as input\n");
        return;
    }
    pthread_mutex_lock(&q->lock);
    vipc_msg_t *m = q->first;
    while (m) {
        vipc_msg_t *n = m->next;
        /* Descriptors nobody will receive any more are closed. */
        if (isFdMsgParam(&m->param, !q->is_client_queue)) closeFdMsgPayload(m->payload, m->data_length);
        freeMsg(m);
        m = n;
    }
    q->first = q->last = nullptr;
    freeSpares(q);
    q->running = 0;
    pthread_cond_broadcast(&q->cond);
    pthread_mutex_unlock(&q->lock);
    /* A worker still inside its loop (the one running this teardown, or one
     * that did not acknowledge its stop) keeps the record until it leaves. */
    queueUnref(q);
}

static void closeFd(int *fd) {
    if (*fd >= 1) close(*fd);
    *fd = -1;
}

static int waitForSyncIpcExit(vipc_channel_t *ch) {
    int rc = mutexTimedLock(&ch->sync_call_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        VIPC_ERR("waitForSyncIpcExit fail!\n");
        return rc;
    }
    int i = 0;
    while (__atomic_load_n(&ch->sync_waiting, __ATOMIC_ACQUIRE) && i++ < 600) {
        pthread_mutex_unlock(&ch->sync_call_lock);
        usleep(5000);
        pthread_mutex_lock(&ch->sync_call_lock);
    }
    pthread_mutex_unlock(&ch->sync_call_lock);
    if (i >= 600) {
        VIPC_ERR("waiting for ipc_sync exit timeout\n");
        VIPC_ERR("waitForSyncIpcExit fail!\n");
        return UJO_STATUS_TIMEOUT;
    }
    return 0;
}

extern "C" int waitForRpcSyncExit(vipc_channel_t *ch) {
    int rc = mutexTimedLock(&ch->call_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    int i = 0;
    while (ch->rpc_in_flight > 0 && i++ < 600) {
        pthread_cond_broadcast(&ch->call_cond);
        pthread_mutex_unlock(&ch->call_lock);
        usleep(5000);
        pthread_mutex_lock(&ch->call_lock);
    }
    int left = ch->rpc_in_flight;
    pthread_mutex_unlock(&ch->call_lock);
    if (left > 0) {
        VIPC_ERR("waiting for rpcSync exit timeout num_rpc_sync %d\n", left);
        return UJO_STATUS_TIMEOUT;
    }
    return 0;
}

static void serviceFreeChannel(vipc_channel_t *ch) {
    closeFd(&ch->epoll_fd);
    closeFd(&ch->stop_fd);
    closeFd(&ch->listen_fd);
    deinitClientTable(ch);
    deinitSubscriberTable(ch);
    deinitBufPool(ch);
    if (ch->async_queue) destroyMsgQueue(ch->async_queue);
    ch->async_queue = nullptr;
    if (ch->sync_queue) destroyMsgQueue(ch->sync_queue);
    ch->sync_queue = nullptr;
    if (ch->handle >= 0 || ch->service_name[0]) {
        char path[sizeof(ch->addr.sun_path)];
        if (genServerSocketName(path, sizeof(path), ch->service_name) != 0) {
            VIPC_INFO(" Can not generate socket name, skip unlink.\n");
        } else if (ch->listen_fd_owned_path) {
            unlinkIfExist(path);
        }
        char dir[sizeof(ch->addr.sun_path)];
        if (ch->listen_fd_owned_path && checkSocketPath(dir, sizeof(dir), ch->service_name) == 0 && isPathValid(dir)) {
            if (rmdir(dir) != 0) VIPC_INFO(" failed to remove service folder %s\n", dir);
        }
    }
    if (ch->handle >= 0) socketRemoveServerChannel(ch->handle);
    if (ch->through_proxy)
        proxy_remove_service_by_service_uuid(ch->service_uuid, 0);
    else if (ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID)
        proxy_deinit_service_map();
}

static void clientFreeChannel(vipc_channel_t *ch) {
    closeFd(&ch->epoll_fd);
    closeFd(&ch->stop_fd);
    closeFd(&ch->cancel_fd);
    waitForSyncIpcExit(ch);
    if (waitForRpcSyncExit(ch) != 0) VIPC_ERR("waitForRpcSyncExit fail!\n");
    deinitBufPool(ch);
    pthread_mutex_lock(&ch->cb_lock);
    mapDeinit(ch->cb_tbl);
    ch->cb_tbl = nullptr;
    pthread_mutex_unlock(&ch->cb_lock);
    VIPC_INFO(" client %d disconnected from service %d\n", ch->own_id, ch->service_uuid);
    if (ch->socket >= 1) {
        shutdown(ch->socket, SHUT_WR);
        char tmp[128];
        for (int i = 0; i < 6; i++) {
            ssize_t n = recv(ch->socket, tmp, sizeof(tmp), MSG_DONTWAIT);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) {
                    i--;
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    usleep(1000);
                    continue;
                }
                break;
            }
        }
    }
    closeFd(&ch->socket);
    if (ch->async_queue) destroyMsgQueue(ch->async_queue);
    ch->async_queue = nullptr;
}

extern "C" int channelRemove(vipc_channel_t *ch) {
    if (!ch) {
        VIPC_ERR(":%s: %s(): %d: error: NULL pointer detected.\n", vipc_progname(), __func__, __LINE__);
        return UJO_STATUS_NULL_POINTER;
    }
    if (ch->is_service)
        serviceFreeChannel(ch);
    else
        clientFreeChannel(ch);
    channelUnref(ch);
    return 0;
}
