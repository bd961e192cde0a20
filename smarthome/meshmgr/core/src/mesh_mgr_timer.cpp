// Timers: a platform timer per entry; its expiry is posted to the manager
// thread with the time it fired, and delivered only when that time is later
// than the entry's creation and last start, which drops expiries that were
// queued before a stop, restart or destroy.
#include "mesh_mgr_timer.h"

#include <cstring>

#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"

namespace {

// One timer. The address of the entry is the handle that callers hold; mesh_mgr_timer_create
// allocates it zeroed and mesh_mgr_timer_destroy frees it.
struct TimerEntry {
    TimerEntry *next;
    TimerEntry *prev;
    mesh_mgr_timestamp_t create_timestamp;
    // Time of the last start, or the sentinel while the timer is stopped or after a one-shot has
    // been delivered.
    mesh_mgr_timestamp_t start_timestamp;
    uint8_t is_recurrent;
    blemeshOsal_timer_t timer;
    mesh_mgr_timer_cb cb;
    void *user_data;
};

// Heap record that carries one expiry from timer_cb to timer_event_handler. The entry may be
// destroyed while the record is queued, so handle must be looked up in timer_list before it is
// dereferenced.
struct TimerEvent {
    TimerEntry *handle;
    mesh_mgr_timestamp_t timestamp;
};

struct TimerList {
    TimerEntry *head = nullptr;
    TimerEntry *tail = nullptr;
};

// The list has no lock, so creating, starting, stopping and destroying timers must stay on one
// thread together with timer_event_handler.
TimerList timer_list;

// Later than any clock reading: every byte 0x01.
mesh_mgr_timestamp_t stoppedSentinel() {
    mesh_mgr_timestamp_t t;
    std::memset(&t, 0x01, sizeof t);
    return t;
}

// Compares addresses without reading through the handle, so a handle whose entry has been freed
// can still be checked. The cost is a walk over the list.
bool is_timer_handle_valid(mesh_mgr_timer_handle handle) {
    if (!handle) {
        MESH_LOGE("timer_handle = MESH_MGR_TIMER_HANDLE_NULL");
        return false;
    }
    for (TimerEntry *e = timer_list.head; e; e = e->next)
        if (e == handle) return true;
    MESH_LOGE("timer_handle = %p is not found from timer_list", handle);
    return false;
}

// A null neighbour means the entry is at that end of the list, so head or tail moves instead. The
// entry itself is not freed.
void unlink(TimerEntry *entry) {
    if (entry->prev) entry->prev->next = entry->next;
    else timer_list.head = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
    else timer_list.tail = entry->prev;
}

void timer_event_handler(void *context) {
    auto *event = static_cast<TimerEvent *>(context);
    if (!event) {
        MESH_LOGE("invalid context. context = NULL");
        return;
    }
    TimerEntry *entry = event->handle;
    if (!is_timer_handle_valid(entry)) {
        MESH_LOGE("invalid timer handler. timer_handle = %p", static_cast<void *>(entry));
        blemeshOsal_heapFree(event);
        return;
    }
    // The compare must return 1, strictly later, so an equal time is dropped as well. For a timer
    // created at 10 s and restarted at 12 s, an expiry stamped 11 s is dropped and one stamped 17
    // s is delivered. The creation check also covers a new entry that was given the address of a
    // destroyed one.
    if (mesh_mgr_timestamp_compare(event->timestamp, entry->create_timestamp) != 1 ||
        mesh_mgr_timestamp_compare(event->timestamp, entry->start_timestamp) != 1) {
        MESH_LOGW("timer event is expired. dropping timer event");
        MESH_LOGD("create timestamp: tv_sec = %llu, tv_nsec = %llu", (unsigned long long)entry->create_timestamp.tv_sec,
                  (unsigned long long)entry->create_timestamp.tv_nsec);
        MESH_LOGD("start timestamp: tv_sec = %llu, tv_nsec = %llu", (unsigned long long)entry->start_timestamp.tv_sec,
                  (unsigned long long)entry->start_timestamp.tv_nsec);
        MESH_LOGD("event timestamp: tv_sec = %llu, tv_nsec = %llu", (unsigned long long)event->timestamp.tv_sec,
                  (unsigned long long)event->timestamp.tv_nsec);
        blemeshOsal_heapFree(event);
        return;
    }
    // Marked as stopped before the callback runs, because the callback may start the timer again.
    // Doing it afterwards would overwrite the new start time and drop the next expiry.
    if (!entry->is_recurrent) entry->start_timestamp = stoppedSentinel();
    // The callback may destroy its own timer, so entry must not be read after this call.
    if (entry->cb) entry->cb(entry, entry->user_data);
    else MESH_LOGE("received timer event with cb = NULL");
    blemeshOsal_heapFree(event);
}

// On the platform's timer thread: touches no manager state.
void timer_cb(void *user_data) {
    // The time is taken here, when the timer fires, and not when the event is handled; a stop or
    // restart in between can be recognised by it.
    mesh_mgr_timestamp_t now;
    const int err = mesh_mgr_timestamp(&now);
    if (err != 0) {
        MESH_LOGE("failed to get start timestamp. err = %d", err);
        return;
    }
    auto *event = static_cast<TimerEvent *>(blemeshOsal_heapMalloc(sizeof(TimerEvent)));
    if (!event) {
        MESH_LOGE("failed to allocate buffer for event parameters");
        return;
    }
    // The pointer is stored without being read, as the entry belongs to the other thread.
    event->handle = static_cast<TimerEntry *>(user_data);
    event->timestamp = now;
    const int posted = mesh_mgr_event_post(timer_event_handler, event);
    // Once posted, the event is freed by timer_event_handler; if posting fails it still belongs to
    // this function.
    if (posted != 0) {
        MESH_LOGE("failed to post event, err = %d", posted);
        blemeshOsal_heapFree(event);
    }
}

// A module with a non-zero count holds exactly one unit of global, however high its own count is.
// Two acquires by module 2 and one by module 5 add 2 to global, not 3.
struct WakeLocks {
    int global = 0;
    int module[MESH_MGR_WAKE_MODULES] = {};
};

WakeLocks wake;

bool validModule(int module) { return module >= 0 && module < MESH_MGR_WAKE_MODULES; }

}  // namespace

