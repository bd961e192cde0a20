/* Exerciser programs of the socket IPC. A test runner loads this library and
 * calls a program by its exported name with integer arguments; programs
 * report through their result (1 passed, 0 failed, or a status where noted),
 * the platform log (tag "UJO-VIPC-TEST") and lines on standard output. */
#ifndef UJO_VIPC_TESTS_H
#define UJO_VIPC_TESTS_H

#include "ujo_vipc_tests_export.h"

#include <stdint.h>
#include <time.h>

#include "ujo_vipc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIPC_TEST_FUNC_ID_1 1
#define VIPC_TEST_FUNC_START_ASYNC_BENCHMARK 2
#define VIPC_TEST_FUNC_STOP_ASYNC_BENCHMARK 3
#define VIPC_TEST_FUNC_DELAYED_REPLY 4
#define VIPC_TEST_CALLBACK_ID_101 101
#define VIPC_TEST_EVENT_ID_100 100
#define VIPC_TEST_EVENT_ID_200 200
#define VIPC_TEST_EVENT_ID_300 300
#define UJO_VIPC_TEST_FUNCTION_MAKE_ASYNC_CALL 0x2001
#define UJO_VIPC_TEST_FUNCTION_GET_LAST_ASYNC_RESULT 0x2002
#define VIPC_TEST_FUNC_PROXY_CLIENT_CALL 0x1111
#define VIPC_TEST_FUNC_SHAREFD_ACK 0x8088
#define VIPC_TEST_CALLBACK_SHAREFD_ACK 100
#define VIPC_TEST_LAST_ASYNC_MARKER ((int32_t)0xFFFF3231)
#define VIPC_TEST_EXCHANGE_DONE (-104)
#define VIPC_TEST_AUTOMATION_SERVICE_UUID 255
#define VIPC_TEST_SHAREFD_SERVICE_UUID 35
#define VIPC_TEST_SERVICE_MGR_UUID 32

#define VIPC_TEST_MAX_SERVERS 5
#define VIPC_TEST_MAX_SHM_DESC 1280
#define VIPC_TEST_SHM_DESC_SIZE 36
#define VIPC_TEST_MAX_SUBSCRIPTIONS 20
#define VIPC_TEST_MAX_EVENTS 20
#define VIPC_TEST_MAX_CLIENT_IDS 1024

typedef struct {
    int32_t sub_sec, sub_nsec;     /* subscribe time; 0/0 when not set */
    int32_t unsub_sec, unsub_nsec; /* unsubscribe time; 0/0 when not set */
    uint16_t event_id;
    uint8_t used;
    uint8_t late; /* an event arrived that was sent after the unsubscribe */
} vipc_test_subscription_t;

/* One service the process serves or calls. */
typedef struct {
    uint16_t service_uuid;     /* 0xFFFF: free slot */
    int32_t handle;            /* -1 when none */
    uint8_t *expected_payload; /* last asynchronous request, compared with its callback */
    uint32_t expected_length;
    int32_t last_round_failed;
    int32_t callback_received; /* atomic */
    int32_t result;
    int32_t service_down;
    int32_t connected;
    struct timespec last_client_event;
    int32_t shm_rounds;
    int32_t shm_done; /* atomic */
    /* VIPC_TEST_MAX_SHM_DESC shared-buffer records (ujoVipc_sharedBuffer_t)
     * per side, found by their service address */
    uint8_t **client_desc_table;
    uint8_t **service_desc_table;
    vipc_test_subscription_t subscriptions[VIPC_TEST_MAX_SUBSCRIPTIONS];
    uint16_t received_events[VIPC_TEST_MAX_EVENTS]; /* 0xFFFF: empty */
    int32_t received_count;
    uint8_t first_contact[256];
} server_args_t;

/* Set by the runner before a program starts. */
typedef struct {
    uint8_t through_proxy;
    uint8_t single_thread;
    uint32_t thread_pool_size;
} ujoVipcTest_env_t;

extern UJO_VIPC_TESTS_EXPORT server_args_t g_server_args[VIPC_TEST_MAX_SERVERS];
extern UJO_VIPC_TESTS_EXPORT ujoVipcTest_env_t m_test_env;
extern UJO_VIPC_TESTS_EXPORT ujoVipc_handler_t g_testCallbackHandler;
extern UJO_VIPC_TESTS_EXPORT uint32_t g_delay_override_us;

/* Slot table */
UJO_VIPC_TESTS_EXPORT void server_args_init(void);
UJO_VIPC_TESTS_EXPORT void resetEventTable(server_args_t *slot);
UJO_VIPC_TESTS_EXPORT server_args_t *server_args_add_server(uint16_t uuid);
UJO_VIPC_TESTS_EXPORT server_args_t *server_args_find_server(uint16_t uuid);

