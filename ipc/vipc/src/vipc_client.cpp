/* Client runtime: connect and register, the receive thread, synchronous and
 * asynchronous calls, the client hooks and disconnect. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ujo_osal.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"

#define VIPC_BLOCKING_CONNECT_MS 20000
#define VIPC_BLOCKING_CONNECT_ENV "UJO_VIPC_BLOCKING_CONNECT_MS"
#define VIPC_INOTIFY_TAG 0xFFFF0001u
#define VIPC_WORD_TABLE_LIMIT 16384

static pthread_rwlock_t g_cliLock = PTHREAD_RWLOCK_INITIALIZER;
static vipc_map_t *g_cliTable = nullptr;

struct vipc_sync_waiter_t {
    uint8_t done;
    int32_t result;
    uint32_t capacity;
    int32_t mode;
    ujoVipc_rpcSyncParams_t *params;
};

extern "C" vipc_channel_t *socketGetClientChannel(int32_t handle) {
    return channelLookup(&g_cliLock, &g_cliTable, handle, false, false);
}

vipc_channel_t *getClientChannelRef(int32_t handle) { return channelLookup(&g_cliLock, &g_cliTable, handle, false, true); }

int32_t findProxyChannel(void) {
    if (rwlockTimedRdLock(&g_cliLock, VIPC_LOCK_TIMEOUT_S) != 0) return -1;
    int32_t h = -1;
    pthread_t self = pthread_self();
    for (vipc_map_entry_t *e = mapBegin(g_cliTable); e; e = e->next) {
        auto *ch = static_cast<vipc_channel_t *>(e->value);
        if (ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID && pthread_equal(ch->creator, self)) {
            h = e->key;
            break;
        }
    }
    pthread_rwlock_unlock(&g_cliLock);
    return h;
}

/* ---- words that travel in 32-bit fields ---- */

uint32_t clientWordToWire(vipc_channel_t *ch, void *word) {
    uint64_t v = (uint64_t)(uintptr_t)word;
    if (v < 0x80000000u) return (uint32_t)v;
    pthread_mutex_lock(&ch->cb_lock);
    uint32_t wire;
    auto it = ch->word_to_wire.find(v);
    if (it != ch->word_to_wire.end()) {
        wire = it->second;
    } else {
        do {
            wire = 0x80000000u | (ch->next_wire++ & 0x7FFFFFFFu);
        } while (ch->wire_to_word.count(wire));
        ch->word_to_wire[v] = wire;
        ch->wire_to_word[wire] = v;
        ch->wire_order.push_back(wire);
        if (ch->wire_order.size() > VIPC_WORD_TABLE_LIMIT) {
            uint32_t old = ch->wire_order.front();
            ch->wire_order.pop_front();
            auto o = ch->wire_to_word.find(old);
            if (o != ch->wire_to_word.end()) {
                ch->word_to_wire.erase(o->second);
                ch->wire_to_word.erase(o);
            }
        }
    }
    pthread_mutex_unlock(&ch->cb_lock);
    return wire;
}

void *clientWireToWord(vipc_channel_t *ch, uint32_t wire) {
    if (wire < 0x80000000u) return (void *)(uintptr_t)wire;
    pthread_mutex_lock(&ch->cb_lock);
    auto it = ch->wire_to_word.find(wire);
    void *v = it != ch->wire_to_word.end() ? (void *)(uintptr_t)it->second : (void *)(uintptr_t)wire;
    pthread_mutex_unlock(&ch->cb_lock);
    return v;
}

int clientCallbackTableInsert(vipc_channel_t *ch, void *callback) {
    if (!ch->cb_tbl) return -1;
    return mapInsert(ch->cb_tbl, (int32_t)((uintptr_t)callback & 0xFFFF), callback);
}

bool clientCallbackLookup(vipc_channel_t *ch, uint32_t wire, void **out) {
    pthread_mutex_lock(&ch->cb_lock);
    vipc_map_entry_t *e = nullptr;
    bool ok = ch->cb_tbl && mapFind(ch->cb_tbl, (int32_t)(wire & 0xFFFF), &e) == 0 &&
              (uint32_t)(uintptr_t)e->value == wire;
    if (ok) *out = e->value;
    pthread_mutex_unlock(&ch->cb_lock);
    return ok;
}

/* ---- internal synchronous exchange ---- */

