// The handle: bus connection and its watches, the listen and callback
// threads, the self-pipe, open and close, status names and the log mask.
#include "mipc_internal.h"

#include "cutils/properties.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
__attribute__((visibility("default"))) uint32_t g_kiln42_log_mask = 0x0FFF0000u;
}

namespace {

void (*g_term_handler)(void) = nullptr;
pthread_mutex_t g_termMutex = PTHREAD_MUTEX_INITIALIZER;
// Set by MipcOpenNoName for the duration of its call (per thread, so that
// another thread's MipcOpenEx(null) is still refused meanwhile).
thread_local bool t_openNoName = false;
// Set on a handle's listen thread, which drains that handle's queue itself.
thread_local MipcHandleStruct *t_listenHandle = nullptr;

const size_t kMaxServiceName = 255;
const size_t kThreadStack = 0x20000;
// How long a callback thread woken ahead of its message waits for it.
const int kEarlyWakeSpinUs = 50;
// Marks the end of the callback queue; never dereferenced.
char g_quitMarkerStorage;
void *const kQuitMarker = &g_quitMarkerStorage;

const char *const kErrorNames[] = {
    "mipcErrNone",
    "mipcErrUnknown",
    "mipcErrInternal",
    "mipcErrNoSuchSource",
    "mipcErrOperationNotSupported",
    "mipcErrOutOfMemory",
    "mipcErrSubscriptionFailed",
    "mipcErrNoSuchParam",
    "mipcErrNoSuchProperty",
    "mipcErrAccessNotAllowed",
    "mipcErrBufferTooSmall",
    "mipcErrInvalidHandle",
    "mipcErrInvalidArg",
    "mipcErrOperationNotAllowed",
    "mipcErrParamsSizeExceeded",
    "mipcErrTimedOut",
    "mipcErrServiceNameTooLong",
    "mipcErrDuplicateServiceName",
    "mipcErrInitDBus",
    "mipcErrUnsubscribeFailed",
    "mipcErrDuplicateSubscription",
};
const char *const kPropErrorNames[] = {"mipcPropErrInvalidState", "mipcPropErrNotInitialized", "mipcPropErrInternal"};
const char *const kNetErrorNames[] = {
    "mipcInvalidSSIDLength",      "mipcInvalidSecuredValue",     "mipcFoundSMethodWhenNotSecured",
    "mipcInvalidSMethodValue",    "mipcNoSMethodFoundWhenSecured", "mipcFoundPSKWhenNotSecured",
    "mipcInvalidHexKey",          "mipcInvalidWPAWPA2PSKLength", "mipcInvalidWEPPSKLength",
    "mipcInvalidKeySet",          "mipcUnsupportedSecurityType", "mipcNoPSKFoundWhenSecured",
    "mipcInvalidHiddenValue",
};

// ---- Self-pipe ----

MipcPipe *SpipInit() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        printf("Pipe creation error\n");
        return nullptr;
    }
    // A full pipe already wakes the listen thread; never block a sender on it.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    MipcPipe *p = new (std::nothrow) MipcPipe{fds[0], fds[1]};
    if (!p) {
        close(fds[0]);
        close(fds[1]);
    }
    return p;
}

void SpipClose(MipcPipe *p) {
    if (!p) return;
    close(p->readFd);
    close(p->writeFd);
    delete p;
}

