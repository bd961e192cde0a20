/* libmipc: named, typed properties and events between processes over the
 * D-Bus system bus.
 *
 * A process opens a handle under its service name. Through it it publishes
 * properties (callbacks the library runs when another process reads or
 * writes them), reads and writes other services' properties, sends events
 * under its name and subscribes to other services' events.
 *
 * On the bus everything is plain D-Bus: the bus name, the interface and the
 * property/event namespace are the service name; the object path is
 * "/default". A property access is the method prefix ("get", "set", "stg")
 * + property name + kind suffix ("Int", "Str", "Has", "Cha"); its reply
 * starts with a uint32 status followed, on success, by the value. An event
 * is a signal whose member is the event name.
 *
 * Every handle owns two threads: the listen thread reads the bus and
 * delivers results of asynchronous property accesses; the callback thread
 * runs property callbacks and event callbacks one at a time, in arrival
 * order. Every function returns one of the status codes below (or a
 * pointer, null on failure). */
#ifndef MIPC_H
#define MIPC_H

#include "mipc_export.h"

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    mipcErrNone = 0,
    mipcErrUnknown = 1,
    mipcErrInternal = 2,
    mipcErrNoSuchSource = 3,
    mipcErrOperationNotSupported = 4,
    mipcErrOutOfMemory = 5,
    mipcErrSubscriptionFailed = 6,
    mipcErrNoSuchParam = 7,
    mipcErrNoSuchProperty = 8,
    mipcErrAccessNotAllowed = 9,
    mipcErrBufferTooSmall = 10,
    mipcErrInvalidHandle = 11,
    mipcErrInvalidArg = 12,
    mipcErrOperationNotAllowed = 13,
    mipcErrParamsSizeExceeded = 14,
    mipcErrTimedOut = 15,
    mipcErrServiceNameTooLong = 16,
    mipcErrDuplicateServiceName = 17,
    mipcErrInitDBus = 18,
    mipcErrUnsubscribeFailed = 19,
    mipcErrDuplicateSubscription = 20,
    /* Hash arrays (MipcGetErrorString names none of these). */
    mipcErrHasharrayFull = 80,
    mipcErrNoSuchHash = 81,
    mipcErrNoSuchKey = 82,
    mipcErrDuplicateKey = 84,
    mipcErrHasharrayReadOnly = 85,
    mipcErrBadValueType = 86,
    mipcErrKeyTooLong = 87,
    mipcErrValueTypeMismatch = 88,
    mipcErrNotSegmentOwner = 89,
    /* Reserved for property handlers; passed through as reply status. */
    mipcPropErrInvalidState = 256,
    mipcPropErrNotInitialized = 257,
    mipcPropErrInternal = 258,
    /* Network-configuration validation results of services that check them. */
    mipcInvalidSSIDLength = 513,
    mipcInvalidSecuredValue = 514,
    mipcFoundSMethodWhenNotSecured = 515,
    mipcInvalidSMethodValue = 516,
    mipcNoSMethodFoundWhenSecured = 517,
    mipcFoundPSKWhenNotSecured = 518,
    mipcInvalidHexKey = 519,
    mipcInvalidWPAWPA2PSKLength = 520,
    mipcInvalidWEPPSKLength = 521,
    mipcInvalidKeySet = 522,
    mipcUnsupportedSecurityType = 523,
    mipcNoPSKFoundWhenSecured = 524,
    mipcInvalidHiddenValue = 525,
};

/* Property kinds and accesses. */
enum {
    MIPC_PROP_KIND_INT = 1,
    MIPC_PROP_KIND_STRING = 2,
    MIPC_PROP_KIND_HASHARRAY = 3,
    MIPC_PROP_KIND_CHARARRAY = 4,
};
enum {
    MIPC_PROP_ACCESS_GET = 1,
    MIPC_PROP_ACCESS_SET = 2,
    MIPC_PROP_ACCESS_SET_THEN_GET = 3,
};