int syncSendToServer(vipc_channel_t *ch, ujoVipc_taskBlock_t *req, ujoVipc_taskBlock_t *reply,
                            uint32_t capacity, bool alloc, uint32_t *received) {
    int rc = mutexTimedLock(&ch->sync_call_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    pthread_mutex_lock(&ch->reply_lock);
    ch->reply_block = reply;
    ch->reply_capacity = capacity;
    ch->reply_alloc = alloc;
    ch->reply_received = 0;
    __atomic_store_n(&ch->sync_waiting, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&ch->reply_lock);
    rc = 0;
    /* One limit for the whole wait, counted from the request however often
     * the wait wakes before the answer (on the clock of the library's time
     * limits). */
    const int64_t deadline = ujoVipc_clockNowMs() + VIPC_LOCK_TIMEOUT_S * 1000;
    if (!sendMsg(ch->socket, req, 0)) {
        rc = UJO_STATUS_GENERAL_ERROR;
    } else if (ch->single_thread && stOnSingleThread()) {
        /* Nobody else reads this socket while we wait: read it ourselves. */
        rc = st_client_msg_polling(ch, nullptr, &ch->sync_waiting) == 0 ? 0 : UJO_STATUS_TIMEOUT;
    } else if (mutexTimedLock(&ch->reply_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
        rc = UJO_STATUS_GENERAL_ERROR;
    } else {
        while (ch->sync_waiting) {
            if (ch->stop.load() || ch->connect_cancelled.load() ||
                (ch->single_thread ? !stRunning() : ujoAtomic_get(&ch->thread_state) == 2)) {
                rc = UJO_STATUS_GENERAL_ERROR;
                break;
            }
            if (vipcClockCondWait(&ch->reply_cond, &ch->reply_lock, deadline) != 0) {
                rc = ch->sync_waiting ? UJO_STATUS_GENERAL_ERROR : 0;
                break;
            }
        }
        pthread_mutex_unlock(&ch->reply_lock);
    }
    pthread_mutex_lock(&ch->reply_lock);
    __atomic_store_n(&ch->sync_waiting, 0, __ATOMIC_RELEASE);
    ch->reply_block = nullptr;
    if (received) *received = ch->reply_received;
    pthread_mutex_unlock(&ch->reply_lock);
    pthread_mutex_unlock(&ch->sync_call_lock);
    return rc;
}

bool channelRunning(vipc_channel_t *ch) {
    if (ch->single_thread) return stRunning() && !ch->stop.load() && ch->socket >= 0;
    return ujoAtomic_get(&ch->thread_state) == 1;
}
static bool threadRunning(vipc_channel_t *ch) { return channelRunning(ch); }

extern "C" int socketRpcSyncReal(int32_t handle, ujoVipc_rpcSyncParams_t *p) {
    if (!p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel with handle %d\n", handle);
        return UJO_STATUS_BAD_PARAM;
    }
    if (!threadRunning(ch)) {
        channelUnref(ch);
        return UJO_STATUS_OWNER_DEAD;
    }
    ujoVipc_taskBlock_t req{};
    int rc = packSyncTaskBlock(ch, &req, p);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        channelUnref(ch);
        return rc;
    }
    ujoVipc_taskBlock_t reply = req;
    uint32_t cap;
    bool alloc = false;
    switch (p->response_mode) {
    case UJO_VIPC_RESPONSE_ALLOCATED:
        cap = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
        reply.payload = nullptr;
        alloc = true;
        break;
    case UJO_VIPC_RESPONSE_USER_BUFFER:
        cap = p->response_size;
        reply.payload = static_cast<uint8_t *>(p->response);
        break;
    case UJO_VIPC_RESPONSE_IN_PLACE:
        cap = p->request_length;
        reply.payload = static_cast<uint8_t *>(p->request);
        break;
    default:
        channelUnref(ch);
        return UJO_STATUS_NOT_SUPPORTED;
    }
    uint32_t received = 0;
    rc = syncSendToServer(ch, &req, &reply, cap, alloc, &received);
    if (rc == 0) {
        /* The whole reply's length, even when the buffer took less of it. */
        p->request_length = received;
        p->response_mode = reply.status;
        if (alloc) {
            if (reply.payload_len && !reply.payload) {
                rc = UJO_STATUS_OUT_OF_MEMORY;
            } else {
                p->response = reply.payload;
                p->response_size = reply.payload_len;
            }
        }
    } else {
        if (alloc) free(reply.payload);
        VIPC_ERR("error=%d\n", rc);
    }
    channelUnref(ch);
    return rc;
}

/* ---- synchronous application call ---- */

static void onSyncRpcResponded(vipc_channel_t *ch, ujoVipc_parameter_t *p) {
    if (mutexTimedLock(&ch->call_lock, VIPC_LOCK_TIMEOUT_S) != 0) {
        VIPC_ERR("mutex lock timeout!\n");
        return;
    }
    uint32_t id = (uint32_t)(uintptr_t)p->user_data;
    if (id == 0) {
        /* No waiter id (ids start at 1). */
        VIPC_ERR("context is NULL\n");
        pthread_mutex_unlock(&ch->call_lock);
        return;
    }
    auto it = ch->waiters.find(id);
    if (it == ch->waiters.end()) {
        /* Abandoned, answered already, or never ours: nothing is touched. */
        VIPC_ERR("client is not waiting\n");
        pthread_mutex_unlock(&ch->call_lock);
        return;
    }
    vipc_sync_waiter_t *w = it->second;
    ch->waiters.erase(it);
    ujoVipc_rpcSyncParams_t *sp = w->params;
    if (!sp) {
        VIPC_ERR("rpc_sync_params is NULL\n");
    } else {
        uint32_t len = p->data_length ? *p->data_length : 0;
        sp->request_length = len;
        sp->response_size = len;
        sp->response_mode = p->status ? *p->status : 0;
        int rc = 0;
        if (len) {
            switch (w->mode) {
            case UJO_VIPC_RESPONSE_IN_PLACE:
                if (!sp->request || safeMemCopy(sp->request, w->capacity, p->data, len) != 0) {
                    VIPC_ERR("copy parameters failed\n");
                    rc = UJO_STATUS_GENERAL_ERROR;
                }
                break;
            case UJO_VIPC_RESPONSE_USER_BUFFER:
                if (!sp->response || safeMemCopy(sp->response, w->capacity, p->data, len) != 0) {
                    VIPC_ERR("copy response failed\n");
                    rc = UJO_STATUS_GENERAL_ERROR;
                }
                break;
            case UJO_VIPC_RESPONSE_ALLOCATED: {
                void *b = malloc(len);
                if (!b) {
                    VIPC_ERR("response buffer allocation failed\n");
                    rc = UJO_STATUS_OUT_OF_RESOURCES;
                } else if (safeMemCopy(b, len, p->data, len) != 0) {
                    VIPC_ERR("copy user response failed\n");
                    free(b);
                    rc = UJO_STATUS_GENERAL_ERROR;
                } else {
                    sp->response = b;
                }
                break;
            }
            default:
                VIPC_ERR("Unsupported response buffer type\n");
                rc = UJO_STATUS_GENERAL_ERROR;
            }
        }
        w->result = rc;
    }
    __atomic_store_n(&w->done, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&ch->call_lock);
    /* After unlocking: the woken caller does not block on our lock. The
     * condition belongs to the channel, which outlives every caller. */
    pthread_cond_broadcast(&ch->call_cond);
}

static int rpcAsyncOnChannel(vipc_channel_t *ch, const ujoVipc_rpcAsyncParams_t *p) {
    ujoVipc_taskBlock_t tb{};
    int rc = packAsyncTaskBlock(ch, &tb, p);
    if (rc != 0) return rc;
    if (p->callback_type == UJO_VIPC_CALLBACK_FUNCTION) {
        pthread_mutex_lock(&ch->cb_lock);
        rc = clientCallbackTableInsert(ch, p->callback);
        pthread_mutex_unlock(&ch->cb_lock);
        if (rc != 0) {
            VIPC_ERR("ujoVipc_mapInsert %p failed\n", p->callback);
            return UJO_STATUS_GENERAL_ERROR;
        }
    }
    return sendMsg(ch->socket, &tb, 0) ? 0 : UJO_STATUS_GENERAL_ERROR;
}

extern "C" int socketRpcAsync(int32_t handle, const ujoVipc_rpcAsyncParams_t *p) {
    if (!p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel for client_hdl %d\n", handle);
        return UJO_STATUS_NOT_FOUND;
    }
    int rc = threadRunning(ch) ? rpcAsyncOnChannel(ch, p) : UJO_STATUS_OWNER_DEAD;
    channelUnref(ch);
    return rc;
}

static void clientHandleMessage(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, int fd, const uint8_t *buf);

/* ---- a synchronous caller reading its own answer ----
 * Handed on by the receive thread, an answer costs two wake-ups (that
 * thread's, then the caller's); read by the caller, one. While a caller
 * waits, it takes the socket from the receive thread's watch and reads
 * and hands on whatever comes, in order, as that thread would, until its
 * answer is there; then the thread watches the socket again (and is told
 * at once of anything that came meanwhile). Only one reader at a time:
 * a caller that finds the socket being read waits as before. */

/* How long a caller reads for itself before it leaves the reading to the
 * receive thread and waits as before. */
static const int kOwnReadSliceMs = 20;

/* The receive thread's watch of the socket, with or without its input. A
 * watch without input still reports a hang-up (the receive thread then
 * waits for the reading caller to finish). Changing the watch costs half
 * of taking the socket out of the epoll set and putting it back. */
static int watchSocketInput(vipc_channel_t *ch, bool input) {
    struct epoll_event ev {};
    ev.events = (input ? EPOLLIN : 0u) | EPOLLET;
    ev.data.fd = ch->socket;
    return epoll_ctl(ch->epoll_fd, EPOLL_CTL_MOD, ch->socket, &ev);
}

static bool takeReading(vipc_channel_t *ch) {
    if (ch->single_thread || pthread_mutex_trylock(&ch->read_lock) != 0) return false;
    if (ch->read_buf && !ch->stop.load() && watchSocketInput(ch, false) == 0) return true;
    pthread_mutex_unlock(&ch->read_lock);
    return false;
}

static void giveBackReading(vipc_channel_t *ch) {
    /* Retried: without its watch the receive thread would hear nothing. It
     * is told at once of anything that came meanwhile. */
    for (int tries = 0; watchSocketInput(ch, true) != 0; tries++) {
        if (tries == 100) {
            VIPC_ERR("cannot watch the socket again: %s\n", strerror(errno));
            break;
        }
        usleep(1000);
    }
    pthread_mutex_unlock(&ch->read_lock);
}

/* Hands on what the socket holds until `done`: 1 once done, 0 when the
 * socket holds nothing more now, -1 when it failed or was closed. */
static int readUntil(vipc_channel_t *ch, const uint8_t *done) {
    const bool viaProxy = !ch->is_service && ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID;
    for (;;) {
        ujoVipc_taskBlock_t tb{};
        tb.payload = ch->read_buf;
        int fd = -1;
        errno = 0;
        int n = recvMsgEx(ch->socket, &tb, &fd, viaProxy);
        if (n == -2) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        clientHandleMessage(ch, &tb, fd, ch->read_buf);
        if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) return 1;
    }
}