void SpipSignal(MipcPipe *p) {
    char b = 0;
    ssize_t n;
    do {
        n = write(p->writeFd, &b, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 && !(n < 0 && errno == EAGAIN)) printf("Pipe send error\n");
}

void SpipClearSignal(MipcPipe *p) {
    char b;
    ssize_t n;
    do {
        n = read(p->readFd, &b, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) printf("Pipe read error\n");
}

int SpipGetWaitFd(MipcPipe *p) { return p->readFd; }

// ---- Watches ----

MipcWatch *findWatch(MipcHandleStruct *h, DBusWatch *watch) {
    for (GSList *l = h->watches; l; l = l->next) {
        MipcWatch *w = static_cast<MipcWatch *>(l->data);
        if (w->watch == watch) return w;
    }
    return nullptr;
}

// The watch hooks run inside libdbus calls (made with the bus mutex held).
dbus_bool_t PrvDbusAddWatch(DBusWatch *watch, void *data) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(data);
    MipcWatch *w = new (std::nothrow) MipcWatch;
    if (!w) {
        MIPC_LOG_OOM("watch");
        return FALSE;
    }
    w->watch = watch;
    w->fd = dbus_watch_get_unix_fd(watch);
    // libdbus adds the write watch disabled and enables it only while it has
    // bytes queued: take its state rather than assuming it.
    w->enabled = dbus_watch_get_enabled(watch) ? 1 : 0;
    w->flags = dbus_watch_get_flags(watch);
    pthread_mutex_lock(&h->watchMutex);
    h->watches = g_slist_prepend(h->watches, w);
    pthread_mutex_unlock(&h->watchMutex);
    MIPC_DBG(MIPC_LOG_DETAIL, "add watch fd=%d flags=%u enabled=%d", w->fd, w->flags, w->enabled);
    return TRUE;
}

void PrvDBusRemoveWatch(DBusWatch *watch, void *data) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(data);
    pthread_mutex_lock(&h->watchMutex);
    MipcWatch *w = findWatch(h, watch);
    if (w) h->watches = g_slist_remove(h->watches, w);
    pthread_mutex_unlock(&h->watchMutex);
    delete w;
}

void PrvDBusWatchToggled(DBusWatch *watch, void *data) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(data);
    pthread_mutex_lock(&h->watchMutex);
    MipcWatch *w = findWatch(h, watch);
    if (w) w->enabled = dbus_watch_get_enabled(watch) ? 1 : 0;
    pthread_mutex_unlock(&h->watchMutex);
}

void freeWatch(gpointer p) { delete static_cast<MipcWatch *>(p); }

// libdbus may read messages into its queue during any call that reads the
// socket (a flush, a blocking match-rule round trip); the socket is then no
// longer readable, so tell the listen thread to look at the queue.
void PrvDispatchStatus(DBusConnection *, DBusDispatchStatus status, void *data) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(data);
    if (status != DBUS_DISPATCH_DATA_REMAINS) return;
    if (t_listenHandle == h)
        h->queuedOnListen = true;
    else if (h->spipe)
        SpipSignal(h->spipe);
}

void MipcPrepareFdSetsFromWatches(MipcHandleStruct *h, fd_set *readSet, fd_set *writeSet, int *maxFd) {
    for (GSList *l = h->watches; l; l = l->next) {
        MipcWatch *w = static_cast<MipcWatch *>(l->data);
        if (!w->enabled) continue;
        if (w->flags == DBUS_WATCH_READABLE && readSet) {
            FD_SET(w->fd, readSet);
            if (w->fd > *maxFd) *maxFd = w->fd;
        } else if (w->flags == DBUS_WATCH_WRITABLE && writeSet) {
            FD_SET(w->fd, writeSet);
            if (w->fd > *maxFd) *maxFd = w->fd;
        }
    }
}

// ---- Time-out ----

int32_t PrvGetPropAccessTimeout() {
    char value[PROPERTY_VALUE_MAX];
    int32_t timeout = 10000;
    if (property_get("service.mipc.timeout", value, "") > 0) {
        bool digits = true;
        for (const char *p = value; *p; ++p)
            if (*p < '0' || *p > '9') digits = false;
        if (digits) {
            errno = 0;
            unsigned long long v = strtoull(value, nullptr, 10);
            if (errno == 0 && v <= 0x7fffffffULL) timeout = static_cast<int32_t>(v);
        }
    }
    MIPC_DBG(MIPC_LOG_PROP_TRACE, "property access timeout %d ms", timeout);
    return timeout;
}

// ---- Threads ----

void routeMessage(MipcHandleStruct *h, DBusMessage *msg);

