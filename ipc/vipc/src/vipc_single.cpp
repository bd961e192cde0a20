/* Single-thread mode: one process-wide thread reads the sockets of every
 * channel that asks for it, services and clients alike, and runs their
 * hooks and handlers on the spot. A handler on that thread that makes a
 * synchronous call polls the channel's socket for the reply. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "ujo_osal.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"

static pthread_t g_thread;
static bool g_threadValid = false;
/* The thread's stop: asked by the last channel to leave, taken back by a
 * channel that joins before the thread commits to it. */
enum : uint8_t { kRunOn = 0, kStopAsked = 1, kStopCommitted = 2 };
static std::atomic<uint8_t> g_stop{kRunOn};
static int32_t g_state = 0; /* 0 not started, 1 running, 2 exited */
/* Guards changes of g_state so that a join or a leave waiting for one wakes
 * at once. */
static pthread_mutex_t g_stateLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_stateCond;
static pthread_once_t g_stateOnce = PTHREAD_ONCE_INIT;

static void initStateCond(void) { vipcInitCond(&g_stateCond); }

static void setState(int32_t state) {
    pthread_once(&g_stateOnce, initStateCond);
    pthread_mutex_lock(&g_stateLock);
    ujoAtomic_set(&g_state, state);
    pthread_cond_broadcast(&g_stateCond);
    pthread_mutex_unlock(&g_stateLock);
}

/* Waits (VIPC_THREAD_WAIT_BOUND_MS at most) until `done(state)` holds; the
 * state it then has. */
template <typename Done>
static int32_t awaitState(Done done) {
    pthread_once(&g_stateOnce, initStateCond);
    pthread_mutex_lock(&g_stateLock);
    vipcAwait(&g_stateCond, &g_stateLock, [&] { return done(ujoAtomic_get(&g_state)); });
    const int32_t state = ujoAtomic_get(&g_state);
    pthread_mutex_unlock(&g_stateLock);
    return state;
}
static int g_epoll = -1;
static int g_stopFd = -1;
static pthread_mutex_t g_stLock = PTHREAD_MUTEX_INITIALIZER;
static int32_t st_channel_count = 0;
static pthread_t st_tid;
static std::atomic<bool> g_tidValid{false};
static std::atomic<uint8_t> st_msg_handling{0};
static std::atomic<uint8_t> st_msg_polling{0};
/* The channel the single thread is working on, so that a leaving channel
 * can wait until the thread let go of it. */
static std::atomic<vipc_channel_t *> g_current{nullptr};
static vipc_map_t *st_fd_channel_map = nullptr;
static pthread_rwlock_t st_fd_channel_lock = PTHREAD_RWLOCK_INITIALIZER;

bool stOnSingleThread(void) {
    return st_msg_handling.load() && g_tidValid.load() && pthread_equal(pthread_self(), st_tid);
}
bool stPolling(void) { return st_msg_polling.load() != 0; }
bool stRunning(void) { return ujoAtomic_get(&g_state) == 1; }