/* Looks for the answer without sleeping first (see vipcSpin), then sleeps
 * on the socket and the channel's stop for up to the slice; true once
 * `done`. The socket is read once poll finds something there (a look
 * before would find nothing: it was just sent, or just looked for). */
static bool readOwnAnswer(vipc_channel_t *ch, const uint8_t *done, int64_t sent) {
    int r = 0;
    if (vipcSpin([&] { return (r = readUntil(ch, done)) != 0; }, &ch->call_spin, sent)) return r == 1;
    const int64_t end = vipcNowNs() + (int64_t)kOwnReadSliceMs * 1000000;
    while (r == 0 && !ch->stop.load()) {
        const int64_t left = end - vipcNowNs();
        if (left <= 0) break;
        struct pollfd fds[2] = {{ch->socket, POLLIN, 0}, {ch->stop_fd, POLLIN, 0}};
        int n = poll(fds, 2, (int)((left + 999999) / 1000000));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            /* What came before the hang-up is still read; the receive
             * thread then sees the hang-up itself. */
            if (fds[0].revents & POLLIN) r = readUntil(ch, done);
            break;
        }
        r = readUntil(ch, done);
    }
    vipcSpinRecord(&ch->call_spin, sent);
    return r == 1;
}

/* A call whose waiter the answering side marked done, and so took out of
 * the waiters' table: its result, with the waiter and the call's hold on
 * the channel let go, and no lock taken. */
static int endAnsweredCall(vipc_channel_t *ch, vipc_sync_waiter_t *w) {
    const int rc = w->result;
    ch->rpc_in_flight--;
    free(w);
    channelUnref(ch);
    return rc;
}

extern "C" int socketRpcSync(int32_t handle, ujoVipc_rpcSyncParams_t *p) {
    if (!p) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) {
        VIPC_ERR("could not find channel for client_hdl %d\n", handle);
        return UJO_STATUS_NOT_FOUND;
    }
    if (!threadRunning(ch)) {
        channelUnref(ch);
        return UJO_STATUS_OWNER_DEAD;
    }
    auto *w = static_cast<vipc_sync_waiter_t *>(calloc(1, sizeof(vipc_sync_waiter_t)));
    if (!w) {
        VIPC_ERR("calloc failed");
        channelUnref(ch);
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    w->capacity = p->response_mode == UJO_VIPC_RESPONSE_USER_BUFFER ? p->response_size : p->request_length;
    w->mode = p->response_mode;
    w->params = p;
    /* The waiter is known to the reply only by an id; a reply naming an id
     * that is not pending touches nothing. */
    pthread_mutex_lock(&ch->call_lock);
    uint32_t id;
    do {
        id = ch->next_waiter++ & 0x7FFFFFFFu;
    } while (id == 0 || ch->waiters.count(id));
    ch->waiters[id] = w;
    ch->rpc_in_flight++;
    pthread_mutex_unlock(&ch->call_lock);

    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = p->function_id;
    ap.data = p->request;
    ap.data_length = p->request_length;
    ap.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    ap.callback_id = VIPC_FID_SYNC_REPLY;
    ap.callback = reinterpret_cast<void *>(&onSyncRpcResponded);
    ap.user_data = (void *)(uintptr_t)id;
    int64_t sent = vipcNowNs();
    const bool reading = takeReading(ch);
    int rc = rpcAsyncOnChannel(ch, &ap);
    bool answered = false;
    if (reading) {
        answered = rc == 0 && readOwnAnswer(ch, &w->done, sent);
        giveBackReading(ch);
    }

    bool spun = false;
    if (answered) {
        /* Our own reading marked it done: the waiter is out of the table. */
        return endAnsweredCall(ch, w);
    } else if (rc == 0 && ch->single_thread && stOnSingleThread()) {
        /* A handler on the single thread: poll for the reply. */
        st_client_msg_polling(ch, &w->done, nullptr);
        pthread_mutex_lock(&ch->call_lock);
        rc = w->done ? w->result : UJO_STATUS_TIMEOUT;
    } else {
        /* The reply often comes sooner than a sleeping caller would be woken
         * (a caller that read for itself has looked already). */
        if (rc == 0 && !reading)
            spun = vipcSpin([&] { return __atomic_load_n(&w->done, __ATOMIC_ACQUIRE) != 0; }, &ch->call_spin, sent);
        if (spun) {
            /* The answering thread took the waiter out of the table and
             * wrote the result before marking it done, and touches it no
             * more: nothing is left to do under the lock, which it may
             * still hold (taking it here would sleep until it lets go). */
            return endAnsweredCall(ch, w);
        }
        pthread_mutex_lock(&ch->call_lock);
    }
    if (rc == 0) {
        /* On the clock of the library's time limits (ujo_vipc_clock.h). */
        const int64_t deadline = ujoVipc_clockNowMs() + VIPC_LOCK_TIMEOUT_S * 1000;
        while (!w->done && !ch->stop.load() && channelRunning(ch)) {
            int e = vipcClockCondWait(&ch->call_cond, &ch->call_lock, deadline);
            if (e == ETIMEDOUT) break;
            if (e != 0) break;
        }
        if (!spun) vipcSpinRecord(&ch->call_spin, sent);
        if (w->done) {
            rc = w->result;
        } else {
            VIPC_ERR("condition wait timeout!\n");
            rc = UJO_STATUS_TIMEOUT;
        }
    }
    ch->waiters.erase(id);
    ch->rpc_in_flight--;
    pthread_mutex_unlock(&ch->call_lock);
    free(w);
    channelUnref(ch);
    return rc;
}

/* ---- receiving ---- */