// Pops every complete message libdbus holds (under one hold of the bus
// mutex; `readFirst` lets libdbus read the socket first), then routes them
// in order. It pops again only when routing made a libdbus call on this
// thread that queued more (a reply callback's own request): messages another
// thread's call queues signal the self-pipe, so looking for them here would
// only wait for the bus mutex that thread holds while it sends.
void drainMessages(MipcHandleStruct *h, bool readFirst) {
    for (;;) {
        GSList *popped = nullptr;
        if (PrvLockBus(h) != 0) {
            MIPC_LOG(MIPC_LOG_ERROR, "E mipc:bdbus::Block dbus failed");
            return;
        }
        if (readFirst) dbus_connection_read_write(h->conn, 0);
        readFirst = false;
        DBusMessage *msg;
        while ((msg = dbus_connection_pop_message(h->conn))) popped = g_slist_prepend(popped, msg);
        h->queuedOnListen = false;
        if (PrvReleaseBus(h) != 0) MIPC_LOG(MIPC_LOG_ERROR, "E mipc:rdbus::Release dbus failed");
        if (!popped) return;
        popped = g_slist_reverse(popped);
        for (GSList *l = popped; l; l = l->next) {
            routeMessage(h, static_cast<DBusMessage *>(l->data));
            dbus_message_unref(static_cast<DBusMessage *>(l->data));
        }
        g_slist_free(popped);
        if (!h->queuedOnListen) return;
    }
}

void MipcCbPush(MipcHandleStruct *h, DBusMessage *msg) {
    dbus_message_ref(msg);
    g_async_queue_push(h->callbackQueue, msg);
    // Queued before the flag is taken: a callback thread that sees the flag
    // gone finds the message.
    if (!h->earlyWake.exchange(false)) sem_post(&h->callbackSem);
}

// The callback thread, woken ahead of a message: waits up to `spinUs` for
// the push that takes the early wake-up's flag. True when a message was
// pushed for it (it is in the queue); false when none came, the flag taken
// back (a later push posts as usual).
bool awaitEarlyPush(MipcHandleStruct *h, int spinUs) {
    const int64_t end = MipcMonotonicUs() + spinUs;
    do {
        for (int i = 0; i < 32; ++i) {
            if (!h->earlyWake.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
            __asm__ __volatile__("yield");
#endif
        }
        sched_yield();
    } while (MipcMonotonicUs() < end);
    return !h->earlyWake.exchange(false);
}

void routeMessage(MipcHandleStruct *h, DBusMessage *msg) {
    int type = dbus_message_get_type(msg);
    MIPC_DBG(MIPC_LOG_DETAIL, "message type=%d serial=%u reply=%u", type, dbus_message_get_serial(msg),
             dbus_message_get_reply_serial(msg));
    switch (type) {
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
    case DBUS_MESSAGE_TYPE_SIGNAL:
        MipcCbPush(h, msg);
        break;
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case DBUS_MESSAGE_TYPE_ERROR:
        MipcProcessReply(h, msg);
        break;
    default:
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:msgu:type=%d:Unknown message type", type);
        break;
    }
}

void *PrvListenThread(void *arg) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(arg);
    t_listenHandle = h;
    int pipeFd = SpipGetWaitFd(h->spipe);
    for (;;) {
        fd_set readSet;
        FD_ZERO(&readSet);
        int maxFd = pipeFd;
        FD_SET(pipeFd, &readSet);
        pthread_mutex_lock(&h->watchMutex);
        MipcPrepareFdSetsFromWatches(h, &readSet, nullptr, &maxFd);
        pthread_mutex_unlock(&h->watchMutex);
        int ret = select(maxFd + 1, &readSet, nullptr, nullptr, nullptr);
        if (ret < 0) {
            if (errno != EINTR) MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sel:ret=%d:Select failed", errno);
            continue;
        }
        MIPC_DBG(MIPC_LOG_DETAIL, "select returned %d", ret);

        // At most one watch is served per round: the first ready one.
        bool ready = false;
        pthread_mutex_lock(&h->watchMutex);
        for (GSList *l = h->watches; l && !ready; l = l->next) {
            MipcWatch *w = static_cast<MipcWatch *>(l->data);
            ready = w->enabled && w->flags == DBUS_WATCH_READABLE && FD_ISSET(w->fd, &readSet);
        }
        pthread_mutex_unlock(&h->watchMutex);
        if (ready) {
            // Start waking the callback thread now, so that its wake-up runs
            // alongside the reading of what is probably its next message.
            if (h->expectsCallbacks.load(std::memory_order_relaxed) && h->callbackIdle.exchange(0) == 1) {
                h->earlyWake.store(true);
                sem_post(&h->callbackSem);
            }
            drainMessages(h, true);
            continue;
        }
        if (FD_ISSET(pipeFd, &readSet)) {
            SpipClearSignal(h->spipe);
            if (h->quit.load()) break;
            // Messages another thread's libdbus call has read for us.
            drainMessages(h, false);
            continue;
        }
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sels::Select fired but nothing to process");
    }
    return nullptr;
}

