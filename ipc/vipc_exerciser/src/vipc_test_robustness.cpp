/* Robustness programs: call-then-exit, clock shifts, proxy and service
 * manager, callback stress, asynchronous connects, reconnects, time-outs. */
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "port/port_path.h"
#include "ujo_vipc_clock.h"
#include "vipc_test_internal.h"

namespace {

// Adds ms to a normalised time. The remainder below one second is added to tv_nsec, so the sum
// stays under two seconds and a single carry is enough: 10 s 900000000 ns plus 3250 ms gives 13 s
// 1150000000 ns, carried to 14 s 150000000 ns. It expects ms not to be negative.
struct timespec plusMs(struct timespec t, long ms) {
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

/* ---- call-then-exit pair ---- */

namespace {
// Set by the asynchronous call and read by the synchronous one in callThenExitHandler. Nothing
// clears it, so once an asynchronous call has arrived, later queries in this process get the
// marker.
std::atomic<int> g_async_noted{0};

// Service side of the pair. It notes that the asynchronous call arrived and reports that on
// request, which lets a client prove delivery although the call itself brings no answer. Other
// messages are accepted with 0 and change nothing.
int callThenExitHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL) {
        VT_INFO(" %s received async call UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL", program_invocation_short_name);
        g_async_noted = 1;
    } else if (p->type == UJO_VIPC_MSG_SYNC && p->function_id == UJO_VIPC_TEST_FUNCTION_GET_LAST_ASYNC_RESULT) {
        VT_INFO(" %s received sync call UJO_VIPC_TEST_FUNCTION_GET_LAST_ASYNC_RESULT", program_invocation_short_name);
        if (p->data && p->data_length) {
            // A reply of 0 with status 0 means "not arrived yet", so the client keeps polling
            // until it sees the marker. The value is sent byte by byte, lowest first, to match
            // vt::le32 on the client side.
            int32_t v = g_async_noted ? VIPC_TEST_LAST_ASYNC_MARKER : 0;
            uint8_t le[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
            memcpy(p->data, le, 4);
            *p->data_length = 4;
            if (p->status) *p->status = 0;
        }
    }
    return 0;
}

// State shared by the two threads of mode 100. The mutex guards the counters and flags: waiting
// counts the parked threads, released lets them go, and asyncDone tells the disconnecting thread
// that the call has returned.
struct ExitPair {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    // Has no initialiser here; vt::initMonotonicCond must set it up before either thread starts,
    // because both wait on it at once.
    pthread_cond_t c;
    int waiting = 0;
    int released = 0;
    int asyncDone = 0;
    int asyncStatus = 0;
    int disconnectStatus = 0;
    int32_t handle = -1;
};

// Parks until both threads are ready, then makes the asynchronous call. The lock is dropped for
// the call and taken again to publish status and flag together, so a reader that sees asyncDone
// also sees the matching asyncStatus.
void *wrap_run_rpcAsync(void *arg) {
    auto *x = static_cast<ExitPair *>(arg);
    pthread_mutex_lock(&x->m);
    x->waiting++;
    while (!x->released) pthread_cond_wait(&x->c, &x->m);
    pthread_mutex_unlock(&x->m);
    int st = vt::asyncCallNone(x->handle, UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL, nullptr, 0);
    pthread_mutex_lock(&x->m);
    x->asyncStatus = st;
    x->asyncDone = 1;
    pthread_cond_broadcast(&x->c);
    pthread_mutex_unlock(&x->m);
    return nullptr;
}

// Parks like its partner, then disconnects as soon as the asynchronous call has returned. This
// puts the disconnect right behind the call, which is the situation under test.
void *wrap_run_disconnect(void *arg) {
    auto *x = static_cast<ExitPair *>(arg);
    // The limit is fixed when the thread starts, so the time spent parked counts towards the 3000
    // ms as well.
    struct timespec deadline = plusMs(vt::now(), 3000);
    pthread_mutex_lock(&x->m);
    x->waiting++;
    while (!x->released) pthread_cond_wait(&x->c, &x->m);
    int status = 0;
    while (!x->asyncDone) {
        // The wait gives up the mutex, which the other thread needs to set asyncDone. On a
        // time-out the loop ends with status -1, and the disconnect below still takes place so
        // that the connection is not left open.
        if (pthread_cond_timedwait(&x->c, &x->m, &deadline) == ETIMEDOUT) {
            VT_ERR("condition wait timeout!");
            status = -1;
            break;
        }
    }
    pthread_mutex_unlock(&x->m);
    int st = ujoVipc_disconnect(&x->handle);
    x->disconnectStatus = status ? status : st;
    return nullptr;
}
}  // namespace

// Returns 1 for success and 0 for failure, like its client below, whereas many runners further
// down return a status where 0 is success.
int run_server_for_client_async_call_then_exit_immediately(int, int, uint16_t uuid, uint32_t media) {
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, uuid, callThenExitHandler, media, UJO_VIPC_THREAD_BLOCKING);
    int32_t handle = -1;
    int err = vt::startService(&handle, &c);
    if (err != 0) {
        VT_ERR("%s: err is: %i, testcase failed", __func__, err);
        return 0;
    }
    return 1;
}