extern "C" {

// Entries created before this call are no longer found by is_timer_handle_valid, so it belongs
// ahead of the first create.
int mesh_mgr_timer_init(void) {
    timer_list = TimerList{};
    return 0;
}

// The entry joins the list after every step that can fail, so the error paths just free it. *out
// is written on success alone.
int mesh_mgr_timer_create(mesh_mgr_timer_handle *out, uint8_t is_recurrent, mesh_mgr_timer_cb cb, void *user_data) {
    if (!out || !cb) {
        MESH_LOGE("invalid parameters");
        return -1;
    }
    auto *entry = static_cast<TimerEntry *>(blemeshOsal_heapCalloc(1, sizeof(TimerEntry)));
    if (!entry) {
        MESH_LOGE("allocate buffer for timer_list_entry failed");
        return -1;
    }
    entry->is_recurrent = is_recurrent;
    entry->cb = cb;
    entry->user_data = user_data;
    int err = mesh_mgr_timestamp(&entry->create_timestamp);
    if (err != 0) {
        MESH_LOGE("get create timestamp failed. err = %d", err);
        blemeshOsal_heapFree(entry);
        return -1;
    }
    // Counts as stopped until mesh_mgr_timer_start records a real time.
    entry->start_timestamp = stoppedSentinel();
    err = blemeshOsal_timeTimerCreate(&entry->timer, 0, is_recurrent, timer_cb, entry);
    if (err != 0) {
        MESH_LOGE("failed to create timer. err = %d", err);
        blemeshOsal_heapFree(entry);
        return -1;
    }
    entry->prev = timer_list.tail;
    if (timer_list.tail) timer_list.tail->next = entry;
    else timer_list.head = entry;
    timer_list.tail = entry;
    MESH_LOGD("timer_handle = %p, is_recurrent = %s, timer_id = %u, cb = %u, user_data = %p, "
              "create_timestamp.tv_sec = %lld, create_timestamp.tv_nsec = %lld",
              static_cast<void *>(entry), is_recurrent ? "true" : "false", entry->timer.id,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(cb)), user_data,
              (long long)entry->create_timestamp.tv_sec, (long long)entry->create_timestamp.tv_nsec);
    *out = entry;
    return 0;
}