void *PrvCallbackThread(void *arg) {
    MipcHandleStruct *h = static_cast<MipcHandleStruct *>(arg);
    for (;;) {
        if (sem_trywait(&h->callbackSem) != 0) {
            h->callbackIdle.store(1);
            while (sem_wait(&h->callbackSem) != 0 && errno == EINTR) {
            }
            h->callbackIdle.store(0);
        }
        void *item = g_async_queue_try_pop(h->callbackQueue);
        if (!item) {
            // Woken ahead of a message the listen thread is still reading:
            // wait for it a little without going back to sleep. Its push
            // posts nothing (the wake-up's post was its), so no spare post
            // sends this thread looking for a message that never comes.
            if (awaitEarlyPush(h, kEarlyWakeSpinUs)) item = g_async_queue_try_pop(h->callbackQueue);
            if (!item) continue;
        }
        if (item == kQuitMarker) break;
        DBusMessage *msg = static_cast<DBusMessage *>(item);
        int type = dbus_message_get_type(msg);
        switch (type) {
        case DBUS_MESSAGE_TYPE_METHOD_CALL:
            MipcProcessMethod(h, msg);
            break;
        case DBUS_MESSAGE_TYPE_SIGNAL:
            MipcProcessSignal(h, msg);
            break;
        case DBUS_MESSAGE_TYPE_METHOD_RETURN:
            MIPC_LOG(MIPC_LOG_WARNING, "W mipc:cbmr::Method return on callback thread. Ignoring");
            break;
        case DBUS_MESSAGE_TYPE_ERROR:
            MIPC_LOG(MIPC_LOG_WARNING, "W mipc:cbde::Dbus error on callback thread.  Ignoring");
            break;
        default:
            MIPC_LOG(MIPC_LOG_WARNING, "W mipc:msgu:type=%d:Unknown message type", type);
            break;
        }
        dbus_message_unref(msg);
    }
    return nullptr;
}

bool initThreadAttr(pthread_attr_t *attr, int raise) {
    if (pthread_attr_init(attr) != 0) return false;
    pthread_attr_setdetachstate(attr, PTHREAD_CREATE_JOINABLE);
    // Sanitized builds need more stack than the device's 128 KiB.
    size_t stack = kThreadStack;
#if defined(__SANITIZE_ADDRESS__)
    stack *= 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    stack *= 8;
#endif
#endif
    pthread_attr_setstacksize(attr, stack);
    if (raise > 0) {
        // Default priority + raise, capped at 99 and at what the policy of
        // the attributes allows (0 for the time-sharing policy).
        struct sched_param param;
        int policy = SCHED_OTHER;
        pthread_attr_getschedpolicy(attr, &policy);
        pthread_attr_getschedparam(attr, &param);
        int prio = param.sched_priority + raise;
        if (prio > 99) prio = 99;
        int max = sched_get_priority_max(policy);
        if (max >= 0 && prio > max) prio = max;
        param.sched_priority = prio;
        pthread_attr_setschedparam(attr, &param);
    }
    return true;
}

