// Per-caller usage statistics: acquisitions, hold times, solo times, the
// statistics request, the 30-minute usage log and the daily metrics pass.
#include <stdarg.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "ujo_log.h"

namespace powercore {

namespace {

constexpr int kMaxUsageNodes = 100;
constexpr int64_t kYearSeconds = 31536001;
constexpr uint32_t kMetricsPeriodMs = 86400000;
constexpr uint32_t kMetricsBatchDelayMs = 1000;
constexpr int kMetricsBatch = 10;
constexpr uint32_t kUsageLogPeriodMs = 1800000;
constexpr size_t kPageReserve = 100;
constexpr const char *kOthers = "others";

enum StatsKind : uint32_t { kHeldCallers = 0, kReleasedCallers = 1, kAllCallers = 2 };

void metricsTimerCallback(void *) { postNonBlocking(UJO_POWER_REQ_RES_METRICS, nullptr, 0); }
void usageLogTimerCallback(void *) { postNonBlocking(UJO_POWER_REQ_USAGE_LOG, nullptr, 0); }

bool matchesKind(const UsageNode *n, uint32_t kind) {
    return kind == kAllCallers || (kind == kHeldCallers && !n->released) || (kind == kReleasedCallers && n->released);
}

void countNodes() {
    Core &c = core();
    c.usageCount = 0;
    c.usageHeld = 0;
    for (UsageNode *n = c.usage; n; n = n->next) {
        c.usageCount++;
        if (!n->released) c.usageHeld++;
    }
}

void fillNode(UsageNode *n, const Resource *r) {
    UsageNode *next = n->next;
    std::memset(n, 0, sizeof(*n));
    n->next = next;
    std::strncpy(n->name, r->name, sizeof(n->name) - 1);
    n->holders = 1;
    n->acquisitions = 1;
    n->lastUpdate = r->acquired;
    n->type = r->type;
    n->flags = r->flags;
    n->callerValue = r->callerValue;
    n->pid = r->pid;
}

// Merges the released node updated longest ago into "others" and hands it
// back for reuse (still linked); null when every node is held.
UsageNode *recycleOldest() {
    Core &c = core();
    UsageNode *oldest = nullptr;
    for (UsageNode *n = c.usage; n; n = n->next) {
        if (!n->released) continue;
        if (!oldest || n->lastUpdate.seconds < oldest->lastUpdate.seconds ||
            (n->lastUpdate.seconds == oldest->lastUpdate.seconds &&
             n->lastUpdate.microseconds < oldest->lastUpdate.microseconds))
            oldest = n;
    }
    if (!oldest) return nullptr;
    if (!c.others) {
        c.others = static_cast<UsageNode *>(heapAlloc(sizeof(UsageNode)));
        if (!c.others) return nullptr;
        std::memset(c.others, 0, sizeof(UsageNode));
        std::strncpy(c.others->name, kOthers, sizeof(c.others->name) - 1);
    }
    logf(UJO_LOG_WARNING, "%s: total list is over %d, move the long time %s no update node to others:",
         "ujo_power_mgr_res_add_to_usage_list", kMaxUsageNodes, oldest->name);
    c.others->released = true;
    c.others->acquisitions += oldest->acquisitions;
    c.others->totalHold += oldest->totalHold;
    c.others->lastUpdate = oldest->lastUpdate;
    return oldest;
}

void moveToHead(UsageNode *n) {
    Core &c = core();
    if (c.usage == n) return;
    for (UsageNode **p = &c.usage; *p; p = &(*p)->next) {
        if (*p == n) {
            *p = n->next;
            break;
        }
    }
    n->next = c.usage;
    c.usage = n;
}

float currentHold(const UsageNode *n, const ujoTime_t &now) { return n->released ? 0.0f : diffMs(n->lastUpdate, now); }

float openPeriod(const ujoTime_t &now) { return diffMs(core().lastStateChange, now); }

void appendf(char *buffer, size_t size, size_t *used, const char *format, ...) __attribute__((format(printf, 4, 5)));
void appendf(char *buffer, size_t size, size_t *used, const char *format, ...) {
    if (*used >= size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + *used, size - *used, format, args);
    va_end(args);
    if (n > 0) *used += (size_t(n) < size - *used) ? size_t(n) : size - *used - 1;
}

struct tm localOf(const ujoTime_t &t) {
    struct tm out;
    std::memset(&out, 0, sizeof(out));
    localTime(t, &out);
    return out;
}

void nodeLine(char *buffer, size_t size, size_t *used, unsigned index, const UsageNode *n, const ujoTime_t &now) {
    const struct tm t = localOf(n->lastUpdate);
    appendf(buffer, size, used, "%u %d-%d %d:%d:%d %s(%s)\t%.0f\t%llu\n", index, t.tm_mon + 1, t.tm_mday, t.tm_hour,
            t.tm_min, t.tm_sec, n->name, n->released ? "Rel" : "Acq", double(n->totalHold + currentHold(n, now)),
            (unsigned long long)n->acquisitions);
}

void usageHeader(char *buffer, size_t size, size_t *used, const ujoTime_t &now) {
    Core &c = core();
    const struct tm t = localOf(c.lastStateChange);
    float hold = c.holdTotal, idle = c.idleTotal;
    (c.state == kIdle ? idle : hold) += openPeriod(now);
    appendf(buffer, size, used,
            "\nResources Usage List (size = %u, current state: %s since %d-%d %d:%d:%d):\nResource Hold Time: %.0f ms, "
            "Resource in Idle: %.0f ms\n",
            unsigned(c.usageCount), stateName(c.state), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
            double(hold), double(idle));
}

}  // namespace

UsageNode *usageFind(const char *name) {
    for (UsageNode *n = core().usage; n; n = n->next)
        if (std::strncmp(n->name, name, sizeof(n->name) - 1) == 0) return n;
    return nullptr;
}

int usageAccount(bool hold) {
    Core &c = core();
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time fail, %d", "ujo_power_mgr_usage", rc);
        return rc;
    }
    (hold ? c.holdTotal : c.idleTotal) += diffMs(c.lastStateChange, now);
    c.lastStateChange = now;
    return 0;
}

