// Configuration from the device's configuration library, the boot time and
// clock settling, the time helpers, and the accounted heap.
#include <dlfcn.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core_internal.h"
#include "port/port_path.h"
#include "ujo_log.h"

namespace powercore {

namespace {

// Supplies the core with its configuration, its clock and its counted memory. configLoad opens the
// configuration library, notes the boot time and creates the history ring; if the calendar is
// still before 2020 it starts a timer. settleCallback then rechecks the calendar until it has been
// set, records that moment and posts a request. adjustTime derives a corrected boot time from the
// recorded moments and moves the stored times onto the new calendar. heapAlloc and heapFree share
// a slot table under its own mutex, from which heapTotal takes its figure.
constexpr const char *kConfigLibraryFormat = "/system/lib/%s.so";
constexpr const char *kConfigLibrary = "libujo_power_config";
// Held as 120, the form of tm_year, so it can be compared with that field directly.
constexpr int kSettledYear = 2020 - 1900;
constexpr uint32_t kSettleCheckMs = 5000;
constexpr int64_t kSettleMarginSeconds = 5;
constexpr int kHeapSlots = 1024;
constexpr uint32_t kHeapTag = 8;
constexpr int64_t kMicro = 1000000;

// A null pointer marks a free slot. Its size must be 0 as well, because recomputeTotal adds up the
// whole table without looking at the pointers.
struct HeapSlot {
    void *pointer;
    size_t size;
};

// curPos is the free slot the next allocation will fill, or kHeapSlots when the table is full. The
// mutex guards the other members.
struct Heap {
    std::mutex mutex;
    HeapSlot slots[kHeapSlots] = {};
    int curPos = 0;
    size_t total = 0;
};

// Created on first use and never deleted, so it stays valid for frees that happen while the
// process is shutting down.
Heap &heap() {
    static Heap *h = new Heap;
    return *h;
}

// The caller holds h.mutex. The sum is rebuilt from the slots rather than kept up to date, so it
// cannot drift from them.
void recomputeTotal(Heap &h) {
    h.total = 0;
    for (const HeapSlot &s : h.slots) h.total += s.size;
}

int loadLibrary() {
    Core &c = core();
    // Both configLoad and eventConfigLoad come through here, in either order; whichever is second
    // finds the library open.
    if (c.configLibrary) return 0;
    char name[64];
    std::snprintf(name, sizeof(name), kConfigLibraryFormat, kConfigLibrary);
    const std::string path = port::path(name);
    logf(UJO_LOG_ERROR, "%s: dlopen load library: %s", "ujo_power_mgr_load_config_from_lib", path.c_str());
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        logf(UJO_LOG_ERROR, " dlopen failed. Error");
        return kNotFound;
    }
    const auto *config = static_cast<const ujoPowerConfig_t *>(dlsym(library, "powerConfig"));
    if (!config) {
        logf(UJO_LOG_ERROR, " dlsym failed. Error reading config");
        dlclose(library);
        return kNotFound;
    }
    const auto *events = static_cast<const ujoPowerEventConfig_t *>(dlsym(library, "eventConfig"));
    if (!events) {
        logf(UJO_LOG_ERROR, " dlsym failed. Error reading event config");
        dlclose(library);
        return kNotFound;
    }
    // Core is written only once both symbols are found, so a failed load can be tried again. The
    // handle stays open on purpose: the copied structures point to tables inside the library,
    // which closing it would unmap.
    c.config = *config;
    c.eventConfig = *events;
    c.configLibrary = library;
    return 0;
}

void settleCallback(void *) {
    Core &c = core();
    const char *fn = "ujo_power_mgr_utils_calendar_time_settle_callback";
    ujoTime_t now;
    struct tm t;
    if (clockNow(&now) != 0 || localTime(now, &t) != 0) {
        logf(UJO_LOG_ERROR, "%s: read time error\n", fn);
        return;
    }
    if (t.tm_year >= kSettledYear) {
        logf(UJO_LOG_INFO, "%s: Time Settled: %d\n", fn, t.tm_year);
        // Read by the clock adjustment, which the post below orders after.
        if (mutexAcquire() == 0) {
            c.firstSettled = now;
            c.settled = true;
            mutexRelease();
        }
        const int rc = postNonBlocking(UJO_POWER_REQ_CLOCK_SETTLED, nullptr, 0);
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: ujo_power_mgr_nonblocking_cb rc=%d ", fn, rc);
        return;  // one shot: not restarted
    }
    // Moving this time forward at each check keeps it about one check period before firstSettled,
    // which the margin in adjustTime relies on.
    if (mutexAcquire() == 0) {
        c.lastUnsettled = now;
        mutexRelease();
    }
    if (ujoTime_timerStart(c.settleTimer, kSettleCheckMs) != 0) logf(UJO_LOG_ERROR, "%s: ujoTime_timeStart fail\n", fn);
}

// A time that cannot be converted counts as not before, so the caller leaves it unchanged.
bool beforeSettledYear(const ujoTime_t &t) {
    struct tm local;
    if (localTime(t, &local) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_localtime failed!\n", "ujo_power_mgr_utils_adjust_time_from_new_boot_time");
        return false;
    }
    return local.tm_year < kSettledYear;
}

// Brings microseconds back into 0 to 999999 after a field-by-field sum or difference: 10 s and
// -200000 become 9 s and 800000.
void normalise(ujoTime_t *t) {
    while (t->microseconds < 0) {
        t->microseconds += kMicro;
        t->seconds--;
    }
    while (t->microseconds >= kMicro) {
        t->microseconds -= kMicro;
        t->seconds++;
    }
}

}  // namespace

