// Internal state of a libmipc handle, shared by the handle, property and
// event sources.
#ifndef MIPC_INTERNAL_H
#define MIPC_INTERNAL_H

#include "mipc.h"
#include "qlog.h"

#include <dbus/dbus.h>
#include <glib.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#define MIPC_HANDLE_MAGIC 0xdeadbeefu
#define MIPC_OBJECT_PATH "/default"

// The bus daemon drops the connection of a process that sends a message over
// its size limit (32 MiB by default), which would end the process. Values
// (and an event's parameters together) stay below it, with room for the
// message header.
#define MIPC_MAX_VALUE_BYTES (32u * 1024u * 1024u - 64u * 1024u)

// One line through the device logging library, when its level is on.
#define MIPC_LOG(bit, ...)                                                  \
    do {                                                                    \
        if (g_kiln42_log_mask & (bit)) _qlogmsg_print((bit), __VA_ARGS__); \
    } while (0)
// Debug lines end with where they were written.
#define MIPC_DBG(bit, fmt, ...) \
    MIPC_LOG(bit, "D mipc:dbg::" fmt " (%s:%s:%d)", ##__VA_ARGS__, __func__, __FILE__, __LINE__)

#define MIPC_LOG_INVALID_HANDLE() \
    MIPC_LOG(MIPC_LOG_CRITICAL, "C mipc:ih::ASSERT FAILED - INVALID HANDLE (%s:%d)", __FILE__, __LINE__)
#define MIPC_LOG_OOM(what) MIPC_LOG(MIPC_LOG_CRITICAL, "C def:oom::Out of memory - %s", (what))

struct MipcWatch {
    DBusWatch *watch;
    int fd;
    uint8_t enabled;
    unsigned int flags;
};

struct MipcPipe {
    int readFd;
    int writeFd;
};

struct MipcHandleStruct {
    uint32_t magic;
    char *serviceName;
    DBusConnection *conn;
    MipcEventCallback defaultEventCallback;
    pthread_t listenThread;
    pthread_attr_t listenAttr;
    GSList *watches;
    pthread_mutex_t busMutex;
    MipcPipe *spipe;
    std::atomic<uint32_t> quit;
    // Set by whichever ends the handle first: MipcClose, or the callback
    // thread on the loss of the bus. The other leaves the handle alone.
    std::atomic<bool> ending{false};
    GHashTable *properties;
    pthread_mutex_t multiClientMutex;
    GHashTable *pendingReplies;
    pthread_mutex_t pendingMutex;
    pthread_t callbackThread;
    pthread_attr_t callbackAttr;
    GAsyncQueue *callbackQueue;
    // Counts queued messages; the callback thread sleeps on it rather than
    // on the queue, so a push never wakes it into the queue's held lock.
    sem_t callbackSem;
    pthread_mutex_t syncWaitMutex;
    unsigned int randomSeed;
    GHashTable *subscriptions;
    int32_t propAccessTimeoutMs;
    pthread_mutex_t hasharrayMutex;
    // Set while the callback thread sleeps for work; cleared by whoever
    // wakes it.
    std::atomic<int> callbackIdle;
    // Set when the listen thread woke the callback thread ahead of a
    // message: the next push takes it instead of posting, the wake-up's
    // post being that message's. The callback thread takes it back when no
    // message followed.
    std::atomic<bool> earlyWake{false};
    // The handle publishes properties or subscribes to events, so what the
    // listen thread reads is likely work for the callback thread.
    std::atomic<bool> expectsCallbacks;
    // Set when a libdbus call on the listen thread itself left messages in
    // libdbus's queue (other threads' calls signal the self-pipe instead);
    // read and cleared only on the listen thread, under the bus mutex.
    bool queuedOnListen = false;
    // Guards the watch list, so the listen thread can prepare its select
    // without waiting for a send to finish. Taken after the bus mutex.
    pthread_mutex_t watchMutex;
};

int64_t MipcMonotonicUs();

inline bool MipcHandleValid(const MipcHandleStruct *h) { return h && h->magic == MIPC_HANDLE_MAGIC; }

int PrvLockBus(MipcHandleStruct *h);
int PrvReleaseBus(MipcHandleStruct *h);
int MipcEnsureBusReadyForWrite(MipcHandleStruct *h);
// Sends a message and flushes, with the bus mutex held by the caller.
bool PrvSendLocked(MipcHandleStruct *h, DBusMessage *msg, dbus_uint32_t *serial);

// Properties (service side on the callback thread, client side on the
// listen thread).
int MipcInitPropertyHandling(MipcHandleStruct *h);
void MipcDeInitPropertyHandling(MipcHandleStruct *h);
void MipcProcessMethod(MipcHandleStruct *h, DBusMessage *msg);
void MipcProcessReply(MipcHandleStruct *h, DBusMessage *msg);

// Events.
void MipcProcessSignal(MipcHandleStruct *h, DBusMessage *msg);
void MipcDeInitEventHandling(MipcHandleStruct *h);
// Loss of the bus: close, run the termination handler, abort. Returns only
// while MipcClose is ending the handle (it joins the callback thread).
void PrvHandleDisconnect(MipcHandleStruct *h);

// A read-only hash array over a segment image the caller holds
// (MIPC_HASHARRAY_SEGMENT_SIZE bytes, read as another process would find
// it), for checking images (the fuzz target); released with
// MipcHasharrayReleaseView. Exported for that target.
__attribute__((visibility("default"))) MipcHasharrayHandleStruct *MipcHasharrayViewImage(const uint8_t *image);
__attribute__((visibility("default"))) void MipcHasharrayReleaseView(MipcHasharrayHandleStruct *view);

#endif