/* Level bits of g_kiln42_log_mask. */
#define MIPC_LOG_CRITICAL 0x4000000u
#define MIPC_LOG_ERROR 0x2000000u
#define MIPC_LOG_WARNING 0x1000000u
#define MIPC_LOG_INFO 0x800000u
#define MIPC_LOG_PROP_TRACE 0x4000u
#define MIPC_LOG_DEBUG 0x2000u
#define MIPC_LOG_DETAIL 0x1000u
#define MIPC_LOG_ENTER_LEAVE 0x400u
#define MIPC_LOG_BUS_MUTEX 0x40u

/* Process-wide log mask; a line is written only when its level bit is set.
 * Starts as 0x0FFF0000 (critical, error, warning, info). */
extern MIPC_EXPORT uint32_t g_kiln42_log_mask;

typedef struct MipcHandleStruct MipcHandleStruct;
typedef struct MipcEventHandleStruct MipcEventHandleStruct;
typedef struct MipcHasharrayHandleStruct MipcHasharrayHandleStruct;

/* ---- Handle ---- */

MIPC_EXPORT MipcHandleStruct *MipcOpenEx(const char *serviceName, int *status);
MIPC_EXPORT MipcHandleStruct *MipcOpen(const char *serviceName);
/* A handle without a bus name: it reads and writes other services'
 * properties and subscribes to events, but publishes and sends nothing. */
MIPC_EXPORT MipcHandleStruct *MipcOpenNoName(void);
MIPC_EXPORT void MipcClose(MipcHandleStruct *h);
MIPC_EXPORT const char *MipcGetServiceName(MipcHandleStruct *h);
/* Milliseconds a synchronous property access waits for its reply: 10000,
 * or the system property "service.mipc.timeout" read at open. */
MIPC_EXPORT int MipcGetPropAccessTimeout(MipcHandleStruct *h);
/* Called when the bus connection is lost, right before the process aborts. */
MIPC_EXPORT void MipcSetTerminationHandler(void (*handler)(void));
MIPC_EXPORT const char *MipcGetErrorString(int code);
MIPC_EXPORT int MipcSetQlog(uint32_t mask);

/* ---- Properties ---- */

typedef int (*MipcIntGetter)(MipcHandleStruct *h, const char *name, int *value, void *data);
typedef int (*MipcIntSetter)(MipcHandleStruct *h, const char *name, int value, void *data);
/* String and character-array getters: fill `buffer` (`*size` bytes) and
 * return 0, setting `*size` to the bytes produced for a character array; or
 * store the size needed in `*size` and return mipcErrBufferTooSmall to be
 * called again with a buffer that large. */
typedef int (*MipcStringGetter)(MipcHandleStruct *h, const char *name, char *buffer, unsigned int *size, void *data);
typedef int (*MipcStringSetter)(MipcHandleStruct *h, const char *name, const char *value, void *data);
typedef MipcStringGetter MipcCharArrayGetter;
typedef int (*MipcCharArraySetter)(MipcHandleStruct *h, const char *name, const char *bytes, unsigned int length,
                                   void *data);
typedef int (*MipcCharArraySetThenGet)(MipcHandleStruct *h, const char *name, const char *bytes, unsigned int length,
                                       char *buffer, unsigned int *size, void *data);
typedef int (*MipcHasharrayCallback)(MipcHandleStruct *h, const char *name, MipcHasharrayHandleStruct *request,
                                     MipcHasharrayHandleStruct *answer, void *data);
/* Result of an asynchronous access, on the listen thread. Pointers are null
 * when the reply carried no such value and valid only during the call. */
typedef void (*MipcAccessResultCallback)(MipcHandleStruct *h, int status, int *intValue, const char *stringValue,
                                         MipcHasharrayHandleStruct *hasharray, const char *bytes, unsigned int length,
                                         void *data);

/* Tables for the plural registrations end with an entry whose name is null. */
typedef struct {
    const char *name;
    MipcIntGetter getter;
    MipcIntSetter setter;
    void *data;
} MipcIntPropertyEntry;
typedef struct {
    const char *name;
    MipcStringGetter getter;
    MipcStringSetter setter;
    void *data;
} MipcStringPropertyEntry;

typedef struct {
    const char *name;
    MipcHasharrayCallback callback;
    void *data;
} MipcHasharrayPropertyEntry;