int MipcCbThreadInit(MipcHandleStruct *h) {
    if (sem_init(&h->callbackSem, 0, 0) != 0) return mipcErrInternal;
    h->callbackQueue = g_async_queue_new();
    if (!h->callbackQueue || !initThreadAttr(&h->callbackAttr, 0)) {
        if (h->callbackQueue) g_async_queue_unref(h->callbackQueue);
        h->callbackQueue = nullptr;
        sem_destroy(&h->callbackSem);
        return mipcErrInternal;
    }
    if (pthread_create(&h->callbackThread, &h->callbackAttr, PrvCallbackThread, h) != 0) {
        pthread_attr_destroy(&h->callbackAttr);
        sem_destroy(&h->callbackSem);
        g_async_queue_unref(h->callbackQueue);
        h->callbackQueue = nullptr;
        return mipcErrInternal;
    }
    return mipcErrNone;
}

// Queued messages are still processed before the thread ends.
void MipcCbThreadDeinit(MipcHandleStruct *h, bool join) {
    if (!h->callbackQueue) return;
    g_async_queue_push(h->callbackQueue, kQuitMarker);
    sem_post(&h->callbackSem);
    if (join) {
        pthread_join(h->callbackThread, nullptr);
        pthread_attr_destroy(&h->callbackAttr);
        // Nothing is left in the queue after the quit marker was reached.
        g_async_queue_unref(h->callbackQueue);
        sem_destroy(&h->callbackSem);
    } else {
        pthread_attr_destroy(&h->callbackAttr);
    }
    h->callbackQueue = nullptr;
}

void stopListenThread(MipcHandleStruct *h) {
    h->quit.store(1);
    SpipSignal(h->spipe);
    pthread_join(h->listenThread, nullptr);
    pthread_attr_destroy(&h->listenAttr);
}

void destroyMutexes(MipcHandleStruct *h) {
    pthread_mutex_destroy(&h->busMutex);
    pthread_mutex_destroy(&h->syncWaitMutex);
    pthread_mutex_destroy(&h->pendingMutex);
    pthread_mutex_destroy(&h->hasharrayMutex);
    pthread_mutex_destroy(&h->multiClientMutex);
    pthread_mutex_destroy(&h->watchMutex);
}

void closeConnection(MipcHandleStruct *h) {
    if (!h->conn) return;
    dbus_connection_set_dispatch_status_function(h->conn, nullptr, nullptr, nullptr);
    dbus_connection_set_watch_functions(h->conn, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_close(h->conn);
    dbus_connection_unref(h->conn);
    h->conn = nullptr;
}

// Everything but the callback thread, which the caller has dealt with. A
// handle `kept` stays allocated, marked invalid: a close that comes after it
// (from the process's exit) is refused instead of reading freed memory.
void releaseHandle(MipcHandleStruct *h, bool listenRunning, bool kept = false) {
    if (listenRunning) stopListenThread(h);
    closeConnection(h);
    SpipClose(h->spipe);
    h->spipe = nullptr;
    g_slist_free_full(h->watches, freeWatch);
    h->watches = nullptr;
    MipcDeInitPropertyHandling(h);
    MipcDeInitEventHandling(h);
    destroyMutexes(h);
    h->magic = 0;
    if (kept) return;
    free(h->serviceName);
    delete h;
}

bool validBusName(const char *name) {
    DBusError err;
    dbus_error_init(&err);
    bool ok = dbus_validate_bus_name(name, &err);
    if (!ok) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:name::Name error(%s)", err.message ? err.message : "invalid name");
        dbus_error_free(&err);
    }
    return ok;
}

}  // namespace

// ---- Spinning wait ----

int64_t MipcMonotonicUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ---- Bus lock ----

