/* The exerciser's programs: functional checks, stress and robustness
 * programs, benchmarks, proxy and service-manager programs. */
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "port/port_path.h"
#include "vipc_test_internal.h"

namespace {

std::mutex g_slot_lock;

/* The slot of a uuid, taken when there is none yet. */
server_args_t *slotFor(uint16_t uuid) {
    std::lock_guard<std::mutex> g(g_slot_lock);
    for (auto &s : g_server_args) {
        if (s.service_uuid == uuid && uuid != 0xFFFF) return &s;
    }
    return server_args_add_server(uuid);
}

server_args_t *takeSlot(uint16_t uuid, const char *func) {
    std::lock_guard<std::mutex> g(g_slot_lock);
    server_args_t *s = server_args_add_server(uuid);
    if (!s) {
        ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: server_args add failed! %s, %d", program_invocation_short_name,
                   func, __LINE__, func, uuid);
    }
    return s;
}

int nothingHandler(ujoVipc_parameter_t *) { return 0; }

/* How long a parent waits for the service its child starts. */
constexpr int kServiceStartWaitMs = 10000;

}  // namespace

/* ---- service in a child process ---- */

int run_sharefd_server(void);

int run_start_vipc_server(int32_t *pid, int mode) {
    server_args_init();
    vt::dropPrivileges();
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) exit(-1);
    if (child > 0) {
        sleep(1);
        /* On a busy machine the service may need longer than that; a client
         * that starts connecting just before the socket appears can miss it
         * and wait out the library's whole connect time-out. */
        if (!m_test_env.through_proxy) {
            vt::waitForServiceSocket(mode == 0 ? VIPC_TEST_AUTOMATION_SERVICE_UUID : VIPC_TEST_SHAREFD_SERVICE_UUID,
                                     kServiceStartWaitMs);
        }
        if (pid) *pid = child;
        return 1;
    }
    setsid();
    int ok;
    if (mode == 0) {
        ok = run_automation_server(VIPC_TEST_AUTOMATION_SERVICE_UUID, UJO_VIPC_DOMAIN_SOCKET) == 1;
        if (!ok) VT_ERR("Unable to setup automation test server uuid = %d", VIPC_TEST_AUTOMATION_SERVICE_UUID);
    } else {
        ok = run_sharefd_server() == 1;
        if (!ok) VT_ERR("Unable to setup shared fd test server");
    }
    /* The service process ends here: returning would run the caller's
     * client steps a second time in this process. */
    exit(ok ? 0 : 1);
}

int run_stop_vipc_server(int32_t *pid) {
    if (!pid) return 0;
    if (*pid > 0) {
        kill(*pid, SIGQUIT);
        waitpid(*pid, nullptr, 0);
    }
    return 1;
}

/* ---- automation service ---- */

int run_automation_server(uint16_t uuid, uint32_t media) {
    server_args_t *slot = takeSlot(uuid, __func__);
    if (!slot) return 0;
    if (!vt::ensureDescTable(&slot->service_desc_table) || !vt::ensurePresenceArrays()) {
        VT_ERR("allocate buffer descriptors failed");
        return 0;
    }
    if (VT_STEP(execute_start(slot, media)) != 0) return 0;
    struct timespec start = vt::now();
    const uint16_t events[] = {VIPC_TEST_EVENT_ID_100, VIPC_TEST_EVENT_ID_200, VIPC_TEST_EVENT_ID_300};
    while (vt::seconds(start, vt::now()) < 90.0) {
        for (uint16_t ev : events) {
            if (VT_STEP(execute_publishEvent(slot, ev)) != 0) {
                execute_stop(slot, media);
                return 0;
            }
            vt::sleepUs(7000);
        }
    }
    if (!vt::g_handler_failure) {
        VT_STEP(execute_stop(slot, media));
        if (!vt::upBytesAllSet()) {
            VT_ERR("client_up_first_check failed");
            return 0;
        }
    }
    return 1;
}