int usageUpdate(Resource *record, bool acquire) {
    Core &c = core();
    const char *fn = "ujo_power_mgr_res_add_to_usage_list";
    if (!record) return kNull;
    if (acquire && c.state == kIdle) {
        const int rc = usageAccount(false);
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_usage failed, error code: %d", fn, rc);
    }
    UsageNode *node = nullptr;
    for (UsageNode *n = c.usage; n; n = n->next) {
        if (std::strncmp(n->name, record->name, sizeof(n->name) - 1) == 0 && n->pid == record->pid) {
            node = n;
            break;
        }
    }
    if (node && acquire) {
        node->released = false;
        if (node->holders == 0) {
            node->acquisitions++;
            node->lastUpdate = record->acquired;
        }
        node->holders++;
        countNodes();
        return 0;
    }
    if (node) {
        if (node->holders > 0) node->holders--;
        if (node->holders == 0) {
            node->released = true;
            if (record->released.seconds - record->acquired.seconds < kYearSeconds || timeSettled()) {
                const float held = diffMs(record->acquired, record->released);
                if (held > node->longestHold) node->longestHold = held;
                node->totalHold += held;
            }
            node->lastUpdate = record->released;
        }
        countNodes();
        return 0;
    }
    if (!acquire) {
        logf(UJO_LOG_WARNING, "%s: Not found %s:", fn, record->name);
        return kNotFound;
    }
    bool reused = false;
    if (c.usageCount >= kMaxUsageNodes) {
        node = recycleOldest();
        if (!node) {
            logf(UJO_LOG_WARNING, "%s: max limit (%d) non released resources, %s can not be added:", fn,
                 kMaxUsageNodes, record->name);
            return 0;
        }
        reused = true;
    } else {
        node = static_cast<UsageNode *>(heapAlloc(sizeof(UsageNode)));
        if (!node) return kNoMemory;
        node->next = nullptr;
    }
    const bool first = c.usage == nullptr;
    fillNode(node, record);
    if (reused)
        moveToHead(node);
    else {
        node->next = c.usage;
        c.usage = node;
    }
    logf(UJO_LOG_WARNING, "%s: %s / %d(pid = %u, flags = %.8X, type = %u)\n", fn, node->name, c.usageCount,
         unsigned(node->pid), node->flags, unsigned(node->type));
    if (first) c.lastStateChange = record->acquired;
    countNodes();
    return 0;
}

