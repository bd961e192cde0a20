/* Functional checks of the public API and their test-group runs under the
 * Unity-style framework. */
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ujo_integration_test_wrapper.h"
#include "unity.h"
#include "vipc_test_internal.h"

int run_sharefd_client(void);

namespace {

/* Ends the service child before the assertion, so that a failed check
 * never leaves it running. */
int serviceThenClient(int mode, int (*client)()) {
    int32_t pid = 0;
    int started = run_start_vipc_server(&pid, mode);
    int ok = started ? client() : 0;
    run_stop_vipc_server(&pid);
    TEST_ASSERT_TRUE(started);
    TEST_ASSERT_TRUE(ok);
    return started && ok ? 1 : 0;
}

int serverHandlerPrint(ujoVipc_parameter_t *p) {
    if (p && p->type == UJO_VIPC_MSG_SYNC) {
        vt_print("Sync handler function\n");
    } else if (p && p->type == UJO_VIPC_MSG_ASYNC) {
        vt_print("Async handler function\n");
    }
    return 0;
}

int clientHandlerPrint(ujoVipc_parameter_t *) {
    vt_print("Client test handler function\n");
    return 0;
}

}  // namespace

int test_conn_disconn(void) {
    return serviceThenClient(0, [] { return run_client_conn_disconn_test(VIPC_TEST_AUTOMATION_SERVICE_UUID, 1); });
}

int test_conn_sync_async_disconn(void) {
    return serviceThenClient(0, [] {
        return run_connect_sync_async_disconnect(1, VIPC_TEST_AUTOMATION_SERVICE_UUID, UJO_VIPC_DOMAIN_SOCKET);
    });
}

int test_publish_subscribe_event(void) {
    return serviceThenClient(0, [] { return run_client_passive_mode(VIPC_TEST_AUTOMATION_SERVICE_UUID); });
}

int test_sharefd(void) {
    return serviceThenClient(1, [] { return run_sharefd_client(); });
}

/* A failed check: the check ends and the framework is told. A forked child
 * has no framework of its own; it prints the text and ends with status 1,
 * which its parent turns into a failure. */
#define SEC_CHECK(cond, text)          \
    do {                               \
        if (!(cond)) {                 \
            cleanup(text);             \
            TEST_FAIL_MESSAGE(text);   \
            return 0;                  \
        }                              \
    } while (0)

int test_server_security(void) {
    vt::dropPrivileges();
    vt_print("Server test started\n");
    ujoVipc_serverConfig_t good;
    vt::buildServerConfig(&good, 1244, serverHandlerPrint, UJO_VIPC_DOMAIN_SOCKET, UJO_VIPC_THREAD_NON_BLOCKING);
    int32_t handle = -1;
    auto cleanup = [&](const char *) {
        if (handle >= 0) ujoVipc_stop(&handle);
    };
    ujoVipc_serverConfig_t c = good;
    SEC_CHECK(ujoVipc_start(&handle, nullptr) != 0, "Start server config null check failed");
    SEC_CHECK(ujoVipc_start(nullptr, &c) != 0, "Start server handle null check failed");
    c = good;
    c.ipc_media = 14;
    SEC_CHECK(ujoVipc_start(&handle, &c) != 0, "Server started with bad media check");
    c = good;
    c.thread_option = 51;
    SEC_CHECK(ujoVipc_start(&handle, &c) != 0, "Server started with bad thread_option");
    c = good;
    SEC_CHECK(ujoVipc_start(&handle, &c) == 0, "Start server good config failed");
    SEC_CHECK(ujoVipc_serverReset(handle, nullptr) != 0, "Reset server null check failed");
    c = good;
    c.ipc_media = 14;
    SEC_CHECK(ujoVipc_serverReset(handle, &c) != 0, "Reset server bad media check failed");
    c = good;
    c.thread_option = 51;
    SEC_CHECK(ujoVipc_serverReset(handle, &c) != 0, "Reset server bad thread check failed");
    SEC_CHECK(ujoVipc_publishEvent(handle, nullptr) != 0, "Publish event accepting null value");
    uint8_t payload[100] = {};
    ujoVipc_eventParams_t e{};
    e.event_id = 4100;
    e.data = payload;
    e.data_length = sizeof payload;
    SEC_CHECK(ujoVipc_publishEvent(handle, &e) != 0, "Publish event accepting invalid event ID value");
    e.event_id = 100;
    SEC_CHECK(ujoVipc_publishEvent(handle, &e) == 0, "Good config publish event failed");
    SEC_CHECK(ujoVipc_stop(&handle) == 0, "stopping for server failed");
    SEC_CHECK(ujoVipc_stop(&handle) != 0, "Server stopped for bad config");
    return 1;
}