int mesh_mgr_timer_start(mesh_mgr_timer_handle handle, uint32_t time_ms) {
    if (time_ms == 0) {
        MESH_LOGE("invalid parameter. time_ms = 0");
        return -1;
    }
    if (!is_timer_handle_valid(handle)) {
        MESH_LOGE("invalid timer handler. timer_handle = %p", handle);
        return -1;
    }
    auto *entry = static_cast<TimerEntry *>(handle);
    // Read before the platform timer is armed, so that even a short timer expires later than its
    // start time. On a restart the new value also outdates expiries still queued from the previous
    // run.
    int err = mesh_mgr_timestamp(&entry->start_timestamp);
    if (err != 0) {
        MESH_LOGE("failed to get start timestamp. err = %d", err);
        return -1;
    }
    err = blemeshOsal_timeTimerStart(&entry->timer, time_ms);
    if (err != 0) {
        MESH_LOGE("failed to start timer, err = %d", err);
        return -1;
    }
    return 0;
}

int mesh_mgr_timer_stop(mesh_mgr_timer_handle handle) {
    if (!is_timer_handle_valid(handle)) {
        MESH_LOGE("invalid timer handler. timer_handle = %p", handle);
        return -1;
    }
    auto *entry = static_cast<TimerEntry *>(handle);
    // Set before the platform call, so an expiry already queued is dropped even when stopping the
    // platform timer fails.
    entry->start_timestamp = stoppedSentinel();
    const int err = blemeshOsal_timeTimerStop(&entry->timer);
    if (err != 0) {
        MESH_LOGE("failed to reset timer, err = %d", err);
        return -1;
    }
    return 0;
}

// The handle is gone after this call even when it returns -1 for a failed platform delete: the
// entry is unlinked and freed either way. Events still queued for it are discarded by the list
// lookup in timer_event_handler.
int mesh_mgr_timer_destroy(mesh_mgr_timer_handle handle) {
    if (!is_timer_handle_valid(handle)) {
        MESH_LOGE("invalid timer handler. timer_handle = %p", handle);
        return -1;
    }
    auto *entry = static_cast<TimerEntry *>(handle);
    mesh_mgr_timer_stop(handle);
    int result = 0;
    if (blemeshOsal_timeTimerDelete(&entry->timer) != 0) {
        MESH_LOGE("failed to delete timer. timer_id = %u", entry->timer.id);
        result = -1;
    }
    unlink(entry);
    blemeshOsal_heapFree(entry);
    return result;
}

// Asks the platform timer, so an expiry that is queued but not yet delivered is not reflected. An
// unknown handle gives 0, the same as a stopped timer.
int mesh_mgr_timer_is_running(mesh_mgr_timer_handle handle) {
    if (!is_timer_handle_valid(handle)) {
        MESH_LOGE("invalid timer handler. timer_handle = %p", handle);
        return 0;
    }
    return blemeshOsal_timeTimerIsRunning(&static_cast<TimerEntry *>(handle)->timer);
}

int mesh_mgr_timestamp(mesh_mgr_timestamp_t *out) {
    if (!out) return -1;
    return blemeshOsal_timeClockTime(0, out) == 0 ? 0 : -1;
}

int mesh_mgr_timestamp_compare(mesh_mgr_timestamp_t t1, mesh_mgr_timestamp_t t2) {
    const uint64_t s1 = uint64_t(t1.tv_sec), s2 = uint64_t(t2.tv_sec);
    const uint64_t n1 = uint64_t(t1.tv_nsec), n2 = uint64_t(t2.tv_nsec);
    // Seconds decide first, and nanoseconds count when the seconds are equal: 5 s 900 ns against 6
    // s 100 ns gives 2.
    if (s1 != s2) return s1 > s2 ? 1 : 2;
    if (n1 != n2) return n1 > n2 ? 1 : 2;
    return 0;
}

