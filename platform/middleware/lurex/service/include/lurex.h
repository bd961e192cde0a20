/* lurexd's analyzers and the work they post to the daemon's dispatcher
 * thread: analysis requests, actions, calls and polls. */
#ifndef LUREX_H
#define LUREX_H

#include <stddef.h>
#include <stdint.h>

#include "lurex_inference.h"
#include "ujo_dispatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LUREX_NETWORK_ID_LEN 8

/* The current network: interface type (0 Wi-Fi) and its id. */
typedef struct {
    uint32_t interfaceType;
    char networkId[LUREX_NETWORK_ID_LEN];
} lurexConnection_t;

typedef struct {
    lurexResource_t resource;
    const char *name;
    void (*run)(const lurexAnalysisContext_t *context);
    int (*init)(void);
    void (*deinit)(void);
    void (*onConnected)(const lurexConnection_t *connection);
    void (*onDisconnected)(const lurexConnection_t *connection);
    uint8_t onDemandOnly; /* skipped in proactive runs */
} lurexAnalyzer_t;

/* Dispatcher messages of the module. */
enum {
    LUREX_MSG_ANALYZE = 1,
    LUREX_MSG_CALL = 2,
    LUREX_MSG_ACTION = 3,
};

typedef void (*lurexActionStatus_t)(uint32_t action, int32_t status, const char *message, uintptr_t userData);
typedef void (*lurexCall_t)(uintptr_t argument);

/* The module on `dispatcher` (the daemon's, or a test's). */
int lurexModule_register(ujoDispatcher_t dispatcher, const lurexAnalyzer_t *table, size_t count);
int lurexModule_deregister(void);

int lurexAnalyze(lurexResource_t mask, lurexResultsCallback_t callback, uintptr_t userData);
int lurexAction(uint32_t action, lurexActionStatus_t callback, uintptr_t userData);
int lurexPostCall(lurexCall_t function, uintptr_t argument);
int lurexSchedulePoll(ujoDispatcher_work_t *work, uint32_t initialDelaySeconds, uint32_t periodSeconds,
                      lurexCall_t function);
int lurexCancelWork(ujoDispatcher_work_t work);
/* A proactive analysis of `mask` every `periodSeconds`, the first after a
 * delay below one period drawn from the device's serial number and the
 * time; scheduling again replaces the earlier one. */
int lurexSchedulePeriodicAnalysis(uintptr_t userData, uint32_t periodSeconds, lurexResultsCallback_t callback,
                                  lurexResource_t mask);
/* That first delay for a serial number at a time (seconds since the epoch). */
int lurexPeriodicDelayMs(const char *serial, int64_t nowSeconds, uint32_t periodSeconds, uint32_t *delayMs);

/* Registry (the analyzer table). */
int lurexRegistry_init(const lurexAnalyzer_t *table, size_t count);
void lurexRegistry_deinit(void);
int lurexRegistry_get(const lurexAnalyzer_t **table, size_t *count);
/* Runs the analyzers of `mask` (not the on-demand ones when proactive). */
int lurexRegistry_run(const lurexAnalysisContext_t *request, lurexResource_t mask, int proactive);
/* Fan-outs of a network event (dispatcher thread). */
void lurexRegistry_connected(const lurexConnection_t *connection);
void lurexRegistry_disconnected(const lurexConnection_t *connection);
/* A network event's data as a connection record; -11 when malformed. */
int lurexRegistry_parseNetworkEvent(const void *data, uint32_t length, lurexConnection_t *out);
int lurexHashSsid(const uint8_t *ssid, size_t length, char *out, size_t size);

/* The action executor the module calls for message 3 (set by the daemon). */
typedef int (*lurexActionExecutor_t)(uint32_t action, lurexActionStatus_t callback, uintptr_t userData);
void lurexModule_setActionExecutor(lurexActionExecutor_t executor);
/* Runs on the dispatcher thread after the registry is up, at module start
 * (set by the daemon: cloud subscription, daily proactive run); a non-zero
 * result fails the start. */
typedef int (*lurexStartHook_t)(void);
void lurexModule_setStartHook(lurexStartHook_t hook);

#ifdef __cplusplus
}
#endif

#endif
