/* Inner layer of the socket IPC: support functions, id maps, the task block
 * and its framing, message queues, channels, and the socket-level service
 * and client functions. Exported for the library's own tests and for the
 * facilities that share these channels (shared buffers, proxy, single
 * thread). */
#ifndef UJO_VIPC_INTERNAL_H
#define UJO_VIPC_INTERNAL_H

#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/un.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "ujo_log.h"
#include "ujo_vipc.h"

#define VIPC_EXPORT __attribute__((visibility("default")))
#define VIPC_TAG "UJO-VIPC"

extern "C" const char *vipc_progname(void);

#define VIPC_ERR(fmt, ...)                                                                              \
    ujoLog_log(0, UJO_LOG_ERROR, VIPC_TAG, "(V%2x) %s: %s: %d: " fmt, UJO_VIPC_VERSION, vipc_progname(), \
               __func__, __LINE__, ##__VA_ARGS__)
/* The same line on behalf of the function `fn` (a helper that writes it
 * for its caller). */
#define VIPC_ERR_IN(fn, fmt, ...)                                                                           \
    ujoLog_log(0, UJO_LOG_ERROR, VIPC_TAG, "(V%2x) %s: %s: %d: " fmt, UJO_VIPC_VERSION, vipc_progname(), fn, \
               __LINE__, ##__VA_ARGS__)
#define VIPC_INFO(fmt, ...) ujoLog_log(0, UJO_LOG_INFO, VIPC_TAG, fmt, ##__VA_ARGS__)
#define VIPC_NULL() VIPC_ERR(":%s: %s(): %d: error: NULL pointer detected.\n", vipc_progname(), __func__, __LINE__)

/* Wire constants */
#define VIPC_TASK_BLOCK_SIZE 144
#define VIPC_PARAM_WIRE_SIZE 204
#define VIPC_REG_PAYLOAD_SIZE 32
#define VIPC_SOCKET_BUF_SIZE 143232
#define VIPC_LOCK_TIMEOUT_S 3
#define VIPC_REGISTER_SOURCE_ID 14

/* Reserved function ids */
#define VIPC_FID_SUBSCRIBE 0xF002
#define VIPC_FID_UNSUBSCRIBE 0xF003
#define VIPC_FID_REGISTER 0xF004
#define VIPC_FID_PROXY_CONNECT 0xFFF1
#define VIPC_FID_PROXY_UNREGISTER 0xFFF2
#define VIPC_FID_PROXY_REGISTER 0xFFF3
#define VIPC_FID_FD_TO_CLIENT 0xFFF4
#define VIPC_FID_SYNC_REPLY 0xFFF5 /* also the client-to-service descriptor message (kind 1) */
#define VIPC_FID_BUF_RELEASE 0xFFF6
#define VIPC_FID_BUF_REQUEST 0xFFF7
#define VIPC_FID_BUF_GIVEN 0xFFF8

/* Message kinds on the wire past the public ones: kinds 3 to 5 carry
 * events; anything above is malformed. */
#define VIPC_MSG_KIND_LAST 5
inline bool vipcIsEventKind(uint32_t kind) { return kind >= UJO_VIPC_MSG_EVENT && kind <= VIPC_MSG_KIND_LAST; }
/* Event ids from here up are the library's own, never an application's. */
#define VIPC_EVT_RESERVED_FIRST 0xFF00
/* The registration answer: the client id, then its token. */
#define VIPC_REG_ID_OFFSET 12
#define VIPC_REG_TOKEN_OFFSET 14
#define VIPC_REG_TOKEN_SIZE 16
#define VIPC_REG_ANSWER_MIN (VIPC_REG_TOKEN_OFFSET + VIPC_REG_TOKEN_SIZE)

/* Internal event ids */
#define VIPC_EVT_TERMINATE 0xFFEE
#define VIPC_EVT_REMOVE_CLIENT 0xFFEF
#define VIPC_EVT_CONNECT_RESULT 0xFFF0

/* ---- support functions ---- */
extern "C" {
VIPC_EXPORT int conditionTimedWait(pthread_cond_t *cond, pthread_mutex_t *mutex, uint32_t seconds);
VIPC_EXPORT int mutexTimedLock(pthread_mutex_t *mutex, uint32_t seconds);
VIPC_EXPORT int rwlockTimedRdLock(pthread_rwlock_t *lock, uint32_t seconds);
VIPC_EXPORT int rwlockTimedWrLock(pthread_rwlock_t *lock, uint32_t seconds);
VIPC_EXPORT int64_t getTimeDiffInMs(const struct timespec *start, const struct timespec *end);
/* epoll_wait on the clock of the library's time limits (ujo_vipc_clock.h). */
int vipcClockWait(int epfd, struct epoll_event *events, int max, int timeoutMs);
/* pthread_cond_timedwait until that clock reads untilMs (ms): 0 when woken,
 * ETIMEDOUT at the limit. The condition counts on the monotonic clock. */
int vipcClockCondWait(pthread_cond_t *cond, pthread_mutex_t *mutex, int64_t untilMs);
VIPC_EXPORT int safeMemCopy(void *dest, size_t dest_size, const void *src, size_t length);
VIPC_EXPORT int safeMemCopyAllowTrim(void *dest, size_t dest_size, const void *src, size_t length);
VIPC_EXPORT int safeMemSet(void *dest, size_t length, int byte);
VIPC_EXPORT int initThreadAttr(pthread_attr_t *attr, int detached);
VIPC_EXPORT size_t getVipcStackSize(void);
VIPC_EXPORT int genServerSocketName(char *dest, size_t size, const char *name);
VIPC_EXPORT int checkSocketPath(char *dest, size_t size, const char *name);
VIPC_EXPORT int isPathValid(const char *path);
VIPC_EXPORT void unlinkIfExist(const char *path);
VIPC_EXPORT int64_t getInode(int fd);
VIPC_EXPORT int isRunningAsRoot(void);
}
/* The configured socket root ("/dev/vipc" unless redirected). */
const char *vipcRoot(void);
/* Monotonic-clock condition, as every condition of the library uses. */
int vipcInitCond(pthread_cond_t *cond);

/* How long a start or a stop waits for its thread to get going or to end.
 * It waits for the thread's word, not for a time: the bound is only there
 * so that a thread that never runs is reported at last, and a thread that
 * is merely slow to be scheduled on a busy machine is not a failure. */
#define VIPC_THREAD_WAIT_BOUND_MS 30000

/* Waits on `cond` (a monotonic-clock condition) with `mutex` held by the
 * caller until `done()` holds, at most VIPC_THREAD_WAIT_BOUND_MS; looks at
 * done() again at least every 50 ms, so that a wakeup lost on the way costs
 * no more than that. Whether done() holds. */
template <typename Done>
bool vipcAwait(pthread_cond_t *cond, pthread_mutex_t *mutex, Done done) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadlineMs = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000 + VIPC_THREAD_WAIT_BOUND_MS;
    while (!done()) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t nowMs = (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
        if (nowMs >= deadlineMs) return false;
        const int64_t untilMs = nowMs + 50 < deadlineMs ? nowMs + 50 : deadlineMs;
        struct timespec until;
        until.tv_sec = untilMs / 1000;
        until.tv_nsec = (untilMs % 1000) * 1000000;
        pthread_cond_timedwait(cond, mutex, &until);
    }
    return true;
}

/* Looking on the CPU for a while before sleeping. A sleeping thread's
 * wake-up costs 5 to 70 microseconds on the device (much more when its CPU
 * went idle), and a synchronous call passes four such hand-offs (service
 * reader, worker, client reader, caller). When every one of them looks
 * first, the whole round trip completes without a wake-up; the window must
 * exceed one round trip (about 40 microseconds for 16 KB), or all of them
 * end up sleeping anyway and the looking only costs.
 * Each place that waits keeps how long its previous wait took and looks
 * only when that was at most 300 microseconds, for twice that long (at
 * least 100, at most 300 microseconds); a thread whose events come seldom
 * sleeps at once and costs nothing. The thread blocks as before
 * afterwards. While looking it yields the CPU now and then, so that a
 * thread it shares the CPU with (often the very one it waits for) is not
 * held off for the whole window; a thread that can run on one CPU only
 * never looks. */
#define VIPC_SPIN_NS 100000
#define VIPC_SPIN_MAX_NS 300000
struct vipc_spin_t {
    std::atomic<int64_t> last_wait_ns{0};
};
inline int64_t vipcNowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}
/* Records how long a wait that began at start_ns took. */
inline void vipcSpinRecord(vipc_spin_t *st, int64_t start_ns) {
    if (st) st->last_wait_ns.store(vipcNowNs() - start_ns, std::memory_order_relaxed);
}
/* True when `ready` became true while looking (the wait is recorded);
 * false: the caller sleeps as usual and records the wait afterwards. */