int run_stress_test_start_stop(uint32_t count, uint16_t uuid, uint32_t media) {
    server_args_t *slot = takeSlot(uuid, __func__);
    if (!slot) return 0;
    if (!vt::ensurePresenceArrays()) return 0;
    for (uint64_t i = 0; i <= count; i++) {
        if (VT_STEP(execute_start(slot, media)) != 0) return 0;
        if (VT_STEP(ujoVipc_stop(&slot->handle)) != 0) return 0;
        if (!vt::upBytesAllSet()) {
            VT_ERR("client_up_first_check failed");
            vt_print("client_up_first_check failed\n");
            return 0;
        }
    }
    return 1;
}

/* ---- client programs against the automation service ---- */

int run_client_conn_disconn_test(uint16_t uuid, uint32_t count) {
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    for (uint32_t i = 0; i < count; i++) {
        if (VT_STEP(execute_connect(slot, UJO_VIPC_DOMAIN_SOCKET)) != 0) return 0;
        if (VT_STEP(execute_disconnect(slot)) != 0) return 0;
    }
    return 1;
}

int run_con_discon_stress_test(uint16_t uuid, server_args_t *slot, uint32_t n, uint32_t media) {
    if (!slot) slot = slotFor(uuid);
    if (!slot) return 0;
    for (uint64_t i = 0; i <= n; i++) {
        if (VT_STEP(execute_connect(slot, media)) != 0) return 0;
        if (VT_STEP(execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 10, true)) != 0) {
            execute_disconnect(slot);
            return 0;
        }
        if (VT_STEP(execute_disconnect(slot)) != 0) return 0;
    }
    return 1;
}

int run_client_automated_stress_test(uint32_t n, uint16_t uuid, uint32_t media) {
    server_args_t *slot = takeSlot(uuid, __func__);
    if (!slot) return 0;
    return run_con_discon_stress_test(uuid, slot, n, media) == 1 ? 1 : 0;
}

int run_connect_sync_async_disconnect(uint32_t n, uint16_t uuid, uint32_t media) {
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    for (uint64_t i = 0; i <= n; i++) {
        if (VT_STEP(execute_connect(slot, media)) != 0) return 0;
        int st = VT_STEP(execute_syncRPC(slot, VIPC_TEST_FUNC_ID_1, 1000, true));
        if (st == 0) {
            st = VT_STEP(execute_asyncRPC(slot, VIPC_TEST_FUNC_ID_1, 1000, UJO_VIPC_CALLBACK_ID,
                                          VIPC_TEST_CALLBACK_ID_101));
        }
        if (st == 0 && slot->last_round_failed) st = -1;
        if (VT_STEP(execute_disconnect(slot)) != 0 || st != 0) return 0;
    }
    return 1;
}