namespace {
volatile int64_t gClockShiftSeconds = 0;
}

// Times in the core should come from here, not from ujoTime_time, so that they include the shift
// and can be compared with each other.
int clockNow(ujoTime_t *out) {
    if (!out) return kNull;
    const int rc = ujoTime_time(out);
    if (rc == 0) out->seconds += __atomic_load_n(&gClockShiftSeconds, __ATOMIC_SEQ_CST);
    return rc;
}

// Shifts add up: 60 followed by -10 leaves the clock 50 seconds ahead.
void clockShift(int64_t seconds) { __atomic_add_fetch(&gClockShiftSeconds, seconds, __ATOMIC_SEQ_CST); }

// Uses localtime_r because plain localtime returns a buffer shared between threads.
int localTime(const ujoTime_t &t, struct tm *out) {
    const time_t seconds = time_t(t.seconds);
    return localtime_r(&seconds, out) ? 0 : -1;
}

int eventConfigLoad() {
    Core &c = core();
    const int rc = loadLibrary();
    if (rc != 0) return rc;
    c.eventConfigLoaded = true;
    return 0;
}

// The library comes first because it gives the history size. A second call after success does
// nothing, so the boot time and the history survive it.
int configLoad() {
    Core &c = core();
    const char *fn = "ujo_power_mgr_config_load";
    if (c.configLoaded) {
        logf(UJO_LOG_DEBUG, "%s: call twice\n", fn);
        return 0;
    }
    int rc = loadLibrary();
    if (rc != 0) {
        logf(UJO_LOG_ERROR, "%s: load configuration file failed, errror code: %d", fn, rc);
        return rc;
    }
    if ((rc = clockNow(&c.bootTime)) != 0) {
        logf(UJO_LOG_ERROR, "%s: ujoTime_time error: %d", fn, rc);
        return rc;
    }
    struct tm t;
    localTime(c.bootTime, &t);
    logf(UJO_LOG_INFO, "Power BootTime: %d-%d-%d %d:%d:%d\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
         t.tm_min, t.tm_sec);
    if (t.tm_year >= kSettledYear) {
        // A clock that is right from the start makes these times equal and needs no timer.
        c.lastUnsettled = c.firstSettled = c.adjustedBootTime = c.bootTime;
        c.settled = true;
        logf(UJO_LOG_INFO, "%s: Time Settled: %d\n", fn, t.tm_year);
    } else {
        c.lastUnsettled = c.bootTime;
        if ((rc = ujoTime_timerNew(&c.settleTimer, 0, 0, settleCallback, nullptr)) != 0)
            logf(UJO_LOG_ERROR, "%s: ujoTime_timeNew fail: %d\n", fn, rc);
        else if ((rc = ujoTime_timerStart(c.settleTimer, kSettleCheckMs)) != 0)
            logf(UJO_LOG_ERROR, "%s: ujoTime_timeStart fail: %d\n", fn, rc);
        // A timer failure is only logged: loading goes on, and the clock simply stays marked as
        // unsettled.
        if (rc != 0) logf(UJO_LOG_ERROR, "%s: Monitor Calendar time settle error: %d", fn, rc);
    }
    // The heap and its mutex live for the process (created on first use).
    heap();
    // At least one slot, since the ring steps take a remainder by this size and 0 would divide by
    // zero.
    c.historySize = c.config.historySize > 0 ? c.config.historySize : 1;
    c.history = static_cast<HistoryEntry *>(heapAlloc(sizeof(HistoryEntry) * size_t(c.historySize)));
    if (!c.history) {
        logf(UJO_LOG_ERROR, "history buffer malloc error: null");
        return kNoMemory;
    }
    std::memset(c.history, 0, sizeof(HistoryEntry) * size_t(c.historySize));
    // -1 means that nothing has been recorded; the zeroed events mark the slots as unused.
    c.historyIndex = -1;
    c.previousEvent = 0;
    char text[UJO_POWER_CMD_TEXT_LEN] = {};
    getShutdownDesc(text, sizeof(text));
    logf(UJO_LOG_INFO, "%s: %s\n", "shutdown_reason", text);
    text[0] = 0;
    getTopActivities(text, sizeof(text));
    logf(UJO_LOG_INFO, "%s\n", text);
    // Set last, so the flag is true only when the history buffer exists; historyCommand tests it
    // before reading.
    c.configLoaded = true;
    return 0;
}

