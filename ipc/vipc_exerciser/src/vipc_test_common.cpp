/* Slot table, environment, automation service and client handlers, building
 * blocks and payload functions of the exerciser. */
#include <fcntl.h>
#include <grp.h>
#include <stdarg.h>
#include <stdlib.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <mutex>

#include "port/port_path.h"
#include "vipc_test_internal.h"

server_args_t g_server_args[VIPC_TEST_MAX_SERVERS];
ujoVipcTest_env_t m_test_env;
ujoVipc_handler_t g_testCallbackHandler;
uint32_t g_delay_override_us;

namespace {
/* The received-event table is filled by the client handler thread and read
 * by the program thread. */
std::mutex g_event_lock;
/* One message at a time in the automation service, also with a thread pool. */
pthread_mutex_t g_server_lock = PTHREAD_MUTEX_INITIALIZER;
std::once_flag g_init_once;

void initOnce() {
    std::call_once(g_init_once, [] { server_args_init(); });
}
}  // namespace

namespace vt {

std::atomic<int> g_relaxed{0};
int32_t g_last_failure;
uint8_t *g_up_bytes;
uint8_t *g_first_bytes;
std::atomic<int> g_handler_failure{0};

struct timespec now() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

struct timespec wallNow() {
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

double seconds(const struct timespec &a, const struct timespec &b) {
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
}

static void realSleepUs(uint64_t us) {
    struct timespec ts{(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static std::atomic<SleepFn> g_sleep{realSleepUs};

SleepFn setSleep(SleepFn fn) { return g_sleep.exchange(fn ? fn : realSleepUs); }

void sleepUs(uint64_t us) { g_sleep.load()(us); }

void buildServerConfig(ujoVipc_serverConfig_t *c, uint16_t uuid, ujoVipc_handler_t h, uint32_t media,
                       uint32_t threadOption, uint16_t count) {
    memset(c, 0, sizeof *c);
    c->service_uuid = uuid;
    c->service_handler = h;
    c->max_payload_size = 16000;
    c->reserved2 = count;
    c->ipc_media = media;
    c->thread_option = threadOption;
}

int startService(int32_t *handle, ujoVipc_serverConfig_t *c) {
    bool keepAlive = false;
    if (m_test_env.through_proxy) c->through_proxy = UJO_VIPC_OPTION_MARKER;
    if (m_test_env.single_thread) {
        c->single_thread = UJO_VIPC_OPTION_MARKER;
        if (c->thread_option == UJO_VIPC_THREAD_BLOCKING) {
            /* A blocking start is refused in single-thread mode; start
             * non-blocking and keep this thread (and the process) alive. */
            c->thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
            keepAlive = true;
        }
    }
    if (m_test_env.thread_pool_size) {
        c->thread_pool = UJO_VIPC_OPTION_MARKER;
        c->thread_count = (uint8_t)m_test_env.thread_pool_size;
    }
    int st = ujoVipc_start(handle, c);
    if (st == 0 && keepAlive) {
        for (;;) pause();
    }
    return st;
}

void buildClientConfig(ujoVipc_clientConfig_t *c, uint16_t uuid, ujoVipc_handler_t h, uint32_t media) {
    memset(c, 0, sizeof *c);
    c->service_uuid = uuid;
    c->handler = h;
    c->max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c->ipc_media = media;
}

int connectClient(int32_t *handle, ujoVipc_clientConfig_t *c) {
    if (m_test_env.through_proxy) c->through_proxy = UJO_VIPC_OPTION_MARKER;
    if (m_test_env.single_thread) c->single_thread = UJO_VIPC_OPTION_MARKER;
    return ujoVipc_connect(handle, c);
}

void initMonotonicCond(pthread_cond_t *c) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
}

void elapsed(const struct timespec &a, const struct timespec &b, long *sec, long *nsec) {
    long s = (long)(b.tv_sec - a.tv_sec), ns = b.tv_nsec - a.tv_nsec;
    if (ns < 0) {
        s--;
        ns += 1000000000L;
    }
    *sec = s;
    *nsec = ns;
}

int32_t le32(const uint8_t *b) {
    return (int32_t)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
}

int syncCall(int32_t handle, uint16_t fid, void *buf, uint32_t len) {
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = fid;
    p.request = buf;
    p.request_length = len;
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    return ujoVipc_rpcSync(handle, &p);
}

int asyncCallNone(int32_t handle, uint16_t fid, void *data, uint32_t len) {
    ujoVipc_rpcAsyncParams_t p{};
    p.function_id = fid;
    p.data = len ? data : nullptr;
    p.data_length = len;
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    p.callback_id = 0xFFFF;
    return ujoVipc_rpcAsync(handle, &p);
}

int echoCallback(int32_t handle, const ujoVipc_parameter_t *p) {
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = p->callback_type;
    cb.callback_id = p->callback_id;
    cb.callback = p->callback;
    cb.user_data = p->user_data;
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (len > 0 && p->data) {
        cb.data = p->data;
        cb.data_length = len;
    }
    return ujoVipc_callback(handle, p->client_id, &cb);
}

bool waitForServiceSocket(uint16_t uuid, int timeoutMs) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%u/ss", port::path("/dev/vipc").c_str(), (unsigned)uuid);
    for (int waited = 0;; waited += 10) {
        struct stat st{};
        if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        if (waited >= timeoutMs) return false;
        sleepUs(10000);
    }
}

bool ensurePresenceArrays() {
    if (!g_up_bytes) g_up_bytes = static_cast<uint8_t *>(calloc(VIPC_TEST_MAX_CLIENT_IDS, 1));
    if (!g_first_bytes) g_first_bytes = static_cast<uint8_t *>(calloc(VIPC_TEST_MAX_CLIENT_IDS, 1));
    return g_up_bytes && g_first_bytes;
}

bool ensureDescTable(uint8_t ***table) {
    if (*table) return true;
    uint8_t **t = static_cast<uint8_t **>(calloc(VIPC_TEST_MAX_SHM_DESC, sizeof(uint8_t *)));
    if (!t) return false;
    for (int i = 0; i < VIPC_TEST_MAX_SHM_DESC; i++) {
        t[i] = static_cast<uint8_t *>(calloc(1, sizeof(ujoVipc_sharedBuffer_t)));
        if (!t[i]) {
            for (int j = 0; j < i; j++) free(t[j]);
            free(t);
            return false;
        }
    }
    *table = t;
    return true;
}

void freeDescTable(uint8_t ***table) {
    if (!*table) return;
    for (int i = 0; i < VIPC_TEST_MAX_SHM_DESC; i++) free((*table)[i]);
    free(*table);
    *table = nullptr;
}

int upBytesAllSet() {
    if (!g_up_bytes) return 1;
    for (int i = 0; i < VIPC_TEST_MAX_CLIENT_IDS; i++) {
        if (g_up_bytes[i] != 1) return 0;
    }
    return 1;
}

void dropPrivileges() {
    if (setgid(2901) != 0 || setuid(2901) != 0) {
        ujoLog_log(0, UJO_LOG_ERROR, "UJO_VIPC_TESTER", "Failed to set uid/gid of myself into vipc/vipc");
        VT_ERR("Unable to set uid/gid");
    }
}

void shiftWallClock() {
    int secs = rand() % 60;
    bool back = (rand() % 2) == 1;
    struct timeval tv{};
    gettimeofday(&tv, nullptr);
    tv.tv_sec += back ? -secs : secs;
    if (settimeofday(&tv, nullptr) != 0) {
        VT_ERR("settimeofday failed, %s", strerror(errno));
    }
}

}  // namespace vt

void vt_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

/* ---- slot table ---- */

void resetEventTable(server_args_t *slot) {
    if (!slot) return;
    std::lock_guard<std::mutex> g(g_event_lock);
    for (auto &e : slot->received_events) e = 0xFFFF;
    slot->received_count = 0;
}

static void resetSlot(server_args_t *s) {
    free(s->expected_payload);
    vt::freeDescTable(&s->client_desc_table);
    vt::freeDescTable(&s->service_desc_table);
    memset(s, 0, sizeof *s);
    s->service_uuid = 0xFFFF;
    s->handle = -1;
    for (auto &e : s->received_events) e = 0xFFFF;
}

void server_args_init(void) {
    for (auto &s : g_server_args) resetSlot(&s);
}

server_args_t *server_args_add_server(uint16_t uuid) {
    initOnce();
    for (auto &s : g_server_args) {
        if (s.service_uuid == uuid) resetSlot(&s);
    }
    for (auto &s : g_server_args) {
        if (s.service_uuid == 0xFFFF) {
            s.service_uuid = uuid;
            return &s;
        }
    }
    VT_ERR("Error, server list is full");
    vt_print("Error, server list is full\n");
    return nullptr;
}

server_args_t *server_args_find_server(uint16_t uuid) {
    initOnce();
    for (auto &s : g_server_args) {
        if (s.service_uuid == uuid && uuid != 0xFFFF) return &s;
    }
    VT_ERR("Error, failed to find server with uuid %d", uuid);
    vt_print("Error, failed to find server with uuid %d\n", uuid);
    return nullptr;
}

/* The slot a handler call belongs to: by uuid, else the slot the
 * configuration named as its context (services reached by name). */
static server_args_t *slotOf(uint16_t uuid, void *context) {
    for (auto &s : g_server_args) {
        if (s.service_uuid == uuid && uuid != 0xFFFF) return &s;
    }
    for (auto &s : g_server_args) {
        if (context == &s) return &s;
    }
    return nullptr;
}

/* ---- payload functions ---- */

int generatePayload(uint8_t *buf, uint32_t len, uint32_t seed) {
    if (!buf) return -1;
    for (uint32_t i = 0; i < len; i++) buf[i] = (uint8_t)(seed + (i % 128));
    return 0;
}

int validatePayload(const uint8_t *data, uint32_t len, uint32_t seed) {
    if (!data) return UJO_STATUS_BAD_PARAM;
    for (uint32_t i = 0; i < len; i++) {
        if (data[i] != (uint8_t)(seed + (i % 128))) return UJO_STATUS_DATA_CORRUPTED;
    }
    return 0;
}

uint8_t *modifyPayload(uint8_t *buf, uint32_t len, uint8_t delta) {
    if (!buf) return nullptr;
    for (uint32_t i = 0; i < len; i++) buf[i] = (uint8_t)(buf[i] + delta);
    return buf + len;
}

void generateRandomPayload(uint8_t *buf, uint32_t size) {
    if (!buf) return;
    for (uint32_t i = 0; i < size; i++) buf[i] = (uint8_t)rand();
}

int compareData(const uint8_t *a, const uint8_t *b, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        if (a[i] != b[i]) {
            VT_ERR("data diff at %d, %d != %d", (int)i, a[i], b[i]);
            return 0;
        }
    }
    return 1;
}

void randomDelayUs(uint32_t max) {
    if (max) vt::sleepUs((uint64_t)(rand() % max));
}

void test_utils_removeFile(const char *path) {
    if (!path) {
        vt_print("p_fileName is a NULL pointer\n");
        return;
    }
    if (remove(path) == 0) {
        vt_print("Delete file %s successfully\n", path);
    } else {
        vt_print("Unable to delete the file %s\n", path);
    }
}

void ujoVipcTest_wakeupExit(void *cond, void *mutex) {
    auto *c = static_cast<pthread_cond_t *>(cond);
    auto *m = static_cast<pthread_mutex_t *>(mutex);
    pthread_mutex_lock(m);
    pthread_cond_signal(c);
    pthread_mutex_unlock(m);
}

int ujoVipcTest_waitForExit(void *cond, void *mutex) {
    auto *c = static_cast<pthread_cond_t *>(cond);
    auto *m = static_cast<pthread_mutex_t *>(mutex);
    pthread_mutex_lock(m);
    int rc = pthread_cond_wait(c, m);
    pthread_mutex_unlock(m);
    if (rc != 0) VT_ERR(":Condition wait error %d, %s!", rc, strerror(rc));
    return rc;
}

int execute_callback(void) { return 0; }
int show_all_clients(void) { return 0; }
int ujoVipcTest_checkDataIntegrity(void) { return 0; }
void vipc_functional_tests_setUp(void *) {}
void vipc_functional_tests_tearDown(void *) {}
void disp_sharedFdMsg(const void *) {}
void ujoVipcTest_calcSha256(void) {}

/* ---- events seen by the client handler ---- */

/* Records an event in the slot's table; the caller holds g_event_lock. */
static void recordEventLocked(server_args_t *slot, uint16_t eventId) {
    if (slot->received_count >= VIPC_TEST_MAX_EVENTS) return;
    for (auto e : slot->received_events) {
        if (e == eventId) return;
    }
    for (auto &e : slot->received_events) {
        if (e == 0xFFFF) {
            e = eventId;
            slot->received_count++;
            return;
        }
    }
}

int vt::eventsSeen(server_args_t *slot, const uint16_t *ids, int count) {
    std::lock_guard<std::mutex> g(g_event_lock);
    int seen = 0;
    for (int i = 0; i < count; i++) {
        for (uint16_t e : slot->received_events) {
            if (e == ids[i]) {
                seen++;
                break;
            }
        }
    }
    return seen;
}

static bool tsBefore(int32_t as, int32_t ans, int32_t bs, int32_t bns) {
    return as < bs || (as == bs && ans < bns);
}

/* Judges an event by the service's send time in its first eight bytes
 * against the client's subscription of its id, and records it unless it is
 * one that was already on its way: sent before the subscription began, or
 * before its unsubscribe was answered (the service stops sending an event
 * to a client once it has handled the unsubscribe, but what it sent before
 * is still delivered). One sent after the unsubscribe was answered is
 * recorded and marked late, which the next wait for it reports. Judging and
 * recording under one hold of the lock keeps an unsubscribe and the table
 * reset after it from falling between them. */
static void execute_update(server_args_t *slot, uint16_t eventId, const uint8_t *payload, uint32_t len) {
    std::lock_guard<std::mutex> g(g_event_lock);
    if (!payload || len < 8) {
        recordEventLocked(slot, eventId);
        return;
    }
    int32_t sec, nsec;
    memcpy(&sec, payload, 4);
    memcpy(&nsec, payload + 4, 4);
    for (auto &r : slot->subscriptions) {
        if (!r.used || r.event_id != eventId) continue;
        bool subSet = r.sub_sec || r.sub_nsec;
        bool unsubSet = r.unsub_sec || r.unsub_nsec;
        if (subSet && tsBefore(sec, nsec, r.sub_sec, r.sub_nsec)) {
            VT_INFO(" event %d sent %ld.%ld before the client subscribed %d.%d: left from before, not counted", eventId,
                    (long)sec, (long)nsec, r.sub_sec, r.sub_nsec);
            return;
        }
        if (unsubSet && tsBefore(sec, nsec, r.unsub_sec, r.unsub_nsec)) {
            VT_INFO(" event %d sent %ld.%ld before the unsubscribe was answered %d.%d: not counted", eventId, (long)sec,
                    (long)nsec, r.unsub_sec, r.unsub_nsec);
            return;
        }
        if (unsubSet) {
            VT_ERR("event sent %ld.%ld after client unsubscribed %ld.%ld", (long)sec, (long)nsec, (long)r.unsub_sec,
                   (long)r.unsub_nsec);
            r.late = 1;
        }
        break;
    }
    recordEventLocked(slot, eventId);
}

/* ---- automation service ---- */

int vt_shmServiceSide(server_args_t *slot, ujoVipc_parameter_t *p);
int vt_shmClientSide(server_args_t *slot, ujoVipc_parameter_t *p);

static int serverHandlerLocked(ujoVipc_parameter_t *p) {
    server_args_t *slot = slotOf(p->remote_uuid, p->user_context);
    if (!slot) {
        VT_ERR("server_args find failed! %s, %d", "testServerHandler", p->remote_uuid);
        return -1;
    }
    if (p->pid == 0) {
        VT_ERR("incorrect uid/pid/gid/security_context.");
        ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "(credential, pid, uid, gid):(%s, %i, %i, %i)", p->cred, p->pid, p->uid,
                   p->gid);
        vt_print("(credential, pid, uid, gid):(%s, %i, %i, %i)\n", p->cred, p->pid, p->uid, p->gid);
        vt::g_handler_failure = 1;
    }
    uint16_t cid = p->client_id;
    bool isEvent = p->type >= 3 && p->type <= 5;
    if (!(isEvent && p->event_id == CLIENT_UP) && vt::g_up_bytes && vt::g_first_bytes) {
        if (cid < VIPC_TEST_MAX_CLIENT_IDS && vt::g_up_bytes[cid] == 1 && vt::g_first_bytes[cid] == 0 &&
            !(isEvent && p->event_id == CLIENT_DOWN)) {
            vt::g_up_bytes[cid] = 0;
            VT_ERR("%s client_up_first test failed, client_id %d", program_invocation_short_name, cid);
            vt_print("%s client_up_first test failed, client_id %d\n", program_invocation_short_name, cid);
            exit(1);
        }
        if (p->cred[0] == '\0') {
            ujoLog_log(0, UJO_LOG_ERROR, VT_TAG,
                       "Security credential was blank on 0x%02x event! (credential, pid, uid, gid):(%s, %i, %i, %i)",
                       p->event_id, p->cred, p->pid, p->uid, p->gid);
            vt_print("Security credential was blank on 0x%02x event! (credential, pid, uid, gid):(%s, %i, %i, %i)\n",
                     p->event_id, p->cred, p->pid, p->uid, p->gid);
        }
        if (vt::g_handler_failure) exit(1);
    }
    if (isEvent) {
        if (p->event_id == CLIENT_UP) {
            slot->first_contact[cid & 0xFF] = 1;
            if (vt::g_up_bytes && vt::g_first_bytes && cid < VIPC_TEST_MAX_CLIENT_IDS && vt::g_up_bytes[cid] == 1) {
                vt::g_first_bytes[cid] = 1;
            }
        } else if (p->event_id == CLIENT_DOWN) {
            if (vt::g_up_bytes && vt::g_first_bytes && cid < VIPC_TEST_MAX_CLIENT_IDS) {
                vt::g_first_bytes[cid] = 0;
                vt::g_up_bytes[cid] = 1;
            }
        }
        slot->last_client_event = vt::now();
        return 0;
    }
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (p->type == UJO_VIPC_MSG_SYNC) {
        if (p->function_id == VIPC_TEST_FUNC_DELAYED_REPLY) sleep(4);
        if (len > 0 && p->data) {
            uint8_t *copy = static_cast<uint8_t *>(malloc(len));
            if (!copy) return UJO_STATUS_OUT_OF_MEMORY;
            memcpy(copy, p->data, len);
            memset(p->data, 0, len);
            ujoVipc_memCopy(p->data, copy, len);
            free(copy);
            *p->data_length = len;
            if (p->status) *p->status = (int32_t)len - 1;
        } else {
            if (p->data_length) *p->data_length = 0;
            if (p->status) *p->status = -1;
        }
        return 0;
    }
    if (p->type == UJO_VIPC_MSG_ASYNC) {
        if (p->function_id == VIPC_TEST_FUNC_DELAYED_REPLY) sleep(4);
        if (p->function_id == 0xFFF6) return vt_shmServiceSide(slot, p);
        return vt::echoCallback(slot->handle, p);
    }
    return 0;
}

int testServerHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    pthread_mutex_lock(&g_server_lock);
    int rc = serverHandlerLocked(p);
    pthread_mutex_unlock(&g_server_lock);
    return rc;
}

/* ---- automation client ---- */

int client_testCallbackHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    server_args_t *slot = slotOf(p->client_id, p->user_context);
    if (!slot) {
        VT_ERR("server_args find failed! %s, %d", "client_testCallbackHandler", p->client_id);
        return -1;
    }
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (p->type >= 3 && p->type <= 5) {
        if (p->event_id == SERVER_DOWN) {
            slot->service_down = 1;
            VT_ERR("%s, server %d is down", program_invocation_short_name, p->client_id);
        }
        execute_update(slot, p->event_id, static_cast<const uint8_t *>(p->data), len);
        return 0;
    }
    if (p->type == UJO_VIPC_MSG_SYNC || p->type == UJO_VIPC_MSG_ASYNC) return 0;
    if (p->type != UJO_VIPC_MSG_CALLBACK) return UJO_STATUS_NOT_SUPPORTED;
    if (p->function_id == 0xFFF8) return vt_shmClientSide(slot, p);

    auto *flag = reinterpret_cast<std::atomic<int32_t> *>(&slot->callback_received);
    if (flag->load()) return 0;
    uint32_t expected = slot->expected_length;
    if (len == 0 || !p->data) {
        VT_ERR("length = 0, callback received, %d, success", p->function_id);
        free(slot->expected_payload);
        slot->expected_payload = nullptr;
        flag->store(1);
        return 0;
    }
    if (len != expected) VT_ERR("length is changed from %d to %d", (int)expected, (int)len);
    bool same = slot->expected_payload && len <= expected &&
                compareData(static_cast<const uint8_t *>(p->data), slot->expected_payload, len);
    free(slot->expected_payload);
    slot->expected_payload = nullptr;
    if (!same) {
        VT_ERR("Callback failed");
        VT_ERR("callback received, %d, data corrupted", p->function_id);
        slot->last_round_failed = 1;
        flag->store(1);
        return -1;
    }
    VT_ERR("callback received, %d, success", p->function_id);
    flag->store(1);
    return 0;
}