/* A wait that must run out. */
static int expectTimeout(server_args_t *slot, uint16_t eventId, const char *text, const char *func, int line) {
    int st = execute_waitForEvent(slot, eventId);
    if (st == UJO_STATUS_TIMEOUT) return 0;
    ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: [FAIL] %s:  expecting=%s, actual=%d", program_invocation_short_name,
               func, line, text, "UJO_STATUS_TIMEOUT", st);
    vt::g_last_failure = st == 0 ? -1 : st;
    return -1;
}
#define VT_EXPECT_TIMEOUT(slot, ev) \
    expectTimeout((slot), (ev), "execute_waitForEvent(" #slot ", " #ev ")", __func__, __LINE__)

static int waitFresh(server_args_t *slot, uint16_t ev) {
    if (ev == VIPC_TEST_EVENT_ID_100) resetEventTable(slot);
    return execute_waitForEvent(slot, ev);
}

static int subscriptionRound(server_args_t *s) {
    const uint16_t E1 = VIPC_TEST_EVENT_ID_100, E2 = VIPC_TEST_EVENT_ID_200, E3 = VIPC_TEST_EVENT_ID_300;
    if (VT_STEP(execute_subscribeEvent(s, E1)) || VT_STEP(waitFresh(s, E1))) return -1;
    if (VT_STEP(execute_unsubscribeEvent(s, E1))) return -1;
    resetEventTable(s);
    if (VT_EXPECT_TIMEOUT(s, E1)) return -1;
    if (VT_STEP(execute_subscribeEvent(s, E1)) || VT_STEP(execute_subscribeEvent(s, E2)) ||
        VT_STEP(execute_subscribeEvent(s, E3)))
        return -1;
    if (VT_STEP(waitFresh(s, E1)) || VT_STEP(waitFresh(s, E2)) || VT_STEP(waitFresh(s, E3))) return -1;
    if (VT_STEP(execute_unsubscribeEvent(s, E3))) return -1;
    if (VT_STEP(waitFresh(s, E1)) || VT_STEP(waitFresh(s, E2))) return -1;
    if (VT_EXPECT_TIMEOUT(s, E3)) return -1;
    if (VT_STEP(execute_unsubscribeEvent(s, E2))) return -1;
    if (VT_STEP(waitFresh(s, E1))) return -1;
    if (VT_EXPECT_TIMEOUT(s, E2) || VT_EXPECT_TIMEOUT(s, E3)) return -1;
    if (VT_STEP(execute_unsubscribeEvent(s, E1))) return -1;
    resetEventTable(s);
    if (VT_EXPECT_TIMEOUT(s, E1) || VT_EXPECT_TIMEOUT(s, E2) || VT_EXPECT_TIMEOUT(s, E3)) return -1;
    return 0;
}

int run_con_sub_unsub_discon_stress_test(uint32_t n, uint16_t uuid, uint32_t media) {
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    if (VT_STEP(execute_connect(slot, media)) != 0) return 0;
    int ok = 1;
    for (uint64_t i = 0; i <= n && ok; i++) {
        if (subscriptionRound(slot) != 0) ok = 0;
    }
    if (VT_STEP(execute_disconnect(slot)) != 0) ok = 0;
    return ok;
}

/* Whether every one of `ids` has been seen by the client handler since the
 * table was last reset, asked every 7 ms for at most `limitSeconds`. */
static bool awaitEvents(server_args_t *slot, const uint16_t *ids, int count, double limitSeconds) {
    const struct timespec start = vt::now();
    for (;;) {
        if (vt::eventsSeen(slot, ids, count) == count) return true;
        if (vt::seconds(start, vt::now()) >= limitSeconds) return false;
        vt::sleepUs(7000);
    }
}

/* Listens on the three events until each has come in, for at most the
 * minute a person watching the client would give it. */
int run_client_passive_mode(uint16_t uuid) {
    static const uint16_t kEvents[] = {VIPC_TEST_EVENT_ID_100, VIPC_TEST_EVENT_ID_200, VIPC_TEST_EVENT_ID_300};
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    if (VT_STEP(execute_connect(slot, UJO_VIPC_DOMAIN_SOCKET)) != 0) return 0;
    resetEventTable(slot);
    int ok = VT_STEP(execute_subscribeEvent(slot, kEvents[0])) == 0 &&
             VT_STEP(execute_subscribeEvent(slot, kEvents[1])) == 0 &&
             VT_STEP(execute_subscribeEvent(slot, kEvents[2])) == 0;
    if (ok && !awaitEvents(slot, kEvents, 3, 60.0)) {
        VT_ERR("%s on server %d, not every subscribed event came in", program_invocation_short_name, uuid);
        ok = 0;
    }
    if (VT_STEP(execute_disconnect(slot)) != 0) ok = 0;
    return ok ? 1 : 0;
}

int run_dirty_quit(uint16_t uuid, uint32_t media) {
    server_args_t *slot = slotFor(uuid);
    if (slot && VT_STEP(execute_connect(slot, media)) == 0) {
        (void)(VT_STEP(execute_subscribeEvent(slot, VIPC_TEST_EVENT_ID_100)) == 0 &&
               VT_STEP(execute_subscribeEvent(slot, VIPC_TEST_EVENT_ID_200)) == 0 &&
               VT_STEP(execute_subscribeEvent(slot, VIPC_TEST_EVENT_ID_300)) == 0);
    }
    fflush(stdout);
    /* Leave without disconnecting: the service must notice by itself. */
    _exit(0);
}

int run_client_publish_event(uint32_t n, uint16_t eventId, uint32_t size, uint16_t uuid, uint32_t media) {
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    uint8_t *payload = static_cast<uint8_t *>(calloc(1, size ? size : 1));
    if (!payload) return 0;
    int ok = 1;
    for (uint64_t i = 0; i <= n && ok; i++) {
        if (VT_STEP(execute_connect(slot, media)) != 0) {
            ok = 0;
            break;
        }
        ujoVipc_eventParams_t e{};
        e.event_id = eventId;
        e.data = payload;
        e.data_length = size;
        if (VT_STEP(ujoVipc_publishEvent(slot->handle, &e)) != 0) ok = 0;
        if (VT_STEP(execute_disconnect(slot)) != 0) ok = 0;
    }
    free(payload);
    return ok;
}

int run_long_response_client(uint16_t uuid, uint32_t media) {
    server_args_t *slot = slotFor(uuid);
    if (!slot) return 0;
    if (VT_STEP(execute_connect(slot, media)) != 0) return vt::g_last_failure;
    uint8_t payload[64] = {};
    ujoVipc_rpcAsyncParams_t p{};
    p.function_id = VIPC_TEST_FUNC_DELAYED_REPLY;
    p.data = payload;
    p.data_length = sizeof payload;
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    p.callback_id = 0xFFFF;
    int st = ujoVipc_rpcAsync(slot->handle, &p);
    if (st != 0) {
        vt_print(" async rpc failed, err = %d\n", st);
        execute_disconnect(slot);
        return st;
    }
    return execute_disconnect(slot);
}

/* ---- benchmarks ---- */

static void printTimes(const struct timespec &a, const struct timespec &b) {
    const char *prog = program_invocation_short_name;
    vt_print("%s start = %ds  %luns\n", prog, (int)a.tv_sec, (unsigned long)a.tv_nsec);
    vt_print("%s end = %ds  %luns\n", prog, (int)b.tv_sec, (unsigned long)b.tv_nsec);
    long s, ns;
    vt::elapsed(a, b, &s, &ns);
    vt_print("%s time cost= %d s %lu ns\n", prog, (int)s, (unsigned long)ns);
}

/* The payload buffer and the connection of a benchmark client. A payload
 * that cannot be had ends the process: there is nothing to measure. */
static int benchmarkConnect(uint16_t uuid, uint32_t size, uint32_t media, uint8_t **buf, int32_t *handle) {
    *buf = static_cast<uint8_t *>(calloc(1, size ? size : 1));
    if (!*buf) exit(0);
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, uuid, nothingHandler, media);
    *handle = -1;
    int st = VT_STEP(vt::connectClient(handle, &c));
    if (st != 0) {
        free(*buf);
        *buf = nullptr;
    }
    return st;
}