// t1 must not be earlier than t2, otherwise the result is -1 and *out stays as it was. Both times
// are copies, so the borrow below does not reach the caller.
int mesh_mgr_timestamp_diff_ms(mesh_mgr_timestamp_t t1, mesh_mgr_timestamp_t t2, uint32_t *out) {
    constexpr int64_t kNsPerSec = 1000000000;
    constexpr int64_t kNsPerMs = 1000000;
    if (!out || mesh_mgr_timestamp_compare(t1, t2) == 2) return -1;
    // Borrows one second to keep the nanosecond difference positive: 5 s 200000000 ns minus 3 s
    // 700000000 ns becomes 4 s 1200000000 ns minus the same, which is 1 s and 500000000 ns, or
    // 1500 ms.
    if (t1.tv_nsec < t2.tv_nsec) {
        t1.tv_sec -= 1;
        t1.tv_nsec += kNsPerSec;
    }
    const uint64_t nanos = uint64_t(t1.tv_nsec - t2.tv_nsec);
    uint64_t ms = uint64_t(t1.tv_sec - t2.tv_sec) * 1000u + nanos / kNsPerMs;
    // Rounds up, so a difference of 1 ns gives 1 ms and zero is returned for equal times alone.
    if (nanos % kNsPerMs) ms += 1;
    // A result beyond 32 bits, about 49.7 days, is refused rather than cut off.
    if (ms >> 32) return -1;
    *out = uint32_t(ms);
    return 0;
}

int mesh_mgr_wake_lock_open(void) {
    const int err = blemeshOsal_lpmInit();
    // The counts are cleared when the platform layer has come up; a failed open leaves them
    // unchanged.
    if (err == 0) wake = WakeLocks{};
    return err;
}

int mesh_mgr_wake_lock_close(void) { return blemeshOsal_lpmDeinit(); }

int mesh_mgr_wake_lock_acquire(void) {
    // The platform resource is taken on the step from 0 to 1. If that fails the count stays 0, so
    // the next acquire asks the platform again.
    if (wake.global == 0) {
        const int err = blemeshOsal_lpmPowerResAcquire();
        if (err != 0) return err;
    }
    ++wake.global;
    MESH_LOGD("Wake locks claimed %d", wake.global);
    return 0;
}

// A release without a matching acquire is logged and reported as success, so the count cannot go
// below zero.
int mesh_mgr_wake_lock_release(void) {
    if (wake.global == 0) {
        MESH_LOGW("Wake lock was not aquired");
        return 0;
    }
    --wake.global;
    MESH_LOGD("Remaining wake lock hold count %d", wake.global);
    if (wake.global != 0) return 0;
    // The count is already 0 here, even if the platform refuses the release.
    const int err = blemeshOsal_lpmPowerResRelease();
    if (err != 0) MESH_LOGE("Failed to release wake lock %d", err);
    return err;
}

int mesh_mgr_wake_mod_acquire(int module) {
    if (!validModule(module)) return -1;
    // The first hold of a module takes one global lock, and later holds raise just the module's
    // count. If the global acquire fails, the module's count is unchanged.
    if (wake.module[module] == 0) {
        const int err = mesh_mgr_wake_lock_acquire();
        if (err != 0) return err;
    }
    ++wake.module[module];
    MESH_LOGD("Module %d acquired wake locks %d", module, wake.module[module]);
    return 0;
}

int mesh_mgr_wake_mod_release(int module) {
    if (!validModule(module)) return -1;
    MESH_LOGD("Module %d releasing wake lock, currently holding %d", module, wake.module[module]);
    if (wake.module[module] == 0) return 0;
    // The global lock is given back with the module's last hold.
    if (--wake.module[module] != 0) return 0;
    return mesh_mgr_wake_lock_release();
}

// A negative module selects the global count; a number of MESH_MGR_WAKE_MODULES or more gives -1.
int mesh_mgr_wake_lock_count(int module) {
    if (module < 0) return wake.global;
    return validModule(module) ? wake.module[module] : -1;
}

}  // extern "C"
