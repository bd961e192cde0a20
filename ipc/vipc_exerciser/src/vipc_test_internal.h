/* Shared helpers of the exerciser's sources: log lines, steps, clocks and
 * the configurations every program builds. */
#ifndef VIPC_TEST_INTERNAL_H
#define VIPC_TEST_INTERNAL_H

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "ujo_log.h"
#include "ujo_vipc_tests.h"

#define VT_TAG "UJO-VIPC-TEST"


#define VT_ERR(fmt, ...) \
    ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: " fmt, program_invocation_short_name, __func__, __LINE__, ##__VA_ARGS__)
#define VT_ERR_TAG(tag, fmt, ...) \
    ujoLog_log(0, UJO_LOG_ERROR, tag, "%s: %s: %d: " fmt, program_invocation_short_name, __func__, __LINE__, ##__VA_ARGS__)
#define VT_INFO(fmt, ...) ujoLog_log(0, UJO_LOG_INFO, VT_TAG, fmt, ##__VA_ARGS__)

/* printf that reaches a pipe at once (services are often ended by a signal). */
void vt_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace vt {

extern std::atomic<int> g_relaxed;
extern int32_t g_last_failure;
extern uint8_t *g_up_bytes;    /* VIPC_TEST_MAX_CLIENT_IDS client-presence bytes */
extern uint8_t *g_first_bytes;
extern std::atomic<int> g_handler_failure;

/* Runs one step of a program: a failure is logged with the step's text and
 * kept as the last failure; in relaxed mode a time-out is repeated once and
 * the repeat's result ignored. */
template <typename F>
int step(const char *text, const char *func, int line, F f) {
    int st = f();
    if (st == 0) return 0;
    if (st == UJO_STATUS_TIMEOUT && g_relaxed.load()) {
        (void)f();
        return 0;
    }
    ujoLog_log(0, UJO_LOG_ERROR, VT_TAG, "%s: %s: %d: [FAIL] %s fail, error=%d", program_invocation_short_name,
               func, line, text, st);
    g_last_failure = st;
    return st;
}

struct timespec now();
struct timespec wallNow();
double seconds(const struct timespec &a, const struct timespec &b);
void sleepUs(uint64_t us);

/* Every pause of the exerciser's polling waits goes through this; the
 * default sleeps for real. A test puts its own in to count the polls of a
 * wait instead of timing it, and puts back what it replaced. */
using SleepFn = void (*)(uint64_t us);
SleepFn setSleep(SleepFn fn);

void buildServerConfig(ujoVipc_serverConfig_t *c, uint16_t uuid, ujoVipc_handler_t h, uint32_t media,
                       uint32_t threadOption, uint16_t count = 256);
/* Starts a service with the runner's environment applied. */
int startService(int32_t *handle, ujoVipc_serverConfig_t *c);
void buildClientConfig(ujoVipc_clientConfig_t *c, uint16_t uuid, ujoVipc_handler_t h, uint32_t media);
int connectClient(int32_t *handle, ujoVipc_clientConfig_t *c);

/* Condition variables on the monotonic clock, so wall-clock shifts do not
 * disturb their waits. */
void initMonotonicCond(pthread_cond_t *c);
/* Seconds and nanoseconds from a to b. */
void elapsed(const struct timespec &a, const struct timespec &b, long *sec, long *nsec);
/* A little-endian 32-bit word. */
int32_t le32(const uint8_t *b);
/* Synchronous call whose reply lands in the request buffer. */
int syncCall(int32_t handle, uint16_t fid, void *buf, uint32_t len);
/* Asynchronous call without a callback. */
int asyncCallNone(int32_t handle, uint16_t fid, void *data, uint32_t len);
/* Answers an asynchronous call with a callback carrying its payload. */
int echoCallback(int32_t handle, const ujoVipc_parameter_t *p);

/* Waits until the socket of a service (under the socket folder) exists,
 * polling every 10 ms for at most timeoutMs; true when it does. */
bool waitForServiceSocket(uint16_t uuid, int timeoutMs);

/* How many of `ids` the client handler has seen on `slot` since its event
 * table was last reset. */
int eventsSeen(server_args_t *slot, const uint16_t *ids, int count);

bool ensurePresenceArrays();
bool ensureDescTable(uint8_t ***table);
void freeDescTable(uint8_t ***table);
/* 1 when every up byte is 1 (or the arrays do not exist). */
int upBytesAllSet();
void dropPrivileges();
void shiftWallClock();

}  // namespace vt

#define VT_STEP(expr) vt::step(#expr, __func__, __LINE__, [&]() { return (int)(expr); })

#endif