int run_sync_benchmark_client(uint16_t uuid, uint32_t count, uint32_t size, uint32_t media) {
    uint8_t *buf;
    int32_t handle;
    int st = benchmarkConnect(uuid, size, media, &buf, &handle);
    if (st != 0) return st;
    struct timespec a = vt::now();
    for (uint32_t i = 0; i < count; i++) {
        st = vt::syncCall(handle, 0, buf, size);
        if (st != 0) {
            vt_print(" sync rpc failed, err = %d\n", st);
            ujoVipc_disconnect(&handle);
            free(buf);
            return st;
        }
    }
    struct timespec b = vt::now();
    printTimes(a, b);
    double d = vt::seconds(a, b);
    double speed = d > 0 ? count / d : 0;
    vt_print("%s duration = %.6f second\n", program_invocation_short_name, d);
    vt_print("%s Data size = %d, Average speed = %.2f sync ipc/s, Average throughput = %.2f Byte/s\n",
             program_invocation_short_name, (int)size, speed, size * speed);
    free(buf);
    return ujoVipc_disconnect(&handle);
}

int run_async_benchmark_client(uint16_t uuid, uint32_t count, uint32_t size, uint32_t media) {
    uint8_t *buf;
    int32_t handle;
    int st = benchmarkConnect(uuid, size, media, &buf, &handle);
    if (st != 0) return st;
    if (VT_STEP(vt::asyncCallNone(handle, VIPC_TEST_FUNC_START_ASYNC_BENCHMARK, nullptr, 0)) != 0) {
        vt_print("error run benchmark client\n");
    } else {
        for (uint32_t i = 0; i < count; i++) {
            st = vt::asyncCallNone(handle, 0, buf, size);
            if (st != 0) {
                vt_print(" async rpc failed, err = %d\n", st);
                ujoVipc_disconnect(&handle);
                free(buf);
                return st;
            }
        }
        if (VT_STEP(vt::asyncCallNone(handle, VIPC_TEST_FUNC_STOP_ASYNC_BENCHMARK, buf, size)) != 0) {
            vt_print("error run benchmark client\n");
        }
    }
    free(buf);
    return ujoVipc_disconnect(&handle);
}

