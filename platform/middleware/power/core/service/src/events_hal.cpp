// Power-state events (module 8), thermal caps (module 9), the power HAL,
// the state history with its duration metric, and the key-value entries.
#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "ujo_eventmgr.h"
#include "ujo_log.h"
#include "ujo_metric.h"
#include "ujo_pwrhal.h"
#include "ujohal_kv_storage.h"

namespace powercore {

namespace {

// Links the core to the event manager, the power HAL and the key-value store. Thermal events
// arrive on a subscriber callback and lower the policy cap under the mutex. Policies go out
// through halSetPolicy, and the HAL's callback confirms them later; only then does sendUpdate
// store the state in the history ring, publish it and record how long the state before it lasted.
// Reboots and shutdowns save their reason before the HAL is called. eventInit must succeed before
// events are published, since it registers the publisher and creates the semaphore for synchronous
// sends.
constexpr uint32_t kPowerModule = 8;
constexpr uint32_t kThermalModule = 9;
constexpr uint8_t kPowerGroup = 1;
constexpr uint32_t kThermalEvent = 1;
// The thermal state is the four bytes at offset 8, so a payload must have at least 8 + 4 = 12
// bytes.
constexpr uint32_t kThermalPayload = 12;
constexpr uint32_t kNotificationEvent = 256;
// The failure count is raised before it is compared: failures 1 and 2 ask for the reboot again,
// and the third gives up. With the first request that makes three attempts.
constexpr int kMaxRebootRetries = 2;
// Stays below the 64 bytes that kvSet reads back, so the whole text is verified.
constexpr size_t kShutdownDescMax = 63;
constexpr size_t kKvReadBack = 64;
constexpr const char *kShutdownKey = "shutdown_reason";
constexpr const char *kTopAppsKey = "top_Apps";
// Sent with sizeof, so the 24 bytes on the wire include the terminating zero.
constexpr const char kNoHalData[] = "no data to use from hal";
// Ids whose publish notification posts the semaphore. An id passed to eventSyncPublish must be
// listed here, or nothing wakes the waiting caller.
constexpr uint32_t kSyncEvents[] = {8, 16, 64, 128, 512, 1024, 2048, 4096};

struct Events {
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ujoEventMgr_subscriberHandle_t subscriber = nullptr;
    ujoSem_t syncSem = nullptr;
};

// Created on first use and not deleted, so callbacks on other threads still find it while the
// process exits.
Events &events() {
    static Events *e = new Events;
    return *e;
}

// Called by the event manager after a publish; wakes eventSyncPublish for the listed ids and
// ignores the others.
void publishNotification(ujoEventMgr_eventParams_t *params, void *) {
    for (uint32_t e : kSyncEvents) {
        if (params->eventId == e) {
            ujoSem_post(events().syncSem);
            return;
        }
    }
}

// Checks the source, the length and the pointer before it reads the payload. The cap is then
// changed under the mutex, because this doesn't run on the dispatcher thread. If the mutex can't
// be taken, the cap stays as it was.
void thermalCallback(ujoEventMgr_eventParams_t *params, void *) {
    if (params->groupId != kPowerGroup || params->eventId != kThermalEvent || params->length < kThermalPayload ||
        !params->payload) {
        logf(UJO_LOG_ERROR, "receive event: %u(%u), do nothing", params->eventId, unsigned(params->groupId));
        return;
    }
    auto *copy = static_cast<uint8_t *>(heapAlloc(kThermalPayload));
    if (!copy) {
        logf(UJO_LOG_ERROR, "%s: malloc fail", "ujo_power_mgr_event_callback");
        return;
    }
    std::memcpy(copy, params->payload, kThermalPayload);
    const int policy = thermalPolicy(getU32(copy + 8));
    // The cap is read by the vote on the dispatcher thread.
    if (mutexAcquire() == 0) {
        setMaxPolicy(policy);
        mutexRelease();
    }
    heapFree(copy);
}

// The HAL's thread: policies applied, power notices, reboot retries.
void halCallback(const ujoPwrHal_notification_t *n) {
    Core &c = core();
    const char *fn = "ujo_power_hal_interface_callback";
    switch (n->mode) {
    case UJO_PWRHAL_MODE_REBOOT_FAILED: {
        // The reboot fields of Core are shared with the dispatcher thread, so they are read and
        // counted under the mutex.
        if (mutexAcquire() != 0) return;
        if (c.rebootInProgress) {
            if (++c.rebootRetries > kMaxRebootRetries) {
                logf(UJO_LOG_ERROR, "%s: Max reboot retry %d reached", fn, kMaxRebootRetries + 1);
            } else {
                logf(UJO_LOG_ERROR, "%s: reboot retry count: %d", fn, c.rebootRetries);
                // Goes straight to the HAL with the saved type and reason; halPowerDown would
                // write the reason to the store a second time.
                ujoPwrHal_powerDown(1, c.rebootType, c.rebootReason);
            }
        }
        mutexRelease();
        return;
    }
    case UJO_PWRHAL_MODE_POWER_NOTICE: {
        // Needs no mutex, as publishing touches neither the history nor other fields of Core.
        const int rc = eventPublish(kNotificationEvent, kNoHalData, sizeof(kNoHalData));
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_event_publish fail, error code: %d", fn, rc);
        return;
    }
    case UJO_PWRHAL_MODE_POLICY_APPLIED: {
        uint32_t state;
        if (n->type == UJO_PWRHAL_POLICY_IDLE)
            state = kIdle;
        else if (n->type == UJO_PWRHAL_POLICY_STANDBY)
            state = kStandby;
        else if (n->type == UJO_PWRHAL_POLICY_ACTIVE)
            state = kActive;
        else {
            logf(UJO_LOG_ERROR, "%s: Invalid Power Policy Type: %d", fn, int(n->type));
            return;
        }
        if (mutexAcquire() != 0) return;
        // The history follows what the HAL has applied, not what the vote asked for. The mutex is
        // needed because sendUpdate moves the history index and the previous event.
        const int rc = sendUpdate(state, sizeof(kNoHalData), true, kNoHalData, false);
        mutexRelease();
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: error code: %d", fn, rc);
        return;
    }
    case 3:
    case 4: return;
    default: logf(UJO_LOG_WARNING, "%s: Unknow callback mode - %d", fn, int(n->mode));
    }
}

int syncInit() {
    Events &e = events();
    // Created before the publisher is registered, because the notification posts to it.
    int rc = ujoSem_new(0, &e.syncSem);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoSem_new failed: %d\n", "ujo_power_event_sync_init", rc);
        return rc;
    }
    ujoEventMgr_publisherOptions_t options;
    // Fills the options that the registration below takes; without them the publisher would send
    // no notifications.
    rc = ujoEventMgr_setPublishNotifications(publishNotification, nullptr, 1, &options);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoEventMgr_setPublishNotifications failed - %d\n", "ujo_power_event_sync_init", rc);
    } else if ((rc = ujoEventMgr_registerPublisherEx(kPowerModule, &options, &e.publisher)) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoEventMgr_registerPublisherEx failed - %d\n", "ujo_power_event_sync_init", rc);
    }
    if (rc != 0) {
        // Either failure above ends here, so that no semaphore is left behind without a publisher.
        ujoSem_delete(e.syncSem);
        e.syncSem = nullptr;
    }
    return rc;
}