int test_client_security(void) {
    /* The child keeps its service until the parent's checks are done: the
     * parent closes its end of this pipe then (or when it fails, or dies). */
    int parentDone[2];
    if (pipe(parentDone) != 0) {
        TEST_FAIL_MESSAGE("pipe failed");
        return 0;
    }
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        close(parentDone[0]);
        close(parentDone[1]);
        TEST_FAIL_MESSAGE("fork failed");
        return 0;
    }
    bool inChild = child == 0;
    close(parentDone[inChild ? 1 : 0]);
    int32_t service = -1;
    int32_t handle = -1;
    auto cleanup = [&](const char *text) {
        if (handle >= 0) ujoVipc_disconnect(&handle);
        if (!inChild) close(parentDone[1]);
        if (inChild) {
            if (service >= 0) ujoVipc_stop(&service);
            vt_print("%s\n", text);
            _exit(1);
        }
    };
    uint8_t payload[100] = {};
    if (inChild) {
        setsid();
        vt_print("Starting server inside child process\n");
        ujoVipc_serverConfig_t s;
        vt::buildServerConfig(&s, 1255, serverHandlerPrint, UJO_VIPC_DOMAIN_SOCKET, UJO_VIPC_THREAD_NON_BLOCKING);
        SEC_CHECK(ujoVipc_start(&service, &s) == 0, "Start server failed with good config");
        ujoVipc_eventParams_t e{};
        e.event_id = 100;
        e.data = payload;
        e.data_length = sizeof payload;
        SEC_CHECK(ujoVipc_publishEvent(service, &e) == 0, "Publish event failed with good config");
    }
    ujoVipc_clientConfig_t c;
    vt::buildClientConfig(&c, 1255, clientHandlerPrint, UJO_VIPC_DOMAIN_SOCKET);
    SEC_CHECK(ujoVipc_connect(nullptr, &c) != 0, "Null handle failed");
    SEC_CHECK(ujoVipc_connect(&handle, nullptr) != 0, "Null config failed");
    /* The parent's checks start once the child's service is there: a connect
     * begun just before its socket appears can miss it and take the whole
     * connect time-out, while the child keeps its service only 10 s. */
    if (!inChild) vt::waitForServiceSocket(1255, 10000);
    int st = -1;
    for (int i = 0; i < 11; i++) {
        st = ujoVipc_connect(&handle, &c);
        if (st == 0) break;
        VT_ERR("ujoVipc_connect faild : trying again");
        if (i < 10) sleep(10);
    }
    SEC_CHECK(st == 0, "Good config connect failed");
    VT_ERR("client connect completed ");
    SEC_CHECK(ujoVipc_subscribeEvent(handle, 4105) != 0, "Invalid length getting accepted by subscribe event");
    SEC_CHECK(ujoVipc_subscribeEvent(handle, 100) == 0, "Good config  subscribe event failed");
    SEC_CHECK(ujoVipc_unsubscribeEvent(handle, 4105) != 0, "Invalid length getting accepted by unsubscribe event");
    SEC_CHECK(ujoVipc_unsubscribeEvent(handle, 100) == 0, "config good failed for unsubscribed event");
    SEC_CHECK(ujoVipc_rpcSync(handle, nullptr) != 0, "Null accepted by ujoVipc_rpcSync");
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = 123;
    sp.request = payload;
    sp.request_length = sizeof payload;
    sp.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    SEC_CHECK(ujoVipc_rpcSync(handle, &sp) == 0, "Good config length not getting accepted by ujoVipc_rpcSync");
    SEC_CHECK(ujoVipc_getClientId(handle) != ujoVipc_getClientId(0xFFFF),
              "Invalid handle getting accepted by ujoVipc_getClientId");
    SEC_CHECK(ujoVipc_rpcAsync(handle, nullptr) != 0, "Null getting accepted by ujoVipc_rpcAsync");
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = 932;
    ap.data = payload;
    ap.data_length = sizeof payload;
    ap.callback_type = UJO_VIPC_CALLBACK_ID;
    ap.callback_id = 1222;
    vt_print("call rasync %d\n", ap.function_id);
    SEC_CHECK(ujoVipc_rpcAsync(handle, &ap) == 0, "Good config for ujoVipc_rpcAsync failed");
    SEC_CHECK(ujoVipc_disconnect(&handle) == 0, "Disconnect failed");
    SEC_CHECK(ujoVipc_disconnect(&handle) != 0, "Disconnect failed again");
    if (inChild) {
        char end;
        while (read(parentDone[0], &end, 1) < 0 && errno == EINTR) {
        }
        ujoVipc_stop(&service);
        fflush(stdout);
        _exit(0);
    }
    close(parentDone[1]);
    /* The child's checks count too, and its service must be gone before
     * the next test starts one. */
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        TEST_FAIL_MESSAGE("Client checks failed in the child process");
        return 0;
    }
    return 1;
}