/* ---- building blocks ---- */

int execute_start(server_args_t *slot, uint32_t media) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    if (media > 1) return UJO_STATUS_BAD_PARAM;
    if (vt::g_up_bytes) memset(vt::g_up_bytes, 1, VIPC_TEST_MAX_CLIENT_IDS);
    if (vt::g_first_bytes) memset(vt::g_first_bytes, 0, VIPC_TEST_MAX_CLIENT_IDS);
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, slot->service_uuid, testServerHandler, media, UJO_VIPC_THREAD_NON_BLOCKING);
    c.user_context = slot;
    return vt::startService(&slot->handle, &c);
}

int execute_stop(server_args_t *slot, uint32_t media) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    if (media > 1) return UJO_STATUS_BAD_PARAM;
    return ujoVipc_stop(&slot->handle);
}

int execute_connect(server_args_t *slot, uint32_t media) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, slot->service_uuid, g_testCallbackHandler ? g_testCallbackHandler : client_testCallbackHandler,
                          media);
    c.user_context = slot;
    int st = 0;
    for (int attempt = 1; attempt <= 11; attempt++) {
        st = vt::connectClient(&slot->handle, &c);
        if (st == 0) break;
        if (attempt == 11) {
            VT_ERR("connect to server %d failed, abort this test", slot->service_uuid);
            slot->result = 1;
            pthread_exit(nullptr);
        }
        VT_ERR("ujoVipc_connect returned %d, retry", st);
        sleep(10);
    }
    slot->connected = 1;
    VT_INFO(" connect to server %d.  client id=%d handle %d", slot->service_uuid, ujoVipc_getClientId(slot->handle),
            slot->handle);
    return 0;
}