/* A buffer answer is taken only for a request we are waiting for. */
static bool isAwaitedBufferAnswer(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->reply_lock);
    bool awaited = ch->sync_waiting && ch->reply_block && ch->reply_block->function_id == VIPC_FID_BUF_REQUEST;
    pthread_mutex_unlock(&ch->reply_lock);
    return awaited;
}

static bool carriesGivenBuffer(vipc_channel_t *ch, const ujoVipc_taskBlock_t &tb) {
    if (tb.kind == UJO_VIPC_MSG_CALLBACK && tb.function_id == VIPC_FID_BUF_GIVEN) return true;
    return tb.kind == UJO_VIPC_MSG_SYNC && tb.function_id == VIPC_FID_BUF_REQUEST && isAwaitedBufferAnswer(ch);
}

/* Keeps a given buffer's descriptor, closes any other that came along;
 * false when the message ends here. */
static bool takeDescriptor(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, int fd) {
    if (carriesGivenBuffer(ch, *tb)) {
        if (clientStoreBuffer(ch, tb, fd) == 0) return true;
        logRecv(tb, ch->pid);
        return false;
    }
    if (fd >= 0) close(fd);
    return true;
}

/* Hands a synchronous answer to the caller waiting for it. */
static void deliverSyncReply(vipc_channel_t *ch, const ujoVipc_taskBlock_t &tb, const uint8_t *buf) {
    if (mutexTimedLock(&ch->reply_lock, VIPC_LOCK_TIMEOUT_S) != 0) return;
    ujoVipc_taskBlock_t *r = ch->reply_block;
    if (ch->sync_waiting && r && r->kind == UJO_VIPC_MSG_SYNC && r->function_id == tb.function_id) {
        uint8_t *dest = r->payload;
        uint32_t len = tb.payload_len;
        *r = tb;
        if (ch->reply_alloc) {
            dest = len ? static_cast<uint8_t *>(malloc(len)) : nullptr;
            if (len && !dest) VIPC_ERR("Cannot allocate buffer");
        } else if (len > ch->reply_capacity) {
            len = ch->reply_capacity;
        }
        if (dest && len) memcpy(dest, buf, len);
        r->payload = dest;
        /* The awaited length stays the capacity unless the library
         * allocated the reply; the received length is kept beside it. */
        r->payload_len = ch->reply_alloc ? (dest ? len : 0) : ch->reply_capacity;
        ch->reply_received = tb.payload_len;
        /* The service may send to us straight after answering the
         * registration, and the handler may call it back from there:
         * the id and token must be in place before this thread hands
         * on the next message, not when the connecting thread wakes. */
        if (tb.function_id == VIPC_FID_REGISTER && tb.status == 0 && tb.payload_len >= VIPC_REG_ANSWER_MIN) {
            ch->own_id = (uint16_t)(buf[VIPC_REG_ID_OFFSET] | (buf[VIPC_REG_ID_OFFSET + 1] << 8));
            memcpy(ch->token, buf + VIPC_REG_TOKEN_OFFSET, VIPC_REG_TOKEN_SIZE);
        }
        __atomic_store_n(&ch->sync_waiting, 0, __ATOMIC_RELEASE);
        pthread_cond_signal(&ch->reply_cond);
    }
    pthread_mutex_unlock(&ch->reply_lock);
}

/* Event ids the library raises for itself (terminate, remove client,
 * connect result) are never taken from the wire: a peer must not be
 * able to stop our worker or fake a connect outcome. */
static bool isForgedInternalEvent(const ujoVipc_taskBlock_t &tb) {
    return tb.kind >= UJO_VIPC_MSG_EVENT && tb.event_id >= VIPC_EVT_RESERVED_FIRST && tb.event_id < CLIENT_UP;
}

/* Drops a message that reached no handler, with the descriptors it
 * carried. */
static void dropMessage(vipc_channel_t *ch, const ujoVipc_taskBlock_t &tb, bool fdMsg) {
    logRecv(&tb, ch->pid);
    if (fdMsg) closeFdMsgPayload(tb.payload, tb.payload_len);
}

/* Callbacks, events and asynchronous messages go to the handler. */
static void deliverToHandler(vipc_channel_t *ch, ujoVipc_taskBlock_t *block, bool fdMsg) {
    const ujoVipc_taskBlock_t &tb = *block;
    ujoVipc_parameter_t p{};
    p.user_context = ch->user_context;
    marshallerToParameter(&p, block);
    if (tb.kind == UJO_VIPC_MSG_CALLBACK && tb.function_id == VIPC_FID_SYNC_REPLY) {
        onSyncRpcResponded(ch, &p);
        return;
    }
    if (tb.kind >= UJO_VIPC_MSG_CALLBACK && tb.callback_type == UJO_VIPC_CALLBACK_FUNCTION) {
        void *cb = nullptr;
        if (!clientCallbackLookup(ch, tb.callback_word, &cb)) {
            dropMessage(ch, tb, fdMsg);
            return;
        }
        p.callback = cb;
    }
    p.user_data = clientWireToWord(ch, tb.user_data);
    if (ch->single_thread && !stPolling()) {
        /* The single thread runs it here and now. */
        st_client_process_msg(ch, &p);
        return;
    }
    if (msgQueueEnque(ch->async_queue, &p, 0) != 0) dropMessage(ch, tb, fdMsg);
}

static void clientHandleMessage(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, int fd, const uint8_t *buf) {
    if (isFdMsgBlock(tb, true)) {
        closeFdMsgPayload(tb->payload, tb->payload_len);
        logRecv(tb, ch->pid);
        return;
    }
    if (!takeDescriptor(ch, tb, fd)) return;
    bool fdMsg = isFdMsgBlock(tb, false);
    if (tb->kind == UJO_VIPC_MSG_SYNC) {
        deliverSyncReply(ch, *tb, buf);
        return;
    }
    if (tb->kind > VIPC_MSG_KIND_LAST || isForgedInternalEvent(*tb)) {
        logRecv(tb, ch->pid);
        return;
    }
    deliverToHandler(ch, tb, fdMsg);
}

static void clientProcessData(vipc_channel_t *ch, uint8_t *buf) {
    bool viaProxy = !ch->is_service && ch->service_uuid == UJO_VIPC_PROXY_SERVICE_UUID;
    for (;;) {
        ujoVipc_taskBlock_t tb{};
        tb.payload = buf;
        int fd = -1;
        int n = recvMsgEx(ch->socket, &tb, &fd, viaProxy);
        if (n == -2) continue;
        if (n < 0) return;
        clientHandleMessage(ch, &tb, fd, buf);
    }
}

void clientProcessDataST(vipc_channel_t *ch, uint8_t *buf) { clientProcessData(ch, buf); }