namespace {
constexpr int kMaxPool = 5;
std::mutex g_bench_lock;
pthread_t g_thread_id[kMaxPool];
bool g_thread_used[kMaxPool];
uint64_t g_thread_loop[kMaxPool];
uint64_t g_expected_sync_calls;
struct timespec g_bench_start;
uint32_t g_msg_cnt;

void countPoolCall() {
    std::lock_guard<std::mutex> g(g_bench_lock);
    uint32_t pool = m_test_env.thread_pool_size;
    if (pool > kMaxPool) pool = kMaxPool;
    int idx = -1;
    for (uint32_t i = 0; i < pool; i++) {
        if (g_thread_used[i] && pthread_equal(g_thread_id[i], pthread_self())) {
            idx = (int)i;
            break;
        }
    }
    if (idx < 0) {
        for (uint32_t i = 0; i < pool; i++) {
            if (!g_thread_used[i]) {
                g_thread_used[i] = true;
                g_thread_id[i] = pthread_self();
                idx = (int)i;
                break;
            }
        }
    }
    if (idx < 0) return;
    g_thread_loop[idx]++;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < pool; i++) sum += g_thread_loop[i];
    if (sum != g_expected_sync_calls) return;
    for (uint32_t i = 0; i < pool; i++) {
        vt_print("%s %d threads in the pool, thread[%d] usage rate is: %.2f%%\n", program_invocation_short_name,
                 (int)pool, (int)i, sum ? g_thread_loop[i] * 100.0 / sum : 0.0);
    }
    for (uint32_t i = 0; i < pool; i++) {
        g_thread_loop[i] = 0;
        g_thread_used[i] = false;
    }
}

int benchmarkHandler(ujoVipc_parameter_t *p) {
    if (!p) return -1;
    if (p->type == UJO_VIPC_MSG_SYNC) {
        if (m_test_env.thread_pool_size) countPoolCall();
        if (g_delay_override_us) vt::sleepUs(g_delay_override_us);
        if (p->data_length) *p->data_length = 0;
        return 0;
    }
    if (p->type != UJO_VIPC_MSG_ASYNC) return 0;
    if (p->function_id == VIPC_TEST_FUNC_START_ASYNC_BENCHMARK) {
        g_bench_start = vt::now();
        g_msg_cnt = 1;
    } else if (p->function_id == VIPC_TEST_FUNC_STOP_ASYNC_BENCHMARK) {
        struct timespec b = vt::now();
        const char *prog = program_invocation_short_name;
        long s, ns;
        vt::elapsed(g_bench_start, b, &s, &ns);
        double d = vt::seconds(g_bench_start, b);
        double speed = d > 0 ? g_msg_cnt / d : 0;
        uint32_t size = p->data_length ? *p->data_length : 0;
        vt_print("%s time cost= %d s %lu ns msg_cnt= %d\n", prog, (int)s, (unsigned long)ns, (int)g_msg_cnt);
        vt_print("%s duration = %.6f second\n", prog, d);
        vt_print("%s Data size = %d, Average speed = %.2f async ipc/s, Average throughput = %.2f Byte/s\n", prog,
                 (int)size, speed, size * speed);
        g_msg_cnt = 1;
    } else {
        g_msg_cnt++;
    }
    return 0;
}
}  // namespace