int PrvLockBus(MipcHandleStruct *h) {
    if (pthread_mutex_lock(&h->busMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusmg::Failed to get dbus mutex");
        return 1;
    }
    MIPC_DBG(MIPC_LOG_BUS_MUTEX, "bus locked");
    return 0;
}

int PrvReleaseBus(MipcHandleStruct *h) {
    if (pthread_mutex_unlock(&h->busMutex) != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusmr::Failed to release dbus mutex");
        return 1;
    }
    MIPC_DBG(MIPC_LOG_BUS_MUTEX, "bus released");
    return 0;
}

int MipcEnsureBusReadyForWrite(MipcHandleStruct *h) {
    // Wait on the socket itself: libdbus enables its write watch only while
    // bytes are queued, which is never the case right before a send.
    fd_set writeSet;
    FD_ZERO(&writeSet);
    int maxFd = -1;
    pthread_mutex_lock(&h->watchMutex);
    for (GSList *l = h->watches; l; l = l->next) {
        MipcWatch *w = static_cast<MipcWatch *>(l->data);
        if (w->flags == DBUS_WATCH_WRITABLE) {
            FD_SET(w->fd, &writeSet);
            if (w->fd > maxFd) maxFd = w->fd;
        }
    }
    pthread_mutex_unlock(&h->watchMutex);
    if (maxFd < 0) return 0;
    int ret;
    do {
        ret = select(maxFd + 1, nullptr, &writeSet, nullptr, nullptr);
    } while (ret < 0 && errno == EINTR);
    if (ret < 0) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:sel:ret=%d:Select failed", errno);
        return mipcErrInternal;
    }
    return 0;
}

bool PrvSendLocked(MipcHandleStruct *h, DBusMessage *msg, dbus_uint32_t *serial) {
    if (!dbus_connection_send(h->conn, msg, serial)) return false;
    dbus_connection_flush(h->conn);
    return true;
}

void PrvHandleDisconnect(MipcHandleStruct *h) {
    MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusi::dbus sent us disconnect event");
    // A close under way (at the process's exit, say) releases the handle
    // and joins this thread: the disconnection is its own.
    if (h->ending.exchange(true)) return;
    // This runs on the callback thread: end it without joining. The process
    // ends here: the handle is kept for a close already on its way.
    MipcCbThreadDeinit(h, false);
    releaseHandle(h, true, true);
    pthread_mutex_lock(&g_termMutex);
    void (*handler)(void) = g_term_handler;
    pthread_mutex_unlock(&g_termMutex);
    if (handler) handler();
    abort();
}

namespace {

// Owns a handle being opened: released (without a running listen thread)
// unless handed to the caller.
class OpeningHandle {
public:
    explicit OpeningHandle(MipcHandleStruct *h) : h_(h) {}
    ~OpeningHandle() {
        if (h_) releaseHandle(h_, false);
    }
    OpeningHandle(const OpeningHandle &) = delete;
    OpeningHandle &operator=(const OpeningHandle &) = delete;
    MipcHandleStruct *get() const { return h_; }
    MipcHandleStruct *release() {
        MipcHandleStruct *h = h_;
        h_ = nullptr;
        return h;
    }

private:
    MipcHandleStruct *h_;
};

int checkServiceName(const char *serviceName) {
    if (!serviceName && !t_openNoName) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:snn::Service name is NULL");
        return mipcErrInvalidArg;
    }
    if (serviceName && strlen(serviceName) > kMaxServiceName) {
        MIPC_LOG(MIPC_LOG_WARNING, "W mipc:snl::Service name is too long");
        return mipcErrServiceNameTooLong;
    }
    return mipcErrNone;
}