/* True when this thread may run on more than one CPU; looking without
 * sleeping only helps when the thread we wait for can run meanwhile.
 * Read once per thread. */
inline bool vipcSpinUseful(void) {
    static thread_local int cpus = -1;
    if (cpus < 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    return cpus > 1;
}
template <class F>
inline bool vipcSpin(F ready, vipc_spin_t *st, int64_t start_ns) {
    if (!vipcSpinUseful()) return false;
    int64_t window = VIPC_SPIN_NS;
    if (st) {
        int64_t last = st->last_wait_ns.load(std::memory_order_relaxed);
        if (last > VIPC_SPIN_MAX_NS) return false;
        if (2 * last > window) window = 2 * last > VIPC_SPIN_MAX_NS ? VIPC_SPIN_MAX_NS : 2 * last;
    }
    for (unsigned i = 0;; i++) {
        if (ready()) {
            vipcSpinRecord(st, start_ns);
            return true;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((i & 15) == 15) {
            if (vipcNowNs() - start_ns >= window) return false;
            /* A thread that shares its CPU with the one it waits for
             * would otherwise hold that thread off for the whole window. */
            sched_yield();
        }
    }
}

/* epoll_wait without a time limit, looking without sleeping first (see
 * vipcSpin). */
int vipcEpollWait(int ep, struct epoll_event *evs, int max, vipc_spin_t *st);

/* ---- id map ---- */
#define VIPC_MAP_BUCKETS 1021
struct vipc_map_entry_t {
    int32_t key;
    void *value;
    vipc_map_entry_t *next, *prev;             /* insertion order */
    vipc_map_entry_t *bucket_next, *bucket_prev;
};
struct vipc_map_t {
    uint32_t count;
    vipc_map_entry_t *first, *last;
    vipc_map_entry_t **buckets;
};
extern "C" {
VIPC_EXPORT int mapInit(vipc_map_t **map);
VIPC_EXPORT void mapDeinit(vipc_map_t *map);
VIPC_EXPORT int mapInsert(vipc_map_t *map, int32_t key, void *value);
VIPC_EXPORT int mapFind(vipc_map_t *map, int32_t key, vipc_map_entry_t **entry);
VIPC_EXPORT int mapErase(vipc_map_t *map, int32_t key);
VIPC_EXPORT vipc_map_entry_t *mapBegin(vipc_map_t *map);
VIPC_EXPORT vipc_map_entry_t *mapNext(vipc_map_t *map, vipc_map_entry_t *entry);
VIPC_EXPORT uint32_t numEntriesInMap(vipc_map_t *map);
VIPC_EXPORT int cst_memcmp(const void *a, const void *b, size_t length);
}

/* ---- task block ---- */
struct ujoVipc_taskBlock_t {
    int32_t pid;
    char name[80];
    uint8_t flag;
    uint8_t sync;
    uint16_t source_id;
    uint16_t dest_id;
    uint32_t kind;
    uint16_t function_id;
    uint16_t event_id;
    uint32_t payload_len;
    int32_t status;
    uint32_t callback_type;
    uint16_t callback_id;
    uint32_t callback_word; /* 32-bit wire word; see the client's word tables */
    uint32_t user_data;     /* 32-bit wire word */
    uint32_t media;
    uint8_t token[16];
    uint8_t *payload;       /* never travels */
};
VIPC_EXPORT void encodeTaskBlock(const ujoVipc_taskBlock_t *tb, uint8_t out[VIPC_TASK_BLOCK_SIZE]);
void decodeTaskBlock(const uint8_t in[VIPC_TASK_BLOCK_SIZE], ujoVipc_taskBlock_t *tb);
/* The 204-byte little-endian form of a parameter record (subscription payload). */
void encodeParameterWire(const ujoVipc_parameter_t *p, uint8_t out[VIPC_PARAM_WIRE_SIZE]);
void decodeParameterWire(const uint8_t in[VIPC_PARAM_WIRE_SIZE], ujoVipc_parameter_t *p);

/* ---- channel ---- */
struct vipc_msg_queue_t;
struct vipc_sync_waiter_t;

struct vipc_channel_t {
    uint32_t media = 1;
    int listen_fd = -1;
    bool listen_fd_owned_path = false; /* this channel created the socket file */
    struct sockaddr_un addr {};
    vipc_map_t *sub_tbl = nullptr;
    pthread_rwlock_t sub_lock;
    bool sub_lock_ok = false;
    pthread_rwlock_t connect_lock;
    void *user_context = nullptr;
    vipc_map_t *client_tbl = nullptr;
    uint32_t service_options = 0;
    int socket = -1;
    uint8_t sync_waiting = 0;
    ujoVipc_taskBlock_t *reply_block = nullptr;
    uint32_t reply_capacity = 0;
    uint32_t reply_received = 0; /* length of the awaited reply as it came */
    /* A connection waited while the process had no descriptor to accept it
     * with; an edge-triggered listener must try again once one is freed. */
    std::atomic<bool> accept_starved{false};
    bool reply_alloc = false;
    pthread_mutex_t reply_lock;
    pthread_cond_t reply_cond;
    pthread_t thread{};
    bool thread_valid = false;
    std::atomic<uint8_t> stop{0};
    volatile int32_t thread_state = 0;
    ujoVipc_handler_t handler = nullptr;
    uint32_t reserved = 0;
    uint16_t service_uuid = 0xFFFF;
    char service_name[100] = {};
    ujoVipc_handler_t queue_handler = nullptr;
    uint16_t own_id = 0xFFFF;
    uint8_t token[16] = {};
    int32_t pid = 0;
    pthread_t creator{};
    int epoll_fd = -1;
    int stop_fd = -1;
    uint8_t is_service = 0;
    char prog_name[80] = {};
    char server_name[80] = {};
    vipc_msg_queue_t *async_queue = nullptr;
    vipc_msg_queue_t *sync_queue = nullptr;
    vipc_map_t *buf_pool = nullptr;
    pthread_mutex_t pool_lock;
    int32_t handle = -1;
    vipc_map_t *cb_tbl = nullptr;
    pthread_mutex_t cb_lock;
    pthread_cond_t call_cond;
    pthread_mutex_t call_lock;
    uint32_t connect_timeout = 0;
    /* A background connect runs (cleared under end_lock, signalled on
     * end_cond, so that a disconnect can wait for it to end). */
    std::atomic<uint8_t> connecting{0};
    /* A disconnect cancelled the background connect: it stops where it is,
     * its registration's wait for an answer included. */
    std::atomic<bool> connect_cancelled{false};
    int cancel_fd = -1;
    /* Synchronous calls under way; a caller whose answer came while it
     * looked for it leaves without the call lock. */
    std::atomic<int32_t> rpc_in_flight{0};
    pthread_rwlock_t client_tbl_lock;
    pthread_mutex_t sync_call_lock;
    uint8_t log_accept = 1;
    uint8_t through_proxy = 0;
    uint8_t single_thread = 0;
    uint8_t thread_pool = 0;
    uint8_t sync_workers = 0;
    /* Set while a CLIENT_UP handler holds the client table for writing. */
    std::atomic<bool> up_held{false};
    pthread_t up_holder{};

    /* Words that travel in 32-bit wire fields: pointer-sized user data of
     * this client's calls is interned here and restored when it comes back
     * (guarded by cb_lock). Values below 0x80000000 travel as they are. */
    std::unordered_map<uint64_t, uint32_t> word_to_wire;
    std::unordered_map<uint32_t, uint64_t> wire_to_word;
    std::deque<uint32_t> wire_order;
    uint32_t next_wire = 0;
    /* Waiters of ujoVipc_rpcSync, keyed by the id that travels as user data
     * (guarded by call_lock). */
    std::unordered_map<uint32_t, vipc_sync_waiter_t *> waiters;
    uint32_t next_waiter = 1;

    /* Blocking start: lets ujoVipc_start wait for the end of the service
     * thread while a stop joins it. */
    pthread_mutex_t end_lock;
    pthread_cond_t end_cond;
    bool ended = false;
    int end_waiters = 0;
    /* A service channel is in the table (so a stop can find it) before its
     * start has finished setting it up; a stop waits for that start to end
     * (guarded by end_lock, signalled on end_cond). */
    bool starting = false;

    /* The record is freed when the owner and every queue released it. */
    std::atomic<int> refs{1};
    /* How long the last waits took (see vipcSpin): the caller of a
     * synchronous call, and the reading thread. */
    vipc_spin_t call_spin;
    vipc_spin_t read_spin;
    /* Held by whoever reads the client socket and hands on what came: the
     * receive thread, or a synchronous caller reading its own answer (see
     * socketRpcSync). read_buf is the receive buffer, there only while the
     * receive thread runs. */
    pthread_mutex_t read_lock;
    uint8_t *read_buf = nullptr;
};

VIPC_EXPORT void channelInitLocks(vipc_channel_t *ch);
/* The channel thread's state (0 not started, 1 running, 2 ended), set
 * under the channel's end lock so that a start or stop waiting for it
 * wakes at once; 0 also records that there is no thread any more. */
void channelSetThreadState(vipc_channel_t *ch, int32_t state);
/* Waits (VIPC_THREAD_WAIT_BOUND_MS at most) until the thread's state is
 * `want` or 2, or the thread was stopped by another thread meanwhile; the
 * state it then has. */
int32_t channelAwaitThreadState(vipc_channel_t *ch, int32_t want);
void channelRef(vipc_channel_t *ch);
VIPC_EXPORT void channelUnref(vipc_channel_t *ch);
/* The channel `handle` names in a handle table, under the table's lock
 * (read or write, bounded); with `takeRef` it stays alive until
 * channelUnref. Null when the lock times out or the handle is unknown. */
vipc_channel_t *channelLookup(pthread_rwlock_t *lock, vipc_map_t *const *table, int32_t handle, bool writeLock,
                              bool takeRef);

/* ---- framing ---- */
extern "C" {
VIPC_EXPORT int packSyncTaskBlock(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_rpcSyncParams_t *p);
VIPC_EXPORT int packAsyncTaskBlock(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_rpcAsyncParams_t *p);
VIPC_EXPORT int packCallbackTaskBlock(uint32_t media, ujoVipc_taskBlock_t *tb, uint16_t client_id, uint16_t service_uuid,
                                      const ujoVipc_callbackParams_t *p);
VIPC_EXPORT int packEventTaskBlockForClient(void *unused, ujoVipc_taskBlock_t *tb, uint16_t service_uuid,
                                            uint16_t client_id, uint32_t callback_word, const ujoVipc_eventParams_t *p);
VIPC_EXPORT int packEventTaskBlockForServer(vipc_channel_t *ch, ujoVipc_taskBlock_t *tb, const ujoVipc_eventParams_t *p);
VIPC_EXPORT void marshallerToParameter(ujoVipc_parameter_t *param, ujoVipc_taskBlock_t *tb);
VIPC_EXPORT int sendMsg(int fd, ujoVipc_taskBlock_t *tb, int attach_fd);
VIPC_EXPORT int recvMsg(int fd, ujoVipc_taskBlock_t *tb, vipc_channel_t *ch, int *fd_out);
VIPC_EXPORT int ujoVipc_checkSocketReady(int fd);
VIPC_EXPORT void logRecv(const ujoVipc_taskBlock_t *tb, int32_t own_pid);
VIPC_EXPORT void logSend(const ujoVipc_taskBlock_t *tb, int32_t peer_pid, const char *peer_name);
VIPC_EXPORT int validateAsyncParams(const ujoVipc_rpcAsyncParams_t *p);
VIPC_EXPORT int validateSyncParams(const ujoVipc_rpcSyncParams_t *p);
VIPC_EXPORT int validateCallbackParams(const ujoVipc_callbackParams_t *p);
VIPC_EXPORT int validateEventParams(const ujoVipc_eventParams_t *p);
VIPC_EXPORT int validateEventId(uint16_t id);
}
/* recvMsg that tells a refused datagram (-2: keep reading, the socket is
 * edge-triggered) from an empty or closed socket (-1). */
VIPC_EXPORT int recvMsgEx(int fd, ujoVipc_taskBlock_t *tb, int *fd_out, bool proxy_link = false);
/* Own program name, cut to 79 characters. */
void vipcProgName(char out[80]);

/* ---- message queues ---- */
struct vipc_task_flags_t;
struct vipc_msg_t {
    uint32_t data_length;
    int32_t status;
    ujoVipc_parameter_t param;
    vipc_msg_t *next;
    uint8_t counted; /* counts against its sender's bound (see msgQueueEnqueReceived) */
    alignas(8) uint8_t payload[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE]; /* read in place as 32-bit words */
};
struct vipc_task_flags_t {
    uint8_t skip_handler;
    uint8_t skip_post;
    uint8_t holds_client_lock;
    int32_t handler_result;
    uint8_t stop;
    uint8_t remove_client; /* post hook: the client goes once its CLIENT_DOWN is handled */
    vipc_msg_t *msg;
};
typedef void (*vipc_pre_hook_t)(vipc_msg_queue_t *q, vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f);
typedef void (*vipc_post_hook_t)(vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f);
struct vipc_msg_queue_t {
    pthread_t workers[5];
    int nworkers;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    vipc_msg_t *first, *last;
    ujoVipc_handler_t handler;
    vipc_channel_t *channel;
    vipc_pre_hook_t client_pre;
    vipc_post_hook_t client_post;
    vipc_pre_hook_t service_pre;
    vipc_post_hook_t service_post;
    uint8_t running;
    uint8_t is_client_queue;
    uint8_t sync_queue;
    std::atomic<int> refs; /* owner + live workers */
    /* Elements handed back by the workers, reused by the next enqueue so
     * that a busy queue does not go through the allocator per message
     * (guarded by lock). */
    vipc_msg_t *spare;
    int nspare;
    /* Counts enqueued tasks; lets a worker that just finished one watch
     * for the next without the lock (see vipcSpin). */
    std::atomic<uint32_t> enqueued{0};
    vipc_spin_t spin;
    /* Received messages waiting, per sender (guarded by lock). */
    std::unordered_map<uint16_t, uint32_t> queued_by_sender;
};
/* Completion record handed to a terminate task's completion function. */
struct vipc_completion_t {
    void *context;
    void *unused;
};
typedef void (*vipc_completion_fn)(vipc_completion_t *);

extern "C" {
VIPC_EXPORT int createMsgQueue(uint8_t is_client_queue, vipc_channel_t *ch, vipc_pre_hook_t client_pre,
                               vipc_post_hook_t client_post, vipc_pre_hook_t service_pre,
                               vipc_post_hook_t service_post, uint8_t sync_queue);
VIPC_EXPORT int msgQueueEnque(vipc_msg_queue_t *q, const ujoVipc_parameter_t *p, int front);
/* Queues at the back a request whose payload was received into *held
 * (p->data is its payload): *held becomes the queued message and is
 * replaced by a fresh one. Anything else is copied as by msgQueueEnque.
 * Without `wake` no sleeping worker is woken for it: the caller wakes them
 * with msgQueueWake once it has read what the socket holds. */
int msgQueueEnqueReceived(vipc_msg_queue_t *q, const ujoVipc_parameter_t *p, vipc_msg_t **held,
                          bool wake = true);
/* Wakes sleeping workers for `queued` messages queued without a wake-up. */
void msgQueueWake(vipc_msg_queue_t *q, int queued);
/* A message leaves the queue (lock held): its sender may queue one more. */
void msgQueueTaken(vipc_msg_queue_t *q, vipc_msg_t *m);
VIPC_EXPORT int msgQueueDeque(vipc_msg_queue_t *q, vipc_msg_t **out);
VIPC_EXPORT void destroyMsgQueue(vipc_msg_queue_t *q);
VIPC_EXPORT vipc_msg_t *allocMsg(void);
VIPC_EXPORT void freeMsg(vipc_msg_t *m);
VIPC_EXPORT int app_callback_run_wrapper(vipc_channel_t *ch, ujoVipc_handler_t h, ujoVipc_parameter_t *p);
VIPC_EXPORT int waitForRpcSyncExit(vipc_channel_t *ch);
VIPC_EXPORT int channelRemove(vipc_channel_t *ch);
}
/* Lookups that keep the channel record alive until channelUnref. */
VIPC_EXPORT vipc_channel_t *getServerChannelRef(int32_t handle);
VIPC_EXPORT vipc_channel_t *getClientChannelRef(int32_t handle);
/* True when the calling thread is one of the queue's workers. */
bool queueIsWorker(vipc_msg_queue_t *q);

/* ---- service runtime ---- */
extern "C" {
VIPC_EXPORT int socketStartService(int32_t *handle, const ujoVipc_serverConfig_t *config);
VIPC_EXPORT int socketStopService(int32_t *handle);
VIPC_EXPORT vipc_channel_t *socketGetServerChannel(int32_t handle);
VIPC_EXPORT int findServiceChannelFromServiceUuid(vipc_channel_t **out, uint16_t uuid);
VIPC_EXPORT int stopServiceListener(vipc_channel_t *ch);
VIPC_EXPORT void terminate_threads(vipc_channel_t *ch, uint16_t id1, uint16_t id2);
VIPC_EXPORT void serverDefaultHandler(vipc_msg_queue_t *q, vipc_channel_t *ch, ujoVipc_parameter_t *p,
                                      vipc_task_flags_t *f);
VIPC_EXPORT void serverPostHandler(vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f);
VIPC_EXPORT void serverProcessData(vipc_channel_t *ch, int conn, int32_t own_pid, uint8_t *buf);
void serverClientGone(vipc_channel_t *ch, int conn);
/* Stops a channel's own thread (service thread or receive thread): wakes
 * it, gives it 500 ms to end and collects it. `side` is "server" or
 * "client" in the log lines, written on behalf of `fn`. */
int stopChannelThread(vipc_channel_t *ch, const char *fn, const char *side);
VIPC_EXPORT int socketRemoveServerChannel(int32_t handle);
}

/* ---- connection registry and events ---- */
struct vipc_client_entry_t {
    int32_t pid, uid, gid;
    int32_t socket;
    char name[80];
    char label[128];
    uint8_t token[16];
    uint8_t up_notified;
    uint8_t registered;
    uint8_t down_posted; /* CLIENT_DOWN was raised once for this connection */
    uint8_t down_reached; /* queues whose worker has come to that CLIENT_DOWN */
};
struct vipc_subscriber_t {
    uint16_t client_id;
    uint16_t event_id;
    uint32_t callback;
    struct timespec subscribed_at;
    vipc_subscriber_t *next, *prev;
};
extern "C" {
VIPC_EXPORT int processServerEvent(vipc_channel_t *ch, const void *epoll_event, int conn);
VIPC_EXPORT int findClientFromChannel(int lock_mode, vipc_channel_t *ch, uint16_t client_id, vipc_client_entry_t **out);
VIPC_EXPORT void setClientCredentialForTask(ujoVipc_parameter_t *p, vipc_channel_t *ch, uint16_t client_id);
VIPC_EXPORT void notifyProcessingThread(vipc_channel_t *ch, uint16_t client_id, uint16_t remote_uuid, uint16_t event_id,
                                        int32_t status, int no_cred);
VIPC_EXPORT void removeClient(vipc_channel_t *ch, uint16_t client_id);
VIPC_EXPORT int socketSubscribeEvent(int32_t handle, uint16_t event_id);
VIPC_EXPORT int socketRegisterEventCallback(int32_t handle, uint16_t event_id, void *callback);
VIPC_EXPORT int socketUnsubscribeEvent(int32_t handle, uint16_t event_id);
VIPC_EXPORT int socketPublishEvent(vipc_channel_t *ch, const ujoVipc_eventParams_t *p);
VIPC_EXPORT int socketCallback(int32_t handle, uint16_t client_id, const ujoVipc_callbackParams_t *p);
VIPC_EXPORT int socketCallbackPrivate(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_callbackParams_t *p,
                                      int32_t status);
VIPC_EXPORT int deinitClientTable(vipc_channel_t *ch);
VIPC_EXPORT int deinitSubscriberTable(vipc_channel_t *ch);
VIPC_EXPORT void dumpClientTable(vipc_channel_t *ch, int take_lock);
VIPC_EXPORT int socketGetClientList(int32_t handle, void *list);
}
/* Request-loop helpers of the service (registry side). */
int validateClient(vipc_channel_t *ch, const ujoVipc_taskBlock_t *tb, int conn);
int updateClientTable(vipc_channel_t *ch, int conn, ujoVipc_taskBlock_t *tb);
int serverSubscribe(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_taskBlock_t *tb);
int serverUnsubscribe(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_taskBlock_t *tb);

/* ---- client runtime ---- */
extern "C" {
VIPC_EXPORT int socketConnectService(int32_t *handle, ujoVipc_clientConfig_t *config, int sock);
VIPC_EXPORT vipc_channel_t *socketGetClientChannel(int32_t handle);
VIPC_EXPORT int socketRpcSync(int32_t handle, ujoVipc_rpcSyncParams_t *p);
VIPC_EXPORT int socketRpcSyncReal(int32_t handle, ujoVipc_rpcSyncParams_t *p);
VIPC_EXPORT int socketRpcAsync(int32_t handle, const ujoVipc_rpcAsyncParams_t *p);
VIPC_EXPORT int socketDisconnectService(int32_t *handle);
VIPC_EXPORT int socketStopClient(vipc_channel_t *ch);
VIPC_EXPORT void clientDefaultHandler(vipc_msg_queue_t *q, vipc_channel_t *ch, ujoVipc_parameter_t *p,
                                      vipc_task_flags_t *f);
VIPC_EXPORT void clientPostHandler(vipc_channel_t *ch, ujoVipc_parameter_t *p, vipc_task_flags_t *f);
VIPC_EXPORT int ujoVipc_socketGetAuthorized(int32_t handle, uint16_t *out);
}
/* Client word tables (see vipc_channel_t). */
uint32_t clientWordToWire(vipc_channel_t *ch, void *word);
void *clientWireToWord(vipc_channel_t *ch, uint32_t wire);
/* Enters a callback pointer in the client's callback table (low 16 bits as
 * key); -1 when another pointer holds the key. Caller holds cb_lock. */
int clientCallbackTableInsert(vipc_channel_t *ch, void *callback);
/* Restores a callback word received on the wire; false when this client
 * never sent it. */
bool clientCallbackLookup(vipc_channel_t *ch, uint32_t wire, void **out);

/* The library's own synchronous exchange (kind-0 blocks) on a client. */
int syncSendToServer(vipc_channel_t *ch, ujoVipc_taskBlock_t *req, ujoVipc_taskBlock_t *reply, uint32_t capacity,
                     bool alloc, uint32_t *received = nullptr);
/* A callback to one client that carries one descriptor (attach_fd > 0). */
VIPC_EXPORT int socketCallbackPrivateFd(vipc_channel_t *ch, uint16_t client_id, const ujoVipc_callbackParams_t *p, int32_t status,
                            int attach_fd);

/* ---- shared buffers and descriptor messages ---- */
#define VIPC_SHBUF_WIRE_SIZE 36
#define VIPC_FDMSG_HEAD_SIZE 20
#define VIPC_FDMSG_OUTER_LIMIT 250
VIPC_EXPORT void encodeSharedBuffer(const ujoVipc_sharedBuffer_t *b, uint8_t out[VIPC_SHBUF_WIRE_SIZE]);
VIPC_EXPORT void decodeSharedBuffer(const uint8_t in[VIPC_SHBUF_WIRE_SIZE], ujoVipc_sharedBuffer_t *b);
int32_t sharedBufferKey(const void *service_addr);
extern "C" {
VIPC_EXPORT int socketCreateSharedBuffer(vipc_channel_t *ch, uint32_t size, uint32_t state, ujoVipc_sharedBuffer_t *out);
VIPC_EXPORT int deinitBufPool(vipc_channel_t *ch);
VIPC_EXPORT int ujoVipc_validateSharedFdMsg(const ujoVipc_sharedFdMsg_t *msg);
}
/* Service side of a 0xFFF7 request whose 36-byte record is at `rec` (the
 * record is rewritten as the answer). For a synchronous request *attach_fd
 * receives the descriptor the answer must carry (or -1). */
int serviceHandleRequestShmBuf(vipc_channel_t *ch, uint16_t client_id, uint8_t *rec, uint32_t len, bool sync,
                               int *attach_fd);
/* Client reader: enters a given buffer (0xFFF8 or the reply of 0xFFF7) in
 * the pool, mapping the descriptor that came with it. Takes ownership of
 * fd; -1 drops the message. */
int clientStoreBuffer(vipc_channel_t *ch, const ujoVipc_taskBlock_t *tb, int fd);
/* Pre-hook steps: 0 lets the handler run. */
int servicePreReleaseBuffer(vipc_channel_t *ch, ujoVipc_parameter_t *p);
int clientPreGivenBuffer(vipc_channel_t *ch, ujoVipc_parameter_t *p);
/* Descriptor messages (kind 1 / 0xFFF5 to a service, kind 2 / 0xFFF4 to a
 * client). */
bool isFdMsgTask(uint32_t kind, uint16_t function_id, bool to_service);
bool isFdMsgBlock(const ujoVipc_taskBlock_t *tb, bool to_service);
bool isFdMsgParam(const ujoVipc_parameter_t *p, bool to_service);
/* Closes the (received) descriptors listed in a flattened message. */
void closeFdMsgPayload(const uint8_t *payload, uint32_t len);
/* Points the handler's data at an in-memory view of the flattened message. */
void fdMsgView(ujoVipc_parameter_t *p);
/* Removes what a gone client held in the pool. */
void releaseClientBuffers(vipc_channel_t *ch, uint16_t client_id);

/* ---- proxy ---- */
#define VIPC_PROXY_SERVICE_SIZE 1136
#define VIPC_PROXY_CONNECT_SIZE 1140
#define VIPC_PROXY_PEER_SIZE 240
#define VIPC_PROXY_MAGIC_SERVICE 0xDB695E3D6CB1F51CULL
#define VIPC_PROXY_MAGIC_CLIENT 0x7904969F4CA9E74AULL
struct vipc_proxy_service_t {
    uint16_t service_uuid;
    char service_name[100];
    uint8_t service_info[1024];
    uint16_t client_id;
    int32_t client_handle;
    int32_t status;
};
struct vipc_proxy_peer_t {
    uint64_t magic;
    uint16_t client_id;
    uint16_t service_uuid;
    int32_t fd;
    int32_t pid, uid, gid;
    char label[128];
    char receiver_name[80];
};
void encodeProxyService(const vipc_proxy_service_t *r, uint8_t out[VIPC_PROXY_SERVICE_SIZE]);
VIPC_EXPORT void decodeProxyService(const uint8_t in[VIPC_PROXY_SERVICE_SIZE], vipc_proxy_service_t *r);
void encodeProxyPeer(const vipc_proxy_peer_t *r, uint8_t out[VIPC_PROXY_PEER_SIZE]);
void decodeProxyPeer(const uint8_t in[VIPC_PROXY_PEER_SIZE], vipc_proxy_peer_t *r);
extern "C" {
VIPC_EXPORT int proxy_init_service_map(void);
VIPC_EXPORT int proxy_deinit_service_map(void);
VIPC_EXPORT vipc_proxy_service_t *proxy_find_service(uint16_t uuid, const char *name, int lock);
VIPC_EXPORT void proxy_allocateUuid(vipc_proxy_service_t *r);
VIPC_EXPORT int proxy_add_service(const vipc_proxy_service_t *r, int lock);
VIPC_EXPORT int proxy_remove_service_by_client_id(uint16_t client_id);
VIPC_EXPORT int proxy_remove_service_by_service_uuid(uint16_t uuid, int keep);
VIPC_EXPORT int proxy_unregister_service(uint16_t uuid, const char *name);
VIPC_EXPORT ujo_status_t ujoVipc_serverStartThroughProxy(int32_t *handle, const ujoVipc_serverConfig_t *cfg);
VIPC_EXPORT ujo_status_t ujoVipc_connectThroughProxy(int32_t *handle, ujoVipc_clientConfig_t *cfg);
VIPC_EXPORT int proxy_proxy_client_handler(ujoVipc_parameter_t *p);
VIPC_EXPORT int proxy_isProxy(uint16_t uuid);
}
/* The proxy service's requests (uuid 32, type 0, 0xFFF1..0xFFF3). */
bool isProxyRequest(const vipc_channel_t *ch, const ujoVipc_parameter_t *p);
bool proxyPreHook(vipc_channel_t *ch, ujoVipc_parameter_t *p);
void proxyPostHook(vipc_channel_t *ch, ujoVipc_parameter_t *p, int handler_result);
/* Handle of the connection to the proxy that the calling thread created, or -1. */
int32_t findProxyChannel(void);

/* ---- single-thread mode ---- */
/* True on the single thread while it handles a ready descriptor. */
bool stOnSingleThread(void);
bool stPolling(void);
bool stRunning(void);
int stJoin(vipc_channel_t *ch, int fd);
int stLeave(vipc_channel_t *ch, int fd);
int stAddConnection(vipc_channel_t *ch, int fd);
int stChannelCount(void);
extern "C" {
VIPC_EXPORT int st_add_fd_channel_map_entry(int ep, int fd, vipc_channel_t *ch);
VIPC_EXPORT vipc_channel_t *st_find_fd_channel_map(int fd);
VIPC_EXPORT int st_remove_fd_channel_map_entry(vipc_channel_t *ch, int fd);
VIPC_EXPORT int st_server_process_msg(vipc_channel_t *ch, ujoVipc_parameter_t *p);
VIPC_EXPORT int st_client_process_msg(vipc_channel_t *ch, ujoVipc_parameter_t *p);
VIPC_EXPORT int st_client_msg_polling(vipc_channel_t *ch, volatile uint8_t *done, volatile uint8_t *waiting);
}
/* The client's message reader, for the single thread. */
void clientProcessDataST(vipc_channel_t *ch, uint8_t *buf);
/* Whether a channel's reader (its receive thread or the single thread) runs. */
bool channelRunning(vipc_channel_t *ch);

#endif
