#include "yqagw_os.h"

#include "ujo_log.h"
#include "ujo_osal.h"
#include "ujohal_kv_storage.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr const char *kTag = "YQA_GATEWAY";
constexpr size_t kLogBuffer = 256;
constexpr uint32_t kThreadStack = 2000;
constexpr size_t kGatewayPriority = 0;  // the gateway's entry of prio_config
constexpr uint32_t kTimerPeriodic = 1;

void logAt(int level, const char *format, va_list args) {
    char text[kLogBuffer];
    vsnprintf(text, sizeof text, format, args);
    ujoLog_log(0, level, kTag, "%s", text);
}

void timerFired(void *argument) {
    auto *timer = static_cast<osTimer_t *>(argument);
    if (timer->callback != nullptr) timer->callback(timer->argument);
}

ujoTime_timer_t *handleOf(osTimer_t *timer) { return reinterpret_cast<ujoTime_timer_t *>(&timer->handle); }

}  // namespace

struct osSem_s {
    ujoSem_t semaphore;
};

extern "C" {

void osLogE(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logAt(UJO_LOG_ERROR, format, args);
    va_end(args);
}

void osLogI(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logAt(UJO_LOG_INFO, format, args);
    va_end(args);
}

void osLogD(const char *format, ...) {
    va_list args;
    va_start(args, format);
    logAt(UJO_LOG_DEBUG, format, args);
    va_end(args);
}

void *osMemAlloc(size_t size) {
    if (size == 0) return nullptr;
    return ujoAlloc_alloc(YQAGW_MEMORY_MODULE, 0, size);
}

void osMemFree(void *pointer) {
    if (pointer != nullptr) ujoAlloc_free(YQAGW_MEMORY_MODULE, 0, pointer);
}

osSem_t *osSemInit(uint32_t initial) {
    auto *record = static_cast<osSem_t *>(osMemAlloc(sizeof(osSem_t)));
    if (record == nullptr) return nullptr;
    if (ujoSem_new(initial, &record->semaphore) != 0) {
        osMemFree(record);
        return nullptr;
    }
    return record;
}

void osSemDeinit(osSem_t *semaphore) {
    if (semaphore == nullptr) return;
    ujoSem_delete(semaphore->semaphore);
    osMemFree(semaphore);
}

void osSemPost(osSem_t *semaphore) {
    if (semaphore != nullptr) ujoSem_post(semaphore->semaphore);
}

void osSemWait(osSem_t *semaphore) {
    if (semaphore != nullptr) ujoSem_wait(semaphore->semaphore);
}

int osThreadCreate(osThreadEntry_t entry, void *argument) {
    if (entry == nullptr) return 0;
    ujoThread_t handle = nullptr;
    if (ujoThread_new(entry, argument, "YQA", 0, kThreadStack, prio_config[kGatewayPriority], &handle) != 0) return 0;
    // The thread runs on by itself: its handle is not kept.
    ujoThread_delete(handle);
    return 1;
}

int osTimerNew(osTimer_t *timer) {
    if (timer == nullptr) return 0;
    return ujoTime_timerNew(handleOf(timer), 0, timer->periodic ? kTimerPeriodic : 0, timerFired, timer) == 0;
}

int osTimerStart(osTimer_t *timer, uint32_t period_ms) {
    if (timer == nullptr || timer->handle == nullptr) return 0;
    return ujoTime_timerStart(*handleOf(timer), period_ms) == 0;
}

int osTimerStop(osTimer_t *timer) {
    if (timer == nullptr || timer->handle == nullptr) return 0;
    return ujoTime_timerStop(*handleOf(timer)) == 0;
}

int osTimerDelete(osTimer_t *timer) {
    if (timer == nullptr || timer->handle == nullptr) return 0;
    const int result = ujoTime_timerDelete(*handleOf(timer));
    timer->handle = nullptr;
    return result == 0;
}

int osTimerInit(osTimer_t *timer, uint32_t period_ms) {
    if (!osTimerNew(timer)) return 0;
    if (!osTimerStart(timer, period_ms)) {
        osTimerDelete(timer);
        return 0;
    }
    return 1;
}

int osTimerDeinit(osTimer_t *timer) {
    if (timer == nullptr || timer->handle == nullptr) return 0;
    osTimerStop(timer);
    return osTimerDelete(timer);
}

uint64_t osTimeToMs(uint64_t seconds, uint64_t microseconds) { return seconds * 1000 + microseconds / 1000; }

size_t osStorageGetSize(void) {
    const int size = ujoKeyValueDsHal_getValueSize(YQAGW_STORAGE_KEY);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

size_t osStorageLoad(void *buffer, size_t size) {
    if (buffer == nullptr) {
        osLogE("%s: Data is null", __func__);
        return 0;
    }
    const int read = ujoKeyValueDsHal_get(YQAGW_STORAGE_KEY, buffer, size);
    return read > 0 ? static_cast<size_t>(read) : 0;
}

int osStorageSave(const void *buffer, size_t size) {
    if (buffer == nullptr) {
        osLogE("%s: Data is null", __func__);
        return 0;
    }
    return ujoKeyValueDsHal_set(YQAGW_STORAGE_KEY, buffer, size) == 0;
}

void osStorageReset(void) { ujoKeyValueDsHal_remove(YQAGW_STORAGE_KEY); }

void osStorageInit(void) {}

}  // extern "C"