/* Building blocks */
UJO_VIPC_TESTS_EXPORT int execute_start(server_args_t *slot, uint32_t media);
UJO_VIPC_TESTS_EXPORT int execute_stop(server_args_t *slot, uint32_t media);
UJO_VIPC_TESTS_EXPORT int execute_connect(server_args_t *slot, uint32_t media);
UJO_VIPC_TESTS_EXPORT int execute_disconnect(server_args_t *slot);
UJO_VIPC_TESTS_EXPORT int execute_syncRPC(server_args_t *slot, uint16_t functionId, uint32_t size, int verify);
UJO_VIPC_TESTS_EXPORT int execute_rpcsync_loop(server_args_t *slot, uint32_t n, uint32_t delayUs);
UJO_VIPC_TESTS_EXPORT int execute_asyncRPC(server_args_t *slot, uint16_t functionId, uint32_t size,
                                           uint32_t callbackType, uint16_t callbackId);
UJO_VIPC_TESTS_EXPORT int execute_rpcasync_loop(server_args_t *slot, uint32_t n, uint32_t delayUs);
UJO_VIPC_TESTS_EXPORT int execute_publishEvent(server_args_t *slot, uint16_t eventId);
UJO_VIPC_TESTS_EXPORT int execute_subscribeEvent(server_args_t *slot, uint16_t eventId);
UJO_VIPC_TESTS_EXPORT int execute_waitForEvent(server_args_t *slot, uint16_t eventId);
UJO_VIPC_TESTS_EXPORT int execute_unsubscribeEvent(server_args_t *slot, uint16_t eventId);
UJO_VIPC_TESTS_EXPORT int execute_invalid_input_test(void);
UJO_VIPC_TESTS_EXPORT int execute_waitForShmTestDone(server_args_t *slot);
UJO_VIPC_TESTS_EXPORT int execute_callback(void);
UJO_VIPC_TESTS_EXPORT int show_all_clients(void);
UJO_VIPC_TESTS_EXPORT int ujoVipcTest_checkDataIntegrity(void);
UJO_VIPC_TESTS_EXPORT void vipc_functional_tests_setUp(void *arg);
UJO_VIPC_TESTS_EXPORT void vipc_functional_tests_tearDown(void *arg);
UJO_VIPC_TESTS_EXPORT void disp_sharedFdMsg(const void *msg);
UJO_VIPC_TESTS_EXPORT void ujoVipcTest_calcSha256(void);

/* Handlers */
UJO_VIPC_TESTS_EXPORT int testServerHandler(ujoVipc_parameter_t *param);
UJO_VIPC_TESTS_EXPORT int client_testCallbackHandler(ujoVipc_parameter_t *param);

/* Payload functions */
UJO_VIPC_TESTS_EXPORT int generatePayload(uint8_t *buf, uint32_t len, uint32_t seed);
UJO_VIPC_TESTS_EXPORT int validatePayload(const uint8_t *data, uint32_t len, uint32_t seed);
UJO_VIPC_TESTS_EXPORT uint8_t *modifyPayload(uint8_t *buf, uint32_t len, uint8_t delta);
UJO_VIPC_TESTS_EXPORT void generateRandomPayload(uint8_t *buf, uint32_t size);
UJO_VIPC_TESTS_EXPORT int compareData(const uint8_t *a, const uint8_t *b, uint32_t len);
UJO_VIPC_TESTS_EXPORT void randomDelayUs(uint32_t max);
UJO_VIPC_TESTS_EXPORT void test_utils_removeFile(const char *path);
UJO_VIPC_TESTS_EXPORT void ujoVipcTest_wakeupExit(void *cond, void *mutex);
UJO_VIPC_TESTS_EXPORT int ujoVipcTest_waitForExit(void *cond, void *mutex);

/* Shared buffers and descriptor messages */
UJO_VIPC_TESTS_EXPORT ujoVipc_sharedFdMsg_t *ujoVipcTest_createSharedFdMsg(int32_t count, uint32_t size);
UJO_VIPC_TESTS_EXPORT void ujoVipcTest_freeSharedFdMsg(ujoVipc_sharedFdMsg_t *msg);
UJO_VIPC_TESTS_EXPORT void ujoVipcTest_copyShmBufDesc(const ujoVipc_sharedBuffer_t *desc, uint8_t **table, int count);