int execute_disconnect(server_args_t *slot) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    return ujoVipc_disconnect(&slot->handle);
}

int execute_syncRPC(server_args_t *slot, uint16_t functionId, uint32_t size, int verify) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    uint8_t *buf = static_cast<uint8_t *>(malloc(size ? size : 1));
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!buf || !copy) {
        free(buf);
        free(copy);
        return UJO_STATUS_OUT_OF_MEMORY;
    }
    generateRandomPayload(buf, size);
    memcpy(copy, buf, size);
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = functionId;
    p.request = buf;
    p.request_length = size;
    p.response = buf;
    p.response_size = size;
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    int st = ujoVipc_rpcSync(slot->handle, &p);
    if (st != 0) {
        VT_ERR("handle %d, remote_uuid %d returned %d", slot->handle, slot->service_uuid, st);
        free(buf);
        free(copy);
        return st;
    }
    VT_INFO(" handle %d, remote_uuid %d returned %d", slot->handle, slot->service_uuid, st);
    int rc = 0;
    if (verify) {
        if (memcmp(buf, copy, size) != 0) {
            VT_ERR("Data corruption");
            rc = -1;
        }
        if (p.request_length != size) {
            VT_ERR("Data length is incorrect, expecting %d, actual %d", (int)size, (int)p.request_length);
            rc = -1;
        }
        if (p.response_mode != (int32_t)size - 1) {
            VT_ERR("Status is incorrect, expecting %d, actual %d", (int)size - 1, p.response_mode);
            rc = -1;
        }
    }
    free(buf);
    free(copy);
    return rc;
}