// With a mode other than 100, it makes one asynchronous call and polls the service for proof that
// it arrived. With mode 100, two threads make the call and disconnect straight after it, and the
// status of the call decides. Returns 1 for passed, 0 for failed.
int run_single_client_async_call_then_exit_immediately(int, int mode, uint16_t uuid, uint32_t media) {
    const char *prog = program_invocation_short_name;
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, uuid, [](ujoVipc_parameter_t *) { return 0; }, media);
    int32_t handle = -1;
    int err = vt::connectClient(&handle, &c);
    if (mode != 100) {
        if (VT_STEP(err) != 0) return 0;
        VT_STEP(vt::asyncCallNone(handle, UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL, nullptr, 0));
        // Eleven queries with ten pauses of one second between them, so the service has about ten
        // seconds to process the call. There is no pause after the last query.
        for (int i = 0; i < 11; i++) {
            uint8_t word[4] = {};
            int st = vt::syncCall(handle, UJO_VIPC_TEST_FUNCTION_GET_LAST_ASYNC_RESULT, word, sizeof word);
            int32_t v = vt::le32(word);
            if (st == 0 && v == VIPC_TEST_LAST_ASYNC_MARKER) {
                VT_ERR("%s UJO_VIPC_TEST_LAST_ASYNC_RESULT_PROCESSED passed", prog);
                vt_print("%s UJO_VIPC_TEST_LAST_ASYNC_RESULT_PROCESSED passed\n", prog);
                ujoVipc_disconnect(&handle);
                return 1;
            }
            if (i < 10) sleep(1);
        }
        VT_ERR("%s UJO_VIPC_TEST_LAST_ASYNC_RESULT_PROCESSED failed", prog);
        vt_print("%s UJO_VIPC_TEST_LAST_ASYNC_RESULT_PROCESSED failed\n", prog);
        ujoVipc_disconnect(&handle);
        return 0;
    }
    if (err != 0) {
        VT_ERR("%s: err is: %i, testcase failed", __func__, err);
        return 0;
    }
    // Lives on this stack frame while both threads hold a pointer to it, so no path may return
    // before the threads that were started have been joined.
    ExitPair x;
    vt::initMonotonicCond(&x.c);
    // The disconnecting thread works on this copy of the handle. Once it has run, the local handle
    // must not be disconnected again, and the normal path below does not do so.
    x.handle = handle;
    pthread_t ta, td;
    if (pthread_create(&ta, nullptr, wrap_run_rpcAsync, &x) != 0) {
        VT_ERR("error in pthread_create, err = %d, %s", errno, strerror(errno));
        ujoVipc_disconnect(&handle);
        return 0;
    }
    if (pthread_create(&td, nullptr, wrap_run_disconnect, &x) != 0) {
        VT_ERR("error in pthread_create, err = %d, %s", errno, strerror(errno));
        // The first thread is parked, or about to be, and nobody else would release it. It has to
        // be let go and joined before x goes out of scope; the disconnect is then done here
        // because no thread exists for it.
        pthread_mutex_lock(&x.m);
        x.released = 1;
        pthread_cond_broadcast(&x.c);
        pthread_mutex_unlock(&x.m);
        pthread_join(ta, nullptr);
        ujoVipc_disconnect(&handle);
        return 0;
    }
    // Polls every 10 ms until both threads have counted themselves in, then releases them with one
    // broadcast. Check and release happen under the same lock, so neither thread can miss the
    // wake-up.
    for (;;) {
        pthread_mutex_lock(&x.m);
        bool both = x.waiting == 2;
        if (both) {
            x.released = 1;
            pthread_cond_broadcast(&x.c);
        }
        pthread_mutex_unlock(&x.m);
        if (both) break;
        vt::sleepUs(10000);
    }
    pthread_join(ta, nullptr);
    pthread_join(td, nullptr);
    pthread_cond_destroy(&x.c);
    if (x.asyncStatus != 0) {
        VT_ERR("%s: rpcAsyncCall returned: %i, testcase failed", __func__, x.asyncStatus);
        vt_print("%s UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL failed\n", prog);
        return 0;
    }
    vt_print("%s UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL passed\n", prog);
    VT_ERR("%s UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL passed", prog);
    return 1;
}