/* Programs */
UJO_VIPC_TESTS_EXPORT int run_start_vipc_server(int32_t *pid, int mode);
UJO_VIPC_TESTS_EXPORT int run_stop_vipc_server(int32_t *pid);
UJO_VIPC_TESTS_EXPORT int test_conn_disconn(void);
UJO_VIPC_TESTS_EXPORT int test_conn_sync_async_disconn(void);
UJO_VIPC_TESTS_EXPORT int test_publish_subscribe_event(void);
UJO_VIPC_TESTS_EXPORT int test_sharefd(void);
UJO_VIPC_TESTS_EXPORT int test_server_security(void);
UJO_VIPC_TESTS_EXPORT int test_client_security(void);
UJO_VIPC_TESTS_EXPORT int vipc_functional_tests_main(int first, char **second);
UJO_VIPC_TESTS_EXPORT int vipc_functional_test_connect_disconnect(int first, char **second);
UJO_VIPC_TESTS_EXPORT int vipc_functional_test_sync_async_rpc(int first, char **second);
UJO_VIPC_TESTS_EXPORT int vipc_functional_test_publish_event(int first, char **second);
UJO_VIPC_TESTS_EXPORT int vipc_functional_test_sharefd(int first, char **second);
UJO_VIPC_TESTS_EXPORT int run_automation_server(uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_stress_test_start_stop(uint32_t count, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_conn_disconn_test(uint16_t uuid, uint32_t count);
UJO_VIPC_TESTS_EXPORT int run_con_discon_stress_test(uint16_t uuid, server_args_t *slot, uint32_t n, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_automated_stress_test(uint32_t n, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_connect_sync_async_disconnect(uint32_t n, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_con_sub_unsub_discon_stress_test(uint32_t n, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_passive_mode(uint16_t uuid);
UJO_VIPC_TESTS_EXPORT int run_dirty_quit(uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_publish_event(uint32_t n, uint16_t eventId, uint32_t size, uint16_t uuid,
                                                   uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_shared_memory_buffer_stress_test(server_args_t *slot, int ignored, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_long_response_client(uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_sync_benchmark_client(uint16_t uuid, uint32_t count, uint32_t size, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_async_benchmark_client(uint16_t uuid, uint32_t count, uint32_t size, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_benchmark_server(uint16_t uuid, uint32_t firstCount, uint32_t secondCount,
                                               uint32_t delayUs, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_automated_random_test(uint32_t loops, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_automated_relaxed_test(uint32_t loops, uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_single_client_multi_server_automated_relaxed_test(uint32_t loops, uint32_t delayUs,
                                                                                const uint16_t *uuids, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_single_client_multi_threads_sync_call_test(uint32_t loops, uint32_t delayUs,
                                                                         uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_socket_server_and_socket_client(uint32_t loops, const uint16_t *serviceUuids,
                                                              uint32_t delayUs, const uint16_t *clientUuids);
UJO_VIPC_TESTS_EXPORT int run_single_client_sync_call_from_callback_handler(uint32_t loops, uint32_t delayUs,
                                                                            uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_single_client_async_call_then_exit_immediately(int ignored, int mode, uint16_t uuid,
                                                                             uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_server_for_client_async_call_then_exit_immediately(int ignored1, int ignored2,
                                                                                 uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_change_system_clock(void);
UJO_VIPC_TESTS_EXPORT int run_service_mgr(void);
UJO_VIPC_TESTS_EXPORT int run_server_through_proxy(uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_client_through_proxy(uint16_t uuid, uint32_t media);
UJO_VIPC_TESTS_EXPORT int run_callback_stress_server(uint16_t uuid, uint32_t media, uint32_t seconds);
UJO_VIPC_TESTS_EXPORT int run_callback_stress_client(uint16_t uuid, uint32_t media, uint32_t count);
UJO_VIPC_TESTS_EXPORT int run_client_async_connect(uint16_t uuid, uint32_t media, int mode, uint32_t count);
UJO_VIPC_TESTS_EXPORT int run_client_reconnect(uint16_t uuid, uint32_t count);
UJO_VIPC_TESTS_EXPORT int get_all_current_running_services(void);
UJO_VIPC_TESTS_EXPORT int run_client_connect_timeout(uint16_t uuid);
UJO_VIPC_TESTS_EXPORT int run_server_rpcsync_no_response(uint16_t uuid);
UJO_VIPC_TESTS_EXPORT int run_client_rpcsync_no_response(uint16_t uuid);
UJO_VIPC_TESTS_EXPORT int run_sharefd_server(void);
UJO_VIPC_TESTS_EXPORT int run_sharefd_client(void);

#ifdef __cplusplus
}
#endif

#endif