int execute_rpcsync_loop(server_args_t *slot, uint32_t n, uint32_t delayUs) {
    if (!slot || slot->handle < 0) return UJO_STATUS_UNINITIALIZED;
    uint32_t delay = g_delay_override_us ? g_delay_override_us : delayUs;
    for (uint64_t i = 0; i <= n; i++) {
        uint32_t size = (uint32_t)(rand() % 160 + (rand() % 100) * 160);
        int st = execute_syncRPC(slot, 0, size, 1);
        if (st != 0) return st;
        if (delay) vt::sleepUs(delay);
    }
    return 0;
}

int execute_asyncRPC(server_args_t *slot, uint16_t functionId, uint32_t size, uint32_t callbackType,
                     uint16_t callbackId) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    if (callbackType >= 3) callbackType = UJO_VIPC_CALLBACK_ID;
    auto *flag = reinterpret_cast<std::atomic<int32_t> *>(&slot->callback_received);
    uint8_t *payload = static_cast<uint8_t *>(malloc(size ? size : 1));
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!payload || !copy) {
        free(payload);
        free(copy);
        return UJO_STATUS_OUT_OF_MEMORY;
    }
    generateRandomPayload(payload, size);
    memcpy(copy, payload, size);
    free(slot->expected_payload);
    slot->expected_payload = copy;
    slot->expected_length = size;
    flag->store(0);
    ujoVipc_rpcAsyncParams_t p{};
    p.function_id = functionId;
    p.data = size ? payload : nullptr;
    p.data_length = size;
    p.callback_type = callbackType;
    p.callback_id = (callbackType == UJO_VIPC_CALLBACK_FUNCTION || callbackType == UJO_VIPC_CALLBACK_NONE)
                        ? 0xFFFF
                        : callbackId;
    /* The library only checks that a function callback is not null and
     * sends the word back; the slot is a convenient non-null word. */
    if (callbackType == UJO_VIPC_CALLBACK_FUNCTION) p.callback = slot;
    int st = ujoVipc_rpcAsync(slot->handle, &p);
    free(payload);
    if (st != 0) {
        flag->store(1);
        free(slot->expected_payload);
        slot->expected_payload = nullptr;
        VT_ERR("failed %d", slot->service_uuid);
        return st;
    }
    if (callbackType == UJO_VIPC_CALLBACK_NONE) return 0;
    for (int i = 0; i < 4000; i++) {
        if (flag->load()) return 0;
        vt::sleepUs(100);
    }
    if (flag->load()) return 0;
    flag->store(1);
    VT_ERR("failed timeout wait for callback from serverUuid %d, funcId %d, parameter_length %d, time elapse %d",
           slot->service_uuid, functionId, (int)size, 4000);
    return UJO_STATUS_TIMEOUT;
}