/* ---- test-group runs ---- */

namespace {
struct GroupTest {
    const char *name;
    int (*fn)(void);
};

int runGroup(int first, char **second, const char *group, const GroupTest *tests, int count) {
    ujoIntegrationTestWrapper_begin(first, second, group, nullptr, nullptr, nullptr, 0);
    static char name[128];
    volatile unsigned counted = 0;
    for (volatile int i = 0; i < count; i++) {
        if (testSelect & 1) {
            snprintf(name, sizeof name, "%s()", tests[i].name);
            if (!isList) {
                Unity.CurrentTestName = name;
                Unity.CurrentTestLineNumber = (uint32_t)__LINE__;
                if (TEST_PROTECT()) {
                    if (integration_test_wrapper.setUp) integration_test_wrapper.setUp(integration_test_wrapper.arg);
                    tests[i].fn();
                }
                TEST_UNPROTECT();
                if (TEST_PROTECT()) {
                    if (integration_test_wrapper.tearDown)
                        integration_test_wrapper.tearDown(integration_test_wrapper.arg);
                }
                TEST_UNPROTECT();
                ujoIntegrationConcludeTest();
            } else {
                vt_print("Test[%u] : Prio[%u] : %s\n", counted, 0u, name);
            }
            counted = counted + 1;
        }
        testSelect = (testSelect >> 1) | (1ull << 63);
    }
    return ujoIntegrationTestWrapper_end();
}
}  // namespace

int vipc_functional_tests_main(int first, char **second) {
    static const GroupTest tests[] = {{"test_server_security", test_server_security},
                                      {"test_client_security", test_client_security}};
    return runGroup(first, second, "vipc_functional_tests", tests, 2);
}

int vipc_functional_test_connect_disconnect(int first, char **second) {
    static const GroupTest tests[] = {{"test_conn_disconn", test_conn_disconn}};
    return runGroup(first, second, __func__, tests, 1);
}

int vipc_functional_test_sync_async_rpc(int first, char **second) {
    static const GroupTest tests[] = {{"test_conn_sync_async_disconn", test_conn_sync_async_disconn}};
    return runGroup(first, second, __func__, tests, 1);
}

int vipc_functional_test_publish_event(int first, char **second) {
    static const GroupTest tests[] = {{"test_publish_subscribe_event", test_publish_subscribe_event}};
    return runGroup(first, second, __func__, tests, 1);
}

int vipc_functional_test_sharefd(int first, char **second) {
    static const GroupTest tests[] = {{"test_sharefd", test_sharefd}};
    return runGroup(first, second, __func__, tests, 1);
}