// Shifts the wall clock after random pauses of 1 to 10 s. At one second or more per round the loop
// bound amounts to over thirty years, so in practice the program runs until it is ended from
// outside.
int run_change_system_clock(void) {
    for (uint64_t i = 0; i < 1000000001ull; i++) {
        sleep((unsigned)(rand() % 10 + 1));
        vt::shiftWallClock();
    }
    return 0;
}

/* ---- service manager and proxy ---- */

namespace {
// Raised by the handler and polled once a second by run_service_mgr, which then stops the service.
std::atomic<int> g_mgr_failure{0};

// Checks that a connect request passed on by the proxy carries two descriptors that are open in
// this process. A failure is recorded in g_mgr_failure, which ends the whole service manager.
int serviceMgrHandleClientConnectRequest(ujoVipc_parameter_t *p) {
    if (!p || p->type != UJO_VIPC_MSG_SYNC || p->function_id != 0xFFF1) return 0;
    uint32_t len = p->data_length ? *p->data_length : 0;
    const uint8_t *d = static_cast<const uint8_t *>(p->data);
    struct stat st{};
    int fdService = -1, fdClient = -1;
    // The two descriptor numbers are read from bytes 1128 to 1135, hence the minimum of 1136. With
    // a shorter message both stay -1, so fstat fails and the request counts as a failure.
    if (d && len >= 1136) {
        fdService = vt::le32(d + 1128);
        fdClient = vt::le32(d + 1132);
    }
    if (fstat(fdService, &st) != 0 || fstat(fdClient, &st) != 0) {
        VT_ERR("proxy failed to get inode info. error %d/%s", errno, strerror(errno));
        g_mgr_failure = 1;
        return -1;
    }
    return 0;
}
}  // namespace

// Serves until the handler reports a failure, so a return from here means trouble: the start
// error, or -1 after a failed check.
int run_service_mgr(void) {
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, VIPC_TEST_SERVICE_MGR_UUID, serviceMgrHandleClientConnectRequest, UJO_VIPC_DOMAIN_SOCKET,
                          UJO_VIPC_THREAD_NON_BLOCKING);
    int32_t handle = -1;
    int st = ujoVipc_start(&handle, &c);
    if (st != 0) {
        vt_print("start service manager uuid = %d Error %d\n", VIPC_TEST_SERVICE_MGR_UUID, st);
        return st;
    }
    while (!g_mgr_failure) sleep(1);
    vt_print("Proxy detects test failure. Exit!\n");
    ujoVipc_stop(&handle);
    return -1;
}

// Registers a service by name for clients that come through the proxy. The slot supplies the
// storage for the handle and is passed to the handler as user context.
int run_server_through_proxy(uint16_t uuid, uint32_t media) {
    server_args_t *slot = server_args_add_server(uuid);
    if (!slot) return -1;
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, 0xFFFF, testServerHandler, media, UJO_VIPC_THREAD_NON_BLOCKING);
    // The number goes into the name while the configuration gets 0xFFFF as uuid. Number 7 becomes
    // "server_7", and run_client_through_proxy must build the same text to find this service.
    snprintf(c.service_name, sizeof c.service_name, "server_%d", uuid);
    c.through_proxy = UJO_VIPC_OPTION_MARKER;
    c.user_context = slot;
    int st = vt::startService(&slot->handle, &c);
    if (st != 0) {
        vt_print("start service %d/%s Error %d\n", uuid, c.service_name, st);
        return st;
    }
    VT_INFO(" start service uuid = %d/%s", uuid, c.service_name);
    // About 31 years, so the service stays up until the process is ended; a handled signal would
    // cut the sleep short and lead to the stop below.
    sleep(1000000000u);
    ujoVipc_stop(&slot->handle);
    VT_INFO(" stop server uuid = %d", uuid);
    return st;
}