int execute_rpcasync_loop(server_args_t *slot, uint32_t n, uint32_t delayUs) {
    if (!slot || slot->handle < 0) return UJO_STATUS_UNINITIALIZED;
    uint32_t delay = g_delay_override_us ? g_delay_override_us : delayUs;
    slot->last_round_failed = 0;
    for (uint64_t i = 0; i <= n; i++) {
        uint32_t size = (uint32_t)(rand() % 16 + (rand() % 1000) * 16);
        int st = execute_asyncRPC(slot, 0, size, UJO_VIPC_CALLBACK_ID, VIPC_TEST_CALLBACK_ID_101);
        if (delay) vt::sleepUs(delay);
        if (st != 0) {
            VT_ERR("this asyncRPC call failed");
            return st;
        }
        if (i < n && slot->last_round_failed) {
            VT_ERR("last round call failed");
            return -1;
        }
    }
    return 0;
}

int execute_publishEvent(server_args_t *slot, uint16_t eventId) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    struct timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return UJO_STATUS_NOT_SUPPORTED;
    uint8_t *payload = static_cast<uint8_t *>(calloc(1, 100));
    if (!payload) return UJO_STATUS_OUT_OF_MEMORY;
    int32_t sec = (int32_t)ts.tv_sec, nsec = (int32_t)ts.tv_nsec;
    memcpy(payload, &sec, 4);
    memcpy(payload + 4, &nsec, 4);
    ujoVipc_eventParams_t e{};
    e.event_id = eventId;
    e.data = payload;
    e.data_length = 100;
    int st = ujoVipc_publishEvent(slot->handle, &e);
    free(payload);
    return st;
}