int getStats(uint8_t *body) {
    Core &c = core();
    const char *fn = "ujo_power_mgr_resource_getResourceStats";
    const uint32_t kind = getU32(body + UJO_POWER_STATS_KIND);
    const uint32_t skip = getU32(body + UJO_POWER_STATS_SKIP);
    uint32_t wanted = getU32(body + UJO_POWER_STATS_COUNT);
    if (!c.usage) {
        logf(UJO_LOG_INFO, "%s: usage list is NULL\n", fn);
        putU32(body + UJO_POWER_STATS_COUNT, 0);
        return 0;
    }
    if (kind > kAllCallers) {
        logf(UJO_LOG_ERROR, "%s: Invalid type, %d", fn, int(kind));
        return kInvalid;
    }
    uint32_t count = 0;
    for (UsageNode *n = c.usage; n; n = n->next)
        if (matchesKind(n, kind)) count++;
    putU32(body + UJO_POWER_STATS_COUNT, count);
    if (wanted > UJO_POWER_STATS_ENTRIES) wanted = UJO_POWER_STATS_ENTRIES;
    if (wanted == 0 || count == 0) return 0;
    ujoTime_t now;
    if (clockNow(&now) != 0) return 0;
    const bool soloOpen = c.resourceCount == 1 && c.solo;
    if (c.resourceCount == 1 && !c.solo) logf(UJO_LOG_DEBUG, "%s: solo not ready yet.\n", fn);
    uint32_t seen = 0, filled = 0;
    for (UsageNode *n = c.usage; n && filled < wanted; n = n->next) {
        if (!matchesKind(n, kind)) continue;
        if (seen++ < skip) continue;
        uint8_t *e = body + filled++ * UJO_POWER_STATS_ENTRY_SIZE;
        std::memset(e, 0, UJO_POWER_STATS_ENTRY_SIZE);
        std::memcpy(e, n->name, 63);
        const float hold = currentHold(n, now);
        float longest = n->longestHold > hold ? n->longestHold : hold;
        float solo = n->soloTime;
        if (soloOpen && std::strncmp(c.solo->name, n->name, 63) == 0) solo += diffMs(c.soloStart, now);
        putU32(e + 64, uint32_t(n->type));
        putU32(e + 68, n->acquisitions > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n->acquisitions));
        putU32(e + 72, floatToU32(hold));
        putU32(e + 76, floatToU32(n->totalHold + hold));
        putU32(e + 80, floatToU32(longest));
        putU64(e + 88, toMs(n->lastUpdate));
        putU32(e + 96, floatToU32(solo));
        putU32(e + 100, uint32_t(n->pid));
        putU32(e + 104, n->flags);
    }
    return 0;
}

void reportUsage() {
    Core &c = core();
    ujoTime_t now;
    if (clockNow(&now) != 0) return;
    if (!c.usage) {
        logf(UJO_LOG_INFO, "%s: usage list is NULL\n", "ujo_power_mgr_report_res_usage");
        return;
    }
    char line[512];
    size_t used = 0;
    usageHeader(line, sizeof(line), &used, now);
    logf(UJO_LOG_INFO, "%s", line);
    logf(UJO_LOG_INFO, "\nResource Usage: (Last Update: caller(Acq/Rel): total in ms: count)\n");
    unsigned index = 0;
    for (UsageNode *n = c.usage; n; n = n->next) {
        used = 0;
        nodeLine(line, sizeof(line), &used, index++, n, now);
        logf(UJO_LOG_INFO, "%s", line);
    }
    if (c.others) {
        used = 0;
        nodeLine(line, sizeof(line), &used, index, c.others, now);
        logf(UJO_LOG_INFO, "%s", line);
    }
    logf(UJO_LOG_INFO, "Heap Usage: %u\n", heapTotal());
}