// Stores the text without its terminating zero, then reads it back. A mismatch is only logged and
// the result is still 0; only a failed write is returned.
int kvSet(const char *key, const char *text) {
    const size_t length = std::strlen(text);
    int rc = ujoKeyValueDsHal_set(key, text, length);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: fail, error: %d", "ujo_power_mgr_utils_set_kvs", rc);
        return rc;
    }
    // One byte longer than the read and zeroed, so the text is terminated even when all 64 bytes
    // are filled.
    char back[kKvReadBack + 1] = {};
    ujoKeyValueDsHal_get(key, back, kKvReadBack);
    if (std::strncmp(back, text, length < kKvReadBack ? length : kKvReadBack) != 0)
        logf(UJO_LOG_ERROR, "%s: read back not match, %s, %s\n", "ujo_power_mgr_utils_set_kvs", text, back);
    return 0;
}

// Zeroes the buffer and reads one byte less than its size, so the result is a terminated string.
// The size must be at least 1. A result of zero or more from the store counts as success.
int kvGet(const char *key, char *buffer, size_t size) {
    std::memset(buffer, 0, size);
    const int rc = ujoKeyValueDsHal_get(key, buffer, size - 1);
    return rc < 0 ? rc : 0;
}

int saveShutdownDesc(int reboot, const char *reason) {
    char text[kShutdownDescMax + 1];
    // Long reasons are cut: of the 63 characters, "reboot, " leaves 55 for the reason and
    // "shutdown, " leaves 53.
    std::snprintf(text, sizeof(text), "%s, %s", reboot ? "reboot" : "shutdown", reason);
    return kvSet(kShutdownKey, text);
}