int execute_subscribeEvent(server_args_t *slot, uint16_t eventId) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    VT_ERR("%s subscribe event %d on server %d", program_invocation_short_name, eventId, slot->service_uuid);
    struct timespec t = vt::now();
    {
        std::lock_guard<std::mutex> g(g_event_lock);
        bool found = false;
        for (auto &r : slot->subscriptions) {
            if (r.used && r.event_id == eventId) {
                r.sub_sec = (int32_t)t.tv_sec;
                r.sub_nsec = (int32_t)t.tv_nsec;
                r.unsub_sec = r.unsub_nsec = 0;
                r.late = 0;
                found = true;
            }
        }
        if (!found) {
            for (auto &r : slot->subscriptions) {
                if (!r.used) {
                    r = vipc_test_subscription_t{};
                    r.used = 1;
                    r.event_id = eventId;
                    r.sub_sec = (int32_t)t.tv_sec;
                    r.sub_nsec = (int32_t)t.tv_nsec;
                    break;
                }
            }
        }
    }
    int st = ujoVipc_subscribeEvent(slot->handle, eventId);
    VT_ERR("%s subscribe event %d on server %d done", program_invocation_short_name, eventId, slot->service_uuid);
    return st;
}

int execute_waitForEvent(server_args_t *slot, uint16_t eventId) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    for (int i = 0; i < 20; i++) {
        {
            std::lock_guard<std::mutex> g(g_event_lock);
            for (auto &e : slot->received_events) {
                if (e != eventId) continue;
                e = 0xFFFF;
                slot->received_count--;
                for (auto &r : slot->subscriptions) {
                    if (r.used && r.event_id == eventId && r.late) return -1;
                }
                return 0;
            }
        }
        vt::sleepUs(7000);
    }
    VT_ERR("%s on server %d, Event %d not received", program_invocation_short_name, slot->service_uuid, eventId);
    return UJO_STATUS_TIMEOUT;
}