int run_benchmark_server(uint16_t uuid, uint32_t firstCount, uint32_t secondCount, uint32_t delayUs,
                         uint32_t media) {
    server_args_t *slot = takeSlot(uuid, __func__);
    if (!slot) return 0;
    g_delay_override_us = delayUs;
    if (m_test_env.thread_pool_size) {
        std::lock_guard<std::mutex> g(g_bench_lock);
        g_expected_sync_calls = (uint64_t)firstCount * secondCount;
        for (int i = 0; i < kMaxPool; i++) {
            g_thread_loop[i] = 0;
            g_thread_used[i] = false;
        }
    }
    ujoVipc_serverConfig_t c;
    vt::buildServerConfig(&c, uuid, benchmarkHandler, media, UJO_VIPC_THREAD_BLOCKING);
    c.user_context = slot;
    return vt::startService(&slot->handle, &c);
}

/* ---- random and relaxed schedulers ---- */

int run_shared_memory_buffer_stress_test(server_args_t *slot, int ignored, uint32_t media);

static int schedulerRun(uint32_t loops, uint16_t uuid, uint32_t media, bool relaxed) {
    const char *prog = program_invocation_short_name;
    if (relaxed) {
        VT_INFO("\nVIPC version %04X VIPC client autotest test, ipc media %d, serverUuid %d started...\n",
                ujoVipc_version(), (int)media, uuid);
    } else {
        VT_ERR("\nVIPC version %04X VIPC client autotest test, ipc media %d, serverUuid %d started...\n",
               ujoVipc_version(), (int)media, uuid);
    }
    sleep(1);
    server_args_t *slot = takeSlot(uuid, relaxed ? "run_client_automated_relaxed_test" : "run_client_automated_random_test");
    if (!slot) return 0;
    auto fail = [&](int st) {
        if (relaxed) VT_ERR("run_client_automated_relaxed_test failed");
        vt::g_last_failure = st;
        if (st == UJO_STATUS_OWNER_DEAD) slot->service_down = 1;
        return 0;
    };
    int st = VT_STEP(execute_connect(slot, media));
    if (st != 0) return fail(st);
    for (int i = 0; i < 2; i++) {
        st = execute_syncRPC(slot, 0, 100000, true);
        if (st != UJO_STATUS_BAD_PARAM) {
            ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: [FAIL] %s:  expecting=%s, actual=%d", prog, __func__,
                       __LINE__, "execute_syncRPC(server_args, 0, 100000, true)", "UJO_STATUS_BAD_PARAM", st);
            execute_disconnect(slot);
            return fail(st == 0 ? -1 : st);
        }
    }
    st = VT_STEP(execute_disconnect(slot));
    if (st != 0) return fail(st);
    uint32_t L = relaxed ? loops * 10 : loops * 1000;
    uint32_t delay = g_delay_override_us ? g_delay_override_us : (relaxed ? 1000000 : (media ? 1000 : 0));
    bool done[6] = {};
    for (int left = 6; left > 0; left--) {
        /* The pick-th sub-test not run yet. */
        int pick = rand() % left, which = 0;
        for (int k = 0; k < 6; k++) {
            if (done[k]) continue;
            which = k;
            if (pick-- == 0) break;
        }
        done[which] = true;
        switch (which) {
            case 0:
                st = VT_STEP(execute_connect(slot, media));
                if (st == 0) {
                    st = VT_STEP(execute_rpcsync_loop(slot, L, delay));
                    int d = VT_STEP(execute_disconnect(slot));
                    if (st == 0) st = d;
                }
                break;
            case 1:
                st = VT_STEP(execute_connect(slot, media));
                if (st == 0) {
                    st = VT_STEP(execute_rpcasync_loop(slot, L, delay));
                    int d = VT_STEP(execute_disconnect(slot));
                    if (st == 0) st = d;
                }
                break;
            case 2:
                st = VT_STEP(run_con_discon_stress_test(uuid, slot, L, media) == 1 ? 0 : -1);
                break;
            case 3:
                st = VT_STEP(run_connect_sync_async_disconnect(L, uuid, media) == 1 ? 0 : -1);
                break;
            case 4:
                st = VT_STEP(run_con_sub_unsub_discon_stress_test(loops, uuid, media) == 1 ? 0 : -1);
                break;
            default:
                st = VT_STEP(run_shared_memory_buffer_stress_test(slot, 0, media) == 1 ? 0 : -1);
                break;
        }
        if (st != 0) {
            if (st == -1 && vt::g_last_failure) st = vt::g_last_failure;
            return fail(st);
        }
        if (relaxed) {
            sleep(10);
        } else {
            vt::sleepUs((uint64_t)(rand() % 6) * 10000 + 10000);
        }
    }
    if (slot->handle >= 0) execute_disconnect(slot);
    return 1;
}