// Counterpart of run_server_through_proxy: connects by name and then calls at random intervals of
// 0 to 29 s. The results of the calls are not evaluated here, so a failing call does not end the
// loop.
int run_client_through_proxy(uint16_t uuid, uint32_t media) {
    server_args_t *slot = server_args_add_server(uuid);
    if (!slot) return -1;
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, 0xFFFF, client_testCallbackHandler, media);
    snprintf(c.service_name, sizeof c.service_name, "server_%d", uuid);
    c.through_proxy = UJO_VIPC_OPTION_MARKER;
    c.user_context = slot;
    int st = vt::connectClient(&slot->handle, &c);
    if (st != 0) {
        vt_print(" connect to server %d/%s fail with error %d\n", uuid, c.service_name, st);
        return st;
    }
    VT_INFO(" connect to server %d/%s, client id=%d", uuid, c.service_name, ujoVipc_getClientId(slot->handle));
    for (uint64_t i = 0; i < 1000000001ull; i++) {
        vt::syncCall(slot->handle, VIPC_TEST_FUNC_PROXY_CLIENT_CALL, nullptr, 0);
        sleep((unsigned)(rand() % 30));
    }
    return ujoVipc_disconnect(&slot->handle);
}

/* ---- callback stress ---- */

namespace {
// Copy of the slot's handle, kept so that the server handler can address its service when it sends
// the callback.
int32_t g_cb_service_handle = -1;
// Process id that the client writes at the front of its payloads and expects back in the
// callbacks.
std::atomic<int32_t> g_own_id{0};
std::atomic<int> g_cb_failed{0};

// Passes asynchronous calls on to vt::echoCallback. The client handler relies on the first four
// bytes of the payload coming back unchanged.
int callbackStressServerHandler(ujoVipc_parameter_t *p) {
    if (!p || p->type != UJO_VIPC_MSG_ASYNC) return 0;
    return vt::echoCallback(g_cb_service_handle, p);
}

// Compares the first four bytes of a callback with the own process id; another value means that
// the callback was meant for a different client. Callbacks with fewer than four bytes are ignored
// and do not count as failures.
int callbackStressClientHandler(ujoVipc_parameter_t *p) {
    if (!p || p->type != UJO_VIPC_MSG_CALLBACK) return 0;
    uint32_t len = p->data_length ? *p->data_length : 0;
    if (len < 4 || !p->data) return 0;
    int32_t first;
    memcpy(&first, p->data, 4);
    if (first != g_own_id.load()) {
        VT_ERR("client id is not correct %d/%d", first, g_own_id.load());
        g_cb_failed = 1;
        return -1;
    }
    return 0;
}
}  // namespace

int run_callback_stress_server(uint16_t uuid, uint32_t media, uint32_t seconds) {
    /* The slot of the uuid when the runner took one, else a new one. */
    server_args_t *slot = nullptr;
    // 0xFFFF never matches a slot here, so such a service gets a new one. If several slots had the
    // same uuid, the last would be used.
    for (auto &s : g_server_args) {
        if (s.service_uuid == uuid && uuid != 0xFFFF) slot = &s;
    }
    if (!slot) slot = server_args_add_server(uuid);
    if (!slot) return -1;
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, uuid, callbackStressServerHandler, media, UJO_VIPC_THREAD_NON_BLOCKING);
    int st = VT_STEP(vt::startService(&slot->handle, &c));
    if (st != 0) return st;
    g_cb_service_handle = slot->handle;
    sleep(seconds);
    st = ujoVipc_stop(&slot->handle);
    vt_print("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST result %d\n", program_invocation_short_name, st);
    return st;
}