extern "C" VIPC_EXPORT int st_add_fd_channel_map_entry(int ep, int fd, vipc_channel_t *ch) {
    int rc = rwlockTimedWrLock(&st_fd_channel_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("rwlock on st_fd_channel_lock failed %d\n", rc);
        return rc;
    }
    if (!st_fd_channel_map && mapInit(&st_fd_channel_map) != 0) {
        VIPC_ERR("mapInit for st_fd_channel_map failed\n");
        pthread_rwlock_unlock(&st_fd_channel_lock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (mapFind(st_fd_channel_map, fd, nullptr) == 0) {
        VIPC_ERR("Error. found existing fd_channel map entry for %d\n", fd);
        pthread_rwlock_unlock(&st_fd_channel_lock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (mapInsert(st_fd_channel_map, fd, ch) != 0) {
        VIPC_ERR("mapInsert error for fd %d\n", fd);
        pthread_rwlock_unlock(&st_fd_channel_lock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    struct epoll_event ev {};
    ev.events = EPOLLIN | (ch->is_service ? (uint32_t)EPOLLET : 0u);
    ev.data.fd = fd;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
        VIPC_ERR("epoll_ctl error %s for fd %d add\n", strerror(errno), fd);
        mapErase(st_fd_channel_map, fd);
        pthread_rwlock_unlock(&st_fd_channel_lock);
        return UJO_STATUS_GENERAL_ERROR;
    }
    pthread_rwlock_unlock(&st_fd_channel_lock);
    return 0;
}

/* The channel of a descriptor, with a reference the caller drops. */
extern "C" VIPC_EXPORT vipc_channel_t *st_find_fd_channel_map(int fd) {
    int rc = rwlockTimedRdLock(&st_fd_channel_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("rdlock error %d\n", rc);
        return nullptr;
    }
    vipc_map_entry_t *e = nullptr;
    vipc_channel_t *ch = nullptr;
    if (st_fd_channel_map && mapFind(st_fd_channel_map, fd, &e) == 0) {
        ch = static_cast<vipc_channel_t *>(e->value);
        channelRef(ch);
    }
    pthread_rwlock_unlock(&st_fd_channel_lock);
    if (!ch) VIPC_ERR("could not find channel for fd %d\n", fd);
    return ch;
}

extern "C" VIPC_EXPORT int st_remove_fd_channel_map_entry(vipc_channel_t *ch, int fd) {
    if (!ch) {
        VIPC_ERR("NULL channel pointer\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    int rc = rwlockTimedWrLock(&st_fd_channel_lock, VIPC_LOCK_TIMEOUT_S);
    if (rc != 0) {
        VIPC_ERR("rwlock on st_fd_channel_lock failed %d\n", rc);
        return rc;
    }
    vipc_map_entry_t *e = nullptr;
    if (!st_fd_channel_map || mapFind(st_fd_channel_map, fd, &e) != 0 || e->value != ch) {
        pthread_rwlock_unlock(&st_fd_channel_lock);
        VIPC_ERR("mapErase error\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    mapErase(st_fd_channel_map, fd);
    /* Out of the set now: a copy of the descriptor in another process must
     * not keep it reporting. */
    if (g_epoll >= 0) epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
    pthread_rwlock_unlock(&st_fd_channel_lock);
    return 0;
}

/* ---- processing one task ---- */

extern "C" VIPC_EXPORT int st_server_process_msg(vipc_channel_t *ch, ujoVipc_parameter_t *p) {
    if (!ch || !p) {
        VIPC_ERR("NULL pointer,  task %p, channel %p\n", (void *)p, (void *)ch);
        return UJO_STATUS_GENERAL_ERROR;
    }
    vipc_task_flags_t f{};
    serverDefaultHandler(nullptr, ch, p, &f);
    if (!f.skip_handler) f.handler_result = app_callback_run_wrapper(ch, ch->handler, p);
    if (!f.skip_post) serverPostHandler(ch, p, &f);
    return 0;
}

extern "C" VIPC_EXPORT int st_client_process_msg(vipc_channel_t *ch, ujoVipc_parameter_t *p) {
    if (!ch || !p) {
        VIPC_ERR("NULL pointer,  task %p, channel %p\n", (void *)p, (void *)ch);
        return UJO_STATUS_GENERAL_ERROR;
    }
    vipc_task_flags_t f{};
    clientDefaultHandler(nullptr, ch, p, &f);
    if (!f.skip_handler) f.handler_result = app_callback_run_wrapper(ch, ch->handler, p);
    if (!f.skip_post) clientPostHandler(ch, p, &f);
    return 0;
}

/* ---- ready descriptors ---- */

extern "C" VIPC_EXPORT int st_server_msg_handler(vipc_channel_t *ch, struct epoll_event *ev) {
    if (!ch || !ev) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    auto *buf = static_cast<uint8_t *>(malloc(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE));
    if (!buf) {
        VIPC_ERR("Can't allocate buffer");
        return UJO_STATUS_OUT_OF_MEMORY;
    }
    st_msg_handling.store(1);
    int fd = ev->data.fd;
    uint32_t m = ev->events;
    if (ch->listen_fd >= 0 && fd == ch->listen_fd) {
        if (m & (EPOLLERR | EPOLLHUP)) {
            /* The service can take no more clients: it is stopped and
             * released as its own stop would; the application's stop with
             * the handle then finds nothing. */
            VIPC_ERR("server socket hang up\n");
            int32_t h = ch->handle;
            socketStopService(&h);
        } else {
            /* Edge-triggered: take every waiting connection, also past one
             * that had to be dropped; only "nothing left" ends the round. */
            while (processServerEvent(ch, nullptr, -1) != 0) {
            }
        }
    } else if (m == EPOLLIN) {
        serverProcessData(ch, fd, ch->pid, buf);
    } else if (m & (EPOLLERR | EPOLLHUP)) {
        if (m & EPOLLIN) serverProcessData(ch, fd, ch->pid, buf);
        serverClientGone(ch, fd);
    } else {
        VIPC_ERR("unexpected event 0x%x", m);
    }
    /* Connections left waiting for a free descriptor get no new edge of
     * their own: try them again once a client's work is done. */
    if (ch->listen_fd >= 0 && fd != ch->listen_fd && ch->accept_starved.exchange(false)) {
        while (processServerEvent(ch, nullptr, -1) != 0) {
        }
    }
    st_msg_handling.store(0);
    free(buf);
    return 0;
}

static vipc_msg_t *popDeferred(vipc_msg_queue_t *q) {
    if (!q) return nullptr;
    pthread_mutex_lock(&q->lock);
    vipc_msg_t *m = q->first;
    if (m) {
        q->first = m->next;
        if (!q->first) q->last = nullptr;
        m->next = nullptr;
        msgQueueTaken(q, m);
    }
    pthread_mutex_unlock(&q->lock);
    return m;
}

extern "C" VIPC_EXPORT int st_client_msg_handler(vipc_channel_t *ch, struct epoll_event *ev) {
    if (!ch || !ev) {
        VIPC_NULL();
        return UJO_STATUS_NULL_POINTER;
    }
    auto *buf = static_cast<uint8_t *>(malloc(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE));
    if (!buf) {
        VIPC_ERR("Can't allocate buffer");
        return UJO_STATUS_OUT_OF_MEMORY;
    }
    st_msg_handling.store(1);
    uint32_t m = ev->events;
    bool released = false;
    if (m == EPOLLIN) {
        clientProcessDataST(ch, buf);
    } else if (m & (EPOLLERR | EPOLLHUP)) {
        if (m & EPOLLIN) clientProcessDataST(ch, buf);
        /* The channel is finished; the application's next call with its
         * handle fails with -8. */
        int32_t h = ch->handle;
        VIPC_INFO(" closing connection socket\n");
        socketDisconnectService(&h);
        released = true;
    } else {
        VIPC_ERR("unexpected event 0x%x\n", m);
    }
    if (!released) {
        while (vipc_msg_t *d = popDeferred(ch->async_queue)) {
            st_client_process_msg(ch, &d->param);
            freeMsg(d);
        }
    }
    st_msg_handling.store(0);
    free(buf);
    return 0;
}

/* ---- the thread ---- */

/* Serves channels until told to stop (or the stop descriptor fires). */
static void serveRounds(int ep, int sfd) {
    while (!g_stop.load()) {
        struct epoll_event evs[16];
        int n = epoll_wait(ep, evs, 16, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            VIPC_ERR("epoll_wait failed, err %s\n", strerror(errno));
            g_stop.store(kStopCommitted);
            break;
        }
        bool leave = false;
        for (int i = 0; i < n && !leave; i++) {
            int fd = evs[i].data.fd;
            if (fd == sfd) {
                uint64_t v;
                ssize_t r = read(sfd, &v, sizeof v);
                (void)r;
                leave = g_stop.load() != kRunOn;
                continue;
            }
            vipc_channel_t *ch = st_find_fd_channel_map(fd);
            if (!ch) {
                VIPC_ERR("could not find channel for event fd %d\n", fd);
                continue;
            }
            g_current.store(ch);
            if (ch->is_service)
                st_server_msg_handler(ch, &evs[i]);
            else
                st_client_msg_handler(ch, &evs[i]);
            g_current.store(nullptr);
            channelUnref(ch);
        }
        if (leave) break;
    }
}

static void *singleThread(void *) {
    VIPC_INFO(" single thread starting,  pid %d\n", (int)getpid());
    /* A thread that cannot serve says so at once: its start waits for it. */
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
        VIPC_ERR("epoll_fd create error: %s\n", strerror(errno));
        setState(2);
        return nullptr;
    }
    int sfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sfd < 0) {
        VIPC_ERR("eventfd failed, err %s\n", strerror(errno));
        close(ep);
        setState(2);
        return nullptr;
    }
    struct epoll_event sev {};
    sev.events = EPOLLIN;
    sev.data.fd = sfd;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, sfd, &sev) != 0) {
        VIPC_ERR("epoll_ctl error %s\n", strerror(errno));
        close(sfd);
        close(ep);
        setState(2);
        return nullptr;
    }
    g_epoll = ep;
    g_stopFd = sfd;
    st_tid = pthread_self();
    g_tidValid.store(true);
    setState(1);
    for (;;) {
        serveRounds(ep, sfd);
        /* Told to stop; a channel that joined since then takes the stop
         * back (see stJoin), and the thread serves on. */
        uint8_t told = kStopAsked;
        if (g_stop.load() == kStopCommitted || g_stop.compare_exchange_strong(told, kStopCommitted)) break;
    }
    g_stop.store(kRunOn);
    g_epoll = -1;
    g_stopFd = -1;
    close(sfd);
    close(ep);
    g_tidValid.store(false);
    setState(2);
    VIPC_INFO(" Socket single thread pid %d exited\n", (int)getpid());
    return nullptr;
}

/* ---- joining and leaving ---- */

/* g_stLock held, the thread running. A stop the last channel asked for is
 * taken back, so the joining channel is served; a thread already leaving is
 * waited for, and the caller starts a new one. */
static void keepThreadRunning(void) {
    uint8_t asked = kStopAsked;
    if (g_stop.compare_exchange_strong(asked, kRunOn)) {
        uint64_t v;
        if (g_stopFd >= 0) {
            ssize_t r = read(g_stopFd, &v, sizeof v); /* drained: the wait no longer wakes for it */
            (void)r;
        }
        return;
    }
    if (g_stop.load() != kStopCommitted) return;
    awaitState([](int32_t state) { return state != 1; });
}

int stJoin(vipc_channel_t *ch, int fd) {
    pthread_mutex_lock(&g_stLock);
    if (ujoAtomic_get(&g_state) == 1) keepThreadRunning();
    if (ujoAtomic_get(&g_state) == 1) {
        VIPC_INFO(" VIPC single thread already started.\n");
    } else {
        if (g_threadValid) {
            /* A thread that left on its own: collect it first. */
            pthread_join(g_thread, nullptr);
            g_threadValid = false;
        }
        setState(0);
        int e = pthread_create(&g_thread, nullptr, singleThread, nullptr);
        if (e != 0) {
            VIPC_ERR("Failed to start single thread\n");
            pthread_mutex_unlock(&g_stLock);
            return UJO_STATUS_GENERAL_ERROR;
        }
        g_threadValid = true;
        if (awaitState([](int32_t state) { return state != 0; }) != 1) {
            VIPC_ERR("error: start client thread timeout for %dms\n", VIPC_THREAD_WAIT_BOUND_MS);
            pthread_mutex_unlock(&g_stLock);
            return UJO_STATUS_TIMEOUT;
        }
    }
    if (fd >= 0) {
        int rc = st_add_fd_channel_map_entry(g_epoll, fd, ch);
        if (rc != 0) {
            VIPC_ERR("add_fd_channel_map error for fd %d, channel %p\n", fd, (void *)ch);
            pthread_mutex_unlock(&g_stLock);
            return rc;
        }
    }
    st_channel_count++;
    pthread_mutex_unlock(&g_stLock);
    return 0;
}

int stAddConnection(vipc_channel_t *ch, int fd) {
    int rc = g_epoll >= 0 ? st_add_fd_channel_map_entry(g_epoll, fd, ch) : UJO_STATUS_GENERAL_ERROR;
    if (rc != 0) VIPC_ERR("add_fd_channel_map error for fd %d, channel %p\n", fd, (void *)ch);
    return rc;
}

int stLeave(vipc_channel_t *ch, int fd) {
    if (fd >= 0 && st_remove_fd_channel_map_entry(ch, fd) != 0) VIPC_ERR("fd_channel_map remove failed\n");
    /* Let the thread finish what it does with this channel. */
    if (!(g_tidValid.load() && pthread_equal(pthread_self(), st_tid))) {
        for (int i = 0; i < 3000 && g_current.load() == ch; i++) usleep(1000);
    }
    pthread_mutex_lock(&g_stLock);
    if (st_channel_count > 0) st_channel_count--;
    if (st_channel_count > 0) {
        pthread_mutex_unlock(&g_stLock);
        return 0;
    }
    if (!g_threadValid && ujoAtomic_get(&g_state) == 0) {
        VIPC_ERR("client thread is already stopped!\n");
        pthread_mutex_unlock(&g_stLock);
        return 0;
    }
    g_stop.store(kStopAsked);
    if (g_stopFd >= 0) {
        uint64_t one = 1;
        ssize_t w = write(g_stopFd, &one, sizeof(one));
        (void)w;
    }
    if (g_threadValid && pthread_equal(pthread_self(), g_thread)) {
        /* The last channel left from the thread's own handler: it ends after
         * this round; the next join collects it. */
        pthread_mutex_unlock(&g_stLock);
        return 0;
    }
    if (awaitState([](int32_t state) { return state == 2; }) != 2) {
        VIPC_ERR("error: stop client thread timeout for %dms. !!!Potential memory leak!!! consider increasing "
                 "UJO_VIPC_MAX_START_STOP_TIMEOUT_MS\n",
                 VIPC_THREAD_WAIT_BOUND_MS);
        pthread_mutex_unlock(&g_stLock);
        return UJO_STATUS_TIMEOUT;
    }
    if (g_threadValid) {
        int rc = pthread_join(g_thread, nullptr);
        if (rc != 0) VIPC_ERR("%s(): !!!thread join status=%d [%s]\n", __func__, rc, strerror(rc));
    }
    g_threadValid = false;
    setState(0);
    pthread_mutex_unlock(&g_stLock);
    return 0;
}

int stChannelCount(void) {
    pthread_mutex_lock(&g_stLock);
    int n = st_channel_count;
    pthread_mutex_unlock(&g_stLock);
    return n;
}

/* ---- a synchronous call from the single thread ---- */

/* How long a synchronous call made from the single thread polls for its
 * answer, and how long it pauses between looks. */
static constexpr int64_t kPollLimitMs = VIPC_LOCK_TIMEOUT_S * 1000;
static constexpr int64_t kPollPauseMs = 5;

extern "C" VIPC_EXPORT int st_client_msg_polling(vipc_channel_t *ch, volatile uint8_t *done, volatile uint8_t *waiting) {
    if (!ch) {
        VIPC_ERR("NULL channel pointer\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    if (!done && !waiting) {
        VIPC_ERR("both context and client pointer are NULL\n");
        return UJO_STATUS_GENERAL_ERROR;
    }
    auto *buf = static_cast<uint8_t *>(malloc(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE));
    if (!buf) {
        VIPC_ERR("Can't allocate buffer");
        return UJO_STATUS_OUT_OF_MEMORY;
    }
    /* The limit counts on the clock of the library's time limits
     * (ujo_vipc_clock.h); the pauses between looks are taken as a waiter of
     * its own on it. */
    const int64_t until = ujoVipc_clockNowMs() + kPollLimitMs;
    uint8_t outer = st_msg_polling.exchange(1);
    int rc = UJO_STATUS_TIMEOUT;
    usleep(kPollPauseMs * 1000);
    for (;;) {
        clientProcessDataST(ch, buf);
        if (done && __atomic_load_n(done, __ATOMIC_ACQUIRE)) {
            rc = 0;
            break;
        }
        if (waiting && !__atomic_load_n(waiting, __ATOMIC_ACQUIRE)) {
            rc = 0;
            break;
        }
        const int64_t now = ujoVipc_clockNowMs();
        if (now >= until) {
            VIPC_INFO(" single_thread polling timeout for context %p, client %p!\n", (void *)done, (void *)ch);
            break;
        }
        const int64_t next = now + kPollPauseMs < until ? now + kPollPauseMs : until;
        usleep((useconds_t)(ujoVipc_clockLookAgainMs(next) * 1000));
    }
    st_msg_polling.store(outer);
    free(buf);
    return rc;
}