static void *clientThread(void *arg) {
    auto *ch = static_cast<vipc_channel_t *>(arg);
    uint8_t *buf = static_cast<uint8_t *>(malloc(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE));
    if (!buf) {
        VIPC_ERR("Can't allocate buffer");
        channelSetThreadState(ch, 2);
        return nullptr;
    }
    VIPC_INFO(" client_thread starting, pid/fd %d/%d, service_uuid %d channel %p\n", (int)getpid(), ch->socket,
              ch->service_uuid, (void *)ch);
    bool ok = true;
    ch->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (ch->epoll_fd < 0) {
        VIPC_ERR("epoll_create1 error. %s\n", strerror(errno));
        ok = false;
    }
    if (ok) {
        struct epoll_event ev {};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.fd = ch->socket;
        if (epoll_ctl(ch->epoll_fd, EPOLL_CTL_ADD, ch->socket, &ev) != 0) {
            VIPC_ERR("epoll_ctl error %s\n", strerror(errno));
            ok = false;
        }
    }
    if (ok) {
        ch->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        struct epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.fd = ch->stop_fd;
        if (ch->stop_fd < 0 || epoll_ctl(ch->epoll_fd, EPOLL_CTL_ADD, ch->stop_fd, &ev) != 0) {
            VIPC_ERR("eventfd failed, err %s\n", strerror(errno));
            ok = false;
        }
    }
    if (!ok) {
        VIPC_ERR("prepareEpoll(%d) failed, service_uuid %d\n", ch->socket, ch->service_uuid);
        free(buf);
        channelSetThreadState(ch, 2);
        return nullptr;
    }
    pthread_mutex_lock(&ch->read_lock);
    ch->read_buf = buf;
    pthread_mutex_unlock(&ch->read_lock);
    channelSetThreadState(ch, 1);
    while (!ch->stop.load()) {
        struct epoll_event evs[16];
        int n = vipcEpollWait(ch->epoll_fd, evs, 16, &ch->read_spin);
        if (n < 0) {
            if (errno == EINTR) continue;
            VIPC_ERR("epoll_wait failed, err %s\n", strerror(errno));
            break;
        }
        bool leave = false;
        for (int i = 0; i < n && !leave; i++) {
            uint32_t m = evs[i].events;
            if (evs[i].data.fd == ch->stop_fd) {
                leave = true;
            } else if (m == EPOLLIN) {
                pthread_mutex_lock(&ch->read_lock);
                clientProcessData(ch, buf);
                pthread_mutex_unlock(&ch->read_lock);
            } else if (m & (EPOLLERR | EPOLLHUP)) {
                /* What the service sent before it went away is still handed
                 * on; the hang-up comes without input while a caller reads
                 * for itself, and what it left unread is still there. */
                pthread_mutex_lock(&ch->read_lock);
                clientProcessData(ch, buf);
                pthread_mutex_unlock(&ch->read_lock);
                notifyProcessingThread(ch, ch->service_uuid, ch->own_id, SERVER_DOWN, 0, 1);
                VIPC_INFO(" closing connection socket\n");
                leave = true;
            } else {
                VIPC_ERR("unexpected event 0x%x", m);
            }
        }
        if (leave) break;
    }
    /* No caller reads any more once the buffer is gone. */
    pthread_mutex_lock(&ch->read_lock);
    ch->read_buf = nullptr;
    pthread_mutex_unlock(&ch->read_lock);
    channelSetThreadState(ch, 2);
    pthread_mutex_lock(&ch->reply_lock);
    pthread_cond_signal(&ch->reply_cond);
    pthread_mutex_unlock(&ch->reply_lock);
    pthread_mutex_lock(&ch->call_lock);
    pthread_cond_broadcast(&ch->call_cond);
    pthread_mutex_unlock(&ch->call_lock);
    free(buf);
    VIPC_INFO(" Socket client pid/fd %d/%d thread exit, service_uuid %d channel %p\n", (int)getpid(), ch->socket,
              ch->service_uuid, (void *)ch);
    return nullptr;
}

/* ---- connecting ---- */

/* Retry interval while the service folder exists but cannot be watched
 * (a folder of another user that we may search but not read), and while
 * the service's backlog is full: no folder event comes when it drains. */
static const int kUnwatchedRetryMs = 100;

/* How long a blocking connect waits for its service to appear:
 * UJO_VIPC_BLOCKING_CONNECT_MS when set to a positive number (a device
 * that starts its services slowly, or a test of a program that must give
 * up), 20 s otherwise. Read at each connect. */
static int64_t blockingConnectMs(void) {
    const char *v = getenv(VIPC_BLOCKING_CONNECT_ENV);
    char *end = nullptr;
    const long long n = v ? strtoll(v, &end, 10) : 0;
    return n > 0 && end && *end == '\0' && n <= INT32_MAX ? (int64_t)n : VIPC_BLOCKING_CONNECT_MS;
}

static int pollConnect(vipc_channel_t *ch, int fd, const struct sockaddr_un *addr, bool backlogFull) {
    bool async = ch->connect_timeout != 0;
    bool unlimited = async && ch->connect_timeout >= 0x80000000u;
    const int64_t blockingLimit = blockingConnectMs();
    int64_t budget = async ? (int64_t)ch->connect_timeout : blockingLimit;
    /* The time limit counts on the library's clock (ujo_vipc_clock.h). */
    const int64_t start = ujoVipc_clockNowMs();
    int64_t prev = start;
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (in < 0) {
        VIPC_ERR("inotify_init on fail, err %s\n", strerror(errno));
        return -1;
    }
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        VIPC_ERR("epoll_ctl failed, err %s\n", strerror(errno));
        close(in);
        return -1;
    }
    auto done = [&](int rc) {
        close(ep);
        close(in);
        return rc;
    };
    /* A service's socket appears by a rename once it listens (IN_MOVED_TO). */
    if (inotify_add_watch(in, vipcRoot(), IN_CREATE | IN_MOVED_TO) < 0) {
        VIPC_ERR("inotify_add_watch on %s failed, err %s\n", vipcRoot(), strerror(errno));
        return done(-1);
    }
    /* A service that restarts in a folder that stays creates only its socket
     * inside the folder: watch the folder too when it is there. */
    char dir[sizeof(addr->sun_path)];
    memcpy(dir, addr->sun_path, sizeof(dir));
    dir[sizeof(dir) - 1] = 0;
    char *slash = strrchr(dir, '/');
    if (slash) *slash = 0;
    bool unwatched = backlogFull;
    if (slash && inotify_add_watch(in, dir, IN_CREATE | IN_MOVED_TO) < 0) {
        int e = errno;
        if (e != ENOENT && e != ENOTDIR) {
            VIPC_ERR("inotify_add_watch on %s failed, err %s\n", dir, strerror(e));
            unwatched = true;
        }
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = VIPC_INOTIFY_TAG;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, in, &ev) != 0) {
        VIPC_ERR("epoll_ctl failed, err %s\n", strerror(errno));
        return done(-1);
    }
    if (async && ch->cancel_fd >= 0) {
        ev.data.u64 = (uint64_t)ch->cancel_fd;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, ch->cancel_fd, &ev) != 0) {
            VIPC_ERR("epoll_ctl failed, err %s fd=%d\n", strerror(errno), ch->cancel_fd);
            return done(-1);
        }
    }
    /* The service may have appeared between the first attempt and the
     * watches: try once more now that nothing can be missed. */
    if (connect(fd, reinterpret_cast<const sockaddr *>(addr), sizeof(*addr)) == 0) return done(0);
    for (;;) {
        struct epoll_event evs[16];
        int wait = unlimited ? -1 : (int)(budget < 0 ? 0 : budget);
        bool sliced = unwatched && (wait < 0 || wait > kUnwatchedRetryMs);
        if (sliced) wait = kUnwatchedRetryMs;
        /* A slice is a pause between looks, taken as a waiter of its own
         * on the library's clock (ujo_vipc_clock.h). */
        if (sliced) wait = (int)ujoVipc_clockLookAgainMs(ujoVipc_clockNowMs() + wait);
        int n = sliced ? epoll_wait(ep, evs, 16, wait) : vipcClockWait(ep, evs, 16, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n == 0 && !sliced)) {
            VIPC_ERR("epoll_wait timeout with timeout_ms: %d\n", (int)budget);
            return done(-1);
        }
        const int64_t now = ujoVipc_clockNowMs();
        if (!async)
            budget = blockingLimit - (now - start);
        else if (!unlimited)
            budget -= now - prev;
        prev = now;
        if (n == 0) {
            /* A slice of an unwatched wait ran out: look again. */
            if (connect(fd, reinterpret_cast<const sockaddr *>(addr), sizeof(*addr)) == 0) return done(0);
            if (!unlimited && budget <= 0) {
                VIPC_ERR("epoll_wait timeout with timeout_ms: %d\n", (int)budget);
                return done(-1);
            }
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (evs[i].data.u64 != VIPC_INOTIFY_TAG) return done(-1); /* cancelled */
            usleep(1000);
            if (connect(fd, reinterpret_cast<const sockaddr *>(addr), sizeof(*addr)) == 0) return done(0);
        }
        if (unlimited || budget <= 0) return done(-1);
    }
}