int usageCommand(char *buffer, size_t size) {
    Core &c = core();
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_WARNING, "%s: ujoTime_time fail: %d\n", "ujo_power_mgr_resources_usage_cmd", rc);
        return rc;
    }
    if (!c.usage) return 0;
    std::memset(buffer, 0, size);
    size_t used = 0;
    usageHeader(buffer, size, &used, now);
    appendf(buffer, size, &used, "\nHeap Usage: %u\n", heapTotal());
    appendf(buffer, size, &used, "\nResources Metrics Period: %d(seconds)\n", int(kMetricsPeriodMs / 1000));
    appendf(buffer, size, &used, "\nResource Usage: (Last Update: caller(Acq/Rel): total in ms: count)\n");
    uint32_t index = 0;
    for (UsageNode *n = c.usage; n; n = n->next, ++index) {
        if (index < c.usageCursor) continue;
        nodeLine(buffer, size, &used, index, n, now);
        c.usageCursor = index + 1;
        if (size - used < kPageReserve) {
            if (!n->next && !c.others) c.usageCursor = 0;
            return 0;
        }
    }
    if (c.others) nodeLine(buffer, size, &used, index, c.others, now);
    c.usageCursor = 0;
    return 0;
}

int scheduleMetrics(uint32_t ms) {
    logf(UJO_LOG_DEBUG, "%s: start %u\n", "ujo_power_mgr_schedule_res_metrics", ms);
    const int rc = ujoTime_timerStart(core().metricsTimer, ms);
    if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_schedule_res_metrics(%u) failed: %d\n", "ujo_power_mgr_report_res_metric", ms, rc);
    return rc;
}

void reportMetrics() {
    Core &c = core();
    const char *fn = "ujo_power_mgr_report_res_metric";
    ujoTime_t now;
    const int rc = clockNow(&now);
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time fail: %d\n", fn, rc);
        scheduleMetrics(kMetricsPeriodMs);
        return;
    }
    if (!c.metricsRunning) {
        c.metricsRunning = true;
        c.metricsStart = now;
        c.metricsCursor = c.usage;
        c.reportedHold = c.holdTotal;
        c.reportedIdle = c.idleTotal;
        if (!c.usage) logf(UJO_LOG_INFO, "%s: usage list is NULL\n", fn);
    }
    // The hook records nothing; the pass remembers what it handed over.
    int batch = 0;
    for (; c.metricsCursor && batch < kMetricsBatch; c.metricsCursor = c.metricsCursor->next, ++batch) {
        c.metricsCursor->reportedAcquisitions = c.metricsCursor->acquisitions;
        c.metricsCursor->reportedTotal = c.metricsCursor->totalHold;
    }
    if (c.metricsCursor) {
        scheduleMetrics(kMetricsBatchDelayMs);
        return;
    }
    c.metricsRunning = false;
    const float spent = diffMs(c.metricsStart, now);
    scheduleMetrics(spent > 0 && spent < kMetricsPeriodMs ? kMetricsPeriodMs - uint32_t(spent) : kMetricsPeriodMs);
}

int usageTimersStart() {
    Core &c = core();
    int rc = 0;
    if (!c.metricsTimer && (rc = ujoTime_timerNew(&c.metricsTimer, 0, 0, metricsTimerCallback, nullptr)) != 0) return rc;
    if (!c.usageLogTimer && (rc = ujoTime_timerNew(&c.usageLogTimer, 0, 1, usageLogTimerCallback, nullptr)) != 0)
        return rc;
    if ((rc = ujoTime_timerStart(c.metricsTimer, kMetricsPeriodMs)) != 0) return rc;
    return ujoTime_timerStart(c.usageLogTimer, kUsageLogPeriodMs);
}

}  // namespace powercore