// Connects, sends one random payload marked with the process id, and disconnects, count times
// over. A failed disconnect ends the run at once, while a wrong callback is noted in g_cb_failed
// and judged after the loop.
int run_callback_stress_client(uint16_t uuid, uint32_t media, uint32_t count) {
    const char *prog = program_invocation_short_name;
    g_own_id = (int32_t)getpid();
    g_cb_failed = 0;
    for (uint32_t i = 0; i < count; i++) {
        ujoVipc_clientConfig_t c;
        vt::buildClientConfig(&c, uuid, callbackStressClientHandler, media);
        int32_t handle = -1;
        if (vt::connectClient(&handle, &c) != 0) {
            vt_print("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST connection failed\n", prog);
            // A failed connect uses up one of the count rounds but does not make the result a
            // failure.
            sleep(1);
            continue;
        }
        (void)ujoVipc_getClientId(handle);
        // Gives 10 to 16383 bytes, so there is room for the four bytes of the process id at the
        // front.
        uint32_t len = (uint32_t)(rand() % 16374 + 10);
        uint8_t *payload = static_cast<uint8_t *>(malloc(len));
        if (payload) {
            generateRandomPayload(payload, len);
            int32_t pid = g_own_id.load();
            memcpy(payload, &pid, 4);
            ujoVipc_rpcAsyncParams_t p{};
            // Takes the low 16 bits of the process id and avoids 0xFFFF: process 70000 calls
            // function 4464, and process 131071, which would give 0xFFFF, calls 0xFFFE.
            p.function_id = (uint16_t)getpid() == 0xFFFF ? 0xFFFE : (uint16_t)getpid();
            p.data = payload;
            p.data_length = len;
            p.callback_type = UJO_VIPC_CALLBACK_ID;
            p.callback_id = VIPC_TEST_CALLBACK_ID_101;
            (void)ujoVipc_rpcAsync(handle, &p);
            free(payload);
        }
        // One millisecond is not a wait for the callback. The disconnect may overtake it, and a
        // callback that never arrives is not counted as a failure.
        vt::sleepUs(1000);
        int st = ujoVipc_disconnect(&handle);
        if (st != 0) {
            VT_ERR("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST disconnect failed", prog);
            vt_print("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST disconnect failed\n", prog);
            return st;
        }
        // Pauses for 500 to 1499 ms, which spreads the connects of several clients running side by
        // side.
        vt::sleepUs((uint64_t)(rand() % 1000) * 1000 + 500000);
    }
    if (g_cb_failed) {
        VT_ERR("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST result failed", prog);
        vt_print("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST result failed\n", prog);
        return -1;
    }
    vt_print("%s UJO_VIPC_CLIENT_CALLBACK_STRESS_TEST result passed\n", prog);
    return 0;
}

/* ---- asynchronous connects ---- */

namespace {
// Set when a connect result of 0 arrives. It is meaningful once g_async_result_seen is set as
// well.
std::atomic<int> g_async_up{0};
std::atomic<int> g_async_result_seen{0};

// Receives the outcome of an asynchronous connect, which asyncConnect cannot return itself. A
// result event without a status counts as failed.
int asyncConnectHandler(ujoVipc_parameter_t *p) {
    if (!p || p->type < 3 || p->type > 5 || p->event_id != UJO_VIPC_EVENT_CONNECT_RESULT) return 0;
    int32_t result = p->status ? *p->status : -1;
    if (result != 0) {
        VT_ERR("Async connect to server fail with error %d", result);
    } else {
        g_async_up = 1;
    }
    // Set last, so a thread that polls this flag finds g_async_up already in its final state.
    g_async_result_seen = 1;
    return 0;
}

// Starts a connect that reports its outcome through the handler h. The return value covers the
// start of the attempt, so callers that need the outcome must wait for the event.
int asyncConnect(int32_t *handle, uint16_t uuid, uint32_t media, uint32_t timeoutMs, ujoVipc_handler_t h) {
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, uuid, h, media);
    c.async_connect = UJO_VIPC_OPTION_MARKER;
    c.async_connect_timeout = timeoutMs;
    return vt::connectClient(handle, &c);
}
}  // namespace