void recordDurationMetric(uint32_t stateLeft, const ujoTime_t &now) {
    Core &c = core();
    const float ms = diffMs(c.historyLastChange, now);
    c.historyLastChange = now;
    // Only whole hours are reported, given in seconds: 5400000 ms is 1.5 hours, truncated to 1,
    // and gives 3600. A stay under one hour gives 0.
    const uint64_t seconds = uint64_t(ms / 3600000.0f) * 3600;
    ujo_metric_record(64, 16, 13, "QcsPowerService", stateName(stateLeft), 6, "seconds", "duration", 0,
                      int64_t(seconds), "nyafk3bl", "8dib/2/03330400");
}

}  // namespace

int eventPublish(uint32_t event, const void *payload, uint32_t length) {
    ujoEventMgr_publishParams_t params = {payload, length};
    const int rc = ujoEventMgr_publish(&events().publisher, kPowerGroup, event, &params);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujoEventMgr_publish failed, %d\n", "ujo_power_event_publish", rc);
    return rc;
}

// Publishes and then blocks until the notification for the event arrives. It waits only after an
// accepted publish.
int eventSyncPublish(uint32_t event, const void *payload, uint32_t length) {
    const int rc = eventPublish(event, payload, length);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujo_power_event_common_publish failed - %d\n", "ujo_power_event_sync_publish", rc);
        return rc;
    }
    return ujoSem_wait(events().syncSem);
}

int eventInit() {
    Core &c = core();
    // Runs before the one-time check below, so a repeated call still goes through the
    // configuration load.
    int rc = eventConfigLoad();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "power event config load failed, error:%d", rc);
        return rc;
    }
    if (c.eventsInitialised) return 0;
    logf(UJO_LOG_INFO, "%s: One time call: ujo_power_event_init\n", "ujo_power_mgr_event_init");
    if ((rc = syncInit()) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujo_power_event_sync_init failed, %d\n", "ujo_power_event_init", rc);
        return rc;
    }
    Events &e = events();
    ujoEventMgr_subscriberParams_t params = {UJO_EVENTMGR_CALLBACK_KIND, thermalCallback, nullptr};
    if ((rc = ujoEventMgr_registerSubscriber(kThermalModule, &params, &e.subscriber)) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoEventMgr_registerSubscriber failed, %d\n", "ujo_power_event_init", rc);
        return rc;
    }
    if ((rc = ujoEventMgr_subscribe(&e.subscriber, kPowerGroup, kThermalEvent)) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoEventMgr_subscribe failed, %d\n", "ujo_power_event_init", rc);
        return rc;
    }
    // Set only after the subscription, so a failure at an earlier step isn't taken for a finished
    // setup.
    c.eventsInitialised = true;
    return 0;
}

// Looks the thermal state up in the first thermal item in use; later items aren't consulted.
// Without a configuration or a match it returns kNoPolicy, which is 6 and so above every cap that
// setMaxPolicy holds: the cap then stays unchanged.
int thermalPolicy(uint32_t thermalState) {
    Core &c = core();
    if (!c.eventConfigLoaded || c.eventConfig.count <= 0 || !c.eventConfig.items) {
        logf(UJO_LOG_WARNING, "event config is empty");
        return kNoPolicy;
    }
    for (int i = 0; i < c.eventConfig.count; ++i) {
        const ujoPowerEventItem_t &item = c.eventConfig.items[i];
        if (item.kind != UJO_POWER_EVENT_ITEM_THERMAL || item.inUse != 1) continue;
        for (int j = 0; j < item.count && item.entries; ++j)
            if (uint32_t(item.entries[j].state) == thermalState) return item.entries[j].maxPolicy;
        return kNoPolicy;
    }
    return kNoPolicy;
}

int halInit() {
    Core &c = core();
    int rc = ujoPwrHal_init();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: fail initialize hal, error code = %d", "ujo_power_hal_interface_handler_init", rc);
        return rc;
    }
    rc = ujoPowerHalRegisterCallback(halCallback);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: fail register callbackl, error code = %d", "ujo_power_hal_interface_handler_init", rc);
        return rc;
    }
    // Starts with no reboot pending, so a failure notice that belongs to no request of ours is
    // ignored.
    c.rebootRetries = 0;
    c.rebootInProgress = false;
    return 0;
}