int run_client_automated_random_test(uint32_t loops, uint16_t uuid, uint32_t media) {
    return schedulerRun(loops, uuid, media, false);
}

int run_client_automated_relaxed_test(uint32_t loops, uint16_t uuid, uint32_t media) {
    return schedulerRun(loops, uuid, media, true);
}

namespace {
struct RelaxedArgs {
    uint16_t uuid;
    uint32_t loops;
    uint32_t media;
};

void *wrap_run_client_automated_relaxed_test(void *arg) {
    auto *a = static_cast<RelaxedArgs *>(arg);
    VT_INFO(" running test onto server %d, media_type %d", a->uuid, (int)a->media);
    int r = 0;
    for (;;) {
        r = run_client_automated_relaxed_test(a->loops, a->uuid, a->media);
        server_args_t *slot = slotFor(a->uuid);
        if (slot) slot->result = r;
        if (r == 1) break;
        sleep(1);
        if (slot && (slot->service_down || !slot->connected)) {
            VT_ERR("test on service_uuid %d failed, but service is not exist yet, wait and retry", a->uuid);
            sleep(10);
            continue;
        }
        break;
    }
    VT_INFO(" test on sever %d result is %d", a->uuid, r);
    return nullptr;
}

bool startThread(pthread_t *t, void *(*fn)(void *), void *arg) {
    int rc = pthread_create(t, nullptr, fn, arg);
    if (rc != 0) {
        VT_ERR("error in pthread_create, err = %d, %s", rc, strerror(rc));
        return false;
    }
    return true;
}
}  // namespace

int run_single_client_multi_server_automated_relaxed_test(uint32_t loops, uint32_t delayUs, const uint16_t *uuids,
                                                          uint32_t media) {
    if (!uuids) return 0;
    vt::g_relaxed = 1;
    if (delayUs) g_delay_override_us = delayUs;
    std::vector<RelaxedArgs> args;
    for (const uint16_t *u = uuids; *u != 0xFFFF && args.size() < VIPC_TEST_MAX_SERVERS; u++) {
        args.push_back({*u, loops, media});
    }
    std::vector<pthread_t> threads(args.size());
    size_t started = 0;
    bool ok = true;
    for (; started < args.size(); started++) {
        if (!startThread(&threads[started], wrap_run_client_automated_relaxed_test, &args[started])) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);
    for (auto &a : args) {
        server_args_t *slot = slotFor(a.uuid);
        if (slot && slot->connected && slot->result != 1) {
            VT_ERR("%s, server %d failed ", program_invocation_short_name, a.uuid);
            ok = false;
        }
    }
    return ok ? 1 : 0;
}

namespace {
struct SyncThreadArgs {
    server_args_t *slot;
    int index;
    int result;
};

void *wrap_sync_call(void *arg) {
    auto *a = static_cast<SyncThreadArgs *>(arg);
    sleep((unsigned)(rand() % 5));
    vt::shiftWallClock();
    int st;
    do {
        st = execute_rpcsync_loop(a->slot, 1000, 0);
        VT_ERR("%dth thread sync RPC call return %d", a->index, st);
    } while (st == UJO_STATUS_TIMEOUT);
    a->result = st;
    return nullptr;
}
}  // namespace

int run_single_client_multi_threads_sync_call_test(uint32_t loops, uint32_t delayUs, uint16_t uuid,
                                                   uint32_t media) {
    server_args_t *slot = takeSlot(uuid, __func__);
    if (!slot) return 0;
    if (VT_STEP(execute_connect(slot, media)) != 0) return 0;
    SyncThreadArgs args[10];
    pthread_t threads[10];
    int started = 0;
    bool ok = true;
    for (; started < 10; started++) {
        args[started] = {slot, started, -1};
        if (!startThread(&threads[started], wrap_sync_call, &args[started])) {
            ok = false;
            break;
        }
    }
    for (int i = 0; i < started; i++) {
        pthread_join(threads[i], nullptr);
        if (args[i].result != 0) ok = false;
    }
    execute_disconnect(slot);
    if (ok) {
        VT_ERR("passed");
        return 1;
    }
    VT_ERR("failed");
    return 0;
}