// A count above 0 selects the loop, and mode is then ignored. Otherwise two connects follow each
// other, the first with a limit of 18 s and the second with 0xFFFFFFFF, which is -1 as a signed
// value. The verdict rests on the status of the connect and disconnect calls; the event's result
// is just logged.
int run_client_async_connect(uint16_t uuid, uint32_t media, int mode, uint32_t count) {
    char name[16];
    snprintf(name, sizeof name, "%d", uuid);
    if (count > 0) {
        const char *t = "TEST_CLIENT_ASYNC_CONNECT_WHEN_SERVER_DOWN_WITH_NEGATIVE_TIMEOUT_IN_LOOP";
        vt_print("%s Starts!\n", t);
        for (uint32_t i = 0; i < count; i++) {
            int32_t handle = -1;
            int st = asyncConnect(&handle, uuid, media, 0xFFFFFFFFu, asyncConnectHandler);
            if (st != 0) {
                VT_ERR("ujoVipc_connect returned %d, go to cleanup", st);
                VT_ERR("%s Fail!", t);
                vt_print("%s Fail!\n", t);
                return st;
            }
            // Disconnects after 100 ms, while the connect can still be pending because no service
            // is expected to answer.
            vt::sleepUs(100000);
            st = ujoVipc_disconnect(&handle);
            if (st != 0) {
                VT_ERR("disconnect to server %d/%s fail with error %d", uuid, name, st);
                VT_ERR("%s Fail!", t);
                vt_print("%s Fail!\n", t);
                return st;
            }
        }
        VT_ERR("%s Pass!", t);
        vt_print("%s Pass!\n", t);
        return 0;
    }
    bool up = mode == 1;
    const char *t = up ? "TEST_CLIENT_ASYNC_CONNECT_SERVER_WHEN_SERVER_UP" : "TEST_CLIENT_ASYNC_CONNECT_SERVER_WHEN_SERVER_DOWN";
    vt_print("%s starts!\n", t);
    int32_t handle = -1;
    int st = asyncConnect(&handle, uuid, media, 18000, asyncConnectHandler);
    if (st != 0) {
        VT_ERR("async connect to server %d/%s fail with error %d", uuid, name, st);
        return st;
    }
    if (up) {
        sleep(1);
        st = ujoVipc_disconnect(&handle);
        if (st != 0) return st;
    } else {
        // Waits one second longer than the 18000 ms limit, so the first attempt has run out before
        // the second starts.
        sleep(19);
    }
    handle = -1;
    st = asyncConnect(&handle, uuid, media, 0xFFFFFFFFu, asyncConnectHandler);
    if (st != 0) {
        VT_ERR("async connect to server %d/%s fail with error %d", uuid, name, st);
        return st;
    }
    sleep(up ? 1 : 25);
    st = ujoVipc_disconnect(&handle);
    if (st != 0) return st;
    VT_ERR("%s Pass!", t);
    vt_print("%s Pass!\n", t);
    return 0;
}

/* ---- reconnect after the service went down ---- */

namespace {
// Tells run_client_reconnect that the handler has finished with the handle.
std::atomic<int> g_reconnect_down{0};
int32_t g_reconnect_handle = -1;

// Reacts to the service going down in one of two ways chosen at random: disconnect from inside the
// handler, or merely forget the handle. The next connect has to work after both.
int reconnectHandler(ujoVipc_parameter_t *p) {
    if (!p || p->type < 3 || p->type > 5 || p->event_id != SERVER_DOWN) return 0;
    int32_t h = g_reconnect_handle;
    if (rand() % 2) {
        int st = ujoVipc_disconnect(&g_reconnect_handle);
        VT_INFO(" client handler called disconnect, status %d, hdl=%d", st, h);
    } else {
        g_reconnect_handle = -1;
        VT_INFO(" client handler skipped disconnect, hdl=%d", h);
    }
    // Must come after the work on the handle, because the main loop connects again through the
    // same variable once it sees the flag.
    g_reconnect_down = 1;
    return 0;
}
}  // namespace

// Each round connects and then waits, without a limit, for the service to go down. The service
// must therefore be stopped and restarted from outside count times. A failed connect ends the
// rounds early and the shortfall in done gives the failure.
int run_client_reconnect(uint16_t uuid, uint32_t count) {
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; i++) {
        ujoVipc_clientConfig_t c;
        vt::buildClientConfig(&c, uuid, reconnectHandler, UJO_VIPC_DOMAIN_SOCKET);
        // Cleared before the connect, so a service that goes down right afterwards is not
        // overlooked.
        g_reconnect_down = 0;
        if (vt::connectClient(&g_reconnect_handle, &c) != 0) break;
        while (!g_reconnect_down) vt::sleepUs(10000);
        done++;
        sleep(1);
    }
    if (done != count) {
        vt_print("TEST_RECONNECT failed with client_reconnect_cnt = %d\n", (int)done);
        return -1;
    }
    return 0;
}

/* ---- listing the running services ---- */