// For a reboot, the type and reason are stored before the HAL is called, since its failure
// callback needs them for a retry. A shutdown requested during a reboot is dropped, yet returns 0,
// so the caller can't tell it from an accepted one.
int halPowerDown(int reboot, uint32_t type, const char *reason) {
    Core &c = core();
    const char *fn = "ujo_hal_interface_handler_powerDown";
    if (reboot) {
        c.rebootInProgress = true;
        c.rebootType = type;
        std::snprintf(c.rebootReason, sizeof(c.rebootReason), "%s", reason);
    } else if (c.rebootInProgress) {
        logf(UJO_LOG_ERROR, "%s: power down not allowed while reboot in progress", fn);
        return 0;
    }
    // Must come before the power-down call, after which the device may be gone. A failed save is
    // logged but doesn't hold up the reboot or shutdown.
    if (saveShutdownDesc(reboot, reason) != 0)
        logf(UJO_LOG_ERROR, "%s: fail to save %s reason", fn, reboot ? "reboot" : "shutdown");
    return ujoPwrHal_powerDown(reboot ? 1 : 0, type, reason);
}

int halSetPolicy(uint32_t type, const void *value) {
    // No policy change reaches the HAL while a reboot is pending; callers get kRefused.
    if (core().rebootInProgress) {
        logf(UJO_LOG_ERROR, "%s: Reboot is in progress, not allow to set power policy", "ujo_hal_interface_handler_setPolicy");
        return kRefused;
    }
    return ujoPwrHal_setPolicy(type, value, 0);
}

// Works in two ways. With publishOnly it ignores the event argument, sends the notification id 256
// and leaves the history alone. Otherwise it stores the event as the new state, publishes it and
// reports the time spent in the state before. That second way changes Core, so the caller must
// hold the mutex.
int sendUpdate(uint32_t event, uint32_t length, bool hasData, const void *payload, bool publishOnly) {
    Core &c = core();
    if (!hasData) payload = nullptr;
    if (publishOnly) {
        const int rc = eventPublish(kNotificationEvent, payload, payload ? length : 0);
        if (rc != 0)
            logf(UJO_LOG_ERROR, "%s: Send Event Failed: EventId::%u::Error::%d", "ujo_power_mgr_utils_send_update",
                 kNotificationEvent, rc);
        return rc;
    }
    ujoTime_t now;
    int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time error: %d", "ujo_power_mgr_update_hist", rc);
        return rc;
    }
    // These two ids are accepted but neither stored nor published.
    if (event == 32 || event == 128) return 0;
    if (!c.history || c.historySize <= 0) return kNotReady;
    // The first event has no state before it, so it only starts the clock for the duration metric.
    if (c.historyIndex < 0) {
        c.historyLastChange = now;
        c.historyIndex = 0;
    } else {
        // A repeated state is dropped: two standby confirmations in a row give one event and one
        // entry.
        if (c.history[c.historyIndex].event == event) return 0;
        c.previousEvent = c.history[c.historyIndex].event;
        // Wraps round and overwrites the oldest entry: with 10 slots, slot 9 is followed by slot
        // 0.
        c.historyIndex = (c.historyIndex + 1) % c.historySize;
    }
    c.history[c.historyIndex].event = event;
    c.history[c.historyIndex].time = now;
    rc = eventPublish(event, payload, payload ? length : 0);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: Send Event Failed: EventId::%lu::Error::%d", "ujo_power_mgr_utils_send_update",
             (unsigned long)event, rc);
        return rc;
    }
    if (c.previousEvent == 0 || c.previousEvent == event) return 0;
    // By now the event has been stored and published; kInvalid only says that the state left has
    // no duration metric.
    if (c.previousEvent > 128) return kInvalid;
    recordDurationMetric(c.previousEvent, now);
    return 0;
}

void getShutdownDesc(char *buffer, size_t size) {
    // A missing, unreadable or empty entry gives the word "empty", so callers get printable text
    // each time.
    if (kvGet(kShutdownKey, buffer, size) != 0 || buffer[0] == 0) std::snprintf(buffer, size, "empty");
}

void getTopActivities(char *buffer, size_t size) {
    char stored[kKvReadBack + 1];
    // Appends to what the buffer already holds, so it must be a terminated string on entry. A full
    // buffer is left unchanged.
    const size_t used = std::strlen(buffer);
    if (used >= size) return;
    if (kvGet(kTopAppsKey, stored, sizeof(stored)) != 0 || stored[0] == 0)
        std::snprintf(buffer + used, size - used, "%s, empty", kTopAppsKey);
    else
        std::snprintf(buffer + used, size - used, "%s, %s", kTopAppsKey, stored);
}

int saveTopActivities(const char *text) {
    char clipped[kKvReadBack + 1];
    // Cut to 64 characters, which is as much as kvSet verifies and getTopActivities reads.
    std::snprintf(clipped, sizeof(clipped), "%s", text);
    return kvSet(kTopAppsKey, clipped);
}

}  // namespace powercore