// Looks up by position in the table, not by the entry's id, and returns null outside it.
const ujoPowerPolicyEntry_t *policyMap(int index) {
    const Core &c = core();
    if (index < 0 || index >= c.config.policyCount || !c.config.policies) {
        logf(UJO_LOG_WARNING, "out of range");
        return nullptr;
    }
    return &c.config.policies[index];
}

// The first entry for the policy wins if there are several; null means there is none.
const ujoPowerResPolicyEntry_t *resPolicyMap(int policy) {
    const Core &c = core();
    for (int i = 0; i < c.config.resPolicyCount && c.config.resPolicies; ++i)
        if (c.config.resPolicies[i].policy == policy) return &c.config.resPolicies[i];
    return nullptr;
}

// Microseconds are cut to whole milliseconds: 5 s and 250900 give 5250. A time before 1970 becomes
// UINT64_MAX, as converting a negative double to unsigned is undefined.
uint64_t toMs(const ujoTime_t &t) {
    const double ms = double(t.seconds) * 1000.0 + double(t.microseconds / 1000);
    if (ms < 0 || ms >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(ms);
}

// Each side is cut to milliseconds before subtracting: from 10 s 999999 to 12 s 1000 is 2000 + 1 -
// 999 = 1002. A clock that went backwards gives 0, never a negative span.
float diffMs(const ujoTime_t &earlier, const ujoTime_t &later) {
    const double d = double(later.seconds - earlier.seconds) * 1000.0 + double(later.microseconds / 1000) -
                     double(earlier.microseconds / 1000);
    if (d < 0) {
        logf(UJO_LOG_DEBUG, "%s: %f, %u, %u, %u, %u\n", "ujo_power_mgr_utils_calculate_diff_time_in_ms", d,
             unsigned(earlier.seconds), unsigned(earlier.microseconds), unsigned(later.seconds),
             unsigned(later.microseconds));
        return 0;
    }
    return float(d);
}

uint32_t floatToU32(float v) {
    // Written as a negation so that NaN also gives 0. The upper bound is tested as well, because
    // converting a float outside the range of uint32_t is undefined.
    if (!(v > 0)) return 0;
    if (double(v) >= 4294967296.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

bool timeSettled() { return core().settled; }

// Keeps the distance from boot: with boot at 100 and the corrected boot at 1700000100, the time
// 160 becomes 1700000160. Zero stands for not set and stays zero, and a time already in 2020 or
// later is left alone, so a second pass does not move it again.
void adjustFromNewBootTime(ujoTime_t *t) {
    if (!t) {
        logf(UJO_LOG_ERROR, "%s: passed in NULL tm!\n", "ujo_power_mgr_utils_adjust_time_from_new_boot_time");
        return;
    }
    if (t->seconds == 0 && t->microseconds == 0) return;
    if (!beforeSettledYear(*t)) return;
    const Core &c = core();
    t->seconds = t->seconds - c.bootTime.seconds + c.adjustedBootTime.seconds;
    t->microseconds = t->microseconds - c.bootTime.microseconds + c.adjustedBootTime.microseconds;
    normalise(t);
}

// The millisecond form of the same shift. Should the subtraction wrap, the addition wraps back, as
// unsigned arithmetic is modular.
uint64_t adjustExpiry(uint64_t ms) {
    const Core &c = core();
    return ms - toMs(c.bootTime) + toMs(c.adjustedBootTime);
}

int adjustTime() {
    Core &c = core();
    // Finds the size of the clock jump. With boot at 100, the last old reading 160 and the first
    // new one 1700000165, the difference is 1700000005; 5 of those seconds really passed between
    // the two checks, so boot moves to 1700000100. This must come first, since the shifts below
    // use the result.
    c.adjustedBootTime.seconds = c.bootTime.seconds + (c.firstSettled.seconds - c.lastUnsettled.seconds) - kSettleMarginSeconds;
    c.adjustedBootTime.microseconds = c.bootTime.microseconds + (c.firstSettled.microseconds - c.lastUnsettled.microseconds);
    normalise(&c.adjustedBootTime);
    if (c.historyIndex < -1 || c.historyIndex >= c.historySize) {
        logf(UJO_LOG_DEBUG, "%s: current index = %d\n", "ujo_power_mgr_utils_adjust_time", c.historyIndex);
    } else if (c.historyIndex >= 0) {
        int i = c.historyIndex;
        for (int n = 0; n < c.historySize; ++n) {
            if (c.history[i].event == 0) break;
            adjustFromNewBootTime(&c.history[i].time);
            i = (i - 1 + c.historySize) % c.historySize;
        }
    }
    for (ResourceNode *n = c.resources; n; n = n->next) {
        Resource *r = n->record;
        adjustFromNewBootTime(&r->acquired);
        // The acquire time has just been moved, so an expiry now lying before it is still on the
        // old calendar and is moved too. One set after the clock changed is already later and
        // stays.
        if (r->nextTimeoutMs != 0 && r->nextTimeoutMs < toMs(r->acquired)) r->nextTimeoutMs = adjustExpiry(r->nextTimeoutMs);
    }
    for (int i = 0; i < c.removeHistoryCount; ++i) {
        adjustFromNewBootTime(&c.removeHistory[i]->acquired);
        adjustFromNewBootTime(&c.removeHistory[i]->released);
    }
    for (UsageNode *u = c.usage; u; u = u->next) adjustFromNewBootTime(&u->lastUpdate);
    if (c.others) adjustFromNewBootTime(&c.others->lastUpdate);
    adjustFromNewBootTime(&c.lastStateChange);
    adjustFromNewBootTime(&c.historyLastChange);
    if (c.solo) adjustFromNewBootTime(&c.soloStart);
    return 0;
}

// The slot table only keeps count: when it is full the block is still returned, but it is missing
// from the total.
void *heapAlloc(size_t size) {
    void *p = ujoAlloc_alloc(kHeapTag, 0, size);
    if (!p) return nullptr;
    Heap &h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.curPos < kHeapSlots) h.slots[h.curPos] = {p, size};
    int next = 0;
    while (next < kHeapSlots && h.slots[next].pointer) ++next;
    if (next == kHeapSlots) logf(UJO_LOG_ERROR, "Heap Store Size over. Error");
    h.curPos = next;
    recomputeTotal(h);
    return p;
}

// Null is accepted and ignored. The pointer must come from heapAlloc, which uses the same tag, and
// its slot is emptied so that the total drops by the block's size.
void heapFree(void *pointer) {
    if (!pointer) return;
    ujoAlloc_free(kHeapTag, 0, pointer);
    Heap &h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    bool found = false;
    for (HeapSlot &s : h.slots) {
        if (s.pointer == pointer) {
            s = {nullptr, 0};
            found = true;
            break;
        }
    }
    if (!found) logf(UJO_LOG_ERROR, "Heap Store Not find Error");
    // A freed slot is reused next, before any later one.
    for (int i = 0; i < kHeapSlots; ++i)
        if (!h.slots[i].pointer) {
            h.curPos = i;
            break;
        }
    recomputeTotal(h);
}

uint32_t heapTotal() {
    Heap &h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return uint32_t(h.total);
}

}  // namespace powercore