int get_all_current_running_services(void) {
    std::string dir = port::path("/dev/vipc");
    DIR *d = opendir(dir.c_str());
    if (!d) {
        vt_print("Error to open %s,. error: %s\n", dir.c_str(), strerror(errno));
        return 0;
    }
    while (struct dirent *e = readdir(d)) {
        // Entries that start with a digit are taken as services. strtol stops at the first other
        // character, so a name such as "12_x" would be tried as 12.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        long uuid = strtol(e->d_name, nullptr, 10);
        if (uuid < 0 || uuid > 0x7FFF) continue;
        // Both flags are shared by all attempts and have to be reset before the next connect, or
        // the previous service's result would be reported.
        g_async_up = 0;
        g_async_result_seen = 0;
        int32_t handle = -1;
        int st = asyncConnect(&handle, (uint16_t)uuid, UJO_VIPC_DOMAIN_SOCKET, 500, asyncConnectHandler);
        if (st != 0) {
            vt_print("connect to service UUID: %d\t failed!\n", (int)uuid);
            continue;
        }
        int i = 0;
        // Polls for about 500 ms, the same length as the connect limit. Leaving the loop without a
        // result is reported as a time-out, separately from a refused connect.
        for (; i < 500 && !g_async_result_seen; i++) vt::sleepUs(1000);
        if (!g_async_result_seen) {
            vt_print("Error! connect to %d timed out!\n", (int)uuid);
        } else if (g_async_up) {
            vt_print("service UUID: %d\t is running!\n", (int)uuid);
        } else {
            vt_print("connect to service UUID: %d\t failed!\n", (int)uuid);
        }
        ujoVipc_disconnect(&handle);
    }
    closedir(d);
    return 0;
}

/* ---- time-outs ---- */

/* A blocking connect to a service that never comes gives up after its 20 s,
 * counted on the library's clock: the skipping one, so that the run does
 * not spend them and a busy machine cannot stretch them. */
int run_client_connect_timeout(uint16_t uuid) {
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, uuid, [](ujoVipc_parameter_t *) { return 0; }, UJO_VIPC_DOMAIN_SOCKET);
    int32_t handle = -1;
    // Created before the connect and kept in scope until both readings are taken, since the
    // waiting time is the difference between them.
    ujo_vipc::SkippingClock clock;
    const int64_t a = clock.nowMs();
    int st = ujoVipc_connect(&handle, &c);
    const int64_t waited = clock.nowMs() - a;
    // Both -1 and -2 are accepted as giving up. A connect that succeeds fails the test, and its
    // connection is closed first.
    if (st != -1 && st != -2) {
        vt_print("Error ujoVipc_connect timeout returns %d\n", st);
        if (st == 0) ujoVipc_disconnect(&handle);
        return -1;
    }
    // No tolerance is needed, because the skipping clock advances by the waiting time itself and
    // not by the time that really passes.
    if (waited != 20000) {
        vt_print("Error ujoVipc_connect timeout out of range %lld ms\n", (long long)waited);
        return -1;
    }
    return 0;
}

namespace {
// Ends the whole process in the middle of a synchronous call, so the client's request never gets
// its reply.
int noResponseHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    VT_ERR("%s() type %d, function_id %d, event_id%d", __func__, (int)p->type, p->function_id, p->event_id);
    if (p->type == UJO_VIPC_MSG_SYNC && p->function_id == VIPC_TEST_FUNC_ID_1) {
        // _exit does not flush the stdio buffers, so printed text would be lost without this.
        fflush(stdout);
        _exit(0);
    }
    return 0;
}
}  // namespace

int run_server_rpcsync_no_response(uint16_t uuid) {
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, uuid, noResponseHandler, UJO_VIPC_DOMAIN_SOCKET, UJO_VIPC_THREAD_NON_BLOCKING);
    int32_t handle = -1;
    int st = vt::startService(&handle, &c);
    if (st != 0) {
        vt_print("could not start run_server_rpc_sync_exit ret=%d\n", st);
        return -1;
    }
    // pause returns after a handled signal, hence the loop. The regular end of this process is the
    // _exit in noResponseHandler.
    for (;;) pause();
}

// Here the failing call is the success: an error from the synchronous call gives 0, and a normal
// reply gives -1. The disconnect comes before the verdict so that it happens in both cases.
int run_client_rpcsync_no_response(uint16_t uuid) {
    server_args_t *slot = server_args_add_server(uuid);
    if (!slot) return -1;
    if (VT_STEP(execute_connect(slot, UJO_VIPC_DOMAIN_SOCKET)) != 0) return -1;
    int st = execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 10, false);
    execute_disconnect(slot);
    if (st != 0) return 0;
    vt_print("Error: expect rpcsync request returns fails!\n");
    return -1;
}