int execute_unsubscribeEvent(server_args_t *slot, uint16_t eventId) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    int st = ujoVipc_unsubscribeEvent(slot->handle, eventId);
    /* Stamped once the service has answered: whatever it sent before this
     * may still be delivered, nothing it sends after. */
    struct timespec t = vt::now();
    std::lock_guard<std::mutex> g(g_event_lock);
    for (auto &r : slot->subscriptions) {
        if (r.used && r.event_id == eventId) {
            r.sub_sec = r.sub_nsec = 0;
            r.unsub_sec = (int32_t)t.tv_sec;
            r.unsub_nsec = (int32_t)t.tv_nsec;
        }
    }
    return st;
}

int execute_invalid_input_test(void) {
    ujoVipc_serverConfig_t bad;
    vt::buildServerConfig(&bad, 0xFFFF, testServerHandler, 10, UJO_VIPC_THREAD_NON_BLOCKING);
    bad.max_payload_size = 1000000;
    (void)ujoVipc_start(nullptr, &bad);
    int32_t handle = -1;
    (void)ujoVipc_start(&handle, nullptr);
    (void)ujoVipc_start(&handle, &bad);
    return 0;
}

int execute_waitForShmTestDone(server_args_t *slot) {
    if (!slot) return UJO_STATUS_NULL_POINTER;
    auto *done = reinterpret_cast<std::atomic<int32_t> *>(&slot->shm_done);
    for (int i = 0; i < 20; i++) {
        if (done->load()) return 0;
        sleep(1);
    }
    if (done->load()) return 0;
    VT_ERR("test shared memory buffer on server %d timeout", slot->service_uuid);
    return UJO_STATUS_TIMEOUT;
}