MIPC_EXPORT int MipcRegisterIntProperty(MipcHandleStruct *h, const char *name, MipcIntGetter getter,
                                        MipcIntSetter setter, void *data);
MIPC_EXPORT int MipcRegisterStringProperty(MipcHandleStruct *h, const char *name, MipcStringGetter getter,
                                           MipcStringSetter setter, void *data);
/* With `setThenGet`, getter and setter must be null. */
MIPC_EXPORT int MipcRegisterCharArrayProperty(MipcHandleStruct *h, const char *name, MipcCharArrayGetter getter,
                                              MipcCharArraySetter setter, MipcCharArraySetThenGet setThenGet,
                                              void *data);
MIPC_EXPORT int MipcRegisterIntProperties(MipcHandleStruct *h, const MipcIntPropertyEntry *table, int *failedIndex);
MIPC_EXPORT int MipcRegisterStringProperties(MipcHandleStruct *h, const MipcStringPropertyEntry *table,
                                             int *failedIndex);
/* A hash-array property: `callback` gets the request array (or null) and
 * an empty answer array to fill. */
MIPC_EXPORT int MipcRegisterHasharrayProperty(MipcHandleStruct *h, const char *name, MipcHasharrayCallback callback,
                                              void *data);
MIPC_EXPORT int MipcRegisterHasharrayProperties(MipcHandleStruct *h, const MipcHasharrayPropertyEntry *table,
                                                int *failedIndex);
MIPC_EXPORT int MipcUnregisterProperty(MipcHandleStruct *h, const char *name, void **data);

MIPC_EXPORT int MipcGetIntProperty(MipcHandleStruct *h, const char *source, const char *prop, int *value);
MIPC_EXPORT int MipcSetIntProperty(MipcHandleStruct *h, const char *source, const char *prop, int value);
/* *value is freed with MipcFreeString. */
MIPC_EXPORT int MipcGetStringProperty(MipcHandleStruct *h, const char *source, const char *prop, char **value);
MIPC_EXPORT int MipcSetStringProperty(MipcHandleStruct *h, const char *source, const char *prop, const char *value);
/* *bytes is freed with MipcFreeCharArray. */
MIPC_EXPORT int MipcGetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop, char **bytes,
                                         unsigned int *length);
MIPC_EXPORT int MipcSetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop, const char *bytes,
                                         unsigned int length);
MIPC_EXPORT int MipcSetThenGetCharArrayProperty(MipcHandleStruct *h, const char *source, const char *prop,
                                                const char *bytes, unsigned int length, char **outBytes,
                                                unsigned int *outLength);
/* Sends `request` (may be null); *answer becomes the service's answer
 * array or null. The answer is the caller's: release it with
 * MipcHasharrayDestroy. */
MIPC_EXPORT int MipcAccessHasharrayProperty(MipcHandleStruct *h, const char *source, const char *prop,
                                            MipcHasharrayHandleStruct *request, MipcHasharrayHandleStruct **answer);
/* Sends one request; the result comes to `callback` on the listen thread. */
MIPC_EXPORT int MipcAccessPropertyAsync(MipcHandleStruct *h, const char *publisher, const char *prop, int kind,
                                        int access, int *intValue, const char *stringValue,
                                        MipcHasharrayHandleStruct *hasharray, const char *bytes, unsigned int length,
                                        MipcAccessResultCallback callback, void *data);
MIPC_EXPORT void MipcFreeString(char *value);
MIPC_EXPORT void MipcFreeCharArray(char *bytes);

/* ---- Hash arrays ----
 *
 * An ordered list of hashes (tables of typed key/value entries, keys of at
 * most 31 characters) in one 256 KiB shared-memory segment, handed to
 * another process by the segment key. Value types: 0 int32, 1 int64,
 * 2 uint64, 3 string, 4 byte block. An array is writable until it is
 * published (MipcHasharrayPrepareToSend); an attached one is read-only.
 * Strings and blocks read from an array point into the segment. */

#define MIPC_HASHARRAY_SEGMENT_SIZE 0x40000