static int socketStartClient(vipc_channel_t *ch, int sock) {
    int fd = sock;
    if (fd == -1) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            VIPC_ERR("socket error. %s\n", strerror(errno));
            return UJO_STATUS_GENERAL_ERROR;
        }
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        if (genServerSocketName(addr.sun_path, sizeof(addr.sun_path), ch->service_name) != 0) {
            VIPC_ERR("Can not generate socket name, thread creation failed.\n");
            close(fd);
            return UJO_STATUS_GENERAL_ERROR;
        }
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            int e = errno;
            if (e != ECONNREFUSED && e != ENOENT && e != EACCES && e != EAGAIN) {
                VIPC_ERR("connect to %s failed, err %s\n", addr.sun_path, strerror(e));
                close(fd);
                return UJO_STATUS_GENERAL_ERROR;
            }
            if (pollConnect(ch, fd, &addr, e == EAGAIN) != 0) {
                close(fd);
                return UJO_STATUS_GENERAL_ERROR;
            }
        }
    }
    int size = VIPC_SOCKET_BUF_SIZE;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    ch->socket = fd;
    ch->stop.store(0);
    int rc = 0;
    if (ch->single_thread) {
        rc = stJoin(ch, fd);
        VIPC_INFO(" Client with client fd %d single_thread %d, %s\n", fd, ch->single_thread, rc == 0 ? "started" : " failed");
        return rc;
    }
    pthread_attr_t attr;
    if (initThreadAttr(&attr, 0) != 0) return UJO_STATUS_GENERAL_ERROR;
    /* Marked before it runs: a thread that finds its connection hung up
     * may be stopped by the disconnect that follows before this start has
     * looked, and the start must then see that it is gone. */
    ch->thread_valid = true;
    int e = pthread_create(&ch->thread, &attr, clientThread, ch);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        ch->thread_valid = false;
        VIPC_ERR("error in thread creating, err = %d, %s", e, strerror(e));
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (channelAwaitThreadState(ch, 1) != 1) {
        VIPC_ERR("error: start client thread timeout for %dms\n", VIPC_THREAD_WAIT_BOUND_MS);
        socketStopClient(ch);
        rc = UJO_STATUS_TIMEOUT;
    }
    VIPC_INFO(" Client with client fd %d single_thread %d, %s\n", fd, ch->single_thread, rc == 0 ? "started" : " failed");
    return rc;
}

static int registerClient(vipc_channel_t *ch) {
    uint8_t reqPayload[VIPC_REG_PAYLOAD_SIZE] = {};
    uint32_t ids[3] = {(uint32_t)getpid(), (uint32_t)getuid(), (uint32_t)getgid()};
    for (int k = 0; k < 3; k++)
        for (int b = 0; b < 4; b++) reqPayload[4 * k + b] = (uint8_t)(ids[k] >> (8 * b));
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = VIPC_FID_REGISTER;
    sp.request = reqPayload;
    sp.request_length = sizeof(reqPayload);
    ujoVipc_taskBlock_t req{};
    int rc = packSyncTaskBlock(ch, &req, &sp);
    if (rc != 0) {
        VIPC_ERR("packSyncTaskBlock err=%d", rc);
        return rc;
    }
    uint8_t replyPayload[VIPC_REG_PAYLOAD_SIZE] = {};
    ujoVipc_taskBlock_t reply = req;
    reply.payload = replyPayload;
    uint32_t received = 0;
    rc = syncSendToServer(ch, &req, &reply, sizeof(replyPayload), false, &received);
    if (rc != 0) return rc;
    if (received < VIPC_REG_ANSWER_MIN || reply.status != 0) return UJO_STATUS_GENERAL_ERROR;
    memcpy(ch->server_name, reply.name, 79);
    ch->server_name[79] = 0;
    /* The client id and token were stored by the receiving side. */
    VIPC_INFO(" client [%s]--->server [%s] :  [%d]:  <sync>  :  fid=%d : len=%d\n", ch->prog_name, ch->server_name,
              reply.pid, VIPC_FID_REGISTER, (int)sizeof(reqPayload));
    return 0;
}

struct AsyncConnectArg {
    vipc_channel_t *ch;
    int sock;
};

/* The channel whose background connect runs on this thread. Its result is
 * handled on this thread in single-thread mode, and that handling may
 * disconnect the channel from inside the connect. */
static thread_local vipc_channel_t *t_connecting = nullptr;

/* Marks the background connect ended, for a disconnect waiting for it. */
static void endAsyncConnect(vipc_channel_t *ch) {
    pthread_mutex_lock(&ch->end_lock);
    ch->connecting.store(0);
    pthread_cond_broadcast(&ch->end_cond);
    pthread_mutex_unlock(&ch->end_lock);
}