bool initHandleMutexes(MipcHandleStruct *h) {
    pthread_mutexattr_t rec, adaptive;
    pthread_mutexattr_init(&rec);
    pthread_mutexattr_settype(&rec, PTHREAD_MUTEX_RECURSIVE);
    // Bus and sync-wait holds are short; spinning a little beats sleeping.
    pthread_mutexattr_init(&adaptive);
    pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP);
    bool ok = pthread_mutex_init(&h->busMutex, &adaptive) == 0 && pthread_mutex_init(&h->watchMutex, nullptr) == 0 &&
              pthread_mutex_init(&h->syncWaitMutex, &adaptive) == 0 &&
              pthread_mutex_init(&h->pendingMutex, nullptr) == 0 &&
              pthread_mutex_init(&h->hasharrayMutex, nullptr) == 0 &&
              pthread_mutex_init(&h->multiClientMutex, &rec) == 0;
    pthread_mutexattr_destroy(&rec);
    pthread_mutexattr_destroy(&adaptive);
    return ok;
}

// The handle's own state: locks, signal pipe, property tables, name.
int initHandleState(MipcHandleStruct *h, const char *serviceName) {
    h->magic = MIPC_HANDLE_MAGIC;
    h->quit.store(0);
    bool ok = initHandleMutexes(h);
    if (ok) {
        h->spipe = SpipInit();
        if (!h->spipe) {
            MIPC_LOG(MIPC_LOG_CRITICAL, "C def:sigi::Failed to init sig pipe");
            ok = false;
        }
    }
    if (ok && MipcInitPropertyHandling(h) != mipcErrNone) ok = false;
    if (!ok) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:di::Failed to init global data");
        return mipcErrOutOfMemory;
    }
    h->propAccessTimeoutMs = PrvGetPropAccessTimeout();
    if (!serviceName) return mipcErrNone;
    h->serviceName = strdup(serviceName);
    if (!h->serviceName) {
        MIPC_LOG_OOM("service name");
        return mipcErrOutOfMemory;
    }
    return mipcErrNone;
}

int requestServiceName(MipcHandleStruct *h) {
    // libdbus aborts the process on a malformed name; the bus would
    // refuse it anyway.
    if (!validBusName(h->serviceName) || h->serviceName[0] == ':') {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusi::Failed to init dbus");
        return mipcErrInitDBus;
    }
    DBusError err;
    dbus_error_init(&err);
    int ret = dbus_bus_request_name(h->conn, h->serviceName, DBUS_NAME_FLAG_REPLACE_EXISTING, &err);
    if (dbus_error_is_set(&err)) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:name::Name error(%s)", err.message ? err.message : "");
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusi::Failed to init dbus");
        dbus_error_free(&err);
        return mipcErrInitDBus;
    }
    if (ret != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:ds::Duplicate service name (%s)", h->serviceName);
        return mipcErrDuplicateServiceName;
    }
    return mipcErrNone;
}

// A private system-bus connection, the service name and the watches.
int connectBus(MipcHandleStruct *h) {
    if (!dbus_threads_init_default()) MIPC_LOG(MIPC_LOG_WARNING, "W mipc:thread_init::Thread init failed");
    DBusError err;
    dbus_error_init(&err);
    h->conn = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
    if (!h->conn) {
        MIPC_LOG(MIPC_LOG_ERROR, "E mipc:con::Connection error(%s)", err.message ? err.message : "");
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusi::Failed to init dbus");
        dbus_error_free(&err);
        return mipcErrInitDBus;
    }
    dbus_connection_set_exit_on_disconnect(h->conn, FALSE);
    if (h->serviceName) {
        int st = requestServiceName(h);
        if (st != mipcErrNone) return st;
    }
    if (!dbus_connection_set_watch_functions(h->conn, PrvDbusAddWatch, PrvDBusRemoveWatch, PrvDBusWatchToggled, h,
                                             nullptr)) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:dbusi::Failed to init dbus");
        return mipcErrInitDBus;
    }
    dbus_connection_set_dispatch_status_function(h->conn, PrvDispatchStatus, h, nullptr);
    return mipcErrNone;
}