MIPC_EXPORT MipcHasharrayHandleStruct *MipcHasharrayNew(MipcHandleStruct *h);
MIPC_EXPORT MipcHasharrayHandleStruct *MipcHasharrayReconstruct(MipcHandleStruct *h, int key);
MIPC_EXPORT MipcHasharrayHandleStruct *MipcHasharrayClone(MipcHasharrayHandleStruct *array);
/* Detaches (and with `remove` removes the segment); frees the handle. */
MIPC_EXPORT int MipcHasharrayFree(MipcHasharrayHandleStruct *array, int remove);
MIPC_EXPORT int MipcHasharrayDestroy(MipcHasharrayHandleStruct *array);
MIPC_EXPORT int MipcHasharrayPrepareToSend(MipcHasharrayHandleStruct *array);
MIPC_EXPORT int MipcHasharrayGetKey(MipcHasharrayHandleStruct *array, int *key);
MIPC_EXPORT int MipcHasharraySetOwnerUID(MipcHasharrayHandleStruct *array, int uid);
MIPC_EXPORT int MipcHasharraySave(MipcHasharrayHandleStruct *array, int fd);
MIPC_EXPORT MipcHasharrayHandleStruct *MipcHasharrayRestore(MipcHandleStruct *h, int fd);

MIPC_EXPORT int MipcHasharrayAddHash(MipcHasharrayHandleStruct *array, int *index);
MIPC_EXPORT int MipcHasharrayGetHashCount(MipcHasharrayHandleStruct *array);
MIPC_EXPORT int MipcHasharrayAvailSpace(MipcHasharrayHandleStruct *array);
MIPC_EXPORT int MipcHasharrayCopyHash(MipcHasharrayHandleStruct *dst, int dstIndex, MipcHasharrayHandleStruct *src,
                                      int srcIndex);
MIPC_EXPORT int MipcHasharrayCopy(MipcHasharrayHandleStruct *dst, MipcHasharrayHandleStruct *src);
MIPC_EXPORT int MipcHasharrayKeys(MipcHasharrayHandleStruct *array, int index, const char **keys, int *count);
MIPC_EXPORT int MipcHasharrayCheckKey(MipcHasharrayHandleStruct *array, int index, const char *key, int *type,
                                      int *length);
MIPC_EXPORT int MipcHasharrayToString(MipcHasharrayHandleStruct *array, char *buffer, int *length);

MIPC_EXPORT int MipcHasharrayGetSpaceForNewHash(void);
MIPC_EXPORT int MipcHasharrayGetSpaceForInt(void);
MIPC_EXPORT int MipcHasharrayGetSpaceForInt64(void);
MIPC_EXPORT int MipcHasharrayGetSpaceForUInt64(void);
MIPC_EXPORT int MipcHasharrayGetSpaceForString(const char *s);
MIPC_EXPORT int MipcHasharrayGetSpaceForBlob(int length);

MIPC_EXPORT int MipcHasharrayPutInt(MipcHasharrayHandleStruct *a, int index, const char *key, int value);
MIPC_EXPORT int MipcHasharrayPutInt64(MipcHasharrayHandleStruct *a, int index, const char *key, int64_t value);
MIPC_EXPORT int MipcHasharrayPutUInt64(MipcHasharrayHandleStruct *a, int index, const char *key, uint64_t value);
MIPC_EXPORT int MipcHasharrayPutString(MipcHasharrayHandleStruct *a, int index, const char *key, const char *value);
MIPC_EXPORT int MipcHasharrayPutBlob(MipcHasharrayHandleStruct *a, int index, const char *key, const void *value,
                                     int length);
MIPC_EXPORT int MipcHasharrayGetInt(MipcHasharrayHandleStruct *a, int index, const char *key, int *value);
MIPC_EXPORT int MipcHasharrayGetInt64(MipcHasharrayHandleStruct *a, int index, const char *key, int64_t *value);
MIPC_EXPORT int MipcHasharrayGetUInt64(MipcHasharrayHandleStruct *a, int index, const char *key, uint64_t *value);
MIPC_EXPORT int MipcHasharrayGetString(MipcHasharrayHandleStruct *a, int index, const char *key, const char **value);
MIPC_EXPORT int MipcHasharrayGetBlob(MipcHasharrayHandleStruct *a, int index, const char *key, const void **value,
                                     int *length);