static void *asyncClientConnect(void *arg) {
    auto *a = static_cast<AsyncConnectArg *>(arg);
    vipc_channel_t *ch = a->ch;
    t_connecting = ch;
    VIPC_INFO(" :async %s() entry!\n", __func__);
    bool locked = rwlockTimedWrLock(&ch->connect_lock, VIPC_LOCK_TIMEOUT_S) == 0;
    /* A disconnect that came before this thread ran: nothing to connect. */
    int rc = ch->connect_cancelled.load() ? UJO_STATUS_GENERAL_ERROR : socketStartClient(ch, a->sock);
    if (rc != 0) {
        VIPC_ERR(":async %s() socketStartClient fails\n", __func__);
    } else if ((rc = registerClient(ch)) != 0) {
        VIPC_ERR(":async %s() registerClient fails\n", __func__);
    } else {
        VIPC_INFO(" connected to service %d, client ID %d\n", ch->service_uuid, ch->own_id);
    }
    if (rc == 0)
        notifyProcessingThread(ch, ch->own_id, ch->service_uuid, VIPC_EVT_CONNECT_RESULT, 0, 1);
    else
        notifyProcessingThread(ch, 0xFFFF, ch->service_uuid, VIPC_EVT_CONNECT_RESULT, -1, 1);
    /* The cancel eventfd stays open until the channel is released, so a
     * disconnect never writes into a descriptor number reused meanwhile. */
    free(a);
    if (locked) pthread_rwlock_unlock(&ch->connect_lock);
    VIPC_INFO(" :async %s() pid %d exit!\n", __func__, (int)getpid());
    t_connecting = nullptr;
    endAsyncConnect(ch);
    channelUnref(ch);
    /* The thread's result is the connect's error number (0 on success). */
    return reinterpret_cast<void *>(static_cast<intptr_t>(rc));
}

static int removeClientHdlFromMap(int32_t handle, vipc_channel_t **out) {
    int rc = rwlockTimedWrLock(&g_cliLock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("error=%d\n", rc);
        return rc;
    }
    vipc_map_entry_t *e = nullptr;
    *out = nullptr;
    if (mapFind(g_cliTable, handle, &e) == 0) {
        *out = static_cast<vipc_channel_t *>(e->value);
        mapErase(g_cliTable, handle);
    }
    pthread_rwlock_unlock(&g_cliLock);
    return 0;
}

/* Holds a table's write lock for one scope. */
class WriteLockHold {
public:
    explicit WriteLockHold(pthread_rwlock_t *lock) : lock_(lock), rc_(rwlockTimedWrLock(lock, VIPC_LOCK_TIMEOUT_S)) {
        if (rc_ != 0) VIPC_ERR_IN("socketConnectService", "error=%d\n", rc_);
    }
    ~WriteLockHold() {
        if (rc_ == 0) pthread_rwlock_unlock(lock_);
    }
    WriteLockHold(const WriteLockHold &) = delete;
    WriteLockHold &operator=(const WriteLockHold &) = delete;
    int status() const { return rc_; }

private:
    pthread_rwlock_t *lock_;
    int rc_;
};

/* Holds a channel for one scope, once given one. */
struct ChannelHold {
    vipc_channel_t *ch = nullptr;
    ~ChannelHold() {
        if (ch) channelUnref(ch);
    }
};

static int ensureClientTable(void) {
    WriteLockHold lock(&g_cliLock);
    if (lock.status() != 0) return lock.status();
    if (!g_cliTable && mapInit(&g_cliTable) != 0) return UJO_STATUS_GENERAL_ERROR;
    return 0;
}

/* A client channel with its tables and message queue, not yet entered. */
static int newClientChannel(const ujoVipc_clientConfig_t *cfg, vipc_channel_t **out) {
    auto *ch = new (std::nothrow) vipc_channel_t();
    if (!ch) return UJO_STATUS_OUT_OF_RESOURCES;
    channelInitLocks(ch);
    ch->media = 1;
    ch->pid = getpid();
    ch->creator = pthread_self();
    ch->is_service = 0;
    ch->through_proxy = cfg->through_proxy == UJO_VIPC_OPTION_MARKER;
    ch->single_thread = cfg->single_thread == UJO_VIPC_OPTION_MARKER;
    ch->service_uuid = cfg->service_uuid;
    ch->handler = ch->queue_handler = cfg->handler;
    ch->user_context = cfg->user_context;
    vipcProgName(ch->prog_name);
    if (mapInit(&ch->cb_tbl) != 0 || mapInit(&ch->buf_pool) != 0 ||
        createMsgQueue(1, ch, clientDefaultHandler, clientPostHandler, nullptr, nullptr, 0) != 0) {
        mapDeinit(ch->cb_tbl);
        mapDeinit(ch->buf_pool);
        channelUnref(ch);
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    int rc = safeMemCopyAllowTrim(ch->service_name, sizeof(ch->service_name), cfg->service_name,
                                  strnlen(cfg->service_name, sizeof(cfg->service_name)) + 1);
    if (rc != 0) {
        terminate_threads(ch, ch->service_uuid, 0xFFFF);
        return rc;
    }
    *out = ch;
    return 0;
}

/* Enters the channel under a fresh random handle; on failure the channel
 * is released. */
static int enterClientHandle(vipc_channel_t *ch) {
    int rc;
    {
        WriteLockHold lock(&g_cliLock);
        rc = lock.status();
        int32_t h = 0;
        while (rc == 0) {
            uint32_t r;
            int e = ujoRand_get(&r, sizeof(r), 1);
            if (e != 0) {
                VIPC_ERR_IN("socketConnectService", "Get random failed: %d\n", e);
                rc = UJO_STATUS_GENERAL_ERROR;
                break;
            }
            h = (int32_t)(r & 0x7FFFFFFF);
            if (mapFind(g_cliTable, h, nullptr) != 0) break;
        }
        if (rc == 0) {
            ch->handle = h;
            if (mapInsert(g_cliTable, h, ch) != 0) rc = UJO_STATUS_OUT_OF_RESOURCES;
        }
    }
    if (rc != 0) terminate_threads(ch, ch->service_uuid, 0xFFFF);
    return rc;
}

/* Connects and registers on the caller's thread. */
static int connectNow(vipc_channel_t *ch, int sock, bool *registerFailed) {
    ch->connect_timeout = 0;
    int rc = socketStartClient(ch, sock);
    if (rc != 0) return rc;
    rc = registerClient(ch);
    *registerFailed = rc != 0;
    if (rc != 0) return rc;
    VIPC_INFO(" connected to service %d, client ID %d, single_thread %d\n", ch->service_uuid, ch->own_id,
              ch->single_thread);
    return 0;
}

/* Starts the thread that connects in the background. */
static int startAsyncConnect(vipc_channel_t *ch, const ujoVipc_clientConfig_t *cfg, int sock) {
    ch->connect_timeout = cfg->async_connect_timeout;
    ch->cancel_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (ch->cancel_fd < 0) {
        VIPC_ERR_IN("socketConnectService", "eventfd failed, err %s\n", strerror(errno));
        return UJO_STATUS_GENERAL_ERROR;
    }
    auto *a = static_cast<AsyncConnectArg *>(malloc(sizeof(AsyncConnectArg)));
    if (!a) {
        VIPC_ERR_IN("socketConnectService", "No memory for async server connect.\n");
        return UJO_STATUS_OUT_OF_RESOURCES;
    }
    a->ch = ch;
    a->sock = sock;
    pthread_attr_t attr;
    int rc = initThreadAttr(&attr, 1);
    if (rc != 0) {
        free(a);
        return rc;
    }
    ch->connecting.store(1);
    channelRef(ch);
    pthread_t t;
    int e = pthread_create(&t, &attr, asyncClientConnect, a);
    pthread_attr_destroy(&attr);
    if (e == 0) return 0;
    VIPC_ERR_IN("socketConnectService", "error in creating async connect thread err = %d, %s", e, strerror(e));
    ch->connecting.store(0);
    channelUnref(ch);
    free(a);
    return -e;
}

/* Undoes a connect that failed after its handle was entered. */
static int abandonClientHandle(vipc_channel_t *ch, int32_t *handle, bool registerFailed, int rc) {
    vipc_channel_t *found = nullptr;
    if (removeClientHdlFromMap(ch->handle, &found) != 0)
        VIPC_ERR_IN("socketConnectService", "removeClientHdlFromMap error\n");
    *handle = -1;
    if (found != ch) {
        if (found)
            VIPC_ERR_IN("socketConnectService",
                        "local channel [%p] is different than the one inclientHdlMap [%p]\n", (void *)ch,
                        (void *)found);
        return rc;
    }
    if (registerFailed || ch->thread_valid) socketStopClient(ch);
    terminate_threads(ch, ch->service_uuid, ch->own_id);
    return rc;
}

extern "C" int socketConnectService(int32_t *handle, ujoVipc_clientConfig_t *cfg, int sock) {
    if (!handle || !cfg) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    bool async = cfg->async_connect_timeout != 0 && cfg->async_connect == UJO_VIPC_OPTION_MARKER;
    int rc = ensureClientTable();
    if (rc != 0) return rc;
    vipc_channel_t *ch = nullptr;
    rc = newClientChannel(cfg, &ch);
    if (rc != 0) return rc;
    rc = enterClientHandle(ch);
    if (rc != 0) return rc;
    *handle = ch->handle;

    /* Once in the table the channel can be released by another thread (a
     * hang-up seen by its own worker), so a synchronous connect holds it
     * until it is done with it. */
    ChannelHold hold;
    bool registerFailed = false;
    if (async) {
        rc = startAsyncConnect(ch, cfg, sock);
    } else {
        channelRef(ch);
        hold.ch = ch;
        rc = connectNow(ch, sock, &registerFailed);
    }
    if (rc == 0) return 0;
    return abandonClientHandle(ch, handle, registerFailed, rc);
}

extern "C" int socketStopClient(vipc_channel_t *ch) {
    if (!ch) return UJO_STATUS_NULL_POINTER;
    pthread_mutex_lock(&ch->reply_lock);
    pthread_cond_signal(&ch->reply_cond);
    pthread_mutex_unlock(&ch->reply_lock);
    pthread_mutex_lock(&ch->call_lock);
    pthread_cond_broadcast(&ch->call_cond);
    pthread_mutex_unlock(&ch->call_lock);
    if (ch->single_thread) {
        if (ch->stop.exchange(1)) return 0; /* left already */
        if (ch->socket < 0) return 0;       /* never joined */
        return stLeave(ch, ch->socket);
    }
    return stopChannelThread(ch, __func__, "client");
}

/* Cancels a background connect and waits for its thread's word that it
 * ended, however long it takes to be scheduled: a disconnect that went on
 * while the connect still ran would release what it uses. From inside the
 * connect (its result handled on its own thread) there is nothing to wait
 * for: it ends once the handler returns. */
static void stopAsyncConnect(vipc_channel_t *ch) {
    if (!ch->connecting.load()) return;
    ch->connect_cancelled.store(true);
    int fd = ch->cancel_fd;
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(fd, &one, sizeof(one));
        (void)w;
    }
    /* A registration waiting for its answer looks at the cancel now. */
    pthread_mutex_lock(&ch->reply_lock);
    pthread_cond_broadcast(&ch->reply_cond);
    pthread_mutex_unlock(&ch->reply_lock);
    if (t_connecting == ch) return;
    pthread_mutex_lock(&ch->end_lock);
    const bool ended = vipcAwait(&ch->end_cond, &ch->end_lock, [&] { return !ch->connecting.load(); });
    pthread_mutex_unlock(&ch->end_lock);
    if (!ended) VIPC_ERR("wait for async connect thread to exit timeout\n");
}