// The callback thread, then the listen thread.
int startHandleThreads(MipcHandleStruct *h) {
    if (MipcCbThreadInit(h) != mipcErrNone) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:cbs::Failed to start the callback thread");
        return mipcErrInternal;
    }
    int rc = initThreadAttr(&h->listenAttr, 3) ? pthread_create(&h->listenThread, &h->listenAttr, PrvListenThread, h)
                                               : EAGAIN;
    if (rc != 0) {
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:ls:err=%d:Failed to start the listen thread", rc);
        MipcCbThreadDeinit(h, true);
        return mipcErrInternal;
    }
    return mipcErrNone;
}

int openHandle(const char *serviceName, MipcHandleStruct **out) {
    int st = checkServiceName(serviceName);
    if (st != mipcErrNone) return st;
    MipcHandleStruct *created = new (std::nothrow) MipcHandleStruct();
    if (!created) {
        MIPC_LOG_OOM("handle");
        MIPC_LOG(MIPC_LOG_CRITICAL, "C def:di::Failed to init global data");
        return mipcErrOutOfMemory;
    }
    OpeningHandle h(created);
    st = initHandleState(h.get(), serviceName);
    if (st == mipcErrNone) st = connectBus(h.get());
    if (st == mipcErrNone) st = startHandleThreads(h.get());
    if (st != mipcErrNone) return st;
    // Messages libdbus queued while the name was requested.
    if (dbus_connection_get_dispatch_status(h.get()->conn) == DBUS_DISPATCH_DATA_REMAINS) SpipSignal(h.get()->spipe);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    h.get()->randomSeed = static_cast<unsigned int>(tv.tv_usec);
    *out = h.release();
    return mipcErrNone;
}

}  // namespace

// ---- Public interface ----

extern "C" {

MipcHandleStruct *MipcOpenEx(const char *serviceName, int *status) {
    MIPC_DBG(MIPC_LOG_ENTER_LEAVE, "enter %s", serviceName ? serviceName : "(no name)");
    MipcHandleStruct *h = nullptr;
    int st = openHandle(serviceName, &h);
    if (status) *status = st;
    if (h) MIPC_DBG(MIPC_LOG_ENTER_LEAVE, "leave %s", serviceName ? serviceName : "(no name)");
    return h;
}

MipcHandleStruct *MipcOpen(const char *serviceName) { return MipcOpenEx(serviceName, nullptr); }

MipcHandleStruct *MipcOpenNoName(void) {
    t_openNoName = true;
    MipcHandleStruct *h = MipcOpenEx(nullptr, nullptr);
    t_openNoName = false;
    return h;
}

void MipcClose(MipcHandleStruct *h) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return;
    }
    if (h->ending.exchange(true)) {
        // The callback thread lost the bus first: it releases the handle and
        // ends the process (the termination handler, else abort). Releasing
        // it here too would free it under that thread.
        for (;;) pause();
    }
    stopListenThread(h);
    MipcCbThreadDeinit(h, true);
    releaseHandle(h, false);
}

const char *MipcGetServiceName(MipcHandleStruct *h) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return nullptr;
    }
    return h->serviceName;
}

int MipcGetPropAccessTimeout(MipcHandleStruct *h) {
    if (!MipcHandleValid(h)) {
        MIPC_LOG_INVALID_HANDLE();
        return mipcErrInvalidHandle;
    }
    return h->propAccessTimeoutMs;
}

void MipcSetTerminationHandler(void (*handler)(void)) {
    pthread_mutex_lock(&g_termMutex);
    g_term_handler = handler;
    pthread_mutex_unlock(&g_termMutex);
}

const char *MipcGetErrorString(int code) {
    if (code >= 0 && code <= mipcErrDuplicateSubscription) return kErrorNames[code];
    if (code >= mipcPropErrInvalidState && code <= mipcPropErrInternal) return kPropErrorNames[code - 256];
    if (code >= mipcInvalidSSIDLength && code <= mipcInvalidHiddenValue) return kNetErrorNames[code - 513];
    return "Unknown";
}

int MipcSetQlog(uint32_t mask) {
    g_kiln42_log_mask = mask;
    return 0;
}

}  // extern "C"