/* ---- Events ---- */

typedef void (*MipcEventCallback)(MipcHandleStruct *h, const char *eventName, MipcEventHandleStruct *event, void *data);

/* One entry of MipcSubscribeExtMulti's table, which ends at a null source. */
typedef struct {
    const char *source;
    const char *eventName;
    MipcEventCallback callback;
    void *data;
    intptr_t status;
} MipcSubscriptionEntry;

MIPC_EXPORT MipcEventHandleStruct *MipcNewEvent(MipcHandleStruct *h, const char *name);
/* As MipcNewEvent; the event's parameters never appear in the log. */
MIPC_EXPORT MipcEventHandleStruct *MipcNewPrivateEvent(MipcHandleStruct *h, const char *name);
MIPC_EXPORT int MipcAddIntParam(MipcEventHandleStruct *event, int value);
MIPC_EXPORT int MipcAddInt64Param(MipcEventHandleStruct *event, int64_t value);
MIPC_EXPORT int MipcAddUInt64Param(MipcEventHandleStruct *event, uint64_t value);
MIPC_EXPORT int MipcAddStringParam(MipcEventHandleStruct *event, const char *value);
MIPC_EXPORT int MipcAddCharArrayParam(MipcEventHandleStruct *event, const char *bytes, int length);
MIPC_EXPORT int MipcSendEvent(MipcHandleStruct *h, MipcEventHandleStruct *event);
MIPC_EXPORT void MipcEventFree(MipcEventHandleStruct *event);
MIPC_EXPORT int MipcCreateAndSendEvent(MipcHandleStruct *h, const char *name);
/* Conversions: %d int, %s string, %x int64, %t uint64, %l int (0 turns
 * the log line of this send off); "%.0" on the first conversion keeps its
 * value out of the log. */
MIPC_EXPORT int MipcCreateAndSendEventWithParameters(MipcHandleStruct *h, const char *name, const char *format, ...);
MIPC_EXPORT int MipcCreateAndSendEventWithVAListParameters(MipcHandleStruct *h, const char *name, const char *format,
                                                           va_list args);

/* Inside an event callback; strings and bytes point into the event. */
MIPC_EXPORT const char *MipcGetEventName(MipcEventHandleStruct *event);
MIPC_EXPORT const char *MipcGetEventSource(MipcEventHandleStruct *event);
MIPC_EXPORT int MipcGetIntParam(MipcEventHandleStruct *event, int *value);
MIPC_EXPORT int MipcGetInt64Param(MipcEventHandleStruct *event, int64_t *value);
MIPC_EXPORT int MipcGetUInt64Param(MipcEventHandleStruct *event, uint64_t *value);
MIPC_EXPORT int MipcGetStringParam(MipcEventHandleStruct *event, const char **value);
MIPC_EXPORT int MipcGetCharArrayParam(MipcEventHandleStruct *event, const char **bytes, int *length);
MIPC_EXPORT int MipcRewindParams(MipcEventHandleStruct *event);

/* `eventName` null: every event of `source`. */
MIPC_EXPORT int MipcSubscribeExt(MipcHandleStruct *h, const char *source, const char *eventName,
                                 MipcEventCallback callback, void *data);
/* All events of `source`, to the handle's default event callback. */
MIPC_EXPORT int MipcSubscribe(MipcHandleStruct *h, const char *source);
MIPC_EXPORT int MipcSetEventCallback(MipcHandleStruct *h, MipcEventCallback callback);
MIPC_EXPORT int MipcSubscribeExtMulti(MipcHandleStruct *h, MipcSubscriptionEntry *table);
MIPC_EXPORT int MipcUnsubscribeExt(MipcHandleStruct *h, const char *source, const char *eventName, void **data);

/* Holds the process's power resource "mipc_<component>" for `timeoutMs`. */
MIPC_EXPORT void acquirePowerResource(const char *component, int flags, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