extern "C" VIPC_EXPORT void ujoVipc_socketStopAsyncConnect(vipc_channel_t *ch) {
    if (ch) stopAsyncConnect(ch);
}

extern "C" int socketDisconnectService(int32_t *handle) {
    if (!handle) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    vipc_channel_t *ch = nullptr;
    int rc = removeClientHdlFromMap(*handle, &ch);
    if (rc != 0) return rc;
    if (!ch) {
        VIPC_ERR("could not find channel for client_hdl %d\n", *handle);
        *handle = -1;
        return UJO_STATUS_NOT_FOUND;
    }
    /* Cancel a background connect first, then wait for it to let go (from
     * inside it, this thread holds its lock already). */
    stopAsyncConnect(ch);
    const bool inside = t_connecting == ch;
    bool locked = !inside && rwlockTimedWrLock(&ch->connect_lock, VIPC_LOCK_TIMEOUT_S) == 0;
    rc = socketStopClient(ch);
    if (locked) pthread_rwlock_unlock(&ch->connect_lock);
    terminate_threads(ch, ch->service_uuid, ch->own_id);
    *handle = -1;
    return rc;
}

extern "C" void clientDefaultHandler(vipc_msg_queue_t *, vipc_channel_t *ch, ujoVipc_parameter_t *p,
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
            break;
        case VIPC_EVT_CONNECT_RESULT:
            f->skip_post = 0;
            break;
        case SERVER_UP:
            VIPC_INFO(" server %d is up\n", p->client_id);
            break;
        case SERVER_DOWN:
            VIPC_INFO(" server %d is down\n", p->client_id);
            f->skip_post = 0;
            break;
        default:
            break;
        }
    } else if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == VIPC_FID_BUF_GIVEN) {
        if (clientPreGivenBuffer(ch, p) != 0) f->skip_handler = 1;
    } else if (isFdMsgParam(p, false)) {
        fdMsgView(p);
    }
}

extern "C" void clientPostHandler(vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f) {
    if (!ch || !p) {
        VIPC_ERR("clientPostHandler NULL parameter, channel %p, task %p\n", (void *)ch, (void *)p);
        return;
    }
    if (!vipcIsEventKind(p->type)) return;
    int32_t h = ch->handle;
    if (p->event_id == VIPC_EVT_CONNECT_RESULT && p->status && *p->status != 0) {
        socketDisconnectService(&h);
    } else if (p->event_id == SERVER_DOWN) {
        vipc_channel_t *c = getClientChannelRef(h);
        if (c) {
            channelUnref(c);
            if (c == ch) socketDisconnectService(&h);
        }
    }
}

extern "C" int ujoVipc_socketGetAuthorized(int32_t, uint16_t *out) {
    if (!out) return UJO_STATUS_NULL_POINTER;
    *out = 0xFFFF;
    return UJO_STATUS_NOT_SUPPORTED;
}

extern "C" uint16_t getClientIdPriv(int32_t handle) {
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) return 0xFFFF;
    uint16_t id = ch->own_id;
    channelUnref(ch);
    return id;
}

extern "C" uint16_t getRemoteServiceUuIdPriv(int32_t handle) {
    vipc_channel_t *ch = getClientChannelRef(handle);
    if (!ch) return 0xFFFF;
    uint16_t id = ch->service_uuid;
    channelUnref(ch);
    return id;
}
