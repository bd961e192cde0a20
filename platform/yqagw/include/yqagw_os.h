/* The accessory gateway's OS layer and its list type. The layer forwards to
 * the platform OS abstraction, the platform log and the key-value store; the
 * semaphore, thread and timer calls are there for the loading host. */
#ifndef YQAGW_OS_H
#define YQAGW_OS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YQAGW_API __attribute__((visibility("default")))

/* The stack's memory module for the platform allocator. */
#define YQAGW_MEMORY_MODULE 37u
/* The key under which the device table is stored. */
#define YQAGW_STORAGE_KEY "YQA_KV_STORAGE_KEY"

YQAGW_API void osLogE(const char *format, ...) __attribute__((format(printf, 1, 2)));
YQAGW_API void osLogI(const char *format, ...) __attribute__((format(printf, 1, 2)));
YQAGW_API void osLogD(const char *format, ...) __attribute__((format(printf, 1, 2)));

YQAGW_API void *osMemAlloc(size_t size);
YQAGW_API void osMemFree(void *pointer);

typedef struct osSem_s osSem_t;
YQAGW_API osSem_t *osSemInit(uint32_t initial);
YQAGW_API void osSemDeinit(osSem_t *semaphore);
YQAGW_API void osSemPost(osSem_t *semaphore);
YQAGW_API void osSemWait(osSem_t *semaphore);

typedef void (*osThreadEntry_t)(void *argument);
/* 1 when the thread runs, 0 on failure. */
YQAGW_API int osThreadCreate(osThreadEntry_t entry, void *argument);

/* The caller's timer record: what to call, and the platform timer behind it. */
typedef struct {
    void (*callback)(void *argument);
    void *argument;
    uint32_t periodic; /* non-zero: fires every period until stopped */
    void *handle;      /* owned by the OS layer */
} osTimer_t;
/* Each 1 on success, 0 on failure or a missing timer. */
YQAGW_API int osTimerInit(osTimer_t *timer, uint32_t period_ms);
YQAGW_API int osTimerNew(osTimer_t *timer);
YQAGW_API int osTimerStart(osTimer_t *timer, uint32_t period_ms);
YQAGW_API int osTimerStop(osTimer_t *timer);
YQAGW_API int osTimerDelete(osTimer_t *timer);
YQAGW_API int osTimerDeinit(osTimer_t *timer);

YQAGW_API uint64_t osTimeToMs(uint64_t seconds, uint64_t microseconds);

YQAGW_API size_t osStorageGetSize(void);
YQAGW_API size_t osStorageLoad(void *buffer, size_t size);
YQAGW_API int osStorageSave(const void *buffer, size_t size);
YQAGW_API void osStorageReset(void);
YQAGW_API void osStorageInit(void);

/* A FIFO of item pointers. Items belong to the caller, except that
 * listRemoveAll and listDeinit free them with osMemFree. */
typedef struct list_s list_t;
typedef struct listNode_s listNode_t;
typedef struct {
    int (*compare)(const void *key, const void *item); /* non-zero on a match */
    const void *key;
} listRule_t;
typedef void (*listIterator_t)(listNode_t *node, int index, void *data);

YQAGW_API list_t *listInit(void);
YQAGW_API void listDeinit(list_t *list);
YQAGW_API void listRemoveAll(list_t *list);
YQAGW_API void listAdd(list_t *list, void *item);
YQAGW_API void *listGet(list_t *list);
YQAGW_API void *listRemove(list_t *list);
YQAGW_API void *listGetWithIndex(list_t *list, int index);
YQAGW_API void *listGetWithRule(list_t *list, const listRule_t *rule);
YQAGW_API void *listRemoveWithRule(list_t *list, const listRule_t *rule);
YQAGW_API int listIterate(list_t *list, listIterator_t function, void *data);
YQAGW_API void *listNodeItem(const listNode_t *node);

#ifdef __cplusplus
}
#endif

#endif