int run_socket_server_and_socket_client(uint32_t loops, const uint16_t *serviceUuids, uint32_t delayUs,
                                        const uint16_t *clientUuids) {
    if (!serviceUuids || !clientUuids) return 0;
    if (delayUs) g_delay_override_us = delayUs;
    if (!vt::ensurePresenceArrays()) return 0;
    std::vector<server_args_t *> services;
    for (const uint16_t *u = serviceUuids; *u != 0xFFFF; u++) {
        server_args_t *slot = takeSlot(*u, __func__);
        if (!slot) break;
        if (!vt::ensureDescTable(&slot->service_desc_table) || VT_STEP(execute_start(slot, UJO_VIPC_DOMAIN_SOCKET))) {
            for (auto *s : services) execute_stop(s, UJO_VIPC_DOMAIN_SOCKET);
            return 0;
        }
        services.push_back(slot);
    }
    std::vector<RelaxedArgs> args;
    for (const uint16_t *u = clientUuids; *u != 0xFFFF && args.size() < VIPC_TEST_MAX_SERVERS; u++) {
        args.push_back({*u, loops, UJO_VIPC_DOMAIN_SOCKET});
    }
    std::vector<pthread_t> threads(args.size());
    size_t started = 0;
    for (; started < args.size(); started++) {
        if (!startThread(&threads[started], wrap_run_client_automated_relaxed_test, &args[started])) break;
    }
    struct timespec start = vt::now();
    const uint16_t events[] = {VIPC_TEST_EVENT_ID_100, VIPC_TEST_EVENT_ID_200, VIPC_TEST_EVENT_ID_300};
    for (;;) {
        bool quiet = true;
        struct timespec t = vt::now();
        for (auto *s : services) {
            bool seen = s->last_client_event.tv_sec || s->last_client_event.tv_nsec;
            if (seen ? vt::seconds(s->last_client_event, t) < 240.0 : vt::seconds(start, t) < 121.0) quiet = false;
        }
        if (quiet) break;
        for (uint16_t ev : events) {
            for (auto *s : services) execute_publishEvent(s, ev);
            vt::sleepUs(7000);
        }
    }
    for (auto *s : services) execute_stop(s, UJO_VIPC_DOMAIN_SOCKET);
    for (size_t i = 0; i < started; i++) pthread_join(threads[i], nullptr);
    bool ok = started == args.size();
    for (auto &a : args) {
        server_args_t *slot = slotFor(a.uuid);
        if (slot && slot->connected && slot->result != 1) ok = false;
    }
    return ok ? 1 : 0;
}

/* ---- synchronous call from inside a callback ---- */

namespace {
int nestedClientHandler(ujoVipc_parameter_t *p) {
    int rc = client_testCallbackHandler(p);
    if (rc == 0 && p && p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == VIPC_TEST_CALLBACK_ID_101) {
        server_args_t *slot = static_cast<server_args_t *>(p->user_context);
        if (slot) rc = execute_rpcsync_loop(slot, 1, 1000);
    }
    return rc;
}
}  // namespace

int run_single_client_sync_call_from_callback_handler(uint32_t loops, uint32_t delayUs, uint16_t uuid,
                                                      uint32_t media) {
    g_testCallbackHandler = nestedClientHandler;
    server_args_t *slot = takeSlot(uuid, __func__);
    int ok = 0;
    if (slot && VT_STEP(execute_connect(slot, media)) == 0) {
        ok = VT_STEP(execute_rpcasync_loop(slot, 100 * loops, delayUs)) == 0;
        if (VT_STEP(execute_disconnect(slot)) != 0) ok = 0;
    }
    g_testCallbackHandler = nullptr;
    if (ok) {
        VT_ERR("passed");
        return 1;
    }
    VT_ERR("failed");
    return 0;
}
